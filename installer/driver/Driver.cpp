/*
 * The process path every installer run takes: run() filters the terminal streams, takes back
 * handed-over arguments, wires the lower layers, logs a banner, insists on root, builds the
 * settings and serves the one-shot modes. It then refuses to start while another instance holds
 * the lock, optionally forks into the background, and runs the chosen mode holding the instance
 * lock. Results leave as records printed through printRecord, which also tells the launcher, and
 * endings are raised as driver::SystemExit or Progress::Interrupted for exitCodeOf to turn into an
 * exit code. The file-scope settings pointer is the one builtSettings hands out.
 */
#include "installer/driver/Driver.h"

#include "common/packages/PkgManager.h"
#include "common/packages/Source.h"
#include "common/runtime/ChildExec.h"
#include "common/runtime/LaunchStatus.h"
#include "common/runtime/Lock.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/ProgramInfo.h"
#include "common/runtime/Progress.h"
#include "common/runtime/TerminalFilter.h"
#include "common/runtime/error.h"
#include "common/runtime/exec.h"
#include "common/runtime/tinybind.h"
#include "common/runtime/util.h"
#include "installer/catalogue/InstallerDemand.h"
#include "installer/components/ParamManager.h"
#include "installer/driver/CatalogueSelection.h"
#include "installer/driver/CommandLine.h"
#include "installer/driver/CommandLineMode.h"
#include "installer/driver/ConsoleWizard.h"
#include "installer/driver/InterruptedRun.h"
#include "installer/driver/ReportError.h"
#include "installer/driver/RunJournal.h"
#include "installer/driver/SystemExit.h"
#include "installer/driver/WebBackend.h"
#include "installer/fetch/http_error.h"
#include "installer/patches/HandedOverArguments.h"
#include "installer/patches/SelfUpgrade.h"
#include "installer/reports/Reporter.h"
#include "installer/settings/Options.h"

#include <boost/program_options/errors.hpp>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <new>
#include <typeinfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace driver {

namespace {

// Null until buildSettings runs; set on both its success and its failure path, so builtSettings
// can answer even when building threw.
const Options* settings = nullptr;

// A record printed before the launched back end is up ends it: the launcher is told why.
void printRecord(const Reporter& record) {
    std::cout << record;
    LaunchStatus::reportFailure(record.getErrorClass(), record.getMessage());
}

// The record of a failure; logged unless it was logged where it arose.
void printFailure(const error& e, bool withClass) {
    // A failure already logged where it arose is not logged twice; the record is printed either
    // way.
    if (!e.hasFlag(error::flag_report_logged))
        Log::stream(1, true) << "Error: " << e.getReport();
    // Without the class the record carries an empty class name, as refuseWhenBusy uses for a
    // failed lock test.
    const std::string className = withClass ? e.getClassName() : std::string();
    printRecord(Reporter(Reporter::failed, e.getReport(), className.c_str()));
}

[[noreturn]] void reportBusy(const Options& options) {
    const std::string& text = Messages().getMessage("status_locked_by_another");
    Log::stream(1, true) << text;
    // The show-releases command gets a plain failed record with a fixed text; every other command
    // gets a busy record with the localized message.
    if (options.command == Options::cmd_show_releases)
        printRecord(Reporter(Reporter::failed, "Installer is busy."));
    else
        printRecord(Reporter(Reporter::busy, text, ""));
    exitWithError();
}

void logBanner(std::time_t start, int argc, char** argv) {
    // localtime_r need not set tzname, so tzset is called first to make the zone name printed
    // below current.
    tzset();
    struct tm local;
    localtime_r(&start, &local);
    char started[64];
    // asctime_r writes a newline-terminated text of at most 26 bytes, which is why "Command line
    // arguments" follows it directly.
    asctime_r(&local, started);
    Log::stream(1, true) << "\n\n"
                         << Messages().getMessage("Dizadizezeroz") << " " << program_info::version
                         << " (revision " << program_info::revision << ") started at (timezone " << tzname[0]
                         << ") " << started << "Command line arguments: " << maskedArguments(argc, argv)
                         << "\n";
}

Options& buildSettings() {
    try {
        settings = &Options::instance();
        return Options::instance();
    } catch (...) {
        // A default record stands in for the one that failed.
        settings = &Options::instance();
        // Rethrown so prepare reports it as an installer error or an option-parsing error.
        throw;
    }
}

// Seven modes, each served by serveOneShotMode, which ends in an exit operation.
bool isOneShotMode(int mode) {
    return mode == Options::mode_service || mode == Options::mode_version ||
           mode == Options::mode_help_options || mode == Options::mode_command_help ||
           mode == Options::mode_command_list || mode == Options::mode_query_status ||
           mode == Options::mode_stop;
}

// Settings, the bare version, the log file and the one-shot modes.
Options& prepare(std::time_t start) {
    try {
        Options& options = buildSettings();
        // The bare version is printed and the process ends before the log file is opened.
        if (options.runMode == Options::mode_bare_version) {
            std::cout << program_info::version << "\n";
            exitWithSuccess();
        }
        initLogFile(start);
        if (options.debug) {
            Log::stream(2, true) << "Debug mode is switched on: All output will be written to the log file.";
            Log::setFileThreshold(3);
        }
        if (!options.disableSelfUpgrade)
            SelfUpgrade::switch_to_cached_binary();
        if (isOneShotMode(options.runMode))
            serveOneShotMode(options);
        return options;
    } catch (const error& e) {
        printFailure(e, true);
        exitWithError();
    } catch (const boost::program_options::error& e) {
        Log::stream(1, true) << "Options parsing error: " << e.what();
        // The first argument is named as the command in the hint; with argc 1 it is empty.
        const std::string command = Options::savedArgc() > 1 ? Options::savedArgv()[1] : "";
        printRecord(Reporter(Reporter::failed,
                             std::string(e.what()) + "\n" + Messages().format("err_opt_parse_add", command),
                             ""));
        exitWithError();
    }
}

// Before anything is parsed: a refusal prints a text record and ends with the exit code of a failure.
char** takeBackHandedOverArguments(int& argc, char** argv) {
    try {
        // May hand back a different argv and change argc through the reference.
        return HandedOverArguments::takeBack(argc, argv);
    } catch (error& e) {
        // Nothing has been done yet, so the failure is flagged as having changed nothing.
        printFailure(e.setNothingChanged(), true);
        exitWithError();
    }
}

void refuseWhenBusy(const Options& options) {
    int holder = 0;
    try {
        // Any nonzero answer means another holder and leads to reportBusy; a test that throws is
        // reported with the exclusivity message instead.
        holder = Lock::test(0);
    } catch (error& e) {
        e.addLine(error::system, 1, 1, 2) << Messages().getMessage("err_chk_exclusive");
        printFailure(e, false);
        exitWithError();
    }
    if (holder != 0)
        reportBusy(options);
}

// Resets the descriptor to -1 so closing twice is harmless.
void closeFd(int& fd) {
    if (fd != -1)
        ::close(fd);
    fd = -1;
}

// The background child takes the instance lock before the caller is answered, so that a second
// installation started at the same moment cannot be told "started" and then die unseen. The calling
// process never returns; the child returns holding the lock.
std::unique_ptr<Lock> handOffToBackground(const Options& options) {
    int answer_pipe[2] = {-1, -1};
    // O_CLOEXEC keeps both pipe ends out of any program the child later runs.
    if (pipe2(answer_pipe, O_CLOEXEC) != 0)
        throw error(error::system, 1, 1, 2) << Messages().format("err_pipe_create", std::strerror(errno));
    // Flushed before fork so buffered output is not written a second time by the child's copy of
    // the buffers.
    std::cout.flush();
    std::cerr.flush();
    const pid_t child = fork();
    if (child == -1) {
        const int saved = errno;
        closeFd(answer_pipe[0]);
        closeFd(answer_pipe[1]);
        throw error(error::system, 1, 1, 2)
            << "Unable to start the background installation: " << std::strerror(saved);
    }
    if (child == 0) {
        closeFd(answer_pipe[0]);
        // A new session detaches the child from the caller's terminal; its standard streams then
        // go to /dev/null.
        setsid();
        if (chdir("/") != 0)
            _exit(1);
        const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null_fd == -1 || dup2(null_fd, 0) == -1 || dup2(null_fd, 1) == -1 || dup2(null_fd, 2) == -1)
            _exit(1);
        ::close(null_fd);
        std::unique_ptr<Lock> lock;
        try {
            // The constructor throws when the lock is taken; the lock then stays null and the
            // answer is 'B'.
            lock = std::make_unique<Lock>(0, false);
        } catch (const error&) {
        }
        const char answer = lock ? 'L' : 'B';
        (void)!::write(answer_pipe[1], &answer, 1);
        closeFd(answer_pipe[1]);
        // The caller reports the busy installer; this copy has nothing left to do.
        if (!lock)
            _exit(0);
        // Only the child gets here; run() goes on with this lock through runHoldingTheLock.
        return lock;
    }

    closeFd(answer_pipe[1]);
    char answer = 0;
    ssize_t got;
    // Retries a read cut short by a signal; a result of 0 means the child ended without answering,
    // as after its chdir or dup2 failures, and falls through to the throw.
    while ((got = ::read(answer_pipe[0], &answer, 1)) == -1 && errno == EINTR) {
    }
    closeFd(answer_pipe[0]);
    // 'L' means the child holds the lock: the caller reports the start and ends with code 0.
    if (got == 1 && answer == 'L') {
        printRecord(Reporter(Reporter::ok, "Installation started"));
        Log::stream(2, true)
            << "Installer was successfully started. The packages are being installed in the background mode.";
        SystemExit::raise(0);
    }
    if (got == 1 && answer == 'B')
        reportBusy(options);
    throw error(error::system, 1, 1, 2) << "The background installation ended before it could start.";
}

std::unique_ptr<Lock> moveToBackgroundIfAsked(const Options& options) {
    // Null when not asked, so runHoldingTheLock takes the lock itself.
    if (!options.runInBackground())
        return nullptr;
    try {
        return handOffToBackground(options);
    } catch (const error& e) {
        printFailure(e, true);
        exitWithError();
    }
}

// The command-line mode marks the shared progress record failed for every way it fails.
void runCommandLineMode(const Options& options) {
    try {
        runCommandLine(options);
    } catch (const error& e) {
        ReportError::sendFailure(e, "\nERROR: ");
        Progress::fail(e.getReport());
        throw;
    } catch (const SystemExit&) {
        throw;
    } catch (const Progress::Interrupted&) {
        throw;
    } catch (...) {
        Progress::fail("An unknown internal error has occurred.");
        throw;
    }
}

// Nobody used the web wizard: the process ends at once, with no result record and no mail, for
// nothing was done.
[[noreturn]] void endByIdleTimeout() {
    Log::setStderrThreshold(0);
    Log::stream(0, true) << Messages().getMessage("webinterface_exit_by_timeout");
    // SystemExit is rethrown by runHoldingTheLock, so no ok record follows.
    SystemExit::raise(0);
}

void runMode(const Options& options) {
    switch (options.runMode) {
    case Options::mode_console:
        Log::setConsoleMode(true);
        work_interactive();
        // Progress is marked finished only when the mode returns normally.
        Progress::finish();
        break;
    case Options::mode_command_line:
        runCommandLineMode(options);
        Progress::finish();
        break;
    case Options::mode_web:
        try {
            web_ui();
        } catch (const WebUiTransport::timeout&) {
            endByIdleTimeout();
        }
        break;
    case Options::mode_mirror:
        // Mirroring is announced as deprecated but still runs.
        Log::stream(0, true) << Messages().getMessage("mirroring_mode_is_deprecated");
        runMirror(options);
        break;
    default:
        throw error(error::internal, 1, 1, 3) << Messages().getMessage("err_undef_wmode");
    }
}

bool isDefaultServerNotFound(const error& e) {
    const http_error* failed = dynamic_cast<const http_error*>(&e);
    // A 404 whose URL starts with the default source, since rfind at position 0 tests for a
    // prefix; such an error gets support level 3.
    return failed && failed->getCode() == 404 && failed->getUrl().rfind(Options::defaultSource, 0) == 0;
}

[[noreturn]] void failWith(const std::string& message) {
    Log::stream(1, true) << message;
    printRecord(Reporter(Reporter::failed, message.c_str()));
    exitWithError();
}

// The lock is held while the mode runs and released before a handler runs.
[[noreturn]] void runHoldingTheLock(const Options& options, std::unique_ptr<Lock> backgroundLock,
                                    std::time_t start) {
    try {
        // The background child brings its lock; otherwise it is taken here, and a constructor that
        // throws because another instance got it meanwhile ends in the error handler.
        std::unique_ptr<Lock> lock = std::move(backgroundLock);
        if (!lock)
            lock = std::make_unique<Lock>(0, false);
        // A status query must not show the previous run's outcome as this run's.
        Progress::stage(0, 0);
        initLogFile(start);
        setProxyEnvironment(options.proxyHost, options.proxyPort, options.proxyUser, options.proxyPassword);
        // Handlers are installed only now, after the lock, for the mode's run.
        installSignalHandlers();
        runMode(options);
        // Reached only when the mode returned; exitWithSuccess then raises SystemExit.
        printRecord(Reporter(Reporter::ok, ""));
        exitWithSuccess();
    } catch (error& e) {
        logSelinuxMode();
        if (isDefaultServerNotFound(e))
            e.setSupport(3);
        printFailure(e, true);
        exitWithError();
    } catch (const tinybind::err& e) {
        Log::stream(1, true) << "An error occurred while parsing XML data: " << e.text;
        printRecord(Reporter(Reporter::failed, e.text, ""));
        exitWithError();
    } catch (const PkgManager::unhappy&) {
        printRecord(Reporter(Reporter::failed, "Unexpected 'unhappy' exception caught"));
        exitWithError();
    } catch (const InstallerDemand::NeedSelfUpgrade&) {
        printRecord(Reporter(Reporter::failed, "Unexpected 'NeedSelfUpgrade' exception caught"));
        exitWithError();
    } catch (const std::bad_alloc&) {
        failWith(Messages().getMessage("err_out_of_memory"));
    } catch (const std::exception& e) {
        logSelinuxMode();
        std::string type = typeid(e).name();
        // A leading '*' is dropped from the type name before it is shown.
        if (!type.empty() && type[0] == '*')
            type.erase(0, 1);
        failWith("Unexpected '" + type + "' caught: " + e.what());
    } catch (const SystemExit&) {
        // Both are passed on to exitCodeOf, which turns them into the exit code and the cancel
        // record.
        throw;
    } catch (const Progress::Interrupted&) {
        throw;
    } catch (...) {
        logSelinuxMode();
        failWith("Unexpected exception caught");
    }
}

} // namespace

void installSignalHandlers() {
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    // sa_flags stay zero, so without SA_RESTART a blocking call interrupted by one of these
    // signals fails with EINTR, as the pipe read above allows for.
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGHUP, SIGTERM})
        sigaction(signal, &action, nullptr);
}

const Options* builtSettings() {
    return settings;
}

int exitCodeOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const SystemExit& exit) {
        return exit.code;
    } catch (const Progress::Interrupted&) {
        // The steps of an interrupted run that this run did stay done.
        const std::string stepsDone = finishedStepsNotice();
        if (!stepsDone.empty())
            Log::stream(0, true) << stepsDone;
        const std::string& text = Messages().getMessage("user_canceled");
        Log::stream(1, true) << "Error: " << text;
        printRecord(Reporter(Reporter::failed, text, "user"));
        // A user cancel ends with 2, other failures with 1.
        return 2;
    } catch (const std::bad_alloc&) {
        const std::string& text = Messages().getMessage("err_out_of_memory");
        Log::stream(1, true) << text;
        printRecord(Reporter(Reporter::failed, text.c_str()));
        return 1;
    } catch (...) {
        const char* const text = "Internal error: unexpected exception caught";
        Log::stream(1, true) << text;
        printRecord(Reporter(Reporter::failed, text));
        return 1;
    }
    return 0;
}

void connectLayers() {
    // Registers callbacks that the settings and component layers call later: the run journal's
    // step keeping and release, and a reader of the installed packages.
    CommandLine::install();
    ParamManager::setExportedFilesRecord(
        {[] { return RunJournal::keepsSteps(); }, [] { RunJournal::release(); }});
    ParamManager::setInstalledPackagesReader(
        [](Repository& packages) { return makeSystemPackageSource(packages, true); });
}

void run(int argc, char** argv) {
    // Filters go in first so that all later output passes through them.
    TerminalFilter::install(std::cout);
    TerminalFilter::install(std::cerr);
    ChildExec::ignoreSigpipe();
    LaunchStatus::take();
    util::set_env("DIZADIZEZEROZ_VERSION", program_info::version);
    // Taken back before the arguments are saved and logged, so both see the restored argument
    // list.
    argv = takeBackHandedOverArguments(argc, argv);
    connectLayers();
    Options::saveArguments(argc, argv);
    ReportError::set_ai_version(program_info::version, program_info::revision);
    // One start time serves the banner and every initLogFile call.
    const std::time_t start = std::time(nullptr);
    logBanner(start, argc, argv);
    // Files created from here on are not writable by group or others.
    umask(022);
    // Both the real and the effective user must be root.
    if (getuid() != 0 || geteuid() != 0) {
        Log::stream(0, true) << Messages().getMessage("err_not_root");
        exitWithError();
    }

    Options& options = prepare(start);
    // Checked before any fork so that a busy installer is reported in the foreground.
    refuseWhenBusy(options);
    std::unique_ptr<Lock> backgroundLock = moveToBackgroundIfAsked(options);
    // In a background run only the child reaches this, since the caller has already exited.
    exec::detach_from_cgroups();
    runHoldingTheLock(options, std::move(backgroundLock), start);
}

std::string maskedArguments(int argc, char** argv) {
    std::string text;
    for (const std::string& argument :
         HandedOverArguments::masked(std::vector<std::string>(argv, argv + argc)))
        text += argument + " ";
    return text;
}

} // namespace driver
