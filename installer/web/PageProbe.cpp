#include "installer/web/PageProbe.h"

#include "common/runtime/OpenSslLibrary.h"
#include "common/runtime/Progress.h"
#include "common/runtime/util.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <regex>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// The pause between tries while the server is not answering yet.
const int retry_pause_ms = 100;
// A status line is shorter; more of the reply is not read.
const size_t longest_status_line = 512;

struct SocketOf {
    int fd;
    ~SocketOf() {
        if (fd != -1)
            close(fd);
    }
};

struct FreeContext {
    void operator()(SSL_CTX* context) const { SSL_FUNCTION(SSL_CTX_free)(context); }
};
struct FreeConnection {
    void operator()(SSL* connection) const { SSL_FUNCTION(SSL_free)(connection); }
};

// Waits until the socket is ready for `events`; false when the deadline passed first or a stop was asked
// for.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || Progress::stopRequested())
            return false;
        pollfd ready = {fd, events, 0};
        // The stop is looked for each second too: its signal may have come just before the poll.
        const int polled = poll(&ready, 1, int(std::min<long long>(left.count(), 1000)));
        if (polled > 0)
            return true;
        if (polled < 0 && errno != EINTR)
            return false;
    }
}

bool connectToLoopback(int fd, int port, Clock::time_point deadline) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return true;
    if (errno != EINPROGRESS || !waitFor(fd, POLLOUT, deadline))
        return false;
    int failure = 0;
    socklen_t length = sizeof failure;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length) == 0 && failure == 0;
}

// Repeats one TLS call on the non-blocking socket, waiting for what it asks for, until it succeeds; its
// result, or -1 when it failed, the peer closed or the deadline passed.
template <typename Call> int untilDone(SSL* connection, int fd, Clock::time_point deadline, Call call) {
    for (;;) {
        const int result = call();
        if (result > 0)
            return result;
        const int reason = SSL_FUNCTION(SSL_get_error)(connection, result);
        const short wanted = reason == SSL_ERROR_WANT_READ    ? POLLIN
                             : reason == SSL_ERROR_WANT_WRITE ? POLLOUT
                                                              : 0;
        if (wanted == 0 || !waitFor(fd, wanted, deadline)) {
            CRYPTO_FUNCTION(ERR_clear_error)();
            return -1;
        }
    }
}

bool isStatusLine(const std::string& reply) {
    return std::regex_search(reply, std::regex("^HTTP/1\\.[0-9] [1-5][0-9][0-9][ \r]"));
}

bool askOnce(SSL_CTX* context, int port, Clock::time_point deadline) {
    const SocketOf socketOf{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (socketOf.fd == -1 || !connectToLoopback(socketOf.fd, port, deadline))
        return false;
    const std::unique_ptr<SSL, FreeConnection> connection(SSL_FUNCTION(SSL_new)(context));
    SSL* ssl = connection.get();
    if (!ssl || SSL_FUNCTION(SSL_set_fd)(ssl, socketOf.fd) != 1 ||
        untilDone(ssl, socketOf.fd, deadline, [&] { return SSL_FUNCTION(SSL_connect)(ssl); }) < 0)
        return false;
    const std::string request = "GET / HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    if (untilDone(ssl, socketOf.fd, deadline,
                  [&] { return SSL_FUNCTION(SSL_write)(ssl, request.data(), int(request.size())); }) < 0)
        return false;
    std::string reply;
    char buffer[longest_status_line];
    while (reply.find('\n') == std::string::npos && reply.size() < longest_status_line) {
        const int got = untilDone(ssl, socketOf.fd, deadline, [&] {
            return SSL_FUNCTION(SSL_read)(ssl, buffer, int(longest_status_line - reply.size()));
        });
        if (got < 0)
            break;
        reply.append(buffer, size_t(got));
    }
    return isStatusLine(reply);
}

} // namespace

bool PageProbe::answers(int port, std::chrono::seconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    SSL_FUNCTION(OPENSSL_init_ssl)(0, nullptr);
    const std::unique_ptr<SSL_CTX, FreeContext> context(
        SSL_FUNCTION(SSL_CTX_new)(SSL_FUNCTION(TLS_client_method)()));
    if (!context)
        return false;
    for (;;) {
        if (askOnce(context.get(), port, deadline))
            return true;
        if (Clock::now() >= deadline || Progress::stopRequested())
            return false;
        util::sleep_ms(retry_pause_ms);
    }
}
