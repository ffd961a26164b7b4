#include "installer/web/PageProbe.h"

#include "common/runtime/Progress.h"
#include "tests/httpd/HttpdTestSupport.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/FreePort.h"
#include "tests/support/ShellCommands.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

namespace {

using namespace std::chrono_literals;

// A socket on the loopback address whose connections the kernel accepts and nobody serves: a frozen
// server. Closed with the object.
class SilentListener {
public:
    SilentListener() : fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(listen(fd, 8), 0);
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    ~SilentListener() { close(fd); }

    const int fd;
    int port = 0;
};

// Only a server that completes the TLS handshake and replies to a request counts: neither a port that
// accepts connections and answers nothing, nor a server that speaks plain HTTP, nor one whose certificate
// no client can agree on, nor a port nobody listens on.
TEST(PageProbeTest, OnlyAServerThatRepliesOverTlsAnswers) {
    signal(SIGPIPE, SIG_IGN);
    testsupport::TempDir dir;
    ASSERT_EQ(testsupport::runCommand("cd '" + dir.path() +
                                      "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout rsa.key -out "
                                      "rsa.crt -subj /CN=localhost -days 2 >/dev/null 2>&1 && cat rsa.crt "
                                      "rsa.key > rsa.pem"),
              0);
    httpdtest::TestServer tls({"-ports", "0s", "-ssl_cert", dir.file("rsa.pem")});
    tls.start();
    httpdtest::TestServer plain({"-ports", "0"});
    plain.start();
    httpdtest::TestServer dsa(
        {"-ports", "0s", "-ssl_cert", testsupport::fixtures + "/web/dsa-certificate.pem"});
    dsa.start();
    const SilentListener silent;
    const struct {
        const char* what;
        int port;
        bool answers;
    } cases[] = {
        {"TLS server", tls.port(), true},
        {"accepts and answers nothing", silent.port, false},
        {"plain HTTP", plain.port(), false},
        {"a certificate no client accepts", dsa.port(), false},
        {"nobody listens", testsupport::freePort(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PageProbe::answers(c.port, 2s), c.answers);
    }
}

// A stop asked for ends the asking at once, not once the time given to the server has passed: while
// a server that answers nothing is waited for, and between tries.
TEST(PageProbeTest, AStopEndsTheAsking) {
    const SilentListener silent;
    const struct {
        const char* what;
        int port;
    } cases[] = {
        {"accepts and answers nothing", silent.port},
        {"nobody listens", testsupport::freePort()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Progress::setTermination(SIGINT);
        std::future<bool> asked = std::async(std::launch::async, PageProbe::answers, c.port, 2min);
        const bool ended = asked.wait_for(1min) == std::future_status::ready;
        EXPECT_TRUE(ended) << "waited 60 s for the probe to give up on the stop";
        EXPECT_FALSE(asked.get());
        Progress::reset();
    }
}

} // namespace
