#pragma once

// The processes a process started, as /proc shows them.

#include <dirent.h>
#include <sys/types.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// Its children, those of each of its threads.
inline std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> found;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir)
        return found;
    while (const dirent* task = readdir(dir)) {
        if (task->d_name[0] == '.')
            continue;
        std::ifstream list(tasks + "/" + task->d_name + "/children");
        for (pid_t child; list >> child;)
            found.push_back(child);
    }
    closedir(dir);
    return found;
}

// Its children, theirs and so on.
inline std::vector<pid_t> descendantsOf(pid_t pid) {
    std::vector<pid_t> found = childrenOf(pid);
    for (size_t next = 0; next < found.size(); ++next)
        for (const pid_t child : childrenOf(found[next]))
            found.push_back(child);
    return found;
}

// The state letter of /proc/PID/stat ('R', 'S', 'T', 'Z' ...); 0 once the process is gone.
inline char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return 0;
    // The command name in parentheses may hold blanks and parentheses itself.
    const size_t end = line.rfind(')');
    return end == std::string::npos || end + 2 >= line.size() ? 0 : line[end + 2];
}

// Its parent, its process group and the process group in the foreground of its terminal, as
// /proc/PID/stat shows them; all 0 once the process is gone.
struct ProcessIds {
    pid_t parent = 0;
    pid_t group = 0;
    pid_t terminalForeground = 0;
};

inline ProcessIds processIds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    ProcessIds ids;
    if (!std::getline(stat, line))
        return ids;
    const size_t end = line.rfind(')');
    if (end == std::string::npos)
        return ids;
    std::istringstream fields(line.substr(end + 1));
    std::string state, session, terminal;
    fields >> state >> ids.parent >> ids.group >> session >> terminal >> ids.terminalForeground;
    return fields ? ids : ProcessIds();
}

// Running, or stopped: not gone and not a zombie that only waits to be reaped.
inline bool isAlive(pid_t pid) {
    const char state = processState(pid);
    return state != 0 && state != 'Z' && state != 'X';
}

} // namespace testsupport
