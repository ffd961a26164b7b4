#include "common/runtime/LaunchStatus.h"
#include "common/runtime/Lock.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/ProgramInfo.h"
#include "common/runtime/Progress.h"
#include "common/runtime/error.h"
#include "common/runtime/exec.h"
#include "common/runtime/util.h"
#include "installer/driver/CommandStyleParser.h"
#include "installer/driver/Driver.h"
#include "installer/driver/OptionStyleParser.h"
#include "installer/driver/StatusReporter.h"
#include "installer/driver/SystemExit.h"
#include "installer/patches/HandedOverArguments.h"
#include "installer/reports/Reporter.h"
#include "installer/settings/Options.h"
#include "installer/web/PageProbe.h"
#include "installer/web/WebInterface.h"

#include <tinyxml.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace driver {

namespace {

void printVersion() {
    std::cout << Messages().getMessage("Dizadizezeroz") << " " << program_info::version << " (revision "
              << program_info::revision << ")\n";
}

// Exit code 1 while an installer is busy, as the help of the option says; an XML document carries it
// instead.
void printStatus() {
    Messages messages;
    if (Lock::test(0) == 0) {
        std::cout << StatusReporter(Reporter::ok, messages.getMessage("status_not_locked"));
        return;
    }
    std::cout << StatusReporter(Reporter::busy, messages.getMessage("status_locked_by_another"));
    std::cout.flush();
    if (!Reporter::enableXmlOutput)
        SystemExit::raise(1);
}

void stopRunningInstaller(const Options& options) {
    const int holder = Lock::test(0);
    const char* key = "stop_already_stopped";
    if (holder > 0) {
        const int signal = options.terminate ? SIGTERM : SIGHUP;
        if (kill(holder, signal) != 0)
            throw error(error::system, 1, 1, 2)
                << "Unable to send the signal " << signal << " to the process " << holder << ": "
                << std::strerror(errno);
        key = "stop_sent";
    }
    std::cout << Messages().getMessage(key) << "\n";
}

// A back end may first have to finish an interrupted run.
const std::chrono::seconds back_end_start_limit(600);
const std::chrono::seconds port_answer_limit(30);
// A back end asked to stop ends at its next check for a stop, or is killed.
const std::chrono::seconds back_end_stop_limit(60);
const std::chrono::seconds back_end_kill_limit(10);
// The web server ends with its back end.
const std::chrono::seconds web_server_end_limit(10);

error launchFailure() {
    return error(error::system, 1, 1, 2);
}

// The failure record the back end told before it ended.
struct BackEndFailure {
    std::string errorClass;
    std::string reason;
};

// Started with the handed-over arguments named in the environment, and with them and the status pipe
// open; the shell gives way to the installer, so that it holds neither. Returns the errno of a shell
// that could not be executed.
int startBackEnd(const HandedOverArguments& handedOver, const LaunchStatus& status) {
    std::vector<int> inherited = {status.writeEnd()};
    if (handedOver.descriptor() != -1) {
        inherited.push_back(handedOver.descriptor());
        util::set_env(HandedOverArguments::variable, handedOver.environmentValue());
    }
    try {
        const int failed =
            exec::run_detached("exec " + Options::webLaunchCommand(handedOver.shown()), nullptr, inherited);
        util::unset_env(HandedOverArguments::variable);
        return failed;
    } catch (...) {
        util::unset_env(HandedOverArguments::variable);
        throw;
    }
}

// Whether the back end that this launch started still runs: the PID it told on its status pipe is its
// own while it holds the pipe, before its word, and after its word while it holds the instance lock.
bool backEndRuns(const LaunchStatus& status) {
    const int pid = status.launchedPid();
    return pid > 0 && (status.writerOpen() || Lock::test(0) == pid);
}

bool backEndEndsWithin(const LaunchStatus& status, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (backEndRuns(status)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        util::sleep_ms(100);
    }
    return true;
}

// A back end asked to stop while it is stopped ends only once continued.
void stopBackEnd(const LaunchStatus& status) {
    if (!backEndRuns(status))
        return;
    const int pid = status.launchedPid();
    Log::stream(1, true) << Messages().format("webinterface_backend_stopping", pid);
    kill(pid, SIGTERM);
    kill(pid, SIGCONT);
    if (backEndEndsWithin(status, back_end_stop_limit))
        return;
    Log::stream(1, true) << Messages().format("webinterface_backend_killing", pid);
    kill(pid, SIGKILL);
    if (!backEndEndsWithin(status, back_end_kill_limit))
        Log::stream(1, true) << Messages().format("webinterface_backend_still_running", pid);
}

// A failed launch leaves nothing of it running: the back end it started, which holds the instance lock
// and stops its web server as it ends, goes, and so does a web server that outlived it. Whatever fails
// here is logged: the launch's own failure is the one to tell.
void endLaunched(LaunchStatus& status) noexcept {
    try {
        stopBackEnd(status);
        if (!status.endChild(web_server_end_limit))
            Log::stream(1, true) << Messages().format("webinterface_server_still_running", status.childPid());
    } catch (const error& e) {
        Log::stream(1, true) << "Error: " << e.getText();
    } catch (const std::exception& e) {
        Log::stream(1, true) << "Error: " << e.what();
    }
}

// The status query tells why the launch failed, as it tells why a run failed; not once another
// installer has taken over.
void recordFailure(const std::string& reason) noexcept {
    try {
        const Lock lock(0, false);
        Progress::stage(0, 0);
        Progress::fail(reason);
    } catch (const error& e) {
        Log::stream(3, true) << "DEBUG: the failed launch is not recorded: " << e.getText();
    } catch (const std::exception& e) {
        Log::stream(3, true) << "DEBUG: the failed launch is not recorded: " << e.what();
    }
}

// A stop asked for while the launch waits ends it as a signal ends a run. The status record is written
// once what the launch started has ended, holding the instance lock.
Progress::Interrupted interruption() {
    return Progress::Interrupted(Progress::terminationSignal());
}

// Returns once the back end is up and its wizard answers a page, unless a stop was asked for.
void awaitBackEnd(LaunchStatus& status) {
    std::string errorClass;
    std::string reason;
    switch (status.await(back_end_start_limit, errorClass, reason)) {
    case LaunchStatus::up:
        break;
    case LaunchStatus::interrupted:
        throw interruption();
    case LaunchStatus::failed:
        throw BackEndFailure{errorClass, reason};
    case LaunchStatus::silent:
        throw launchFailure() << Messages().format("err_web_start_timeout",
                                                   int(back_end_start_limit.count()));
    case LaunchStatus::ended:
        throw launchFailure() << Messages().getMessage("err_web_ended_before_start");
    }
    const bool answers = PageProbe::answers(WebInterface::port, port_answer_limit);
    if (Progress::stopRequested())
        throw interruption();
    if (!answers)
        throw launchFailure() << Messages().format("err_web_no_answer", WebInterface::port);
}

// The launched back end gets its arguments in a file it alone inherits: its command line, which every
// user may read, shows them with their secrets masked. Returns once the wizard answers; a launch that
// fails, or that a signal stops before the secret is printed, ends what it started.
void launchDetachedBackEnd() {
    installSignalHandlers();
    const HandedOverArguments handedOver(
        std::vector<std::string>(Options::savedArgv(), Options::savedArgv() + Options::savedArgc()));
    LaunchStatus status;
    const int execFailure = startBackEnd(handedOver, status);
    status.started();
    if (execFailure != 0)
        throw launchFailure() << Messages().getMessage("err_exec_execfail") << " ("
                              << std::strerror(execFailure) << ")";
    try {
        awaitBackEnd(status);
    } catch (...) {
        endLaunched(status);
        throw;
    }
}

// Standard output carries the secret alone after the launch message, so that a script reads it to the
// end.
void launchWebWizardService() {
    Messages messages;
    if (Lock::test(0) != 0) {
        std::cout << StatusReporter(Reporter::busy, messages.getMessage("status_busy"));
        return;
    }
    const std::string secret = WebInterface::generateSecret();
    try {
        launchDetachedBackEnd();
    } catch (error& e) {
        e.setNothingChanged();
        recordFailure(e.getReport());
        throw;
    } catch (const BackEndFailure& told) {
        std::cout << Reporter(Reporter::failed, told.reason, told.errorClass.c_str());
        recordFailure(told.reason);
        exitWithError();
    } catch (const Progress::Interrupted&) {
        recordFailure(Progress::getCanceledMessage());
        throw;
    }
    const std::string& launched = messages.getMessage("status_daemon_launched");
    if (Reporter::enableXmlOutput) {
        TiXmlElement data("data");
        data.SetAttribute("secret", secret);
        Reporter(Reporter::ok, launched, "").printXml(std::cout, &data);
    } else {
        std::cout << launched << "\nSecret: " << secret;
    }
}

} // namespace

void serveOneShotMode(Options& options) {
    switch (options.runMode) {
    case Options::mode_service:
        launchWebWizardService();
        break;
    case Options::mode_version:
        printVersion();
        break;
    case Options::mode_help_options:
        OptionStyleParser::printUsage();
        break;
    case Options::mode_command_help:
        CommandStyleParser::printHelp(options);
        break;
    case Options::mode_command_list:
        OptionStyleParser::printCommands();
        break;
    case Options::mode_query_status:
        printStatus();
        break;
    case Options::mode_stop:
        stopRunningInstaller(options);
        break;
    default:
        throw error(error::internal, 1, 1, 3) << Messages().getMessage("err_undef_wmode");
    }
    std::cout.flush();
    exitWithSuccess();
}

} // namespace driver
