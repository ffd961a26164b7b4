#pragma once

// Waits with a deadline: every wait of a test ends, and a wait that ran out says what it waited for.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/pidfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace testsupport {

using Clock = std::chrono::steady_clock;

// A point in time a wait may not pass.
class Deadline {
public:
    explicit Deadline(Clock::duration limit) : end(Clock::now() + limit), limit(limit) {}

    bool passed() const { return Clock::now() >= end; }
    // What is left of it, at least zero; rounded up, so that a wait for it does not end before it.
    std::chrono::milliseconds left() const {
        const auto rest = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
        return rest.count() > 0 ? rest : std::chrono::milliseconds(0);
    }
    // "waited N s for WHAT".
    std::string missed(const std::string& what) const {
        return "waited " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
               " s for " + what;
    }

private:
    Clock::time_point end;
    Clock::duration limit;
};

// Asks `done` every 50 ms until it says true; fails naming `what` once `limit` has passed.
inline ::testing::AssertionResult waitUntil(const std::function<bool()>& done, const std::string& what,
                                            Clock::duration limit = std::chrono::seconds(20)) {
    const Deadline deadline(limit);
    while (!done()) {
        if (deadline.passed())
            return ::testing::AssertionFailure() << deadline.missed(what);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ::testing::AssertionSuccess();
}

// Reaps the child `pid` once it has ended, its status as waitpid gives it in `status`; false when it
// still runs at the deadline.
inline bool reapBy(pid_t pid, const Deadline& deadline, int& status) {
    const int ended = pidfd_open(pid, 0);
    if (ended < 0)
        return bool(waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, "", deadline.left()));
    pollfd exited{ended, POLLIN, 0};
    int ready;
    while ((ready = poll(&exited, 1, int(deadline.left().count()))) < 0 && errno == EINTR)
        ;
    close(ended);
    return ready > 0 && waitpid(pid, &status, 0) == pid;
}

} // namespace testsupport
