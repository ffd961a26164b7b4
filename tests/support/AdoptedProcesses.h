#pragma once

#include "tests/support/Deadline.h"
#include "tests/support/ProcessTree.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// While it lives, the test process adopts the orphans of the processes it starts (a daemon that left
// its launcher among them), so that the test can stop what it started by PID. stopAll(), and at the
// latest the destructor, kills the children that came since it was made, and reaps them.
class AdoptedProcesses {
public:
    AdoptedProcesses() : earlier(children()) { prctl(PR_SET_CHILD_SUBREAPER, 1); }
    AdoptedProcesses(const AdoptedProcesses&) = delete;
    AdoptedProcesses& operator=(const AdoptedProcesses&) = delete;
    ~AdoptedProcesses() {
        stopAll();
        prctl(PR_SET_CHILD_SUBREAPER, 0);
    }

    // The PIDs of the children that came since, the adopted orphans included.
    std::vector<pid_t> started() const {
        std::vector<pid_t> found;
        for (const pid_t pid : children())
            if (std::find(earlier.begin(), earlier.end(), pid) == earlier.end())
                found.push_back(pid);
        return found;
    }

    // Kills them by PID and reaps them until none is left: the orphans of a killed one are adopted and
    // come next.
    ::testing::AssertionResult stopAll(Clock::duration limit = std::chrono::seconds(30)) const {
        const Deadline deadline(limit);
        for (std::vector<pid_t> left = started(); !left.empty(); left = started()) {
            if (deadline.passed())
                return ::testing::AssertionFailure() << deadline.missed("the started processes to end");
            for (const pid_t pid : left) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, WNOHANG);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return ::testing::AssertionSuccess();
    }

private:
    // The test process's children.
    static std::vector<pid_t> children() { return childrenOf(getpid()); }

    const std::vector<pid_t> earlier;
};

// Runs `body` with a deadline: once it has passed, what the body started is killed by PID, which ends a
// wait of the body for a command, and the test fails naming `what`. What the body raises reaches the
// caller.
inline void callWithin(const std::function<void()>& body, const std::string& what, Clock::duration limit) {
    const AdoptedProcesses started;
    std::future<void> done = std::async(std::launch::async, body);
    if (done.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << Deadline(limit).missed(what);
        started.stopAll();
    }
    done.get();
}

} // namespace testsupport
