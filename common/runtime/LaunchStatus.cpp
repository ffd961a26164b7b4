#include "common/runtime/LaunchStatus.h"

#include "common/runtime/ChildExec.h"
#include "common/runtime/error.h"
#include "common/runtime/util.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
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

// A word is its tag, after a failure tag the error class, a newline and the reason, and a NUL.
const char up_tag = 'U';
// The most of a word the launcher keeps: a failure's reason is cut there.
const size_t longest_word = 1 << 20;
const char failure_tag = 'F';

bool isPipeWriteEnd(int fd) {
    struct stat info;
    const int flags = fcntl(fd, F_GETFL);
    return fd > 2 && fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode) && flags != -1 &&
           (flags & O_ACCMODE) == O_WRONLY;
}

} // namespace

LaunchStatus::LaunchStatus() {
    if (ChildExec::createPipe(pipeEnds) != 0)
        throw error(error::system, 1, 1, 2) << "Unable to create a pipe: " << std::strerror(errno);
    util::set_env(variable, std::to_string(pipeEnds[1]));
}

LaunchStatus::~LaunchStatus() {
    started();
    ChildExec::closeFd(pipeEnds[0]);
}

void LaunchStatus::started() {
    ChildExec::closeFd(pipeEnds[1]);
    util::unset_env(variable);
}

LaunchStatus::outcome_t LaunchStatus::await(std::chrono::seconds limit, std::string& errorClass,
                                            std::string& reason) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string word;
    bool complete = false;
    while (!complete) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return silent;
        pollfd readable = {pipeEnds[0], POLLIN, 0};
        const int polled = poll(&readable, 1, int(std::min<long long>(left.count(), 1000)));
        if (polled <= 0) {
            if (polled < 0 && errno != EINTR)
                throw error(error::system, 1, 1, 2) << "Unable to wait on a pipe: " << std::strerror(errno);
            continue;
        }
        char buffer[4096];
        const ssize_t got = read(pipeEnds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return ended;
        // Up to its end, a word longer than any the installer tells is cut there.
        const char* end = static_cast<const char*>(std::memchr(buffer, '\0', size_t(got)));
        complete = end != nullptr;
        const size_t length = complete ? size_t(end - buffer) : size_t(got);
        word.append(buffer, std::min(length, longest_word - std::min(longest_word, word.size())));
    }
    word += '\0';
    if (word[0] == up_tag)
        return up;
    const size_t classEnd = word.find('\n');
    const size_t end = word.find('\0');
    if (classEnd > end)
        return ended;
    errorClass = word.substr(1, classEnd - 1);
    reason = word.substr(classEnd + 1, end - classEnd - 1);
    return failed;
}

void LaunchStatus::take() {
    const char* value = std::getenv(variable);
    if (!value)
        return;
    const std::string text = value;
    util::unset_env(variable);
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return;
    const int fd = std::stoi(text);
    if (!isPipeWriteEnd(fd))
        return;
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    const int earlier = statusEnd.exchange(fd);
    if (earlier != -1 && earlier != fd)
        close(earlier);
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
    const std::string text = word + '\0';
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        done += size_t(written);
    }
    ChildExec::closeFd(fd);
}
