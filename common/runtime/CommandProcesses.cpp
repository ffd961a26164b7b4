#include "common/runtime/CommandProcesses.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// More processes than a command starts: the walk ends there.
const size_t largest_tree = 4096;

struct ProcessStat {
    bool readable = false;
    pid_t session = 0;
    CommandProcesses::Process process;
};

// The process's group and session, and the signal that stopped it, which /proc shows as the exit code
// of a stopped process.
ProcessStat readStat(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    ProcessStat read;
    if (!std::getline(stat, line))
        return read;
    // The command name in parentheses may hold blanks and parentheses itself.
    const size_t nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos)
        return read;
    std::istringstream fields(line.substr(nameEnd + 1));
    std::vector<std::string> values;
    for (std::string value; fields >> value;)
        values.push_back(value);
    // From the state (the third field of the line) on: the process group is the fifth, the session the
    // sixth, the exit code the 52nd.
    const size_t state = 0, group = 2, session = 3, exitCode = 49;
    if (values.size() <= exitCode)
        return read;
    read.readable = true;
    read.session = static_cast<pid_t>(std::atol(values[session].c_str()));
    read.process.pid = pid;
    read.process.group = static_cast<pid_t>(std::atol(values[group].c_str()));
    if (values[state] == "T")
        read.process.stoppedBy = std::atoi(values[exitCode].c_str());
    return read;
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

} // namespace

CommandProcesses::CommandProcesses(pid_t leader) {
    const pid_t session = getsid(0);
    std::vector<pid_t> tree{leader};
    for (size_t next = 0; next < tree.size() && tree.size() < largest_tree; ++next) {
        const ProcessStat stat = readStat(tree[next]);
        // A session of its own has no part in the installer's terminal, nor have its descendants.
        if (!stat.readable || stat.session != session)
            continue;
        processes.push_back(stat.process);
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
