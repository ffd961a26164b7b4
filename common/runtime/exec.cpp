/*
 * Runs shell commands in three ways. run_command goes through POpen, with output sent to the given
 * streams or dropped, and turns the wait status into errors. get_output_lines forks a shell whose
 * standard output is a pipe and reads it line by line. run_detached forks twice so that the
 * command runs in a grandchild, with input from a memory file and output to /dev/null. Children
 * send the parent (letter, number) pairs through a ChildExec channel: 'E' for a failed
 * redirection, 'C' for the cgroup result, 'F' for a failed second fork.
 */
#include "common/runtime/exec.h"

#include "common/runtime/ChildExec.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/POpen.h"
#include "common/runtime/Progress.h"
#include "common/runtime/error.h"
#include "common/runtime/fileops.h"
#include "common/runtime/util.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

namespace {

// Exit code of a detached grandchild whose execShell returned; run_command also reads this code
// from its own command as a failed exec.
const int exec_failed_code = 251;

const char* const cgroup_root = "/sys/fs/cgroup/systemd";
const char* const cgroup_tasks[] = {
    "/sys/fs/cgroup/systemd/user/root/tasks",
    "/sys/fs/cgroup/systemd/system.slice/tasks",
    "/sys/fs/cgroup/cpu/tasks",
    "/sys/fs/cgroup/cpuacct/tasks",
};
const int cgroup_count = sizeof cgroup_tasks / sizeof cgroup_tasks[0];
// The bit above the per-file bits: 16 with four files, so a result of 16|2 means the cgroups exist
// and the second tasks file refused the process.
const int cgroups_present = 1 << cgroup_count;

// Async-signal-safe, for a child between fork and exec. Returns cgroups_present when there was
// something to leave, with bit i set when the i-th tasks file could not take the process.
int leaveCgroups() noexcept {
    struct stat info;
    // No systemd cgroup directory: 0, and logCgroupResult then logs nothing.
    if (stat(cgroup_root, &info) != 0 || !S_ISDIR(info.st_mode))
        return 0;
    int result = cgroups_present;
    for (int i = 0; i < cgroup_count; ++i) {
        // Writing "0" to a tasks file moves the writing process into that cgroup; O_CLOEXEC keeps
        // the descriptor from reaching the command.
        const int fd = open(cgroup_tasks[i], O_WRONLY | O_TRUNC | O_CLOEXEC);
        bool moved = false;
        if (fd != -1) {
            moved = write(fd, "0\n", 2) == 2;
            // A failed close also counts as a failed move.
            if (close(fd) != 0)
                moved = false;
        }
        if (!moved)
            result |= 1 << i;
    }
    return result;
}

void logCgroupResult(int result) {
    if (!(result & cgroups_present))
        return;
    Log::stream(3, true) << "DEBUG: detaching from current cgroups (systemd, cpu, cpuacct)";
    for (int i = 0; i < cgroup_count; ++i)
        if (result & (1 << i))
            Log::stream(2, true) << "Warning: Failed to attach to cgroup " << cgroup_tasks[i]
                                 << ", installer might be unexpectedly killed later by the system";
}

std::string withCommand(const std::string& text, const std::string& command) {
    return text + Messages().format("err_exec_cmd", command);
}

error execError(int e_class, int repeat, int state, int support, const char* key,
                const std::string& command) {
    return error(e_class, repeat, state, support) << withCommand(Messages().getMessage(key), command);
}

// The detached program's standard input: an anonymous in-memory file holding the whole input, so
// that a program that never reads it cannot hold us up, and a failed write is ours to report.
int inputFile(const std::string& data, const std::string& command) {
    const int fd = fileops::memory_file("moxel-detached-input", data);
    if (fd == -1) {
        Log::stream(1, true) << "Can't store the input of a background command: " << strerror(errno);
        throw execError(4, 1, 0, 2, "err_exec_pipefail", command);
    }
    return fd;
}

} // namespace

namespace exec {

int run_command(const std::string& command, bool echo, bool check, std::ostream* output,
                std::ostream* errors) {
    std::istringstream no_input;
    // Without a buffer the stream takes and drops everything, however much a command prints.
    std::ostream discarded(nullptr);
    std::unique_ptr<POpen> child =
        POpen::start(command, &no_input, output ? output : &discarded, errors ? errors : &discarded);
    child->cancellable = true;
    // A failure to run or watch the command is never taken for its success, whatever `check` says.
    const int status = child->wait(echo);
    Progress::checkTermination();
    if (status == -1)
        throw error(4, 2, 0, 2) << withCommand("Lost track of the external command: waitpid() failed.",
                                               command);

    // Low seven bits of the wait status: 0 for an exit, 0x7f for a stopped child, any other value
    // the signal that ended it; SIGKILL gives 9 and raises here.
    const int low_bits = status & 0x7f;
    if (low_bits != 0 && low_bits != 0x7f) {
        const std::string text = Messages().getMessage("err_exec_signal");
        Log::stream(1, true) << text << " (" << low_bits << ")";
        throw error(4, 2, 0, 2) << withCommand(text, command);
    }
    // A stopped child is only logged; its code is still read from bits 8 to 15.
    if (low_bits == 0x7f)
        Log::stream(3, true) << "DEBUG: child exit status is " << status
                             << ", but I expected WIFEXITED(status)";
    // Example: status 0x0100 gives code 1, status 0x7f00 gives 127.
    const int code = (status >> 8) & 0xff;
    if (code == exec_failed_code)
        throw execError(4, 1, 0, 3, "err_exec_execfail", command);
    // 127 is the shell's code for a command it could not find; without check it is returned like
    // any other code.
    if (check && code == 127)
        throw error(4, 1, 0, 3) << withCommand(
            Messages().format("err_exec_cmd_not_found", command_name(command)), command);
    // All numbers 0: whoever catches this and adds a line classifies it.
    if (check && code != 0)
        throw error(0, 0, 0, 0) << withCommand(
            Messages().format("err_exec_non_zero", command_name(command), std::to_string(code)), command);
    child.reset();
    return code;
}

std::vector<std::string> get_output_lines(const std::string& command, const std::string& arguments) {
    // With no arguments the command stands alone, with no trailing space.
    const std::string line = arguments.empty() ? command : command + " " + arguments;
    Log::stream(3, true) << "Get output from command '" << line << "'";

    auto cannotExecute = [&line](int saved) {
        Log::stream(2, true) << "popen() error: " << strerror(saved);
        return error(4, 2, 2, 2) << "Can't execute '" << command_name(line) << "'";
    };
    ChildExec::ignoreSigpipe();
    ChildExec shell(line, "sh", false);
    int out[2];
    if (ChildExec::createPipe(out) != 0)
        throw cannotExecute(errno);
    if (!shell.openChannel()) {
        // errno is saved before the closes, which may change it.
        const int saved = errno;
        ChildExec::closeFd(out[0]);
        ChildExec::closeFd(out[1]);
        throw cannotExecute(saved);
    }
    Log::flush();
    const pid_t pid = fork();
    if (pid == -1) {
        const int saved = errno;
        ChildExec::closeFd(out[0]);
        ChildExec::closeFd(out[1]);
        throw cannotExecute(saved);
    }
    if (pid == 0) {
        // The pipe's write end becomes standard output; if that fails or execShell returns, the
        // child exits 127, which the parent takes as a failure.
        if (ChildExec::moveTo(out[1], 1))
            shell.execShell();
        _exit(127);
    }
    // The parent drops its write end so that getline meets end of file once the shell and its
    // children have closed theirs.
    ChildExec::closeFd(out[1]);
    shell.collect();

    FILE* stream = fdopen(out[0], "r");
    if (!stream) {
        const int saved = errno;
        ChildExec::closeFd(out[0]);
        // The child is reaped even though its output cannot be read.
        ChildExec::waitFor(pid);
        throw cannotExecute(saved);
    }
    std::vector<std::string> lines;
    char* buffer = nullptr;
    size_t size = 0;
    while (getline(&buffer, &size, stream) != -1) {
        util::trim(buffer);
        lines.emplace_back(buffer);
    }
    free(buffer);
    fclose(stream);
    const int status = ChildExec::waitFor(pid);
    // Any status but 0 fails, whether a nonzero exit or a death by signal; -1 is logged with
    // errno.
    if (status != 0) {
        if (status == -1)
            Log::stream(2, true) << "pclose() error: " << strerror(errno);
        Log::stream(3, true) << "Execution of '" << command_name(line)
                             << "' via popen() failed - pclose() returned " << status;
        throw error(4, 2, 2, 2) << "Error in execution of '" << command_name(line) << "'";
    }
    return lines;
}

std::string get_output(const std::string& command, const std::string& arguments) {
    const std::vector<std::string> lines = get_output_lines(command, arguments);
    // Empty output raises; otherwise only the first line is returned and the rest are dropped.
    if (lines.empty())
        throw error(0, 0, 0, 0) << withCommand(Messages().format("err_empty_output", command_name(command)),
                                               command);
    return lines.front();
}

int run_detached(const std::string& command, const std::string* input, const std::vector<int>& inherited) {
    Log::stream(2, true) << "Execute command " << command;
    ChildExec::ignoreSigpipe();

    int data = input ? inputFile(*input, command) : -1;
    // Opened here so that a failure is reported by us rather than lost in a child.
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd == -1) {
        ChildExec::closeFd(data);
        throw error(4, 1, 0, 2) << "Unable to read from '/dev/null'";
    }
    ChildExec shell(command, "/bin/sh", false);
    if (!shell.openChannel()) {
        ChildExec::closeFd(data);
        ChildExec::closeFd(null_fd);
        throw execError(4, 1, 0, 2, "err_exec_pipefail", command);
    }
    for (const int fd : inherited)
        shell.inherit(fd);

    Log::flush();
    const pid_t pid = fork();
    if (pid == -1) {
        const int saved = errno;
        ChildExec::closeFd(data);
        ChildExec::closeFd(null_fd);
        Log::stream(1, true) << Messages().getMessage("err_exec_forkfail") << " (" << strerror(saved) << ").";
        throw execError(4, 1, 0, 2, "err_exec_forkfail", command);
    }
    if (pid == 0) {
        // Standard output and error go to /dev/null, and standard input is replaced only when
        // input was given. On failure the child reports 'E' with errno and exits 0.
        if (!ChildExec::moveTo(null_fd, 1) || !ChildExec::moveTo(null_fd, 2) ||
            (input && !ChildExec::moveTo(data, 0))) {
            shell.report('E', errno);
            _exit(0);
        }
        // The grandchild runs the command while the child exits at once, so the command is no
        // child of the installer and is not waited for here.
        const pid_t grandchild = fork();
        if (grandchild == 0) {
            // The grandchild leaves the cgroups before exec and reports the bits as 'C'.
            shell.report('C', leaveCgroups());
            shell.execShell();
            _exit(exec_failed_code);
        }
        if (grandchild == -1)
            shell.report('F', errno);
        _exit(0);
    }

    ChildExec::closeFd(null_fd);
    ChildExec::closeFd(data);
    // Only the short-lived child is reaped here; the grandchild never is.
    ChildExec::waitFor(pid);
    const std::vector<std::pair<char, int>> reports = shell.collect();
    for (const auto& report : reports) {
        if (report.first == 'C') {
            logCgroupResult(report.second);
        } else if (report.first == 'F') {
            Log::stream(1, true) << Messages().getMessage("err_exec_forkfail") << " ("
                                 << strerror(report.second) << ").";
            throw execError(4, 1, 0, 2, "err_exec_forkfail", command);
        } else if (report.first == 'E') {
            Log::stream(1, true) << Messages().getMessage("err_exec_execfail") << " ("
                                 << strerror(report.second) << ")";
        }
    }
    return ChildExec::execErrno(reports);
}

void detach_from_cgroups() {
    // Moves the installer's own process, with no fork, and logs each tasks file that refused it.
    logCgroupResult(leaveCgroups());
}

// The first space-separated word that is not "env" or "sh" and holds no '=': for "env LANG=C sh
// rpm -q x" it is "rpm"; with no such word, the whole command.
std::string command_name(const std::string& command) {
    std::string word;
    auto qualifies = [](const std::string& w) {
        return w != "env" && w != "sh" && w.find('=') == std::string::npos;
    };
    // at runs one past the end so that the last word is checked too; runs of spaces give empty
    // words, which are skipped.
    for (size_t at = 0; at <= command.size(); ++at) {
        if (at < command.size() && command[at] != ' ') {
            word += command[at];
            continue;
        }
        if (!word.empty() && qualifies(word))
            return word;
        word.clear();
    }
    return command;
}

} // namespace exec
