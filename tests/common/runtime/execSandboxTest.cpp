/*
 * Exercises exec's response to a user cancel and its leaving of control groups, changing state the
 * whole process shares: the SIGTERM handler and a tmpfs over /sys/fs/cgroup. Each cancel test
 * installs Progress::setTermination for SIGTERM and runs a shell command through
 * exec::run_command. From another thread it waits on a file the command writes, then signals this
 * process. Each then checks that Progress::Interrupted was raised and what became of the command.
 * The cgroup tests build systemd and cpu directories in the empty tmpfs, each with a tasks file
 * holding a pid, and check that each file ends up holding "0\n".
 */
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/Progress.h"
#include "common/runtime/exec.h"
#include "common/runtime/util.h"
#include "tests/common/runtime/RuntimeTestSupport.h"
#include "tests/support/AdoptedProcesses.h"
#include "tests/support/Deadline.h"
#include "tests/support/ProcessTree.h"
#include "tests/support/ShellCommands.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::readFile;

namespace {

class execSandboxTest : public runtimetest::LoggingTest {
protected:
    void SetUp() override {
        LoggingTest::SetUp();
        Log::setFileThreshold(3);
    }

    // A private, empty stand-in for the control-group tree of this test's mount namespace.
    static void fakeCgroupTree() {
        // Hides the host's cgroup tree, so detach_from_cgroups sees only the directories a test
        // creates; a failed mount prints the errno text.
        ASSERT_EQ(mount("tmpfs", "/sys/fs/cgroup", "tmpfs", 0, "mode=0755"), 0) << strerror(errno);
    }
};

TEST_F(execSandboxTest, UserCancelStopsTheCommandOnce) {
    const std::string marks = dir.file("marks");
    // Replaces SIGTERM's default action, which would end the test binary, with setTermination;
    // run_command is then expected to raise Progress::Interrupted.
    struct sigaction action = {};
    action.sa_handler = Progress::setTermination;
    sigaction(SIGTERM, &action, nullptr);
    // Waits at most half a minute until the command has marked `lines`.
    auto marked = [&marks](const std::string& lines) {
        for (int poll = 0; poll < 3000 && readFile(marks) != lines; ++poll)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return readFile(marks) == lines;
    };
    // The cancel comes once the trap is in place; two more while the trap runs.
    std::thread canceller([&marked] {
        // Each wait's result is ignored: after thirty seconds without the mark the signal goes out
        // anyway and the checks below fail.
        marked("ready\n");
        // Sent to the process, so whichever thread does not block SIGTERM runs the handler.
        kill(getpid(), SIGTERM);
        marked("ready\nterm\n");
        // Both land in the trap's 0.4 s sleep; the marks expected below hold one term line, so
        // these must not run the trap again.
        kill(getpid(), SIGTERM);
        kill(getpid(), SIGTERM);
    });
    const std::string quotedMarks = util::shell_quote(marks);
    // Short sleeps because a shell runs its trap only after the current foreground command ends;
    // one long sleep would hold the trap back.
    const std::string command = "trap 'echo term >> " + quotedMarks + "; sleep 0.4; echo end >> " +
                                quotedMarks + "; exit 0' TERM; echo ready >> " + quotedMarks +
                                "; while :; do sleep 0.05; done";
    int signal = -1;
    try {
        exec::run_command(command, false, true, nullptr, nullptr);
    } catch (const Progress::Interrupted& interrupted) {
        signal = interrupted.signal;
    }
    // The child ended by its own trap, after the signal, not by being abandoned.
    EXPECT_EQ(readFile(marks), "ready\nterm\nend\n");
    canceller.join();
    EXPECT_EQ(signal, SIGTERM);
    EXPECT_THAT(logText(), HasSubstr("because Moxel Installer was canceled by user."));
}

// The shell does not pass the signal on: the programs it started are stopped with it, running or stopped.
TEST_F(execSandboxTest, UserCancelStopsWhatTheCommandStarted) {
    struct sigaction action = {};
    action.sa_handler = Progress::setTermination;
    sigaction(SIGTERM, &action, nullptr);
    // Two rounds: the started program left running, then stopped with SIGSTOP, which the cancel
    // must end as well.
    for (const std::string stop : {"", "kill -STOP $!; "}) {
        SCOPED_TRACE(stop);
        Progress::reset();
        const std::string started = dir.file("started");
        // Removes the previous round's file, so the wait below cannot take its pid for this
        // round's.
        std::remove(started.c_str());
        std::thread canceller([&started] {
            // Waits for the newline echo writes after the pid, so a half-written number is never
            // read.
            testsupport::waitUntil([&started] { return readFile(started).find('\n') != std::string::npos; },
                                   "the command to start its program");
            kill(getpid(), SIGTERM);
        });
        EXPECT_THROW(
            exec::run_command("sleep 600 & " + stop + "echo $! > " + util::shell_quote(started) + "; wait",
                              false, true, nullptr, nullptr),
            Progress::Interrupted);
        canceller.join();
        // atoi gives 0 for an empty or unreadable file, which the assertion turns into a failure.
        const pid_t program = std::atoi(readFile(started).c_str());
        ASSERT_GT(program, 0);
        const bool stopped =
            testsupport::waitUntil([program] { return !testsupport::isAlive(program); },
                                   "the program the command started to end", std::chrono::seconds(10));
        // Ends the ten-minute sleep itself if the cancel missed it, so no program outlives the
        // test.
        if (!stopped)
            kill(program, SIGKILL);
        EXPECT_TRUE(stopped);
    }
}

// A cancel stops every command that runs then, whichever thread runs it.
TEST_F(execSandboxTest, UserCancelStopsTheCommandOfEveryThread) {
    struct sigaction action = {};
    action.sa_handler = Progress::setTermination;
    sigaction(SIGTERM, &action, nullptr);
    testsupport::callWithin(
        [] {
            const auto run = [] {
                try {
                    exec::run_command("sleep 600", false, true, nullptr, nullptr);
                } catch (...) {
                    // Interrupted on one thread, killed by a signal on the other.
                }
            };
            std::thread other(run);
            std::thread canceller([] {
                // Two children means both run_command calls have started their commands, so the
                // one signal comes while both run.
                testsupport::waitUntil([] { return testsupport::childrenOf(getpid()).size() == 2; },
                                       "both commands to start");
                // One process-wide SIGTERM, handled on a single thread, must still end the
                // commands of both.
                kill(getpid(), SIGTERM);
            });
            run();
            other.join();
            canceller.join();
        },
        "the commands of both threads to end", std::chrono::seconds(30));
}

TEST_F(execSandboxTest, DetachFromCgroupsWithoutSystemdTreeDoesNothing) {
    // With no systemd directory in the tree, the call must log nothing about cgroups.
    fakeCgroupTree();
    exec::detach_from_cgroups();
    EXPECT_THAT(logText(), Not(HasSubstr("cgroup")));
}

TEST_F(execSandboxTest, DetachFromCgroupsWritesEachTasksFile) {
    fakeCgroupTree();
    for (const char* directory :
         {"/sys/fs/cgroup/systemd/user/root", "/sys/fs/cgroup/systemd/system.slice", "/sys/fs/cgroup/cpu"})
        ASSERT_EQ(testsupport::runCommand("mkdir -p " + std::string(directory)), 0);
    for (const char* file : {"/sys/fs/cgroup/systemd/user/root/tasks",
                             "/sys/fs/cgroup/systemd/system.slice/tasks", "/sys/fs/cgroup/cpu/tasks"})
        testsupport::writeFile(file, "1234\n");

    // No cpuacct directory exists, so its write fails and the warning below is expected; the cpu
    // one succeeds and must not be warned about.
    exec::detach_from_cgroups();
    // The tmpfs files are plain files, so "0\n" rather than "0\n34\n" shows each was truncated
    // before the write.
    for (const char* file : {"/sys/fs/cgroup/systemd/user/root/tasks",
                             "/sys/fs/cgroup/systemd/system.slice/tasks", "/sys/fs/cgroup/cpu/tasks"})
        EXPECT_EQ(readFile(file), "0\n") << file;
    EXPECT_THAT(logText(), HasSubstr("DEBUG: detaching from current cgroups (systemd, cpu, cpuacct)\n"));
    EXPECT_THAT(logText(),
                HasSubstr("Warning: Failed to attach to cgroup /sys/fs/cgroup/cpuacct/tasks, installer "
                          "might be unexpectedly killed later by the system\n"));
    EXPECT_THAT(logText(), Not(HasSubstr("attach to cgroup /sys/fs/cgroup/cpu/tasks")));
}

TEST_F(execSandboxTest, DetachedCommandLeavesTheCgroups) {
    fakeCgroupTree();
    ASSERT_EQ(testsupport::runCommand(
                  "mkdir -p /sys/fs/cgroup/systemd/user/root /sys/fs/cgroup/systemd/system.slice "
                  "/sys/fs/cgroup/cpu"),
              0);
    for (const char* file : {"/sys/fs/cgroup/systemd/user/root/tasks",
                             "/sys/fs/cgroup/systemd/system.slice/tasks", "/sys/fs/cgroup/cpu/tasks"})
        testsupport::writeFile(file, "1234\n");
    const std::string done = dir.file("done");
    exec::run_detached("echo started > " + util::shell_quote(done), nullptr);
    // Polls up to five seconds, 500 steps of 10 ms, for the detached command's output.
    for (int i = 0; i < 500 && readFile(done).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(readFile(done), "started\n");
    // Written by the command's process before it started the command.
    EXPECT_EQ(readFile("/sys/fs/cgroup/cpu/tasks"), "0\n");
    EXPECT_THAT(logText(), HasSubstr("DEBUG: detaching from current cgroups (systemd, cpu, cpuacct)\n"));
    EXPECT_THAT(logText(), HasSubstr("Warning: Failed to attach to cgroup /sys/fs/cgroup/cpuacct/tasks"));
}

} // namespace
