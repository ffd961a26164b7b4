#include "common/runtime/Lock.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/ProgramInfo.h"
#include "common/runtime/error.h"
#include "common/runtime/exec.h"
#include "common/runtime/hosts.h"
#include "common/runtime/util.h"
#include "installer/driver/CommandStyleParser.h"
#include "installer/driver/Driver.h"
#include "installer/driver/OptionStyleParser.h"
#include "installer/driver/StatusReporter.h"
#include "installer/driver/SystemExit.h"
#include "installer/patches/HandedOverArguments.h"
#include "installer/reports/Reporter.h"
#include "installer/settings/Options.h"
#include "installer/web/SelfSignedCertificate.h"
#include "installer/web/WebInterface.h"

#include <tinyxml.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>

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

// The launched back end gets its arguments in its environment; its command line, which every user may
// read, shows them with their secrets masked.
void launchDetachedBackEnd() {
    const std::vector<std::string> shown = HandedOverArguments::handOver(
        std::vector<std::string>(Options::savedArgv(), Options::savedArgv() + Options::savedArgc()));
    try {
        exec::run_detached(Options::webLaunchCommand(shown), nullptr);
    } catch (...) {
        HandedOverArguments::withdraw();
        throw;
    }
    HandedOverArguments::withdraw();
}

// The launched back end always serves TLS; the certificate is made here when none was named, so that
// its fingerprint can be shown, and the back end finds it made.
void launchWebWizardService(const Options& options) {
    Messages messages;
    if (Lock::test(0) != 0) {
        std::cout << StatusReporter(Reporter::busy, messages.getMessage("status_busy"));
        return;
    }
    const std::string certificate =
        options.sslCert.empty() ? SelfSignedCertificate().getPath() : options.sslCert;
    WebInterface::generateSecret();
    launchDetachedBackEnd();
    util::sleep_seconds(1);
    const std::string secret = util::get_env(WebInterface::secretVariable);
    const std::string address = WebInterface::loginUrl(util::get_host_name_or_ip(), true);
    const std::string& launched = messages.getMessage("status_daemon_launched");
    if (Reporter::enableXmlOutput) {
        TiXmlElement data("data");
        data.SetAttribute("secret", secret);
        data.SetAttribute("url", address);
        data.SetAttribute("fingerprint", SelfSignedCertificate::fingerprint(certificate));
        Reporter(Reporter::ok, launched, "").printXml(std::cout, &data);
    } else {
        std::cout << launched << "\nSecret: " << secret << "\n"
                  << WebInterface::announcement(address, certificate);
        std::cout.flush();
    }
}

} // namespace

void serveOneShotMode(Options& options) {
    switch (options.runMode) {
    case Options::mode_service:
        launchWebWizardService(options);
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
