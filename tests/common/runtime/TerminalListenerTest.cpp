#include "common/runtime/TerminalListener.h"

#include "tests/support/Deadline.h"
#include "tests/support/ProcessTree.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A child process that leads a process group of its own until the end of the test.
class GroupLeader {
public:
    GroupLeader() : pid(fork()) {
        if (pid == 0) {
            setpgid(0, 0);
            pause();
            _exit(0);
        }
        setpgid(pid, pid);
    }
    GroupLeader(const GroupLeader&) = delete;
    GroupLeader& operator=(const GroupLeader&) = delete;
    ~GroupLeader() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }

    const pid_t pid;
};

// The calling thread, and the processes it forks, run on one CPU: a child forked then waits while the
// thread goes on.
class OnOneCpu {
public:
    OnOneCpu() {
        sched_getaffinity(0, sizeof before, &before);
        int first = 0;
        while (first < CPU_SETSIZE && !CPU_ISSET(first, &before))
            ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        sched_setaffinity(0, sizeof one, &one);
    }
    OnOneCpu(const OnOneCpu&) = delete;
    OnOneCpu& operator=(const OnOneCpu&) = delete;
    ~OnOneCpu() { sched_setaffinity(0, sizeof before, &before); }

private:
    cpu_set_t before;
};

// A listener moved on to another group before it first ran stays in the group it joined last: the
// installer follows the terminal from group to group faster than a busy machine may start the listener.
TEST(TerminalListenerTest, ListenerStartedLateStaysInTheGroupItJoinedLast) {
    const GroupLeader first, last;
    const std::vector<pid_t> before = testsupport::childrenOf(getpid());
    TerminalListener listener;
    {
        const OnOneCpu pinned;
        ASSERT_TRUE(listener.joinGroup(first.pid));
        ASSERT_TRUE(listener.joinGroup(last.pid));
    }
    pid_t started = 0;
    for (const pid_t child : testsupport::childrenOf(getpid()))
        if (std::find(before.begin(), before.end(), child) == before.end())
            started = child;
    ASSERT_NE(started, 0);
    // Asleep, it waits for a key: all it does at its start is done.
    ASSERT_TRUE(testsupport::waitUntil([started] { return testsupport::processState(started) == 'S'; },
                                       "the listener to wait for a key"));
    EXPECT_EQ(getpgid(started), last.pid);
}

} // namespace
