#include "common/runtime/LaunchStatus.h"

#include "common/runtime/ChildExec.h"
#include "common/runtime/Messages.h"
#include "common/runtime/ProcessStat.h"
#include "common/runtime/Progress.h"
#include "common/runtime/error.h"
#include "common/runtime/util.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

const char* const LaunchStatus::variable = "MOXEL_LAUNCH_STATUS_FD";

namespace {

// The launched installer's write end; -1 when it has none or has said its word.
std::atomic<int> statusEnd{-1};

// A word is its tag, after a PID tag the PID in decimal, after a child tag the child's PID and, after a
// blank, its start time (/proc's clock ticks after boot), after a failure tag the error class, a newline
// and the reason, and a NUL.
const char pid_tag = 'P';
const char child_tag = 'C';
const char up_tag = 'U';
// The most of a word the launcher keeps: a failure's reason is cut there.
const size_t longest_word = 1 << 20;
const char failure_tag = 'F';
// The launched installer tells its PID first thing; once a stop is asked for, it is waited for this long
// at most: without it, the launcher cannot end what it started.
const std::chrono::seconds pid_after_stop_limit(10);

// A number of at most nine decimal digits; 0 for any other text.
int decimalOf(const std::string& text) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::stoi(text);
}

void writeWhole(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        done += size_t(written);
    }
}

// The told child is watched from the moment its PID is heard, once the process the watch holds is known
// to be that child by the start it was told with: the process is read after the watch is taken and found
// still there through the watch after, so that what was read is of the process watched and not of one
// that took the PID in between. -1 when it is not that child (one that took the PID of a child that
// ended), when it is gone, or when it was told without its start.
int watchChild(int child, const std::string& startTime) {
    int watch = child > 0 && !startTime.empty() ? static_cast<int>(syscall(SYS_pidfd_open, child, 0)) : -1;
    if (watch == -1)
        return -1;
    ProcessStat stat;
    const bool same = ProcessStat::read(child, stat) && std::to_string(stat.startTime) == startTime &&
                      syscall(SYS_pidfd_send_signal, watch, 0, nullptr, 0) == 0;
    if (same)
        return watch;
    ChildExec::closeFd(watch);
    return -1;
}

// Waits until `fd` is readable; false when the deadline passed first.
bool readableBy(int fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable = {fd, POLLIN, 0};
        const int polled = poll(&readable, 1, int(std::max<long long>(left.count(), 0)));
        if (polled >= 0 || errno != EINTR)
            return polled > 0;
    }
}

bool isPipeWriteEnd(int fd) {
    struct stat info;
    const int flags = fcntl(fd, F_GETFL);
    return fd > 2 && fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode) && flags != -1 &&
           (flags & O_ACCMODE) == O_WRONLY;
}

} // namespace

LaunchStatus::LaunchStatus() {
    if (ChildExec::createPipe(pipeEnds) != 0)
        throw error(error::system, 1, 1, 2) << Messages().format("err_pipe_create", std::strerror(errno));
    util::set_env(variable, std::to_string(pipeEnds[1]));
}

LaunchStatus::~LaunchStatus() {
    started();
    ChildExec::closeFd(pipeEnds[0]);
    ChildExec::closeFd(childWatch);
}

void LaunchStatus::started() {
    ChildExec::closeFd(pipeEnds[1]);
    util::unset_env(variable);
}

// What the launched installer said as a stop came does not count: it may have been stopped too.
LaunchStatus::outcome_t LaunchStatus::await(std::chrono::seconds limit, std::string& errorClass,
                                            std::string& reason) {
    const outcome_t outcome = awaitWord(limit, errorClass, reason);
    return Progress::stopRequested() ? interrupted : outcome;
}

LaunchStatus::outcome_t LaunchStatus::awaitWord(std::chrono::seconds limit, std::string& errorClass,
                                                std::string& reason) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string word;
    outcome_t end = ended;
    while (nextWord(deadline, word, end)) {
        if (word.empty())
            continue;
        if (word[0] == pid_tag) {
            pid = decimalOf(word.substr(1));
            continue;
        }
        if (word[0] == child_tag) {
            ChildExec::closeFd(childWatch);
            const size_t startAt = word.find(' ');
            child = decimalOf(word.substr(1, startAt - 1));
            const std::string startTime = startAt == std::string::npos ? "" : word.substr(startAt + 1);
            childWatch = watchChild(child, startTime);
            continue;
        }
        if (word[0] == up_tag)
            return up;
        const size_t classEnd = word.find('\n');
        if (word[0] != failure_tag || classEnd == std::string::npos)
            return ended;
        errorClass = word.substr(1, classEnd - 1);
        reason = word.substr(classEnd + 1);
        return failed;
    }
    return end;
}

bool LaunchStatus::nextWord(std::chrono::steady_clock::time_point deadline, std::string& word,
                            outcome_t& end) {
    word.clear();
    // A word longer than any the installer tells is cut.
    const auto keep = [&word](const char* data, size_t length) {
        word.append(data, std::min(length, longest_word - std::min(longest_word, word.size())));
    };
    for (;;) {
        const size_t wordEnd = received.find('\0');
        keep(received.data(), std::min(wordEnd, received.size()));
        received.erase(0, wordEnd == std::string::npos ? std::string::npos : wordEnd + 1);
        if (wordEnd != std::string::npos)
            return true;
        const auto now = std::chrono::steady_clock::now();
        const bool stopping = Progress::stopRequested();
        if (stopping)
            deadline = std::min(deadline, pid != 0 ? now : now + pid_after_stop_limit);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        if (left.count() <= 0) {
            end = stopping ? interrupted : silent;
            return false;
        }
        pollfd readable = {pipeEnds[0], POLLIN, 0};
        const int polled = poll(&readable, 1, int(std::min<long long>(left.count(), 1000)));
        if (polled <= 0) {
            if (polled < 0 && errno != EINTR)
                throw error(error::system, 1, 1, 2)
                    << Messages().format("err_pipe_wait", std::strerror(errno));
            continue;
        }
        char buffer[4096];
        const ssize_t got = read(pipeEnds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            end = ended;
            return false;
        }
        received.assign(buffer, size_t(got));
    }
}

bool LaunchStatus::writerOpen() const {
    pollfd state = {pipeEnds[0], 0, 0};
    return poll(&state, 1, 0) == 0;
}

// A child that outlived the launched installer, which it should not, is killed through its watch: the
// signal cannot reach another process.
bool LaunchStatus::endChild(std::chrono::seconds limit) {
    if (childWatch == -1)
        return true;
    syscall(SYS_pidfd_send_signal, childWatch, SIGKILL, nullptr, 0);
    return readableBy(childWatch, std::chrono::steady_clock::now() + limit);
}

void LaunchStatus::take() {
    const char* value = std::getenv(variable);
    if (!value)
        return;
    const std::string text = value;
    util::unset_env(variable);
    const int fd = decimalOf(text);
    if (!isPipeWriteEnd(fd))
        return;
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    const int earlier = statusEnd.exchange(fd);
    if (earlier != -1 && earlier != fd)
        close(earlier);
    // The launcher stops by this PID what it started, should the launch fail.
    writeWhole(fd, pid_tag + std::to_string(getpid()) + '\0');
}

// Not the word: the pipe stays open for it. The child, not yet reaped, keeps its PID while it is read.
void LaunchStatus::tellChild(int childPid) {
    const int fd = statusEnd.load();
    if (fd == -1)
        return;
    ProcessStat stat;
    const std::string startTime =
        ProcessStat::read(childPid, stat) ? " " + std::to_string(stat.startTime) : std::string();
    writeWhole(fd, child_tag + std::to_string(childPid) + startTime + '\0');
}

void LaunchStatus::reportUp() {
    tell(std::string(1, up_tag));
}

void LaunchStatus::reportFailure(const std::string& errorClass, const std::string& reason) {
    tell(failure_tag + errorClass + '\n' + reason);
}

void LaunchStatus::dropInChild() noexcept {
    const int fd = statusEnd.exchange(-1);
    if (fd != -1)
        close(fd);
}

// A launcher that stopped waiting makes the write fail with EPIPE, which ends nothing here.
void LaunchStatus::tell(const std::string& word) {
    int fd = statusEnd.exchange(-1);
    if (fd == -1)
        return;
    writeWhole(fd, word + '\0');
    ChildExec::closeFd(fd);
}
