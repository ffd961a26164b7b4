// The APT back end for real: the apt-get simulation read into the plan, installs, upgrades and purges
// of the test packages from the signed repositories on 127.0.0.1, dpkg's lock held by another
// process, and a failing maintainer script.

#include "common/packages/DebPackage.h"
#include "common/packages/Repository.h"
#include "common/runtime/ReportText.h"
#include "installer/components/ComponentManager.h"
#include "installer/engine/DebianAPTConfigurator.h"
#include "installer/engine/InstallDeb.h"
#include "installer/settings/Options.h"
#include "tests/fixtures/servers/LocalServers.h"
#include "tests/installer/components/ComponentFixtures.h"
#include "tests/installer/engine/InstallerTestSupport.h"
#include "tests/installer/fetch/DownloadTestSupport.h"
#include "tests/integration/AptTestSupport.h"
#include "tests/integration/PanelMarker.h"
#include "tests/support/AdoptedProcesses.h"
#include "tests/support/DebugLog.h"
#include "tests/support/ErrorFacts.h"
#include "tests/support/ForkedChild.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// The state dpkg gives each test package: "name version status" lines.
std::string installedState() {
    // packagetest::run gives back only a status, so the query's lines go into a temporary file and
    // are read back; stderr is dropped, so a sandbox with no test package yields "", which the
    // removal checks compare against.
    testsupport::TempDir out;
    // The single quotes keep the shell from expanding the glob before dpkg-query sees it;
    // db:Status-Abbrev is three characters wide, so an installed and configured package ends in
    // "ii " with a trailing space, as in "moxeltest-a 1.0.0 ii \n".
    packagetest::run("dpkg-query -W -f='${Package} ${Version} ${db:Status-Abbrev}\\n' 'moxeltest-*' > " +
                     out.file("state") + " 2>/dev/null");
    return testsupport::readFile(out.file("state"));
}

using integrationtest::marker;

// The body of a process that holds dpkg's front-end lock until the parent lets it go.
int holdDpkgFrontendLock(testsupport::ForkedChild& self) {
    // F_LOCK blocks until the lock is taken, so the parent hears from this child only once the
    // lock is really held; O_CREAT lets it work even where the file does not exist yet.
    const int fd = open("/var/lib/dpkg/lock-frontend", O_RDWR | O_CREAT | O_CLOEXEC, 0640);
    // A nonzero exit code tells the parent that the lock was never held.
    if (fd == -1 || lockf(fd, F_LOCK, 0) != 0)
        return 1;
    // The order matters: report first, then block; the lock is released when this process exits
    // and its descriptor closes.
    self.tellParent();
    self.waitForParent();
    return 0;
}

// Counts the pauses between attempts instead of sleeping through them.
class QuickRetryInstallDeb : public InstallDeb {
public:
    using InstallDeb::InstallDeb;
    // Records the requested wait instead of sleeping, so thirty lock retries finish at once and a
    // test can assert both how many pauses there were and how long each was meant to be.
    void pauseBeforeRetry(int seconds) override {
        pauses.push_back(seconds);
        // onPause gets the 1-based count of pauses so far, so a test can act before a chosen
        // attempt: releasing the lock at pause 2 lets the third attempt succeed.
        if (onPause)
            onPause(static_cast<int>(pauses.size()));
    }
    std::vector<int> pauses;
    std::function<void(int)> onPause;
};

class InstallDebSandboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Opened first, so messages from every later step reach installer.log, which the lock test
        // searches for its retry line.
        testsupport::openDebugLog(work.file("installer.log"));
        apttest::buildReposOnce();
        apttest::forgetHostApt();
        // These two settings show up in the apt command the first test checks:
        // AllowUnauthenticated=false, and Acquire::Retries=2 from the retry count.
        Options::instance().skipGpgCheck = false;
        Options::instance().downloadRetryCount = 2;
        // The configurator is built from the fixture's server URL and sources and configures the
        // system before any back end is made; each back end then borrows it.
        apt = std::make_unique<DebianAPTConfigurator>(http.url(), components, sources.manager,
                                                      sources.repository);
        apt->configureSystem();
        // The release name becomes apt-get's -t target-release glob, but only for a release that a
        // source serves.
        build->_os_release_name = "bookworm";
        // The base component requested for install; each test fills its packages, which
        // resolveDependencies plans from.
        base = testsupport::makeComponent(build, "base", AiComponent::INSTALL, REQ_INSTALL);
        components.nodes.push_back(base);
    }

    // A package of the build's own repository, known to the run.
    Package* buildPackage(const std::string& name, const std::string& version) {
        // Type 'b' comes back as "b" in the plan listing, while a dependency that apt-get pulls in
        // comes back as "u"; arch "all" matches the test packages.
        auto package = std::make_unique<DebPackage>(name, version);
        package->setType('b');
        package->setArch("all");
        // Ownership goes to keepForever, so the raw pointer stays valid after this call and can
        // sit in component lists and plans.
        Package* made = keepForever(std::move(package));
        sources.repository.addPackage(made, nullptr);
        return made;
    }

    // Each call makes a fresh back end over the fixture's repository, components, configurator and
    // stage recorder; its pauses start empty.
    std::unique_ptr<QuickRetryInstallDeb> backEnd() {
        return std::make_unique<QuickRetryInstallDeb>(&sources.repository, &components, apt.get(), stages);
    }

    testsupport::TempDir work;
    testservers::HttpServer http{apttest::reposDir};
    // The run's package sources and repository; removers are made through this repository as well.
    apttest::RunSources sources{false};
    ComponentManager components;
    std::unique_ptr<DebianAPTConfigurator> apt;
    boost::shared_ptr<Build> build = testsupport::makeBuild("moxel");
    comp_ptr_t base;
    std::vector<std::string> trace;
    // Appends each step it sees to trace, which the first test expects to hold a single
    // checking_deps step.
    enginetest::RecordingStages stages{trace};
};

TEST_F(InstallDebSandboxTest, SimulatedPlanThenInstallUpgradeAndPurge) {
    base->packages = {buildPackage("moxeltest-a", "1.0.0")};
    auto deb = backEnd();
    EXPECT_THAT(deb->makeAptCommand(),
                HasSubstr("-o APT::Get::AllowUnauthenticated=false -o Acquire::Retries=2  -t 'bookworm*' "));
    // The plan is read from apt-get's simulation: the requested moxeltest-a plus moxeltest-b,
    // which apt-get adds as a dependency.
    const cpkgs_t& plan = deb->resolveDependencies();
    std::vector<std::string> planned;
    for (const Package* package : plan)
        planned.push_back(package->getName().str() + " " + package->getVersion().toString() + " " +
                          package->getType());
    EXPECT_THAT(planned, ElementsAre("moxeltest-a 1.0.0 b", "moxeltest-b 1.0.0 u"));
    EXPECT_THAT(trace, ElementsAre(HasSubstr("step checking_deps: ")));

    deb->installPackages(plan);
    EXPECT_EQ(installedState(), "moxeltest-a 1.0.0 ii \nmoxeltest-b 1.0.0 ii \n");
    // The test package's maintainer script writes "configured <old> -> <new>"; a first install has
    // an empty old version, hence the double space.
    EXPECT_EQ(marker("moxeltest-a"), "configured  -> 1.0.0\n");

    // A second build package of the same name with a newer version upgrades it in place; the
    // marker gains a second line.
    deb->installPackages({buildPackage("moxeltest-a", "1.1.0")});
    EXPECT_EQ(installedState(), "moxeltest-a 1.1.0 ii \nmoxeltest-b 1.0.0 ii \n");
    EXPECT_EQ(marker("moxeltest-a"), "configured  -> 1.0.0\nconfigured 1.0.0 -> 1.1.0\n");

    // Removal goes through remover packages from the repository; afterwards no test package
    // remains and moxeltest-a's file under the var directory is gone.
    deb->installPackages(
        {sources.repository.addRemoverFor("moxeltest-a"), sources.repository.addRemoverFor("moxeltest-b")});
    EXPECT_EQ(installedState(), "");
    EXPECT_EQ(access("/usr/local/zeq/var/moxeltest-a", F_OK), -1);
    // No attempt met a held lock, so no retry pause was asked for.
    EXPECT_TRUE(deb->pauses.empty());
}

// apt-get prefers the packages of the build's release only where a source serves it, as apt refuses a
// release that none does: here the test repositories serve bookworm alone.
TEST_F(InstallDebSandboxTest, BuildsReleaseIsPreferredWhereASourceServesIt) {
    const struct {
        const char* release;
        bool preferred;
    } cases[] = {{"bookworm", true}, {"trixie", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.release);
        build->_os_release_name = c.release;
        base->packages = {buildPackage("moxeltest-a", "1.0.0")};
        auto deb = backEnd();
        // Resolving still yields the requested package and its dependency whether or not -t is
        // present.
        EXPECT_EQ(deb->makeAptCommand().find(" -t '" + std::string(c.release) + "*' ") != std::string::npos,
                  c.preferred);
        EXPECT_EQ(deb->resolveDependencies().size(), 2u);
    }
}

TEST_F(InstallDebSandboxTest, SimulatedRemovalOfAConflictingPackageJoinsThePlan) {
    auto deb = backEnd();
    // The conflicting package is installed directly, before base asks for anything, so the next
    // simulation has something to remove.
    deb->installPackages({buildPackage("moxeltest-old", "1.0.0")});
    base->packages = {buildPackage("moxeltest-c", "1.0.0")};
    const cpkgs_t& plan = deb->resolveDependencies();
    ASSERT_EQ(plan.size(), 2u);
    EXPECT_EQ(plan[0]->getName().str(), "moxeltest-c");
    // The removal apt-get plans comes back as a remover package whose first obsolete entry names
    // the package to remove.
    ASSERT_TRUE(isRemoverPackage(plan[1]));
    EXPECT_EQ(plan[1]->getObsolete(0)->getName(), "moxeltest-old");
}

// A plan that apt-get refuses: the error says apt-get's own reason after its colon.
TEST_F(InstallDebSandboxTest, RefusedPlanSaysWhyAptGetRefusedIt) {
    const struct {
        const char* what;
        std::vector<const char*> names;
        std::string reason;
    } cases[] = {
        {"conflict", {"moxeltest-c", "moxeltest-old"}, "\n moxeltest-c : Conflicts: moxeltest-old"},
        {"unknown package", {"moxeltest-nowhere"}, "\nE: Unable to locate package moxeltest-nowhere"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        base->packages.clear();
        for (const char* name : test.names)
            base->packages.push_back(buildPackage(name, "1.0.0"));
        auto deb = backEnd();
        // caught runs the call and keeps the thrown error's text and class.
        const testsupport::ErrorFacts failure = testsupport::caught([&] { deb->resolveDependencies(); });
        EXPECT_THAT(failure.text, StartsWith("The apt-get failed with the following message:\n"));
        EXPECT_THAT(failure.text, HasSubstr(test.reason));
        // Both kinds of refusal share error class 5.
        EXPECT_EQ(failure.e_class, 5);
    }
}

// The server of a package accepts the download and never answers: apt-get gives it up within the
// downloader's limits and attempts, before dpkg began.
TEST_F(InstallDebSandboxTest, SilentPackageServerIsGivenUpWithinTheDownloadLimits) {
    // Short tool limits and a single retry make apt-get abandon the silent server well inside the
    // 60-second bound below.
    downloadtest::shortToolLimits();
    Options::instance().downloadRetryCount = 1;
    http.setRules(
        "{\"/moxel/18.0.1/debian-12/dist/pool/main/moxeltest-b_1.0.0_all.deb\": [{\"silent\": true}]}");
    auto deb = backEnd();
    testsupport::ErrorFacts failure;
    testsupport::callWithin(
        [&] {
            failure =
                testsupport::caught([&] { deb->installPackages({buildPackage("moxeltest-b", "1.0.0")}); });
        },
        "apt-get to give up the silent download", std::chrono::seconds(60));
    // The download fails before dpkg starts, so nothing is installed and the back end reports that
    // the system may not have changed.
    EXPECT_EQ(failure.text, "An error occurred on attempt to install packages.\n");
    EXPECT_EQ(installedState(), "");
    EXPECT_FALSE(deb->mayHaveChangedSystem());
}

TEST_F(InstallDebSandboxTest, HeldDpkgLockIsWaitedForThenGivesUp) {
    testsupport::ForkedChild holder(holdDpkgFrontendLock);
    // Waits until the child reports that it holds the lock, so the first attempt is sure to meet
    // it.
    ASSERT_TRUE(holder.waitForChild());

    // Released after the second pause: the third attempt installs.
    auto patient = backEnd();
    patient->onPause = [&holder](int pause) {
        if (pause == 2)
            holder.tellChild();
    };
    patient->installPackages({buildPackage("moxeltest-b", "1.0.0")});
    EXPECT_EQ(holder.wait(), 0);
    // Two pauses of 60 seconds each were asked for before the third attempt got the lock.
    EXPECT_THAT(patient->pauses, ElementsAre(60, 60));
    EXPECT_EQ(installedState(), "moxeltest-b 1.0.0 ii \n");
    // One back end at a time: each registers the run's product progress.
    patient.reset();

    // Never released: thirty retries, then the error.
    testsupport::ForkedChild keeper(holdDpkgFrontendLock);
    ASSERT_TRUE(keeper.waitForChild());
    auto hopeless = backEnd();
    const testsupport::ErrorFacts failure =
        testsupport::caught([&] { hopeless->installPackages({buildPackage("moxeltest-x", "1.0.0")}); });
    // Released only after the failure, so every one of the thirty attempts met the held lock.
    keeper.tellChild();
    EXPECT_EQ(failure.text, "An error occurred on attempt to install packages.\n");
    EXPECT_EQ(failure.e_class, 6);
    EXPECT_EQ(hopeless->pauses.size(), 30u);
    // The report carries apt's own lock message after the back end's heading.
    EXPECT_THAT(ReportText::text(), HasSubstr("Apt failed to install packages:\n"));
    EXPECT_THAT(ReportText::text(), HasSubstr("E: Could not get lock /var/lib/dpkg/lock-frontend"));
    EXPECT_THAT(testsupport::readFile(work.file("installer.log")),
                HasSubstr("Installing packages (retry 30 of 30)"));
}

TEST_F(InstallDebSandboxTest, FailingMaintainerScriptIsReportedAndTheNextRunRecovers) {
    auto deb = backEnd();
    const testsupport::ErrorFacts failure =
        testsupport::caught([&] { deb->installPackages({buildPackage("moxeltest-broken", "1.0.0")}); });
    EXPECT_EQ(failure.e_class, 6);
    const std::string report = ReportText::text();
    EXPECT_THAT(report,
                HasSubstr("Apt failed to install packages:\nError: An error occurred on attempt to install "
                          "packages.\n\nCommand line: DEBIAN_FRONTEND=noninteractive"));
    EXPECT_THAT(report, HasSubstr("Return code: 100\n"));
    EXPECT_THAT(report,
                HasSubstr("installed moxeltest-broken package post-installation script subprocess returned "
                          "error exit status 1"));
    // "iF": wanted installed, but left half-configured by the failing post-installation script.
    EXPECT_THAT(installedState(), HasSubstr("moxeltest-broken 1.0.0 iF"));
    // dpkg began.
    EXPECT_TRUE(deb->mayHaveChangedSystem());

    // apt-get configures the half-configured package again by itself.
    ASSERT_EQ(0, packagetest::run(
                     "mkdir -p /usr/local/zeq/var && touch /usr/local/zeq/var/moxeltest-broken.allow"));
    // The same request once the allow file exists; apt-get finishes configuring the package and
    // its status becomes "ii".
    deb->installPackages({buildPackage("moxeltest-broken", "1.0.0")});
    EXPECT_EQ(installedState(), "moxeltest-broken 1.0.0 ii \n");
}

TEST_F(InstallDebSandboxTest, NamesThatDebianDoesNotAllowNeverReachTheShell) {
    auto deb = backEnd();
    const testsupport::ErrorFacts failure = testsupport::caught(
        [&] { deb->makePackageArguments({buildPackage("moxeltest-a;touch /tmp/x", "1.0")}); });
    EXPECT_EQ(failure.e_class, 1);
    EXPECT_THAT(failure.text, HasSubstr("is not a valid Debian package name"));
    // A valid name with epoch, revision and tilde is single-quoted as name=version, followed by a
    // space for the next argument.
    EXPECT_EQ(deb->makePackageArguments({buildPackage("moxeltest-a", "1:2.0-1~b")}),
              "'moxeltest-a=1:2.0-1~b' ");
}

} // namespace
