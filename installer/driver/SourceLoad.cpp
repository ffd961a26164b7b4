#include "installer/driver/SourceLoad.h"

#include "common/runtime/StopSignalsBlocked.h"

namespace driver {

SourceLoad::SourceLoad(std::function<void()> load) : load(std::move(load)) {}

SourceLoad::~SourceLoad() {
    if (thread.joinable())
        thread.join();
}

void SourceLoad::start() {
    // The thread is made with the stop signals blocked, and keeps that mask: they go to the main thread,
    // which lets them in while it waits for requests and so wakes up for them.
    const StopSignalsBlocked inheritedByTheThread;
    thread = std::thread([this] { run(); });
}

bool SourceLoad::waitFor(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(endLock);
    return ended.wait_for(hold, limit, [this] { return finished(); });
}

void SourceLoad::run() {
    try {
        load();
    } catch (...) {
        saved = std::current_exception();
    }
    {
        // Written last: whoever sees it also sees the saved exception.
        std::lock_guard<std::mutex> hold(endLock);
        finishedFlag.store(true, std::memory_order_release);
    }
    ended.notify_all();
}

} // namespace driver
