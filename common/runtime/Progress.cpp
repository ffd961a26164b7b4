/*
 * Publishes the run's stage and step to the shared status record through ProgressShm, and turns
 * stop signals into a cancel that long operations take at points they choose. setTermination
 * records the signal and moves the lock-free cancel state from none to signalled. requestCancel
 * moves it to acknowledged once, so the caller can stop its child or transfer. checkTermination or
 * takeStop move it to thrown, and only checkTermination raises Interrupted. Each of these asks
 * mayStopNow first, which weighs the live StopsHeld count, the signal number and the unsafe phase
 * that markUnsafe and markSafe bound.
 */
#include "common/runtime/Progress.h"

#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/ProgressShm.h"
#include "common/runtime/error.h"

#include <boost/exception/exception.hpp>

#include <atomic>
#include <csignal>
#include <exception>
#include <initializer_list>

namespace {

// The states run in order: none, then signalled by setTermination, acknowledged by requestCancel,
// and thrown by checkTermination or takeStop; from thrown a new signal moves the state back to
// signalled.
enum cancel_states { cancel_none = 0, cancel_signalled = 1, cancel_acknowledged = 2, cancel_thrown = 3 };

// Written by the signal handler, so lock-free.
std::atomic<int> cancel_state(cancel_none);
// The number of the last signal recorded, or 0 when none was; reset clears it.
std::atomic<int> term_signal(0);
// False from markUnsafe to markSafe; only SIGHUP, or a recorded signal of 0, is held back by it.
std::atomic<bool> stop_safe(true);
// The count of live StopsHeld objects; while above 0, mayStopNow is false for every signal.
std::atomic<int> stops_held(0);
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free integers");

struct StageInfo {
    const char* id;
    const char* title_key;
};

// Indexed by stage number; Progress::stage reads an entry only when the number is at most
// last_stage.
const StageInfo stages[Progress::last_stage + 1] = {
    {"init", "progress_stage_init"},     {"prep", "progress_stage_prep"},
    {"resolv", "progress_stage_resolv"}, {"download", "progress_stage_download"},
    {"inst", "install_start"},
};

// Moves the state from one of the `from` values to `to`; false when it holds none of them.
bool moveState(std::initializer_list<int> from, int to) {
    // On failure compare_exchange_weak loads the state it found into `current`, so the loop checks
    // the allowed values again before retrying; spurious failures are retried the same way.
    int current = cancel_state.load();
    for (;;) {
        bool allowed = false;
        for (int value : from)
            allowed = allowed || current == value;
        if (!allowed)
            return false;
        if (cancel_state.compare_exchange_weak(current, to))
            return true;
    }
}

} // namespace

// Starts a stage afresh: step counters and step texts are cleared. For a stage number past
// last_stage the stage id and title keep their old texts.
void Progress::stage(uint32_t stage, uint32_t steps) {
    ProgressShm shm;
    ProgressStatus* record = shm.data();
    record->stage = stage;
    // The total of stages is always last_stage, whatever `stage` is passed.
    record->stage_n = last_stage;
    record->finished = 0;
    record->failed = 0;
    record->step = 0;
    record->step_n = steps;
    ProgressShm::setText(record->step_id, "");
    ProgressShm::setText(record->step_title, "");
    if (stage <= last_stage) {
        ProgressShm::setText(record->stage_id, stages[stage].id);
        ProgressShm::setText(record->stage_title, Messages().getMessage(stages[stage].title_key));
    }
    Log::stream(3, true) << "Progress::stage: --- " << record->stage << "/" << record->stage_n << " ("
                         << record->step_n << " steps) " << ProgressShm::getText(record->stage_title);
}

// The total of steps is raised when the steps outrun it: after stage(2, 3), a fourth step shows as
// 4/4 instead of 4/3.
void Progress::step(const std::string& id, const std::string& text) {
    ProgressShm shm;
    ProgressStatus* record = shm.data();
    record->step += 1;
    if (record->step_n < record->step)
        record->step_n = record->step;
    ProgressShm::setText(record->step_id, id);
    ProgressShm::setText(record->step_title, text);
    Log::stream(3, true) << "Progress::step: " << record->step << "/" << record->step_n << " " << text;
}

// Catches everything because checkTermination calls it just before throwing Interrupted, and an
// exception from here would take that one's place.
void Progress::fail(const std::string& text) {
    try {
        ProgressShm shm;
        ProgressStatus* record = shm.data();
        record->finished = 1;
        record->failed = 1;
        ProgressShm::setText(record->error_text, text);
    } catch (...) {
        Log::stream(2, true) << "Progress::fail() was interrupted by exception";
    }
}

void Progress::finish() {
    try {
        ProgressShm shm;
        ProgressStatus* record = shm.data();
        record->finished = 1;
        record->failed = 0;
    } catch (...) {
        Log::stream(2, true) << "Progress::finish() was interrupted by exception";
    }
}

// The same signal handler also fires during the unwind that Interrupted starts, or while a
// StopsHeld lives after it; such a signal is dropped, and in any other thrown state it re-arms the
// cancel. In the acknowledged state the number is stored but the state stays.
void Progress::setTermination(int signal) {
    // A signal that arrives while the cancel is already unwinding the stack would only cut it short.
    if (cancel_state.load() == cancel_thrown && (std::uncaught_exceptions() > 0 || stops_held.load() > 0))
        return;
    term_signal.store(signal);
    moveState({cancel_none, cancel_thrown}, cancel_signalled);
    // A full fence, so the stored number and state are ordered before the handler returns.
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

// A real stop signal may stop the run even in an unsafe phase; SIGHUP, or no number, waits for
// stop_safe. Example: SIGTERM between markUnsafe and markSafe gives true, SIGHUP gives false.
bool Progress::mayStopNow() {
    if (stops_held.load() > 0)
        return false;
    const int signal = term_signal.load();
    return (signal != 0 && signal != SIGHUP) || stop_safe.load();
}

Progress::StopsHeld::StopsHeld() {
    stops_held.fetch_add(1);
}

Progress::StopsHeld::~StopsHeld() {
    stops_held.fetch_sub(1);
}

// Moving to acknowledged makes this true once per signal; a second call before a new signal finds
// the state acknowledged and returns false.
bool Progress::requestCancel() {
    if (cancel_state.load() != cancel_signalled || !mayStopNow())
        return false;
    return moveState({cancel_signalled}, cancel_acknowledged);
}

bool Progress::stopRequested() {
    const int state = cancel_state.load();
    return (state == cancel_signalled || state == cancel_acknowledged) && mayStopNow();
}

// A no-op when no signal is pending or the run already threw for it.
void Progress::takeStop() {
    moveState({cancel_signalled, cancel_acknowledged}, cancel_thrown);
}

int Progress::terminationSignal() {
    return term_signal.load();
}

void Progress::checkTermination() {
    if (!stopRequested())
        return;
    // When two threads pass the check together, the exchange lets only one of them log and throw.
    if (!moveState({cancel_signalled, cancel_acknowledged}, cancel_thrown))
        return;
    const int signal = term_signal.load();
    Messages messages;
    {
        Log::stream text(2, true);
        text << messages.getMessage("Dizadizezeroz");
        if (signal != 0)
            text << " process has received termination signal and will stop working (signal number " << signal
                 << ").";
        else
            text << " process has received termination signal and will stop working.";
    }
    fail(messages.getMessage("user_canceled"));
    // enable_current_exception lets std::current_exception copy the object, so a worker thread can
    // hand it on.
    throw boost::enable_current_exception(Interrupted(signal));
}

bool Progress::wasInterrupted() {
    return cancel_state.load() == cancel_thrown;
}

bool Progress::inUnsafePhase() {
    return !stop_safe.load();
}

void Progress::markSafe() {
    stop_safe.store(true);
    Log::stream(3, true) << "DEBUG: Mark cancel/stop operation as safe";
}

void Progress::markUnsafe() {
    // Calls do not nest: markUnsafe again before markSafe raises an internal error.
    if (!stop_safe.load())
        throw internal_error("common/Progress", 328);
    stop_safe.store(false);
    Log::stream(3, true) << "DEBUG: Mark cancel/stop operation as unsafe";
}

// Does not touch stops_held; StopsHeld objects still alive keep their hold.
void Progress::reset() {
    cancel_state.store(cancel_none);
    term_signal.store(0);
    stop_safe.store(true);
}

std::string Progress::getCanceledMessage() {
    return Messages().getMessage("user_canceled");
}
