#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <stdexcept>

namespace testsupport {

// Whether a server could listen on the port now, as the test servers bind it.
inline bool bindable(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// A port that no socket holds right now, for a server a test starts. It is taken below the
// kernel's range for outgoing connections: a port of that range can become the local end of any
// connection that tests running alongside make, and the server would then find it in use.
inline int freePort() {
    int outgoing = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> outgoing;
    constexpr int first = 10000;
    static std::mt19937 random(std::random_device{}());
    if (outgoing - first >= 1000) {
        std::uniform_int_distribution<int> pick(first, outgoing - 1);
        for (int tries = 0; tries < 1000; ++tries) {
            const int port = pick(random);
            if (bindable(port))
                return port;
        }
    }
    throw std::runtime_error("no free port below the range of outgoing connections");
}

} // namespace testsupport
