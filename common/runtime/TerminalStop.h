#pragma once

// Ctrl-Z (SIGTSTP) as the installer handles it while parts of it catch it for a time: the commands that
// run (CommandTerminal) and the console's prompts, on any thread and in any order. The handler of
// the newest catch that is held is in place; once none is held, the handling from before them all is back.
// A Ctrl-Z that the installer ignores stays ignored throughout: no catch sets its handler.
class TerminalStop {
public:
    // What becomes of a call that the handler of a catch cuts short: it starts again, or it fails (EINTR),
    // so that the caller learns that the installer was stopped meanwhile.
    enum class CutShort { restarts, fails };

    class Catch {
    public:
        explicit Catch(void (*handler)(int), CutShort calls = CutShort::restarts);
        Catch(const Catch&) = delete;
        Catch& operator=(const Catch&) = delete;
        ~Catch();

    private:
        bool caught = false;
    };

    // The installer ignores Ctrl-Z: it cannot be suspended.
    static bool ignored();
    // Stops the installer's process group by the signal (SIGTSTP, as Ctrl-Z, or SIGTTIN, as a read of the
    // terminal in its background), as its default handling would, so that its shell sees the job stopped,
    // with the installer's other processes; returns once the installer goes on, the signal handled as
    // before again (SIGTSTP: by the newest catch held). In an orphaned process group the kernel lets them
    // run on. Async-signal-safe.
    static void stopInstaller(int signal) noexcept;
};
