// The APT configurator for real: list files, key import, apt-get update and candidate versions
// against the signed test repositories served on 127.0.0.1, and what the end of a run keeps or undoes.

#include "common/packages/Package.h"
#include "common/runtime/Opsys.h"
#include "installer/components/ComponentManager.h"
#include "installer/driver/auto_configurator.h"
#include "installer/engine/DebianAPTConfigurator.h"
#include "installer/fetch/Downloader.h"
#include "installer/settings/Options.h"
#include "tests/fixtures/servers/LocalServers.h"
#include "tests/installer/fetch/DownloadTestSupport.h"
#include "tests/integration/AptTestSupport.h"
#include "tests/support/AdoptedProcesses.h"
#include "tests/support/DebugLog.h"
#include "tests/support/ErrorFacts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string temporaryList = "/etc/apt/sources.list.d/50vx_dizadizezeroz.list";
const std::string persistentList = "/etc/apt/sources.list.d/moxel.list";
const std::string keyRing = "/etc/apt/trusted.gpg";

class DebianAPTConfiguratorSandboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::openDebugLog(work.file("installer.log"));
        apttest::buildReposOnce();
        apttest::forgetHostApt();
        for (const char* name : {"http_proxy", "HTTP_PROXY"})
            unsetenv(name);
        Options::instance().skipGpgCheck = false;
    }

    void TearDown() override {
        Downloader::setProxyAuth("", "");
        Downloader::setProxy("", 0);
        unsetenv("http_proxy");
    }

    DebianAPTConfigurator* configurator(apttest::RunSources& sources) {
        return new DebianAPTConfigurator(http.url(), components, sources.manager, sources.repository);
    }

    std::string log() const { return testsupport::readFile(work.file("installer.log")); }

    using AfterConfiguring = std::function<void(apttest::RunSources&, DebianAPTConfigurator&)>;

    // A run from `server` with Moxel's build and Pagewright's, as asked, whose Pagewright repository is a
    // persistent one; `then` follows the configuration, and the run commits when it is done.
    void commitRun(const testservers::HttpServer& server, bool withMoxel, bool withPagewright,
                   const AfterConfiguring& then) {
        std::unique_ptr<apttest::RunSources> sources = withMoxel
                                                           ? std::make_unique<apttest::RunSources>(false)
                                                           : std::make_unique<apttest::RunSources>();
        if (withPagewright) {
            sources->addPagewright();
            BuildInfFile::build_t& facts = sources->pagewright->_build_description->build;
            std::swap(facts.apt_source, facts.persistent_apt_source);
        }
        auto* apt =
            new DebianAPTConfigurator(server.url(), components, sources->manager, sources->repository);
        driver::auto_configurator holder(apt, true);
        holder->configureSystem();
        then(*sources, *apt);
        holder->setCommitChanges();
    }

    // Removing a product drops its build's sources.
    static void removePagewright(apttest::RunSources& sources, DebianAPTConfigurator& apt) {
        sources.manager.dropBuildSources(sources.pagewright);
        apt.reconfigureSources();
    }

    static std::string foreignArchitectures() {
        testsupport::TempDir dir;
        packagetest::run("dpkg --print-foreign-architectures >" + dir.file("out"));
        return testsupport::readFile(dir.file("out"));
    }

    // The files of apt's lists, one name a line.
    static std::string fetchedLists() {
        testsupport::TempDir dir;
        packagetest::run("ls /var/lib/apt/lists >" + dir.file("out"));
        return testsupport::readFile(dir.file("out"));
    }

    testsupport::TempDir work;
    testservers::HttpServer http{apttest::reposDir};
    ComponentManager components;
};

TEST_F(DebianAPTConfiguratorSandboxTest, ConfiguresListsKeysIndexAndCandidates) {
    const std::string architecturesBefore = foreignArchitectures();
    apttest::RunSources sources(true);
    std::unique_ptr<DebianAPTConfigurator> apt(configurator(sources));
    apt->configureSystem();

    const std::string url = http.url();
    EXPECT_EQ(testsupport::readFile(temporaryList), "## This is temporary appended by Dizadizezeroz for \n"
                                                    "## specify source of product's packages for APT.\n"
                                                    "deb " +
                                                        url +
                                                        "moxel/18.0.1/debian-12/dist bookworm main\n"
                                                        "deb [trusted=yes] " +
                                                        url +
                                                        "pagewright/2.5.0/debian-12/dist bookworm main\n");
    EXPECT_EQ(testsupport::readFile(persistentList), "## Persistent repositories for Moxel Products.\n"
                                                     "## Product moxel\n"
                                                     "deb " +
                                                         url +
                                                         "moxel/18.0.1/debian-12/extras bookworm main\n"
                                                         "## End of product moxel\n");
    EXPECT_FALSE(apt->allReposSigned);
    EXPECT_FALSE(apt->cdromInSources);
    EXPECT_TRUE(testsupport::exists(keyRing));
    EXPECT_THAT(log(), HasSubstr("Warning: the APT source 'deb [trusted=yes] " + url + "pagewright/"));
    EXPECT_THAT(log(), HasSubstr("Warning: not connected 'contrib' repository section"));

    const std::vector<std::string> names{"moxeltest-a", "moxeltest-x", "moxeltest-pw", "moxeltest-none"};
    apt->prepareAvailablePackagesList(names.begin(), names.end());
    const std::map<std::string, std::string> expected{{"moxeltest-a", "1.1.0"},
                                                      {"moxeltest-x", "1.0.0"},
                                                      {"moxeltest-pw", "1.0.0"},
                                                      {"moxeltest-b", "1.0.0"}};
    for (const auto& entry : expected) {
        const Package* package = apt->getAvailablePackage(entry.first);
        ASSERT_TRUE(package) << entry.first;
        EXPECT_EQ(package->getVersion().toString(), entry.second) << entry.first;
        EXPECT_EQ(package->getType(), 'u');
        EXPECT_EQ(package->getFileName(), "package_from_apt_cache");
    }
    EXPECT_EQ(apt->getAvailablePackage("moxeltest-none"), nullptr);
    EXPECT_THAT(log(), HasSubstr("package 'moxeltest-none' is present in cache but NULL"));

    EXPECT_NE(fetchedLists().find("127.0.0.1:" + std::to_string(http.port()) +
                                  "_moxel_18.0.1_debian-12_dist_dists_"),
              std::string::npos);

    // Without the commit request the end of the run undoes everything, the architecture it registered and
    // the lists apt fetched of the product repositories among it.
    apt->cleanup();
    apt->finalize();
    for (const std::string& path : {temporaryList, persistentList, keyRing, persistentList + ".ai_back"})
        EXPECT_FALSE(testsupport::exists(path)) << path;
    EXPECT_EQ(foreignArchitectures(), architecturesBefore);
    EXPECT_EQ(fetchedLists().find("127.0.0.1:"), std::string::npos) << fetchedLists();
}

// The system's release as /etc/debian_version gives it; the test repositories carry the host's.
class SystemReleaseSandboxTest : public DebianAPTConfiguratorSandboxTest {
protected:
    static void setSystemRelease(const std::string& version) {
        testsupport::writeFile("/etc/debian_version", version + "\n");
        Opsys::forgetServer();
    }

    // dpkg's database of a new machine with `architecture` registered, when given: the host's may carry
    // any foreign architecture, and packages that keep it in use.
    static void useNewDpkgDatabase(const std::string& architecture) {
        ASSERT_EQ(
            0, packagetest::run("mount -t tmpfs -o mode=0755 dpkg /var/lib/dpkg && cd /var/lib/dpkg && "
                                "mkdir info updates && : >status" +
                                (architecture.empty() ? "" : " && dpkg --add-architecture " + architecture)));
    }
};

// Sources of another point release of the same Debian release serve the system.
TEST_F(SystemReleaseSandboxTest, SourcesOfAnotherPointReleaseServeTheSystem) {
    const std::string published = testsupport::readFile("/etc/debian_version");
    setSystemRelease(published.substr(0, published.find('.')) + ".999");
    apttest::RunSources sources(false);
    std::unique_ptr<DebianAPTConfigurator> apt(configurator(sources));
    apt->configureSystem();
    EXPECT_THAT(log(), Not(HasSubstr("Not found source for system packages")));
    const Package* candidate = apt->getAvailablePackage("moxeltest-a");
    ASSERT_TRUE(candidate);
    EXPECT_EQ(candidate->getVersion().toString(), "1.1.0");
}

// A system of another release is refused: the architecture added for the check goes again, one that
// was registered before stays.
TEST_F(SystemReleaseSandboxTest, RefusedReleaseLeavesTheArchitecturesAsTheyWere) {
    setSystemRelease("9.13");
    for (const std::string registered : {"", "i386"}) {
        SCOPED_TRACE("registered before: " + registered);
        const std::string before = registered.empty() ? "" : registered + "\n";
        apttest::forgetHostApt();
        useNewDpkgDatabase(registered);
        ASSERT_EQ(foreignArchitectures(), before);
        apttest::RunSources sources(false);
        {
            driver::auto_configurator holder(configurator(sources), true);
            const testsupport::ErrorFacts failure = testsupport::caught([&] { holder->configureSystem(); });
            EXPECT_THAT(failure.text, HasSubstr("Not found source for system packages (release 9.13)"));
        }
        EXPECT_EQ(foreignArchitectures(), before);
        for (const std::string& path : {temporaryList, persistentList, keyRing})
            EXPECT_FALSE(testsupport::exists(path)) << path;
    }
}

TEST_F(DebianAPTConfiguratorSandboxTest, ProxyCredentialsReachAptWhateverCharactersTheyHold) {
    // The test server also answers the absolute URLs that a client sends to its proxy.
    Downloader::setProxy("127.0.0.1", http.port());
    Downloader::setProxyAuth("moxel user", "p@ss:w/rd%");
    apttest::RunSources sources(false);
    std::unique_ptr<DebianAPTConfigurator> apt(configurator(sources));
    apt->configureSystem();
    const std::vector<std::string> requests = http.requests();
    ASSERT_FALSE(requests.empty());
    for (const std::string& request : requests) {
        EXPECT_THAT(request, HasSubstr("\"path\": \"http://127.0.0.1:"));
        // Base64 of "moxel user:p@ss:w/rd%".
        EXPECT_THAT(request, HasSubstr("\"Proxy-Authorization\": \"Basic bW94ZWwgdXNlcjpwQHNzOncvcmQl\""));
    }
}

// A source that carries a user and password puts them into the lists as they stand, which apt reads as
// root: only root may read such a list, nor its backup, nor the list a rollback puts back. Other lists
// stay readable by every user, as apt wants its lists.
TEST_F(DebianAPTConfiguratorSandboxTest, ListsThatHoldCredentialsOnlyRootMayRead) {
    const std::string credentialed = "http://moxel:S3cret@127.0.0.1:" + std::to_string(http.port()) + "/";
    const struct {
        std::string location;
        mode_t mode;
    } cases[] = {{http.url(), 0644}, {credentialed, 0600}};
    const auto modeOf = [](const std::string& path) {
        struct stat status {};
        return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        apttest::forgetHostApt();
        for (bool commit : {true, false}) {
            apttest::RunSources sources(false);
            driver::auto_configurator holder(
                new DebianAPTConfigurator(c.location, components, sources.manager, sources.repository), true);
            holder->configureSystem();
            EXPECT_THAT(testsupport::readFile(persistentList), HasSubstr("deb " + c.location + "moxel/"));
            for (const std::string& path : {temporaryList, persistentList})
                EXPECT_EQ(modeOf(path), c.mode) << path;
            if (commit)
                holder->setCommitChanges();
            else
                EXPECT_EQ(modeOf(persistentList + ".ai_back"), c.mode);
        }
        EXPECT_EQ(modeOf(persistentList), c.mode);
    }
    // apt authenticates with the credentials of the list it read.
    bool authenticated = false;
    for (const std::string& request : http.requests())
        authenticated |= request.find("\"Authorization\": \"Basic bW94ZWw6UzNjcmV0\"") != std::string::npos;
    EXPECT_TRUE(authenticated);
}

TEST_F(DebianAPTConfiguratorSandboxTest, RollbackAfterAFailureRestoresListsAndKeyRingByteForByte) {
    testsupport::TempDir keys;
    apttest::generateKey(keys, "Moxel Other Key <other@moxel.invalid>", "other.gpg");
    const std::map<std::string, std::string> before{
        {"/etc/apt/sources.list", "# the system's own sources\n"},
        {persistentList,
         "## Persistent repositories for Moxel Products.\ndeb http://old.invalid/moxel bookworm main\n"},
        {keyRing, testsupport::readFile(keys.file("other.gpg"))},
        {keyRing + "~", "an earlier key ring\n"}};
    for (const auto& file : before)
        testsupport::writeFile(file.first, file.second);

    apttest::RunSources sources(true);
    {
        driver::auto_configurator holder(configurator(sources), true);
        // The repositories go away after the lists are written: apt-get update cannot read them.
        http.stop();
        const testsupport::ErrorFacts failure = testsupport::caught([&] { holder->configureSystem(); });
        EXPECT_THAT(failure.text, HasSubstr("apt-get update could not read the product repositories"));
        EXPECT_THAT(failure.text, HasSubstr("moxel/18.0.1/debian-12/dist"));
        EXPECT_NE(testsupport::readFile(keyRing), before.at(keyRing));
    }
    for (const auto& file : before)
        EXPECT_EQ(testsupport::readFile(file.first), file.second) << file.first;
    for (const std::string& path : {temporaryList, persistentList + ".ai_back", keyRing + ".ai_back"})
        EXPECT_FALSE(testsupport::exists(path)) << path;
}

TEST_F(DebianAPTConfiguratorSandboxTest, CommitKeepsThePersistentListAndKeys) {
    apttest::RunSources sources(false);
    {
        driver::auto_configurator holder(configurator(sources), true);
        holder->configureSystem();
        holder->setCommitChanges();
    }
    EXPECT_THAT(testsupport::readFile(persistentList),
                HasSubstr("moxel/18.0.1/debian-12/extras bookworm main"));
    EXPECT_TRUE(testsupport::exists(keyRing));
    for (const std::string& path : {temporaryList, persistentList + ".ai_back", keyRing + ".ai_back"})
        EXPECT_FALSE(testsupport::exists(path)) << path;
}

// Products installed one after another, each from a source of its own, share the lasting list: a run
// rewrites the lines of its own products and keeps the others' and the administrator's, which apt goes
// on reading; the removal of a product takes its line only. A list of the earlier version, which names no
// product, reads too.
TEST_F(DebianAPTConfiguratorSandboxTest, ProductsFromTwoSourcesKeepEachOthersPersistentLines) {
    testservers::HttpServer second{apttest::reposDir};
    const std::string header = "## Persistent repositories for Moxel Products.\n";
    const std::string earlierMoxel = "deb " + http.url() + "moxel/18.0.1/debian-12/extras bookworm main\n";
    const std::string moxel = "## Product moxel\n" + earlierMoxel + "## End of product moxel\n";
    const std::string pagewright =
        "## Product pagewright\ndeb [trusted=yes] " + second.url() +
        "pagewright/2.5.0/debian-12/dist bookworm main\n## End of product pagewright\n";
    const std::string admin = "# deb http://admin.invalid/debian bookworm main\n";

    const auto nothingMore = [](apttest::RunSources&, DebianAPTConfigurator&) {};

    const struct {
        const char* what;
        std::string before;
    } cases[] = {{"installed by this version", ""}, {"list of the earlier version", header + earlierMoxel}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.before.empty())
            commitRun(http, true, false, nothingMore);
        else
            testsupport::writeFile(persistentList, c.before);

        commitRun(second, false, true, [](apttest::RunSources&, DebianAPTConfigurator& apt) {
            // Moxel's extras come from the line the run kept.
            for (const char* name : {"moxeltest-x", "moxeltest-pw"})
                EXPECT_TRUE(apt.getAvailablePackage(name)) << name;
        });
        const std::string moxelKept = c.before.empty() ? moxel : earlierMoxel;
        EXPECT_EQ(testsupport::readFile(persistentList), header + moxelKept + pagewright);

        commitRun(http, true, false, nothingMore);
        EXPECT_EQ(testsupport::readFile(persistentList), header + pagewright + moxel);

        // The administrator's line after Moxel's stays where it was.
        testsupport::writeFile(persistentList, header + pagewright + moxel + admin);
        commitRun(http, true, true, removePagewright);
        EXPECT_EQ(testsupport::readFile(persistentList), header + admin + moxel);
        EXPECT_FALSE(testsupport::exists(persistentList + ".ai_back"));
        ASSERT_EQ(unlink(persistentList.c_str()), 0);
    }
}

// A product's line of another release in a list written before products were named, or in a product's
// lines whose end line is missing, is the product's: its upgrade replaces it, its removal takes it. The
// administrator's lines stay where they were, a line of the product's tree on another source among them.
TEST_F(DebianAPTConfiguratorSandboxTest, ProductsLinesOfEarlierListsGoWithTheirUpgradeOrRemoval) {
    testservers::HttpServer second{apttest::reposDir};
    const std::string header = "## Persistent repositories for Moxel Products.\n";
    const std::string olderMoxel = "deb " + http.url() + "moxel/17.0.0/debian-12/extras bookworm main\n";
    const std::string olderPagewright =
        "deb " + http.url() + "pagewright/2.4.0/debian-12/dist bookworm main\n";
    const std::string elsewhere = "deb " + second.url() + "moxel/18.0.1/debian-12/extras bookworm main\n";
    const std::string comment = "# deb http://admin.invalid/debian bookworm main\n";
    const std::string moxel = "## Product moxel\ndeb " + http.url() +
                              "moxel/18.0.1/debian-12/extras bookworm main\n## End of product moxel\n";
    const std::string pagewright =
        "## Product pagewright\ndeb [trusted=yes] " + http.url() +
        "pagewright/2.5.0/debian-12/dist bookworm main\n## End of product pagewright\n";
    const auto removeMoxel = [](apttest::RunSources& sources, DebianAPTConfigurator& apt) {
        sources.manager.dropBuildSources(sources.moxel);
        apt.reconfigureSources();
    };

    const struct {
        const char* what;
        std::string before;
        AfterConfiguring removal;
        std::string after;
    } cases[] = {
        {"no product named: Moxel upgraded, Pagewright removed",
         header + olderMoxel + elsewhere + olderPagewright + comment, removePagewright,
         header + elsewhere + comment + moxel},
        {"end lines missing: Pagewright upgraded, Moxel removed",
         header + "## Product moxel\n" + olderMoxel + elsewhere + "## Product pagewright\n" +
             olderPagewright + comment,
         removeMoxel, header + elsewhere + comment + pagewright},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::writeFile(persistentList, c.before);
        commitRun(http, true, true, c.removal);
        EXPECT_EQ(testsupport::readFile(persistentList), c.after);
    }
    // apt read the administrator's line from the other source.
    EXPECT_FALSE(second.requests().empty());
}

TEST_F(DebianAPTConfiguratorSandboxTest, ProductRepositoriesThatCannotBeReadStopTheConfiguration) {
    testsupport::TempDir keys;
    const std::string otherKey =
        apttest::generateKey(keys, "Moxel Other Key <other@moxel.invalid>", "other.gpg");
    const std::string dists = "/moxel/18.0.1/debian-12/dist/dists/bookworm/";
    const struct {
        const char* fault;
        std::string key;
        std::string rules;
    } cases[] = {
        {"signed by a key that is not imported", otherKey, "{}"},
        {"not found", apttest::repositoryKey(),
         "{\"" + dists + "InRelease\": [{\"status\": 404}], \"" + dists +
             "Release\": [{\"status\": 404}], \"" + dists + "Release.gpg\": [{\"status\": 404}]}"},
    };
    for (const auto& test : cases) {
        apttest::forgetHostApt();
        http.setRules(test.rules);
        apttest::RunSources sources(false, test.key);
        driver::auto_configurator holder(configurator(sources), true);
        const testsupport::ErrorFacts failure = testsupport::caught([&] { holder->configureSystem(); });
        EXPECT_THAT(failure.text, HasSubstr("apt-get update could not read the product repositories"))
            << test.fault;
        EXPECT_THAT(failure.text, HasSubstr(http.url() + "moxel/18.0.1/debian-12/dist")) << test.fault;
        EXPECT_EQ(failure.e_class, 1) << test.fault;
    }
}

// A product repository whose server accepts and never answers: apt-get update gives it up within the
// downloader's limits and attempts, and the configuration stops on it.
TEST_F(DebianAPTConfiguratorSandboxTest, SilentProductRepositoryIsGivenUpWithinTheDownloadLimits) {
    downloadtest::shortToolLimits();
    Options::instance().downloadRetryCount = 1;
    http.setRules("{\"/moxel/18.0.1/debian-12/dist/dists/bookworm/InRelease\": [{\"silent\": true}]}");
    apttest::RunSources sources(false);
    driver::auto_configurator holder(configurator(sources), true);
    testsupport::ErrorFacts failure;
    testsupport::callWithin([&] { failure = testsupport::caught([&] { holder->configureSystem(); }); },
                            "apt-get update to give up the silent repository", std::chrono::seconds(60));
    EXPECT_THAT(failure.text, HasSubstr("apt-get update could not read the product repositories"));
    EXPECT_THAT(failure.text, HasSubstr(http.url() + "moxel/18.0.1/debian-12/dist"));
}

TEST_F(DebianAPTConfiguratorSandboxTest, WithoutSignatureChecksNoKeyIsImportedAndEverySourceIsTrusted) {
    Options::instance().skipGpgCheck = true;
    apttest::RunSources sources(false);
    std::unique_ptr<DebianAPTConfigurator> apt(configurator(sources));
    apt->configureSystem();
    EXPECT_FALSE(apt->allReposSigned);
    EXPECT_FALSE(testsupport::exists(keyRing));
    EXPECT_THAT(testsupport::readFile(temporaryList),
                HasSubstr("deb [trusted=yes] " + http.url() + "moxel/"));
    EXPECT_THAT(testsupport::readFile(persistentList),
                HasSubstr("deb [trusted=yes] " + http.url() + "moxel/"));
    const Package* candidate = apt->getAvailablePackage("moxeltest-a");
    ASSERT_TRUE(candidate);
    EXPECT_EQ(candidate->getVersion().toString(), "1.1.0");
}

} // namespace
