/*
 * Runs real shell commands through SystemCmd with a log of the test's own and checks what reaches
 * the stream, the log and the console. The child's standard output or input is cmd.stream, and its
 * standard error goes to the log and stderr. check() or close() ends the command and reads its
 * exit status. check() also raises on a non-zero status and leaves stream null. A command left
 * unchecked is closed and reported by the destructor.
 */
#include "common/runtime/SystemCmd.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/error.h"
#include "tests/common/runtime/RuntimeTestSupport.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::readFile;

namespace {

class SystemCmdTest : public runtimetest::LoggingTest {
protected:
    // Reads until fread returns 0, so it returns only once the child's side of the pipe is closed.
    static std::string readAll(FILE* stream) {
        std::string text;
        char buffer[4096];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, stream)) > 0)
            text.append(buffer, got);
        return text;
    }
};

TEST_F(SystemCmdTest, ReadsTheOutputOfACheckedCommand) {
    {
        SystemCmd cmd("echo hello", SystemCmd::mode_read);
        char line[64] = {};
        ASSERT_NE(fgets(line, sizeof line, cmd.stream), nullptr);
        EXPECT_STREQ(line, "hello\n");
        EXPECT_NO_THROW(cmd.check());
        EXPECT_EQ(cmd.stream, nullptr);
    }
    // The log holds the read-mode line for the command, and a checked command adds no
    // unchecked-exit warning.
    EXPECT_THAT(logText(), HasSubstr("dizadizezeroz: read output of echo hello\n"));
    EXPECT_THAT(logText(), Not(HasSubstr("SystemCmd exit code was not checked")));
}

TEST_F(SystemCmdTest, StandardErrorGoesToTheLogNotTheStream) {
    testing::internal::CaptureStderr();
    {
        SystemCmd cmd("echo oops >&2; echo late-line >&2", SystemCmd::mode_read);
        EXPECT_EQ(readAll(cmd.stream), "");
        cmd.check();
    }
    const std::string console = testing::internal::GetCapturedStderr();
    // Standard error never enters the read stream; both lines reach the log and the console in
    // order.
    EXPECT_THAT(logText(), HasSubstr("oops\nlate-line\n"));
    EXPECT_THAT(console, HasSubstr("oops\nlate-line\n"));
}

// The pipe gives what the child has written so far: a URL may come in two reads. The log and the console
// still get it masked whole, and a last line without its line end at the end.
TEST_F(SystemCmdTest, UrlCutBetweenTwoReadsOfStandardErrorIsMaskedWhole) {
    testing::internal::CaptureStderr();
    {
        // The pause splits the URL's credentials between two pipe reads; they must still be masked
        // whole, and the unterminated last line still shown.
        SystemCmd cmd("printf 'get http://moxel:sec' >&2; sleep 0.3; printf 'ret@127.0.0.1/a\\nlast' >&2",
                      SystemCmd::mode_read);
        EXPECT_EQ(readAll(cmd.stream), "");
        cmd.check();
    }
    const std::string console = testing::internal::GetCapturedStderr();
    for (const std::string& shown : {logText(), console}) {
        EXPECT_THAT(shown, HasSubstr("get http://********@127.0.0.1/a\nlast"));
        EXPECT_THAT(shown, Not(HasSubstr("moxel:secret")));
    }
}

TEST_F(SystemCmdTest, CloseMapsTheWayTheChildEnded) {
    struct Case {
        const char* command;
        int result;
    };
    // A child killed by a signal and a program the shell cannot find both map to 127; a second
    // close returns the same value.
    const Case cases[] = {
        {"true", 0},
        {"exit 3", 3},
        {"kill -9 $$", 127},
        {"moxel-no-such-program-xyz 2>/dev/null", 127},
    };
    for (const Case& c : cases) {
        SystemCmd cmd(c.command, SystemCmd::mode_read);
        EXPECT_EQ(cmd.close(), c.result) << c.command;
        EXPECT_EQ(cmd.close(), c.result) << c.command << " (second close)";
    }
}

TEST_F(SystemCmdTest, CheckRaisesForANonZeroExit) {
    SystemCmd cmd("LC_ALL=C ls /moxel-missing-dir 2>/dev/null", SystemCmd::mode_read);
    try {
        cmd.check();
        FAIL() << "no error";
    } catch (const error& e) {
        // Exit code 2 of ls becomes a system-class error (4) whose text names ls, not the LC_ALL
        // assignment before it.
        EXPECT_EQ(e.getText(), "Error 2 in execution of ls\n");
        EXPECT_EQ(e.getClass(), 4);
        EXPECT_EQ(e.getRepeat(), 2);
        EXPECT_EQ(e.getSystemState(), 2);
        EXPECT_EQ(e.getSupport(), 2);
    }
}

TEST_F(SystemCmdTest, UncheckedCommandIsClosedAndReportedOnDestruction) {
    { SystemCmd cmd("exit 4", SystemCmd::mode_read); }
    // Left unchecked, the destructor logs both the missing check and exit code 4.
    EXPECT_THAT(logText(),
                HasSubstr("Warning: SystemCmd exit code was not checked. (Command was: 'exit 4')."));
    EXPECT_THAT(logText(), HasSubstr("Warning: unhandled error in execution of command (4) : exit 4"));
}

TEST_F(SystemCmdTest, ChildRunsInTheCLocale) {
    // The parent's locale must not reach the child: both variables read C, and grep -c finds
    // LC_ALL set once.
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    setenv("LANG", "de_DE.UTF-8", 1);
    SystemCmd cmd("echo \"$LC_ALL $LANG\"; env | grep -c '^LC_ALL='", SystemCmd::mode_read);
    EXPECT_EQ(readAll(cmd.stream), "C C\n1\n");
    cmd.check();
}

TEST_F(SystemCmdTest, WriteModeFeedsTheStandardInput) {
    const std::string target = dir.file("out");
    SystemCmd cmd("cat > '" + target + "'", SystemCmd::mode_write);
    // 100000 bytes exceed a default Linux pipe's 64 KiB, so cat must drain while fwrite runs;
    // check() then ends the input and the file is complete.
    const std::string data(100000, 'x');
    ASSERT_EQ(fwrite(data.data(), 1, data.size(), cmd.stream), data.size());
    cmd.check();
    EXPECT_EQ(readFile(target), data);
}

// None of the descriptors behind a command reaches it (nor any other command's): only the standard ones,
// and what this process itself inherited open across exec.
TEST_F(SystemCmdTest, NoOtherDescriptorReachesTheChild) {
    // As a library makes them: without close-on-exec (libcurl's wake-up pair).
    int pair[2];
    // The pair lacks close-on-exec and a second command is running, yet the child sees only 0, 1
    // and 2.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    SystemCmd other("sleep 1", SystemCmd::mode_read);
    SystemCmd cmd("ls /proc/$$/fd", SystemCmd::mode_read);
    const std::string listed = readAll(cmd.stream);
    EXPECT_EQ(listed, "0\n1\n2\n");
    cmd.check();
    other.close();
    close(pair[0]);
    close(pair[1]);
}

// A background process that keeps the standard error open must not hold the installer.
TEST_F(SystemCmdTest, DescendantHoldingStandardErrorDoesNotBlockDestruction) {
    const auto started = std::chrono::steady_clock::now();
    {
        // The background sleep holds standard error for five seconds; the 3-second limit shows the
        // destructor does not wait for it.
        SystemCmd cmd("sleep 5 >/dev/null & echo done", SystemCmd::mode_read);
        EXPECT_EQ(readAll(cmd.stream), "done\n");
        cmd.check();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

} // namespace
