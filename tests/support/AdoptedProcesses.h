#pragma once

#include "tests/support/Deadline.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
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
    // The test process's children, one list per thread.
    static std::vector<pid_t> children() {
        std::vector<pid_t> found;
        DIR* tasks = opendir("/proc/self/task");
        if (!tasks)
            return found;
        while (const dirent* task = readdir(tasks)) {
            if (task->d_name[0] == '.')
                continue;
            std::ifstream list(std::string("/proc/self/task/") + task->d_name + "/children");
            for (pid_t pid; list >> pid;)
                found.push_back(pid);
        }
        closedir(tasks);
        return found;
    }

    const std::vector<pid_t> earlier;
};

} // namespace testsupport
