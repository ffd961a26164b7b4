// The screens of every locale that has golden rows (tests/messages/golden/<locale>.rows), shown by the
// built installer with that locale in its environment: the option-style help page, the help of one
// command, and the wizard's welcome page under tmux. Each screen is kept under
// tests/screens/<locale>/ in the build tree for review.

#include "common/runtime/Messages.h"
#include "common/runtime/utf8.h"
#include "common/runtime/util.h"
#include "tests/fixtures/servers/LocalServers.h"
#include "tests/integration/AptTestSupport.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/DebugLog.h"
#include "tests/support/ShellCommands.h"
#include "tests/support/TempDir.h"
#include "tests/support/Terminal.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = boost::filesystem;

namespace {

using testsupport::exampleSource;
using testsupport::installer;

// The locales with golden rows.
std::set<std::string> goldenLocales() {
    std::set<std::string> locales;
    for (fs::directory_iterator it(std::string(MOXEL_SOURCE_DIR) + "/tests/messages/golden"), end; it != end;
         ++it)
        if (it->path().extension() == ".rows")
            locales.insert(it->path().stem().string());
    return locales;
}

// The environment's name of the locale: Arabic in the form of one of its countries.
std::string environmentName(const std::string& locale) {
    return (locale == "ar" ? "ar_EG" : locale) + ".UTF-8";
}

// The standard output of the installer run with the locale and the arguments.
std::string output(const std::string& locale, const std::string& arguments) {
    const std::string name = util::shell_quote(environmentName(locale));
    const std::string command = "cd / && env LANG=" + name + " LC_ALL=" + name + " " +
                                util::shell_quote(installer) + " " + arguments + " 2>/dev/null";
    return testsupport::captureCommand(command).output;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string withoutBlanks(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\n')
            out += c;
    return out;
}

std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

class LocaleScreensSandboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::openDebugLog(logs.file("installer.log"));
        apttest::useLocalSystemRelease(systemRelease.path());
        ASSERT_EQ(sethostname("localhost", 9), 0);
        testsupport::writeFile("/root/.dizadizezerozrc", "SOURCE=" + server.url() + "\n");
        locales = goldenLocales();
        ASSERT_TRUE(locales.count("en_US"));
    }

    // The screen kept for review in the build tree.
    static void keep(const std::string& locale, const std::string& name, const std::string& screen) {
        const std::string dir = std::string(MOXEL_BINARY_DIR) + "/tests/screens/" + locale;
        fs::create_directories(dir);
        testsupport::writeFile(dir + "/" + name, screen);
    }

    testsupport::TempDir logs;
    testsupport::TempDir systemRelease;
    testservers::HttpServer server{exampleSource};
    std::set<std::string> locales;
};

// The page is the 19 stored blocks of the locale, one after another, exactly as stored: nothing
// wrapped, trimmed or joined.
TEST_F(LocaleScreensSandboxTest, OptionHelpPrintsTheStoredBlocks) {
    const char* const blocks[] = {"usage_header",    "usage_install",  "usage_remove",   "usage_upgrade",
                                  "usage_selectors", "usage_list",     "usage_feedback", "usage_download",
                                  "usage_proxy",     "usage_override", "usage_no_warn",  "usage_automation",
                                  "usage_web",       "usage_console",  "usage_obsolete", "usage_deprecated",
                                  "usage_logging",   "usage_help",     "usage_end"};
    for (const std::string& locale : locales) {
        SCOPED_TRACE(locale);
        Messages::messages_rep table(environmentName(locale));
        std::string expected;
        for (const char* key : blocks)
            expected += table.getMessage(key);
        const std::string page = output(locale, "--help-options");
        keep(locale, "help-options.txt", page);
        EXPECT_EQ(page, expected);
    }
}

// The help of one command wraps the option descriptions into 80 terminal columns, an East Asian wide
// character taking two, and loses no word of them.
TEST_F(LocaleScreensSandboxTest, CommandHelpWrapsDescriptionsToEightyColumns) {
    for (const std::string& locale : locales) {
        SCOPED_TRACE(locale);
        Messages::messages_rep table(environmentName(locale));
        const std::string page = output(locale, "help install -v");
        keep(locale, "help-install.txt", page);
        const size_t options = page.find("\n" + table.getMessage("usage_hdr_command_opts") + ":\n");
        ASSERT_NE(options, std::string::npos) << page;
        for (const std::string& line : linesOf(page.substr(options)))
            EXPECT_LE(utf8::width(line), 80u) << line;
        for (const char* key :
             {"usage_opt_install_preset", "usage_opt_install_components", "usage_opt_dry_run",
              "usage_opt_source", "usage_opt_proxy_host", "usage_opt_override_os_vendor"})
            EXPECT_NE(withoutBlanks(page).find(withoutBlanks(table.getMessage(key))), std::string::npos)
                << key << "\n"
                << page;
    }
}

// The wizard's welcome page in the locale's words, drawn on a terminal.
TEST_F(LocaleScreensSandboxTest, WizardWelcomePageOnATerminal) {
    for (const std::string& locale : locales) {
        SCOPED_TRACE(locale);
        Messages::messages_rep table(environmentName(locale));
        const std::string name = util::shell_quote(environmentName(locale));
        testsupport::Terminal terminal;
        ASSERT_EQ(terminal.run("trap : INT; cd / && env LANG=" + name + " LC_ALL=" + name + " " +
                               util::shell_quote(installer) + "; echo EXIT:$?; exec sleep 600"),
                  0);
        const std::string legend = table.getMessage("wizard_legend_header");
        const std::string screen = terminal.waitFor(legend, 1200, false);
        keep(locale, "wizard-welcome.txt", screen);
        EXPECT_NE(screen.find(firstLine(table.getMessage("hello_page_hdr"))), std::string::npos) << screen;
        EXPECT_NE(screen.find(legend), std::string::npos) << screen;
        terminal.sendKeys("C-c");
        EXPECT_NE(terminal.waitFor("EXIT:2", 1200).find("EXIT:2"), std::string::npos);
    }
}

} // namespace
