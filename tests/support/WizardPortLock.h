#pragma once

#include "tests/support/Deadline.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

// The web wizard's port is fixed: tests that start its server take this lock first, whichever test
// binary, shard or build tree they run in (/run is shared with every sandbox). `flock` on the same file
// serves tests that are not C++. The lock is awaited as long as the longest holder, a browser test, may
// keep it; once it is taken, the port itself is awaited for up to a minute: a server that the last holder
// stopped may still be closing it. A wait that runs out fails the test.
class WizardPortLock {
public:
    static constexpr int port = 8447;

    WizardPortLock() : fd(open(MOXEL_WIZARD_PORT_LOCK, O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (fd < 0) {
            ADD_FAILURE() << "cannot open " << MOXEL_WIZARD_PORT_LOCK;
            return;
        }
        EXPECT_TRUE(waitUntil([this] { return flock(fd, LOCK_EX | LOCK_NB) == 0; },
                              "the lock " MOXEL_WIZARD_PORT_LOCK, std::chrono::minutes(25)));
        EXPECT_TRUE(
            waitUntil(portFree, "port " + std::to_string(port) + " to be free", std::chrono::minutes(1)));
    }
    WizardPortLock(const WizardPortLock&) = delete;
    WizardPortLock& operator=(const WizardPortLock&) = delete;
    ~WizardPortLock() {
        if (fd >= 0)
            close(fd);
    }

    // A socket listening on the port on every interface, or -1 when the port is in use.
    static int listenOnPort() {
        const int socketFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(socketFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        if (bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(socketFd, 1) != 0) {
            close(socketFd);
            return -1;
        }
        return socketFd;
    }

    // Whether a server listens on the port, asked by connecting to it: unlike portFree(), this never
    // holds the port while a server is about to take it.
    static bool listening() {
        const int socketFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool connected =
            socketFd >= 0 && connect(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (socketFd >= 0)
            close(socketFd);
        return connected;
    }

    static bool portFree() {
        const int probe = listenOnPort();
        if (probe < 0)
            return false;
        close(probe);
        return true;
    }

private:
    int fd;
};

} // namespace testsupport
