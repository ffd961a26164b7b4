// The installer binary end to end on apt: the example source served on 127.0.0.1, both command
// styles, text and XML output, the packages really installed and removed by apt and dpkg.

#include "common/runtime/fileops.h"
#include "common/runtime/md5rep.h"
#include "common/runtime/utf8.h"
#include "common/runtime/util.h"
#include "installer/patches/SelfUpgrade.h"
#include "tests/fixtures/servers/LocalServers.h"
#include "tests/installer/fetch/DownloadTestSupport.h"
#include "tests/integration/AptTestSupport.h"
#include "tests/support/AdoptedProcesses.h"
#include "tests/support/BuildOnce.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/Deadline.h"
#include "tests/support/ForkedChild.h"
#include "tests/support/ProcessTree.h"
#include "tests/support/ReportReceiver.h"
#include "tests/support/ShellCommands.h"
#include "tests/support/TempDir.h"
#include "tests/support/Terminal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/regex.hpp>

#include <sys/stat.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using ::testing::AnyOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = boost::filesystem;

namespace {

using testsupport::exampleSource;
using testsupport::installer;

const std::string xmlOk = "<dizadizezeroz status=\"ok\" />\n";
// Component requests of the option style mark the result as an installation's.
const std::string xmlInstallOk = "<dizadizezeroz status=\"install_ok\" />\n";
const char* const core = "moxel-example-core 1.0.0-1 ii \n";
const char* const web = "moxel-example-web 1.0.0-1 ii \n";
const char* const allInstalled =
    "You already have the latest version of product(s) and all the selected components "
    "installed. Installation will not continue.";

struct Ran {
    int code;
    std::string out;
};

// One step of a session: the arguments in one command style, and what follows.
struct Step {
    std::vector<std::string> arguments;
    int code;
    std::string installed;
    std::string said;
};

class CommandLineSandboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<testservers::HttpServer>(sourceRoot());
        apttest::useLocalSystemRelease(systemRelease.path());
    }

    // The source of every run: the test server, with a user and password that it does not ask for once
    // the test gives them.
    void giveTheSourceCredentials() { sourceCredentials = "admin:S0urcePw@"; }
    std::string source() const {
        return "http://" + sourceCredentials + "127.0.0.1:" + std::to_string(server->port()) + "/";
    }

    virtual std::string sourceRoot() const { return exampleSource; }

    // The installer's command line, its output going to `out`.
    std::string commandLine(std::vector<std::string> arguments, const std::string& out) const {
        arguments.insert(arguments.end(), systemOptions.begin(), systemOptions.end());
        arguments.push_back("--source");
        arguments.push_back(source());
        std::string command = "cd / && exec env";
        for (const std::string& variable : environment)
            command += " " + util::shell_quote(variable);
        command += " " + util::shell_quote(installer);
        for (const std::string& argument : arguments)
            command += " " + util::shell_quote(argument);
        return command + " >" + util::shell_quote(out) + " 2>&1 </dev/null";
    }

    Ran run(const std::vector<std::string>& arguments) const {
        testsupport::TempDir dir;
        const int status =
            testsupport::runCommand(commandLine(arguments, dir.file("out")), testsupport::installerRunLimit);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testsupport::readFile(dir.file("out"))};
    }

    // The example packages the system's package manager knows.
    virtual std::string installed() const {
        return commandOutput(
            "dpkg-query -W -f='${Package} ${Version} ${db:Status-Abbrev}\\n' 'moxel-example-*'");
    }

    // The output of the whole command, which may be a list of commands.
    static std::string commandOutput(const std::string& command) {
        testsupport::TempDir dir;
        packagetest::run("{ " + command + "\n} >" + dir.file("out") + " 2>/dev/null");
        return testsupport::readFile(dir.file("out"));
    }

    void runSession(const std::vector<Step>& steps) const {
        for (const Step& step : steps) {
            const Ran ran = run(step.arguments);
            SCOPED_TRACE(::testing::PrintToString(step.arguments) + "\n" + ran.out);
            EXPECT_EQ(ran.code, step.code);
            EXPECT_EQ(installed(), step.installed);
            EXPECT_THAT(ran.out, HasSubstr(step.said));
        }
    }

    testsupport::TempDir systemRelease;
    std::unique_ptr<testservers::HttpServer> server;
    std::string sourceCredentials;
    // Options that every run gets, before the source.
    std::vector<std::string> systemOptions;
    // Variables that every run gets in its environment, as NAME=value.
    std::vector<std::string> environment;
};

TEST_F(CommandLineSandboxTest, CommandStyleListsInstallsAddsUpdatesAndRemovesInText) {
    const std::string applied = "\nThe changes were applied successfully.\n";
    const std::string already =
        "Version 1.0.0 of the product 'moxel-example' is already installed. Use the 'update' "
        "command to update it or the 'add' command to install additional components.";
    runSession({
        {{"list"}, 0, "", "\nmoxel-example (Moxel Example)"},
        {{"list", "moxel-example"}, 0, "", "\nmoxel-example moxel-example-1.0.0  (Moxel Example 1.0.0)"},
        {{"install", "moxel-example", "--preset", "Full", "--dry-run"},
         0,
         "",
         "  1. [I] moxel-example-core-1.0.0-1.all\n  2. [I] moxel-example-web-1.0.0-1.all\n"},
        {{"install", "moxel-example", "--preset", "Minimal"}, 0, core, applied},
        {{"install", "moxel-example", "--preset", "Full"}, 1, core, "ERROR: " + already},
        {{"add", "moxel-example", "--components", "web"}, 0, std::string(core) + web, applied},
        {{"update", "moxel-example"}, 0, std::string(core) + web, allInstalled},
        {{"remove", "moxel-example", "--components", "web"}, 0, core, applied},
    });
    EXPECT_EQ(testsupport::readFile("/opt/moxel-example/PATCHED"), "Moxel example 1.0.0, patch 1 applied.\n");
    runSession({{{"remove", "moxel-example", "--components", "base"}, 0, "", applied}});
    EXPECT_FALSE(fs::exists("/opt/moxel-example"));
}

TEST_F(CommandLineSandboxTest, OptionStyleInstallsAddsUpdatesAndRemovesInXml) {
    const std::vector<std::string> xml{"--enable-xml-output", "--no-daemon", "--select-product-id",
                                       "moxel-example"};
    const auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), xml.begin(), xml.end());
        return more;
    };
    runSession({
        {with({"--select-release-latest", "--installation-type", "Minimal", "--show-packages"}), 0, "",
         "<build_packages install_num=\"1\" upgrade_num=\"0\" remove_num=\"0\" bytes=\""},
        {with({"--select-release-latest", "--installation-type", "Minimal"}), 0, core, xmlOk},
        {with({"--select-release-latest", "--installation-type", "Full"}), 0, core, "status=\"error\""},
        {with({"--select-release-current", "--install-component", "web"}), 0, std::string(core) + web,
         xmlInstallOk},
        {with({"--select-release-current", "--upgrade-installed-components"}), 0, std::string(core) + web,
         xmlOk},
        {with({"--remove-component", "web"}), 0, core, xmlInstallOk},
        {with({"--remove-everything"}), 0, "", xmlOk},
    });
}

TEST_F(CommandLineSandboxTest, UpgradeBringsTheNewerReleaseAndItsPatch) {
    const std::string applied = "\nThe changes were applied successfully.\n";
    const std::string upgraded = "moxel-example-core 1.1.0-1 ii \nmoxel-example-web 1.1.0-1 ii \n";
    runSession({
        {{"install", "moxel-example", "--preset", "Full"}, 0, std::string(core) + web, applied},
        {{"upgrade", "moxel-example", "testing", "--dry-run"},
         0,
         std::string(core) + web,
         "  1. [U] moxel-example-core-1.1.0-1.all\n  2. [U] moxel-example-web-1.1.0-1.all\n"},
        {{"upgrade", "moxel-example", "testing"}, 0, upgraded, applied},
    });
    EXPECT_EQ(testsupport::readFile("/opt/moxel-example/PATCHED"), "Moxel example 1.1.0, patch 1 applied.\n");
    runSession({
        {{"update", "moxel-example"}, 0, upgraded, allInstalled},
        {{"remove", "moxel-example", "--components", "base"}, 0, "", applied},
    });
}

// A package removed but for its configuration files is not installed, whatever dpkg is asked to do with it
// later (a selection restored with dpkg --set-selections): adding its component installs it again.
TEST_F(CommandLineSandboxTest, ComponentWhosePackageLeftOnlyItsConfigurationIsAddedAgain) {
    const std::string applied = "\nThe changes were applied successfully.\n";
    ASSERT_EQ(run({"install", "moxel-example", "--preset", "Full"}).code, 0);
    // What dpkg leaves of a package whose removal kept its configuration files, selected again.
    ASSERT_EQ(0,
              packagetest::run("sed -i '/^Package: moxel-example-web$/,/^$/s/^Status: .*/Status: install ok "
                               "config-files/' /var/lib/dpkg/status"));
    ASSERT_EQ(installed(), std::string(core) + "moxel-example-web 1.0.0-1 ic \n");
    runSession({{{"add", "moxel-example", "--components", "web"}, 0, std::string(core) + web, applied}});
}

// A removal applies no patch, and the removal of a product, as the README shows it or with the option
// style's --remove-everything after an upgrade, leaves no record of its patches.
TEST_F(CommandLineSandboxTest, RemovalAppliesNoPatchAndForgetsTheProductsPatches) {
    const std::vector<std::string> installFull{"install", "moxel-example", "--preset", "Full"};
    const struct {
        std::vector<std::vector<std::string>> before;
        std::vector<std::string> removal;
    } cases[] = {
        {{installFull}, {"remove", "moxel-example", "--components", "base", "web"}},
        {{installFull, {"upgrade", "moxel-example", "testing"}},
         {"--select-product-id", "moxel-example", "--remove-everything"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.removal));
        for (const std::vector<std::string>& arguments : c.before)
            ASSERT_EQ(run(arguments).code, 0);
        ASSERT_THAT(testsupport::readFile("/root/.dizadizezeroz/microupdates.xml"),
                    HasSubstr("<product id=\"moxel-example\""));

        const Ran removed = run(c.removal);
        EXPECT_EQ(removed.code, 0) << removed.out;
        EXPECT_EQ(installed(), "");
        EXPECT_THAT(removed.out, Not(HasSubstr("Installing patches...")));
        EXPECT_THAT(testsupport::readFile("/root/.dizadizezeroz/microupdates.xml"),
                    Not(HasSubstr("moxel-example")));
        EXPECT_EQ(testsupport::readFile("/var/cordavine/installed-patches"), "");
        EXPECT_EQ(commandOutput("find /opt/moxel-example"), "");
    }
}

// options.ini holds the values of the last run of each product: the installation of the web pages
// saves theirs; an update, in which these settings are read-only, takes them out. A product that was
// part of neither run keeps its section.
TEST_F(CommandLineSandboxTest, OptionsFileHoldsTheValuesOfEachProductsLastRun) {
    const std::string optionsIni = "/root/.dizadizezeroz/options.ini";
    const std::string other = "[pagewright]\nsite=\"example.com\"\n\n\n\n";
    ASSERT_TRUE(fs::create_directories("/root/.dizadizezeroz"));
    testsupport::writeFile(optionsIni, other);

    const Ran installedRun =
        run({"install", "moxel-example", "1.1.0", "--preset", "Full", "--options", "site_title=First"});
    ASSERT_EQ(installedRun.code, 0) << installedRun.out;
    EXPECT_EQ(testsupport::readFile(optionsIni), "[moxel-example]\nsite_title=\"First\"\n\n\n\n" + other);

    const Ran updated = run({"update", "moxel-example"});
    ASSERT_EQ(updated.code, 0) << updated.out;
    EXPECT_EQ(testsupport::readFile(optionsIni), other);
}

// On a machine whose only apt sources are the products', the removal drops them: apt-get then runs
// without preferring the build's release, which no source serves any more and which apt would refuse.
TEST_F(CommandLineSandboxTest, RemovalSucceedsWhereOnlyTheProductsSourcesServeTheRelease) {
    apttest::forgetHostApt();
    ASSERT_EQ(run({"install", "moxel-example", "--preset", "Full"}).code, 0);
    ASSERT_EQ(installed(), std::string(core) + web);

    const Ran removed = run({"--select-product-id", "moxel-example", "--remove-everything"});
    EXPECT_EQ(removed.code, 0) << removed.out;
    EXPECT_EQ(installed(), "");
}

// A misspelt component, setting or installation type, in either style, is a user error that names it
// and the valid names; so is a value a setting refuses; an upgrade of a product that is not installed is
// refused. All come before anything on the system changes: the source's key does not reach the key ring,
// nor its lists apt.
TEST_F(CommandLineSandboxTest,
       UnknownNamesRefusedValuesAndUpgradesOfProductsNotInstalledAreRefusedBeforeAnythingChanges) {
    const std::string notInstalled = "ERROR: The product 'moxel-example' is not installed yet.\n";
    const std::string webSettings = "compress, site_title, stats_password, theme, web_note, web_port";
    const struct {
        std::vector<std::string> arguments;
        std::string said;
    } cases[] = {
        {{"install", "moxel-example", "--components", "base,wbe"},
         "The following component(s) were not found in the product 'moxel-example': wbe. Valid component "
         "names: base, web."},
        {{"--select-product-id", "moxel-example", "--select-release-latest", "--install-component", "nosuch"},
         "The following component(s) were not found in the product 'moxel-example': nosuch. Valid component "
         "names: base, web."},
        {{"install", "moxel-example", "testing", "--preset", "Full", "--options", "site_titel=Mine"},
         "The following setting(s) were not found in the product 'moxel-example': site_titel. Valid setting "
         "names: " +
             webSettings + "."},
        {{"--select-product-id", "moxel-example", "--select-release-id", "moxel-example-1.1.0",
          "--installation-type", "Full", "--set-option", "theme=dark", "--set-option", "colour=red"},
         "The following setting(s) were not found in the product 'moxel-example': colour. Valid setting "
         "names: " +
             webSettings + "."},
        {{"install", "moxel-example", "--preset", "Full", "--options", "theme=dark"},
         "The following setting(s) were not found in the product 'moxel-example': theme. The product has no "
         "settings."},
        {{"--select-product-id", "moxel-example", "--select-release-latest", "--installation-type", "Ful"},
         "Unable to apply the setting 'installation-type' because of incorrect value ('Ful') : The value "
         "must be one of: Minimal, Full, Custom."},
        {{"install", "moxel-example", "--preset", "Fulll"},
         "Unable to apply the setting 'preset' because of incorrect value ('Fulll') : The value must be one "
         "of: Minimal, Full, Custom."},
        {{"--select-product-id", "moxel-example", "--select-release-id", "moxel-example-1.1.0",
          "--installation-type", "Full", "--set-option", "theme=dakr"},
         "Unable to apply the setting 'theme' because of incorrect value ('dakr') : The value must be one "
         "of: "
         "light, dark."},
        {{"install", "moxel-example", "testing", "--preset", "Full", "--options", "stats_password=short"},
         "Unable to apply the setting 'stats_password' because of incorrect value ('********') : Use at "
         "least "
         "8 characters. - The specified password is too short. The password should be at least 8 characters "
         "long."},
        {{"install", "moxel-example", "testing", "--preset", "Full", "--options", "web_port=80800"},
         "Unable to apply the setting 'web_port' because of incorrect value ('80800') : The value must be a "
         "whole number from 1 to 65535."},
        {{"upgrade", "moxel-example", "testing"}, notInstalled},
        {{"upgrade", "moxel-example", "1.1.0"}, notInstalled},
        {{"--select-product-id", "moxel-example", "--select-release-latest",
          "--upgrade-installed-components"},
         notInstalled},
    };
    const std::string before = apttest::aptState();
    for (const auto& c : cases) {
        const Ran refused = run(c.arguments);
        SCOPED_TRACE(::testing::PrintToString(c.arguments) + "\n" + refused.out);
        EXPECT_EQ(refused.code, 1);
        EXPECT_THAT(refused.out, HasSubstr(c.said));
        EXPECT_EQ(installed(), "");
        EXPECT_EQ(apttest::aptState(), before);
    }
}

// An installer that restarts as a newer one hands its arguments over: the new process's command line,
// which every user may read, shows neither the source's password nor a setting's value, and each setting
// reaches the product it was given for. The newer installer in the cache notes its command line, then
// runs this one with the same arguments.
TEST_F(CommandLineSandboxTest, RestartKeepsSecretsOffTheCommandLineAndSettingsWithTheirProducts) {
    const std::string cache = "/var/cache/cordavine_installer/";
    const std::string newer = cache + SelfUpgrade::default_binary_name() + "_99.0.0";
    testsupport::TempDir notes;
    ASSERT_EQ(0, packagetest::run("find " + cache + " -mindepth 1 -delete && chmod 0700 " + cache));
    testsupport::writeFile(newer, "#!/bin/sh\n"
                                  "[ \"$1\" != --print-version-of-this-binary ] || { echo 99.0.0; exit 0; }\n"
                                  "tr '\\0' ' ' </proc/$$/cmdline >" +
                                      notes.file("cmdline") + "\nexec " + util::shell_quote(installer) +
                                      " \"$@\" --disable-self-upgrade\n");
    ASSERT_EQ(0, chmod(newer.c_str(), 0500));
    testsupport::writeFile(newer + ".md5sum", util::md5_file_string(newer) + "\n");
    giveTheSourceCredentials();

    const Ran ran = run({"--select-product-id", "pagewright", "--set-option", "admin_password=Adm1nPw",
                         "--select-product-id", "moxel-example", "--select-release-id", "moxel-example-1.1.0",
                         "--installation-type", "Full", "--set-option", "theme=dark"});
    EXPECT_EQ(ran.code, 1);
    EXPECT_THAT(ran.out, HasSubstr("Doing restart of Moxel Installer..."));
    EXPECT_THAT(ran.out, HasSubstr("The following setting(s) were not found in the product 'pagewright': "
                                   "admin_password. The product has no settings."));
    EXPECT_THAT(ran.out, Not(HasSubstr("in the product 'moxel-example'")));
    const std::string commandLine = testsupport::readFile(notes.file("cmdline"));
    EXPECT_THAT(commandLine, HasSubstr(" --select-product-id pagewright --set-option admin_password=******** "
                                       "--select-product-id moxel-example "));
    EXPECT_THAT(commandLine, HasSubstr(" --source http://********@127.0.0.1:"));
    for (const char* secret : {"S0urcePw", "admin:", "Adm1nPw", "dark"})
        EXPECT_THAT(commandLine, Not(HasSubstr(secret)));
}

// Messages say what happened: a run names the file it could not read, ends its report with advice that
// claims nothing of packages, for it touched none, ends a listing of nothing as a failure, and names the
// values an enumeration setting takes.
TEST_F(CommandLineSandboxTest, MessagesOfRunsThatInstalledNothingSayWhatHappened) {
    const struct {
        std::vector<std::string> arguments;
        const char* rules;
        int code;
        std::string said;
    } cases[] = {
        {{"list", "--tries", "1"},
         R"({"/products.inf3": [{"status": 404}], "/versions.inf3": [{"status": 404}]})",
         1,
         "ERROR: Failed to read product information from the file " + server->url() +
             "products.inf3: Can't process products.inf3: "},
        {{"list", "--tries", "1"},
         R"({"/products.inf3": [{"status": 404}], "/versions.inf3": [{"status": 404}]})",
         1,
         "\n\nVisit https://support.moxel.example/ to search for a solution."},
        {{"--select-product-id", "moxel-example", "--show-releases", "--tier", "nosuch"},
         "{}",
         1,
         "\nERROR: There are no suitable product versions.\n"},
        {{"list", "--override-os-vendor", "Ubuntu"},
         "{}",
         1,
         "\nERROR: There are no suitable product versions.\n"},
        {{"install", "moxel-example", "testing", "--preset", "Full", "--options", "theme=blue"},
         "{}",
         1,
         "Unable to apply the setting 'theme' because of incorrect value ('blue') : The value must be one "
         "of: "
         "light, dark.\n"},
    };
    for (const auto& c : cases) {
        server->setRules(c.rules);
        const Ran ran = run(c.arguments);
        SCOPED_TRACE(::testing::PrintToString(c.arguments) + "\n" + ran.out);
        EXPECT_EQ(ran.code, c.code);
        EXPECT_THAT(ran.out, HasSubstr(c.said));
        EXPECT_THAT(ran.out, Not(::testing::ContainsRegex("packages (were installed|again)")));
        EXPECT_EQ(installed(), "");
    }
}

// What an interrupted dpkg left, a package unpacked by an installation or its own journal of a removal, is
// dpkg's to finish before a change of packages, which apt requires; a listing leaves it as it is. The
// change says what was left, an installation or a removal, and what it has dpkg do.
TEST_F(CommandLineSandboxTest, WhatDpkgLeftIsFinishedByTheNextChangeNotByAListing) {
    const std::string webPackage =
        exampleSource + "/moxel-example/1.0.0/debian-12/dist/pool/main/moxel-example-web_1.0.0-1_all.deb";
    const std::string dpkgJournal = "/var/lib/dpkg/updates/0000";
    const struct {
        std::string leave;
        std::string left;
        std::string said;
    } cases[] = {
        {"dpkg --unpack " + webPackage, std::string(core) + "moxel-example-web 1.0.0-1 iU \n",
         "dpkg was stopped while it installed moxel-example-web:\nMoxel Installer has dpkg configure what it "
         "left unconfigured\nbefore the packages are changed."},
        {"dpkg-query --status moxel-example-web | sed 's/^Status: install /Status: deinstall /' >" +
             dpkgJournal,
         std::string(core) + "moxel-example-web 1.0.0-1 ri \n",
         "dpkg was stopped while it removed moxel-example-web:\nMoxel Installer has dpkg record what it had "
         "done\nbefore the packages are changed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.leave);
        ASSERT_EQ(run({"install", "moxel-example", "--preset", "Full"}).code, 0);
        ASSERT_EQ(packagetest::run("{ " + c.leave + "; } >/dev/null"), 0);
        ASSERT_EQ(installed(), c.left);
        const std::string dpkgState = commandOutput("ls /var/lib/dpkg/updates");

        // The releases of the product, listed once apt is configured.
        const Ran listed = run({"list", "moxel-example"});
        EXPECT_EQ(listed.code, 0) << listed.out;
        EXPECT_THAT(listed.out, Not(HasSubstr("dpkg was stopped")));
        EXPECT_EQ(installed(), c.left);
        EXPECT_EQ(commandOutput("ls /var/lib/dpkg/updates"), dpkgState);

        const Ran changed = run({"remove", "moxel-example", "--components", "base"});
        EXPECT_EQ(changed.code, 0) << changed.out;
        EXPECT_THAT(changed.out, HasSubstr(c.said));
        EXPECT_THAT(changed.out, Not(HasSubstr("dselect")));
        EXPECT_EQ(installed(), "");
    }
}

// Runs on a copy of the example source whose apt indexes give each package's size and MD5 and no stronger
// hash, as repositories made by older tools do: apt-get takes a file in its cache of such a package's
// name, version and size without looking at its contents, and downloads none of them.
class AptCacheSandboxTest : public CommandLineSandboxTest {
protected:
    void SetUp() override {
        const std::string script =
            std::string(MOXEL_SOURCE_DIR) + "/tests/fixtures/apt/weak-index-example-source.sh";
        ASSERT_EQ(0, packagetest::run(util::shell_quote(script) + " " + util::shell_quote(exampleSource) +
                                      " " + util::shell_quote(source.path())));
        description = source.path() + "/moxel-example/1.0.0/debian-12-x86_64.build.inf3";
        givenDescription = testsupport::readFile(description);
        CommandLineSandboxTest::SetUp();
    }

    std::string sourceRoot() const override { return source.path(); }

    // The description of release 1.0.0 as the source gives it, with each package's attribute that
    // `changes` names ({package, attribute} to value) set to the value.
    void describe(const std::map<std::pair<std::string, std::string>, std::string>& changes) const {
        std::string text = givenDescription;
        for (const auto& change : changes) {
            const boost::regex attribute("(<package name=\"" + change.first.first + "\"[^>]* " +
                                         change.first.second + "=\")[^\"]*\"");
            text = boost::regex_replace(text, attribute, "${1}" + change.second + "\"");
        }
        testsupport::writeFile(description, text);
    }

    testsupport::TempDir source;
    std::string description;
    std::string givenDescription;
};

// A file in apt's cache of a package's name, version and size is left to apt-get only when it is the
// package the source names, by the digest that its build gives: an MD5, or a SHA-256 given in its place.
// Another one, here a copy whose archive header differs, which dpkg would install all the same, is
// removed, and so is one that the build gives no digest to check by: apt-get, which will not download
// such a package, then fails rather than install another. A FIFO of the package's name, whose reading
// would wait for a writer, is no package to check.
TEST_F(AptCacheSandboxTest, CachedPackageIsUsedOnlyWhenItIsTheSourcesOne) {
    const std::string pool = sourceRoot() + "/moxel-example/1.0.0/debian-12/dist/pool/main/";
    const std::string archives = "/var/cache/apt/archives/";
    const std::string log = "/var/log/moxel/install/dizadizezeroz3.log";
    // "" for anything but a regular file, such as a FIFO, whose reading would wait for a writer.
    const auto regularFileMd5 = [](const std::string& path) {
        struct stat status;
        return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) ? util::md5_file_string(path)
                                                                             : std::string();
    };
    enum Contents { sources, other, fifo };
    struct Cached {
        std::string package;
        Contents contents;
        // "md5", "sha256" or "" for none: the digest the build gives.
        std::string digest;
        // Whether the cache holds the source's package after the run.
        bool kept;
    };
    const struct {
        const char* what;
        std::vector<Cached> cached;
        int code;
        std::string installed;
    } cases[] = {
        {"other contents", {{"core", other, "md5", false}, {"web", other, "", false}}, 1, ""},
        {"a FIFO and other contents", {{"core", fifo, "md5", false}, {"web", other, "sha256", false}}, 1, ""},
        {"the source's",
         {{"core", sources, "md5", true}, {"web", sources, "sha256", true}},
         0,
         std::string(core) + web},
    };
    ASSERT_EQ(packagetest::run("mkdir -p " + archives), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::pair<std::string, std::string>, std::string> digests;
        for (const Cached& cached : c.cached) {
            const std::string name = "moxel-example-" + cached.package;
            const std::string file = name + "_1.0.0-1_all.deb";
            const std::string given = testsupport::readFile(pool + file);
            digests[{name, "md5"}] = cached.digest == "md5"      ? util::md5_file_string(pool + file)
                                     : cached.digest == "sha256" ? util::sha256_file_string(pool + file)
                                                                 : "";
            std::string contents = given;
            // The first digit of the first archive member's time, after the archive's magic and the
            // member's name.
            const size_t timeDigit = 8 + 16;
            contents[timeDigit] = contents[timeDigit] == '1' ? '2' : '1';
            boost::filesystem::remove(archives + file);
            if (cached.contents == fifo)
                ASSERT_EQ(::mkfifo((archives + file).c_str(), 0644), 0);
            else
                testsupport::writeFile(archives + file, cached.contents == sources ? given : contents);
        }
        describe(digests);
        const size_t logSize = testsupport::readFile(log).size();
        const size_t before = server->requests().size();
        const Ran ran = run({"install", "moxel-example", "--preset", "Full"});
        EXPECT_EQ(ran.code, c.code) << ran.out;
        EXPECT_EQ(installed(), c.installed);
        const std::vector<std::string> requests = server->requests();
        EXPECT_TRUE(std::none_of(requests.begin() + before, requests.end(), [](const std::string& request) {
            return request.find(".deb\"") != std::string::npos;
        }));
        for (const Cached& cached : c.cached) {
            const std::string file = "moxel-example-" + cached.package + "_1.0.0-1_all.deb";
            SCOPED_TRACE(file);
            EXPECT_EQ(regularFileMd5(archives + file), cached.kept ? util::md5_file_string(pool + file) : "");
        }
        const std::string logged = testsupport::readFile(log).substr(logSize);
        const bool removed = std::any_of(c.cached.begin(), c.cached.end(), [](const Cached& cached) {
            return !cached.kept && cached.contents != fifo;
        });
        EXPECT_EQ(logged.find("from apt's cache: ") != std::string::npos, removed) << logged;
        if (c.code == 0) {
            ASSERT_EQ(run({"remove", "moxel-example", "--components", "base"}).code, 0);
        }
    }
}

// The architecture that a build gives a package is part of the name of the package's file in apt's cache:
// one with a '/' would name a file outside the cache, through a directory of the cache. The run is
// refused before the cache is looked at, and such a file stays.
TEST_F(AptCacheSandboxTest, PackageFileNameOutsideTheCacheIsRefused) {
    const std::string outside = "/var/cache/apt/outside.deb";
    ASSERT_EQ(packagetest::run("mkdir -p /var/cache/apt/archives/moxel-example-core_1.0.0-1_x"), 0);
    testsupport::writeFile(outside, "not a package of the source");
    describe({{{"moxel-example-core", "arch"}, "x/../../outside"}});
    const Ran ran = run({"install", "moxel-example", "--preset", "Minimal"});
    EXPECT_EQ(ran.code, 1);
    EXPECT_THAT(ran.out, HasSubstr("The installation source names the package file "
                                   "\"moxel-example-core_1.0.0-1_x/../../outside.deb\", which is not a file "
                                   "name without '/'."));
    EXPECT_EQ(testsupport::readFile(outside), "not a package of the source");
    EXPECT_EQ(installed(), "");
}

// Runs on a copy of the example source whose builds ask for error reports, which a local HTTPS server
// receives.
class ReportedRunSandboxTest : public CommandLineSandboxTest {
protected:
    void SetUp() override {
        ASSERT_EQ(0, packagetest::run("cp -R " + util::shell_quote(exampleSource + "/.") + " " +
                                      util::shell_quote(source.path()) +
                                      " && sed -i 's/<build /<build send_feedback=\"true\" /' " +
                                      util::shell_quote(source.path()) + "/moxel-example/*/*.build.inf3"));
        CommandLineSandboxTest::SetUp();
    }

    std::string sourceRoot() const override { return source.path(); }

    testsupport::TempDir source;
    const testsupport::ReportReceiver receiver;
};

// Secrets given on the command line, in either style, reach neither the log nor the error report of a
// run that fails: a setting's password, and the user and password of the source; the settings' names
// and the rest of the source's address do.
TEST_F(ReportedRunSandboxTest, SecretsStayOutOfTheLogAndTheErrorReport) {
    giveTheSourceCredentials();
    const std::string password = "Pass-0f-Admin";
    const std::vector<std::vector<std::string>> runs{
        {"install", "moxel-example", "testing", "--preset", "Full", "--options", "stats_password=" + password,
         "web_port=eighty"},
        {"--select-product-id", "moxel-example", "--select-release-id", "moxel-example-1.1.0",
         "--installation-type", "Full", "--set-option", "stats_password=" + password,
         "--set-option=web_port=eighty"},
    };
    const std::string log = "/var/log/moxel/install/dizadizezeroz3.log";
    const std::string maskedSource = "http://********@127.0.0.1:" + std::to_string(server->port()) + "/";
    for (size_t i = 0; i < runs.size(); ++i) {
        const Ran failed = run(runs[i]);
        SCOPED_TRACE(failed.out);
        EXPECT_EQ(failed.code, 1);
        EXPECT_THAT(failed.out, HasSubstr("Unable to apply the setting 'web_port'"));
        const std::vector<std::string> received = receiver.reports(i + 1);
        ASSERT_EQ(received.size(), i + 1);
        EXPECT_THAT(received[i], HasSubstr("stats_password=********"));
        EXPECT_THAT(received[i], HasSubstr("<ai_source_url>" + maskedSource + "</ai_source_url>"));
        for (const std::string& secret : {password, std::string("S0urcePw"), std::string("admin:")})
            EXPECT_THAT(received[i], Not(HasSubstr(secret)));
    }
    const std::string logged = testsupport::readFile(log);
    EXPECT_THAT(logged, HasSubstr("stats_password=******** "));
    EXPECT_THAT(logged, HasSubstr("--source " + maskedSource + " "));
    for (const std::string& secret : {password, std::string("S0urcePw"), std::string("admin:")})
        EXPECT_THAT(logged, Not(HasSubstr(secret)));
}

// Runs on a copy of the example source whose release 1.1.0 gives the base component a setting, a label
// of lower-case letters, as a newer build may narrow what a setting takes.
class StoredSettingsSandboxTest : public CommandLineSandboxTest {
protected:
    void SetUp() override {
        const std::string label = "<settings><setting id=\"site_label\" type=\"string\" regex=\"^[a-z]+$\">"
                                  "<name>Site label</name></setting></settings></package>";
        ASSERT_EQ(
            0,
            packagetest::run(
                "cp -R " + util::shell_quote(exampleSource + "/.") + " " + util::shell_quote(source.path()) +
                " && sed -i " +
                util::shell_quote("s|\\(<package name=\"moxel-example-core\"[^>]*\\)/>|\\1>" + label + "|") +
                " " + util::shell_quote(source.path()) + "/moxel-example/1.1.0/debian-12-x86_64.build.inf3"));
        CommandLineSandboxTest::SetUp();
    }

    std::string sourceRoot() const override { return source.path(); }

    testsupport::TempDir source;
};

// A value options.ini keeps for a setting of an installed component, which the run leaves as it is, stops
// neither a listing of the settings nor the addition of another component, though the setting's rule now
// refuses it. A stored value for a component the run installs is still refused, and options.ini keeps what
// it held.
TEST_F(StoredSettingsSandboxTest, StoredValueOfAnInstalledComponentsSettingStopsNoRun) {
    const std::string optionsIni = "/root/.dizadizezeroz/options.ini";
    const std::string newerCore = "moxel-example-core 1.1.0-1 ii \n";
    const std::string newerWeb = "moxel-example-web 1.1.0-1 ii \n";
    const std::string refused = "Unable to apply the setting '";
    const Ran first =
        run({"install", "moxel-example", "1.1.0", "--preset", "Minimal", "--options", "site_label=first"});
    ASSERT_EQ(first.code, 0) << first.out;
    ASSERT_EQ(testsupport::readFile(optionsIni), "[moxel-example]\nsite_label=\"first\"\n\n\n\n");

    const std::string stored = "[moxel-example]\nsite_label=\"Bad Label\"\n";
    testsupport::writeFile(optionsIni, stored);
    runSession({{{"list", "moxel-example", "1.1.0", "--components", "--options"},
                 0,
                 newerCore,
                 "Option: site_label"}});
    testsupport::writeFile(optionsIni, stored + "site_title=\"\"\n");
    const Ran stopped = run({"add", "moxel-example", "--components", "web"});
    EXPECT_EQ(stopped.code, 1);
    EXPECT_THAT(stopped.out, HasSubstr(refused + "site_title'"));
    EXPECT_THAT(stopped.out, Not(HasSubstr(refused + "site_label'")));
    EXPECT_EQ(installed(), newerCore);
    EXPECT_EQ(testsupport::readFile(optionsIni), stored + "site_title=\"\"\n");

    testsupport::writeFile(optionsIni, stored);
    runSession({{{"add", "moxel-example", "--components", "web"},
                 0,
                 newerCore + newerWeb,
                 "\nThe changes were applied successfully.\n"}});
}

// A value given on the command line for that setting is skipped as a stored one is: it stops neither a
// listing of the settings nor the installation of another component, which takes the values given for its
// own settings.
TEST_F(StoredSettingsSandboxTest, GivenValueOfAnInstalledComponentsSettingStopsNoRun) {
    const std::string optionsIni = "/root/.dizadizezeroz/options.ini";
    const std::string newerCore = "moxel-example-core 1.1.0-1 ii \n";
    const Ran first =
        run({"install", "moxel-example", "1.1.0", "--preset", "Minimal", "--options", "site_label=first"});
    ASSERT_EQ(first.code, 0) << first.out;

    const auto withBadLabel = [](const std::vector<std::string>& more) {
        std::vector<std::string> arguments{"--select-product-id", "moxel-example", "--select-release-current",
                                           "--set-option", "site_label=Bad Label"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    };
    runSession({
        {withBadLabel({"--show-components", "--show-options"}), 0, newerCore, "Option: site_label"},
        {withBadLabel({"--install-component", "web", "--set-option", "site_title=Given"}), 0,
         newerCore + "moxel-example-web 1.1.0-1 ii \n", "\nThe changes were applied successfully.\n"},
    });
    EXPECT_THAT(testsupport::readFile(optionsIni), HasSubstr("site_title=\"Given\"\n"));
    EXPECT_THAT(testsupport::readFile(optionsIni), Not(HasSubstr("Bad Label")));
}

// The same runs on a CentOS 8 system, where dnf installs from the example's rpm repositories. dnf
// systems have a platform Python and an enabled repository of their own (an empty one here).
class CommandLineDnfSandboxTest : public CommandLineSandboxTest {
protected:
    void SetUp() override {
        CommandLineSandboxTest::SetUp();
        systemOptions = {"--override-os-vendor", "CentOS", "--override-os-version", "8"};
        const std::string repository = systemRelease.file("rpm");
        ASSERT_EQ(0, packagetest::run("ln -sf /usr/bin/python3 /usr/libexec/platform-python && mkdir -p " +
                                      repository + " && createrepo_c --quiet " + repository +
                                      " && printf '[system]\\nname=System\\nbaseurl=file://" + repository +
                                      "\\nenabled=1\\ngpgcheck=0\\n' > /etc/yum.repos.d/system.repo"));
    }

    std::string installed() const override {
        return commandOutput("rpm -qa --qf '%{NAME} %{VERSION}-%{RELEASE}\\n' 'moxel-example-*' | sort");
    }
};

TEST_F(CommandLineDnfSandboxTest, InstallsUpgradesAndRemovesThroughDnf) {
    const std::string applied = "\nThe changes were applied successfully.\n";
    runSession({
        {{"install", "moxel-example", "--preset", "Full"},
         0,
         "moxel-example-core 1.0.0-1.el8\nmoxel-example-web 1.0.0-1.el8\n",
         applied},
        {{"upgrade", "moxel-example", "testing"},
         0,
         "moxel-example-core 1.1.0-1.el8\nmoxel-example-web 1.1.0-1.el8\n",
         applied},
        {{"remove", "moxel-example", "--components", "web"}, 0, "moxel-example-core 1.1.0-1.el8\n", applied},
        {{"remove", "moxel-example", "--components", "base"}, 0, "", applied},
    });
    EXPECT_EQ(commandOutput("ls /etc/yum.repos.d"), "system.repo\n");
}

// A removal that dnf refuses, of a package it protects, keeps the settings of what stays installed.
TEST_F(CommandLineDnfSandboxTest, RefusedRemovalKeepsTheSettingsOfWhatStaysInstalled) {
    const std::string optionsIni = "/root/.dizadizezeroz/options.ini";
    const std::string both = "moxel-example-core 1.1.0-1.el8\nmoxel-example-web 1.1.0-1.el8\n";
    ASSERT_EQ(
        run({"install", "moxel-example", "1.1.0", "--preset", "Full", "--options", "site_title=Kept"}).code,
        0);
    ASSERT_EQ(installed(), both);
    const std::string saved = testsupport::readFile(optionsIni);
    ASSERT_THAT(saved, HasSubstr("[moxel-example]\nsite_title=\"Kept\"\n"));
    testsupport::writeFile("/etc/dnf/protected.d/moxeltest.conf", "moxel-example-web\n");

    const Ran refused = run({"remove", "moxel-example", "--components", "base"});
    EXPECT_EQ(refused.code, 1) << refused.out;
    EXPECT_EQ(installed(), both);
    EXPECT_EQ(testsupport::readFile(optionsIni), saved);
}

// Makes a source of tests/fixtures/apt with the first of its scripts (which uses the others and
// make-example-source), again only when one of them has changed.
void buildFixtureSource(const std::string& root, const std::vector<std::string>& scripts) {
    const std::string fixtures = std::string(MOXEL_SOURCE_DIR) + "/tests/fixtures/apt/";
    std::string inputs =
        testsupport::readFile(std::string(MOXEL_SOURCE_DIR) + "/scripts/make-example-source");
    for (const std::string& script : scripts)
        inputs += testsupport::readFile(fixtures + script);
    testsupport::buildOnce(root, inputs, [&] {
        ASSERT_EQ(
            0, packagetest::run(util::shell_quote(fixtures + scripts.front()) + " " + util::shell_quote(root),
                                testsupport::installerRunLimit));
    });
}

const std::string hookedSource = std::string(MOXEL_BINARY_DIR) + "/tests/hooked-example-source";
const std::string hook = "/usr/local/zeq/postinst-hook";
const std::string webDeb = "/moxel-example/1.0.0/debian-12/dist/pool/main/moxel-example-web_1.0.0-1_all.deb";

// Faults of a run, on the example source whose web package hands its postinst over to `hook`.
class InstallFaultSandboxTest : public CommandLineSandboxTest {
protected:
    void SetUp() override {
        buildFixtureSource(hookedSource, {"hooked-example-source.sh"});
        CommandLineSandboxTest::SetUp();
    }

    std::string sourceRoot() const override { return hookedSource; }

    static void setHook(const std::string& body, const std::string& path = hook) {
        testsupport::writeFile(path, "#!/bin/sh\n" + body);
        ASSERT_EQ(0, chmod(path.c_str(), 0755));
    }

    // A hook that lets the test act while dpkg configures the web package, or while the step of
    // another hook runs.
    static void setWaitingHook(const std::string& path = hook) {
        setHook("touch /usr/local/zeq/reached\nwhile [ ! -e /usr/local/zeq/go ]; do sleep 0.1; done\n", path);
    }

    // The installer in a process group of its own, as a login session runs it.
    std::unique_ptr<testsupport::ForkedChild> start(const std::vector<std::string>& arguments,
                                                    const std::string& out) const {
        const std::string command = commandLine(arguments, out);
        return std::make_unique<testsupport::ForkedChild>([command](testsupport::ForkedChild&) {
            setsid();
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            return 127;
        });
    }

    // Kills the run as a crash would: the installer, each command it runs, and what those started in
    // their process groups. What went into a group or session of its own (the dpkg that apt starts,
    // a check under timeout(1)) outlives it, unless a hook of dpkg noted dpkg's group in `dpkgGroupFile`.
    static void killRun(pid_t installer, const std::string& dpkgGroupFile = "") {
        kill(installer, SIGSTOP);
        const ::testing::AssertionResult stopped =
            testsupport::waitUntil([installer] { return testsupport::processState(installer) == 'T'; },
                                   "the installer to stop", std::chrono::minutes(2));
        if (!dpkgGroupFile.empty()) {
            const pid_t dpkg = std::stoi(testsupport::readFile(dpkgGroupFile));
            EXPECT_GT(dpkg, 1) << dpkgGroupFile;
            if (dpkg > 1)
                kill(-dpkg, SIGKILL);
        }
        for (const pid_t command : testsupport::childrenOf(installer))
            kill(-command, SIGKILL);
        kill(-installer, SIGKILL);
        ASSERT_TRUE(stopped) << "installer " << installer;
    }

    // Waits for the run to reach the hook set with setWaitingHook.
    static ::testing::AssertionResult hookReached() {
        return testsupport::waitUntil([] { return fs::exists("/usr/local/zeq/reached"); },
                                      "the run to reach its waiting hook", std::chrono::minutes(2));
    }

    // No apt-get holds dpkg's front-end lock: the one of a run whose installer alone was killed has ended.
    static bool aptGetEnded() {
        return fileops::wait_until_unlocked("/var/lib/dpkg/lock-frontend", std::chrono::milliseconds(0));
    }

    // Runs `arguments` and kills the installer alone once dpkg is done (at apt's post-invoke hook), as the
    // OOM killer would; apt-get ends without it.
    void killInstallerAfterDpkg(const std::vector<std::string>& arguments) {
        const std::string postInvoke = "/etc/apt/apt.conf.d/99moxel-test-post-invoke";
        const std::string postInvokeHook = "/usr/local/zeq/post-invoke-hook";
        testsupport::writeFile(postInvoke, "DPkg::Post-Invoke {\"" + postInvokeHook + "\";};\n");
        setWaitingHook(postInvokeHook);
        testsupport::TempDir dir;
        auto killed = start(arguments, dir.file("out"));
        ASSERT_TRUE(hookReached());
        kill(killed->pid(), SIGKILL);
        EXPECT_EQ(killed->wait(), 128 + SIGKILL);
        fs::remove(postInvoke);
        testsupport::writeFile("/usr/local/zeq/go", "");
        ASSERT_TRUE(
            testsupport::waitUntil(aptGetEnded, "apt-get of the killed run to end", std::chrono::minutes(2)));
        ASSERT_EQ(0, packagetest::run("rm " + postInvokeHook + " /usr/local/zeq/go /usr/local/zeq/reached"));
    }

    // As killInstallerAfterDpkg, from a copy of the source in `copy`. Then the copy is taken away, as an
    // unmounted medium is: `copyServer` serves it no more.
    void interruptAfterDpkg(const std::vector<std::string>& arguments, const testsupport::TempDir& copy,
                            std::unique_ptr<testservers::HttpServer>& copyServer) {
        ASSERT_EQ(0, packagetest::run("cp -a " + util::shell_quote(hookedSource) + " " +
                                      util::shell_quote(copy.file("source"))));
        copyServer = std::make_unique<testservers::HttpServer>(copy.file("source"));
        std::swap(server, copyServer);
        killInstallerAfterDpkg(arguments);
        std::swap(server, copyServer);
        fs::rename(copy.file("source"), copy.file("away"));
    }

    // What the next run starts from, besides the packages: the apt configuration and /tmp (less the
    // test's own directories and the instance lock's file, which stays when its lock goes).
    static std::string configurationState() {
        testsupport::TempDir dir;
        packagetest::run("cd /etc/apt && find . -type f -exec md5sum {} + | sort >" + dir.file("state") +
                         "; ls -A /tmp | grep -v -e '^moxel-test\\.' -e '^zeq-installer\\.lock$' >>" +
                         dir.file("state"));
        return testsupport::readFile(dir.file("state"));
    }

    // What an installation leaves besides the apt configuration: the packages, the saved settings,
    // the installed patches and what the patch wrote, the lines of the post actions and of the check
    // after the change, and the files of the panel directory (the parameters file among them) and of
    // /var/cordavine (the journal).
    std::string runState() const {
        const boost::regex time(" installed-at=\"[^\"]*\"");
        return installed() + "options.ini:\n" + testsupport::readFile("/root/.dizadizezeroz/options.ini") +
               "patches:\n" +
               boost::regex_replace(testsupport::readFile("/root/.dizadizezeroz/microupdates.xml"), time,
                                    "") +
               testsupport::readFile("/var/cordavine/installed-patches") + "\n" +
               testsupport::readFile("/opt/moxel-example/PATCHED") + "post actions:\n" +
               testsupport::readFile("/usr/local/zeq/post-done") + "remove actions:\n" +
               testsupport::readFile("/usr/local/zeq/remove-done") + "checks:\n" +
               testsupport::readFile("/usr/local/zeq/check-done") +
               commandOutput("ls -A /usr/local/zeq /var/cordavine");
    }

    // No example package, no state of an earlier installation, no hook.
    static void startFresh() {
        ASSERT_EQ(
            0, packagetest::run("dpkg --purge moxel-example-web moxel-example-core >/dev/null && rm -rf "
                                "/opt/moxel-example /root/.dizadizezeroz /usr/local/zeq/* /var/cordavine/*"));
    }

    // What a run could change before its package transaction: the apt configuration and /tmp, the
    // package lists and the foreign architectures.
    static std::string systemState() {
        return configurationState() +
               commandOutput("ls -A /var/lib/apt/lists; dpkg --print-foreign-architectures");
    }

    // What a path holds: its kind, a link's target and the content of a file or a link's target.
    static std::string entryAt(const std::string& path) {
        const std::string quoted = util::shell_quote(path);
        return commandOutput("stat -c %F " + quoted + "; readlink " + quoted + "; [ ! -f " + quoted +
                             " ] || cat " + quoted);
    }

    const std::vector<std::string> installFull{"install", "moxel-example", "--preset", "Full"};
    // The release with settings, handed to /usr/local/zeq/moxel-example.settings.
    const std::vector<std::string> installWithSettings{
        "install", "moxel-example", "1.1.0", "--preset", "Full", "--options", "site_title=Interrupted"};
    // The same given a password, which options.ini never keeps, and what the parameters file then holds.
    std::vector<std::string> installWithPassword(const std::string& password) const {
        std::vector<std::string> command = installWithSettings;
        command.push_back("stats_password=" + password);
        return command;
    }
    static std::string givenWithPassword(const std::string& password) {
        return "site_title=\"Interrupted\"\nstats_password=\"" + password + "\"\n";
    }
    const std::vector<std::string> removeAll{"remove", "moxel-example", "--components", "base"};
    const std::string parameters = "/usr/local/zeq/moxel-example.settings";
    const std::string journal = "/var/cordavine/run-journal";
    const std::string interruptedFound = "An earlier run of Moxel Installer was stopped before it finished\n"
                                         "installing moxel-example-1.1.0.\nThe steps it left, noted in "
                                         "/var/cordavine/run-journal, are done first.";
    const std::string removalFound =
        "An earlier run of Moxel Installer was stopped before it finished\nremoving "
        "moxel-example-1.1.0.\nThe steps it left, noted in /var/cordavine/run-journal, "
        "are done first.";
    const std::string packagesFailed = "ERROR: An error occurred on attempt to install packages.";
};

TEST_F(InstallFaultSandboxTest, RunKilledInThePackageTransactionIsFinishedByTheNextRun) {
    // The state an uninterrupted installation leaves, then that of a removal.
    ASSERT_EQ(run(installFull).code, 0);
    const std::string committed = configurationState();
    ASSERT_EQ(run({"remove", "moxel-example", "--components", "base"}).code, 0);
    ASSERT_EQ(installed(), "");

    setWaitingHook();
    testsupport::TempDir dir;
    const std::string before = configurationState();
    auto killed = start(installFull, dir.file("out"));
    ASSERT_TRUE(hookReached());
    killRun(killed->pid());
    EXPECT_EQ(killed->wait(), 128 + SIGKILL);
    EXPECT_EQ(installed(), std::string(core) + "moxel-example-web 1.0.0-1 iF \n");
    testsupport::writeFile("/usr/local/zeq/go", "");

    const Ran again = run({"update", "moxel-example"});
    EXPECT_EQ(again.code, 0) << again.out;
    EXPECT_EQ(installed(), std::string(core) + web);
    EXPECT_EQ(configurationState(), committed);
    EXPECT_EQ(configurationState(), before);
    EXPECT_EQ(testsupport::readFile("/opt/moxel-example/PATCHED"), "Moxel example 1.0.0, patch 1 applied.\n");
}

// A run killed in each stage of its unsafe phase: the package transaction, the post actions, the
// patches, the checks after the change. The next run, even a listing, says so and finishes it: the
// packages, the saved settings, the installed patches, the post actions and the check of an
// installation are those of a run that was not interrupted, the apt configuration is the committed
// one, and no parameters file and no journal are left.
TEST_F(InstallFaultSandboxTest, RunKilledInEachStageIsFinishedByTheNextRun) {
    ASSERT_EQ(run(installWithSettings).code, 0);
    const std::string uninterrupted = runState();
    const std::string committed = configurationState();
    ASSERT_THAT(uninterrupted, HasSubstr("[moxel-example]\nsite_title=\"Interrupted\"\n"));
    ASSERT_THAT(uninterrupted, HasSubstr("post actions:\ndone\nremove actions:\nchecks:\nchecked\n"));

    // The check that was under way outlives the installer and ends once its hook lets it: with the
    // next run's, it adds two lines.
    const std::string checkedOnce = "checks:\nchecked\n";
    std::string checkedTwice = uninterrupted;
    checkedTwice.replace(checkedTwice.find(checkedOnce), checkedOnce.size(), checkedOnce + "checked\n");
    const std::pair<const char*, std::string> stages[] = {
        {"postinst-hook", uninterrupted},
        {"post-hook", uninterrupted},
        {"patch-hook", uninterrupted},
        {"check-hook", checkedTwice},
    };
    for (const auto& [stage, finished] : stages) {
        SCOPED_TRACE(stage);
        startFresh();
        const std::string stageHook = std::string("/usr/local/zeq/") + stage;
        setWaitingHook(stageHook);
        testsupport::TempDir dir;
        auto killed = start(installWithSettings, dir.file("out"));
        ASSERT_TRUE(hookReached());
        EXPECT_EQ(testsupport::readFile(parameters), "site_title=\"Interrupted\"\n");
        killRun(killed->pid());
        EXPECT_EQ(killed->wait(), 128 + SIGKILL);
        // The dpkg that apt started outlives the installer; it goes on once the hook lets it.
        fs::remove(stageHook);
        testsupport::writeFile("/usr/local/zeq/go", "");

        const Ran again = run({"list"});
        EXPECT_EQ(again.code, 0) << again.out;
        EXPECT_THAT(again.out, HasSubstr(interruptedFound));
        fs::remove("/usr/local/zeq/go");
        fs::remove("/usr/local/zeq/reached");
        EXPECT_EQ(runState(), finished);
        EXPECT_EQ(configurationState(), committed);
    }
}

// A removal killed as a crash or a power loss would kill it: the installer and each command it runs, and
// dpkg too where it is killed as it starts. The administrator gives the same command again: the run first
// brings back dpkg's own interrupted state, then finishes the removal as one that was not interrupted (its
// remove action included) and, the change being made, ends in success. Killed while dpkg removes the web
// package, which dpkg goes on removing; at dpkg's pre-invoke hook, the packages selected for purging; or
// right after dpkg noted its first change in its own journal (strace stops it there), the web package
// selected for removal and the journal not folded into dpkg's status, so that apt refuses to go on until
// dpkg has run again.
TEST_F(InstallFaultSandboxTest, RemovalKilledInThePackageTransactionIsFinishedByTheSameCommand) {
    const std::vector<std::string> removeEverything{"--select-product-id", "moxel-example",
                                                    "--remove-everything"};
    std::map<std::vector<std::string>, std::string> uninterrupted;
    for (const std::vector<std::string>& command : {removeAll, removeEverything}) {
        startFresh();
        ASSERT_EQ(run(installWithSettings).code, 0);
        ASSERT_EQ(run(command).code, 0);
        uninterrupted[command] = runState();
        ASSERT_THAT(uninterrupted[command], HasSubstr("remove actions:\nremoved\n"));
    }

    const std::string dpkgGroup = "/usr/local/zeq/dpkg-group";
    const std::string noteGroupAndWait = "cut -d' ' -f5 /proc/$$/stat >" + dpkgGroup +
                                         "\ntouch /usr/local/zeq/reached\n"
                                         "while [ ! -e /usr/local/zeq/go ]; do sleep 0.1; done\n";
    const std::string dpkgHooks = "/etc/dpkg/dpkg.cfg.d/moxel-test-hooks";
    const std::string aptDpkg = "/etc/apt/apt.conf.d/99moxel-test-dpkg";
    const std::string killedDpkg = "/usr/local/zeq/dpkg";
    const struct {
        const char* killedAt;
        std::function<void()> arm;
        std::string hookFiles;
        bool dpkgToo;
        std::vector<std::string> command;
        const char* leftByDpkg;
    } cases[] = {
        {"the web package's prerm", [&] { setWaitingHook("/usr/local/zeq/prerm-hook"); },
         "/usr/local/zeq/prerm-hook", false, removeAll, nullptr},
        {"dpkg's pre-invoke hook",
         [&] {
             testsupport::writeFile(dpkgHooks, "pre-invoke=/usr/local/zeq/pre-invoke-hook\n");
             setHook("[ \"$DPKG_HOOK_ACTION\" = remove ] || exit 0\n" + noteGroupAndWait,
                     "/usr/local/zeq/pre-invoke-hook");
         },
         dpkgHooks + " /usr/local/zeq/pre-invoke-hook", true, removeEverything,
         "moxel-example-core 1.1.0-1 pi \nmoxel-example-web 1.1.0-1 pi \n"},
        {"dpkg's first note in its journal",
         [&] {
             testsupport::writeFile(aptDpkg, "Dir::Bin::dpkg \"" + killedDpkg + "\";\n");
             setHook("case \" $* \" in *\" --remove \"*) ;; *) exec /usr/bin/dpkg \"$@\" ;; esac\n"
                     "strace -f -o /dev/null -P /var/lib/dpkg/updates/tmp.i -e trace=openat "
                     "-e inject=openat:signal=KILL:when=2 /usr/bin/dpkg \"$@\"\n" +
                         noteGroupAndWait,
                     killedDpkg);
         },
         aptDpkg + " " + killedDpkg, true, removeEverything,
         "moxel-example-core 1.1.0-1 pi \nmoxel-example-web 1.1.0-1 ri \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.killedAt);
        startFresh();
        ASSERT_EQ(run(installWithSettings).code, 0);
        c.arm();
        testsupport::TempDir dir;
        auto killed = start(c.command, dir.file("out"));
        ASSERT_TRUE(hookReached());
        killRun(killed->pid(), c.dpkgToo ? dpkgGroup : "");
        EXPECT_EQ(killed->wait(), 128 + SIGKILL);
        ASSERT_EQ(0, packagetest::run("rm -f " + c.hookFiles + " " + dpkgGroup));
        testsupport::writeFile("/usr/local/zeq/go", "");
        if (c.leftByDpkg) {
            EXPECT_EQ(installed(), c.leftByDpkg);
        }

        const Ran again = run(c.command);
        EXPECT_EQ(again.code, 0) << again.out;
        EXPECT_THAT(again.out, HasSubstr(removalFound));
        EXPECT_THAT(again.out, HasSubstr("The changes were applied successfully."));
        fs::remove("/usr/local/zeq/go");
        fs::remove("/usr/local/zeq/reached");
        EXPECT_EQ(runState(), uninterrupted[c.command]);
    }
}

// The installer alone is killed while a removal goes on, as the OOM killer would: while dpkg removes the
// packages, or while the remove action runs. apt-get and the action go on without it. The next run
// finishes the removal, the packages gone being removed already: the same command, or a listing in
// between. Its remove action runs, the product is forgotten and the journal goes.
TEST_F(InstallFaultSandboxTest, RemovalWhoseInstallerAloneWasKilledIsFinishedByTheNextRun) {
    ASSERT_EQ(run(installWithSettings).code, 0);
    ASSERT_EQ(run(removeAll).code, 0);
    const std::string uninterrupted = runState();
    ASSERT_THAT(uninterrupted, HasSubstr("remove actions:\nremoved\n"));
    // The action that was under way ends once its hook lets it: with the next run's, it adds two lines.
    const std::string removedOnce = "remove actions:\nremoved\n";
    std::string removedTwice = uninterrupted;
    removedTwice.replace(removedTwice.find(removedOnce), removedOnce.size(), removedOnce + "removed\n");
    const struct {
        const char* stage;
        bool actionUnderWay;
        std::vector<std::string> next;
        std::string finished;
    } cases[] = {
        {"prerm-hook", false, removeAll, uninterrupted},
        {"prerm-hook", false, {"list"}, uninterrupted},
        {"remove-hook", true, removeAll, removedTwice},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stage) + " " + c.next.front());
        startFresh();
        ASSERT_EQ(run(installWithSettings).code, 0);
        const std::string stageHook = std::string("/usr/local/zeq/") + c.stage;
        setWaitingHook(stageHook);
        testsupport::TempDir dir;
        auto killed = start(removeAll, dir.file("out"));
        ASSERT_TRUE(hookReached());
        kill(killed->pid(), SIGKILL);
        EXPECT_EQ(killed->wait(), 128 + SIGKILL);
        fs::remove(stageHook);
        testsupport::writeFile("/usr/local/zeq/go", "");
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return aptGetEnded() && (!c.actionUnderWay || fs::exists("/usr/local/zeq/remove-done")); },
            "apt-get and the remove action of the killed run to end", std::chrono::minutes(2)));
        ASSERT_EQ(installed(), "");

        const Ran again = run(c.next);
        EXPECT_EQ(again.code, 0) << again.out;
        EXPECT_THAT(again.out, HasSubstr(removalFound));
        fs::remove("/usr/local/zeq/go");
        fs::remove("/usr/local/zeq/reached");
        EXPECT_EQ(runState(), c.finished);
    }
}

// A removal that fails keeps in options.ini the settings of the components it leaves installed, however it
// fails: apt-get refuses it (an essential package needs the web pages), apt's hook before dpkg fails, or
// the web package's prerm does, as the product or its web pages alone are removed. Each leaves the product
// installed for the next. Where the packages are gone when the remove action fails, their settings go with
// them.
TEST_F(InstallFaultSandboxTest, FailedRemovalKeepsTheSettingsOfWhatStaysInstalled) {
    const std::string optionsIni = "/root/.dizadizezeroz/options.ini";
    const std::string preInvoke = "/etc/apt/apt.conf.d/99moxel-test-pre-invoke";
    testsupport::TempDir keeper;
    ASSERT_TRUE(fs::create_directories(keeper.file("root/DEBIAN")));
    testsupport::writeFile(keeper.file("root/DEBIAN/control"),
                           "Package: moxeltest-keeper\nVersion: 1\nArchitecture: all\nEssential: yes\n"
                           "Depends: moxel-example-web\nMaintainer: Moxel Test <test@moxel.invalid>\n"
                           "Description: needs the web pages\n");
    ASSERT_EQ(0, packagetest::run("dpkg-deb --root-owner-group --build " + keeper.file("root") + " " +
                                  keeper.file("keeper.deb") + " >/dev/null"));
    const std::string both = "moxel-example-core 1.1.0-1 ii \nmoxel-example-web 1.1.0-1 ii \n";
    const std::vector<std::string> removeWeb{"remove", "moxel-example", "--components", "web"};
    const std::vector<std::string> removeEverything{"--select-product-id", "moxel-example",
                                                    "--remove-everything"};
    const auto failingHook = [](const std::string& path) { return [path] { setHook("exit 1\n", path); }; };
    const struct {
        const char* failure;
        std::function<void()> arm;
        std::vector<std::string> command;
        bool packagesStay;
        std::string said;
    } cases[] = {
        {"apt-get refuses",
         [&] { ASSERT_EQ(0, packagetest::run("dpkg -i " + keeper.file("keeper.deb") + " >/dev/null")); },
         removeAll, true, "E: Error, pkgProblemResolver::Resolve generated breaks"},
        {"apt's pre-invoke hook fails",
         [&] { testsupport::writeFile(preInvoke, "DPkg::Pre-Invoke {\"false\";};\n"); }, removeEverything,
         true, "E: Problem executing scripts DPkg::Pre-Invoke"},
        {"the prerm fails", failingHook("/usr/local/zeq/prerm-hook"), removeAll, true, packagesFailed},
        {"the prerm fails as the web pages alone go", failingHook("/usr/local/zeq/prerm-hook"), removeWeb,
         true, packagesFailed},
        {"the remove action fails", failingHook("/usr/local/zeq/remove-hook"), removeAll, false,
         "An error occurred during performing of installation POST actions"},
    };
    ASSERT_EQ(run(installWithSettings).code, 0);
    const std::string saved = testsupport::readFile(optionsIni);
    ASSERT_THAT(saved, HasSubstr("[moxel-example]\nsite_title=\"Interrupted\"\n"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        c.arm();
        const Ran failed = run(c.command);
        EXPECT_EQ(failed.code, 1);
        EXPECT_THAT(failed.out, HasSubstr(c.said));
        EXPECT_EQ(installed(), c.packagesStay ? both : "");
        EXPECT_EQ(testsupport::readFile(optionsIni), c.packagesStay ? saved : "");
        ASSERT_EQ(0,
                  packagetest::run("dpkg --purge --force-remove-essential moxeltest-keeper >/dev/null 2>&1; "
                                   "rm -f " +
                                   preInvoke + " /usr/local/zeq/prerm-hook /usr/local/zeq/remove-hook"));
    }
}

// A package the administrator holds (apt-mark hold) stays installed whatever a removal asks: the saved
// settings of its component stay with it.
TEST_F(InstallFaultSandboxTest, RemovalOfAHeldPackageKeepsTheSettingsOfItsComponent) {
    const std::string optionsIni = "/root/.dizadizezeroz/options.ini";
    ASSERT_EQ(run(installWithSettings).code, 0);
    const std::string saved = testsupport::readFile(optionsIni);
    ASSERT_THAT(saved, HasSubstr("[moxel-example]\nsite_title=\"Interrupted\"\n"));
    ASSERT_EQ(0, packagetest::run("apt-mark hold moxel-example-web >/dev/null"));

    run({"remove", "moxel-example", "--components", "web"});
    EXPECT_EQ(installed(), "moxel-example-core 1.1.0-1 ii \nmoxel-example-web 1.1.0-1 hi \n");
    EXPECT_EQ(testsupport::readFile(optionsIni), saved);
}

// An upgrade refused before it changed anything leaves options.ini byte for byte as it was, its mode and its
// product's section among it: apt refuses it, a package of it being held; the download of its packages
// fails once the run has noted its change in its journal; or it cannot note it, /var/cordavine being
// read-only.
TEST_F(InstallFaultSandboxTest, RefusedUpgradeLeavesTheSavedSettingsAsTheyWere) {
    const std::string optionsIni = "/root/.dizadizezeroz/options.ini";
    const std::string newerWeb =
        "/moxel-example/1.1.0/debian-12/dist/pool/main/moxel-example-web_1.1.0-1_all.deb";
    const std::string both = std::string(core) + web;
    const struct {
        const char* refusal;
        std::string arm;
        std::string disarm;
        std::string rules;
        std::string said;
        std::string installedAfter;
        bool packagesMissingSaid;
    } cases[] = {
        {"a package held", "apt-mark hold moxel-example-web >/dev/null",
         "apt-mark unhold moxel-example-web >/dev/null", "{}", "E: Held packages were changed",
         std::string(core) + "moxel-example-web 1.0.0-1 hi \n", true},
        {"the download fails", "true", "true", "{\"" + newerWeb + "\": [{\"status\": 404}]}", packagesFailed,
         both, false},
        {"the journal cannot be written", "mount -o remount,ro /var/cordavine",
         "mount -o remount,rw /var/cordavine", "{}",
         "Failed to open the file /var/cordavine/run-journal for writing", both, false},
    };
    ASSERT_EQ(run(installFull).code, 0);
    const std::string saved = "[moxel-example]\nsite_title=\"Kept\"\n\n\n\n[other-product]\nkept=\"yes\"\n";
    testsupport::writeFile(optionsIni, saved);
    ASSERT_EQ(chmod(optionsIni.c_str(), 0640), 0);
    const std::string before = testsupport::modeAndBytes(optionsIni);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        ASSERT_EQ(0, packagetest::run(c.arm));
        server->setRules(c.rules);
        const Ran refused = run({"upgrade", "moxel-example", "testing"});
        server->setRules("{}");
        EXPECT_EQ(refused.code, 1) << refused.out;
        EXPECT_THAT(refused.out, HasSubstr(c.said));
        EXPECT_EQ(refused.out.find("Not all packages were installed") != std::string::npos,
                  c.packagesMissingSaid)
            << refused.out;
        EXPECT_EQ(installed(), c.installedAfter);
        EXPECT_EQ(testsupport::modeAndBytes(optionsIni), before);
        ASSERT_EQ(0, packagetest::run(c.disarm));
    }
}

// A removal stopped by Ctrl-C while dpkg removes the web package ends as interrupted, and the settings stay
// while the packages do. The same command finishes the removal, and they go with the packages.
TEST_F(InstallFaultSandboxTest, InterruptedRemovalKeepsTheSettingsUntilItIsFinished) {
    const std::string optionsIni = "/root/.dizadizezeroz/options.ini";
    ASSERT_EQ(run(installWithSettings).code, 0);
    const std::string saved = testsupport::readFile(optionsIni);
    ASSERT_THAT(saved, HasSubstr("site_title=\"Interrupted\""));
    setWaitingHook("/usr/local/zeq/prerm-hook");
    testsupport::TempDir dir;
    auto interrupted = start(removeAll, dir.file("out"));
    ASSERT_TRUE(hookReached());

    kill(interrupted->pid(), SIGINT);
    EXPECT_EQ(interrupted->wait(std::chrono::minutes(2)), 2);
    EXPECT_THAT(testsupport::readFile(dir.file("out")), HasSubstr("ERROR: Interrupted by user"));
    EXPECT_EQ(testsupport::readFile(optionsIni), saved);

    // The dpkg that apt started outlives the run, and goes on once the hook lets it.
    fs::remove("/usr/local/zeq/prerm-hook");
    testsupport::writeFile("/usr/local/zeq/go", "");
    const Ran again = run(removeAll);
    EXPECT_EQ(again.code, 0) << again.out;
    EXPECT_THAT(again.out, HasSubstr(removalFound));
    EXPECT_EQ(installed(), "");
    EXPECT_EQ(testsupport::readFile(optionsIni), "");
}

// A run killed in its package transaction leaves its parameters file to the next run, which makes it
// again as a fresh run does: after a reboot has emptied its directory the post action reads the run's
// settings all the same. A link or a pipe put at its path is refused, the pipe without waiting on it:
// the same command fails and says what is left and how to give it up, while another command, a
// listing, goes on; the journal stays until the run is finished.
TEST_F(InstallFaultSandboxTest, InterruptedRunMakesItsParametersFileAgain) {
    setWaitingHook();
    testsupport::TempDir dir;
    auto killed = start(installWithSettings, dir.file("out"));
    ASSERT_TRUE(hookReached());
    killRun(killed->pid());
    EXPECT_EQ(killed->wait(), 128 + SIGKILL);
    fs::remove(hook);
    testsupport::writeFile("/usr/local/zeq/go", "");
    setHook("cp " + parameters + " /usr/local/zeq/seen\n", "/usr/local/zeq/post-hook");

    const std::string unrelated = "/usr/local/zeq/notes";
    testsupport::writeFile(unrelated, "an administrator's notes\n");
    const std::string inTheWay = "The file " + parameters + " is in the way of the parameters file";
    const std::string left =
        "The steps left for moxel-example-1.1.0\ncould not be done: they stay noted in "
        "/var/cordavine/run-journal,\nand the next run tries them again; no other change "
        "is made\nbefore they are done. To give them up, remove that file and\n" +
        parameters +
        ";\nthe product moxel-example (installer --select-product-id moxel-example --source "
        "'" +
        source() +
        "products.inf3' --remove-everything)\ncan then be removed, and "
        "installed again.";
    const std::function<void()> plant[] = {
        [&] { ASSERT_EQ(symlink(unrelated.c_str(), parameters.c_str()), 0); },
        [&] { ASSERT_EQ(mkfifo(parameters.c_str(), 0600), 0); },
    };
    for (const auto& put : plant) {
        fs::remove(parameters);
        put();
        const std::string planted = entryAt(parameters);
        SCOPED_TRACE(planted);
        auto refused = start(installWithSettings, dir.file("refused"));
        EXPECT_EQ(refused->wait(std::chrono::minutes(2)), 1);
        const std::string said = testsupport::readFile(dir.file("refused"));
        EXPECT_THAT(said, HasSubstr(inTheWay));
        EXPECT_THAT(said, HasSubstr(left));
        EXPECT_EQ(entryAt(parameters), planted);
        EXPECT_EQ(testsupport::readFile(unrelated), "an administrator's notes\n");
        EXPECT_TRUE(fs::exists(journal));

        const Ran listed = run({"list"});
        EXPECT_EQ(listed.code, 0) << listed.out;
        EXPECT_THAT(listed.out, HasSubstr(left));
        EXPECT_THAT(listed.out, HasSubstr("\nmoxel-example (Moxel Example)"));
        EXPECT_TRUE(fs::exists(journal));
        EXPECT_FALSE(fs::exists("/usr/local/zeq/seen"));
    }

    fs::remove(parameters);
    const Ran again = run(installWithSettings);
    EXPECT_EQ(again.code, 0) << again.out;
    EXPECT_EQ(testsupport::readFile("/usr/local/zeq/seen"), "site_title=\"Interrupted\"\n");
    EXPECT_FALSE(fs::exists(parameters));
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_THAT(installed(), HasSubstr("moxel-example-web 1.1.0-1 ii "));
}

// An installation given a secure setting, which options.ini never keeps, whose installer alone was killed
// after dpkg. The parameters file it left holds every setting it was given: whatever the next command, a
// listing or another change, the post action reads that file as it is. Once the file is gone, or cut short
// though still root's alone, the secure value is to be had nowhere else: a listing says so and what to do,
// and does no step with fewer settings, nor does another change; the interrupted command given again does
// the steps with all its settings.
TEST_F(InstallFaultSandboxTest, StepsLeftGetEverySettingTheInterruptedRunWasGiven) {
    const std::vector<std::string> installWithSecret = installWithPassword("S3cret-0f-run");
    const std::string given = givenWithPassword("S3cret-0f-run");
    const std::string seen = "/usr/local/zeq/seen";
    const std::string lost =
        "The parameters file " + parameters +
        " of the interrupted run is gone or was changed, and the secure settings it held "
        "are kept nowhere else. Give the interrupted command again, with the same "
        "settings: it does the steps left with them.";
    // How the file is left to the next run: as made, gone with a reboot, or cut after its first line,
    // root's and 0600 still.
    enum Left { asMade, gone, cut };
    const char* const leftNames[] = {"as made", "gone", "cut"};
    const struct {
        Left left;
        std::vector<std::string> next;
        int code;
    } cases[] = {
        {asMade, {"list"}, 0}, {asMade, removeAll, 0}, {gone, {"list"}, 0},
        {gone, removeAll, 1},  {cut, {"list"}, 0},     {cut, removeAll, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.next) + ", the file left " + leftNames[c.left]);
        startFresh();
        setHook("cp " + parameters + " " + seen + "\n", "/usr/local/zeq/post-hook");
        killInstallerAfterDpkg(installWithSecret);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(testsupport::readFile(parameters), given);
        EXPECT_THAT(testsupport::readFile("/root/.dizadizezeroz/options.ini"),
                    Not(HasSubstr("stats_password")));
        if (c.left == gone)
            fs::remove(parameters);
        if (c.left == cut)
            fs::resize_file(parameters, given.find('\n') + 1);

        const Ran next = run(c.next);
        EXPECT_EQ(next.code, c.code) << next.out;
        EXPECT_THAT(next.out, HasSubstr(interruptedFound));
        if (c.left == asMade) {
            EXPECT_EQ(testsupport::readFile(seen), given);
            EXPECT_FALSE(fs::exists(journal));
            EXPECT_FALSE(fs::exists(parameters));
            continue;
        }
        EXPECT_THAT(next.out, HasSubstr(lost + "\n"));
        EXPECT_THAT(next.out, Not(HasSubstr("The changes were applied successfully.")));
        EXPECT_FALSE(fs::exists(seen));
        EXPECT_TRUE(fs::exists(journal));

        const Ran again = run(installWithSecret);
        EXPECT_EQ(again.code, 0) << again.out;
        EXPECT_EQ(testsupport::readFile(seen), given);
        EXPECT_FALSE(fs::exists(journal));
        EXPECT_FALSE(fs::exists(parameters));
    }
}

// A detectable setting, which options.ini never keeps either, given to an installation whose installer alone
// was killed after dpkg. Once the parameters file is gone, a listing does no step without that value, and
// says so without speaking of secure settings; the interrupted command given again does them with it.
TEST_F(InstallFaultSandboxTest, StepsLeftGetTheDetectableValueTheInterruptedRunWasGiven) {
    testsupport::TempDir copy;
    const std::string detectable = copy.file("source");
    ASSERT_EQ(
        0, packagetest::run("cp -a " + util::shell_quote(hookedSource) + " " + util::shell_quote(detectable) +
                            " && cd " + util::shell_quote(detectable + "/moxel-example") +
                            " && sed -i 's|behaviour=\"secure\"\\(.*\\)>$|behaviour=\"detectable\"\\1>"
                            "<read-setting-value/>|' */debian-12-x86_64.build.inf3"
                            " && grep -q 'behaviour=\"detectable\"' 1.1.0/debian-12-x86_64.build.inf3"));
    server = std::make_unique<testservers::HttpServer>(detectable);
    const std::vector<std::string> installWithDetected = installWithPassword("D3tected-0n-run");
    const std::string given = givenWithPassword("D3tected-0n-run");
    const std::string seen = "/usr/local/zeq/seen";
    setHook("cp " + parameters + " " + seen + "\n", "/usr/local/zeq/post-hook");
    killInstallerAfterDpkg(installWithDetected);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(testsupport::readFile(parameters), given);
    EXPECT_THAT(testsupport::readFile("/root/.dizadizezeroz/options.ini"), Not(HasSubstr("stats_password")));
    fs::remove(parameters);

    const Ran listed = run({"list"});
    EXPECT_EQ(listed.code, 0) << listed.out;
    EXPECT_THAT(
        listed.out,
        HasSubstr("The parameters file " + parameters +
                  " of the interrupted run is gone or was changed, and the values it held of settings "
                  "that Moxel Installer never saves are kept nowhere else. Give the interrupted command "
                  "again, with the same settings: it does the steps left with them.\n"));
    EXPECT_THAT(listed.out, Not(HasSubstr("secure")));
    EXPECT_THAT(listed.out, Not(HasSubstr("The changes were applied successfully.")));
    EXPECT_FALSE(fs::exists(seen));
    EXPECT_TRUE(fs::exists(journal));

    const Ran again = run(installWithDetected);
    EXPECT_EQ(again.code, 0) << again.out;
    EXPECT_EQ(testsupport::readFile(seen), given);
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_FALSE(fs::exists(parameters));
}

// The steps left are done with the values of the interrupted run, which options.ini holds from when its
// change began. A run given a value of its own neither hands it to the post action nor stores it: a listing
// that finishes the steps with the parameters file as made, one that cannot do them without the password
// of the file that is gone, a change refused once they fail, a dry run that goes on while the source of the
// steps is gone.
TEST_F(InstallFaultSandboxTest, StepsLeftTakeNoValueOfTheRunThatFinishesThem) {
    const std::string seen = "/usr/local/zeq/seen";
    const std::string patchHook = "/usr/local/zeq/patch-hook";
    const std::string optionsIni = "/root/.dizadizezeroz/options.ini";
    const std::string given = "site_title=\"Interrupted\"\n";
    const std::string stored = "[moxel-example]\n" + given + "\n\n\n";
    const std::vector<std::string> product{"--select-product-id", "moxel-example", "--set-option",
                                           "site_title=Other"};
    const auto with = [&product](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), product.begin(), product.end());
        return arguments;
    };
    const struct {
        std::vector<std::string> next;
        bool fileGone;
        bool patchFails;
        bool sourceGone;
        int code;
    } cases[] = {
        {with({"--select-release-current", "--show-components", "--show-options"}), false, false, false, 0},
        {with({"--select-release-current", "--show-components", "--show-options"}), true, false, false, 0},
        {with({"--select-release-id", "moxel-example-1.1.0", "--installation-type", "Full"}), false, true,
         false, 1},
        {with({"--select-release-current", "--install-component", "base", "--show-packages"}), false, false,
         true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.next) + (c.fileGone ? ", the file gone" : "") +
                     (c.sourceGone ? ", the source gone" : ""));
        startFresh();
        setHook("cp " + parameters + " " + seen + "\n", "/usr/local/zeq/post-hook");
        testsupport::TempDir copy;
        std::unique_ptr<testservers::HttpServer> copyServer;
        if (c.sourceGone)
            interruptAfterDpkg(installWithSettings, copy, copyServer);
        else
            killInstallerAfterDpkg(installWithSettings);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(testsupport::readFile(optionsIni), stored);
        if (c.fileGone)
            fs::remove(parameters);
        if (c.patchFails)
            setHook("exit 1\n", patchHook);

        const Ran next = run(c.next);
        EXPECT_EQ(next.code, c.code) << next.out;
        EXPECT_THAT(next.out, HasSubstr(interruptedFound));
        if (c.fileGone || c.sourceGone)
            EXPECT_FALSE(fs::exists(seen));
        else
            EXPECT_EQ(testsupport::readFile(seen), given);
        EXPECT_EQ(testsupport::readFile(optionsIni), stored);
        EXPECT_EQ(fs::exists(journal), c.fileGone || c.patchFails || c.sourceGone);
        fs::remove(patchHook);
    }
}

// A record that cannot be finished refuses every change, whichever front end asks for it, the interrupted
// command given again among them: the failure says, on a line of its own after the error, what is left and
// how to give it up, naming the product and the command that removes it from the run's own source, and
// the interrupted command as it was given, its settings' values and passwords masked; it ends as that of a
// run that changed nothing. So does the web wizard launched as a service, and so for a record that cannot
// be read. Ids that would not show as they are reach the console escaped, and the command advised names
// the product itself when pasted into the shell.
TEST_F(InstallFaultSandboxTest, RefusalByARecordSaysWhatToDoAndThatNothingChanged) {
    // A wizard launched all the same would be stopped with the test.
    const testsupport::AdoptedProcesses launched;
    giveTheSourceCredentials();
    const std::string goneSource = "'http://********@127.0.0.1:" + std::to_string(server->port()) + "/gone/";
    const std::string removal = " --source " + goneSource + "products.inf3' --remove-everything)";
    const std::string stepsLeft =
        "The steps left for moxel-example-1.1.0\ncould not be done: they stay noted in "
        "/var/cordavine/run-journal,\nand the next run tries them again; no other change is made\n"
        "before they are done. To give them up, remove that file;\nthe product moxel-example (installer "
        "--select-product-id moxel-example" +
        removal + "\ncan then be removed, and installed again.";
    const std::string unreadable =
        "The steps an earlier run of Moxel Installer left are noted in\n/var/cordavine/run-journal, which "
        "cannot be read:\nthey cannot be done, and no change is made while the file is there.\nTo give them "
        "up, remove that file.";
    // A product id and a release id of a source's that would reorder the console line were they shown as
    // they are: the release is shown escaped, the product's command with escapes the shell reads back. The
    // id also starts as an option would and holds a quote, a backslash, a printf directive and a byte
    // that is no UTF-8.
    const std::string oddProduct = "-moxel\u202e'x\\%s"
                                   "\xff"
                                   "y";
    const std::string oddStepsLeft =
        "The steps left for moxel\\u202e-1.1.0\ncould not be done: they stay noted in "
        "/var/cordavine/run-journal,\nand the next run tries them again; no other change is made\n"
        "before they are done. To give them up, remove that file;\n"
        "the product -moxel\\u202e'x\\%s\\xffy (installer "
        "--select-product-id ";
    const std::vector<std::string> installWithSecret{
        "install", "moxel-example", "1.1.0", "--preset", "Full", "--options", "stats_password=S3cret-0f-run"};
    std::string interruptedArguments;
    for (const std::string& argument : installWithSecret)
        interruptedArguments += "argument " + util::escape_c_string(argument) + "\n";
    interruptedArguments += "argument \"--source\"\nargument " + util::escape_c_string(source()) + "\n";
    const std::string givenAgain =
        stepsLeft +
        "\nThe interrupted command, the values of its settings and its passwords masked:\ninstaller "
        "install moxel-example 1.1.0 --preset Full --options 'stats_password=********' --source "
        "'http://********@127.0.0.1:" +
        std::to_string(server->port()) + "/'\n";
    const std::string goneRecord = "format 3\nstages \"post\" \"patches\" \"examine\"\nsource \"" + source() +
                                   "gone/products.inf3\"\nrelease \"moxel-example\" \"moxel-example-1.1.0\"\n"
                                   "install \"moxel-example\" \"base\"\n";
    const struct {
        std::string content;
        std::string said;
        std::string product;
        std::vector<std::string> interrupted;
    } records[] = {
        {goneRecord + "end\n", stepsLeft + "\n", "", {}},
        {"format 3\nstages \"post\" \"patches\" \"examine\"\nsource \"" + source() +
             "gone/products.inf3\"\nrelease " + util::escape_c_string(oddProduct) +
             " \"moxel\\xe2\\x80\\xae-1.1.0\"\ninstall " + util::escape_c_string(oddProduct) +
             " \"base\"\nend\n",
         oddStepsLeft,
         oddProduct,
         {}},
        {"<journal/>\n", unreadable + "\n", "", {}},
        {goneRecord + interruptedArguments + "end\n", givenAgain, "", installWithSecret},
    };
    for (const auto& record : records) {
        for (const std::vector<std::string>& refused :
             {record.interrupted.empty() ? removeAll : record.interrupted, {"--service-mode"}}) {
            SCOPED_TRACE(::testing::PrintToString(refused) + "\n" + record.content);
            testsupport::writeFile(journal, record.content);
            const Ran ran = run(refused);
            EXPECT_EQ(ran.code, 1) << ran.out;
            EXPECT_THAT(ran.out, HasSubstr("\n" + record.said));
            EXPECT_THAT(ran.out, Not(HasSubstr("\u202e")));
            EXPECT_THAT(ran.out, Not(HasSubstr("S3cret")));
            EXPECT_THAT(ran.out, HasSubstr("Visit https://support.moxel.example/ to search for a solution."));
            EXPECT_THAT(ran.out, Not(::testing::ContainsRegex("packages (were installed|again)")));
            EXPECT_EQ(testsupport::readFile(journal), record.content);
            if (record.product.empty())
                continue;
            // The command advised, pasted into bash or sh, names the product.
            const std::string::size_type from = ran.out.find(record.said);
            const std::string::size_type to = ran.out.find(removal, from);
            ASSERT_NE(to, std::string::npos) << ran.out;
            const std::string word =
                ran.out.substr(from + record.said.size(), to - from - record.said.size());
            EXPECT_EQ(utf8::one_line_text(word), word);
            for (const char* shell : {"bash", "sh"}) {
                testsupport::TempDir dir;
                testsupport::writeFile(dir.file("word"), "printf %s " + word + "\n");
                EXPECT_EQ(testsupport::captureCommand(std::string(shell) + " " + dir.file("word")).output,
                          record.product)
                    << shell << ": " << word;
            }
        }
    }
}

// The refusal names each product of the record with the join the locale has for products, which the
// fragment of each product, a noun and its command in parentheses, fits. In Hebrew a left-to-right mark
// follows each command, so that its closing parenthesis stays at its end before the Hebrew words.
TEST_F(InstallFaultSandboxTest, RefusalJoinsTheProductsOfARecordAsTheLocaleDoes) {
    const std::string removal = " --source 'http://127.0.0.1:" + std::to_string(server->port()) +
                                "/gone/products.inf3' --remove-everything";
    testsupport::writeFile(journal,
                           "format 3\nstages \"post\"\nsource \"" + source() +
                               "gone/products.inf3\"\nrelease \"moxel-example\" \"moxel-example-1.1.0\"\n"
                               "release \"moxel-other\" \"moxel-other-2.0\"\n"
                               "install \"moxel-example\" \"base\"\ninstall \"moxel-other\" \"base\"\nend\n");
    const std::string example = "moxel-example (installer --select-product-id moxel-example" + removal + ")";
    const std::string other = "moxel-other (installer --select-product-id moxel-other" + removal + ")";
    const std::string wideExample =
        "製品 moxel-example（installer --select-product-id moxel-example" + removal + "）";
    const std::string wideOther =
        "製品 moxel-other（installer --select-product-id moxel-other" + removal + "）";
    const std::pair<const char*, std::string> locales[] = {
        {"en_US", ";\nthe product " + example + " and the product " + other + "\ncan then be removed"},
        {"he_IL",
         ";\nלאחר מכן ניתן להסיר ולהתקין מחדש את\nהמוצר " + example + "\u200e והמוצר " + other + "\u200e."},
        {"ja_JP", "その後、\n" + wideExample + "と" + wideOther + "\nを削除して再びインストールできます。"},
    };
    for (const auto& [locale, said] : locales) {
        SCOPED_TRACE(locale);
        environment = {std::string("LC_ALL=") + locale + ".UTF-8"};
        const Ran ran = run(removeAll);
        EXPECT_EQ(ran.code, 1) << ran.out;
        EXPECT_THAT(ran.out, HasSubstr(said));
    }
}

// Steps that cannot be done, the source of the run that left them being gone, stay noted whatever runs from
// another source: a listing says so and goes on, and every other change is refused before it changes
// anything, so that none writes a record of its own over them. A removal and an installation, each from a
// copy of the source that is taken away once its installer alone was killed after dpkg: the installation
// that would have gone on with the removal's record on disk is refused. Once the copy is back the steps are
// done as an uninterrupted run does them, a failing patch keeping them noted once more.
TEST_F(InstallFaultSandboxTest, StepsThatCannotBeDoneStayNotedWhateverRunsInBetween) {
    ASSERT_EQ(run(installWithSettings).code, 0);
    const std::string installedState = runState();
    ASSERT_EQ(run(removeAll).code, 0);
    const std::string removedState = runState();
    // The checks that run always, after the failed patch too, add a line.
    const std::string checkedOnce = "checks:\nchecked\n";
    std::string checkedTwice = installedState;
    checkedTwice.replace(checkedTwice.find(checkedOnce), checkedOnce.size(), checkedOnce + "checked\n");
    const std::string bothInstalled = "moxel-example-core 1.1.0-1 ii \nmoxel-example-web 1.1.0-1 ii \n";
    const std::string notDone =
        "The steps left for moxel-example-1.1.0\ncould not be done: they stay noted in "
        "/var/cordavine/run-journal,\nand the next run tries them again; no other "
        "change is made\nbefore they are done. To give them up, remove that file";
    const struct {
        const char* interrupted;
        std::vector<std::string> arguments;
        std::string left;
        const char* patchHook;
        std::string finished;
    } cases[] = {
        {"removal", removeAll, "", nullptr, removedState},
        {"installation", installWithSettings, bothInstalled, "exit 1\n", checkedTwice},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interrupted);
        startFresh();
        if (c.arguments == removeAll) {
            ASSERT_EQ(run(installWithSettings).code, 0);
        }
        testsupport::TempDir copy;
        std::unique_ptr<testservers::HttpServer> copyServer;
        interruptAfterDpkg(c.arguments, copy, copyServer);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(installed(), c.left);
        const std::string noted = testsupport::readFile(journal);

        const Ran listed = run({"list"});
        EXPECT_EQ(listed.code, 0) << listed.out;
        EXPECT_THAT(listed.out, HasSubstr(notDone));
        EXPECT_THAT(listed.out, HasSubstr("\nmoxel-example (Moxel Example)"));
        for (const std::vector<std::string>& change : {installFull, removeAll}) {
            const Ran refused = run(change);
            EXPECT_EQ(refused.code, 1) << refused.out;
            EXPECT_THAT(refused.out, HasSubstr(notDone));
            EXPECT_EQ(installed(), c.left);
            EXPECT_EQ(testsupport::readFile(journal), noted);
        }

        fs::rename(copy.file("away"), copy.file("source"));
        if (c.patchHook) {
            setHook(c.patchHook, "/usr/local/zeq/patch-hook");
            const Ran failed = run({"list"});
            EXPECT_EQ(failed.code, 0) << failed.out;
            EXPECT_THAT(failed.out, HasSubstr(notDone));
            EXPECT_TRUE(fs::exists(journal));
            fs::remove("/usr/local/zeq/patch-hook");
        }
        const Ran finished = run({"list"});
        EXPECT_EQ(finished.code, 0) << finished.out;
        EXPECT_THAT(finished.out, HasSubstr(c.left.empty() ? removalFound : interruptedFound));
        EXPECT_EQ(runState(), c.finished);
    }
}

// Steps given up as the run advises, when their source is gone: without the journal and the parameters
// file it names, the product the interrupted installation left can be removed, and installed again.
TEST_F(InstallFaultSandboxTest, StepsGivenUpAsAdvisedLeaveAProductToRemoveAndInstallAgain) {
    testsupport::TempDir copy;
    std::unique_ptr<testservers::HttpServer> copyServer;
    interruptAfterDpkg(installWithSettings, copy, copyServer);
    if (HasFatalFailure())
        return;
    const std::string bothInstalled = "moxel-example-core 1.1.0-1 ii \nmoxel-example-web 1.1.0-1 ii \n";
    ASSERT_EQ(installed(), bothInstalled);

    const Ran listed = run({"list"});
    EXPECT_EQ(listed.code, 0) << listed.out;
    const std::string advice =
        "To give them up, remove that file and\n" + parameters +
        ";\nthe product moxel-example (installer --select-product-id moxel-example "
        "--source 'http://127.0.0.1:" +
        std::to_string(copyServer->port()) +
        "/products.inf3' --remove-everything)\ncan then be removed, and installed again.";
    EXPECT_THAT(listed.out, HasSubstr(advice));
    fs::remove(journal);
    fs::remove(parameters);

    const Ran removed = run(removeAll);
    EXPECT_EQ(removed.code, 0) << removed.out;
    EXPECT_EQ(installed(), "");
    const Ran again = run(installWithSettings);
    EXPECT_EQ(again.code, 0) << again.out;
    EXPECT_EQ(installed(), bothInstalled);
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_FALSE(fs::exists(parameters));
}

// A journal that cannot be read tells nothing of the steps it notes, nor of the command that left them.
// A listing says so and goes on; a change, which might repeat the interrupted one, is refused before
// anything is changed. The file stays for the administrator to remove.
TEST_F(InstallFaultSandboxTest, UnreadableJournalLetsOnlyListingsGoOn) {
    const std::string unreadable =
        "The steps an earlier run of Moxel Installer left are noted in\n/var/cordavine/run-journal, which "
        "cannot be read:\nthey cannot be done, and no change is made while the file is there.\nTo give them "
        "up, remove that file.";
    const struct {
        const char* content;
        const char* reason;
    } journals[] = {
        {"<journal/>\n", "unknown line '<journal/>'"},
        {"stages pkgs post patches examine\nrelease moxel-example\n", "unknown line 'release moxel-example'"},
        {"", "no line of stages"},
    };
    for (const auto& planted : journals) {
        SCOPED_TRACE(planted.content);
        testsupport::writeFile(journal, planted.content);
        const std::string failure =
            "Failed to read the file /var/cordavine/run-journal: " + std::string(planted.reason) + ".";

        const Ran listed = run({"list"});
        EXPECT_EQ(listed.code, 0) << listed.out;
        EXPECT_THAT(listed.out, HasSubstr(unreadable + "\n" + failure + "\n"));
        EXPECT_THAT(listed.out, HasSubstr("\nmoxel-example (Moxel Example)"));

        const std::string before = systemState();
        const Ran refused = run(installWithSettings);
        EXPECT_EQ(refused.code, 1) << refused.out;
        EXPECT_THAT(refused.out, HasSubstr(unreadable + "\n"));
        EXPECT_THAT(refused.out, HasSubstr("ERROR: " + failure));
        EXPECT_EQ(installed(), "");
        EXPECT_EQ(systemState(), before);
        EXPECT_FALSE(fs::exists(parameters));
        EXPECT_EQ(testsupport::readFile(journal), planted.content);
    }
}

// A journal that others could have written is passed over with one warning, though the run looks for
// the journal's parameters files too.
TEST_F(InstallFaultSandboxTest, UntrustedJournalIsWarnedAboutOnce) {
    testsupport::writeFile(journal,
                           "stages post patches examine\nrelease moxel-example moxel-example-1.1.0\n");
    ASSERT_EQ(chmod(journal.c_str(), 0666), 0);
    const std::string warning = "Warning: /var/cordavine/run-journal is not used:\nit is not a regular file "
                                "that only root may change.";

    const Ran ran = run(installWithSettings);
    EXPECT_EQ(ran.code, 0) << ran.out;
    const size_t first = ran.out.find(warning);
    ASSERT_NE(first, std::string::npos) << ran.out;
    EXPECT_EQ(ran.out.find(warning, first + 1), std::string::npos) << ran.out;
    EXPECT_THAT(installed(), HasSubstr("moxel-example-web 1.1.0-1 ii "));
    EXPECT_FALSE(fs::exists(journal));
}

// An installation from a source that asks for a user and password, killed in its package
// transaction; the journal that holds the source is root's alone. The next run names another source,
// which does not offer the product: the interrupted run is finished from its own source all the same.
TEST_F(InstallFaultSandboxTest, RunKilledIsFinishedFromItsOwnSourceWhateverTheNextRunNames) {
    giveTheSourceCredentials();
    ASSERT_EQ(run(installWithSettings).code, 0);
    const std::string uninterrupted = runState();

    startFresh();
    setWaitingHook();
    testsupport::TempDir dir;
    auto killed = start(installWithSettings, dir.file("out"));
    ASSERT_TRUE(hookReached());
    killRun(killed->pid());
    EXPECT_EQ(killed->wait(), 128 + SIGKILL);
    fs::remove(hook);
    testsupport::writeFile("/usr/local/zeq/go", "");
    struct stat journalFile;
    ASSERT_EQ(stat(journal.c_str(), &journalFile), 0);
    EXPECT_EQ(journalFile.st_mode & 07777, 0600u);
    EXPECT_THAT(testsupport::readFile(journal), HasSubstr("\nsource \"" + source() + "products.inf3\"\n"));

    testsupport::TempDir other;
    testsupport::writeFile(other.file("products.inf3"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                        "<vendors><vendor><products/></vendor></vendors>\n");
    const std::unique_ptr<testservers::HttpServer> original = std::move(server);
    server = std::make_unique<testservers::HttpServer>(other.path());
    sourceCredentials.clear();
    const Ran again = run({"list"});
    EXPECT_THAT(again.out, HasSubstr(interruptedFound));
    EXPECT_THAT(again.out, Not(HasSubstr("There is no product")));
    fs::remove("/usr/local/zeq/go");
    fs::remove("/usr/local/zeq/reached");
    EXPECT_EQ(runState(), uninterrupted);
}

// The parameters file is one the installer makes itself: a file, a link, a directory or a pipe that
// is at the path the build names is refused before anything is changed, the apt configuration
// included, and stays as it was.
TEST_F(InstallFaultSandboxTest, ForeignFileAtTheParametersPathIsRefusedBeforeAptIsConfigured) {
    const std::string unrelated = "/usr/local/zeq/notes";
    testsupport::writeFile(unrelated, "an administrator's notes\n");
    const std::function<void()> plant[] = {
        [&] { testsupport::writeFile(parameters, "an administrator's file\n"); },
        [&] { ASSERT_EQ(symlink(unrelated.c_str(), parameters.c_str()), 0); },
        [&] { ASSERT_TRUE(fs::create_directory(parameters)); },
        [&] { ASSERT_EQ(mkfifo(parameters.c_str(), 0600), 0); },
    };
    const std::string before = systemState();
    for (const auto& put : plant) {
        put();
        const std::string planted = entryAt(parameters);
        const Ran refused = run(installWithSettings);
        SCOPED_TRACE(planted + refused.out);
        EXPECT_EQ(refused.code, 1);
        EXPECT_THAT(
            refused.out,
            HasSubstr("The file " + parameters +
                      " is in the way of the parameters file of moxel-example. Moxel Installer makes that "
                      "file itself and removes it after the installation, and it does not touch a file it "
                      "did not make. Move the file away, then run the installer again."));
        EXPECT_EQ(entryAt(parameters), planted);
        EXPECT_EQ(testsupport::readFile(unrelated), "an administrator's notes\n");
        EXPECT_EQ(installed(), "");
        EXPECT_EQ(systemState(), before);
        fs::remove(parameters);
    }
}

// A build may name its parameters file by any absolute path, such as one under /tmp: the product's
// scripts find the values there while they run, and the file goes at the end.
TEST_F(InstallFaultSandboxTest, ParametersFileUnderTmpIsHandedToTheScripts) {
    testsupport::TempDir copy;
    const std::string description = copy.file("source/moxel-example/1.1.0/debian-12-x86_64.build.inf3");
    ASSERT_EQ(
        0, packagetest::run("cp -a " + util::shell_quote(hookedSource) + " " +
                            util::shell_quote(copy.file("source")) +
                            " && sed -i 's|parameters_file=\"moxel-example.settings\"|parameters_file=\"/tmp/"
                            "moxel-example.settings\"|' " +
                            util::shell_quote(description)));
    ASSERT_THAT(testsupport::readFile(description),
                HasSubstr("parameters_file=\"/tmp/moxel-example.settings\""));
    server = std::make_unique<testservers::HttpServer>(copy.file("source"));
    setHook("cp /tmp/moxel-example.settings /usr/local/zeq/seen\n");

    const Ran installedRun = run(installWithSettings);
    EXPECT_EQ(installedRun.code, 0) << installedRun.out;
    EXPECT_EQ(testsupport::readFile("/usr/local/zeq/seen"), "site_title=\"Interrupted\"\n");
    EXPECT_FALSE(fs::exists("/tmp/moxel-example.settings"));
    EXPECT_FALSE(fs::exists(parameters));
}

// While a run from a source with a user and password installs, no other user learns them from what the
// run starts or writes: no other process's command line holds them, every file that holds them is root's
// alone, and the package scripts and the post action, which do not fetch from the source, do not inherit
// them. The hooks of both steps note what they see (the pattern they look for split, so that the hooks
// themselves do not hold it); afterwards the log holds the source with its user information masked.
TEST_F(InstallFaultSandboxTest, SourceCredentialsReachNoCommandLineNoSharedFileAndNoScript) {
    giveTheSourceCredentials();
    const std::string notes = "/usr/local/zeq/seen-";
    const std::string places =
        "/etc /var/lib/apt /var/cache/apt /var/log /var/cordavine /usr/local/zeq /root "
        "/var/cache/cordavine_installer /opt /tmp";
    // The checkout and its build hold this test's own text of the password; they may be under /tmp.
    const std::string checkout = util::shell_quote("^" + util::regex_escape(MOXEL_SOURCE_DIR) + "/") +
                                 " -e " + util::shell_quote("^" + util::regex_escape(MOXEL_BINARY_DIR) + "/");
    for (const std::string step : {"postinst-hook", "post-hook"})
        setHook("for f in /proc/[0-9]*/cmdline; do tr '\\0' ' ' <\"$f\"; echo; done >" + notes + step +
                    "-cmdlines\nenv >" + notes + step + "-env\ngrep -rlsF S0urce''Pw " + places +
                    " | grep -v -E -e '^/tmp/moxel-test\\.' -e '^" + notes + "' -e " + checkout +
                    " | xargs -r stat -c '%a %U %n' >" + notes + step + "-files\n",
                "/usr/local/zeq/" + step);

    const Ran ran = run(installFull);
    ASSERT_EQ(ran.code, 0) << ran.out;
    // The password is on the command line the administrator typed, and nowhere else.
    std::string typed = installer + " ";
    for (const std::string& argument : installFull)
        typed += argument + " ";
    typed += "--source " + source() + " \n";
    for (const std::string step : {"postinst-hook", "post-hook"}) {
        SCOPED_TRACE(step);
        std::string commandLines = testsupport::readFile(notes + step + "-cmdlines");
        const size_t own = commandLines.find(typed);
        ASSERT_NE(own, std::string::npos) << commandLines;
        commandLines.erase(own, typed.size());
        EXPECT_THAT(commandLines, HasSubstr("/usr/local/zeq/" + step));
        EXPECT_THAT(commandLines, Not(HasSubstr("S0urcePw")));
        EXPECT_THAT(testsupport::readFile(notes + step + "-env"), Not(HasSubstr("S0urcePw")));
        std::istringstream files(testsupport::readFile(notes + step + "-files"));
        for (std::string file; std::getline(files, file);)
            EXPECT_THAT(file, ::testing::StartsWith("600 root "))
                << "a file others may read holds the password";
    }
    // The apt list file holds them while the packages are installed.
    EXPECT_THAT(testsupport::readFile(notes + std::string("postinst-hook-files")),
                HasSubstr("600 root /etc/apt/sources.list.d/50vx_dizadizezeroz.list\n"));
    const std::string logged = testsupport::readFile("/var/log/moxel/install/dizadizezeroz3.log");
    EXPECT_THAT(logged, HasSubstr("http://********@127.0.0.1:"));
    EXPECT_THAT(logged, Not(HasSubstr("S0urcePw")));
}

TEST_F(InstallFaultSandboxTest, ServerStoppingMidDownloadLeavesTheSystemUnchanged) {
    const std::string before = configurationState();
    server->setRules("{\"" + webDeb + "\": [{\"stall\": 300}]}");
    testsupport::TempDir dir;
    auto stopped = start(installFull, dir.file("out"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return downloadtest::requestsFor(*server, webDeb) > 0; },
                                       "the package's download to start", std::chrono::minutes(2)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    server->stop();

    EXPECT_EQ(stopped->wait(), 1);
    EXPECT_THAT(testsupport::readFile(dir.file("out")), HasSubstr(packagesFailed));
    EXPECT_EQ(installed(), "");
    EXPECT_EQ(configurationState(), before);
}

// Ctrl-C while apt-get downloads the packages, before dpkg has begun: the run takes back what it set up and
// its change is cancelled, so that the next run, a listing, installs nothing and tells of no earlier run.
// Ctrl-C while dpkg runs, or once a prep action has run, leaves the steps noted, and the run says so; the
// next listing does them first and tells so.
TEST_F(InstallFaultSandboxTest, InterruptionCancelsARunThatChangedNothingAndLeavesTheStepsOfOneThatDid) {
    const std::string noted =
        "The steps left for moxel-example-1.0.0 stay noted in\n/var/cordavine/run-journal, "
        "and the next run of Moxel Installer does them first.";
    const std::string found = "An earlier run of Moxel Installer was stopped before it finished\n"
                              "installing moxel-example-1.0.0.\n"
                              "The steps it left, noted in /var/cordavine/run-journal, are done first.";
    // The hooked source with a prep action in its Debian builds.
    testsupport::TempDir copy;
    const std::string addPrepAction =
        "s|^  <bootstrapper>$|&\\n    <action sequence=\"prep\" exec-cmd=\"echo "
        "prepared \\&gt;\\&gt; /usr/local/zeq/prep-done\"/>|";
    const std::string descriptions =
        util::shell_quote(copy.file("source/moxel-example")) + "/*/debian-12-x86_64.build.inf3";
    ASSERT_EQ(0, packagetest::run("cp -a " + util::shell_quote(hookedSource) + " " +
                                  util::shell_quote(copy.file("source")) + " && sed -i " +
                                  util::shell_quote(addPrepAction) + " " + descriptions +
                                  " && grep -q 'sequence=\"prep\"' " + descriptions));
    auto withPrep = std::make_unique<testservers::HttpServer>(copy.file("source"));
    const struct {
        const char* moment;
        bool prepAction;
        bool inDpkg;
    } cases[] = {
        {"the download", false, false},
        {"dpkg", false, true},
        {"the download after a prep action", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.moment);
        startFresh();
        // Each run downloads the packages anew.
        ASSERT_EQ(0, packagetest::run("apt-get clean"));
        if (c.prepAction)
            std::swap(server, withPrep);
        const std::string before = configurationState();
        if (c.inDpkg)
            setWaitingHook();
        else
            server->setRules("{\"" + webDeb + "\": [{\"stall\": 300}]}");
        testsupport::TempDir dir;
        auto interrupted = start(installFull, dir.file("out"));
        ASSERT_TRUE(
            c.inDpkg ? hookReached()
                     : testsupport::waitUntil([&] { return downloadtest::requestsFor(*server, webDeb) > 0; },
                                              "the web package's download to start", std::chrono::minutes(2)))
            << testsupport::readFile(dir.file("out"));
        kill(interrupted->pid(), SIGINT);
        // The dpkg that apt started goes on once its hook lets it, the run ended or not.
        if (c.inDpkg)
            testsupport::writeFile("/usr/local/zeq/go", "");
        EXPECT_EQ(interrupted->wait(std::chrono::minutes(2)), 2);
        server->setRules("{}");
        const std::string said = testsupport::readFile(dir.file("out"));
        EXPECT_THAT(said, HasSubstr("ERROR: Interrupted by user"));
        const bool left = c.inDpkg || c.prepAction;
        EXPECT_EQ(said.find(noted) != std::string::npos, left) << said;
        EXPECT_EQ(fs::exists(journal), left);
        EXPECT_EQ(fs::exists("/usr/local/zeq/prep-done"), c.prepAction);
        if (c.prepAction)
            std::swap(server, withPrep);
        if (!left) {
            EXPECT_EQ(installed(), "");
            EXPECT_EQ(configurationState(), before);
            const Ran listed = run({"list"});
            EXPECT_EQ(listed.code, 0) << listed.out;
            EXPECT_THAT(listed.out, Not(HasSubstr("An earlier run")));
            EXPECT_EQ(installed(), "");
        }
        if (c.inDpkg) {
            const Ran listed = run({"list"});
            EXPECT_EQ(listed.code, 0) << listed.out;
            EXPECT_THAT(listed.out, HasSubstr(found));
            EXPECT_EQ(installed(), std::string(core) + web);
            EXPECT_FALSE(fs::exists(journal));
            fs::remove("/usr/local/zeq/go");
            fs::remove("/usr/local/zeq/reached");
        }
    }
}

// Ctrl-C pressed twice while apt-get downloads: the second comes while the checks after the failure run.
// The run changed nothing, so its change is still cancelled, and the next run, a listing, installs nothing.
TEST_F(InstallFaultSandboxTest, SecondInterruptionDuringTheFailureChecksStillCancelsARunThatChangedNothing) {
    const std::string postCheck = "/moxel-example/1.0.0/examine/post-check.sh";
    ASSERT_EQ(0, packagetest::run("apt-get clean"));
    server->setRules("{\"" + webDeb + "\": [{\"stall\": 300}], \"" + postCheck +
                     "\": [{\"hold\": \"/usr/local/zeq/never\"}]}");
    testsupport::TempDir dir;
    auto interrupted = start(installFull, dir.file("out"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return downloadtest::requestsFor(*server, webDeb) > 0; },
                                       "the web package's download to start", std::chrono::minutes(2)));
    kill(interrupted->pid(), SIGINT);
    ASSERT_TRUE(testsupport::waitUntil([&] { return downloadtest::requestsFor(*server, postCheck) > 0; },
                                       "the check after the failure to be fetched", std::chrono::minutes(2)))
        << testsupport::readFile(dir.file("out"));
    kill(interrupted->pid(), SIGINT);
    EXPECT_EQ(interrupted->wait(std::chrono::minutes(2)), 2);
    server->setRules("{}");
    EXPECT_THAT(testsupport::readFile(dir.file("out")), HasSubstr("ERROR: Interrupted by user"));
    EXPECT_FALSE(fs::exists(journal));

    const Ran listed = run({"list"});
    EXPECT_EQ(listed.code, 0) << listed.out;
    EXPECT_THAT(listed.out, Not(HasSubstr("An earlier run")));
    EXPECT_EQ(installed(), "");
}

TEST_F(InstallFaultSandboxTest, FailingMaintainerScriptEndsInThePackagesError) {
    setHook("echo 'web configuration refused' >&2\nexit 1\n");
    const Ran failed = run(installFull);

    EXPECT_EQ(failed.code, 1);
    EXPECT_THAT(failed.out, HasSubstr("web configuration refused"));
    EXPECT_THAT(failed.out, HasSubstr(packagesFailed));
    EXPECT_EQ(installed(), std::string(core) + "moxel-example-web 1.0.0-1 iF \n");
}

// Ctrl-C while apt-get update waits for a server that accepts and never answers: the run ends as
// interrupted, and apt-get goes with it, together with every other process the run had started.
TEST_F(InstallFaultSandboxTest, InterruptStopsTheIndexUpdateWithAllItStarted) {
    testsupport::TempDir nothing;
    testservers::HttpServer silent(nothing.path());
    silent.setRules("{\"/dists/hang/InRelease\": [{\"silent\": true}]}");
    testsupport::writeFile("/etc/apt/sources.list.d/hang.list",
                           "deb [trusted=yes] " + silent.url() + " hang main\n");
    testsupport::TempDir dir;
    auto interrupted = start(installFull, dir.file("out"));
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return downloadtest::requestsFor(silent, "/dists/hang/InRelease") > 0; },
                               "apt-get update to ask the silent repository", std::chrono::minutes(2)));
    std::map<pid_t, std::string> started;
    for (const pid_t pid : testsupport::descendantsOf(interrupted->pid())) {
        std::string commandLine = testsupport::readFile("/proc/" + std::to_string(pid) + "/cmdline");
        std::replace(commandLine.begin(), commandLine.end(), '\0', ' ');
        started[pid] = commandLine;
    }
    ASSERT_TRUE(std::any_of(started.begin(), started.end(), [](const auto& process) {
        return process.second.find("apt-get") != std::string::npos;
    })) << "no apt-get among the run's processes";

    kill(interrupted->pid(), SIGINT);
    EXPECT_EQ(interrupted->wait(std::chrono::minutes(2)), 2);
    EXPECT_THAT(testsupport::readFile(dir.file("out")), HasSubstr("ERROR: Interrupted by user"));
    for (const auto& [pid, commandLine] : started)
        EXPECT_TRUE(testsupport::waitUntil([pid = pid] { return !testsupport::isAlive(pid); },
                                           "process " + std::to_string(pid) + " (" + commandLine + ") to end",
                                           std::chrono::seconds(20)));
}

TEST_F(InstallFaultSandboxTest, HangupOfTheSessionDoesNotStopThePackageTransaction) {
    setWaitingHook();
    testsupport::TempDir dir;
    auto hungUp = start(installFull, dir.file("out"));
    ASSERT_TRUE(hookReached());
    kill(-hungUp->pid(), SIGHUP);
    testsupport::writeFile("/usr/local/zeq/go", "");

    // No termination check follows the installation phase: the run ends as it would have.
    EXPECT_EQ(hungUp->wait(), 0) << testsupport::readFile(dir.file("out"));
    EXPECT_EQ(installed(), std::string(core) + web);
}

// A step after the installation that asks on the terminal, as a password prompt does (without echo):
// the installer in the terminal's foreground, its own input redirected, gives the step the terminal;
// Ctrl-C at the question ends the run as interrupted; in the terminal's background the installer cannot
// give it the terminal, and ends the step saying why.
TEST_F(InstallFaultSandboxTest, StepThatAsksOnTheTerminalGetsItFromTheInstallerInItsForeground) {
    const std::string asks = "stty -echo </dev/tty; printf 'Your answer: ' >/dev/tty; read answer </dev/tty; "
                             "stty echo </dev/tty; echo \"$answer\" > /usr/local/zeq/answer\n";
    const std::string postHook = "/usr/local/zeq/post-hook";
    const std::string applied = "The changes were applied successfully.";
    const std::string interrupted = "ERROR: Interrupted by user";
    struct Case {
        const char* what;
        std::string hook;
        bool background;
        std::string keys;
        std::string exit;
        std::string said;
        std::string answer;
    };
    const Case cases[] = {
        {"action answered", postHook, false, "yes Enter", "EXIT:0", applied, "yes\n"},
        {"check answered", "/usr/local/zeq/check-hook", false, "yes Enter", "EXIT:0", applied, "yes\n"},
        {"Ctrl-C at the action's question", postHook, false, "C-c", "EXIT:2", interrupted, ""},
        {"installer in the background", postHook, true, "", "EXIT:1",
         "The external command 'if' stopped to use the terminal, which Moxel Installer cannot give it: Moxel "
         "Installer does not run in the foreground of a terminal. The command was ended.",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startFresh();
        setHook(asks, c.hook);
        testsupport::TempDir dir;
        const std::string installer = "sh -c " + util::shell_quote(commandLine(installFull, dir.file("out")));
        testsupport::Terminal terminal;
        // The shell stays, whatever the keys, to tell the installer's exit status.
        const std::string run = c.background
                                    ? "bash -c " + util::shell_quote("set -m; " + installer + " & wait $!")
                                    : "trap : INT; " + installer;
        ASSERT_EQ(terminal.run(run + "; echo EXIT:$?; exec sleep 600"), 0);
        if (!c.keys.empty()) {
            // The question shows once the step holds the terminal: stty waits for it.
            const std::string asked = terminal.waitFor("Your answer: ", 2400);
            ASSERT_NE(asked.find("Your answer: "), std::string::npos) << asked;
            terminal.sendKeys(c.keys);
        }
        const std::string screen = terminal.waitFor("EXIT:", 2400);
        const size_t exit = screen.find("EXIT:");
        ASSERT_NE(exit, std::string::npos) << screen;
        EXPECT_EQ(screen.substr(exit, screen.find('\n', exit) - exit), c.exit) << screen;
        EXPECT_THAT(testsupport::readFile(dir.file("out")), HasSubstr(c.said));
        EXPECT_EQ(testsupport::readFile("/usr/local/zeq/answer"), c.answer);
    }
}

// The step that a hook runs, which notes its PID, and the installer that runs the step's shell.
struct HookedStep {
    HookedStep() : step(std::stoi(testsupport::readFile("/usr/local/zeq/hook-pid"))) {
        installer = testsupport::processIds(testsupport::processIds(step).parent).parent;
    }

    ::testing::AssertionResult holdsTheTerminal(pid_t holder, const std::string& who) const {
        return testsupport::waitUntil(
            [&] {
                const pid_t group = testsupport::processIds(holder).group;
                return group != 0 && testsupport::processIds(step).terminalForeground == group;
            },
            who + " to hold the terminal");
    }

    // The installer listens in the group that holds the terminal: a child of the installer that leads no
    // group of its own is there, which runs `program` when one is named.
    ::testing::AssertionResult listensInTheForeground(const std::string& program = "") const {
        return testsupport::waitUntil(
            [&] {
                const pid_t holder = testsupport::processIds(step).terminalForeground;
                if (holder <= 0 ||
                    (!program.empty() &&
                     testsupport::readFile("/proc/" + std::to_string(holder) + "/comm") != program + "\n"))
                    return false;
                for (const pid_t child : testsupport::childrenOf(installer))
                    if (child != holder && testsupport::processIds(child).group == holder)
                        return true;
                return false;
            },
            "the installer to listen in the group that holds the terminal" +
                (program.empty() ? "" : ", led by " + program));
    }

    pid_t step;
    pid_t installer;
};

const std::string notesHookPid = "echo $$ > /usr/local/zeq/hook-pid\n";

// A step that asks through a helper in a process group of its own, as timeout(1) makes one: the helper
// gets the terminal, and once it has ended the terminal is the installer's again while the step goes on.
// Ctrl-C, typed at the helper's question or after it, interrupts the run.
TEST_F(InstallFaultSandboxTest, CtrlCTypedAfterAHelperAskedOnTheTerminalInterruptsTheRun) {
    const std::string asks = notesHookPid +
                             "timeout 60 sh -c 'printf \"Your answer: \" >/dev/tty; read answer </dev/tty; "
                             "echo \"$answer\" > /usr/local/zeq/answer'\n"
                             "touch /usr/local/zeq/asked\n"
                             "sleep 60\n";
    struct Case {
        const char* what;
        bool answered;
        std::string answer;
    };
    const Case cases[] = {
        {"Ctrl-C at the helper's question", false, ""},
        {"Ctrl-C once the helper has its answer", true, "yes\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startFresh();
        setHook(asks, "/usr/local/zeq/post-hook");
        testsupport::TempDir dir;
        const std::string installer = "sh -c " + util::shell_quote(commandLine(installFull, dir.file("out")));
        testsupport::Terminal terminal;
        ASSERT_EQ(terminal.run("trap : INT; " + installer + "; echo EXIT:$?; exec sleep 600"), 0);
        const std::string asked = terminal.waitFor("Your answer: ", 2400);
        ASSERT_NE(asked.find("Your answer: "), std::string::npos) << asked;
        if (c.answered) {
            terminal.sendKeys("yes Enter");
            ASSERT_TRUE(testsupport::waitUntil([] { return fs::exists("/usr/local/zeq/asked"); },
                                               "the helper to have its answer"));
            const HookedStep hooked;
            ASSERT_TRUE(hooked.holdsTheTerminal(hooked.installer, "the installer"));
        }
        terminal.sendKeys("C-c");
        const std::string screen = terminal.waitFor("EXIT:", 2400);
        const size_t exit = screen.find("EXIT:");
        ASSERT_NE(exit, std::string::npos) << screen;
        EXPECT_EQ(screen.substr(exit, screen.find('\n', exit) - exit), "EXIT:2") << screen;
        EXPECT_THAT(testsupport::readFile(dir.file("out")), HasSubstr("ERROR: Interrupted by user"));
        EXPECT_EQ(testsupport::readFile("/usr/local/zeq/answer"), c.answer);
    }
}

// A step whose shell has job control runs each job in a process group of its own and gives it the terminal:
// Ctrl-C typed at a job's question, or once it has its answer while the step's next job runs, interrupts
// the run within seconds, though the step's shell would go on.
TEST_F(InstallFaultSandboxTest, CtrlCTypedAtAJobOfAStepWithJobControlInterruptsTheRun) {
    const std::string asks = notesHookPid +
                             "set -m\n"
                             "sh -c 'printf \"Your answer: \" >/dev/tty; read answer </dev/tty; "
                             "echo \"$answer\" > /usr/local/zeq/answer'\n"
                             "sleep 40\n";
    for (const bool answered : {false, true}) {
        SCOPED_TRACE(answered ? "while the next job runs, the question answered" : "at the job's question");
        startFresh();
        setHook(asks, "/usr/local/zeq/post-hook");
        testsupport::TempDir dir;
        const std::string installer = "sh -c " + util::shell_quote(commandLine(installFull, dir.file("out")));
        testsupport::Terminal terminal;
        ASSERT_EQ(terminal.run("trap : INT; " + installer + "; echo EXIT:$?; exec sleep 600"), 0);
        const std::string asked = terminal.waitFor("Your answer: ", 2400);
        ASSERT_NE(asked.find("Your answer: "), std::string::npos) << asked;
        const HookedStep hooked;
        EXPECT_TRUE(hooked.listensInTheForeground("sh"));
        if (answered) {
            terminal.sendKeys("yes Enter");
            EXPECT_TRUE(hooked.listensInTheForeground("sleep"));
        }
        terminal.sendKeys("C-c");
        const std::string screen = terminal.waitFor("EXIT:", 200);
        const size_t exit = screen.find("EXIT:");
        ASSERT_NE(exit, std::string::npos) << screen;
        EXPECT_EQ(screen.substr(exit, screen.find('\n', exit) - exit), "EXIT:2") << screen;
        EXPECT_THAT(testsupport::readFile(dir.file("out")), HasSubstr("ERROR: Interrupted by user"));
        EXPECT_EQ(testsupport::readFile("/usr/local/zeq/answer"), answered ? "yes\n" : "");
    }
}

// A step that ends its own question by a SIGINT, as timeout(1) -s INT does, no key typed: the run is not
// interrupted, and ends as the step does.
TEST_F(InstallFaultSandboxTest, SigintThatAStepSendsItselfDoesNotInterruptTheRun) {
    setHook("timeout -s INT 5 sh -c 'printf \"Your answer: \" >/dev/tty; read answer </dev/tty'\n"
            "echo \"timed out $?\" > /usr/local/zeq/answer\n",
            "/usr/local/zeq/post-hook");
    testsupport::TempDir dir;
    const std::string installer = "sh -c " + util::shell_quote(commandLine(installFull, dir.file("out")));
    testsupport::Terminal terminal;
    ASSERT_EQ(terminal.run("trap : INT; " + installer + "; echo EXIT:$?; exec sleep 600"), 0);
    const std::string screen = terminal.waitFor("EXIT:", 2400);
    const size_t exit = screen.find("EXIT:");
    ASSERT_NE(exit, std::string::npos) << screen;
    EXPECT_THAT(screen, HasSubstr("Your answer: "));
    EXPECT_EQ(screen.substr(exit, screen.find('\n', exit) - exit), "EXIT:0") << screen;
    EXPECT_THAT(testsupport::readFile(dir.file("out")), HasSubstr("The changes were applied successfully."));
    EXPECT_EQ(testsupport::readFile("/usr/local/zeq/answer"), "timed out 124\n");
}

// Ctrl-Z at the question of a job of a step whose shell has job control suspends the run, and the shell's
// fg resumes it to its end. The step's shell, when it saw its job stop before the run was suspended, took
// it for stopped and went on, as in any terminal; else the job goes on at its question.
TEST_F(InstallFaultSandboxTest, CtrlZAtAJobOfAStepWithJobControlSuspendsTheRun) {
    setHook(notesHookPid + "set -m\n"
                           "sh -c 'printf \"Your answer: \" >/dev/tty; read answer </dev/tty'\n"
                           "echo \"went on after $?\" > /usr/local/zeq/answer\n",
            "/usr/local/zeq/post-hook");
    testsupport::TempDir dir;
    testsupport::Terminal terminal;
    ASSERT_EQ(terminal.run("exec bash --norc --noprofile -i"), 0);
    ASSERT_NE(terminal.waitFor("# ").find("# "), std::string::npos);
    terminal.sendKeys("-l " + util::shell_quote("(" + commandLine(installFull, dir.file("out")) + ")"));
    terminal.sendKeys("Enter");
    const std::string asked = terminal.waitFor("Your answer: ", 2400);
    ASSERT_NE(asked.find("Your answer: "), std::string::npos) << asked;
    const HookedStep hooked;
    EXPECT_TRUE(hooked.listensInTheForeground("sh"));

    terminal.sendKeys("C-z");
    const std::string stopped = terminal.waitFor("Stopped");
    ASSERT_NE(stopped.find("Stopped"), std::string::npos) << stopped;
    EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::processState(hooked.installer) == 'T'; },
                                       "the installer to be stopped"));
    terminal.sendKeys("fg Enter");
    // Read by the job when it goes on at its question; else by the shell, once the run has ended, as a
    // comment.
    terminal.sendKeys("-l " + util::shell_quote("# answered"));
    terminal.sendKeys("Enter");
    EXPECT_TRUE(testsupport::waitUntil([&] { return !testsupport::isAlive(hooked.installer); },
                                       "the run to end", std::chrono::minutes(2)));
    EXPECT_THAT(testsupport::readFile("/usr/local/zeq/answer"),
                AnyOf("went on after 148\n", "went on after 0\n"));
    terminal.sendKeys("-l " + util::shell_quote("echo EXIT:$?"));
    terminal.sendKeys("Enter");
    const std::string screen = terminal.waitFor("\nEXIT:", 2400);
    const size_t exit = screen.find("\nEXIT:");
    ASSERT_NE(exit, std::string::npos) << screen;
    EXPECT_EQ(screen.substr(exit + 1, screen.find('\n', exit + 1) - exit - 1), "EXIT:0") << screen;
    EXPECT_THAT(testsupport::readFile(dir.file("out")), HasSubstr("The changes were applied successfully."));
}

// Ctrl-Z suspends the run with the step it runs, and the shell's fg resumes them with the terminal as it
// was: at the step's question, which it asks with the echo off, and while the step runs in the
// background of the installer's terminal. The step then takes its answer, unseen, from the terminal.
TEST_F(InstallFaultSandboxTest, CtrlZSuspendsTheRunWithItsStepAndFgResumesThem) {
    const std::string asks = "stty -echo </dev/tty; printf 'Your answer: ' >/dev/tty; read answer </dev/tty; "
                             "stty echo </dev/tty; echo \"$answer\" > /usr/local/zeq/answer\n";
    const std::string waits =
        "touch /usr/local/zeq/reached\nwhile [ ! -e /usr/local/zeq/go ]; do sleep 0.1; done\n";
    for (const bool atQuestion : {true, false}) {
        SCOPED_TRACE(atQuestion ? "at the step's question" : "while the step runs");
        startFresh();
        setHook(notesHookPid + (atQuestion ? "" : waits) + asks, "/usr/local/zeq/post-hook");
        testsupport::TempDir dir;
        testsupport::Terminal terminal;
        ASSERT_EQ(terminal.run("exec bash --norc --noprofile -i"), 0);
        ASSERT_NE(terminal.waitFor("# ").find("# "), std::string::npos);
        terminal.sendKeys("-l " + util::shell_quote("(" + commandLine(installFull, dir.file("out")) + ")"));
        terminal.sendKeys("Enter");
        if (atQuestion) {
            const std::string asked = terminal.waitFor("Your answer: ", 2400);
            ASSERT_NE(asked.find("Your answer: "), std::string::npos) << asked;
        } else {
            ASSERT_TRUE(hookReached());
        }
        const HookedStep hooked;
        if (atQuestion) {
            ASSERT_TRUE(hooked.holdsTheTerminal(hooked.step, "the step"));
        }

        terminal.sendKeys("C-z");
        const std::string stopped = terminal.waitFor("Stopped");
        ASSERT_NE(stopped.find("Stopped"), std::string::npos) << stopped;
        EXPECT_TRUE(testsupport::waitUntil(
            [&] {
                return testsupport::processState(hooked.installer) == 'T' &&
                       testsupport::processState(hooked.step) == 'T';
            },
            "the installer and its step to be stopped"));
        if (!atQuestion)
            testsupport::writeFile("/usr/local/zeq/go", "");

        terminal.sendKeys("fg Enter");
        if (!atQuestion) {
            const std::string asked = terminal.waitFor("Your answer: ", 2400);
            ASSERT_NE(asked.find("Your answer: "), std::string::npos) << asked;
        }
        ASSERT_TRUE(hooked.holdsTheTerminal(hooked.step, "the step"));
        terminal.sendKeys("secret Enter");
        ASSERT_TRUE(testsupport::waitUntil(
            [] { return testsupport::readFile("/usr/local/zeq/answer") == "secret\n"; },
            "the step's answer"));
        terminal.sendKeys("-l " + util::shell_quote("echo EXIT:$?"));
        terminal.sendKeys("Enter");
        const std::string screen = terminal.waitFor("\nEXIT:", 2400);
        const size_t exit = screen.find("\nEXIT:");
        ASSERT_NE(exit, std::string::npos) << screen;
        EXPECT_EQ(screen.substr(exit + 1, screen.find('\n', exit + 1) - exit - 1), "EXIT:0") << screen;
        EXPECT_THAT(screen, Not(HasSubstr("secret")));
        EXPECT_THAT(testsupport::readFile(dir.file("out")),
                    HasSubstr("The changes were applied successfully."));
    }
}

const std::string stopsSource = std::string(MOXEL_BINARY_DIR) + "/tests/stops-example-source";
const std::string setupDeb =
    "/moxel-example/1.1.0/debian-12/dist/pool/main/moxel-example-setup_1.1.0-1_all.deb";
const std::string newerWebDeb =
    "/moxel-example/1.1.0/debian-12/dist/pool/main/moxel-example-web_1.1.0-1_all.deb";

// Runs stopped as an administrator stops them, on the example whose release 1.1.0 holds what a product may
// hold (tests/fixtures/apt/stops-example-source.sh).
class StoppedRunSandboxTest : public InstallFaultSandboxTest {
protected:
    void SetUp() override {
        buildFixtureSource(stopsSource, {"stops-example-source.sh", "hooked-example-source.sh"});
        InstallFaultSandboxTest::SetUp();
    }

    std::string sourceRoot() const override { return stopsSource; }

    // The installer run by a wrapper script in a process group of its own, as a terminal's foreground job.
    std::unique_ptr<testsupport::ForkedChild> startWrapped(const std::vector<std::string>& arguments,
                                                           const std::string& out) const {
        std::string command = commandLine(arguments, out);
        command.replace(command.find("exec env"), 8, "env");
        // A second Ctrl-C may come once the installer has ended: the wrapper is not to die of it, but to
        // pass on the installer's code. The installer itself starts with SIGINT as the terminal gives it.
        command = "trap : INT; " + command + "; exit $?";
        return std::make_unique<testsupport::ForkedChild>([command](testsupport::ForkedChild&) {
            setsid();
            execl("/bin/bash", "bash", "-c", command.c_str(), static_cast<char*>(nullptr));
            return 127;
        });
    }

    // No package, no state of an earlier run, no hook, nothing apt downloaded; options.ini as given.
    static void startFresh(const std::string& optionsIni) {
        ASSERT_EQ(0,
                  packagetest::run("dpkg --purge moxel-example-web moxel-example-core moxel-example-setup "
                                   ">/dev/null && rm -rf /opt/moxel-example /root/.dizadizezeroz "
                                   "/usr/local/zeq/* /var/cordavine/* /etc/apt/apt.conf.d/99moxel-test-* && "
                                   "apt-get clean && mkdir /root/.dizadizezeroz"));
        testsupport::writeFile("/root/.dizadizezeroz/options.ini", optionsIni);
    }

    // What a finished installation leaves besides the apt configuration: the packages, the saved settings,
    // the settings the post action was given, the work of the prep and post actions, the installed patches
    // and what the patch wrote, and the files of the panel directory and of /var/cordavine (the journal).
    std::string finishedState() const {
        const boost::regex time(" installed-at=\"[^\"]*\"");
        return installed() + "options.ini:\n" + testsupport::readFile("/root/.dizadizezeroz/options.ini") +
               "post settings:\n" + testsupport::readFile("/usr/local/zeq/post-settings") +
               "prep actions:\n" + testsupport::readFile("/usr/local/zeq/prep-done") + "post actions:\n" +
               testsupport::readFile("/usr/local/zeq/post-done") + "patches:\n" +
               boost::regex_replace(testsupport::readFile("/root/.dizadizezeroz/microupdates.xml"), time,
                                    "") +
               testsupport::readFile("/var/cordavine/installed-patches") + "\n" +
               testsupport::readFile("/opt/moxel-example/PATCHED") +
               commandOutput("ls -A /var/cordavine; ls /usr/local/zeq | grep -v -e -done$ -e -hook$ "
                             "-e ^reached$ -e ^go$");
    }

    // What a run that changed nothing leaves as it found it: the packages, the architectures of dpkg, apt's
    // configuration, key ring and lists, /tmp (the marks of the run among it), options.ini, the journal and
    // the parameters file.
    std::string untouchedState() const {
        return installed() + systemState() + "options.ini:\n" +
               testsupport::readFile("/root/.dizadizezeroz/options.ini") +
               commandOutput("ls -A /var/cordavine; ls " + parameters);
    }

    // dpkg, which apt started in a session of its own, has ended: it goes on alone once its hook lets it.
    static ::testing::AssertionResult dpkgEnded() {
        return testsupport::waitUntil(
            [] { return fileops::wait_until_unlocked("/var/lib/dpkg/lock", std::chrono::milliseconds(0)); },
            "dpkg to end", std::chrono::minutes(2));
    }
};

// One rule for every stop of a run, however it comes (Ctrl-C to the terminal's whole foreground group, twice,
// or SIGTERM to the installer), at each moment of a product with a check before the change, a bootstrapper
// package, a prep action, a secure and a detectable setting, a post action, a patch and a check after the
// change: a run stopped before it changed anything leaves the system as it found it and says it is
// cancelled; one stopped after keeps its journal, and the next command, a listing, finishes it with nothing
// asked again: every package configured, every setting given to the post action, the journal and the
// parameters file gone.
TEST_F(StoppedRunSandboxTest, StopEitherLeavesTheSystemAsFoundOrTheStepsToTheNextRun) {
    const std::vector<std::string> command{"install",
                                           "moxel-example",
                                           "1.1.0",
                                           "--preset",
                                           "Full",
                                           "--options",
                                           "site_title=Stopped",
                                           "stats_password=S3cret-at-stop",
                                           "admin_mail=ops@example.invalid"};
    const std::string optionsIni = "[other-product]\nkept=\"yes\"\n\n\n\n";
    const std::string noted =
        "The steps left for moxel-example-1.1.0 stay noted in\n/var/cordavine/run-journal, "
        "and the next run of Moxel Installer does them first.";
    const std::string found = "An earlier run of Moxel Installer was stopped before it finished\n"
                              "installing moxel-example-1.1.0.\n"
                              "The steps it left, noted in /var/cordavine/run-journal, are done first.";
    const std::string preInstallHook = "/etc/apt/apt.conf.d/99moxel-test-pre-install";

    startFresh(optionsIni);
    const Ran uninterrupted = run(command);
    ASSERT_EQ(uninterrupted.code, 0) << uninterrupted.out;
    const std::string finished = finishedState();
    const std::string committed = configurationState();
    ASSERT_THAT(finished, HasSubstr("moxel-example-setup 1.1.0-1 ii \n"));
    ASSERT_THAT(finished,
                HasSubstr("post settings:\nsite_title=\"Stopped\"\nstats_password=\"S3cret-at-stop\"\n"));
    ASSERT_THAT(finished, HasSubstr("admin_mail=\"ops@example.invalid\"\n"));
    ASSERT_THAT(finished, HasSubstr("prep actions:\nprepared\npost actions:\ndone\n"));

    // Each moment: how the run is held there (a waiting hook, or a download that stalls), and whether the run
    // has changed the system by then. The stop ends a check or an action, and the run, without waiting for
    // its hook: that hook is let go only once the run has ended, lest it end on its own as the stop comes.
    // dpkg, apt's hooks and the patch go on to their end, and their hooks are let go at once.
    enum Hold { hook, stoppedHook, aptHook, stalledDownload };
    const struct {
        const char* moment;
        Hold hold;
        const char* what;
        bool changed;
    } moments[] = {
        {"the check before the change", stoppedHook, "/usr/local/zeq/pre-check-hook", false},
        {"the bootstrapper's download", stalledDownload, setupDeb.c_str(), false},
        {"an apt hook before the bootstrapper's dpkg", aptHook, "/usr/local/zeq/pre-install-hook", false},
        {"the bootstrapper's dpkg", hook, "/usr/local/zeq/setup-hook", true},
        {"the prep action", stoppedHook, "/usr/local/zeq/prep-hook", true},
        {"the main download", stalledDownload, newerWebDeb.c_str(), true},
        {"dpkg unpacking", hook, "/usr/local/zeq/preinst-hook", true},
        {"dpkg configuring", hook, "/usr/local/zeq/postinst-hook", true},
        {"the post action", stoppedHook, "/usr/local/zeq/post-hook", true},
        {"the patch", hook, "/usr/local/zeq/patch-hook", true},
        {"the check after the change", stoppedHook, "/usr/local/zeq/check-hook", true},
    };
    enum Way { ctrlC, ctrlCTwice, sigterm };
    const std::pair<Way, const char*> ways[] = {
        {ctrlC, "Ctrl-C"}, {ctrlCTwice, "Ctrl-C twice"}, {sigterm, "SIGTERM"}};
    for (const auto& m : moments) {
        for (const auto& [way, wayName] : ways) {
            SCOPED_TRACE(std::string(m.moment) + ", " + wayName);
            startFresh(optionsIni);
            const std::string before = untouchedState();
            if (m.hold == stalledDownload) {
                server->setRules("{\"" + std::string(m.what) + "\": [{\"stall\": 300}]}");
            } else {
                if (m.hold == aptHook)
                    testsupport::writeFile(preInstallHook,
                                           "DPkg::Pre-Install-Pkgs {\"" + std::string(m.what) + "\";};\n");
                // A hook of apt's kind reads the packages apt hands it.
                setHook(std::string(m.hold == aptHook ? "cat >/dev/null\n" : "") +
                            "touch /usr/local/zeq/reached\nwhile [ ! -e /usr/local/zeq/go ]; do sleep 0.1; "
                            "done\n",
                        m.what);
            }
            testsupport::TempDir dir;
            const size_t downloads = downloadtest::requestsFor(*server, m.what);
            auto wrapper = startWrapped(command, dir.file("out"));
            ASSERT_TRUE(m.hold == stalledDownload
                            ? testsupport::waitUntil(
                                  [&] { return downloadtest::requestsFor(*server, m.what) > downloads; },
                                  std::string("the download of ") + m.what + " to start",
                                  std::chrono::minutes(2))
                            : hookReached())
                << testsupport::readFile(dir.file("out"));
            if (way == sigterm) {
                const std::vector<pid_t> installers = testsupport::childrenOf(wrapper->pid());
                ASSERT_EQ(installers.size(), 1u);
                kill(installers.front(), SIGTERM);
            } else {
                kill(-wrapper->pid(), SIGINT);
                if (way == ctrlCTwice) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    kill(-wrapper->pid(), SIGINT);
                }
            }
            if (m.hold == stoppedHook) {
                const pid_t run = wrapper->pid();
                EXPECT_TRUE(testsupport::waitUntil([run] { return !testsupport::isAlive(run); },
                                                   std::string("the stop to end the run held by ") + m.what,
                                                   std::chrono::minutes(1)));
            }
            testsupport::writeFile("/usr/local/zeq/go", "");
            EXPECT_EQ(wrapper->wait(std::chrono::minutes(2)), 2);
            server->setRules("{}");
            fs::remove(preInstallHook);
            ASSERT_TRUE(dpkgEnded());
            const std::string said = testsupport::readFile(dir.file("out"));
            EXPECT_THAT(said, HasSubstr("ERROR: Interrupted by user"));
            EXPECT_EQ(said.find(noted) != std::string::npos, m.changed) << said;
            if (!m.changed) {
                EXPECT_EQ(untouchedState(), before);
                continue;
            }
            EXPECT_TRUE(fs::exists(journal));
            EXPECT_THAT(testsupport::readFile(parameters), HasSubstr("stats_password=\"S3cret-at-stop\"\n"));
            const Ran listed = run({"list"});
            EXPECT_EQ(listed.code, 0) << listed.out;
            EXPECT_THAT(listed.out, HasSubstr(found));
            EXPECT_EQ(finishedState(), finished);
            EXPECT_EQ(configurationState(), committed);
        }
    }
}

} // namespace
