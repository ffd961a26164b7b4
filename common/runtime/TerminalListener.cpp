#include "common/runtime/TerminalListener.h"

#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Child only, async-signal-safe, started with every signal blocked: no descriptor of the installer may be
// held open by the listener (a command's input would never reach its end), and the signals the installer
// catches take their default action, as in any program, those it ignores staying ignored. A key typed
// before then waits, blocked, to take its effect.
void becomeListener(pid_t parent, pid_t group) noexcept {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(0);
    setpgid(0, group);
    if (syscall(SYS_close_range, 0U, ~0U, 0U) != 0)
        for (int fd = 0; fd < 4096; ++fd)
            close(fd);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGTSTP}) {
        struct sigaction current;
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
            action.sa_handler = SIG_DFL;
            sigaction(signal, &action, nullptr);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (;;)
        pause();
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
            becomeListener(parent, group);
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (started == -1)
            return false;
        listener = started;
    }
    // Done by both sides, so that the listener is in the group whichever runs first.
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
    kill(listener, SIGKILL);
    int status = 0;
    pid_t ended;
    do {
        ended = waitpid(listener, &status, 0);
    } while (ended == -1 && errno == EINTR);
    listener = 0;
    if (earlier != Heard::nothing || ended == -1)
        return earlier;
    return heardFrom(status);
}

TerminalListener::Heard TerminalListener::heardFrom(int status) {
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGINT ? Heard::interrupt : Heard::nothing;
}
