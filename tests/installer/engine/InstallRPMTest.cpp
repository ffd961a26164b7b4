/*
 * Tests InstallRPM's dependency resolution over a component tree, and the driver's choice of
 * installation back end. Each test creates packages through PackageStore, which keeps them alive
 * longer than any repository, and attaches them to components made from one shared build. It then
 * calls resolveDependencies or driver::createInstaller. Progress steps go to the fixture's trace
 * through RecordingStages. Failures are checked by their text, class and flags, caught either
 * directly or through testsupport::caught.
 */
#include "installer/engine/InstallRPM.h"

#include "common/packages/DebPackage.h"
#include "common/packages/RPMPackage.h"
#include "common/packages/Repository.h"
#include "installer/components/ComponentManager.h"
#include "installer/driver/InstallationRun.h"
#include "tests/installer/components/ComponentFixtures.h"
#include "tests/installer/engine/InstallerTestSupport.h"
#include "tests/support/DebugLog.h"
#include "tests/support/ErrorFacts.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using enginetest::names;
using enginetest::PackageStore;
using enginetest::RecordingConfigurator;
using enginetest::RecordingStages;
using Trace = std::vector<std::string>;

namespace {

class InstallRPMTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::openDebugLog(work.file("installer.log")); }

    testsupport::TempDir work;
    Repository repository;
    PackageStore store;
    Trace trace;
    // Declared after trace, so the reference it stores is bound to a member that has already been
    // constructed.
    RecordingStages stages{trace};
    ComponentManager components;
    boost::shared_ptr<Build> build = testsupport::makeBuild("moxel");
};

// In both cases the newer web ends with type 't' while app keeps 'b'. The plan gains web only when
// app's requirement asks for web 2.0.
TEST_F(InstallRPMTest, PackagesOfUnselectedComponentsAreNoUpgradesOfTheirOwn) {
    struct Case {
        const char* name;
        const char* requirement;
        std::string plan;
    } cases[] = {
        {"nothing needs the newer version", "", "app"},
        {"a requirement still pulls the newer version in", "web >= 2.0", "app web"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own repository and tree so that its packages are not seen by the
        // other case. The store keeps all of them alive.
        Repository run;
        ComponentManager tree;
        // web 1.0 is on the system ('s'), and web 2.0 is offered ('b') by a component that is not
        // selected for installation.
        store.add(run, "web", "1.0", 's');
        Package* newerWeb = store.add(run, "web", "2.0", 'b');
        comp_ptr_t web = testsupport::makeComponent(build, "web", AiComponent::UP2DATE);
        web->packages = {newerWeb};
        comp_ptr_t app = testsupport::makeComponent(build, "app", AiComponent::INSTALL, REQ_INSTALL);
        Package* appPackage = store.add(run, "app", "1.0", 'b', {c.requirement});
        app->packages = {appPackage};
        tree.nodes = {web, app};

        InstallRPM installer(&run, &tree, nullptr, stages);
        EXPECT_EQ(c.plan, names(installer.resolveDependencies()));
        EXPECT_EQ('t', newerWeb->getType());
        EXPECT_EQ('b', appPackage->getType());
    }
    // The fixture's trace is shared by both cases, so front() is the first step recorded in the
    // first case.
    EXPECT_EQ("step searching_need_pkgs: Determining the packages that need to be installed.", trace.front());
}

// An empty plan does not stop a further call. After a plan with packages, the next call throws the
// internal error built with the same arguments, so only the message text is compared.
TEST_F(InstallRPMTest, ASelectionWithoutPackagesGivesAnEmptyPlanAndASecondResolutionIsRefused) {
    comp_ptr_t empty = testsupport::makeComponent(build, "empty", AiComponent::INSTALL, REQ_INSTALL);
    components.nodes = {empty};
    InstallRPM installer(&repository, &components, nullptr, stages);
    EXPECT_TRUE(installer.resolveDependencies().empty());

    empty->packages = {store.add(repository, "app", "1.0", 'b')};
    EXPECT_EQ("app", names(installer.resolveDependencies()));
    testsupport::ErrorFacts facts = testsupport::caught([&] { installer.resolveDependencies(); });
    EXPECT_EQ(internal_error("installer/InstallRPM", 88).getText(), facts.text);
}

// A plan that cannot be made says why: the resolver's numbered causes follow the failure, which the run
// driver does not log a second time.
TEST_F(InstallRPMTest, UnresolvableSelectionCarriesTheProblemReport) {
    // Nothing in the repository provides libmissing, so the resolver cannot satisfy app.
    comp_ptr_t app = testsupport::makeComponent(build, "app", AiComponent::INSTALL, REQ_INSTALL);
    app->packages = {store.add(repository, "app", "1.0", 'b', {"libmissing >= 2.0"})};
    components.nodes = {app};
    InstallRPM installer(&repository, &components, nullptr, stages);
    try {
        installer.resolveDependencies();
        // Reached only if resolveDependencies returned instead of throwing.
        ADD_FAILURE() << "the plan was made";
    } catch (const error& failure) {
        EXPECT_EQ(failure.getText(), "Unable to install the \"app-1.0.noarch\" package.\n"
                                     "\nThe following could cause the installation failure:\n"
                                     "1) app-1.0.noarch: No suitable solutions were found\n"
                                     "for the \"libmissing >= 2.0\" dependency.\n\n"
                                     "2) The dependency for \"libmissing >= 2.0\" required\n"
                                     " by the \"app-1.0.noarch\" package could not be resolved.\n\n\n");
        EXPECT_EQ(failure.getClass(), error::dependencies);
        EXPECT_TRUE(failure.hasFlag(error::flag_report_logged));
    }
}

// Offers a back end of its own.
class OfferingConfigurator : public RecordingConfigurator {
public:
    std::shared_ptr<Installer> createInstaller(ComponentManager& tree, StageActions& stages) override {
        // Keeps the installer it made, so the test can compare the driver's result with it pointer
        // for pointer.
        return offered = std::make_shared<InstallRPM>(nullptr, &tree, this, stages);
    }
    std::shared_ptr<Installer> offered;
};

// An RPM package with a configurator that offers an installer yields that installer. With a
// configurator that offers none, or with no configurator, the result is InstallRPM. A Deb package
// with a plain configurator is refused with error class 4.
TEST_F(InstallRPMTest, TheBackEndIsTheConfiguratorsOrRpmOrNoneAtAll) {
    // Components hold raw pointers to these stack packages, which live until the end of the test.
    RPMPackage rpmBase("moxel-base", "1.0-1");
    DebPackage debBase("moxel-base", "1.0-1");
    comp_ptr_t base = testsupport::makeComponent(build, "base");
    components.nodes = {base};

    base->packages = {&rpmBase};
    OfferingConfigurator offering;
    EXPECT_EQ(offering.offered, driver::createInstaller(repository, components, &offering, nullptr, stages));
    // Releases the installer that was made for the offering configurator before the other cases
    // run.
    offering.offered.reset();
    RecordingConfigurator plain;
    {
        // Each installer lives in its own scope and is destroyed before the next one is made.
        std::shared_ptr<Installer> rpm =
            driver::createInstaller(repository, components, &plain, nullptr, stages);
        EXPECT_NE(nullptr, std::dynamic_pointer_cast<InstallRPM>(rpm));
    }
    {
        std::shared_ptr<Installer> rpm =
            driver::createInstaller(repository, components, nullptr, nullptr, stages);
        EXPECT_NE(nullptr, std::dynamic_pointer_cast<InstallRPM>(rpm));
    }

    // With only a Deb package, the driver finds no back end it supports.
    base->packages = {&debBase};
    testsupport::ErrorFacts facts = testsupport::caught(
        [&] { driver::createInstaller(repository, components, &plain, nullptr, stages); });
    EXPECT_EQ("The package management system of your operating system is not supported by Moxel Installer.\n",
              facts.text);
    EXPECT_EQ(4, facts.e_class);
}

} // namespace
