/*
 * Prepares the process environment around an installer run. It opens the run's log file once per
 * process and hands a proxy to the downloader and, through FTP_PROXY and HTTP_PROXY, to child
 * processes. It records the signal that asked for termination and logs the SELinux mode. A
 * function-local ProxyState, shared by successive setProxyEnvironment calls, lets a call with an
 * empty host undo exactly what earlier calls set and nothing the caller's environment already
 * held.
 */
#include "common/runtime/Log.h"
#include "common/runtime/Progress.h"
#include "common/runtime/error.h"
#include "common/runtime/exec.h"
#include "common/runtime/fileops.h"
#include "common/runtime/util.h"
#include "installer/driver/Driver.h"
#include "installer/fetch/Downloader.h"
#include "installer/settings/Options.h"

#include <sys/stat.h>
#include <unistd.h>

namespace driver {

namespace {

const char* const log_directory = "/var/log/moxel/install";

// What earlier calls of setProxyEnvironment handed on, so that a later call undoes exactly that.
struct ProxyState {
    bool proxyHanded = false;
    bool credentialsHanded = false;
    // Set only when this code itself wrote FTP_PROXY and HTTP_PROXY; later calls may then
    // overwrite them, and the clearing call unsets them.
    bool variablesExported = false;
};

// Built on first use and shared by every call in the process.
ProxyState& proxyState() {
    static ProxyState state;
    return state;
}

// Without separateLogs every run writes to one fixed name; otherwise the name carries the local
// start date and hour and minute, so two runs started within the same minute share one file.
std::string logFileName(const Options& options, std::time_t start) {
    if (!options.separateLogs)
        return "dizadizezeroz3.log";
    struct tm local;
    localtime_r(&start, &local);
    char name[64];
    strftime(name, sizeof(name), "dizadizezeroz3_%F_%H%M.log", &local);
    return name;
}

} // namespace

// Does nothing once a log file is open, when no settings were built, or when completion is
// requested.
void initLogFile(std::time_t start) {
    if (!Log::get_file_name().empty())
        return;
    const Options* options = builtSettings();
    if (!options || options->isCompletionRequested())
        return;
    if (!fileops::is_directory(log_directory)) {
        fileops::create_directory(log_directory);
        // Success of the creation is judged only by the directory existing afterwards.
        if (!fileops::is_directory(log_directory))
            throw error(error::user, 1, 1, 3) << "Unable to create directory: " << log_directory;
    }
    // Applied on every call, also to a directory that already existed, so only its owner may enter
    // it; a failure here is not checked.
    chmod(log_directory, 0700);
    Log::open_file(std::string(log_directory) + "/" + logFileName(*options, start), options->truncateLog);
}

void setProxyEnvironment(const std::string& host, int port, const std::string& user,
                         const std::string& password) {
    ProxyState& state = proxyState();
    // For example, host "proxy" and port 3128 give "proxy:3128" for both variables.
    if (!host.empty()) {
        Downloader::setProxy(host, port);
        state.proxyHanded = true;
        const std::string proxy = host + ":" + std::to_string(port);
        // A proxy that the caller's environment names already is left alone.
        if (state.variablesExported ||
            (util::get_env("FTP_PROXY").empty() && util::get_env("HTTP_PROXY").empty())) {
            util::set_env("FTP_PROXY", proxy);
            util::set_env("HTTP_PROXY", proxy);
            state.variablesExported = true;
        }
        if (!user.empty()) {
            Downloader::setProxyAuth(user, password);
            state.credentialsHanded = true;
        } else if (state.credentialsHanded) {
            Downloader::setProxyAuth("", "");
            state.credentialsHanded = false;
        }
        return;
    }
    // An empty host with nothing handed earlier changes nothing.
    if (!state.proxyHanded && !state.credentialsHanded)
        return;
    if (state.variablesExported) {
        util::unset_env("FTP_PROXY");
        util::unset_env("HTTP_PROXY");
        state.variablesExported = false;
    }
    Downloader::setProxyAuth("", "");
    Downloader::setProxy("", 0);
    state.proxyHanded = false;
    state.credentialsHanded = false;
}

void onSignal(int signal) {
    Progress::setTermination(signal);
}

void logSelinuxMode() {
    // The first path that exists is the only one run, whether it succeeds or not.
    for (const char* tool : {"/usr/bin/getenforce", "/usr/sbin/getenforce"}) {
        if (access(tool, F_OK) != 0)
            continue;
        // Runs while a failure is being reported: it must not raise a failure of its own.
        try {
            exec::run_command(tool, false, false, nullptr, nullptr);
        } catch (const error& e) {
            Log::stream(3, true) << "DEBUG: " << tool << " failed: " << e.getText();
        }
        return;
    }
}

} // namespace driver
