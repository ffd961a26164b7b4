#include "common/runtime/CommandTerminal.h"

#include "common/runtime/ChildExec.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/Progress.h"
#include "common/runtime/exec.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

const auto look_interval = std::chrono::milliseconds(100);
// More processes than a command starts: the walk ends there.
const size_t largest_tree = 4096;

// The command whose processes hold the terminal, one at a time for the whole process.
std::mutex terminal_holder_lock;
const CommandTerminal* terminal_holder = nullptr;

struct StoppedProcess {
    pid_t group = 0;
    int signal = 0;
};

// A process of the session stopped by a signal of its terminal: its group and that signal, which /proc
// shows as the exit code of a stopped process. A signal of 0 for any other process.
StoppedProcess stoppedProcess(pid_t pid, pid_t session) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    StoppedProcess found;
    if (!std::getline(stat, line))
        return found;
    // The command name in parentheses may hold blanks and parentheses itself.
    const size_t nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos)
        return found;
    std::istringstream fields(line.substr(nameEnd + 1));
    std::vector<std::string> values;
    for (std::string value; fields >> value;)
        values.push_back(value);
    // From the state (the third field of the line) on: the process group is the fifth, the session the
    // sixth, the exit code the 52nd.
    const size_t state = 0, group = 2, sessionOf = 3, exitCode = 49;
    if (values.size() <= exitCode || values[state] != "T" || std::atol(values[sessionOf].c_str()) != session)
        return found;
    const int signal = std::atoi(values[exitCode].c_str());
    if (signal == SIGTTIN || signal == SIGTTOU || signal == SIGTSTP) {
        found.group = static_cast<pid_t>(std::atol(values[group].c_str()));
        found.signal = signal;
    }
    return found;
}

// The children of every thread of the process.
void addChildren(pid_t pid, std::vector<pid_t>& to) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir)
        return;
    while (const dirent* task = readdir(dir)) {
        if (task->d_name[0] == '.')
            continue;
        std::ifstream list(tasks + "/" + task->d_name + "/children");
        for (pid_t child; list >> child;)
            to.push_back(child);
    }
    closedir(dir);
}

// The first process of the tree under `root` that a signal of the terminal stopped.
StoppedProcess findStopped(pid_t root) {
    const pid_t session = getsid(0);
    std::vector<pid_t> tree{root};
    for (size_t next = 0; next < tree.size() && tree.size() < largest_tree; ++next) {
        const StoppedProcess stopped = stoppedProcess(tree[next], session);
        if (stopped.signal != 0)
            return stopped;
        addChildren(tree[next], tree);
    }
    return StoppedProcess();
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

// Nobody took the terminal from the group it was lent to: that group still holds it, or has ended.
bool stillLent(pid_t foreground, pid_t lentGroup) {
    return foreground == lentGroup || foreground <= 0 || (kill(-foreground, 0) != 0 && errno == ESRCH);
}

} // namespace

CommandTerminal::CommandTerminal(pid_t leader, const std::string& command)
    : leader(leader), command(command), interruptedBefore(Progress::wasInterrupted()) {}

CommandTerminal::~CommandTerminal() {
    std::lock_guard<std::mutex> hold(lock);
    takeBack();
}

std::string CommandTerminal::watch() {
    std::lock_guard<std::mutex> hold(lock);
    const auto now = std::chrono::steady_clock::now();
    if (leaderEnded || now < nextLook)
        return "";
    nextLook = now + look_interval;
    const StoppedProcess stopped = findStopped(leader);
    if (stopped.signal == SIGTSTP) {
        if (terminal != -1 && stopped.group == lentGroup)
            suspendedByUser();
        return "";
    }
    if (stopped.signal == 0)
        return "";
    if (stopped.group != leader)
        otherGroup = stopped.group;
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
    if (lendTo(stopped.group) != Lending::refused)
        return "";
    return refuse();
}

void CommandTerminal::ended(int status) {
    std::lock_guard<std::mutex> hold(lock);
    if (terminal != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) {
        interruptedByUser = true;
        Progress::setTermination(SIGINT);
    }
    takeBack();
    leaderEnded = true;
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
    if (terminal == -1) {
        std::lock_guard<std::mutex> holding(terminal_holder_lock);
        if (terminal_holder && terminal_holder != this)
            return Lending::waiting;
        const int opened = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (opened == -1)
            return Lending::refused;
        settingsSaved = tcgetattr(opened, &saved) == 0;
        if (tcgetpgrp(opened) != getpgrp() || !giveTerminal(opened, group)) {
            close(opened);
            return Lending::refused;
        }
        terminal = opened;
        terminal_holder = this;
    } else if (tcgetpgrp(terminal) != lentGroup || (group != lentGroup && !giveTerminal(terminal, group))) {
        // Taken from the command meanwhile: by the shell, once the installer's own job has ended.
        release();
        return Lending::refused;
    }
    lentGroup = group;
    kill(-group, SIGCONT);
    return Lending::lent;
}

void CommandTerminal::suspendedByUser() {
    takeBack();
    interruptedByUser = true;
    Progress::setTermination(SIGTSTP);
    ending = true;
    signalGroups(SIGTERM);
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
    {
        TerminalSignalHeld held;
        if (stillLent(tcgetpgrp(terminal), lentGroup) && tcsetpgrp(terminal, getpgrp()) == 0 && settingsSaved)
            tcsetattr(terminal, TCSANOW, &saved);
    }
    release();
}

void CommandTerminal::release() {
    close(terminal);
    terminal = -1;
    lentGroup = 0;
    std::lock_guard<std::mutex> holding(terminal_holder_lock);
    if (terminal_holder == this)
        terminal_holder = nullptr;
}

void CommandTerminal::signalGroups(int signal) {
    if (leaderEnded)
        return;
    const bool other = otherGroup != 0 && otherGroup != leader;
    // A stopped process gets the signal once it goes on.
    for (const int sent : {signal, SIGCONT}) {
        if (sent == SIGCONT && (signal == SIGKILL || signal == SIGCONT))
            break;
        ChildExec::signalGroup(leader, sent);
        if (other)
            kill(-otherGroup, sent);
    }
}
