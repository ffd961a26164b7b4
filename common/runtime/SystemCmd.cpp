/*
 * Runs a command through sh in a forked child that leads its own process group. Its standard
 * output (read mode) or input (write mode) is a pipe that becomes `stream`, and its standard error
 * is a second pipe that a StderrLogger thread copies into the log while watching the child's
 * terminal use. close closes the stream, ends the terminal watch, reaps the child and sets
 * child_ended, after which the logger only drains what the pipe still holds. The destructor closes
 * an unchecked command, then joins the logger and closes the error pipe's read end.
 */
#include "common/runtime/SystemCmd.h"

#include "common/runtime/ChildExec.h"
#include "common/runtime/CommandTerminal.h"
#include "common/runtime/Log.h"
#include "common/runtime/LoggedOutput.h"
#include "common/runtime/Messages.h"
#include "common/runtime/Progress.h"
#include "common/runtime/error.h"
#include "common/runtime/exec.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Returned by close for a child killed by a signal, and the exit status of a child that could not
// set up its descriptors.
const int child_failed_code = 127;

} // namespace

SystemCmd::StderrLogger::StderrLogger(int fd, std::shared_ptr<std::atomic<bool>> child_ended,
                                      std::shared_ptr<CommandTerminal> terminal)
    : fd(fd), child_ended(std::move(child_ended)), terminal(std::move(terminal)) {}

void SystemCmd::StderrLogger::operator()() {
    char buffer[4096];
    LoggedOutput copy;
    for (;;) {
        // Read before polling, so the last round after the child is reaped sees the pipe's final
        // contents.
        const bool draining = child_ended->load();
        if (draining && fd == -1)
            return;
        pollfd entry = {fd, POLLIN, 0};
        // A 100 ms timeout keeps terminal->watch running and child_ended noticed while the child
        // is silent. Once fd is -1, poll ignores the entry and only waits, so the loop keeps
        // watching until the child is reaped.
        const int ready = poll(&entry, 1, draining ? 0 : 100);
        terminal->watch();
        if (ready < 0 && errno != EINTR)
            return;
        // While draining, an empty pipe ends the thread at once.
        if (ready <= 0) {
            if (draining)
                return;
            continue;
        }
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            copy.add(buffer, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        // The child may still stop for the terminal after closing its error output.
        fd = -1;
    }
}

SystemCmd::SystemCmd(const std::string& command, open_mode_t mode) : command(command) {
    Log::stream(2, true) << "dizadizezeroz: read output of " << command;
    ChildExec::ignoreSigpipe();
    ChildExec shell(command, "sh", true);
    if (!shell.openChannel())
        throw error(4, 2, 1, 1) << "Pipe: Can't create pipe: " << strerror(errno);
    const bool reading = mode == mode_read;
    // The child writes to in() and reads from out(): in read mode dataPipe.in() becomes its
    // standard output, in write mode dataPipe.out() becomes its standard input.
    const int child_end = reading ? dataPipe.in() : dataPipe.out();
    const int child_target = reading ? 1 : 0;
    const int child_err = errPipe.in();

    Log::flush();

    CommandTerminal::Start start;
    pid = fork();
    // pid goes back to 0 so that close and the destructor do not wait for a process that does not
    // exist.
    if (pid == -1) {
        pid = 0;
        Messages messages;
        throw error(4, 2, 1, 1) << messages.getMessage("err_exec_forkfail")
                                << messages.format("err_exec_cmd", command);
    }
    if (pid == 0) {
        ChildExec::leadOwnProcessGroup();
        if (ChildExec::moveTo(child_err, 2) && ChildExec::moveTo(child_end, child_target))
            shell.execShell();
        else
            shell.report('E', errno);
        // _exit skips the atexit handlers and stdio buffers the child copied from the parent.
        _exit(child_failed_code);
    }

    terminal = std::make_shared<CommandTerminal>(start, pid, command);
    // The parent drops its copy of the error pipe's write end, so the logger can see end of file
    // once the child's side closes.
    errPipe.closeIn();
    // A failed exec is only logged here; close later reports the child's exit code.
    const int exec_errno = ChildExec::execErrno(shell.collect());
    if (exec_errno != 0)
        Log::stream(1, true) << Messages().getMessage("err_exec_execfail") << " (" << strerror(exec_errno)
                             << ")";
    try {
        if (reading) {
            dataPipe.closeIn();
            stream = fdopen(dataPipe.out(), "r");
        } else {
            dataPipe.closeOut();
            stream = fdopen(dataPipe.in(), "w");
        }
        if (!stream)
            throw error(4, 2, 1, 1) << "SystemCmd: Can't create FILE from FD: " << strerror(errno);
        // The stream owns the descriptor from now on.
        if (reading)
            dataPipe.releaseOut();
        else
            dataPipe.releaseIn();
        logger = std::make_unique<std::thread>(StderrLogger(errPipe.out(), child_ended, terminal));
    } catch (...) {
        // Nobody will read the child or wait for it otherwise.
        if (stream) {
            fclose(stream);
            stream = nullptr;
        }
        // The child leads its own process group, so signalling the group also reaches anything the
        // shell started.
        ChildExec::signalGroup(pid, SIGKILL);
        terminal->ended(ChildExec::waitForEnd(pid));
        ChildExec::waitFor(pid);
        pid = 0;
        // Marked checked, so the destructor does not close again; no logger thread exists to join.
        exitChecked = true;
        throw;
    }
}

SystemCmd::~SystemCmd() {
    Log::stream(3, true) << "SystemCmd::~SystemCmd() entry";
    if (!exitChecked) {
        Log::stream(2, true) << "Warning: SystemCmd exit code was not checked. "
                             << "(Command was: '" << command << "').";
        const int result = close();
        if (result != 0)
            Log::stream(1, true) << "Warning: unhandled error in execution of command (" << result
                                 << ") : " << command;
    }
    if (logger) {
        // Set before joining so the logger stops after draining, even when a descendant keeps the
        // error pipe open.
        child_ended->store(true);
        logger->join();
        try {
            // The read end is closed only after the thread using it has been joined.
            errPipe.closeOut();
        } catch (const error&) {
            // Nothing left to lose on a descriptor only read from.
        }
    }
    Log::stream(3, true) << "SystemCmd::~SystemCmd() out";
}

int SystemCmd::close() {
    exitChecked = true;
    if (stream) {
        fclose(stream);
        stream = nullptr;
    }
    if (pid != 0) {
        // The terminal's watch ends before the child is reaped, never to look at another process of its id.
        terminal->ended(ChildExec::waitForEnd(pid));
        status = ChildExec::waitFor(pid);
        pid = 0;
        child_ended->store(true);
    }
    // Nonzero low seven bits mean the child died by a signal; otherwise bits 8 to 15 hold the exit
    // code. Example: exit(3) gives status 0x300 and result 3. After the first call pid is 0, so
    // later calls decode the same status.
    if ((status & 0x7f) != 0)
        return child_failed_code;
    return (status >> 8) & 0xff;
}

void SystemCmd::check() {
    const int result = close();
    // checkTermination throws only when Progress has recorded a signal that may stop the run now;
    // otherwise the exit code decides below.
    if (terminal && terminal->interrupted())
        Progress::checkTermination();
    if (result != 0)
        throw error(4, 2, 2, 2) << "Error " << result << " in execution of " << exec::command_name(command);
}
