#include "installer/web/WebInterface.h"

#include "common/runtime/LaunchStatus.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/SecureRandom.h"
#include "common/runtime/error.h"
#include "common/runtime/hosts.h"
#include "common/runtime/util.h"
#include "common/transport/WebUiTransport.h"
#include "installer/reports/Reporter.h"
#include "installer/settings/Options.h"
#include "installer/web/SelfSignedCertificate.h"
#include "web_ui/WebServer.h"

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>

extern char** environ;

const char* const WebInterface::secretVariable = "WEB_SECRET";

namespace {

// 28 letters carry more than 128 bits.
const size_t secret_length = 28;

// How long a web server that was killed may take to end.
const std::chrono::seconds killed_server_limit(5);

// Reaps the child once it has ended; false when it still runs at the deadline.
bool reapedBy(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        int status = 0;
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid || (ended == -1 && errno != EINTR))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        util::sleep_ms(10);
    }
}

// The desktop opener gets the URL as one argument: nothing of it reaches a shell.
void openBrowser(const std::string& url) {
    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = {&program[0], &argument[0], nullptr};
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (failed != 0)
        throw error(error::system, 1, 1, 2) << "Unable to run xdg-open: " << std::strerror(failed);
    int status = 0;
    while (waitpid(pid, &status, 0) == -1 && errno == EINTR)
        ;
}

// How a process that waitpid reported ended.
std::string endOf(int status) {
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "exit code " + std::to_string(WEXITSTATUS(status));
}

void closeWatch(int& watch) {
    if (watch >= 0)
        close(watch);
    watch = -1;
}

} // namespace

WebInterface::WebInterface() {
    startServer();
    announceUrl();
    LaunchStatus::reportUp();
}

WebInterface::~WebInterface() {
    shutdown(500);
    closeWatch(serverWatch);
}

std::string WebInterface::generateSecret() {
    const std::string secret = secure_random::letters(secret_length);
    util::set_env(secretVariable, secret);
    return secret;
}

std::string WebInterface::url(const std::string& host, bool withCertificate) {
    return std::string(withCertificate ? "https://" : "http://") + host + ":" + std::to_string(port) + "/";
}

std::string WebInterface::announcement(const std::string& address, const std::string& certificate) {
    Messages messages;
    std::string text = messages.format("goto_webinterface_url", address);
    const std::string fingerprint =
        certificate.empty() ? "" : SelfSignedCertificate::fingerprint(certificate);
    if (!fingerprint.empty())
        text += messages.format("webinterface_certificate_fingerprint", fingerprint);
    return text;
}

void WebInterface::startServer() {
    const Options& options = Options::instance();
    const pid_t backEnd = getpid();
    serverPid = fork();
    if (serverPid == -1)
        throw error(0, 0, 0, 0) << "can't fork";
    if (serverPid == 0) {
        // The server ends with the back end, even one that was killed: nothing else would free the port
        // for the next back end. One that ended before the request was made shows in getppid. The signal
        // follows the thread that forked: the back end's main thread.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != backEnd)
            _exit(1);
        // A process group of its own: a Ctrl-C in the launch terminal is the back end's to answer, and
        // the browser is still served while the back end ends its run.
        setpgid(0, 0);
        LaunchStatus::dropInChild();
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        WebUiTransport::leaveServerToParent();
        int status = 1;
        try {
            status = webServerMain(port, options.sslCert, options.sslProtocols, options.sslCiphers,
                                   options.sslCipherServerPreference, nullptr);
        } catch (const error& e) {
            Log::stream(1, true) << "Web server stopped: " << e.getText();
        } catch (const std::exception& e) {
            Log::stream(1, true) << "Web server stopped: " << e.what();
        }
        // The child never goes on with the back end's work.
        _exit(status == 0 ? 1 : status);
    }
    // Set on both sides, so that it holds whichever runs first.
    setpgid(serverPid, serverPid);
    Log::stream(2, true) << "DEBUG: web server PID: " << serverPid;
    serverWatch = static_cast<int>(syscall(SYS_pidfd_open, serverPid, 0));
    if (serverWatch < 0)
        Log::stream(2, true) << "DEBUG: the end of the web server is not watched: " << std::strerror(errno);
    LaunchStatus::tellChild(serverPid);
    util::sleep_seconds(2);
    int status = 0;
    if (waitpid(serverPid, &status, WNOHANG) == serverPid) {
        serverPid = -1;
        closeWatch(serverWatch);
        throw error(error::system, 2, 1, 2) << "Can't start build-in web-server";
    }
}

error WebInterface::ended() {
    const pid_t pid = serverPid;
    std::string how = "unknown";
    int status = 0;
    pid_t reaped;
    while ((reaped = waitpid(serverPid, &status, WNOHANG)) == -1 && errno == EINTR)
        ;
    if (reaped == serverPid) {
        how = endOf(status);
        serverPid = -1;
    }
    closeWatch(serverWatch);
    Log::stream(2, true) << "DEBUG: web server PID=" << pid << " ended: " << how;
    return error(error::system, 2, 1, 2) << Messages().format("err_web_server_ended", pid, how);
}

// The secret stays out of the address: it would reach xdg-open's command line, which every user may
// read, and the browser's history.
void WebInterface::announceUrl() {
    const Options& options = Options::instance();
    const std::string address = url(util::get_host_name_or_ip(), !options.sslCert.empty());
    if (options.openBrowser && getenv("DISPLAY"))
        openBrowser(address);
    if (Reporter::enableXmlOutput)
        Reporter(Reporter::ok, "").printXml(std::cout, nullptr);
    else
        Log::stream(0, true) << announcement(address, options.sslCert);
    std::cout.flush();
    Log::setStderrThreshold(-1);
}

// A stopped server ends on SIGTERM only once continued; one that does not end in time is killed.
bool WebInterface::shutdown(int timeoutMilliseconds) {
    if (serverPid <= 0)
        return true;
    kill(serverPid, SIGTERM);
    kill(serverPid, SIGCONT);
    if (!reapedBy(serverPid,
                  std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds))) {
        Log::stream(1, true) << Messages().format("webinterface_server_killing", serverPid);
        kill(serverPid, SIGKILL);
        if (!reapedBy(serverPid, std::chrono::steady_clock::now() + killed_server_limit)) {
            Log::stream(1, true) << Messages().format("webinterface_server_still_running", serverPid);
            return false;
        }
    }
    Log::stream(2, true) << "DEBUG: web server PID=" << serverPid << " was stopped.";
    serverPid = -1;
    closeWatch(serverWatch);
    return true;
}
