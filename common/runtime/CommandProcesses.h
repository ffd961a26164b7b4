#pragma once

#include <sys/types.h>

#include <vector>

// The processes of a running command that share the installer's session, as /proc shows them: the
// tree under the process that leads the command, less what went into a session of its own.
class CommandProcesses {
public:
    struct Process {
        pid_t pid = 0;
        pid_t group = 0;
        // The signal that stopped it; 0 while it is not stopped.
        int stoppedBy = 0;
    };

    explicit CommandProcesses(pid_t leader);

    // The first process that a signal of the terminal stopped (SIGTTIN, SIGTTOU or SIGTSTP); null for none.
    const Process* stoppedByTerminal() const;
    // Whether a process of the command is in the group.
    bool inGroup(pid_t group) const;
    // Whether every process of the command in the group is stopped.
    bool stoppedIn(pid_t group) const;
    // The process groups of the command's processes, but the installer's own.
    std::vector<pid_t> groups() const;

private:
    std::vector<Process> processes;
};
