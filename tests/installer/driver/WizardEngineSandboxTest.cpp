// The wizards' engine objects over the example source of scripts/make-example-source. The system
// package reader needs the sandbox.

#include "installer/driver/WizardEngine.h"

#include "common/packages/Package.h"
#include "common/packages/Repository.h"
#include "common/runtime/Opsys.h"
#include "installer/catalogue/BuildManager.h"
#include "installer/components/ComponentManager.h"
#include "installer/driver/CatalogueSelection.h"
#include "installer/settings/Options.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/DebugLog.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace {

using testsupport::exampleSource;

size_t packagesNotInstalled(const Repository& repository) {
    size_t count = 0;
    for (const Package* package : repository.getPackages())
        if (package->getType() != 's')
            ++count;
    return count;
}

class WizardEngineSandboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::openDebugLog(logs.file("installer.log"));
        Opsys::override_vendor = "Debian";
        Opsys::override_version = "12";
        Opsys::override_arch = "x86_64";
        Options::instance().addReleaseSelector(ReleaseSelector::latest, "moxel-example", "");
        engine.loadCatalogue(exampleSource + "/products.inf3", target.path());
        driver::selectReleasesFromOptions(engine.catalogue.get());
    }

    void buildTree() {
        engine.startComponentTree();
        engine.loadComponentTree();
    }

    testsupport::TempDir target;
    testsupport::TempDir logs;
    driver::WizardEngine engine{false};
};

// The packages of a tree's sources go with the sources: a tree built again, as after another choice of
// releases, source or update, finds none of the first one's, whose sources no longer exist.
TEST_F(WizardEngineSandboxTest, DroppedTreeTakesThePackagesOfItsSources) {
    buildTree();
    const size_t fromSources = packagesNotInstalled(*engine.repository);
    ASSERT_GT(fromSources, 0u);

    engine.dropTree();
    EXPECT_FALSE(engine.components);
    EXPECT_EQ(packagesNotInstalled(*engine.repository), 0u);

    buildTree();
    EXPECT_EQ(packagesNotInstalled(*engine.repository), fromSources);
    EXPECT_FALSE(engine.components->nodes.empty());
}

// A new catalogue drops the tree built from the old one; the installed packages are read once.
TEST_F(WizardEngineSandboxTest, NewCatalogueDropsTheTreeAndKeepsTheRepository) {
    buildTree();
    const Repository* const installed = engine.repository.get();

    engine.loadCatalogue(exampleSource + "/products.inf3", target.path());
    EXPECT_FALSE(engine.components);
    EXPECT_FALSE(engine.settings);
    EXPECT_EQ(engine.repository.get(), installed);
    EXPECT_EQ(packagesNotInstalled(*engine.repository), 0u);
    EXPECT_TRUE(engine.catalogue);
}

} // namespace
