/*
 * Runs exec's command helpers on real shell commands and checks what they return, raise and log.
 * run_command is checked for exit codes with and without checking, the four numbers and the text
 * of each error it raises, and capture of both output streams. get_output and get_output_lines are
 * checked for trimming and errors, and command_name for the program it picks out of a command
 * line. run_detached is checked for feeding input, leaving no child, writable output, passing only
 * the given descriptors and reporting a failed start. Detached commands are awaited through the
 * files they write.
 */
#include "common/runtime/exec.h"
#include "common/runtime/Log.h"
#include "common/runtime/error.h"
#include "common/runtime/util.h"
#include "tests/common/runtime/RuntimeTestSupport.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::readFile;

namespace {

class execTest : public runtimetest::LoggingTest {
protected:
    // The detached command runs on its own; wait for the file it writes last.
    static std::string waitForFile(const std::string& path) {
        // Polls up to five seconds and returns text only once it ends in a newline, so a
        // half-written file is never taken; "" on timeout is left for the caller's comparison to
        // report.
        for (int i = 0; i < 500; ++i) {
            const std::string text = readFile(path);
            if (!text.empty() && text.back() == '\n')
                return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return "";
    }
};

TEST_F(execTest, RunCommandMapsExitCodes) {
    struct Case {
        const char* command;
        bool check;
        int result;
    };
    // 127 is the shell's code for a command it cannot find; with checking off it is returned, not
    // raised.
    const Case cases[] = {
        {"true", false, 0},
        {"true", true, 0},
        {"exit 5", false, 5},
        {"moxel-no-such-program-xyz", false, 127},
    };
    for (const Case& c : cases)
        EXPECT_EQ(exec::run_command(c.command, false, c.check, nullptr, nullptr), c.result) << c.command;
}

TEST_F(execTest, RunCommandRaisesOnFailures) {
    const std::string killed =
        "The executed process was terminated because of unhandled signal received from the system.";
    struct Case {
        const char* command;
        bool check;
        int classification[4];
        std::string text; // before the full command
    };
    // A command killed by a signal raises whether or not checking is on, and one that is not found
    // raises under checking.
    const Case cases[] = {
        {"exit 5", true, {0, 0, 0, 0}, "The external command 'exit' exited with non-zero status 5."},
        {"moxel-no-such-program-xyz --flag",
         true,
         {4, 1, 0, 3},
         "Failed to execute the external command 'moxel-no-such-program-xyz': command not found."},
        {"kill -9 $$", false, {4, 2, 0, 2}, killed},
        {"kill -9 $$", true, {4, 2, 0, 2}, killed},
    };
    for (const Case& c : cases) {
        try {
            exec::run_command(c.command, false, c.check, nullptr, nullptr);
            ADD_FAILURE() << c.command << " did not raise";
        } catch (const error& e) {
            EXPECT_EQ(e.getClass(), c.classification[0]) << c.command;
            EXPECT_EQ(e.getRepeat(), c.classification[1]) << c.command;
            EXPECT_EQ(e.getSystemState(), c.classification[2]) << c.command;
            EXPECT_EQ(e.getSupport(), c.classification[3]) << c.command;
            // The text names only the program, where it names one, and the whole command follows
            // after it.
            EXPECT_EQ(e.getText(), c.text + " Full command was: " + c.command + "\n");
        }
    }
    EXPECT_THAT(logText(), HasSubstr(killed + " (9)\n"));
}

TEST_F(execTest, RunCommandCapturesBothStreams) {
    std::ostringstream output, errors;
    // read finding end of file shows the command's input is empty, not this process's own standard
    // input.
    EXPECT_EQ(exec::run_command("echo out; echo err >&2; read x || echo eof", false, true, &output, &errors),
              0);
    EXPECT_EQ(output.str(), "out\neof\n");
    EXPECT_EQ(errors.str(), "err\n");
}

TEST_F(execTest, GetOutputLinesTrimsEachLine) {
    // Blanks and tabs around each line are cut, an empty line is kept, and so is a last line
    // without a newline.
    EXPECT_THAT(exec::get_output_lines("printf", "'a\\n\\n  b \\t\\nlast'"),
                ElementsAre("a", "", "b", "last"));
    const std::string long_line(10000, 'y');
    EXPECT_THAT(exec::get_output_lines("echo", long_line), ElementsAre(long_line));
}

TEST_F(execTest, GetOutputReturnsTheFirstLine) {
    // Program and arguments are joined into one shell command, so this runs two echos; only the
    // first line, trimmed, is returned.
    EXPECT_EQ(exec::get_output("echo", util::shell_quote("  padded  ") + "; echo second"), "padded");
}

TEST_F(execTest, GetOutputKeepsTheEnvironment) {
    setenv("MOXEL_TEST_VALUE", "kept", 1);
    // LC_ALL reaches the command as set here, so the call does not replace the caller's locale
    // variables.
    setenv("LC_ALL", "POSIX", 1);
    EXPECT_EQ(exec::get_output("echo \"$MOXEL_TEST_VALUE $LC_ALL\"", ""), "kept POSIX");
}

TEST_F(execTest, GetOutputErrors) {
    try {
        exec::get_output("true", "");
        FAIL() << "no error for empty output";
    } catch (const error& e) {
        EXPECT_EQ(e.getClass(), 0);
        // With empty arguments the full command is just "true", with no space after it.
        EXPECT_EQ(e.getText(), "No data received from the true utility. Full command was: true\n");
    }
    try {
        exec::get_output_lines("LC_ALL=C exit", "2");
        FAIL() << "no error for a failed command";
    } catch (const error& e) {
        EXPECT_EQ(e.getText(), "Error in execution of 'exit'\n");
        EXPECT_EQ(e.getClass(), 4);
        EXPECT_EQ(e.getRepeat(), 2);
        EXPECT_EQ(e.getSystemState(), 2);
        EXPECT_EQ(e.getSupport(), 2);
    }
}

TEST_F(execTest, CommandName) {
    struct Case {
        const char* command;
        const char* name;
    };
    const Case cases[] = {
        {"LC_ALL=C rpm -qa", "rpm"},
        {"env sh", "env sh"},
        {"env A=1 sh -c x", "-c"},
        {"  apt-get   -y install", "apt-get"},
        {"/usr/bin/dpkg-query -W", "/usr/bin/dpkg-query"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(exec::command_name(c.command), c.name) << "'" << c.command << "'";
}

TEST_F(execTest, RunDetachedFeedsInputAndLeavesNoChild) {
    const std::string target = dir.file("copy");
    const std::string input = "first\nsecond\n";
    exec::run_detached("cat > " + util::shell_quote(target), &input);
    // The command is not our child, and the helper between us and it has been waited for.
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(waitForFile(target), input);
}

// A program that never reads its input must not hold the caller for its whole life.
TEST_F(execTest, RunDetachedDoesNotWaitForAProgramThatNeverReads) {
    const std::string pid_file = dir.file("pid");
    const std::string ended = dir.file("ended");
    // One mebibyte is more than a Linux pipe holds by default (64 KiB), so a writer waiting for
    // all of it to be read would block.
    const std::string input(1 << 20, 'x');
    exec::run_detached("echo $$ > " + util::shell_quote(pid_file) + "; sleep 20; echo > " +
                           util::shell_quote(ended),
                       &input);
    // Checked straight after the call: had it waited for the program, 20 seconds would have passed
    // and the file would exist.
    EXPECT_NE(access(ended.c_str(), F_OK), 0) << "the call waited for the program to end";
    const std::string pid_text = waitForFile(pid_file);
    ASSERT_FALSE(pid_text.empty());
    kill(std::stoi(pid_text), SIGKILL);
}

// A failure while watching the command (here the caller's output stream) is never a success.
TEST_F(execTest, RunCommandPassesOnAFailureWhileWaitingWithoutCheck) {
    struct FailingBuffer : std::streambuf {
        // The stream has no buffer, so the first character written calls overflow and throws.
        int overflow(int) override { throw error(4, 1, 1, 2) << "output lost"; }
    } failing;
    std::ostream output(&failing);
    // With badbit among its exceptions, the stream passes the buffer's error on into run_command.
    output.exceptions(std::ios::badbit);
    const auto start = std::chrono::steady_clock::now();
    // Checking is off, yet the error from writing the output must still come out of the call.
    EXPECT_THROW(exec::run_command("echo text; sleep 30", false, false, &output, nullptr), error);
    // The command is stopped and waited for: it neither runs on nor is left for another test to find.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// Output of a detached command is discarded, but writing it must succeed: a script that stops on
// its first failed command would otherwise never get to its work.
TEST_F(execTest, RunDetachedOutputWritesSucceed) {
    const std::string target = dir.file("done");
    setenv("MOXEL_TEST_VALUE", "kept", 1);
    // Under set -e a failed echo would end the script before it writes the target, leaving the
    // file missing.
    exec::run_detached("set -e; echo to-stdout; echo to-stderr >&2; echo \"$MOXEL_TEST_VALUE\" > " +
                           util::shell_quote(target),
                       nullptr);
    EXPECT_EQ(waitForFile(target), "kept\n");
    EXPECT_THAT(logText(), HasSubstr("Execute command set -e;"));
}

// The command keeps the descriptors it is given, and no other; a shell that cannot be executed is
// reported, not taken for a start.
TEST_F(execTest, RunDetachedPassesOnlyTheGivenDescriptorsAndReportsAFailedStart) {
    const std::string given = dir.file("given");
    const std::string other = dir.file("other");
    const std::string done = dir.file("done");
    const int given_fd = open(given.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const int other_fd = open(other.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    // Both descriptors are close-on-exec here; only given_fd is listed, so only its echo lands,
    // and the failed one's message goes to /dev/null.
    EXPECT_EQ(exec::run_detached("echo given >&" + std::to_string(given_fd) + "; echo other 2>/dev/null >&" +
                                     std::to_string(other_fd) + "; echo > " + util::shell_quote(done),
                                 nullptr, {given_fd}),
              0);
    EXPECT_EQ(waitForFile(done), "\n");
    EXPECT_EQ(readFile(given), "given\n");
    EXPECT_EQ(readFile(other), "");
    // Exactly FD_CLOEXEC: the call leaves the caller's flag on its given descriptor as it was.
    EXPECT_EQ(fcntl(given_fd, F_GETFD), FD_CLOEXEC);
    close(given_fd);
    close(other_fd);

    // Longer than the kernel takes for one argument of the shell.
    EXPECT_EQ(exec::run_detached(std::string(200 * 1024, ' ') + "true", nullptr), E2BIG);
}

} // namespace
