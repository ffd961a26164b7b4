// The yum configurator and back end for real on a CentOS 8 run: the .repo files, the keys imported
// into rpm, candidate versions from dnf, and installs, upgrades and removals of signed test rpms from
// createrepo_c repositories on 127.0.0.1 through the dnf helper; the helper's protocol driven with
// real dnf.

#include "common/packages/Package.h"
#include "common/packages/Repository.h"
#include "common/runtime/Opsys.h"
#include "common/runtime/ReportText.h"
#include "common/runtime/error.h"
#include "common/runtime/util.h"
#include "installer/components/ComponentManager.h"
#include "installer/driver/ConfiguratorChoice.h"
#include "installer/driver/auto_configurator.h"
#include "installer/engine/InstallYum.h"
#include "installer/engine/YumConfigurator.h"
#include "installer/fetch/FileFetcher.h"
#include "installer/settings/Options.h"
#include "installer/sources/SourceManager.h"
#include "tests/common/packages/PackageTestSupport.h"
#include "tests/fixtures/servers/LocalServers.h"
#include "tests/installer/components/ComponentFixtures.h"
#include "tests/installer/engine/InstallerTestSupport.h"
#include "tests/installer/fetch/DownloadTestSupport.h"
#include "tests/installer/sources/SourceTestSupport.h"
#include "tests/integration/PanelMarker.h"
#include "tests/support/AdoptedProcesses.h"
#include "tests/support/BuildOnce.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/DebugLog.h"
#include "tests/support/ErrorFacts.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using testsupport::fixtures;
// The built rpm repositories that the local HTTP server serves; distDir holds the first product's
// .rpm files, which some tests install directly with rpm.
const std::string reposDir = std::string(MOXEL_BINARY_DIR) + "/tests/moxeltest-rpm";
const std::string distDir = reposDir + "/moxel/18.0.1/centos-8/dist";
// The installer's temporary .repo file; the refusal test expects it to be absent after a refused
// configuration.
const std::string temporaryRepo = "/etc/yum.repos.d/dizadizezeroz-sources.repo";
// The persistent .repo file with the repositories that stay enabled: third-party and extras.
const std::string persistentRepo = "/etc/yum.repos.d/moxel.repo";
// Where configuration puts the dnf helper; runHelper starts it directly.
const std::string helper = "/usr/local/zeq/bin/dnf_install";
// The fingerprint's end of the test repository key, as rpm names its gpg-pubkey package.
const std::string repositoryKeyId = "821b8961";

// buildOnce is given the directory together with the script's text, so the build is tied to that
// script's contents; the ASSERT inside fails the calling test if the script fails.
void buildReposOnce() {
    const std::string script = fixtures + "/rpm/build-repos.sh";
    testsupport::buildOnce(reposDir, testsupport::readFile(script), [&] {
        ASSERT_EQ(0, packagetest::run(util::shell_quote(script) + " " + util::shell_quote(reposDir)));
    });
}

struct Outcome {
    int code;
    std::string out;
    std::string err;
};

// stdout and stderr go to separate temporary files, so a test can check each, for example that
// only the configuration check's text reaches stderr.
Outcome runShell(const std::string& command) {
    testsupport::TempDir dir;
    const int status = packagetest::run(command + " >" + dir.file("out") + " 2>" + dir.file("err"));
    return {WEXITSTATUS(status), testsupport::readFile(dir.file("out")),
            testsupport::readFile(dir.file("err"))};
}

// Sorting makes comparisons independent of the order in which rpm or dnf print lines.
std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The test packages rpm has installed, "name-version-release" sorted.
std::vector<std::string> installedRpms() {
    // One "name-version-release" line per installed test package, such as "moxeltest-a-1.1.0-1".
    return sortedLines(runShell("rpm -qa --qf '%{NAME}-%{VERSION}-%{RELEASE}\\n' 'moxeltest-*'").out);
}

std::vector<std::string> importedKeys() {
    // rpm names each imported key as a gpg-pubkey package whose version is the end of the key's
    // fingerprint, one line per key.
    return sortedLines(runShell("rpm -q gpg-pubkey --qf '%{VERSION}\\n'").out);
}

// The solve result among the download progress lines.
std::vector<std::string> solved(const std::string& output) {
    // Keeps only the helper's "+ " (install) and "- " (remove) lines; since '+' sorts before '-',
    // the sorted "+ moxeltest-c" comes ahead of "- moxeltest-a".
    std::vector<std::string> lines;
    for (const std::string& line : sortedLines(output))
        if (line.compare(0, 2, "+ ") == 0 || line.compare(0, 2, "- ") == 0)
            lines.push_back(line);
    return lines;
}

using integrationtest::marker;

// Counts the starts of dnf-3 in this sandbox: a wrapper mounted over it notes each start, then runs
// the real program.
class DnfStarts {
public:
    // The real program is copied aside first, because once the wrapper is bind-mounted over
    // /usr/bin/dnf-3, running that path would start the wrapper again; the mount is only in effect
    // while this object lives.
    DnfStarts() {
        const std::string wrapper = dir.file("dnf-3");
        // The wrapper appends its arguments, one line per start, to the starts file, then replaces
        // itself with python3 running the copy, so dnf behaves as usual.
        testsupport::writeFile(wrapper, "#!/bin/sh\necho \"$*\" >> " + dir.file("starts") +
                                            "\nexec /usr/bin/python3 " + dir.file("dnf-3.real") +
                                            " \"$@\"\n");
        EXPECT_EQ(0, packagetest::run("cp /usr/bin/dnf-3 " + dir.file("dnf-3.real") + " && chmod 0755 " +
                                      wrapper + " && mount --bind " + wrapper + " /usr/bin/dnf-3"));
    }
    // Unmounting restores the real dnf-3 for later tests.
    ~DnfStarts() { packagetest::run("umount /usr/bin/dnf-3"); }

    std::vector<std::string> commands() const {
        // One line per dnf-3 start since construction; size() counts the starts.
        return sortedLines(testsupport::readFile(dir.file("starts")));
    }

private:
    testsupport::TempDir dir;
};

class InstallYumSandboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::openDebugLog(work.file("installer.log"));
        buildReposOnce();
        // The dnf helper's interpreter on CentOS 8.
        ASSERT_EQ(0, packagetest::run("ln -sf /usr/bin/python3 /usr/libexec/platform-python"));
        // dnf's configuration as Debian ships it: the host's may name a proxy or other defaults.
        testsupport::writeFile("/etc/dnf/dnf.conf", "[main]\ngpgcheck=True\ninstallonly_limit=3\n"
                                                    "clean_requirements_on_remove=True\nbest=False\n"
                                                    "skip_if_unavailable=True\n");
        // These overrides make the run see CentOS 8, which the configurator choice depends on.
        Opsys::override_vendor = "CentOS";
        Opsys::override_version = "8";
        Options::instance().skipGpgCheck = false;
        Options::instance().downloadRetryCount = 2;
        // Two builds, each with its own repository key; configuration imports both, which the
        // first test counts.
        addBuild(moxel, "moxel", "18.0.1",
                 testsupport::readFile(fixtures + "/source/keys/moxeltest-repo.asc"));
        addBuild(pagewright, "pagewright", "2.5.0", testsupport::readFile(reposDir + "/keys/second.asc"));
        base = testsupport::makeComponent(moxel, "base", AiComponent::INSTALL, REQ_INSTALL);
        components.nodes.push_back(base);
        // An rpm base component on a CentOS system: the run's choice is the yum configurator.
        base->packages = {buildPackage("moxeltest-core", "18.0.1")};
        // Built last, after base has an rpm package, since the choice depends on that; reset takes
        // ownership of the returned configurator.
        yum.reset(driver::createSystemConfigurator(repository, http.url(), components, manager));
    }

    void addBuild(boost::shared_ptr<Build>& build, const std::string& product, const std::string& version,
                  const std::string& key) {
        // Loads the product's CentOS 8 build description from the fixture sources, checked against
        // the given key.
        build = sourcetest::loadedBuild(fixtures + "/source",
                                        product + "/" + version + "/centos-8-x86_64.build.inf3", product,
                                        true, key);
        auto owner = boost::make_shared<Product>();
        owner->_id = product;
        // The owning product's _id is the product name; the refusal test changes it to name a
        // repository file that already exists.
        build->_parent =
            boost::make_shared<Release>(owner, product + "-" + version, product, "", version, version);
        // Registers the build's sources with the fetcher, which downloads into target.
        manager.addBuildSources(&fetcher, build);
    }

    YumConfigurator& configured() {
        // Writes the repository files, imports the keys and installs the helper before returning
        // the yum-specific interface; dynamic_cast throws std::bad_cast if the choice were another
        // configurator.
        yum->configureSystem();
        return dynamic_cast<YumConfigurator&>(*yum);
    }

    // A package of the build, as the run knows it.
    Package* buildPackage(const std::string& name, const std::string& version) {
        // The release "-1" is appended as rpm versions carry it: "1.1.0" becomes "1.1.0-1".
        auto package = std::make_unique<Package>(name, version + "-1");
        package->setType('b');
        package->setArch("noarch");
        Package* made = keepForever(std::move(package));
        repository.addPackage(made, nullptr);
        return made;
    }

    std::unique_ptr<InstallYum> backEnd() {
        return std::make_unique<InstallYum>(&repository, &components, yum.get(), stages);
    }

    // Starts the helper directly, without the back end, so the protocol tests see its exit code
    // and raw output.
    Outcome runHelper(const std::string& arguments) { return runShell(helper + " " + arguments); }

    testsupport::TempDir work;
    // The fetcher's download directory.
    testsupport::TempDir target;
    testservers::HttpServer http{reposDir};
    Repository repository;
    FileFetcher fetcher{http.url(), target.path()};
    SourceManager manager{&repository};
    boost::shared_ptr<Build> moxel;
    boost::shared_ptr<Build> pagewright;
    ComponentManager components;
    comp_ptr_t base;
    std::unique_ptr<SystemSpecificConfigurator> yum;
    std::vector<std::string> trace;
    enginetest::RecordingStages stages{trace};
};

TEST_F(InstallYumSandboxTest, ConfiguresRepositoriesKeysAndCandidatesWithOneDnfQuery) {
    YumConfigurator& configurator = configured();
    const std::string url = http.url();
    // Each product's dist repository is written disabled with gpgcheck on, so dnf uses it only
    // when a command enables it with --enablerepo or the helper's -e.
    EXPECT_EQ(testsupport::readFile(temporaryRepo),
              "\n## This is a temporary yum configuration file added by Moxel Installer.\n"
              "## It specifies sources of products' packages for yum.\n"
              "[moxel-18.0.1]\nname=Moxel 18.0.1\nbaseurl=" +
                  url +
                  "moxel/18.0.1/centos-8/dist/\nenabled=0\ngpgcheck=1\n\n"
                  "[pagewright-2.5.0-dist]\nname=pagewright-2.5.0 dist\nbaseurl=" +
                  url + "pagewright/2.5.0/centos-8/dist/\nenabled=0\ngpgcheck=1\n\n");
    EXPECT_EQ(testsupport::readFile(persistentRepo),
              "[moxel-18.0.1-thirdparty]\nname=Moxel 18.0.1 third-party packages\nbaseurl=" + url +
                  "moxel/18.0.1/centos-8/thirdparty/\nenabled=1\ngpgcheck=0\n\n"
                  "[moxel-18.0.1-extras]\nname=Moxel 18.0.1 extras\nbaseurl=" +
                  url + "moxel/18.0.1/centos-8/extras/\nenabled=1\ngpgcheck=1\n\n");
    // Both products' keys, imported in one pass.
    const std::vector<std::string> keys = importedKeys();
    EXPECT_EQ(keys.size(), 2u);
    EXPECT_THAT(keys, testing::Contains(repositoryKeyId));
    // An empty string means the check found nothing to report.
    EXPECT_EQ(configurator.checkConfiguration(), "");

    DnfStarts starts;
    const std::vector<std::string> names{"moxeltest-a", "moxeltest-x", "moxeltest-pw", "moxeltest-none"};
    // A single dnf info query covers all four names; each name with a candidate gets a package
    // with version and release, as "1.1.0-1".
    configurator.prepareAvailablePackagesList(names.begin(), names.end());
    for (const auto& expected :
         {std::make_pair("moxeltest-a", "1.1.0-1"), std::make_pair("moxeltest-x", "1.0.0-1"),
          std::make_pair("moxeltest-pw", "1.0.0-1")}) {
        const Package* candidate = configurator.getAvailablePackage(expected.first);
        ASSERT_TRUE(candidate) << expected.first;
        EXPECT_EQ(candidate->getVersion().toString(), expected.second);
        // Candidates from the info query have no real file; this placeholder name marks them.
        EXPECT_EQ(candidate->getFileName(), "package_from_yum_info");
    }
    // Names the query asked for and dnf did not know are not asked again.
    EXPECT_EQ(configurator.getAvailablePackage("moxeltest-none"), nullptr);
    // The second lookup of an unknown name is answered from the query's result: the single start
    // below proves no dnf-3 was run for it.
    EXPECT_EQ(configurator.getAvailablePackage("moxeltest-none"), nullptr);
    EXPECT_THAT(starts.commands(), ElementsAre(AllOf(HasSubstr("info --enablerepo=moxel-18.0.1 "),
                                                     HasSubstr("--enablerepo=pagewright-2.5.0-dist "),
                                                     HasSubstr(" moxeltest-none"))));

    // A name outside the query is looked up in the products' repositories too.
    const Package* other = nullptr;
    // Asked after the start count was checked, so its lookup is not part of that one start.
    EXPECT_NO_THROW(other = configurator.getAvailablePackage("moxeltest-c"));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->getVersion().toString(), "1.0.0-1");
}

// A product whose id names a repository file of the system, or the installer's temporary file, is refused
// before anything changes, naming the product and the file; dnf reads the system's file as before.
TEST_F(InstallYumSandboxTest, ProductIdThatNamesAnotherRepositoryFileIsRefusedBeforeAnythingChanges) {
    const std::string epel = "/etc/yum.repos.d/epel.repo";
    const std::string systemRepo =
        "[epel]\nname=Extra Packages for Enterprise Linux 8\nbaseurl=" + http.url() +
        "pagewright/2.5.0/centos-8/dist/\nenabled=1\ngpgcheck=0\n"
        "skip_if_unavailable=False\n";
    // A system repository file serving the second product's dist repository, enabled and without
    // signature checks; it must still work after the refusals.
    testsupport::writeFile(epel, systemRepo);
    for (const std::string product : {"epel", "dizadizezeroz-sources"}) {
        SCOPED_TRACE(product);
        // "epel" collides with the system's own file, "dizadizezeroz-sources" with the installer's
        // temporary file.
        moxel->_parent->prod()->_id = product;
        testsupport::ErrorFacts failure;
        {
            // The configurator lives only in this block, so the checks below see the system after
            // it is gone.
            driver::auto_configurator holder(
                driver::createSystemConfigurator(repository, http.url(), components, manager), true);
            failure = testsupport::caught([&] { holder->configureSystem(); });
        }
        EXPECT_THAT(failure.text, HasSubstr("the product \"" + product + "\""));
        EXPECT_THAT(failure.text, HasSubstr("/etc/yum.repos.d/" + product + ".repo"));
        EXPECT_EQ(testsupport::readFile(epel), systemRepo);
        // The refusal came before any file was written or backed up and before the helper was
        // installed.
        for (const std::string& file : {temporaryRepo, epel + ".ai_back", helper})
            EXPECT_FALSE(testsupport::exists(file)) << file;
        EXPECT_THAT(importedKeys(), Not(testing::Contains(repositoryKeyId)));
    }
    // dnf still reads the system's file as it was: the package it serves is found.
    const Outcome query = runShell("dnf-3 -q --repo epel repoquery moxeltest-pw");
    EXPECT_THAT(query.out, HasSubstr("moxeltest-pw-0:1.0.0-1.noarch")) << query.err;
}

TEST_F(InstallYumSandboxTest, AFailedQueryLeavesTheAskedNamesUnavailableWithoutAskingAgain) {
    YumConfigurator& configurator = configured();
    DnfStarts starts;
    const std::vector<std::string> names{"moxeltest-none", "moxeltest-nothing"};
    // Neither name is known, so the query fails; the failure is only logged and both names count
    // as unavailable.
    configurator.prepareAvailablePackagesList(names.begin(), names.end());
    for (const std::string& name : names)
        EXPECT_EQ(configurator.getAvailablePackage(name), nullptr) << name;
    // The failed query is not retried name by name: dnf-3 started once.
    EXPECT_EQ(starts.commands().size(), 1u);
    EXPECT_THAT(testsupport::readFile(work.file("installer.log")),
                HasSubstr("prepareAvailablePackagesList failed: "));
}

// Before the candidate query the helper reads the system's repositories once; how that ends is only
// logged, and the query runs all the same.
TEST_F(InstallYumSandboxTest, HelperPreparesTheSystemsRepositoriesBeforeTheCandidateQuery) {
    YumConfigurator& configurator = configured();
    const std::string log = work.file("installer.log");
    // The preparation command as the log records it: solve mode with the log file, and the
    // download limits taken from the options.
    const std::string command = "'" + helper + "' -s -l '" + log + "' --tries=2 --timeout=30 --minrate=500";
    const struct {
        const char* what;
        const char* prepare;
        std::string status;
    } cases[] = {
        {"with enabled repositories", "true", ""},
        {"without any", "rm -f /etc/yum.repos.d/*.repo",
         "prepareAvailablePackagesList: '" + command +
             "' finished with errors (rc = 2)\nThere are no enabled Yum repositories, installation is not "
             "possible.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, packagetest::run(c.prepare));
        // Only log text written after this offset is examined, so the first case's lines cannot
        // satisfy the second.
        const size_t before = testsupport::readFile(log).size();
        DnfStarts starts;
        const std::vector<std::string> names{"moxeltest-a"};
        configurator.prepareAvailablePackagesList(names.begin(), names.end());
        // The preparation step starts no dnf-3, so the one start is the candidate query.
        EXPECT_EQ(starts.commands().size(), 1u) << "the candidate query";

        const std::string logged = testsupport::readFile(log).substr(before);
        const size_t prepared = logged.find("): " + command + "\n");
        ASSERT_NE(prepared, std::string::npos) << logged;
        const size_t queried = logged.find("DEBUG: prepareAvailablePackagesList cmd = ");
        ASSERT_NE(queried, std::string::npos) << logged;
        // The preparation is logged before the query's command.
        EXPECT_LT(prepared, queried);
        // With repositories nothing about the preparation's outcome is logged; without any, the
        // helper's exit code 2 and its message are.
        if (c.status.empty())
            EXPECT_THAT(logged, Not(HasSubstr("prepareAvailablePackagesList: '")));
        else
            EXPECT_THAT(logged, HasSubstr(c.status));
    }
}

TEST_F(InstallYumSandboxTest, SolvesThenInstallsUpgradesAndRemovesThePlan) {
    configured();
    // Installed before the run: moxeltest-a 1.0.0 with its dependency, and moxeltest-c.
    ASSERT_EQ(0, packagetest::run("cd " + distDir +
                                  " && rpm -i moxeltest-a-1.0.0-1.noarch.rpm "
                                  "moxeltest-b-1.0.0-1.noarch.rpm moxeltest-c-1.0.0-1.noarch.rpm"));
    // moxeltest-a 1.0.0 is upgraded to 1.1.0, moxeltest-pw is new, and moxeltest-c is removed
    // through its remover.
    base->packages = {buildPackage("moxeltest-a", "1.1.0"), buildPackage("moxeltest-pw", "1.0.0"),
                      repository.addRemoverFor("moxeltest-c")};
    auto installer = backEnd();
    EXPECT_EQ(
        installer->buildHelperCommand("-p", installer->collectPackageSpecs(base->packages)),
        "'" + helper + "' -e 'moxel-18.0.1' -e 'pagewright-2.5.0-dist' -p -l '" + work.file("installer.log") +
            "' -i 'moxeltest-a@noarch' -i 'moxeltest-pw@noarch' -r 'moxeltest-c' --tries=2 --timeout=30 "
            "--minrate=500");

    const cpkgs_t& plan = installer->resolveDependencies();
    std::vector<std::string> planned;
    for (const Package* package : plan)
        planned.push_back(package->getName().str());
    // The solver's removal of the requested one appends its remover once more.
    EXPECT_THAT(planned, testing::IsSupersetOf({"moxeltest-a", "moxeltest-pw"}));
    // addRemoverFor gives the same pointer for the same name, so it can be counted in the plan.
    EXPECT_EQ(std::count(plan.begin(), plan.end(), repository.addRemoverFor("moxeltest-c")), 2);

    // The helper tells when its transaction begins.
    EXPECT_FALSE(installer->mayHaveChangedSystem());
    // The perform run removes the helper's begin mark, after which the back end knows the system
    // may have changed.
    installer->installPackages(plan);
    EXPECT_TRUE(installer->mayHaveChangedSystem());
    EXPECT_THAT(installedRpms(),
                ElementsAre("moxeltest-a-1.1.0-1", "moxeltest-b-1.0.0-1", "moxeltest-pw-1.0.0-1"));
    EXPECT_EQ(testsupport::readFile("/usr/local/zeq/moxeltest/moxeltest-a"), "moxeltest-a 1.1.0\n");
    // The test package's %post writes rpm's argument: 1 on the first install, 2 on the upgrade.
    EXPECT_EQ(marker("moxeltest-a"), "post 1\npost 2\n");
    EXPECT_FALSE(testsupport::exists("/usr/local/zeq/moxeltest/moxeltest-c"));
    EXPECT_THAT(testsupport::readFile(work.file("installer.log")),
                HasSubstr("Upgrading: moxeltest-a-1.1.0-1.noarch"));

    // moxeltest-b goes too, so no test package remains.
    installer->installPackages({repository.addRemoverFor("moxeltest-a"),
                                repository.addRemoverFor("moxeltest-b"),
                                repository.addRemoverFor("moxeltest-pw")});
    EXPECT_THAT(installedRpms(), ElementsAre());
}

TEST_F(InstallYumSandboxTest, HelperProtocolWithRealDnf) {
    configured();
    ASSERT_EQ(0,
              packagetest::run("cd " + distDir +
                               " && rpm -i moxeltest-a-1.0.0-1.noarch.rpm moxeltest-b-1.0.0-1.noarch.rpm"));
    // Enables both products' dist repositories, which the .repo file leaves disabled.
    const std::string enable = "-e moxel-18.0.1 -e pagewright-2.5.0-dist ";
    const struct {
        const char* what;
        std::string arguments;
        int code;
        std::vector<std::string> lines;
        const char* errors;
    } cases[] = {
        {"only initialises", "", 0, {}, ""},
        {"solves an upgrade", enable + "-s -i moxeltest-a", 0, {"+ moxeltest-a"}, ""},
        {"solves an install with an architecture",
         enable + "-s -i moxeltest-pw@noarch",
         0,
         {"+ moxeltest-pw"},
         ""},
        {"adds the removals the solver needs",
         enable + "-s -i moxeltest-c -r moxeltest-b",
         0,
         {"+ moxeltest-c", "- moxeltest-a", "- moxeltest-b"},
         ""},
        {"takes positional install specs", enable + "-s moxeltest-c", 0, {"+ moxeltest-c"}, ""},
        {"skips a removal that is also installed",
         enable + "-s -i moxeltest-c -r moxeltest-c",
         0,
         {"+ moxeltest-c"},
         ""},
        {"ignores removing what is not installed",
         enable + "-s -r moxeltest-c",
         0,
         {},
         "ignore remove for not installed package 'moxeltest-c'"},
        {"sees only enabled repositories", "-s -i moxeltest-c", 1, {}, "moxeltest-c"},
        {"fails on an unknown package", enable + "-p -i moxeltest-zzz", 1, {}, "moxeltest-zzz"},
        {"performs nothing without specs", enable + "-p", 0, {}, ""},
    };
    // Each case runs a fresh helper against the real rpm database, where a 1.0.0 and b are
    // installed; no case performs a change.
    for (const auto& test : cases) {
        const Outcome outcome = runHelper(test.arguments);
        EXPECT_EQ(outcome.code, test.code) << test.what << "\n" << outcome.err;
        EXPECT_EQ(solved(outcome.out), test.lines) << test.what;
        EXPECT_THAT(outcome.err, HasSubstr(test.errors)) << test.what;
    }
    // What only initialises writes to its error output is the configuration check's text: metadata
    // cached a moment before is no problem to report.
    runHelper("");
    // Waits so the metadata that the first run cached is over a second old when the second run
    // checks it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(runHelper("").err, "");

    // The solve result in a file; "+" lines come before "-" lines.
    const std::string result = work.file("solved");
    // With -o the solve result goes into the file and none of it to stdout.
    EXPECT_EQ(solved(runHelper(enable + "-s -o " + result + " -i moxeltest-c -r moxeltest-a").out),
              std::vector<std::string>());
    EXPECT_EQ(testsupport::readFile(result), "+ moxeltest-c\n- moxeltest-a\n");

    // A mark given to perform mode stays while no transaction begins, and goes as one does.
    const std::string mark = work.file("begin-mark");
    // Neither an empty perform nor one whose solve fails on an unknown package begins a
    // transaction, so the mark survives both.
    for (const char* nothingBegins : {"-p", "-p -i moxeltest-zzz"}) {
        testsupport::writeFile(mark, "");
        runHelper(enable + nothingBegins + " --begin-mark " + mark);
        EXPECT_TRUE(testsupport::exists(mark)) << nothingBegins;
    }
    // A transaction begins here, so the mark is removed and moxeltest-c is installed beside a and
    // b.
    const Outcome performed = runHelper(enable + "-p -i moxeltest-c --begin-mark " + mark);
    EXPECT_FALSE(testsupport::exists(mark));
    EXPECT_EQ(performed.code, 0) << performed.err;
    EXPECT_THAT(performed.out, HasSubstr("Start downloading 1 files of "));
    EXPECT_THAT(performed.out, HasSubstr("Installing: moxeltest-c-1.0.0-1.noarch [1/1]...\n"
                                         "Installing: moxeltest-c-1.0.0-1.noarch [1/1] Done\n"));
    EXPECT_THAT(installedRpms(),
                ElementsAre("moxeltest-a-1.0.0-1", "moxeltest-b-1.0.0-1", "moxeltest-c-1.0.0-1"));

    ASSERT_EQ(0, packagetest::run("rm -f /etc/yum.repos.d/*.repo"));
    // Without any repository file every mode, even bare initialisation, exits with code 2 and the
    // same single message.
    for (const char* mode : {"", "-s", "-p -i moxeltest-a"}) {
        const Outcome outcome = runHelper(mode);
        EXPECT_EQ(outcome.code, 2) << mode;
        EXPECT_EQ(outcome.err, "There are no enabled Yum repositories, installation is not possible.\n")
            << mode;
    }
}

// The server of a product repository accepts and never answers: dnf gives it up within the downloader's
// limits, and the helper fails.
TEST_F(InstallYumSandboxTest, SilentRepositoryIsGivenUpWithinTheDownloadLimits) {
    configured();
    downloadtest::shortToolLimits();
    // The server accepts the request for the dist repository's metadata and never replies.
    http.setRules("{\"/moxel/18.0.1/centos-8/dist/repodata/repomd.xml\": [{\"silent\": true}]}");
    auto installer = backEnd();
    testsupport::ErrorFacts failure;
    testsupport::callWithin([&] { failure = testsupport::caught([&] { installer->resolveDependencies(); }); },
                            "dnf to give up the silent repository", std::chrono::seconds(60));
    EXPECT_EQ(failure.text, "The Yum utility failed to install the required packages.\n");
    // The report names the repository whose metadata dnf gave up on.
    EXPECT_THAT(ReportText::text(), HasSubstr("Failed to download metadata for repo 'moxel-18.0.1'"));
}

// The candidate queries give a silent repository up within the downloader's limits as well: one of the
// run's products, whose candidates are then unavailable and whose query of a name alone fails, or one of
// the system's, which the helper reads first and dnf then passes over.
TEST_F(InstallYumSandboxTest, SilentRepositoryIsGivenUpByTheCandidateQueriesWithinTheDownloadLimits) {
    YumConfigurator& configurator = configured();
    downloadtest::shortToolLimits();
    const struct {
        std::string repository;
        bool candidatesFound;
    } cases[] = {{"dist", false}, {"extras", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.repository);
        // Clearing dnf's cache forces each case to fetch metadata again and meet the silent
        // server.
        ASSERT_EQ(0, packagetest::run("rm -rf /var/cache/dnf/*"));
        http.setRules("{\"/moxel/18.0.1/centos-8/" + c.repository +
                      "/repodata/repomd.xml\": [{\"silent\": true}]}");
        const std::vector<std::string> names{"moxeltest-a"};
        testsupport::callWithin(
            [&] { configurator.prepareAvailablePackagesList(names.begin(), names.end()); },
            "the candidate query to give up the silent repository", std::chrono::seconds(90));
        // A silent product repository leaves the asked name without a candidate; a silent extras
        // repository is passed over, so the candidate is still found.
        EXPECT_EQ(configurator.getAvailablePackage("moxeltest-a") != nullptr, c.candidatesFound);

        bool found = false;
        bool failed = false;
        testsupport::callWithin(
            [&] {
                try {
                    found = configurator.getAvailablePackage("moxeltest-c") != nullptr;
                } catch (const error&) {
                    failed = true;
                }
            },
            "the query of one name to give up the silent repository", std::chrono::seconds(60));
        EXPECT_EQ(found, c.candidatesFound);
        // A lookup of one name outside the query throws only when the silent repository is a
        // product's.
        EXPECT_EQ(failed, !c.candidatesFound);
    }
}

TEST_F(InstallYumSandboxTest, HelperFailuresBecomeTheBackEndsErrors) {
    configured();
    auto installer = backEnd();
    const testsupport::ErrorFacts failed =
        testsupport::caught([&] { installer->installPackages({buildPackage("moxeltest-zzz", "1.0.0")}); });
    EXPECT_EQ(failed.text,
              "Failed to run the Yum utility.\nThe Yum utility failed to install the required packages.\n");
    EXPECT_EQ(failed.e_class, 6);
    EXPECT_THAT(ReportText::text(), HasSubstr("Yum failed to install packages:\n"));
    EXPECT_THAT(ReportText::text(), HasSubstr("moxeltest-zzz"));

    ASSERT_EQ(0, packagetest::run("rm -f /etc/yum.repos.d/*.repo"));
    // Without repository files the solve step fails as well, with its own message, class 6 and
    // support value 2.
    const testsupport::ErrorFacts noRepos = testsupport::caught([&] { installer->resolveDependencies(); });
    EXPECT_EQ(noRepos.text, "There are no enabled Yum repositories. Installation is not possible.\n");
    EXPECT_EQ(noRepos.e_class, 6);
    EXPECT_EQ(noRepos.support, 2);
    EXPECT_THAT(ReportText::text(), HasSubstr("Yum failed to resolve packages:\n"));
}

} // namespace
