#pragma once

// A terminal for tests: a tmux server of the test's own runs one command in a new session; the test
// types into it with send-keys and reads the screen with capture-pane.

#include "common/runtime/util.h"
#include "tests/support/ShellCommands.h"
#include "tests/support/TempDir.h"

#include <dirent.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

namespace testsupport {

class Terminal {
public:
    Terminal() : socket(dir.file("tmux.sock")) {}
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    ~Terminal() { tmux("kill-server"); }

    // Runs the shell command in a new terminal of 120 columns and 40 lines, or of the size given; 0 when
    // it started.
    int run(const std::string& command, int columns = 120, int lines = 40) {
        return tmux("new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(lines) + " " +
                    util::shell_quote("exec sh -c " + util::shell_quote(command)));
    }

    int sendKeys(const std::string& keys) { return tmux("send-keys " + keys); }

    // The screen with its history, or only what is visible now.
    std::string screen(bool withHistory = true) {
        const std::string out = dir.file("screen.txt");
        tmux(std::string("capture-pane -p -J ") + (withHistory ? "-S - " : "") + "> " +
             util::shell_quote(out));
        return readFile(out);
    }

    // The title that the programs in the terminal gave its window.
    std::string title() {
        const std::string out = dir.file("title.txt");
        tmux("display-message -p '#{pane_title}' > " + util::shell_quote(out));
        return readFile(out);
    }

    // Whether the terminal echoes what is typed, as its settings say now.
    bool echoes() {
        const std::string out = dir.file("tty.txt");
        tmux("display-message -p '#{pane_tty}' > " + util::shell_quote(out));
        std::string path = readFile(out);
        path.erase(path.find_last_not_of('\n') + 1);
        const int terminal = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
        termios settings{};
        const bool read = terminal != -1 && tcgetattr(terminal, &settings) == 0;
        if (terminal != -1)
            close(terminal);
        return read && (settings.c_lflag & ECHO);
    }

    // Whether a process of the terminal's foreground job catches the signal now: the job's leader, or a
    // program that a wrapper of it runs.
    bool foregroundCatches(int signal) {
        const std::string out = dir.file("pane-pid.txt");
        tmux("display-message -p '#{pane_pid}' > " + util::shell_quote(out));
        const long foreground = statField(std::atoi(readFile(out).c_str()), foregroundGroupField);
        if (foreground <= 0)
            return false;
        DIR* processes = opendir("/proc");
        bool catches = false;
        for (dirent* entry = processes ? readdir(processes) : nullptr; entry && !catches;
             entry = readdir(processes)) {
            const long pid = std::atol(entry->d_name);
            catches = pid > 0 && statField(pid, groupField) == foreground && catchesSignal(pid, signal);
        }
        if (processes)
            closedir(processes);
        return catches;
    }

    // The screen once it shows the text; what it shows after `looks` looks 50 ms apart otherwise.
    std::string waitFor(const std::string& text, int looks = 200, bool withHistory = true) {
        std::string shown;
        for (int look = 0; look < looks; ++look) {
            shown = screen(withHistory);
            if (shown.find(text) != std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return shown;
    }

private:
    // Fields of /proc/PID/stat after the command's name: state, ppid, pgrp, session, tty_nr, tpgid.
    static constexpr int groupField = 3;
    static constexpr int foregroundGroupField = 6;

    static long statField(long pid, int field) {
        const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        const size_t nameEnd = stat.rfind(')');
        if (nameEnd == std::string::npos)
            return 0;
        std::istringstream fields(stat.substr(nameEnd + 1));
        std::string value;
        for (int at = 0; at < field; ++at)
            fields >> value;
        return std::atol(value.c_str());
    }

    static bool catchesSignal(long pid, int signal) {
        std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigCgt:", 0) == 0)
                return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
        return false;
    }

    int tmux(const std::string& arguments) {
        return runCommand("tmux -S " + util::shell_quote(socket) + " " + arguments + " 2>/dev/null");
    }

    TempDir dir;
    std::string socket;
};

} // namespace testsupport
