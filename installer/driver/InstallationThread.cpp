#include "installer/driver/InstallationThread.h"

#include "common/packages/PkgManager.h"
#include "common/runtime/Progress.h"
#include "common/runtime/StopSignalsBlocked.h"
#include "common/runtime/error.h"
#include "installer/driver/Driver.h"
#include "installer/driver/ReportError.h"
#include "installer/driver/SystemExit.h"
#include "installer/fetch/http_error.h"
#include "installer/settings/Options.h"

namespace driver {

namespace {

void reportFailure(error& failure) {
    ReportError::sendFailure(failure, "ERROR: ");
    logSelinuxMode();
    const http_error* http = dynamic_cast<const http_error*>(&failure);
    if (http && http->getCode() == 404 && http->getUrl().rfind(Options::defaultSource, 0) == 0)
        failure.setSupport(3);
    if (!failure.hasFlag(error::flag_report_logged))
        Log::stream(0, true) << "Error: " << failure.getReport();
}

} // namespace

InstallationThread::InstallationThread(std::function<void()> installation)
    : installation(std::move(installation)) {}

InstallationThread::~InstallationThread() {
    waitForEnd();
    Log::stream(3, true) << "DEBUG: ~InstallationThread(), after join";
}

void InstallationThread::waitForEnd() {
    if (thread.joinable())
        thread.join();
}

void InstallationThread::start() {
    // The thread is made with the stop signals blocked, and keeps that mask: they go to the main thread,
    // which lets them in while it waits for requests, wakes up for them and hands the stop on.
    const StopSignalsBlocked inheritedByTheThread;
    thread = std::thread([this] { do_job(); });
}

void InstallationThread::runInstallation() {
    Log::stream(3, true) << "DEBUG: InstallationThread: do_job() entry.";
    installation();
    // A stop that came while the change could not be stopped leaves it done: it ends the wizard, not
    // the run.
    completedFlag.store(true, std::memory_order_release);
}

void InstallationThread::do_job() {
    try {
        runInstallation();
    } catch (error& failure) {
        reportFailure(failure);
        failed = failure.setFlag(error::flag_report_logged);
    } catch (const PkgManager::unhappy&) {
        Log::stream(1, true) << "Unexpected 'unhappy' exception caught";
        failed = error(error::internal, 1, 1, 3) << "Unexpected 'unhappy' exception caught";
    } catch (const SystemExit&) {
        Log::stream(2, true) << "Background installation job was terminated by SystemExit exception";
        saved = std::current_exception();
    } catch (const Progress::Interrupted&) {
        Log::stream(1, true) << "Background installation job was cancelled by user";
        saved = std::current_exception();
    } catch (const std::exception& unexpected) {
        Log::stream(1, true) << "Unexpected exception: " << unexpected.what();
        failed = error(error::internal, 1, 1, 3) << "Unexpected exception: " << unexpected.what();
    } catch (...) {
        Log::stream(1, true) << "Unexpected exception caught";
        failed = error(error::internal, 1, 1, 3) << "Unexpected exception caught";
    }
    if (saved)
        Log::stream(3, true)
            << "The exception from background installation thread was saved to be re-thrown into main";
    finishedAt = std::chrono::steady_clock::now();
    // Written last: whoever sees it also sees the saved exception.
    finishedFlag.store(true, std::memory_order_release);
}

void startInstallationThread(InstallationThread& job) {
    job.start();
}

} // namespace driver
