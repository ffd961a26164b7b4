#include "common/runtime/ProcessStat.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

bool ProcessStat::read(pid_t pid, ProcessStat& stat) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(file, line))
        return false;
    // The command name in parentheses may hold blanks and parentheses itself.
    const size_t nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos)
        return false;
    std::istringstream fields(line.substr(nameEnd + 1));
    std::vector<std::string> values;
    for (std::string value; fields >> value;)
        values.push_back(value);
    // From the state (the third field of the line) on: the process group is the fifth, the session the
    // sixth, the start time the 22nd, the exit code the 52nd.
    const size_t state = 0, group = 2, session = 3, startTime = 19, exitCode = 49;
    if (values.size() <= exitCode || values[state].size() != 1)
        return false;
    stat.state = values[state][0];
    stat.group = static_cast<pid_t>(std::atol(values[group].c_str()));
    stat.session = static_cast<pid_t>(std::atol(values[session].c_str()));
    stat.startTime = std::strtoull(values[startTime].c_str(), nullptr, 10);
    stat.exitCode = std::atoi(values[exitCode].c_str());
    return true;
}
