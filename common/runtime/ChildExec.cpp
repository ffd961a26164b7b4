/*
 * Runs a shell command as "/bin/sh -c command" and lets the starting process learn whether the
 * exec itself failed. The constructor copies the arguments and environment into owned strings and
 * pointer arrays in advance. openChannel makes a close-on-exec pipe. execShell resets signal state
 * and descriptors, runs the shell, and on failure writes an 'E' record with errno to that pipe.
 * collect reads the records until end of file, execErrno picks out the failure, and waitFor and
 * waitForEnd give the child's wait status.
 */
#include "common/runtime/ChildExec.h"
#include "common/runtime/fileops.h"

#include "common/runtime/Progress.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace {

const char* const shell_path = "/bin/sh";

bool isLocaleEntry(const char* entry) {
    return strncmp(entry, "LC_ALL=", 7) == 0 || strncmp(entry, "LANG=", 5) == 0;
}

// Libraries open descriptors without the close-on-exec flag (libcurl's wake-up socket pair) while other
// threads may start commands: nothing above the standard three is handed to a command.
void closeAboveStdOnExec() noexcept {
    // Marks every descriptor from 3 up close-on-exec in one call; when the system call is refused,
    // the loop below does it one descriptor at a time, up to 4095.
    if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    for (int fd = 3; fd < 4096; ++fd) {
        const int flags = fcntl(fd, F_GETFD);
        if (flags != -1 && !(flags & FD_CLOEXEC))
            fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

} // namespace

ChildExec::ChildExec(const std::string& command, const std::string& argv0, bool c_locale)
    : arg_texts{argv0, "-c", command}, ignore_hangup(Progress::inUnsafePhase()) {
    // With c_locale, LC_ALL and LANG are left out of the copy and set to C at the end.
    for (char** entry = environ; entry && *entry; ++entry)
        if (!c_locale || !isLocaleEntry(*entry))
            env_texts.emplace_back(*entry);
    if (c_locale) {
        env_texts.emplace_back("LC_ALL=C");
        env_texts.emplace_back("LANG=C");
    }
    // Pointers are taken only after both string lists are complete, since adding to a list could
    // move its strings and leave earlier pointers dangling.
    for (std::string& text : arg_texts)
        argv.push_back(&text[0]);
    argv.push_back(nullptr);
    for (std::string& text : env_texts)
        envp.push_back(&text[0]);
    envp.push_back(nullptr);
}

ChildExec::~ChildExec() {
    closeFd(channel[0]);
    closeFd(channel[1]);
}

bool ChildExec::openChannel() {
    return createPipe(channel) == 0;
}

void ChildExec::execShell() noexcept {
    // Ignored signals would stay ignored in the command (a pipeline reader that stops early must
    // still end its writer), and a blocked mask would be inherited too.
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
    if (ignore_hangup) {
        action.sa_handler = SIG_IGN;
        sigaction(SIGHUP, &action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    // The read end is closed; the write end stays open until a successful exec closes it, through
    // its close-on-exec flag.
    if (channel[0] != -1)
        close(channel[0]);
    closeAboveStdOnExec();
    // This comes after the close-on-exec marking, which would otherwise cover these descriptors
    // too; clearing the flag lets them survive the exec.
    for (const int fd : inherited)
        fcntl(fd, F_SETFD, 0);
    // execve returns only on failure, and errno is then reported.
    execve(shell_path, argv.data(), envp.data());
    report('E', errno);
}

void ChildExec::report(char tag, int value) noexcept {
    if (channel[1] == -1)
        return;
    // A record is the tag byte followed by the int's bytes; the write is retried when a signal
    // interrupts it.
    char record[1 + sizeof value];
    record[0] = tag;
    memcpy(record + 1, &value, sizeof value);
    ssize_t written;
    do {
        written = write(channel[1], record, sizeof record);
    } while (written < 0 && errno == EINTR);
}

void ChildExec::leadOwnProcessGroup() noexcept {
    setpgid(0, 0);
    // Ignored, they would make such a read fail instead (terminal multiplexers ignore them for their panes).
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTTIN, &action, nullptr);
    sigaction(SIGTTOU, &action, nullptr);
}

void ChildExec::signalGroup(int pid, int signal) noexcept {
    // Without a group of its own (setpgid failed) the child alone is reached.
    if (pid > 0 && kill(-pid, signal) != 0 && errno == ESRCH)
        kill(pid, signal);
}

std::vector<std::pair<char, int>> ChildExec::collect() {
    // The write end held here is closed first, or the read below would never see end of file.
    closeFd(channel[1]);
    std::string data;
    char buffer[256];
    while (channel[0] != -1) {
        const ssize_t got = read(channel[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        data.append(buffer, static_cast<size_t>(got));
    }
    closeFd(channel[0]);

    std::vector<std::pair<char, int>> reports;
    const size_t record = 1 + sizeof(int);
    // The data is split into fixed-size records; a trailing partial record is dropped.
    for (size_t at = 0; at + record <= data.size(); at += record) {
        int value;
        memcpy(&value, data.data() + at + 1, sizeof value);
        reports.emplace_back(data[at], value);
    }
    return reports;
}

int ChildExec::execErrno(const std::vector<std::pair<char, int>>& reports) {
    // An 'E' record with value 0 gives EIO, so a reported failure never reads as success.
    for (const auto& entry : reports)
        if (entry.first == 'E')
            return entry.second != 0 ? entry.second : EIO;
    return 0;
}

int ChildExec::createPipe(int fds[2]) {
    int made[2];
    if (pipe2(made, O_CLOEXEC) != 0)
        return -1;
    for (int end = 0; end < 2; ++end) {
        // If either end cannot be raised, the other is closed and the errno of the failure is kept
        // for the caller.
        made[end] = fileops::raise_above_std(made[end]);
        if (made[end] == -1) {
            const int saved = errno;
            close(made[1 - end]);
            errno = saved;
            return -1;
        }
    }
    fds[0] = made[0];
    fds[1] = made[1];
    return 0;
}

bool ChildExec::moveTo(int fd, int target) noexcept {
    // dup2 onto the same descriptor would keep its close-on-exec flag, so the flag is cleared
    // instead.
    if (fd == target)
        return fcntl(fd, F_SETFD, 0) == 0;
    int result;
    do {
        result = dup2(fd, target);
    } while (result < 0 && errno == EINTR);
    return result == target;
}

void ChildExec::closeFd(int& fd) noexcept {
    if (fd != -1)
        close(fd);
    fd = -1;
}

// Set on every call, not once: whatever reset the disposition since, a write to a child that has
// ended must not end the installer.
void ChildExec::ignoreSigpipe() {
    signal(SIGPIPE, SIG_IGN);
}

int ChildExec::waitFor(int pid) {
    int status = 0;
    pid_t result;
    do {
        result = waitpid(pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    return result < 0 ? -1 : status;
}

int ChildExec::waitForEnd(int pid) {
    siginfo_t info;
    memset(&info, 0, sizeof info);
    int result;
    do {
        // WNOWAIT leaves the child waitable, so a later waitFor still collects it.
        result = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    } while (result < 0 && errno == EINTR);
    if (result < 0)
        return -1;
    // The result follows the wait status layout: exit code 2 gives 512, a kill by signal 9 gives
    // 9, and a core dump from signal 11 gives 139.
    if (info.si_code == CLD_EXITED)
        return (info.si_status & 0xff) << 8;
    return (info.si_status & 0x7f) | (info.si_code == CLD_DUMPED ? 0x80 : 0);
}
