// Patches from the test installation source, applied for real inside the sandbox: the patch list comes
// over HTTP from 127.0.0.1, the installed state from the sandbox's dpkg database, and every run is a
// process of its own, as installer runs are.

#include "common/runtime/Opsys.h"
#include "installer/components/AiComponent.h"
#include "installer/patches/MUInstalledDB.h"
#include "installer/settings/Options.h"
#include "tests/fixtures/servers/LocalServers.h"
#include "tests/installer/patches/InstalledPatchesText.h"
#include "tests/installer/patches/PatchRunSupport.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/DebugLog.h"
#include "tests/support/ForkedChild.h"
#include "tests/support/ShellCommands.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/algorithm/string/replace.hpp>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using testsupport::fixtures;
// The fixture files that patch 2-1 installs, which the targets are compared against after a run.
const std::string patchFiles = fixtures + "/source/moxel/18.0.1/patches/2-1/";

// An ASSERT inside a helper returns only from the helper, so the test continues after a failed
// command, with the command text shown in the failure.
void sh(const std::string& command) {
    ASSERT_EQ(testsupport::runCommand(command), 0) << command;
}

// What a test can check of a target: its content, its permission bits, and the names of its owner
// and group.
struct FileFacts {
    std::string content;
    unsigned mode;
    std::string owner;
    std::string group;
};

// A missing path reads as content "(missing)" with mode 0, so a test can check absence through the
// content alone.
FileFacts facts(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {"(missing)", 0, "", ""};
    const passwd* user = getpwuid(st.st_uid);
    const group* grp = getgrgid(st.st_gid);
    // The mask drops the file-type bits, so a regular file with st_mode 0100640 gives 0640. An id
    // with no name in the user or group database shows as "?".
    return {testsupport::readFile(path), st.st_mode & 07777u, user ? user->pw_name : "?",
            grp ? grp->gr_name : "?"};
}

using testsupport::withoutTimes;

// Drives the installer against a copy of the fixture source or an HTTP server, with real files
// under /usr/local/zeq, real dpkg packages, and forked runs.
class MicroUpdateManagerSandboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::openDebugLog(work.file("installer.log"));
        // The overrides make every run see Linux Debian 12 x86_64, whatever the host is. Children
        // forked later inherit these settings.
        Opsys::override_name = "Linux";
        Opsys::override_vendor = "Debian";
        Opsys::override_version = "12";
        Opsys::override_arch = "x86_64";
        // The proxy variables are cleared so requests to the local HTTP server go straight to it;
        // forked runs inherit the cleared environment.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
        // Nobody listens at the add-on's feed address: one quick failure is enough.
        Options::instance().downloadRetryCount = 1;
    }

    // A key package without files, installed with dpkg.
    void dpkgInstall(const std::string& name, const std::string& version) const {
        // The package has only a control file, so installing it just records its name and version
        // in the dpkg database, which is where the installer reads the installed state from.
        const std::string root = work.file(name + "-" + version);
        sh("mkdir -p '" + root + "/DEBIAN'");
        testsupport::writeFile(root + "/DEBIAN/control",
                               "Package: " + name + "\nVersion: " + version +
                                   "\nArchitecture: all\nMaintainer: Moxel Test <test@moxel.invalid>\n"
                                   "Description: installer test package\n");
        // --root-owner-group builds the package as owned by root. Both commands' output is
        // discarded, and sh fails the test if either command fails.
        sh("dpkg-deb --root-owner-group --build '" + root + "' '" + root + ".deb' >/dev/null && dpkg -i '" +
           root + ".deb' >/dev/null");
    }

    // The panel's files as a server would have them before the patch.
    void preparePanel() const {
        // Sets up the users, groups, directories and init script that the fixture patch and its
        // post-patch action expect.
        sh("groupadd moxeltest-admins && useradd --no-create-home --gid moxeltest-admins moxeltest-panel && "
           "useradd --no-create-home moxeltest-owner");
        sh("mkdir -p /usr/local/zeq/etc/releases /usr/local/zeq/var && cp '" + fixtures +
           "/panel/zeq-init' /etc/init.d/zeq");
        testsupport::writeFile("/usr/local/zeq/etc/panel.conf", "listen = 8880\n");
        // Mode 0666 lets the test show which bits the patch clears: after the run it expects 0640.
        sh("chmod 0666 /usr/local/zeq/etc/panel.conf");
        testsupport::writeFile("/usr/local/zeq/etc/releases/18.0.1.conf", "release = 18.0.1\n");
        // release.conf is a relative symbolic link to a file with its own owner, group and mode,
        // so the test can check that the link is followed and the real file replaced.
        sh("chown moxeltest-owner:moxeltest-admins /usr/local/zeq/etc/releases/18.0.1.conf && "
           "chmod 0640 /usr/local/zeq/etc/releases/18.0.1.conf && "
           "ln -s releases/18.0.1.conf /usr/local/zeq/etc/release.conf");
    }

    // One installer run in a process of its own; its answer from installPatches.
    bool installRun(
        const std::string& source, const std::function<void()>& setUp = [] {}) const {
        // Because the run happens in a forked child, changes it makes to singletons such as
        // Options or MUInstalledDB stay in the child and never reach later runs.
        testsupport::ForkedChild child([&](testsupport::ForkedChild&) {
            setUp();
            testsupport::PatchRun run(source, target.path());
            // The child's exit code carries installPatches' answer: 1 for true, 0 for false.
            return run.patches.installPatches(nullptr, &run.repository) ? 1 : 0;
        });
        const int code = child.wait();
        // Any code above 1 is reported as a failed run rather than read as an answer.
        EXPECT_LE(code, 1) << "the run failed";
        return code == 1;
    }

    std::string logText() const { return testsupport::readFile(work.file("installer.log")); }

    // A copy of the test installation source whose Debian patch list has this product element holding
    // `patches`: by default patches 2 and 3, each with one command.
    std::string sourceWithList(const std::string& product,
                               const std::string& patches = "<patch version=\"2\">" + command("echo 2") +
                                                            "</patch>\n<patch version=\"3\">" +
                                                            command("echo 3") + "</patch>\n") const {
        // The source is rebuilt from the fixtures on every call, so a list written for an earlier
        // row never remains.
        sh("rm -rf '" + source.path() + "' && mkdir -p '" + source.path() + "' && cp -R '" + fixtures +
           "/source/.' '" + source.path() + "'");
        // Only the Debian 12 list is rewritten; every other file of the copy is the fixture as it
        // stands.
        testsupport::writeFile(source.file("moxel/18.0.1/debian-12-patches.xml"),
                               "<patches>\n<product " + product + ">\n" + patches +
                                   "</product>\n</patches>\n");
        return source.path() + "/";
    }

    // A package whose command appends its output to the patch log.
    static std::string command(const std::string& text) {
        // "&gt;&gt;" is the XML form of ">>", so each command appends one line to the patch log.
        // For example, command("echo 2") adds "2\n", which is what the rows' `applied` strings
        // compare against.
        return "<package><shell cmd=\"" + text +
               " &gt;&gt; /usr/local/zeq/var/moxeltest-patch.log\"/></package>";
    }

    // work holds the log and the dpkg package trees, target is the run's target directory, and
    // source is the copy made by sourceWithList.
    testsupport::TempDir work;
    testsupport::TempDir target;
    testsupport::TempDir source;
};

// What accept() visits, as "version:kind" words.
class Recorder : public MicroUpdateManager::Visitor {
public:
    // Writes one word per visited patch, separated by spaces. For example, patches 2 and 3 visited
    // with kind 0 give "2:0 3:0". In the rows, kind 1 marks the installed patch taken again and 2
    // an older one.
    void visit(const MicroUpdateManager::patch_ptr& patch, const std::shared_ptr<AiComponent>&,
               int kind) override {
        text += (text.empty() ? "" : " ") + patch->getVersion().toString() + ":" + std::to_string(kind);
    }
    std::string text;
};

TEST_F(MicroUpdateManagerSandboxTest, PatchListFromTheServerIsAppliedOnceAndAgainOnRequest) {
    preparePanel();
    // The update package of the description: the base component is up to date.
    dpkgInstall("moxeltest-core", "18.0.1-2");
    // The server serves the fixture source, and the rule below answers /feed/ with the extension
    // feed.
    testservers::HttpServer http(fixtures + "/source");
    // The add-on's description asks the extension catalogue for its feed.
    http.setRules(R"({"/feed/": [{"file": "extensions/feed.json"}]})");
    Options::instance().extCatalogUrl = http.url("feed/");

    // The first run must report that it installed something; the log is shown if it does not.
    ASSERT_TRUE(installRun(http.url())) << logText();

    // Forced owner, group and mode; the old mode 0666 loses what the list clears.
    const FileFacts panel = facts("/usr/local/zeq/etc/panel.conf");
    EXPECT_EQ(panel.content, testsupport::readFile(patchFiles + "panel.conf"));
    // The old mode 0666 becomes 0640, while the owner and group are the ones the list forces.
    EXPECT_EQ(panel.mode, 0640u);
    EXPECT_EQ(panel.owner, "moxeltest-panel");
    EXPECT_EQ(panel.group, "moxeltest-admins");
    // Through the symbolic link, the file it points to is replaced with its own owner and mode.
    struct stat link {};
    ASSERT_EQ(::lstat("/usr/local/zeq/etc/release.conf", &link), 0);
    // lstat, unlike stat, shows that release.conf is still a symbolic link after the run.
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    const FileFacts release = facts("/usr/local/zeq/etc/releases/18.0.1.conf");
    EXPECT_EQ(release.content, testsupport::readFile(patchFiles + "release.conf"));
    EXPECT_EQ(release.mode, 0640u);
    EXPECT_EQ(release.owner, "moxeltest-owner");
    EXPECT_EQ(release.group, "moxeltest-admins");
    // create_new in an existing directory: the running user's file with mode 0644.
    const FileFacts motd = facts("/usr/local/zeq/var/motd");
    EXPECT_EQ(motd.content, testsupport::readFile(patchFiles + "motd"));
    EXPECT_EQ(motd.mode, 0644u);
    EXPECT_EQ(motd.owner, "root");
    // Skipped: a directory that does not exist, a target that does not exist.
    EXPECT_EQ(facts("/usr/local/zeq/no-such-dir/motd").content, "(missing)");
    EXPECT_EQ(facts("/usr/local/zeq/etc/legacy.conf").content, "(missing)");
    // No temporary files are left beside the targets.
    EXPECT_EQ(testsupport::runCommand("ls /usr/local/zeq/etc /usr/local/zeq/var | grep -q update"), 256);

    // The patch's command, the post-patch action and the init restart each ran exactly once.
    EXPECT_EQ(testsupport::readFile("/usr/local/zeq/var/moxeltest-patch.log"), "patch 18.0.1 2-1\n");
    EXPECT_EQ(testsupport::readFile("/usr/local/zeq/var/moxeltest-actions.log"), "build post-patch 2\n");
    EXPECT_EQ(testsupport::readFile("/usr/local/zeq/var/moxeltest-init-requests.log"), "restart\n");

    const std::string log = logText();
    EXPECT_THAT(
        log, HasSubstr("Skipping the patch from moxel/18.0.1/debian-12-patches.xml for moxel version 17.0.0 "
                       "because it is incompatible with build for Linux Debian 12 x86_64"));
    EXPECT_THAT(log, HasSubstr("Installing patches...\n"));
    // Patch 1 has no items, yet it is still installed and summarised.
    EXPECT_THAT(log,
                HasSubstr("Patch moxel-18.0.1~patch1 installation summary: 0 items applied, 0 items skipped, "
                          "0 items failed.\n"));
    EXPECT_THAT(log, HasSubstr("Patch moxel-18.0.1~patch2-1 installation summary: 4 items applied, 2 items "
                               "skipped, 0 items failed.\n"));
    EXPECT_THAT(log, HasSubstr("Patches were installed successfully.\n"));

    // withoutTimes replaces each installed-at time with "TIME", so the whole file can be compared.
    // Only the newest applied patch, 2-1, is recorded under the release.
    EXPECT_EQ(
        withoutTimes(testsupport::readFile("/root/.dizadizezeroz/microupdates.xml")),
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
        "<patches>\n"
        "    <product id=\"moxel\" version=\"18.0.1\" installed-at=\"TIME\">\n"
        "        <patch version=\"2-1\" timestamp=\"2026-11-15\" installed-at=\"TIME\" revision=\"1002\" />\n"
        "    </product>\n"
        "</patches>\n");
    // The summary file holds product, release and patch version joined with "-".
    EXPECT_EQ(testsupport::readFile(MUInstalledDB::summaryPath), "moxel-18.0.1-2-1");

    // The second run finds everything applied.
    const std::string before = logText();
    // The second run installs nothing, so it answers false.
    EXPECT_FALSE(installRun(http.url()));
    EXPECT_THAT(logText().substr(before.size()),
                HasSubstr("Patch for moxel 18.0.1 will not be installed since it is already applied.\n"));
    // The logs are unchanged, so nothing was applied twice.
    EXPECT_EQ(testsupport::readFile("/usr/local/zeq/var/moxeltest-patch.log"), "patch 18.0.1 2-1\n");
    EXPECT_EQ(testsupport::readFile("/usr/local/zeq/var/moxeltest-init-requests.log"), "restart\n");

    // --reinstall-patch applies the installed patch again, and the older one before it.
    const std::string beforeReinstall = logText();
    // The setUp lambda runs in the child only, so reinstallPatch stays false in this process.
    EXPECT_TRUE(installRun(http.url(), [] { Options::instance().reinstallPatch = true; }));
    const std::string reinstallLog = logText().substr(beforeReinstall.size());
    EXPECT_THAT(reinstallLog,
                HasSubstr("DEBUG: accept patch moxel-18.0.1~patch2-1 because force_reinstall.\n"));
    EXPECT_THAT(reinstallLog,
                HasSubstr("DEBUG: accept patch moxel-18.0.1~patch1 because --reinstall-patch forces "
                          "reinstallation of old patches\n"));
    EXPECT_THAT(reinstallLog, HasSubstr("Patch moxel-18.0.1~patch2-1 installation summary: 4 items applied"));
    // Patch 2-1's command appended its line a second time.
    EXPECT_EQ(testsupport::readFile("/usr/local/zeq/var/moxeltest-patch.log"),
              "patch 18.0.1 2-1\npatch 18.0.1 2-1\n");
    EXPECT_EQ(testsupport::readFile("/usr/local/zeq/var/moxeltest-init-requests.log"), "restart\nrestart\n");
    EXPECT_EQ(testsupport::readFile(MUInstalledDB::summaryPath), "moxel-18.0.1-2-1");
}

// Each row runs accept and installPatches in a child under one combination of system, list,
// installed state and options. The row is then checked on what accept visited, whether the run was
// flagged unsafe, which commands ran, and the reason logged.
TEST_F(MicroUpdateManagerSandboxTest, AcceptanceFollowsVersionsReleasesSystemAndInstalledState) {
    struct Row {
        const char* name;
        const char* vendor;   // of this server
        const char* product;  // attributes of the list's product element
        const char* core;     // installed version of the base component's key package
        const char* recorded; // patch version recorded as installed
        int force;            // 1 --reinstall-patch for the installed patch, 2 for older ones too
        bool upgrade;         // the base component is upgraded in this run
        bool skip;            // --skip-patch
        const char* accepted; // what accept() visits
        bool unsafe;
        const char* applied; // commands that ran
        const char* logged;  // the line that says why
    };
    const char* const moxel = "id=\"moxel\" version=\"18.0.1\"";
    const char* const current = "18.0.1-2";
    const char* const willInstall = "Patch for moxel 18.0.1 will be installed.";
    // In the rows, "equal as versions" matches 18.0.01 to release 18.0.1. "release not installed"
    // and "not up to date" still visit both patches but run nothing. "upgraded in this run" runs
    // them despite the older package. "other system's list" reads a list that offers patch 7, and
    // only the force rows are unsafe.
    const Row rows[] = {
        {"not installed", "Debian", moxel, current, "", 0, false, false, "2:0 3:0", false, "2\n3\n",
         willInstall},
        {"other release", "Debian", "id=\"moxel\" version=\"18.0.2\"", current, "", 0, false, false, "",
         false, "",
         "Skipping the patch from moxel/18.0.1/debian-12-patches.xml for moxel version 18.0.2 because"},
        {"other product", "Debian", "id=\"pagewright\" version=\"18.0.1\"", current, "", 0, false, false, "",
         false, "",
         "Skipping the patch from moxel/18.0.1/debian-12-patches.xml for pagewright version 18.0.1 because"},
        {"equal as versions", "Debian", "id=\"moxel\" version=\"18.0.01\"", current, "", 0, false, false,
         "2:0 3:0", false, "2\n3\n", "Patch for moxel 18.0.01 will be installed."},
        {"newest applied", "Debian", moxel, current, "3", 0, false, false, "", false, "",
         "Patch for moxel 18.0.1 will not be installed since it is already applied."},
        {"older applied", "Debian", moxel, current, "2", 0, false, false, "3:0", false, "3\n", willInstall},
        {"reinstall", "Debian", moxel, current, "3", 1, false, false, "3:1", true, "3\n", willInstall},
        {"reinstall older", "Debian", moxel, current, "3", 2, false, false, "2:2 3:1", true, "2\n3\n",
         willInstall},
        {"release not installed", "Debian", moxel, "", "", 0, false, false, "2:0 3:0", false, "",
         "Patch for moxel 18.0.1 will not be installed since the product is not installed."},
        {"not up to date", "Debian", moxel, "18.0.1-1", "", 0, false, false, "2:0 3:0", false, "",
         "Patch for moxel 18.0.1 will not be installed since the product is not up-to-date."},
        {"upgraded in this run", "Debian", moxel, "18.0.1-1", "", 0, true, false, "2:0 3:0", false, "2\n3\n",
         willInstall},
        {"skip-patch", "Debian", moxel, current, "", 0, false, true, "2:0 3:0", false, "",
         "Patches will not be installed since --skip-patch option was specified."},
        {"other system's list", "CentOS", moxel, current, "", 0, false, false, "7:0", false, "",
         "Patch for moxel 18.0.1 will not be installed since the product is not up-to-date."},
    };
    // The patch log's directory must exist before any command appends to it.
    sh("mkdir -p /usr/local/zeq/var");
    testservers::HttpServer feed(fixtures + "/source");
    feed.setRules(R"({"/feed/": [{"file": "extensions/feed.json"}]})");
    Options::instance().extCatalogUrl = feed.url("feed/");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets its own list; an empty `core` leaves the key package uninstalled.
        const std::string location = sourceWithList(row.product);
        if (*row.core)
            dpkgInstall("moxeltest-core", row.core);
        // The child's memory is gone when it exits, so it reports through this file.
        const std::string result = work.file("result");
        const std::string before = logText();
        testsupport::ForkedChild child([&](testsupport::ForkedChild&) {
            Opsys::override_vendor = row.vendor;
            // The vendor override is set only in the child: version 12 for Debian, 8 otherwise.
            Opsys::override_version = std::string(row.vendor) == "Debian" ? "12" : "8";
            Options::instance().skipPatch = row.skip;
            // The recorded patch goes into the child's installed database before the run is built.
            if (*row.recorded)
                MUInstalledDB::instance().setInstalled(
                    MUPatch("moxel", "18.0.1", row.recorded, "", false, false, "", ""));
            testsupport::PatchRun run(location, target.path());
            // Setting force 2 passes true, which takes older patches as well; force 1 passes
            // false.
            if (row.force)
                run.patches.setForceReinstall(row.force == 2);
            // Selecting the base component is what the "upgraded in this run" row relies on.
            if (row.upgrade)
                run.components.getBaseComponent("moxel")->select();
            Recorder recorder;
            run.patches.accept(recorder, "moxel");
            // accept and isPatchUnsafe are read before installPatches runs.
            const bool unsafe = run.patches.isPatchUnsafe();
            try {
                run.patches.installPatches(nullptr, &run.repository);
            } catch (const error& e) {
                // A raised error is added to the recorded words, so it shows up as a mismatch with
                // the row instead of ending the child.
                recorder.text += " raised " + e.getText();
            }
            testsupport::writeFile(result, recorder.text + "|" + (unsafe ? "unsafe" : "safe"));
            return 0;
        });
        ASSERT_EQ(child.wait(), 0);
        EXPECT_EQ(testsupport::readFile(result),
                  std::string(row.accepted) + "|" + (row.unsafe ? "unsafe" : "safe"));
        EXPECT_EQ(testsupport::readFile("/usr/local/zeq/var/moxeltest-patch.log"), row.applied);
        EXPECT_THAT(logText().substr(before.size()), HasSubstr(row.logged));
        // Clears the installed-patch records, the patch logs and the key package, so the next row
        // starts from nothing installed.
        sh("rm -rf /root/.dizadizezeroz /var/cordavine/installed-patches /usr/local/zeq/var/* && "
           "dpkg --purge moxeltest-core >/dev/null 2>&1");
    }
}

// The database ends with the installed release and no patches, and the summary file exists but is
// empty.
TEST_F(MicroUpdateManagerSandboxTest, InstalledReleasesAreRegisteredWithoutPatches) {
    dpkgInstall("moxeltest-core", "18.0.1-2");
    testservers::HttpServer http(fixtures + "/source");
    http.setRules(R"({"/feed/": [{"file": "extensions/feed.json"}]})");
    Options::instance().extCatalogUrl = http.url("feed/");
    testsupport::ForkedChild child([&](testsupport::ForkedChild&) {
        testsupport::PatchRun run(http.url(), target.path());
        run.patches.cleanInstalledMUDB(run.catalogue.get());
        return 0;
    });
    ASSERT_EQ(child.wait(), 0);

    EXPECT_EQ(withoutTimes(testsupport::readFile("/root/.dizadizezeroz/microupdates.xml")),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
              "<patches>\n"
              "    <product id=\"moxel\" version=\"18.0.1\" installed-at=\"TIME\" />\n"
              "</patches>\n");
    struct stat st {};
    ASSERT_EQ(::stat(MUInstalledDB::summaryPath, &st), 0);
    EXPECT_EQ(st.st_size, 0);
}

// Requests, as the command line makes them, by component name.
class Requests : public ComponentManager::Visitor {
public:
    // Plays the command line's component requests.
    Requests(std::vector<std::string> removed, std::vector<std::string> added)
        : removed(std::move(removed)), added(std::move(added)) {}
    void visit(const comp_ptr_t& component) override {
        // A name that is in both lists is removed first and then selected again.
        if (std::count(removed.begin(), removed.end(), component->name))
            component->remove();
        if (std::count(added.begin(), added.end(), component->name))
            component->select();
    }

private:
    std::vector<std::string> removed;
    std::vector<std::string> added;
};

// A run that only removes components of a product applies none of its patches; one that removes
// every component of it forgets its installed patches. Patch 2 is installed, 3 is due.
TEST_F(MicroUpdateManagerSandboxTest, RemovalRunsApplyNoPatchAndForgetARemovedProduct) {
    // Each row starts from patch 2 recorded and flushed to disk. It then applies its component
    // requests before cleanInstalledMUDB and installPatches, in the order of an installer run.
    const std::string removing =
        "Patch for moxel 18.0.1 will not be installed since components of the product are being removed.";
    const std::string recorded = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                                 "<patches>\n"
                                 "    <product id=\"moxel\" version=\"18.0.1\" installed-at=\"TIME\">\n"
                                 "        <patch version=\"PATCH\" timestamp=\"\" installed-at=\"TIME\" "
                                 "revision=\"\" />\n"
                                 "    </product>\n"
                                 "</patches>\n";
    // Fills in the patch version of the expected database text.
    const auto withPatch = [&recorded](const std::string& version) {
        return boost::replace_all_copy(recorded, "PATCH", version);
    };
    const struct {
        const char* name;
        std::vector<std::string> removed;
        std::vector<std::string> added;
        std::string applied;
        std::string logged;
        std::string database;
    } rows[] = {
        {"a component removed", {"web"}, {}, "", removing, withPatch("2")},
        {"every component removed",
         {"base", "web"},
         {},
         "",
         removing,
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<patches />\n"},
        {"a component removed, another added",
         {"web"},
         {"backup"},
         "3\n",
         "Patch for moxel 18.0.1 will be installed.",
         withPatch("3")},
    };
    sh("mkdir -p /usr/local/zeq/var");
    dpkgInstall("moxeltest-core", "18.0.1-2");
    // The web package is older than the core one; both stay installed through all rows.
    dpkgInstall("moxeltest-web", "18.0.1-1");
    testservers::HttpServer feed(fixtures + "/source");
    feed.setRules(R"({"/feed/": [{"file": "extensions/feed.json"}]})");
    Options::instance().extCatalogUrl = feed.url("feed/");
    const std::string location = sourceWithList("id=\"moxel\" version=\"18.0.1\"");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string before = logText();
        testsupport::ForkedChild child([&](testsupport::ForkedChild&) {
            MUInstalledDB::instance().setInstalled(MUPatch("moxel", "18.0.1", "2", "", false, false, "", ""));
            MUInstalledDB::instance().flush();
            testsupport::PatchRun run(location, target.path());
            Requests requests(row.removed, row.added);
            run.components.accept(requests);
            run.patches.cleanInstalledMUDB(run.catalogue.get());
            run.patches.installPatches(nullptr, &run.repository);
            return 0;
        });
        ASSERT_EQ(child.wait(), 0);
        EXPECT_EQ(testsupport::readFile("/usr/local/zeq/var/moxeltest-patch.log"), row.applied);
        EXPECT_THAT(logText().substr(before.size()), HasSubstr(row.logged));
        EXPECT_EQ(withoutTimes(testsupport::readFile("/root/.dizadizezeroz/microupdates.xml")), row.database);
        // Only the patch records and logs are cleared between rows, not the packages.
        sh("rm -rf /root/.dizadizezeroz /var/cordavine/installed-patches /usr/local/zeq/var/*");
    }
}

TEST_F(MicroUpdateManagerSandboxTest, PatchVersionGoesIntoPostPatchActionsAsOneWord) {
    sh("mkdir -p /usr/local/zeq/var");
    dpkgInstall("moxeltest-core", "18.0.1-2");
    testservers::HttpServer feed(fixtures + "/source");
    feed.setRules(R"({"/feed/": [{"file": "extensions/feed.json"}]})");
    Options::instance().extCatalogUrl = feed.url("feed/");
    // The version holds a shell command substitution.
    const std::string version = "5$(touch /usr/local/zeq/var/injected);x";
    const std::string location =
        sourceWithList("id=\"moxel\" version=\"18.0.1\"",
                       "<patch version=\"" + version + "\">" + command("true") + "</patch>\n");

    EXPECT_TRUE(installRun(location));
    // The action log shows the version character for character.
    EXPECT_EQ(testsupport::readFile("/usr/local/zeq/var/moxeltest-actions.log"),
              "build post-patch " + version + "\n");
    // The touch inside the substitution never ran, so the version reached the action without being
    // expanded by a shell.
    EXPECT_EQ(facts("/usr/local/zeq/var/injected").content, "(missing)");
}

} // namespace
