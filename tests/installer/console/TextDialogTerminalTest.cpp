// The console dialogs on a real terminal: tmux runs this test binary again as the child that shows the
// dialog, types into it with send-keys and reads the screen with capture-pane.

#include "common/runtime/error.h"
#include "common/runtime/exec.h"
#include "common/runtime/util.h"
#include "installer/console/DlgHello.h"
#include "installer/console/DlgMaker.h"
#include "installer/console/TextDialog.h"
#include "installer/settings/Options.h"
#include "tests/support/Deadline.h"
#include "tests/support/DebugLog.h"
#include "tests/support/TempDir.h"
#include "tests/support/Terminal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::Terminal;

namespace {

const char* const childVariable = "MOXEL_TERMINAL_CHILD";
const std::string userLost = "You have just finished your session by pressing Ctrl + D.";

class PasswordAsker : public TextDialog {
public:
    static std::string ask() { return readNewPassword("Password", ""); }
};

std::string selfPath() {
    std::vector<char> path(4096);
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    return length > 0 ? std::string(path.data(), static_cast<size_t>(length)) : std::string();
}

// The password asked while a command runs on another thread, which the test ends by the file "go" beside
// the result before it types; "ended" tells the test that it has.
std::string askWhileACommandEnds(const std::string& resultFile) {
    const std::string started = resultFile + ".started", go = resultFile + ".go";
    std::thread command([&] {
        exec::run_command("touch " + util::shell_quote(started) + "; while [ ! -e " + util::shell_quote(go) +
                              " ]; do sleep 0.05; done",
                          false, true, nullptr, nullptr);
        std::ofstream(resultFile + ".ended").flush();
    });
    testsupport::waitUntil([&started] { return access(started.c_str(), F_OK) == 0; }, "the command to start");
    const std::string password = PasswordAsker::ask();
    command.join();
    return password;
}

const std::string echoState = "stty -a | tr ' ;' '\\n\\n' | grep -x -e echo -e -echo";

// Runs this test again as the child inside a new terminal. After the child the shell prints its exit
// status and whether the terminal echoes input again, then waits. As the job of a job-control shell,
// stopped, the child has the shell print whether the terminal echoes and STOPPED, then go on by fg.
void startChild(Terminal& terminal, const std::string& page, const std::string& resultFile,
                bool asJob = false) {
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() +
                             std::string(".") +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // A shard of the parent's would leave the one case out of the child's run.
    const std::string child = "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX " + std::string(childVariable) +
                              "=" + page + " MOXEL_TERMINAL_RESULT=" + util::shell_quote(resultFile) + " " +
                              util::shell_quote(selfPath()) + " --gtest_filter=" + test + " >/dev/null";
    const std::string run = asJob
                                ? "bash -c " + util::shell_quote("set -m; " + child + "; echo; " + echoState +
                                                                 "; echo STOPPED; fg >/dev/null")
                                : child;
    // The child's test output goes away; the dialog writes to the terminal itself.
    ASSERT_EQ(terminal.run(run + "; echo; echo EXIT:$?; " + echoState + "; echo END; exec sleep 600"), 0);
}

// The child's side: the dialog on the terminal's standard input and output.
void runChild(const std::string& page) {
    testsupport::TempDir logs;
    testsupport::openDebugLog(logs.file("installer.log"));
    noClearScreen = true;
    // The child's test report goes to /dev/null; the dialog needs the terminal.
    std::ofstream terminal("/dev/tty");
    std::streambuf* report = std::cout.rdbuf(terminal.rdbuf());
    std::ofstream result(std::getenv("MOXEL_TERMINAL_RESULT"));
    try {
        if (page == "password")
            result << PasswordAsker::ask();
        else if (page == "password-while-a-command-ends")
            result << askWhileACommandEnds(std::getenv("MOXEL_TERMINAL_RESULT"));
        else
            result << DlgMaker::create()->hello()->run();
    } catch (const error& e) {
        std::cout << "error: " << e.getText();
    }
    std::cout.flush();
    std::cout.rdbuf(report);
}

class TerminalTest : public ::testing::Test {
protected:
    // True in the child, which has run the page by then.
    static bool isChild() {
        const char* page = std::getenv(childVariable);
        if (page)
            runChild(page);
        return page != nullptr;
    }

    testsupport::TempDir work;
    const std::string resultFile = work.file("result");
};

// Typed, or typed after Ctrl-Z and the shell's fg: the shell has the terminal with its echo meanwhile, also
// when a command that ran as the password was asked has ended since.
TEST_F(TerminalTest, PasswordIsNotEchoed) {
    if (isChild())
        return;
    struct Case {
        std::string page;
        bool suspended;
    };
    const Case cases[] = {{"password", false}, {"password", true}, {"password-while-a-command-ends", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page + (c.suspended ? ", after Ctrl-Z and fg" : ", typed"));
        Terminal terminal;
        startChild(terminal, c.page, resultFile, c.suspended);
        EXPECT_THAT(terminal.waitFor("Password: "), HasSubstr("Password: "));
        if (c.page != "password") {
            std::ofstream(resultFile + ".go").flush();
            ASSERT_TRUE(testsupport::waitUntil(
                [&] { return access((resultFile + ".ended").c_str(), F_OK) == 0; }, "the command to end"));
        }
        if (c.suspended) {
            terminal.sendKeys("C-z");
            EXPECT_THAT(terminal.waitFor("STOPPED"), HasSubstr("\necho\nSTOPPED"));
            // The shell's fg has the child go on.
            ASSERT_TRUE(testsupport::waitUntil([&terminal] { return !terminal.echoes(); },
                                               "the child to turn the echo off again"));
        }
        terminal.sendKeys("-l S3cret-word");
        terminal.sendKeys("Enter");
        EXPECT_THAT(terminal.waitFor("Retype password: "), HasSubstr("Retype password: "));
        terminal.sendKeys("-l S3cret-word");
        terminal.sendKeys("Enter");
        const std::string screen = terminal.waitFor("END");
        EXPECT_THAT(screen, HasSubstr("Password: "));
        EXPECT_THAT(screen, Not(HasSubstr("S3cret")));
        EXPECT_THAT(screen, HasSubstr("EXIT:0\necho\nEND\n"));
        EXPECT_EQ(testsupport::readFile(resultFile), "S3cret-word");
    }
}

TEST_F(TerminalTest, EndOfInputEndsThePage) {
    if (isChild())
        return;
    struct Case {
        const char* page;
        const char* prompt;
    };
    const Case cases[] = {{"hello", "[F/q]: "}, {"password", "Password: "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        Terminal terminal;
        startChild(terminal, c.page, resultFile);
        EXPECT_THAT(terminal.waitFor(c.prompt), HasSubstr(c.prompt));
        terminal.sendKeys("C-d");
        const std::string screen = terminal.waitFor("END");
        EXPECT_THAT(screen, HasSubstr("error: " + userLost + "\n"));
        // The terminal echoes again after the password prompt is left.
        EXPECT_THAT(screen, HasSubstr("EXIT:0\necho\nEND\n"));
    }
}

} // namespace
