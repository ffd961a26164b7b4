#include "common/runtime/TerminalStop.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace {

struct HeldCatch {
    const TerminalStop::Catch* held;
    void (*handler)(int);
    int flags;
};

std::mutex stop_catches_lock;
// The catches held, oldest first.
std::vector<HeldCatch> stop_catches;
// How SIGTSTP was handled before the first catch held.
struct sigaction stop_action_before_catches;
// The handler of the newest catch held, null while none is, and its flags. Read by a stop from a signal
// handler.
std::atomic<void (*)(int)> stop_handler_in_place(nullptr);
std::atomic<int> stop_flags_in_place(0);
static_assert(std::atomic<void (*)(int)>::is_always_lock_free, "a signal handler reads the handler");
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the flags");

// Async-signal-safe.
void handleStopBy(void (*handler)(int), int flags) noexcept {
    if (!handler) {
        sigaction(SIGTSTP, &stop_action_before_catches, nullptr);
        return;
    }
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(SIGTSTP, &action, nullptr);
}

// Async-signal-safe. Once more when a catch came or went meanwhile, which may have set its handler first.
void putBackStopHandling() noexcept {
    void (*handler)(int);
    int flags;
    do {
        handler = stop_handler_in_place.load();
        flags = stop_flags_in_place.load();
        handleStopBy(handler, flags);
    } while (stop_handler_in_place.load() != handler || stop_flags_in_place.load() != flags);
}

// With stop_catches_lock held.
void setStopHandling() {
    stop_handler_in_place.store(stop_catches.empty() ? nullptr : stop_catches.back().handler);
    stop_flags_in_place.store(stop_catches.empty() ? 0 : stop_catches.back().flags);
    putBackStopHandling();
}

} // namespace

TerminalStop::Catch::Catch(void (*handler)(int), CutShort calls) {
    std::lock_guard<std::mutex> hold(stop_catches_lock);
    if (stop_catches.empty()) {
        // Looked at first: an ignored Ctrl-Z stays ignored throughout.
        sigaction(SIGTSTP, nullptr, &stop_action_before_catches);
        if (stop_action_before_catches.sa_handler == SIG_IGN)
            return;
    }
    caught = true;
    stop_catches.push_back({this, handler, calls == CutShort::restarts ? SA_RESTART : 0});
    setStopHandling();
}

TerminalStop::Catch::~Catch() {
    if (!caught)
        return;
    std::lock_guard<std::mutex> hold(stop_catches_lock);
    stop_catches.erase(std::find_if(stop_catches.begin(), stop_catches.end(),
                                    [this](const HeldCatch& catchHeld) { return catchHeld.held == this; }));
    setStopHandling();
}

bool TerminalStop::ignored() {
    struct sigaction current;
    return sigaction(SIGTSTP, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void TerminalStop::stopInstaller(int signal) noexcept {
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    struct sigaction handled;
    sigaction(signal, &standard, &handled);
    sigset_t stop, previous;
    sigemptyset(&stop);
    sigaddset(&stop, signal);
    pthread_sigmask(SIG_BLOCK, &stop, &previous);
    kill(0, signal);
    // The installer stops once: by this thread as it lets the signal in, or already by another one that
    // took it, which stops this thread too as it returns from the call.
    pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // A catch may have come or gone on another thread meanwhile: the newest one's handler.
    if (signal == SIGTSTP)
        putBackStopHandling();
    else
        sigaction(signal, &handled, nullptr);
}
