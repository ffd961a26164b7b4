#include "common/runtime/CommandTerminal.h"

#include "common/runtime/ChildExec.h"
#include "common/runtime/CommandProcesses.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/Progress.h"
#include "common/runtime/TerminalStop.h"
#include "common/runtime/exec.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

namespace {

const auto look_interval = std::chrono::milliseconds(100);

// Held across every change a command terminal makes to the terminal, and by a suspension of the run
// from before it notes the terminal's state until it has restored it.
std::mutex terminal_holder_lock;
// The command whose processes hold the terminal, one at a time for the whole process, and the terminal's
// settings from before it was lent (null when unknown): a suspension of the run shows them to the shell.
const CommandTerminal* terminal_holder = nullptr;
const termios* settings_before_holder = nullptr;

// Held from just before a command's fork until its leader is noted, and by a suspension of the run.
std::mutex commands_lock;
// The leaders of the commands that run.
std::vector<pid_t> running_leaders;
// Ctrl-Z caught while commands run.
std::optional<TerminalStop::Catch> commands_stop_catch;
// Ctrl-Z asked for a suspension of the run: set by the handler of SIGTSTP, which the installer catches
// while commands run, and by the watch of the command that the terminal is lent to.
std::atomic<bool> suspension_requested(false);
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");
// A command stopped for the terminal that the run, suspended while the command held it, was resumed
// without (the shell's bg): the run stops as a job stopped for the terminal, until the shell's fg.
std::atomic<bool> stop_for_terminal_requested(false);

void onTerminalStop(int) {
    suspension_requested.store(true);
}

// Holds SIGTTOU back from the calling thread, so that it may set the terminal from the background.
class TerminalSignalHeld {
public:
    TerminalSignalHeld() {
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, SIGTTOU);
        pthread_sigmask(SIG_BLOCK, &held, &previous);
    }
    TerminalSignalHeld(const TerminalSignalHeld&) = delete;
    TerminalSignalHeld& operator=(const TerminalSignalHeld&) = delete;
    ~TerminalSignalHeld() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }

private:
    sigset_t previous;
};

bool giveTerminal(int terminal, pid_t group) {
    TerminalSignalHeld held;
    return tcsetpgrp(terminal, group) == 0;
}

// Nobody took the terminal from the group it was lent to: that group still holds it, or has ended, or
// the installer holds it again.
bool stillLent(pid_t foreground, pid_t lentGroup) {
    return foreground == lentGroup || foreground <= 0 || foreground == getpgrp() ||
           (kill(-foreground, 0) != 0 && errno == ESRCH);
}

// The terminal as the run left it when suspended, when the run held it (the installer, or one of the
// groups of its commands): its settings and the group that held it.
class SuspendedTerminal {
public:
    explicit SuspendedTerminal(const std::vector<pid_t>& commandGroups)
        : terminal(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        if (terminal == -1)
            return;
        holder = tcgetpgrp(terminal);
        if (holder != getpgrp() &&
            std::find(commandGroups.begin(), commandGroups.end(), holder) == commandGroups.end()) {
            close(terminal);
            terminal = -1;
            return;
        }
        settingsSaved = tcgetattr(terminal, &settings) == 0;
    }
    SuspendedTerminal(const SuspendedTerminal&) = delete;
    SuspendedTerminal& operator=(const SuspendedTerminal&) = delete;
    ~SuspendedTerminal() {
        if (terminal != -1)
            close(terminal);
    }

    // A group of a command held the terminal.
    bool lent() const { return terminal != -1 && holder != getpgrp(); }

    // Held by a command: the shell gets the settings the terminal had before the command changed them.
    void showShell() const {
        if (!lent() || tcgetpgrp(terminal) != holder || !settings_before_holder)
            return;
        TerminalSignalHeld held;
        tcsetattr(terminal, TCSANOW, settings_before_holder);
    }

    // Once the run goes on in the foreground of the terminal (the shell's fg); in its background (bg) the
    // terminal is the shell's, and false is returned.
    bool restore() const {
        if (terminal == -1 || tcgetpgrp(terminal) != getpgrp())
            return false;
        TerminalSignalHeld held;
        if (settingsSaved)
            tcsetattr(terminal, TCSANOW, &settings);
        if (holder > 0 && holder != getpgrp())
            tcsetpgrp(terminal, holder);
        return true;
    }

private:
    int terminal;
    pid_t holder = 0;
    termios settings{};
    bool settingsSaved = false;
};

// The terminal as the suspension of a run resumed in the background (bg) found it, held by a command's
// group, kept until the run goes on in the foreground again. With terminal_holder_lock held.
std::unique_ptr<SuspendedTerminal> terminal_in_background;

// Stops a process group of the command, and gives its processes a moment to have stopped: a shell with job
// control among them, stopped before the jobs of the groups after it, does not see a job stop and go on
// without it.
void stopGroup(pid_t leader, pid_t group) {
    kill(-group, SIGSTOP);
    const timespec millisecond{0, 1000000};
    for (int look = 0; look < 50 && !CommandProcesses(leader).stoppedIn(group); ++look)
        nanosleep(&millisecond, nullptr);
}

// Stops every command that runs, each of its process groups, a shell's before its jobs', then the installer
// by the signal; once the installer goes on in the foreground, the terminal is as it was and the commands
// go on, jobs before their shells. With commands_lock held.
void suspendRun(int signal) {
    std::lock_guard<std::mutex> holding(terminal_holder_lock);
    std::vector<std::pair<pid_t, pid_t>> groups;
    std::vector<pid_t> seen;
    for (const pid_t leader : running_leaders)
        for (const pid_t group : CommandProcesses(leader).groups())
            if (std::find(seen.begin(), seen.end(), group) == seen.end()) {
                seen.push_back(group);
                groups.emplace_back(leader, group);
            }
    std::unique_ptr<SuspendedTerminal> terminal = std::move(terminal_in_background);
    if (!terminal)
        terminal = std::make_unique<SuspendedTerminal>(seen);
    for (const auto& [leader, group] : groups)
        stopGroup(leader, group);
    terminal->showShell();
    TerminalStop::stopInstaller(signal);
    if (!terminal->restore() && terminal->lent())
        terminal_in_background = std::move(terminal);
    for (auto group = seen.rbegin(); group != seen.rend(); ++group)
        kill(-*group, SIGCONT);
}

void carryOutSuspension() {
    if (!suspension_requested.load() && !stop_for_terminal_requested.load())
        return;
    std::lock_guard<std::mutex> hold(commands_lock);
    if (suspension_requested.exchange(false)) {
        stop_for_terminal_requested.store(false);
        suspendRun(SIGTSTP);
    } else if (stop_for_terminal_requested.exchange(false)) {
        suspendRun(SIGTTIN);
    }
}

} // namespace

CommandTerminal::Start::Start() : hold(commands_lock) {}

CommandTerminal::CommandTerminal(Start& start, pid_t leader, const std::string& command)
    : leader(leader), command(command), interruptedBefore(Progress::wasInterrupted()) {
    // Done by the child too, whichever runs first: a suspension of the run from now on finds the command
    // in its own group, not yet in the installer's, where a stop would not reach it.
    setpgid(leader, leader);
    running_leaders.push_back(leader);
    if (running_leaders.size() == 1)
        commands_stop_catch.emplace(onTerminalStop);
    start.hold.unlock();
}

CommandTerminal::~CommandTerminal() {
    std::lock_guard<std::mutex> hold(lock);
    takeBack();
    if (!leaderEnded)
        forgetLeader();
}

std::string CommandTerminal::watch() {
    std::string refusal;
    {
        std::lock_guard<std::mutex> hold(lock);
        refusal = look();
    }
    carryOutSuspension();
    return refusal;
}

std::string CommandTerminal::look() {
    const auto now = std::chrono::steady_clock::now();
    if (leaderEnded || now < nextLook)
        return "";
    nextLook = now + look_interval;
    const CommandProcesses processes(leader);
    if (terminal != -1) {
        const TerminalListener::Heard heard = listener.heard();
        heed(heard);
        if (heard == TerminalListener::Heard::interrupt)
            // The installer takes the next key.
            takeBack();
        else
            keepLending(processes);
    } else if (!groupsWhileLent.empty() && !runStopping()) {
        followAgain(processes);
    }
    const CommandProcesses::Process* stopped = processes.stoppedByTerminal();
    if (!stopped)
        return "";
    if (stopped->stoppedBy == SIGTSTP) {
        if (TerminalStop::ignored()) {
            // The run, which ignores Ctrl-Z, is not suspended: the command goes on.
            kill(-stopped->group, SIGCONT);
        } else if (terminal != -1 && stopped->group == lentGroup && !listener.listening()) {
            // The listener, when there is one, tells of it once; this stop shows until the run goes on.
            suspension_requested.store(true);
        }
        return "";
    }
    if (stopped->group != leader)
        otherGroup = stopped->group;
    if (ending) {
        // Stopped by the terminal again after it was told to end.
        signalGroups(SIGKILL);
        return "";
    }
    if (runStopping()) {
        ending = true;
        signalGroups(SIGTERM);
        return "";
    }
    if (lendTo(stopped->group) != Lending::refused)
        return "";
    return refuse();
}

void CommandTerminal::ended(int status) {
    std::lock_guard<std::mutex> hold(lock);
    // The listener, when there is one, tells a Ctrl-C from a SIGINT that the command sent itself.
    if (terminal != -1 && !listener.listening() && WIFSIGNALED(status) && WTERMSIG(status) == SIGINT)
        heed(TerminalListener::Heard::interrupt);
    takeBack();
    reclaim();
    leaderEnded = true;
    forgetLeader();
}

void CommandTerminal::stop(int signal) {
    std::lock_guard<std::mutex> hold(lock);
    signalGroups(signal);
}

bool CommandTerminal::interrupted() const {
    std::lock_guard<std::mutex> hold(lock);
    return interruptedByUser;
}

bool CommandTerminal::runStopping() const {
    return Progress::stopRequested() || (!interruptedBefore && Progress::wasInterrupted());
}

CommandTerminal::Lending CommandTerminal::lendTo(pid_t group) {
    std::lock_guard<std::mutex> holding(terminal_holder_lock);
    if (terminal == -1) {
        if (terminal_holder && terminal_holder != this)
            return Lending::waiting;
        const int opened = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (opened == -1)
            return Lending::refused;
        settingsSaved = tcgetattr(opened, &saved) == 0;
        if (tcgetpgrp(opened) != getpgrp()) {
            close(opened);
            return Lending::refused;
        }
        terminal = opened;
        terminal_holder = this;
        settings_before_holder = settingsSaved ? &saved : nullptr;
        if (!giveTo(group)) {
            release();
            return Lending::refused;
        }
    } else if (terminal_in_background && tcgetpgrp(terminal) != lentGroup &&
               tcgetpgrp(terminal) != getpgrp()) {
        stop_for_terminal_requested.store(true);
        return Lending::waiting;
    } else if (tcgetpgrp(terminal) != lentGroup || (group != lentGroup && !giveTo(group))) {
        // Taken from the command meanwhile: by the shell, once the installer's own job has ended.
        release();
        return Lending::refused;
    }
    noteHolder(group);
    kill(-group, SIGCONT);
    return Lending::lent;
}

void CommandTerminal::lendAgain() {
    std::lock_guard<std::mutex> holding(terminal_holder_lock);
    if (tcgetpgrp(terminal) != getpgrp())
        return;
    // Resumed in the background after Ctrl-Z, then brought to the foreground: the command's settings too.
    if (terminal_in_background && terminal_in_background->restore())
        terminal_in_background.reset();
    else
        giveTerminal(terminal, lentGroup);
}

void CommandTerminal::keepLending(const CommandProcesses& processes) {
    for (const pid_t group : processes.groups())
        noteGroup(group);
    follow(processes);
    if (processes.inGroup(lentGroup)) {
        lentGroupEnded = false;
        lendAgain();
    } else if (lentGroupEnded) {
        // Ended since the last look, and no shell of the command took the terminal back for a group of its
        // own meanwhile, as one with job control does once its job has ended: the installer takes the next
        // key.
        takeBack();
    } else {
        lentGroupEnded = true;
    }
}

void CommandTerminal::follow(const CommandProcesses& processes) {
    std::lock_guard<std::mutex> holding(terminal_holder_lock);
    const pid_t foreground = tcgetpgrp(terminal);
    if (foreground <= 0 || foreground == lentGroup || !processes.inGroup(foreground))
        return;
    listener.joinGroup(foreground);
    noteHolder(foreground);
    if (foreground != leader)
        otherGroup = foreground;
}

void CommandTerminal::followAgain(const CommandProcesses& processes) {
    std::lock_guard<std::mutex> holding(terminal_holder_lock);
    if (terminal_holder)
        return;
    const int opened = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (opened == -1)
        return;
    const pid_t foreground = tcgetpgrp(opened);
    if (foreground <= 0 || foreground == getpgrp() || !processes.inGroup(foreground) ||
        !listener.joinGroup(foreground)) {
        close(opened);
        return;
    }
    // The settings from before the first lending are the installer's still.
    terminal = opened;
    terminal_holder = this;
    settings_before_holder = settingsSaved ? &saved : nullptr;
    noteHolder(foreground);
    if (foreground != leader)
        otherGroup = foreground;
}

void CommandTerminal::noteHolder(pid_t group) {
    lentGroup = group;
    lentGroupEnded = false;
    noteGroup(group);
}

void CommandTerminal::noteGroup(pid_t group) {
    if (std::find(groupsWhileLent.begin(), groupsWhileLent.end(), group) == groupsWhileLent.end())
        groupsWhileLent.push_back(group);
}

void CommandTerminal::reclaim() {
    std::lock_guard<std::mutex> holding(terminal_holder_lock);
    if (groupsWhileLent.empty() || terminal_holder)
        return;
    const int opened = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (opened == -1)
        return;
    const pid_t foreground = tcgetpgrp(opened);
    if (foreground > 0 && foreground != getpgrp() &&
        (std::find(groupsWhileLent.begin(), groupsWhileLent.end(), foreground) != groupsWhileLent.end() ||
         (kill(-foreground, 0) != 0 && errno == ESRCH)))
        giveTerminal(opened, getpgrp());
    close(opened);
}

// The listener joins the group before the group gets the terminal, so that it misses no key.
bool CommandTerminal::giveTo(pid_t group) {
    listener.joinGroup(group);
    return giveTerminal(terminal, group);
}

void CommandTerminal::heed(TerminalListener::Heard heard) {
    if (heard == TerminalListener::Heard::interrupt) {
        interruptedByUser = true;
        Progress::setTermination(SIGINT);
    } else if (heard == TerminalListener::Heard::suspend) {
        suspension_requested.store(true);
    }
}

std::string CommandTerminal::refuse() {
    const std::string text = Messages().format("err_exec_terminal_refused", exec::command_name(command)) +
                             Messages().format("err_exec_cmd", command);
    Log::stream(0, true) << text;
    ending = true;
    signalGroups(SIGTERM);
    return text + "\n";
}

void CommandTerminal::takeBack() {
    if (terminal == -1)
        return;
    std::lock_guard<std::mutex> holding(terminal_holder_lock);
    {
        TerminalSignalHeld held;
        if (stillLent(tcgetpgrp(terminal), lentGroup) && tcsetpgrp(terminal, getpgrp()) == 0 && settingsSaved)
            tcsetattr(terminal, TCSANOW, &saved);
    }
    release();
}

void CommandTerminal::release() {
    // Ended once the installer holds the terminal, so that it hears every key typed before.
    heed(listener.end());
    close(terminal);
    terminal = -1;
    lentGroup = 0;
    lentGroupEnded = false;
    if (terminal_holder == this) {
        terminal_holder = nullptr;
        settings_before_holder = nullptr;
        terminal_in_background.reset();
    }
}

void CommandTerminal::signalGroups(int signal) {
    if (leaderEnded)
        return;
    // Every group of the command, a shell's with job control and its jobs' too, before the leader's: a shell
    // outside the leader's group would go on, or take the terminal back once the run has let it go.
    std::vector<pid_t> others = CommandProcesses(leader).groups();
    if (otherGroup != 0 && std::find(others.begin(), others.end(), otherGroup) == others.end())
        others.push_back(otherGroup);
    others.erase(std::remove(others.begin(), others.end(), leader), others.end());
    // A stopped process gets the signal once it goes on.
    for (const int sent : {signal, SIGCONT}) {
        if (sent == SIGCONT && (signal == SIGKILL || signal == SIGCONT))
            break;
        for (const pid_t group : others)
            kill(-group, sent);
        ChildExec::signalGroup(leader, sent);
    }
}

void CommandTerminal::forgetLeader() {
    std::lock_guard<std::mutex> hold(commands_lock);
    const auto noted = std::find(running_leaders.begin(), running_leaders.end(), leader);
    if (noted != running_leaders.end())
        running_leaders.erase(noted);
    if (!running_leaders.empty())
        return;
    commands_stop_catch.reset();
    // Asked for while the last command ended: the installer stops alone.
    stop_for_terminal_requested.store(false);
    if (suspension_requested.exchange(false))
        suspendRun(SIGTSTP);
}
