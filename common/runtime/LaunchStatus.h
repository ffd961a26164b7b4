#pragma once

#include <chrono>
#include <string>

// A launched installer's word to the installer that launched it, on a pipe whose write end it inherits:
// its PID as soon as it starts, the PID and start of the child it forks to run beside it, then that it is up,
// or why it ends. That word is written once and the pipe closed at once, so that nothing the launched
// installer starts afterwards holds it.
class LaunchStatus {
public:
    // Names the inherited write end in the launched installer's environment.
    static const char* const variable;

    enum outcome_t { up, failed, ended, silent, interrupted };

    // The launcher's side: a close-on-exec pipe whose write end the environment names for the command
    // started next, until started() or the end of the object.
    LaunchStatus();
    LaunchStatus(const LaunchStatus&) = delete;
    LaunchStatus& operator=(const LaunchStatus&) = delete;
    ~LaunchStatus();

    // The descriptor the launched command must inherit.
    int writeEnd() const { return pipeEnds[1]; }
    // Once the command is started: closes this process's copy of the write end and withdraws the name.
    void started();
    // Waits for the word: `up`, `failed` with the error class and the reason of the failure record,
    // `ended` when the launched installer ended without a word, `silent` when it said nothing within
    // `limit`; `interrupted` when a stop of this process was asked for (Progress::stopRequested), once
    // the launched installer's PID is known, or a short while without it.
    outcome_t await(std::chrono::seconds limit, std::string& errorClass, std::string& reason);
    // The PID the launched installer told, or 0 while it told none.
    int launchedPid() const { return pid; }
    // Whether the launched installer still holds the write end: it runs and has not said its word.
    bool writerOpen() const;
    // The PID of the child the launched installer told of, or 0 while it told none.
    int childPid() const { return child; }
    // Ends the child the launched installer told of, should it still run, and waits for it; false when
    // it still runs at the end of `limit`. True at once when none was told, when the process of its PID
    // was no longer that child as it was heard (one that took the PID of a child that ended), or when the
    // kernel cannot watch it.
    bool endChild(std::chrono::seconds limit);

    // The launched side. At start: takes the write end the environment names, if it is a pipe, tells its
    // PID on it, and withdraws the name, so that no child sees it.
    static void take();
    // Once it has forked the child that runs beside it and ends with it, before reaping it; on the
    // thread that says the word.
    static void tellChild(int childPid);
    static void reportUp();
    static void reportFailure(const std::string& errorClass, const std::string& reason);
    // A forked child that goes on with other work drops its copy without a word; async-signal-safe.
    static void dropInChild() noexcept;

private:
    static void tell(const std::string& word);
    // await() without regard to a stop.
    outcome_t awaitWord(std::chrono::seconds limit, std::string& errorClass, std::string& reason);
    // The next word, without its NUL; false with `end` set when the pipe ended or `deadline` passed
    // first, or once a stop was asked for.
    bool nextWord(std::chrono::steady_clock::time_point deadline, std::string& word, outcome_t& end);

    int pipeEnds[2] = {-1, -1};
    // Read beyond the last word taken.
    std::string received;
    int pid = 0;
    int child = 0;
    // A descriptor of the told child that becomes readable once it has ended; -1 when none.
    int childWatch = -1;
};
