#include "common/runtime/LaunchStatus.h"

#include "tests/support/ForkedChild.h"
#include "tests/support/ProcessTree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testsupport::ForkedChild;

// In the sandbox's PID namespace: the next process forked gets `pid`, should it be free.
bool nextPidWillBe(pid_t pid) {
    std::ofstream lastPid("/proc/sys/kernel/ns_last_pid");
    lastPid << pid - 1;
    lastPid.close();
    return bool(lastPid);
}

// The child the launched process told of ends before the launcher hears of it, and another child of the
// launched process, started later, takes its PID: the launcher leaves that one alone.
TEST(LaunchStatusSandboxTest, AChildThatTookTheToldChildsPidIsLeftAlone) {
    int said[2];
    ASSERT_EQ(pipe2(said, O_CLOEXEC), 0);
    LaunchStatus status;
    ForkedChild launched([&](ForkedChild& self) {
        LaunchStatus::take();
        const pid_t told = fork();
        if (told == 0)
            _exit(0);
        LaunchStatus::tellChild(told);
        waitpid(told, nullptr, 0);
        // A clock tick of /proc's start times later.
        std::this_thread::sleep_for(50ms);
        pid_t taker = -1;
        if (nextPidWillBe(told)) {
            taker = fork();
            if (taker == 0) {
                LaunchStatus::dropInChild();
                sleep(30);
                _exit(0);
            }
        }
        const pid_t pids[2] = {told, taker};
        (void)!write(said[1], pids, sizeof pids);
        LaunchStatus::reportUp();
        self.tellParent();
        self.waitForParent();
        if (taker > 0) {
            kill(taker, SIGKILL);
            waitpid(taker, nullptr, 0);
        }
        return 0;
    });
    status.started();
    ASSERT_TRUE(launched.waitForChild(20s));
    pid_t pids[2] = {0, 0};
    ASSERT_EQ(read(said[0], pids, sizeof pids), ssize_t(sizeof pids));
    ASSERT_EQ(pids[1], pids[0]) << "the PID of the child that ended was not taken again";

    std::string errorClass;
    std::string reason;
    EXPECT_EQ(status.await(20s, errorClass, reason), LaunchStatus::up);
    EXPECT_EQ(status.launchedPid(), launched.pid());
    EXPECT_EQ(status.childPid(), pids[0]);
    EXPECT_TRUE(status.endChild(10s));
    EXPECT_TRUE(testsupport::isAlive(pids[1])) << "the launcher ended the child that took the told one's PID";
    launched.tellChild();
    EXPECT_EQ(launched.wait(20s), 0);
}

} // namespace
