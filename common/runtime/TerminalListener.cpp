#include "common/runtime/TerminalListener.h"

#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Sent by the installer to end the listener: taken after a Ctrl-C that came before it, which has the
// lower number.
const int end_request = SIGUSR1;

// How long the listener is given to end before it is killed.
const long end_wait_ms = 1000;

// Child only, async-signal-safe, started with every signal blocked: no descriptor of the installer may be
// held open by the listener (a command's input would never reach its end). Only the terminal's keys
// reach it: Ctrl-C, which the kernel sends, ends it as SIGINT ends a program; Ctrl-Z stops it. A SIGINT
// that a process sent (a step's `kill -INT 0`, timeout(1) -s INT) is no key and is passed over, and so
// is every other signal but the installer's end request. Keys the installer ignores stay ignored. A key
// typed before then waits, blocked, to take its effect.
void becomeListener(pid_t parent) noexcept {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(0);
    if (syscall(SYS_close_range, 0U, ~0U, 0U) != 0)
        for (int fd = 0; fd < 4096; ++fd)
            close(fd);
    struct sigaction standard;
    memset(&standard, 0, sizeof standard);
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    const auto ignored = [](int signal) {
        struct sigaction current;
        return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
    };
    sigset_t blocked, taken;
    sigfillset(&blocked);
    sigemptyset(&taken);
    sigaddset(&taken, end_request);
    if (!ignored(SIGINT))
        sigaddset(&taken, SIGINT);
    if (!ignored(SIGTSTP)) {
        sigaction(SIGTSTP, &standard, nullptr);
        sigdelset(&blocked, SIGTSTP);
    }
    sigprocmask(SIG_SETMASK, &blocked, nullptr);
    for (;;) {
        siginfo_t info;
        const int signal = sigwaitinfo(&taken, &info);
        if (signal == SIGINT && info.si_code == SI_KERNEL) {
            sigaction(SIGINT, &standard, nullptr);
            sigset_t interrupt;
            sigemptyset(&interrupt);
            sigaddset(&interrupt, SIGINT);
            kill(getpid(), SIGINT);
            sigprocmask(SIG_UNBLOCK, &interrupt, nullptr);
        } else if (signal == end_request && info.si_code == SI_USER && info.si_pid == parent) {
            _exit(0);
        }
    }
}

} // namespace

TerminalListener::~TerminalListener() {
    end();
}

bool TerminalListener::joinGroup(pid_t group) {
    if (listener == 0) {
        const pid_t parent = getpid();
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        const pid_t started = fork();
        if (started == 0)
            becomeListener(parent);
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (started == -1)
            return false;
        listener = started;
    }
    // By the installer alone: a listener slow to start would take itself back to a group it has left since.
    if (setpgid(listener, group) == 0 || getpgid(listener) == group)
        return true;
    end();
    return false;
}

TerminalListener::Heard TerminalListener::heard() {
    if (listener == 0)
        return Heard::nothing;
    int status = 0;
    const pid_t changed = waitpid(listener, &status, WNOHANG | WUNTRACED);
    if (changed == 0 || (changed == -1 && errno == EINTR))
        return Heard::nothing;
    if (changed == listener && WIFSTOPPED(status))
        return WSTOPSIG(status) == SIGTSTP ? Heard::suspend : Heard::nothing;
    // Ended (or reaped by nobody's wait, when the installer ignores SIGCHLD): there is none from now on.
    listener = 0;
    return changed == -1 ? Heard::nothing : heardFrom(status);
}

TerminalListener::Heard TerminalListener::end() {
    const Heard earlier = heard();
    if (listener == 0)
        return earlier;
    // Stopped, it takes the request once it goes on.
    kill(listener, end_request);
    kill(listener, SIGCONT);
    int status = 0;
    const pid_t ended = reap(status);
    listener = 0;
    if (earlier != Heard::nothing || ended == -1)
        return earlier;
    return heardFrom(status);
}

pid_t TerminalListener::reap(int& status) {
    for (long waited = 0; waited < end_wait_ms; ++waited) {
        const pid_t ended = waitpid(listener, &status, WNOHANG);
        if (ended != 0 && !(ended == -1 && errno == EINTR))
            return ended;
        const timespec millisecond{0, 1000000};
        nanosleep(&millisecond, nullptr);
    }
    kill(listener, SIGKILL);
    pid_t ended;
    do {
        ended = waitpid(listener, &status, 0);
    } while (ended == -1 && errno == EINTR);
    return ended;
}

TerminalListener::Heard TerminalListener::heardFrom(int status) {
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGINT ? Heard::interrupt : Heard::nothing;
}
