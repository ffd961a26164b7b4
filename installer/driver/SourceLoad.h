#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace driver {

// A load from the installation source (the catalogue, or the builds of the chosen releases) on a thread
// of its own, so that the web back end keeps answering the pages that do not need the source. The load
// touches only the engine objects; whatever it throws is kept for the back end to rethrow when it takes
// the outcome.
class SourceLoad {
public:
    explicit SourceLoad(std::function<void()> load);
    SourceLoad(const SourceLoad&) = delete;
    SourceLoad& operator=(const SourceLoad&) = delete;
    // Waits for the load to end.
    ~SourceLoad();

    void start();
    bool finished() const { return finishedFlag.load(std::memory_order_acquire); }
    // True once the load has ended, waiting at most `limit` for it.
    bool waitFor(std::chrono::milliseconds limit);
    // Meaningful once finished() is true.
    std::exception_ptr failure() const { return saved; }

private:
    void run();

    std::function<void()> load;
    std::exception_ptr saved;
    std::atomic<bool> finishedFlag{false};
    std::mutex endLock;
    std::condition_variable ended;
    std::thread thread;
};

} // namespace driver
