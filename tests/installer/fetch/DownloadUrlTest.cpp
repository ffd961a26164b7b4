/*
 * Checks downloadUrl against a local HTTP server: the bytes it returns, including a server's error
 * page, and how each kind of failure becomes an error. Every failure case runs through
 * endsByItself, so a hang fails the test instead of stalling the suite. Each failure is expected
 * to carry the same classification values. The fixture's failure helper returns the error that a
 * call expected to throw raises.
 */
#include "installer/fetch/DownloadUrl.h"

#include "tests/installer/fetch/DownloadTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::HasSubstr;
using testservers::HttpServer;

namespace {

class DownloadUrlTest : public downloadtest::DownloadTest {
protected:
    // Turns the byte vector into a string so results compare directly with the blob and the
    // expected texts.
    std::string text(const std::vector<char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

    // The default limit is 1 MiB. A call that returns is reported as a failure and yields a
    // default error, so the caller's checks still have something to run on.
    error failure(const std::string& url, size_t sizeLimit = 1048576) {
        try {
            downloadUrl(url, sizeLimit);
        } catch (const error& e) {
            return e;
        }
        ADD_FAILURE() << "downloadUrl(" << url << ") succeeded";
        return error();
    }
};

TEST_F(DownloadUrlTest, ReturnsTheBytesAndErrorPagesAsContent) {
    HttpServer http(files.path());
    // A limit equal to the blob's 5000 bytes is still accepted, so the limit is inclusive.
    EXPECT_EQ(text(downloadUrl(http.url("blob.bin"))), blob);
    EXPECT_EQ(text(downloadUrl(http.url("blob.bin"), blob.size())), blob);
    // A 404 is not an error here: the server's page body comes back as the content.
    EXPECT_EQ(text(downloadUrl(http.url("missing.png"))), "status 404\n");
}

TEST_F(DownloadUrlTest, FailuresAreSystemErrors) {
    // Shortens the stall and deadline limits so the stalled and trickling cases end within
    // seconds.
    downloadtest::shortDeadlines();
    testsupport::writeFile(files.file("big.bin"), std::string(3 * 1024 * 1024, 'b'));
    HttpServer http(files.path());
    http.setRules(
        R"({"/stalled.bin": [{"stall": 10, "file": "blob.bin"}], "/trickle.png": [{"trickle": 600}]})");
    // A port that was free when asked and has no listener, so a connection to it is refused. It is
    // kept without a scheme so the credential case can reuse it.
    const std::string closed = "127.0.0.1:" + std::to_string(testservers::freePort()) + "/icon.png";
    const std::string refused = "http://" + closed;

    struct Case {
        std::string url;
        std::string expected;
        size_t sizeLimit;
    };
    const std::string noSpace =
        "File could not be downloaded, probably due to insufficient amount of free disk space.\n";
    // Going over the size limit is reported as a disk-space failure. The 3 MiB file against 1 MiB,
    // and the 5000-byte blob against a limit of 4999, show that one byte over is enough.
    const Case cases[] = {
        {http.url("big.bin"), noSpace, 1048576},
        {http.url("blob.bin"), noSpace, blob.size() - 1},
        // Installation sources speak http, https and ftp; no other protocol is fetched.
        {"file://" + files.file("blob.bin"), "Protocol \"file\" not supported", 1048576},
        {"dict://127.0.0.1/x", "Protocol \"dict\" not supported", 1048576},
        // A server that stops sending ends the transfer instead of holding the caller.
        {http.url("stalled.bin"), http.url("stalled.bin"), 1048576},
        // Nor does one that sends too slowly to finish by the deadline, though fast enough to go on.
        {http.url("trickle.png"), http.url("trickle.png"), 1048576},
        {refused, refused, 1048576},
        // An address's user and password are not shown.
        {"http://admin:s3cret@" + closed, "Failed to download the file http://********@" + closed, 1048576},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const testsupport::ErrorFacts e =
            downloadtest::endsByItself([&] { downloadUrl(c.url, c.sizeLimit); }, [&] { http.stop(); });
        EXPECT_THAT(e.text, HasSubstr(c.expected));
        EXPECT_EQ(e.e_class, 4);
        EXPECT_EQ(e.repeat, 1);
        EXPECT_EQ(e.system_state, 1);
        EXPECT_EQ(e.support, 2);
    }
}

// An empty URL is refused before any transfer. The text names where in the downloader it was
// raised, and its class differs from the network failures' class.
TEST_F(DownloadUrlTest, EmptyUrlIsAnInternalError) {
    const error e = failure("");
    EXPECT_THAT(e.getText(), HasSubstr("installer/DownloadUrl, line 15."));
    EXPECT_EQ(e.getClass(), 3);
}

} // namespace
