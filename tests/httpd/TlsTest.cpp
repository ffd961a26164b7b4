// TLS with openssl s_client and curl: handshakes, protocol settings, certificate chains, large replies.

#include "tests/httpd/HttpdTestSupport.h"
#include "tests/support/ShellCommands.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

using namespace httpdtest;

namespace {

// At 300 KiB, the reply spans many TLS records and cannot go out in one write.
const size_t BIG_REPLY = 300 * 1024;

// A leaf certificate for localhost signed by an intermediate, which a root signed. server.pem holds the
// leaf, the intermediate and the leaf's key.
class TlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // P-256 EC keys are made with -nodes, so no key is encrypted and the server loads its key
        // without a passphrase.
        const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
        // Every step is joined with &&, so any failing openssl call makes the ASSERT fail. ca.ext
        // gives the intermediate the CA basic constraint and keyCertSign. Without these, a chain
        // from the leaf through the intermediate does not verify.
        std::string script =
            "cd '" + dir.path() +
            "' && exec >/dev/null 2>&1 && "
            "openssl req -x509" +
            key +
            "-keyout ca.key -out ca.crt -subj /CN=root -days 2 && "
            "openssl req" +
            key +
            "-keyout int.key -out int.csr -subj /CN=intermediate && "
            "printf 'basicConstraints=critical,CA:true\\nkeyUsage=keyCertSign\\n' > ca.ext && "
            "openssl x509 -req -in int.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 "
            "-extfile ca.ext -out int.crt && "
            "openssl req" +
            key +
            "-keyout leaf.key -out leaf.csr -subj /CN=localhost && "
            "openssl x509 -req -in leaf.csr -CA int.crt -CAkey int.key -CAcreateserial -days 2 "
            "-out leaf.crt && cat leaf.crt int.crt leaf.key > server.pem";
        ASSERT_EQ(testsupport::runCommand(script), 0);
    }

    std::string pem() const { return dir.file("server.pem"); }

    // s_client's brief summary of a handshake with the given protocol switch.
    std::string handshake(int port, const std::string& protocol) {
        // stdin from /dev/null makes s_client end right after the handshake. stderr is merged, so
        // the summary and any handshake error land in the returned text.
        return run("openssl s_client -brief -connect 127.0.0.1:" + std::to_string(port) + " " + protocol +
                   " -CAfile '" + dir.file("ca.crt") + "' </dev/null 2>&1");
    }

    testsupport::TempDir dir;
};

void big_page(httpd_arg* arg) {
    // The Content-Length header tells the client where the 300 KiB body ends.
    httpd_printf(arg, "HTTP/1.1 200 OK\r\nContent-Length: %zu\r\n\r\n", BIG_REPLY);
    std::string body(BIG_REPLY, 'x');
    // Every 1024th byte gets a letter chosen by its block number modulo 26. For example, offset
    // 27*1024 gets 'b'. A lost or repeated block then shows up as a wrong letter at its offset.
    for (size_t i = 0; i < BIG_REPLY; i += 1024)
        body[i] = static_cast<char>('a' + (i / 1024) % 26);
    memcpy(arg->output.data + arg->output.used, body.data(), BIG_REPLY);
    arg->output.used += BIG_REPLY;
    arg->flags |= HTTPD_DONE;
}

void https_page(httpd_arg* arg) {
    const char* https = httpd_get_env(arg, "HTTPS");
    // HTTPS may be absent from the environment. The body then shows "-".
    httpd_printf(arg, "HTTP/1.1 200 OK\r\n\r\nhttps=%s", https ? https : "-");
    arg->flags |= HTTPD_DONE;
}

TEST_F(TlsTest, HandshakeVerifiesTheWholeChain) {
    // server.pem holds the leaf and the intermediate, while the client trusts only ca.crt.
    // "Verification: OK" therefore means the server sent the intermediate.
    TestServer server({"-ports", "0s", "-ssl_cert", pem()});
    server.start();
    std::string summary = handshake(server.port(), "");
    EXPECT_NE(summary.find("Protocol version: TLSv1.3"), std::string::npos) << summary;
    EXPECT_NE(summary.find("Verification: OK"), std::string::npos) << summary;
}

// With the library's own defaults (no system policy), the server itself keeps to TLS 1.2 and 1.3 and to
// suites with ephemeral keys and authenticated encryption; an RSA certificate, as the self-signed one.
TEST_F(TlsTest, DefaultsOfferOnlyRecentVersionsAndForwardSecretAeadSuites) {
    // OPENSSL_CONF set to /dev/null keeps the system policy out of this process and out of the
    // openssl and curl children it starts.
    setenv("OPENSSL_CONF", "/dev/null", 1);
    ASSERT_EQ(testsupport::runCommand(
                  "cd '" + dir.path() +
                  "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout rsa.key -out rsa.crt "
                  "-subj /CN=localhost -days 2 >/dev/null 2>&1 && cat rsa.crt rsa.key > rsa.pem"),
              0);
    TestServer server({"-ports", "0s", "-ssl_cert", dir.file("rsa.pem")});
    server.start();
    struct {
        const char* client;
        bool accepted;
    } cases[] = {
        {"-tls1_3", true},
        {"-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256", true},
        {"-tls1_2 -cipher ECDHE-RSA-CHACHA20-POLY1305", true},
        {"-tls1_2 -cipher AES128-GCM-SHA256", false},
        {"-tls1_2 -cipher ECDHE-RSA-AES128-SHA", false},
        {"-tls1_2 -cipher ECDHE-RSA-AES256-SHA384", false},
        {"-tls1_1 -cipher DEFAULT@SECLEVEL=0", false},
    };
    for (const auto& c : cases) {
        std::string summary = handshake(server.port(), c.client);
        // A "Protocol version:" line appears only when a handshake completed, so its presence is
        // the acceptance test.
        EXPECT_EQ(summary.find("Protocol version:") != std::string::npos, c.accepted) << c.client << "\n"
                                                                                      << summary;
    }
}

TEST_F(TlsTest, ProtocolSettingRefusesOlderVersions) {
    // With only TLSv1.3 listed, a client limited to TLS 1.2 completes no handshake.
    TestServer server({"-ports", "0s", "-ssl_cert", pem(), "-ssl_protocols", "TLSv1.3"});
    server.start();
    EXPECT_NE(handshake(server.port(), "-tls1_3").find("Protocol version: TLSv1.3"), std::string::npos);
    std::string refused = handshake(server.port(), "-tls1_2");
    EXPECT_EQ(refused.find("Protocol version:"), std::string::npos) << refused;
}

TEST_F(TlsTest, NamingOlderVersionsKeepsTls13) {
    // The leading blanks in the value are accepted. Naming only TLSv1.2 still leaves TLS 1.3
    // enabled, so both handshakes succeed.
    TestServer server({"-ports", "0s", "-ssl_cert", pem(), "-ssl_protocols", "  TLSv1.2"});
    server.start();
    EXPECT_NE(handshake(server.port(), "-tls1_2").find("Protocol version: TLSv1.2"), std::string::npos);
    EXPECT_NE(handshake(server.port(), "-tls1_3").find("Protocol version: TLSv1.3"), std::string::npos);
}

TEST_F(TlsTest, UnknownProtocolListsAreFatal) {
    EXPECT_EXIT(
        TestServer({"-ports", "0s", "-ssl_cert", pem(), "-ssl_protocols", "TLSv1.1,TLSv1.2"}),
        ::testing::ExitedWithCode(1),
        "Unknown protocol TLSv1.1,TLSv1.2\nNone of the requested SSL protocols \\(TLSv1.1,TLSv1.2\\) are "
        "supported.");
    EXPECT_EXIT(TestServer({"-ports", "0s", "-ssl_cert", pem(), "-ssl_protocols", "SSLv2"}),
                ::testing::ExitedWithCode(1),
                "None of the requested SSL protocols \\(SSLv2\\) are supported.");
    // A certificate file that does not exist is fatal at start-up.
    EXPECT_EXIT(TestServer({"-ports", "0s", "-ssl_cert", dir.file("missing.pem")}),
                ::testing::ExitedWithCode(1), "cannot open .*missing.pem");
}

TEST_F(TlsTest, LargeReplyArrivesWhole) {
    TestServer server({"-ports", "0s", "-ssl_cert", pem()});
    httpd_register_uri(server.ctx, "/big", big_page, nullptr);
    server.start();
    std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/big";
    // A slow reader makes the server retry its writes with the buffer moved on.
    std::string body = run("curl -sk --limit-rate 400k '" + url + "'");
    // curl runs with -k because it is not given ca.crt. Length and markers are checked, so a write
    // retried with the wrong data or offset would fail here.
    ASSERT_EQ(body.size(), BIG_REPLY);
    for (size_t i = 0; i < BIG_REPLY; i += 1024)
        ASSERT_EQ(body[i], static_cast<char>('a' + (i / 1024) % 26)) << i;
}

TEST_F(TlsTest, HttpsIsSetForEveryConnectionOfAServerWithACertificate) {
    // The first listener is plain and the second is TLS, and port(0) and port(1) pick them in that
    // order. Both report https=1, so the variable follows whether a certificate is configured, not
    // which listener took the connection.
    TestServer server({"-ports", "0,0s", "-ssl_cert", pem()});
    httpd_register_uri(server.ctx, "/h", https_page, nullptr);
    server.start();
    EXPECT_EQ(run("curl -s http://127.0.0.1:" + std::to_string(server.port(0)) + "/h"), "https=1");
    EXPECT_EQ(run("curl -sk https://127.0.0.1:" + std::to_string(server.port(1)) + "/h"), "https=1");
}

TEST_F(TlsTest, FailedHandshakeEndsTheConnection) {
    TestServer server({"-ports", "0s", "-ssl_cert", pem()});
    server.start();
    Client client(server.port());
    // Plain HTTP bytes on a TLS port fail the handshake, and the server closes the connection
    // without a reply.
    client.send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(client.closedByServer());
}

} // namespace
