#include "tests/support/ShellCommands.h"
#include "tests/support/ProcessTree.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::Captured;
using testsupport::Clock;

// The failures `body` reports, kept from failing this test.
std::vector<std::string> failuresOf(const std::function<void()>& body) {
    ::testing::TestPartResultArray results;
    {
        const ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        body();
    }
    std::vector<std::string> messages;
    for (int index = 0; index < results.size(); ++index)
        messages.push_back(results.GetTestPartResult(index).message());
    return messages;
}

// The PIDs a command wrote to a file, one a line; killed when the test ends, should one still live.
class WrittenPids {
public:
    explicit WrittenPids(const std::string& file) : file(file) {}
    WrittenPids(const WrittenPids&) = delete;
    WrittenPids& operator=(const WrittenPids&) = delete;
    ~WrittenPids() {
        for (const pid_t pid : pids())
            if (testsupport::isAlive(pid))
                kill(pid, SIGKILL);
    }

    std::vector<pid_t> pids() const {
        std::istringstream lines(testsupport::readFile(file));
        std::vector<pid_t> found;
        for (pid_t pid; lines >> pid;)
            found.push_back(pid);
        return found;
    }

private:
    std::string file;
};

// A command that hangs is stopped at its deadline with every process it started, and the test is told
// which command hung and for how long it was waited for; a command that ignores SIGTERM is killed
// after the grace. Each command writes the PIDs of its processes, the shell that leads them first.
TEST(ShellCommandsTest, HangingCommandIsStoppedWithItsProcessesAtItsDeadline) {
    struct Case {
        const char* name;
        bool capture;
        const char* command; // %s: the file for the PIDs
        size_t processes;
        Clock::duration grace; // what it takes after the deadline
        int signal;            // that ended the shell, 0 when it had exited with 0
    };
    const Case cases[] = {
        {"waits", false, "echo $$ >%s; sh -c 'sleep 1000 & echo $! >>%s; echo $$ >>%s; wait'", 3, 0s,
         SIGTERM},
        {"waits, captured", true, "echo $$ >%s; sh -c 'sleep 1000 & echo $! >>%s; echo $$ >>%s; wait'", 3, 0s,
         SIGTERM},
        {"ignores SIGTERM", false, "trap '' TERM; echo $$ >%s; sh -c 'sleep 1000 & echo $! >>%s; wait'", 2,
         testsupport::stopGrace, SIGKILL},
        {"ended, its child keeps the output", true, "echo $$ >%s; sleep 1000 & echo $! >>%s", 2, 0s, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const std::string file = dir.file("pids");
        std::string command = c.command;
        for (size_t at; (at = command.find("%s")) != std::string::npos;)
            command.replace(at, 2, file);
        const WrittenPids written(file);

        int status = 0;
        const Clock::time_point started = Clock::now();
        const std::vector<std::string> failures = failuresOf([&] {
            status = c.capture ? testsupport::captureCommand(command, 1s).status
                               : testsupport::runCommand(command, 1s);
        });
        const Clock::duration took = Clock::now() - started;

        ASSERT_EQ(failures.size(), 1u);
        EXPECT_THAT(failures[0], HasSubstr("waited 1 s for the command `" + command + "` to end"));
        EXPECT_GE(took, 1s + c.grace);
        EXPECT_LT(took, 1s + c.grace + 4s);
        EXPECT_EQ(written.pids().size(), c.processes);
        EXPECT_TRUE(testsupport::waitUntil(
            [&] {
                for (const pid_t pid : written.pids())
                    if (testsupport::isAlive(pid))
                        return false;
                return true;
            },
            "the processes of `" + command + "` to end", 10s));
        if (c.signal)
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        else
            EXPECT_EQ(status, 0);
    }
}

// A command that ends in time gives what std::system and popen give, and fails nothing.
TEST(ShellCommandsTest, EndingCommandGivesItsStatusAndOutput) {
    struct Case {
        const char* command;
        bool exited;
        int code; // the exit code, or the signal
        std::string output;
    };
    const Case cases[] = {
        {"true", true, 0, ""},
        {"printf 'a\\nb'; exit 3", true, 3, "a\nb"},
        {"no-such-command-of-moxel 2>/dev/null", true, 127, ""},
        {"kill -TERM $$", false, SIGTERM, ""},
        // More than a pipe holds.
        {"head -c 300000 /dev/zero | tr '\\0' x", true, 0, std::string(300000, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        int ran = 0;
        Captured captured{};
        EXPECT_THAT(failuresOf([&] {
                        ran = testsupport::runCommand("{ " + std::string(c.command) + "\n} >/dev/null");
                        captured = testsupport::captureCommand(c.command);
                    }),
                    ::testing::IsEmpty());
        for (const int status : {ran, captured.status}) {
            if (c.exited)
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.code) << status;
            else
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.code) << status;
        }
        EXPECT_EQ(captured.output, c.output);
    }
}

// A failure names what ran, but not the secrets a command line may hold.
TEST(ShellCommandsTest, ShownCommandMasksSecrets) {
    struct Case {
        std::string command;
        std::string shown;
    };
    const Case cases[] = {
        {"cp -a '/a b' /c >/dev/null 2>&1", "cp -a '/a b' /c >/dev/null 2>&1"},
        {"installer --source https://admin:Sq7src@source.invalid/ list",
         "installer --source https://********@source.invalid/ list"},
        {"cd / && WEB_SECRET=mysecret exec installer --web-interface",
         "cd / && WEB_SECRET=******** exec installer --web-interface"},
        {"installer '--proxy-password' 'pw$(touch /tmp/x) Zq7' '--target' /t",
         "installer '--proxy-password' ******** '--target' /t"},
        {"curl -s 'http://127.0.0.1:8447/?secret=abc&page=1'",
         "curl -s 'http://127.0.0.1:8447/?secret=********&page=1'"},
        {"gpg --passphrase-token \"two words\"; true", "gpg --passphrase-token ********; true"},
        // A name only where a word begins.
        {"curl -u bob:secret 'http://127.0.0.1/'", "curl -u bob:secret 'http://127.0.0.1/'"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(testsupport::shownCommand(c.command), c.shown) << c.command;

    const std::vector<std::string> failures =
        failuresOf([] { testsupport::runCommand("WEB_SECRET=Kq9 sleep 1000", 100ms); });
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_THAT(failures[0], HasSubstr("`WEB_SECRET=******** sleep 1000`"));
    EXPECT_THAT(failures[0], Not(HasSubstr("Kq9")));
}

} // namespace
