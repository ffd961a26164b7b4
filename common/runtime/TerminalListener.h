#pragma once

#include <sys/types.h>

// A child process of the installer that stays in the process group that holds its terminal while it is
// lent. Ctrl-C and Ctrl-Z reach only that group, the installer being in the background of the terminal
// meanwhile: the listener takes them as a process of the group would (ended by the one, stopped by the
// other), so that the installer learns of them whatever the group's own processes make of them. A SIGINT
// that a process sends the group is no Ctrl-C: the listener lets it pass.
class TerminalListener {
public:
    enum class Heard { nothing, interrupt, suspend };

    TerminalListener() = default;
    TerminalListener(const TerminalListener&) = delete;
    TerminalListener& operator=(const TerminalListener&) = delete;
    ~TerminalListener();

    // Moves the listener into the group, starting it first when there is none; false when it cannot be
    // there (the installer then does without).
    bool joinGroup(pid_t group);
    // What the terminal sent the group since the last look.
    Heard heard();
    bool listening() const { return listener != 0; }
    // Ends the listener; what it heard before it went.
    Heard end();

private:
    Heard heardFrom(int status);
    // Waits for the listener told to end, killing it when it takes too long; what waitpid gave.
    pid_t reap(int& status);

    pid_t listener = 0;
};
