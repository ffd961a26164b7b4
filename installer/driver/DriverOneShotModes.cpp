#include "common/runtime/LaunchStatus.h"
#include "common/runtime/Lock.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/ProgramInfo.h"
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
#include "installer/web/WebInterface.h"

#include <tinyxml.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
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

error launchFailure() {
    return error(error::system, 1, 1, 2);
}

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

// The launched back end gets its arguments in a file it alone inherits: its command line, which every
// user may read, shows them with their secrets masked. Returns once the back end is up and its web
// server answers; a back end that failed has its failure record printed here.
void launchDetachedBackEnd() {
    const HandedOverArguments handedOver(
        std::vector<std::string>(Options::savedArgv(), Options::savedArgv() + Options::savedArgc()));
    LaunchStatus status;
    const int execFailure = startBackEnd(handedOver, status);
    status.started();
    if (execFailure != 0)
        throw launchFailure() << Messages().getMessage("err_exec_execfail") << " ("
                              << std::strerror(execFailure) << ")";
    std::string errorClass;
    std::string reason;
    switch (status.await(back_end_start_limit, errorClass, reason)) {
    case LaunchStatus::up:
        break;
    case LaunchStatus::failed:
        std::cout << Reporter(Reporter::failed, reason, errorClass.c_str());
        exitWithError();
    case LaunchStatus::silent:
        throw launchFailure() << "The web interface did not start within "
                              << int(back_end_start_limit.count()) << " seconds.";
    case LaunchStatus::ended:
        throw launchFailure() << "The web interface ended before it started; the log file tells why.";
    }
    if (!WebInterface::answers(port_answer_limit))
        throw launchFailure() << "The web interface does not answer on port " << WebInterface::port << ".";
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
    launchDetachedBackEnd();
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
