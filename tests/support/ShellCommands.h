#pragma once

// Runs shell command lines for tests, as std::system and popen do, but with a deadline: a command
// still running then is stopped with everything of its process group, and the test fails naming the
// command and the deadline instead of hanging until the whole test binary is stopped.

#include "tests/support/Deadline.h"
#include "tests/support/SocketReads.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>

extern char** environ;

namespace testsupport {

// A few times what a tool, a package install or an installer run without one takes on a busy machine
// (seconds, half a minute at most).
constexpr Clock::duration commandLimit = std::chrono::minutes(2);
// A few times what a whole installer run with its package installs, or the build of a source, takes on
// a busy machine (up to two minutes).
constexpr Clock::duration installerRunLimit = std::chrono::minutes(6);
// What a stopped command has between SIGTERM and SIGKILL.
constexpr Clock::duration stopGrace = std::chrono::seconds(5);

// The command as a failure names it: URL user information and the values of variables, options and
// query parameters named for a secret, password, passphrase or token masked.
inline std::string shownCommand(const std::string& command) {
    static const std::regex userInformation(R"(([A-Za-z][A-Za-z0-9+.-]*://)[^/@\s'"]+@)");
    static const std::regex namedSecret(
        R"((^|[\s'"?&;])([A-Za-z0-9_-]*(secret|password|passwd|passphrase|token)[A-Za-z0-9_-]*['"]?(=|\s+))('[^']*'|"[^"]*"|[^\s'";&|])+)",
        std::regex::icase);
    const std::string masked = std::regex_replace(command, userInformation, "$1********@");
    return std::regex_replace(masked, namedSecret, "$1$2********");
}

// What a command gave: its status as std::system returns it, and its standard output.
struct Captured {
    int status;
    std::string output;
};

namespace shellcommands {

// Starts `/bin/sh -c command` as the leader of a process group of its own, its standard output on
// `output` unless that is -1. The PID, or -1 when no process could be started.
inline pid_t start(const std::string& command, int output) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output != -1)
        posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    const char* const argv[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t child = -1;
    const int failed =
        posix_spawn(&child, "/bin/sh", &actions, &attributes, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return failed ? -1 : child;
}

// Fails the test naming the command that outlived the deadline, stops its process group (SIGTERM,
// then SIGKILL after the grace; the leader by its PID as well, should it have left the group) and
// reaps the leader; its status.
inline int stop(pid_t leader, const std::string& command, const Deadline& deadline) {
    ADD_FAILURE() << deadline.missed("the command `" + shownCommand(command) + "` to end")
                  << "; stopped it with its process group";
    kill(-leader, SIGTERM);
    kill(leader, SIGTERM);
    int status = 0;
    const bool ended = reapBy(leader, Deadline(stopGrace), status);
    kill(-leader, SIGKILL);
    if (!ended) {
        kill(leader, SIGKILL);
        waitpid(leader, &status, 0);
    }
    return status;
}

} // namespace shellcommands

// Runs the shell command line like std::system, with a deadline; its status as std::system gives it.
inline int runCommand(const std::string& command, Clock::duration limit = commandLimit) {
    const Deadline deadline(limit);
    const pid_t child = shellcommands::start(command, -1);
    if (child == -1) {
        ADD_FAILURE() << "cannot start `" << shownCommand(command) << "`";
        return -1;
    }
    int status = 0;
    return reapBy(child, deadline, status) ? status : shellcommands::stop(child, command, deadline);
}

// Runs the shell command line like popen, with a deadline: its standard output (until it and every
// process it started closed it) and its status.
inline Captured captureCommand(const std::string& command, Clock::duration limit = commandLimit) {
    const Deadline deadline(limit);
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot make a pipe for `" << shownCommand(command) << "`";
        return {-1, ""};
    }
    const pid_t child = shellcommands::start(command, output[1]);
    close(output[1]);
    Captured captured{-1, ""};
    if (child == -1)
        ADD_FAILURE() << "cannot start `" << shownCommand(command) << "`";
    else if (!readUntilClosedBy(output[0], deadline, captured.output) ||
             !reapBy(child, deadline, captured.status))
        captured.status = shellcommands::stop(child, command, deadline);
    close(output[0]);
    return captured;
}

} // namespace testsupport
