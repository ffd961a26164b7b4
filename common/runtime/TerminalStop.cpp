#include "common/runtime/TerminalStop.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace {

std::mutex stop_catches_lock;
// The catches held, oldest first, with their handlers.
std::vector<std::pair<const TerminalStop::Catch*, void (*)(int)>> stop_catches;
// How SIGTSTP was handled before the first catch held.
struct sigaction stop_action_before_catches;
// The handler of the newest catch held; null while none is. Read by a stop from a signal handler.
std::atomic<void (*)(int)> stop_handler_in_place(nullptr);
static_assert(std::atomic<void (*)(int)>::is_always_lock_free, "a signal handler reads the handler");

// Async-signal-safe.
void handleStopBy(void (*handler)(int)) noexcept {
    if (!handler) {
        sigaction(SIGTSTP, &stop_action_before_catches, nullptr);
        return;
    }
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &action, nullptr);
}

// Async-signal-safe. Once more when a catch came or went meanwhile, which may have set its handler first.
void putBackStopHandling() noexcept {
    void (*handler)(int);
    do {
        handler = stop_handler_in_place.load();
        handleStopBy(handler);
    } while (stop_handler_in_place.load() != handler);
}

// With stop_catches_lock held.
void setStopHandling() {
    stop_handler_in_place.store(stop_catches.empty() ? nullptr : stop_catches.back().second);
    putBackStopHandling();
}

} // namespace

TerminalStop::Catch::Catch(void (*handler)(int)) {
    std::lock_guard<std::mutex> hold(stop_catches_lock);
    if (stop_catches.empty()) {
        // Looked at first: an ignored Ctrl-Z stays ignored throughout.
        sigaction(SIGTSTP, nullptr, &stop_action_before_catches);
        if (stop_action_before_catches.sa_handler == SIG_IGN)
            return;
    }
    caught = true;
    stop_catches.emplace_back(this, handler);
    setStopHandling();
}

TerminalStop::Catch::~Catch() {
    if (!caught)
        return;
    std::lock_guard<std::mutex> hold(stop_catches_lock);
    stop_catches.erase(std::find_if(stop_catches.begin(), stop_catches.end(),
                                    [this](const auto& held) { return held.first == this; }));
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
