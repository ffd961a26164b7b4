// The RPM back end for real: packages built with rpmbuild are installed, upgraded and removed through
// librpm's transactions into a private root, and rpm itself is asked what is installed there.

#include "common/packages/Package.h"
#include "common/packages/Repository.h"
#include "common/runtime/ReportText.h"
#include "common/runtime/util.h"
#include "tests/common/packages/PackageTestSupport.h"
#include "tests/installer/engine/InstallerTestSupport.h"
#include "tests/support/BuildOnce.h"
#include "tests/support/DebugLog.h"
#include "tests/support/ErrorFacts.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using enginetest::PlannedInstaller;
using enginetest::RecordingStages;
using Trace = std::vector<std::string>;

namespace {

// Directory the built RPMs are copied into; packageFile builds its paths from it, so each test
// reads packages straight from here.
const std::string packagesDir = std::string(MOXEL_BINARY_DIR) + "/tests/moxeltest-rpms";

// One package to build: name, version and an optional Requires line that specText writes only when
// it is non-empty.
struct SpecFile {
    std::string name;
    std::string version;
    std::string requires;
    // A shell %post, which makes the package require /bin/sh.
    bool shellPost = false;
    // The package's file is named after this package instead.
    std::string fileOf = "";
};

// A noarch package with one file under /opt/moxeltest holding its version, and a Lua %post that
// appends "post <1 install, 2 upgrade>" to a marker.
std::string specText(const SpecFile& spec) {
    // fileOf lets moxeltest-clash own /opt/moxeltest/moxeltest-b.txt, the same path as
    // moxeltest-b, which is what makes rpm refuse it in the third test.
    const std::string file = "/opt/moxeltest/" + (spec.fileOf.empty() ? spec.name : spec.fileOf) + ".txt";
    std::string text = "Name: " + spec.name + "\nVersion: " + spec.version +
                       "\nRelease: 1\nSummary: installer test package\nLicense: MIT\nBuildArch: noarch\n";
    if (!spec.requires.empty())
    text += "Requires: " + spec.requires + "\n";
    text += "%description\ninstaller test package\n"
            "%install\nmkdir -p %{buildroot}/opt/moxeltest\n"
            "echo " +
            spec.name + " " + spec.version + " > %{buildroot}" + file + "\n%files\n" + file + "\n";
    // Returning here leaves out the Lua %post, so this package has no marker; its plain %post is
    // what the failed-transaction test needs rpm to reject inside the private root.
    if (spec.shellPost)
        return text + "%post\necho installed\n";
    // The Lua script creates /var, /var/lib and /var/lib/moxeltest one level at a time, because
    // the private root may have none of them, and appends rather than overwrites so an upgrade
    // adds a second line to the first.
    return text +
           "%post -p <lua>\n"
           "for _, dir in ipairs({\"/var\", \"/var/lib\", \"/var/lib/moxeltest\"}) do posix.mkdir(dir) end\n"
           "local marker = io.open(\"/var/lib/moxeltest/" +
           spec.name +
           "\", \"a\")\n"
           "marker:write(\"post \" .. arg[2] .. \"\\n\")\n"
           "marker:close()\n";
}

// Two versions of moxeltest-a allow the upgrade test; a requires b, so dependency resolution puts
// b before a in one install.
const std::vector<SpecFile> specs = {
    {"moxeltest-a", "1.0.0", "moxeltest-b >= 1.0.0"},
    {"moxeltest-a", "1.1.0", "moxeltest-b >= 1.0.0"},
    {"moxeltest-b", "1.0.0", ""},
    {"moxeltest-c", "1.0.0", ""},
    {"moxeltest-sh", "1.0.0", "", true},
    {"moxeltest-clash", "1.0.0", "", false, "moxeltest-b"},
};

// Must match rpmbuild's file name, name-version-release.arch, with release 1 and noarch as
// specText writes them; for example ("moxeltest-a", "1.1.0") gives packagesDir +
// "/moxeltest-a-1.1.0-1.noarch.rpm".
std::string packageFile(const std::string& name, const std::string& version) {
    return packagesDir + "/" + name + "-" + version + "-1.noarch.rpm";
}

// The texts of all specs are joined and given to buildOnce together with the directory, so editing
// any spec changes the text it is given.
void buildPackagesOnce() {
    std::string texts;
    for (const SpecFile& spec : specs)
        texts += specText(spec);
    // All specs are built under one temporary top, then the packages directory is wiped and
    // refilled, so RPMs of specs that were removed do not stay behind.
    testsupport::buildOnce(packagesDir, texts, [] {
        testsupport::TempDir top;
        for (const SpecFile& spec : specs) {
            const std::string file = top.file(spec.name + "-" + spec.version + ".spec");
            testsupport::writeFile(file, specText(spec));
            // A failing ASSERT returns from this lambda, so the build stops at the first spec that
            // rpmbuild rejects and nothing is copied.
            ASSERT_EQ(0, packagetest::rpmbuild(top.file("build"), file)) << spec.name << " " << spec.version;
        }
        ASSERT_EQ(0, packagetest::run("rm -rf " + util::shell_quote(packagesDir) + " && mkdir -p " +
                                      util::shell_quote(packagesDir) + " && cp " +
                                      util::shell_quote(top.file("build")) + "/RPMS/noarch/*.rpm " +
                                      util::shell_quote(packagesDir)));
    });
}

// Each test gets a fresh work directory, and with it an empty root that rpm installs into.
class RpmInstallSandboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::openDebugLog(work.file("installer.log"));
        buildPackagesOnce();
    }

    // A package of the update server, read from its file.
    Package* available(const std::string& name, const std::string& version) {
        // The repository only takes raw pointers, so the fixture keeps ownership in owned; the
        // version gets the "-1" release that every spec uses.
        owned.push_back(Package::createFromFile(name, version + "-1", packageFile(name, version)));
        Package* package = owned.back().get();
        package->readInfo();
        package->setType('b');
        repository.addPackage(package, nullptr);
        return package;
    }

    // What rpm has installed below the root, one "name-version-release" per line, sorted.
    std::string installed() const {
        // The query output goes through sort, so the string can be compared exactly whatever order
        // rpm lists packages in.
        const std::string list = work.file("installed");
        packagetest::run("rpm --root " + util::shell_quote(root) +
                         " -qa --qf '%{NAME}-%{VERSION}-%{RELEASE}\\n' | sort > " + util::shell_quote(list));
        return testsupport::readFile(list);
    }

    testsupport::TempDir work;
    // Declared after work, so work already exists when its file path is computed.
    const std::string root = work.file("root");
    Repository repository;
    std::vector<std::unique_ptr<Package>> owned;
    Trace trace;
    // stages writes into trace, which must be declared before it so that it is constructed first.
    RecordingStages stages{trace};
};

// Each installer lives in its own block, so the first has finished before the checks run and
// before the second one starts.
TEST_F(RpmInstallSandboxTest, InstallsUpgradesAndRemovesThePlan) {
    {
        PlannedInstaller installer(&repository, stages, trace, nullptr, root);
        installer.recordGroups = false;
        installer.plan = {available("moxeltest-a", "1.0.0"), available("moxeltest-b", "1.0.0"),
                          available("moxeltest-c", "1.0.0")};
        installer.resolveDependencies();
        installer.install();
    }
    EXPECT_EQ("moxeltest-a-1.0.0-1\nmoxeltest-b-1.0.0-1\nmoxeltest-c-1.0.0-1\n", installed());
    EXPECT_EQ("moxeltest-a 1.0.0\n", testsupport::readFile(root + "/opt/moxeltest/moxeltest-a.txt"));
    // arg[2] was 1 for a first install.
    EXPECT_EQ("post 1\n", testsupport::readFile(root + "/var/lib/moxeltest/moxeltest-a"));
    // One transaction per group, the required package first.
    EXPECT_EQ((Trace{"download", "step install_start: Installing packages", "remove extensions of 3",
                     "actions prep",
                     "step install_install_package: Installing the package moxeltest-b-1.0.0-1.noarch",
                     "step install_install_package: Installing the package moxeltest-a-1.0.0-1.noarch",
                     "step install_install_package: Installing the package moxeltest-c-1.0.0-1.noarch",
                     "actions post", "install extensions of 3"}),
              trace);

    // Clearing the trace makes the index checked below count from the start of the second run.
    trace.clear();
    {
        PlannedInstaller installer(&repository, stages, trace, nullptr, root);
        installer.recordGroups = false;
        // One plan both upgrades a and removes c through a remover entry.
        installer.plan = {available("moxeltest-a", "1.1.0"), repository.addRemoverFor("moxeltest-c")};
        installer.resolveDependencies();
        installer.install();
    }
    EXPECT_EQ("moxeltest-a-1.1.0-1\nmoxeltest-b-1.0.0-1\n", installed());
    EXPECT_EQ("moxeltest-a 1.1.0\n", testsupport::readFile(root + "/opt/moxeltest/moxeltest-a.txt"));
    // The upgrade appended "post 2" after the first install's line.
    EXPECT_EQ("post 1\npost 2\n", testsupport::readFile(root + "/var/lib/moxeltest/moxeltest-a"));
    EXPECT_NE(0, access((root + "/opt/moxeltest/moxeltest-c.txt").c_str(), F_OK));
    EXPECT_EQ("step install_remove: Removing the package moxeltest-c", trace[5]);
}

TEST_F(RpmInstallSandboxTest, AFailedTransactionNamesThePackagesAndRpmsProblemsAndChangesNothing) {
    // The run believes /bin/sh is installed; the rpm database below the root knows better.
    Package shell("bash", "5.2-1");
    shell.setType('s');
    shell.addProvide("/bin/sh");
    repository.addPackage(&shell, nullptr);
    PlannedInstaller installer(&repository, stages, trace, nullptr, root);
    installer.recordGroups = false;
    installer.plan = {available("moxeltest-b", "1.0.0"), available("moxeltest-sh", "1.0.0")};
    installer.resolveDependencies();

    // caught runs the install and collects the text and class of the error it raises.
    testsupport::ErrorFacts facts = testsupport::caught([&] { installer.install(); });
    EXPECT_EQ("Failed to install packages:\nMoxel Installer could not resolve package dependencies.\n"
              "moxeltest-sh-1.0.0-1.noarch\n"
              "/bin/sh is needed by moxeltest-sh-1.0.0-1.noarch\n",
              facts.text);
    // Class 5 is the failure of rpm's dependency check; the third test expects 6 for a transaction
    // rpm refused.
    EXPECT_EQ(5, facts.e_class);
    // After the failure the last stage recorded is the rollback.
    EXPECT_EQ("actions pkgs rollback", trace.back());
    EXPECT_NE(std::string::npos,
              ReportText::text().find("Rpm failed to install packages:\nError: Failed to install "
                                      "packages:\n"));
    // The group before the failing one stays installed; the failing one left nothing.
    EXPECT_EQ("moxeltest-b-1.0.0-1\n", installed());
    EXPECT_EQ('s', installer.getPackages()[0]->getType());
    EXPECT_EQ('b', installer.getPackages()[1]->getType());
}

// The setup installs b and c directly, then clears the trace so that only runGroup's steps are
// compared.
TEST_F(RpmInstallSandboxTest, AGroupRunsInstallsAndErasesAsOneTransactionAndRpmsRefusalIsAnError) {
    PlannedInstaller installer(&repository, stages, trace, nullptr, root);
    installer.recordGroups = false;
    installer.plan = {available("moxeltest-b", "1.0.0"), available("moxeltest-c", "1.0.0")};
    installer.resolveDependencies();
    installer.installPackages(installer.getPackages());
    trace.clear();

    // Installs a and removes c in one transaction; the b that a requires is already in the root.
    installer.runGroup({available("moxeltest-a", "1.0.0"), repository.addRemoverFor("moxeltest-c")});
    EXPECT_EQ("moxeltest-a-1.0.0-1\nmoxeltest-b-1.0.0-1\n", installed());
    EXPECT_EQ((Trace{"step installing_pkglist: Installing the following packages:"}), trace);
    // The report names the remover as a dummy obsoleter of c next to the package that is
    // installed.
    EXPECT_NE(std::string::npos, ReportText::text().find("package moxeltest-a-1.0.0-1.noarch\n"
                                                         "package dummy_obsoleter_moxeltest-c-0.0\n"));

    testsupport::ErrorFacts facts =
        testsupport::caught([&] { installer.runGroup({available("moxeltest-clash", "1.0.0")}); });
    EXPECT_EQ(
        "Failed to install RPM packages:\nthe RPM transaction was not completed.\n"
        "moxeltest-clash-1.0.0-1.noarch\n"
        "file /opt/moxeltest/moxeltest-b.txt from install of moxeltest-clash-1.0.0-1.noarch conflicts with "
        "file from package moxeltest-b-1.0.0-1.noarch\n",
        facts.text);
    EXPECT_EQ(6, facts.e_class);
    // The refused transaction changed nothing: the same packages are listed and b's file still
    // holds b's text.
    EXPECT_EQ("moxeltest-a-1.0.0-1\nmoxeltest-b-1.0.0-1\n", installed());
    EXPECT_EQ("moxeltest-b 1.0.0\n", testsupport::readFile(root + "/opt/moxeltest/moxeltest-b.txt"));
}

} // namespace
