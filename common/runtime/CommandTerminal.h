#pragma once

#include "common/runtime/TerminalListener.h"

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

class CommandProcesses;

// The installer's controlling terminal as a command that it runs may use it. A command leads a process
// group of its own in the background of the terminal, so that a read from the terminal, or a change of
// its settings, stops the command. While the installer holds the terminal's foreground, the terminal is
// lent to the stopped process group until that group, or the command, ends; otherwise the command is
// ended, and the log says why. One command at a time holds the terminal: another one stopped for it
// waits its turn, or ends with the run.
// A group of the command that the terminal goes to from the one it was lent to (a job of a shell with job
// control) holds it as lent. Ctrl-C typed while a group of a command holds the terminal interrupts the
// run (TerminalListener hears it there); a SIGINT that a process sent does not. Ctrl-Z suspends the run
// together with every command it runs, and the shell's fg resumes them with the terminal as it was: its
// settings, and the group that held it.
class CommandTerminal {
public:
    // Made just before a command is forked and held until its CommandTerminal is made: no suspension of
    // the run falls in between, to miss the new command.
    class Start {
    public:
        Start();

    private:
        friend class CommandTerminal;
        std::unique_lock<std::mutex> hold;
    };

    // `leader`: the child that leads the command's process group; `command`: its command line.
    CommandTerminal(Start& start, pid_t leader, const std::string& command);
    CommandTerminal(const CommandTerminal&) = delete;
    CommandTerminal& operator=(const CommandTerminal&) = delete;
    // Takes the terminal back when the command still holds it.
    ~CommandTerminal();

    // Looks, a few times a second at most, for a process of the command that the terminal stopped, and
    // lends it the terminal, lets it wait for its turn, or ends the command; takes the terminal back once
    // the group it was lent to has ended. Carries out a suspension of the run that Ctrl-Z asked for, on
    // whichever command's watch comes first. Returns the text to add to the command's error output when
    // the command was ended for want of the terminal, else "".
    std::string watch();
    // The leader ended with the wait status: the terminal comes back to the installer, and the command is
    // no longer one that a suspension of the run stops. A leader ended by the Ctrl-C typed while it held
    // the terminal interrupts the run (Progress::setTermination).
    void ended(int status);
    // Sends the signal to the command's process group, and to the one the terminal went to, followed by
    // SIGCONT, so that a stopped process gets it too.
    void stop(int signal);
    // The user interrupted the command at the terminal.
    bool interrupted() const;
    // The run is being stopped: a recorded signal may stop it now, or it was interrupted since the command
    // started (on another thread).
    bool runStopping() const;

private:
    enum class Lending { lent, waiting, refused };

    std::string look();
    Lending lendTo(pid_t group);
    // While lent and not interrupted: follows the terminal, and takes it back once the group it is lent to
    // has ended.
    void keepLending(const CommandProcesses& processes);
    // A group of the command that holds the terminal lent to another one (a job that a shell of the
    // command with job control gave it to) is the one it is lent to from now on: the listener goes there.
    void follow(const CommandProcesses& processes);
    // Taken back once its group had ended, the terminal went on to a group of the command: a shell of it
    // with job control, slower than the installer's look, took it back for itself or a job of its own. The
    // terminal is lent to that group from now on.
    void followAgain(const CommandProcesses& processes);
    // The group holds the terminal lent.
    void noteHolder(pid_t group);
    void noteGroup(pid_t group);
    // The command, which had the terminal lent, has ended, and the terminal is with a group of it, or with
    // a group that has ended: a shell of the command with job control took it back from its job after the
    // installer had (its job ended by Ctrl-C). The terminal comes back to the installer.
    void reclaim();
    bool giveTo(pid_t group);
    // The installer holds the terminal while it is lent: it was stopped from elsewhere, or resumed in the
    // background after Ctrl-Z, and its shell's fg gave it the terminal. The group it was lent to gets it
    // again.
    void lendAgain();
    // Acts on a key the listener heard.
    void heed(TerminalListener::Heard heard);
    // Ends the command for want of the terminal, saying why in the log; the text said.
    std::string refuse();
    void takeBack();
    // With the holder's lock held.
    void release();
    void signalGroups(int signal);
    // The leader is no command of the run any more.
    void forgetLeader();

    const pid_t leader;
    const std::string command;
    const bool interruptedBefore;
    mutable std::mutex lock;
    std::chrono::steady_clock::time_point nextLook;
    // Another process group of the command that the terminal stopped or went to; 0 for none.
    pid_t otherGroup = 0;
    bool leaderEnded = false;
    // Told to end: stopped by the terminal once more, it is killed.
    bool ending = false;
    bool interruptedByUser = false;
    // While lent: the terminal, the group that holds it, the settings to restore and the listener in the
    // group.
    int terminal = -1;
    pid_t lentGroup = 0;
    // The group it was lent to had ended at the last look.
    bool lentGroupEnded = false;
    // Every group of the command seen while the terminal was lent.
    std::vector<pid_t> groupsWhileLent;
    termios saved{};
    bool settingsSaved = false;
    TerminalListener listener;
};
