/*
 * Tests InstallDeb, which turns a plan of packages into apt-get arguments and reads apt-get
 * simulation output back into the plan. PlanReader reaches the protected readSimulation by loading
 * a given plan into the inherited package list, reading the output and returning the list that is
 * left. describe renders each entry as one line, "remove <name>" for a remover package and name,
 * version and type letter otherwise, so plans compare as strings. The fixture connects a
 * repository, a source manager, a component manager and a DebianAPTConfigurator, with stages
 * recording into trace.
 */
#include "installer/engine/InstallDeb.h"

#include "common/packages/DebPackage.h"
#include "common/packages/ExtCatalogPackage.h"
#include "common/packages/Repository.h"
#include "installer/components/ComponentManager.h"
#include "installer/engine/DebianAPTConfigurator.h"
#include "installer/sources/SourceManager.h"
#include "tests/installer/engine/InstallerTestSupport.h"
#include "tests/support/ErrorFacts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using ::testing::ElementsAre;

namespace {

// The simulation reader on a plan the test sets.
class PlanReader : public InstallDeb {
public:
    using InstallDeb::InstallDeb;
    // The package list is overwritten first, so the result depends only on the given plan and the
    // output.
    const cpkgs_t& read(const cpkgs_t& plan, const std::string& output) {
        packages = plan;
        readSimulation(output);
        return packages;
    }
};

class InstallDebTest : public ::testing::Test {
protected:
    std::vector<std::string> describe(const cpkgs_t& plan) {
        std::vector<std::string> lines;
        // A remover package names what it removes through its first obsolete entry.
        for (const Package* package : plan)
            lines.push_back(isRemoverPackage(package)
                                ? "remove " + package->getObsolete(0)->getName()
                                : package->getName().str() + " " + package->getVersion().toString() + " " +
                                      package->getType());
        return lines;
    }

    Repository repository;
    SourceManager sources{&repository};
    ComponentManager components;
    DebianAPTConfigurator apt{"http://updates.moxel.invalid/", components, sources, repository};
    std::vector<std::string> trace;
    enginetest::RecordingStages stages{trace};
};

TEST_F(InstallDebTest, SimulationLinesSettleAgainstEachOtherAndThePlan) {
    PlanReader reader(&repository, &components, &apt, stages);
    auto core = std::make_unique<DebPackage>("moxeltest-core", "18.0.1-1");
    core->setType('b');
    // Traced through: moxeltest-old and moxeltest-b each appear as both removed and installed and
    // drop out; core stays at the plan's 18.0.1-1, type b, not the simulated version; moxeltest-a
    // enters as 1.1.0, type u; the repeated Purg gives one remover; the header line adds nothing.
    const std::string output = "Remv moxeltest-old [1.0.0]\n"
                               "Inst moxeltest-old (1.1.0 Moxel Test:12/bookworm [all])\n"
                               "Inst moxeltest-a [1.0.0] (1.1.0 Moxel Test:12/bookworm [all])\n"
                               "Inst moxeltest-b (1.0.0 Moxel Test:12/bookworm [all])\n"
                               "Purg moxeltest-b [1.0.0]\n"
                               "Inst moxeltest-core (18.0.1-2 Moxel Test:12/bookworm [amd64])\n"
                               "Conf moxeltest-a (1.1.0 Moxel Test:12/bookworm [all])\n"
                               "Purg moxeltest-gone [2.0]\n"
                               "Purg moxeltest-gone [2.0]\n"
                               "The following packages will be REMOVED:\n";
    // An upgrade's Inst line carries the old version in brackets: the package enters through Conf.
    // A removal and an installation of one name cancel out, whichever comes first.
    EXPECT_THAT(describe(reader.read({core.get()}, output)),
                ElementsAre("moxeltest-core 18.0.1-1 b", "moxeltest-a 1.1.0 u", "remove moxeltest-gone"));
}

// A package to remove that dpkg does not have (it removed it already) is not named to apt-get, which
// would not find it.
TEST_F(InstallDebTest, PackageArgumentsPinBuildPackagesAndSkipExtensionsAndPackagesGone) {
    InstallDeb deb(&repository, &components, &apt, stages);
    DebPackage build("moxeltest-core", "2:18.0.1-1");
    build.setType('b');
    DebPackage update("moxeltest-core-libs", "18.0.1-2");
    update.setType('u');
    ExtCatalogPackage extension("moxeltest-ext", "1.0");
    DebPackage old("moxeltest-old", "1.0-1");
    old.setType('s');
    repository.addPackage(&old, nullptr);
    Package* remover = repository.addRemoverFor("moxeltest-old");
    Package* gone = repository.addRemoverFor("moxeltest-gone");
    // The build package is pinned as name=version, epoch included, and the update is named bare;
    // the extension is left out, and the remover of an installed package is named with apt-get's
    // trailing "-". Each argument is quoted and followed by a space.
    EXPECT_EQ(deb.makePackageArguments({&build, &update, &extension, gone, remover}),
              "'moxeltest-core=2:18.0.1-1' 'moxeltest-core-libs' 'moxeltest-old-' ");
    // Nothing for apt-get: no command runs.
    deb.installPackages({&extension});
}

TEST_F(InstallDebTest, OnlyTheAptConfiguratorWillDo) {
    enginetest::RecordingConfigurator other;
    const testsupport::ErrorFacts failure =
        testsupport::caught([&] { InstallDeb(&repository, &components, &other, stages); });
    EXPECT_EQ(failure.text, "Internal error: incompatible system configurator type.\n");
    EXPECT_EQ(failure.e_class, 3);
}

} // namespace
