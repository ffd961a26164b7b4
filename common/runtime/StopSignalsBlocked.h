#pragma once

#include <csignal>

// Keeps SIGINT, SIGHUP and SIGTERM from the calling thread while it lives, the thread's mask before put
// back at its end. A worker that holds one leaves the stop signals to the main thread, which lets them in
// while it waits and so wakes up for them.
class StopSignalsBlocked {
public:
    StopSignalsBlocked();
    ~StopSignalsBlocked();
    StopSignalsBlocked(const StopSignalsBlocked&) = delete;
    StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

    // The thread's mask before.
    const sigset_t& before() const { return previous; }

private:
    sigset_t previous;
};
