#pragma once

// Reads from sockets and pipes with a deadline: a peer that neither answers nor closes fails the test,
// naming what was awaited, instead of holding it for ever.

#include "tests/support/Deadline.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace testsupport {

// Appends what `fd` gives to `received` until the other end closes it; false when it is still open at
// the deadline.
inline bool readUntilClosedBy(int fd, const Deadline& deadline, std::string& received) {
    for (;;) {
        pollfd readable{fd, POLLIN, 0};
        const int ready = poll(&readable, 1, int(deadline.left().count()));
        if (ready == 0)
            return false;
        if (ready < 0)
            continue;
        char piece[4096];
        const ssize_t got = read(fd, piece, sizeof piece);
        if (got <= 0)
            return true;
        received.append(piece, size_t(got));
    }
}

// Everything until the peer closes the connection; what came by the deadline when it does not.
inline std::string readUntilClosed(int fd, const std::string& what,
                                   Clock::duration limit = std::chrono::seconds(60)) {
    const Deadline deadline(limit);
    std::string received;
    if (!readUntilClosedBy(fd, deadline, received))
        ADD_FAILURE() << deadline.missed(what);
    return received;
}

// Sends the bytes to the UNIX socket at `path` (ending the writing side when asked) and returns every
// byte that comes back until the peer closes the connection.
inline std::string exchangeOverUnixSocket(const std::string& path, const std::string& bytes, bool endWriting,
                                          const std::string& what,
                                          Clock::duration limit = std::chrono::seconds(60)) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        ADD_FAILURE() << "cannot connect to " << path << " for " << what;
        return "";
    }
    if (write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
        ADD_FAILURE() << "cannot send " << what << " to " << path;
    if (endWriting)
        shutdown(fd, SHUT_WR);
    const std::string received = readUntilClosed(fd, what, limit);
    close(fd);
    return received;
}

} // namespace testsupport
