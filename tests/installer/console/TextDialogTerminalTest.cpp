// The console dialogs on a real terminal: tmux runs this test binary again as the child that shows the
// dialog, types into it with send-keys and reads the screen with capture-pane.

#include "common/runtime/error.h"
#include "common/runtime/exec.h"
#include "common/runtime/util.h"
#include "installer/console/DlgHello.h"
#include "installer/console/DlgMaker.h"
#include "installer/console/DlgMessage.h"
#include "installer/console/DlgPrompt.h"
#include "installer/console/DlgYesNo.h"
#include "installer/console/PageRecord.h"
#include "installer/console/TextDialog.h"
#include "installer/settings/Options.h"
#include "tests/support/Deadline.h"
#include "tests/support/DebugLog.h"
#include "tests/support/Occurrences.h"
#include "tests/support/TempDir.h"
#include "tests/support/Terminal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::occurrences;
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

// What a job-control shell does once the child, its job, has stopped, after it printed whether the
// terminal echoes and STOPPED, and read the line typed then: fg, or bg and then, once the child has stopped
// again, AGAIN and fg.
enum class Job { none, fg, bgThenFg };

// Runs this test again as the child inside a new terminal. After the child the shell prints its exit
// status and whether the terminal echoes input again, then waits. The child may run as the job of a
// job-control shell.
// The command that runs this test again as the child showing the page.
std::string childCommand(const std::string& page, const std::string& resultFile) {
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() +
                             std::string(".") +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // A shard of the parent's would leave the one case out of the child's run.
    return "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX " + std::string(childVariable) + "=" + page +
           " MOXEL_TERMINAL_RESULT=" + util::shell_quote(resultFile) + " " + util::shell_quote(selfPath()) +
           " --gtest_filter=" + test + " >/dev/null";
}

void startChild(Terminal& terminal, const std::string& page, const std::string& resultFile,
                Job job = Job::none) {
    const std::string child = childCommand(page, resultFile);
    const std::string goOn = job == Job::fg
                                 ? "read -r go; fg >/dev/null"
                                 : "read -r go; bg >/dev/null; until jobs | grep -q Stopped; do sleep 0.05; "
                                   "done; echo AGAIN; fg >/dev/null";
    const std::string run = job == Job::none
                                ? child
                                : "bash -c " + util::shell_quote("set -m; " + child + "; echo; " + echoState +
                                                                 "; echo STOPPED; " + goOn);
    // The child's test output goes away; the dialog writes to the terminal itself.
    ASSERT_EQ(terminal.run(run + "; echo; echo EXIT:$?; " + echoState + "; echo END; exec sleep 600"), 0);
}

// The child's side: the dialog on the terminal's standard input and output.
void runChild(const std::string& page) {
    testsupport::TempDir logs;
    testsupport::openDebugLog(logs.file("installer.log"));
    noClearScreen = page != "hello-cleared";
    // The child's test report goes to /dev/null; the dialog, and the clear(1) it runs, need the terminal.
    std::cout.flush();
    const int report = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    const int terminal = open("/dev/tty", O_WRONLY | O_CLOEXEC);
    dup2(terminal, STDOUT_FILENO);
    close(terminal);
    PageRecord::install();
    std::ofstream result(std::getenv("MOXEL_TERMINAL_RESULT"));
    try {
        const std::unique_ptr<DlgMaker> maker = DlgMaker::create();
        if (page == "password")
            result << PasswordAsker::ask();
        else if (page == "password-while-a-command-ends")
            result << askWhileACommandEnds(std::getenv("MOXEL_TERMINAL_RESULT"));
        else if (page == "question")
            result << maker->yesNoDefaultYes("Go on?")->run();
        else if (page == "message")
            result << maker->message("Read this.")->run();
        else if (page == "text") {
            const std::unique_ptr<DlgPrompt> prompt = maker->prompt("Name", "");
            prompt->run();
            result << prompt->answer;
        } else
            result << maker->hello()->run();
    } catch (const error& e) {
        std::cout << "error: " << e.getText();
    }
    std::cout.flush();
    dup2(report, STDOUT_FILENO);
    close(report);
}

// The text without the white space around it.
std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \n");
    return first == std::string::npos ? std::string()
                                      : text.substr(first, text.find_last_not_of(" \n") + 1 - first);
}

// What the screen shows after its last line `marker`; nothing without one.
std::string shownAfter(const std::string& screen, const std::string& marker) {
    const size_t at = screen.rfind("\n" + marker + "\n");
    return at == std::string::npos ? std::string() : trimmed(screen.substr(at + marker.size() + 2));
}

::testing::AssertionResult echoGoesOff(Terminal& terminal) {
    return testsupport::waitUntil([&terminal] { return !terminal.echoes(); },
                                  "the child to turn the echo off");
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
        startChild(terminal, c.page, resultFile, c.suspended ? Job::fg : Job::none);
        EXPECT_THAT(terminal.waitFor("Password: "), HasSubstr("Password: "));
        // The prompt shows a moment before the echo goes off and Ctrl-Z is caught.
        ASSERT_TRUE(echoGoesOff(terminal));
        if (c.page != "password") {
            std::ofstream(resultFile + ".go").flush();
            ASSERT_TRUE(testsupport::waitUntil(
                [&] { return access((resultFile + ".ended").c_str(), F_OK) == 0; }, "the command to end"));
        }
        if (c.suspended) {
            terminal.sendKeys("C-z");
            EXPECT_THAT(terminal.waitFor("STOPPED"), HasSubstr("\necho\nSTOPPED"));
            terminal.sendKeys("Enter");
            // The shell's fg has the child go on, which asks again.
            ASSERT_TRUE(echoGoesOff(terminal));
            EXPECT_TRUE(testsupport::waitUntil(
                [&terminal] { return shownAfter(terminal.screen(), "STOPPED") == "Password:"; },
                "the prompt to show again"));
        }
        terminal.sendKeys("-l S3cret-word");
        terminal.sendKeys("Enter");
        EXPECT_THAT(terminal.waitFor("Retype password: "), HasSubstr("Retype password: "));
        ASSERT_TRUE(echoGoesOff(terminal));
        terminal.sendKeys("-l S3cret-word");
        terminal.sendKeys("Enter");
        const std::string screen = terminal.waitFor("END");
        EXPECT_THAT(screen, HasSubstr("Password: "));
        EXPECT_THAT(screen, Not(HasSubstr("S3cret")));
        EXPECT_THAT(screen, HasSubstr("EXIT:0\necho\nEND\n"));
        EXPECT_EQ(testsupport::readFile(resultFile), "S3cret-word");
    }
}

// Ctrl-Z at a page's prompt, then the shell's fg: the page is drawn again as it was, with its prompt,
// below the lines of the shell or on a cleared screen, and the key typed then answers it. Let go on in the
// background first (bg), the run stops again and draws the page only once fg brings it to the foreground.
TEST_F(TerminalTest, PageIsDrawnAgainWhenTheRunGoesOnAfterCtrlZ) {
    if (isChild())
        return;
    struct Case {
        const char* page;
        Job job;
        const char* prompt;
        const char* key;
        const char* result;
    };
    const Case cases[] = {
        {"hello", Job::fg, "[F/q]: ", "q", "202"},
        {"hello-cleared", Job::fg, "[F/q]: ", "f", "200"},
        {"hello", Job::bgThenFg, "[F/q]: ", "q", "202"},
        {"question", Job::fg, "Go on? [Y/n]: ", "n", "204"},
        {"message", Job::fg, "(press Enter to continue) ", "", "205"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.page) + (c.job == Job::fg ? ", fg" : ", bg, then fg"));
        const bool cleared = c.page == std::string("hello-cleared");
        Terminal terminal;
        startChild(terminal, c.page, resultFile, c.job);
        const std::string first = terminal.waitFor(c.prompt);
        ASSERT_THAT(first, HasSubstr(c.prompt));
        // The page as it was drawn first: all the screen shows.
        const std::string page = trimmed(first);
        // The prompt shows a moment before Ctrl-Z is caught.
        ASSERT_TRUE(testsupport::waitUntil([&terminal] { return terminal.foregroundCatches(SIGTSTP); },
                                           "the child to catch Ctrl-Z at its prompt"));
        terminal.sendKeys("C-z");
        ASSERT_THAT(terminal.waitFor("\nSTOPPED\n"), HasSubstr("\nSTOPPED\n"));
        terminal.sendKeys("Enter");
        const std::string marker = c.job == Job::fg ? "STOPPED" : "AGAIN";
        std::string shown;
        EXPECT_TRUE(testsupport::waitUntil(
            [&] {
                shown = terminal.screen();
                // A cleared screen has lost the lines of the shell, with its history.
                return (cleared ? trimmed(shown) : shownAfter(shown, marker)) == page;
            },
            "the page to be drawn again"))
            << "it showed '" << shown << "'";
        // Not drawn in the background, too.
        EXPECT_EQ(occurrences(shown, c.prompt), cleared ? 1U : 2U) << shown;
        terminal.sendKeys(std::string(c.key) + " Enter");
        EXPECT_THAT(terminal.waitFor("END"), HasSubstr("EXIT:0\n"));
        EXPECT_EQ(testsupport::readFile(resultFile), c.result);
    }
}

// Ctrl-Z and the shell's fg ten times at each kind of prompt, with the child started by a wrapper shell
// whose stop the job-control shell may see first: each fg brings the prompt back at once, and what is
// typed then reaches the child alone. The shell neither shows the password nor keeps it in its history.
TEST_F(TerminalTest, OneFgBringsThePromptBackUnderAWrapper) {
    if (isChild())
        return;
    struct Case {
        const char* page;
        const char* prompt;
        std::vector<std::string> answers;
        const char* result;
    };
    const Case cases[] = {
        {"password", "Password: ", {"S3cret-word", "S3cret-word"}, "S3cret-word"},
        {"text", "Name: ", {"Moxel admin"}, "Moxel admin"},
        {"hello", "[F/q]: ", {"q"}, "202"},
        {"message", "(press Enter to continue) ", {""}, "205"},
    };
    const int stops = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        const bool password = c.page == std::string("password");
        const std::string history = work.file("history");
        Terminal terminal;
        ASSERT_EQ(terminal.run(
                      "HISTFILE=" + util::shell_quote(history) + " PS1='SHELL> ' exec bash --norc -i", 200),
                  0);
        ASSERT_THAT(terminal.waitFor("SHELL> "), HasSubstr("SHELL> "));
        terminal.sendKeys(
            "-l " + util::shell_quote(
                        "sh -c " + util::shell_quote(childCommand(c.page, resultFile) + "; echo EXIT:$?")));
        terminal.sendKeys("Enter");
        const auto promptIsOn = [&](size_t shown) {
            return testsupport::waitUntil(
                [&] {
                    return occurrences(terminal.screen(), c.prompt) == shown &&
                           (password ? !terminal.echoes() : terminal.foregroundCatches(SIGTSTP));
                },
                "prompt " + std::to_string(shown) + " of the child, ready for Ctrl-Z");
        };
        ASSERT_TRUE(promptIsOn(1));
        for (int stop = 1; stop <= stops; ++stop) {
            SCOPED_TRACE("stop " + std::to_string(stop));
            terminal.sendKeys("C-z");
            ASSERT_TRUE(testsupport::waitUntil(
                [&] { return occurrences(terminal.screen(), "Stopped") == static_cast<size_t>(stop); },
                "the shell to see the job stopped"));
            terminal.sendKeys("-l fg");
            terminal.sendKeys("Enter");
            ASSERT_TRUE(promptIsOn(static_cast<size_t>(stop) + 1)) << terminal.screen();
        }
        // Only the password is asked twice.
        for (size_t answer = 0; answer < c.answers.size(); ++answer) {
            if (answer > 0) {
                ASSERT_THAT(terminal.waitFor("Retype password: "), HasSubstr("Retype password: "));
            }
            if (password) {
                ASSERT_TRUE(echoGoesOff(terminal));
            }
            if (!c.answers[answer].empty())
                terminal.sendKeys("-l " + util::shell_quote(c.answers[answer]));
            terminal.sendKeys("Enter");
        }
        EXPECT_THAT(terminal.waitFor("\nEXIT:"), HasSubstr("\nEXIT:0\n"));
        EXPECT_EQ(testsupport::readFile(resultFile), c.result);
        EXPECT_EQ(occurrences(terminal.screen(), "Stopped"), static_cast<size_t>(stops));
        terminal.sendKeys("-l 'history -w; echo HISTORY-WRITTEN'");
        terminal.sendKeys("Enter");
        ASSERT_THAT(terminal.waitFor("\nHISTORY-WRITTEN"), HasSubstr("\nHISTORY-WRITTEN"));
        EXPECT_THAT(testsupport::readFile(history), HasSubstr("sh -c "));
        if (password) {
            EXPECT_THAT(terminal.screen(), Not(HasSubstr("S3cret")));
            EXPECT_THAT(testsupport::readFile(history), Not(HasSubstr("S3cret")));
        }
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
