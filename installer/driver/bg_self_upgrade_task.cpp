#include "installer/driver/bg_self_upgrade_task.h"

#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/Progress.h"
#include "common/runtime/StopSignalsBlocked.h"
#include "common/runtime/error.h"

#include <exception>

namespace driver {

bg_self_upgrade_task::bg_self_upgrade_task(std::function<void()> download) : download(std::move(download)) {}

bg_self_upgrade_task::~bg_self_upgrade_task() {
    if (thread.joinable())
        thread.join();
}

void bg_self_upgrade_task::start() {
    // The thread is made with the stop signals blocked, and keeps that mask: they go to the main thread,
    // which lets them in while it waits for requests and so wakes up for them.
    const StopSignalsBlocked inheritedByTheThread;
    thread = std::thread([this] { (*this)(); });
}

// An escaping exception would end the process; whatever the download throws becomes a failure.
void bg_self_upgrade_task::operator()() {
    try {
        download();
        currentState.store(done, std::memory_order_release);
    } catch (const Progress::Interrupted& stop) {
        // The stop that ended the download ends the back end: the main thread takes it.
        Progress::setTermination(stop.signal);
        Log::stream(2, true) << "The download of the new installer was stopped";
        fail(Messages().getMessage("user_canceled"), "user");
    } catch (const error& failure) {
        Log::stream(2, true) << "Error: " << failure.getText();
        fail(failure.getText(), failure.getClassName());
    } catch (const std::exception& unexpected) {
        Log::stream(2, true) << "Error: " << unexpected.what();
        fail(unexpected.what(), "internal");
    } catch (...) {
        Log::stream(2, true) << "Error: unexpected exception while downloading the new installer";
        fail("unexpected exception while downloading the new installer", "internal");
    }
}

void bg_self_upgrade_task::fail(const std::string& text, const std::string& className) {
    {
        std::lock_guard<std::mutex> hold(failureLock);
        failureText += text;
        failureClass = className;
    }
    currentState.store(failed, std::memory_order_release);
}

std::string bg_self_upgrade_task::message() const {
    std::lock_guard<std::mutex> hold(failureLock);
    return failureText;
}

std::string bg_self_upgrade_task::errorClass() const {
    std::lock_guard<std::mutex> hold(failureLock);
    return failureClass;
}

void startSelfUpgradeThread(bg_self_upgrade_task& task) {
    task.start();
}

} // namespace driver
