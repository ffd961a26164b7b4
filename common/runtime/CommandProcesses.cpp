/*
 * Builds a snapshot of a command's process tree from /proc, walking breadth-first from the leader
 * and reading each process's group, session and stop signal through ProcessStat. A process in
 * another session than the installer's is left out, and so is everything under it. The queries
 * then answer from that snapshot alone, which never updates: a newer view needs a new object.
 */
#include "common/runtime/CommandProcesses.h"

#include "common/runtime/ProcessStat.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace {

// More processes than a command starts: the walk ends there.
const size_t largest_tree = 4096;

// The process and its session; false once it is gone.
bool readProcess(pid_t pid, CommandProcesses::Process& process, pid_t& session) {
    ProcessStat stat;
    if (!ProcessStat::read(pid, stat))
        return false;
    session = stat.session;
    process.pid = pid;
    process.group = stat.group;
    // Only a stopped process ('T') gets a signal noted; any other keeps stoppedBy at 0.
    if (stat.state == 'T')
        process.stoppedBy = stat.exitCode;
    return true;
}

// The children of every thread of the process.
void addChildren(pid_t pid, std::vector<pid_t>& to) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir)
        return;
    while (const dirent* task = readdir(dir)) {
        // Skips the "." and ".." entries.
        if (task->d_name[0] == '.')
            continue;
        std::ifstream list(tasks + "/" + task->d_name + "/children");
        for (pid_t child; list >> child;)
            to.push_back(child);
    }
    closedir(dir);
}

} // namespace

CommandProcesses::CommandProcesses(pid_t leader) {
    const pid_t session = getsid(0);
    std::vector<pid_t> tree{leader};
    // tree is both result and queue: children are appended behind `next`. The walk stops once 4096
    // pids are queued, even with some unread.
    for (size_t next = 0; next < tree.size() && tree.size() < largest_tree; ++next) {
        Process process;
        pid_t processSession = 0;
        // A session of its own has no part in the installer's terminal, nor have its descendants.
        if (!readProcess(tree[next], process, processSession) || processSession != session)
            continue;
        processes.push_back(process);
        addChildren(tree[next], tree);
    }
}

const CommandProcesses::Process* CommandProcesses::stoppedByTerminal() const {
    for (const Process& process : processes)
        if (process.stoppedBy == SIGTTIN || process.stoppedBy == SIGTTOU || process.stoppedBy == SIGTSTP)
            return &process;
    return nullptr;
}

bool CommandProcesses::inGroup(pid_t group) const {
    return std::any_of(processes.begin(), processes.end(),
                       [group](const Process& process) { return process.group == group; });
}

bool CommandProcesses::stoppedIn(pid_t group) const {
    return std::all_of(processes.begin(), processes.end(), [group](const Process& process) {
        // Processes of other groups pass, so a group with no process of the command also counts as
        // stopped.
        return process.group != group || process.stoppedBy != 0;
    });
}

std::vector<pid_t> CommandProcesses::groups() const {
    std::vector<pid_t> found;
    const pid_t own = getpgrp();
    for (const Process& process : processes)
        if (process.group != own && std::find(found.begin(), found.end(), process.group) == found.end())
            found.push_back(process.group);
    return found;
}
