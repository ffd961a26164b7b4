#include "installer/fetch/CurlDownloader.h"

#include "common/runtime/exec.h"
#include "installer/fetch/http_error.h"
#include "tests/installer/fetch/DownloadTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using downloadtest::requestsFor;
using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testservers::FtpServer;
using testservers::HttpServer;

namespace {

class CurlDownloaderTest : public downloadtest::DownloadTest {
protected:
    void SetUp() override {
        DownloadTest::SetUp();
        recordWaits();
    }
};

void expectHttpError(const http_error& e, const std::string& url, int64_t code) {
    EXPECT_EQ(e.getUrl(), url);
    EXPECT_EQ(e.getCode(), code);
    EXPECT_EQ(e.getClass(), 1);
    EXPECT_EQ(e.getRepeat(), 2);
    EXPECT_EQ(e.getSystemState(), 1);
    EXPECT_EQ(e.getSupport(), 2);
    EXPECT_THAT(e.getText(), HasSubstr(url));
}

TEST_F(CurlDownloaderTest, HttpAndFtpGiveTheFileAndFillTheByteCounter) {
    HttpServer http(files.path());
    FtpServer ftp(files.path());
    for (const std::string& base : {http.url(), ftp.url()}) {
        SCOPED_TRACE(base);
        auto downloader = Downloader::create("blob.bin");
        downloader->addSource(base);
        EXPECT_EQ(fetch(*downloader), blob);
        EXPECT_EQ(downloader->getBytes()->value, blob.size());
        EXPECT_EQ(downloader->getBytes()->total, blob.size());
        EXPECT_EQ(downloader->getRetries()->value, 0u);
        EXPECT_EQ(downloader->getRetries()->total, 3u);
    }
    EXPECT_TRUE(countdown.empty());
    // No proxy was set, so none was used.
    EXPECT_THAT(http.requests().at(0), Not(HasSubstr("Via")));
}

// An answer longer than the limit ends the download at once, whether the server announces its
// length or streams without one; an answer of exactly the limit is whole.
TEST_F(CurlDownloaderTest, AnswerLongerThanTheLimitIsAnError) {
    HttpServer http(files.path());
    http.setRules(R"({"/endless.bin": [{"endless": true}]})");
    struct Case {
        const char* path;
        uint64_t limit;
        bool whole;
    };
    const Case cases[] = {
        {"blob.bin", 5000, true},
        {"blob.bin", 4999, false},
        {"endless.bin", 1 << 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.limit));
        auto downloader = Downloader::create(c.path);
        downloader->addSource(http.url());
        downloader->setSizeLimit(c.limit);
        if (c.whole) {
            EXPECT_EQ(fetch(*downloader), blob);
            continue;
        }
        try {
            fetch(*downloader);
            ADD_FAILURE() << "the download was accepted";
        } catch (const error& e) {
            EXPECT_THAT(e.getText(), HasSubstr("larger than " + std::to_string(c.limit) + " bytes"));
            EXPECT_EQ(e.getClass(), 4);
        }
        EXPECT_EQ(downloader->getRetries()->value, 0u);
    }
}

// Other threads start commands while a download runs: its sockets must not reach them.
TEST_F(CurlDownloaderTest, CommandsStartedDuringADownloadInheritNoSockets) {
    HttpServer http(files.path());
    http.setRules(R"({"/blob.bin": [{"stall": 800}]})");
    std::atomic<bool> done{false};
    std::thread download([&] {
        auto downloader = Downloader::create("blob.bin");
        downloader->addSource(http.url());
        try {
            fetch(*downloader);
        } catch (const error&) {
        }
        done = true;
    });
    size_t commands = 0;
    while (!done) {
        for (const std::string& line : exec::get_output_lines("ls -l /proc/self/fd/", ""))
            EXPECT_EQ(line.find("socket:"), std::string::npos) << line;
        ++commands;
    }
    download.join();
    EXPECT_GT(commands, 0u);
}

// One mirror whose answers follow a script; how the download ends, and after how many attempts.
struct FaultCase {
    const char* name;
    const char* path;
    const char* rules;
    int retry_count;
    std::vector<int> waits;
    size_t attempts;
    int64_t code;             // of the http_error; -1 when the download succeeds
    const char* error_detail; // part of the error text
};

void PrintTo(const FaultCase& fault, std::ostream* out) {
    *out << fault.name;
}

class CurlDownloaderFaultTest : public CurlDownloaderTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(CurlDownloaderFaultTest, EndsAsScripted) {
    const FaultCase& fault = GetParam();
    testsupport::writeFile(files.file("short.bin"), blob.substr(0, 500));
    Options::instance().downloadRetryCount = fault.retry_count;
    HttpServer http(files.path());
    http.setRules(fault.rules);

    auto downloader = Downloader::create(fault.path);
    downloader->addSource(http.url());
    if (fault.code < 0) {
        EXPECT_EQ(fetch(*downloader), blob);
    } else {
        try {
            fetch(*downloader);
            ADD_FAILURE() << "download succeeded";
        } catch (const http_error& e) {
            expectHttpError(e, http.url(fault.path), fault.code);
            EXPECT_THAT(e.getText(), HasSubstr(fault.error_detail));
        }
    }
    EXPECT_EQ(waits(), fault.waits);
    EXPECT_EQ(requestsFor(http, "/" + std::string(fault.path)), fault.attempts);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Http, CurlDownloaderFaultTest,
    ::testing::Values(
        FaultCase{"NotFoundEndsAtOnce", "blob.bin", R"({"/blob.bin": [{"status": 404}]})",
                  3, {}, 1, 404, "returned error: 404"},
        FaultCase{"ForbiddenEndsAtOnce", "blob.bin", R"({"/blob.bin": [{"status": 403}]})",
                  3, {}, 1, 403, "returned error: 403"},
        FaultCase{"ServerErrorUsesEveryRetry", "blob.bin", R"({"/blob.bin": [{"status": 500}]})",
                  3, {3, 7, 15}, 4, 500, "returned error: 500"},
        FaultCase{"OneRetryAllowed", "blob.bin", R"({"/blob.bin": [{"status": 500}]})",
                  1, {3}, 2, 500, "returned error: 500"},
        FaultCase{"LaterWaitsStayAtFifteen", "blob.bin", R"({"/blob.bin": [{"status": 500}]})",
                  5, {3, 7, 15, 15, 15}, 6, 500, "returned error: 500"},
        FaultCase{"ServerErrorThenSuccess", "blob.bin", R"({"/blob.bin": [{"status": 500}, {}]})",
                  3, {3}, 2, -1, ""},
        FaultCase{"BodyCutShortThenWhole", "blob.bin", R"({"/blob.bin": [{"cut": 800}, {}]})",
                  3, {3}, 2, -1, ""},
        // The answer had started, so its code is 200.
        FaultCase{"BodyAlwaysCutShort", "blob.bin", R"({"/blob.bin": [{"cut": 800}]})",
                  1, {3}, 2, 200, "transfer closed"},
        // A connection closed inside the headers brings no file, not an empty one.
        FaultCase{"HeadersCutThenWhole", "blob.bin", R"({"/blob.bin": [{"cut_headers": true}, {}]})",
                  3, {3}, 2, -1, ""},
        FaultCase{"HeadersAlwaysCut", "blob.bin", R"({"/blob.bin": [{"cut_headers": true}]})",
                  1, {3}, 2, 200, "partial file"},
        FaultCase{"StalledServerThenWhole", "blob.bin", R"({"/blob.bin": [{"stall": 10}, {}]})",
                  3, {3}, 2, -1, ""},
        FaultCase{"StalledServerAlways", "blob.bin", R"({"/blob.bin": [{"stall": 10}]})",
                  1, {3}, 2, 200, "too slow"},
        FaultCase{"OneRedirectIsFollowed", "moved.bin", R"({"/moved.bin": [{"redirect": "/blob.bin"}]})",
                  3, {}, 1, -1, ""},
        FaultCase{"SecondRedirectIsRefused", "twice.bin",
                  R"({"/twice.bin": [{"redirect": "/moved.bin"}], "/moved.bin": [{"redirect": "/blob.bin"}]})",
                  1, {3}, 2, 302, "redirects"},
        // A whole transfer shorter than an earlier broken one is not the file.
        FaultCase{"ShortWholeTransferAfterLongerFailure", "blob.bin",
                  R"({"/blob.bin": [{"cut": 800}, {"file": "short.bin"}, {}]})",
                  3, {3, 7}, 3, -1, ""}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(CurlDownloaderTest, ShortWholeTransferIsRetriedWithItsReason) {
    testsupport::writeFile(files.file("short.bin"), blob.substr(0, 500));
    HttpServer http(files.path());
    http.setRules(R"({"/blob.bin": [{"cut": 800}, {"file": "short.bin"}, {}]})");
    auto downloader = Downloader::create("blob.bin");
    downloader->addSource(http.url());
    EXPECT_EQ(fetch(*downloader), blob);
    ASSERT_EQ(countdown.size(), 10u);
    EXPECT_THAT(countdown.back().second, HasSubstr("Unexpected size of file"));
}

// However a server holds a download, it ends by its deadline with an error that names the server;
// meanwhile the progress says which server is slow.
TEST_F(CurlDownloaderTest, DownloadEndsByItsDeadline) {
    downloadtest::shortDeadlines();
    HttpServer http(files.path());
    http.setRules(R"({"/trickle.bin": [{"trickle": 600}], "/silent.bin": [{"silent": true}]})");
    for (const std::string path : {"trickle.bin", "silent.bin"}) {
        SCOPED_TRACE(path);
        auto downloader = Downloader::create(path);
        downloader->addSource(http.url());
        auto shown = std::make_shared<downloadtest::TextRecorder>(downloader->getRetries());
        downloader->getRetries()->addObserver(shown);
        const testsupport::ErrorFacts facts =
            downloadtest::endsByItself([&] { fetch(*downloader); }, [&] { http.stop(); });
        EXPECT_EQ(facts.text, downloadtest::deadlineMissed(http.url(), path) + "\n");
        EXPECT_EQ(facts.e_class, error::repository);
        EXPECT_THAT(shown->texts, Contains(StartsWith(downloadtest::slowNotice(http.url()))));
    }
}

// A short attempt (an icon's) is one attempt, and follows a redirect only on the scheme, host and port
// of its mirror: one elsewhere is refused without a request there. Other downloads follow one redirect
// wherever it leads.
TEST_F(CurlDownloaderTest, AShortAttemptIsOneAndStaysOnItsMirrorsOrigin) {
    testsupport::TempDir other;
    testsupport::writeFile(other.file("blob.bin"), blob);
    HttpServer http(files.path());
    HttpServer elsewhere(other.path());
    const std::string port = std::to_string(http.port());
    http.setRules(R"({"/moved.bin": [{"redirect": "/blob.bin"}],
                      "/absolute.bin": [{"redirect": "http://127.0.0.1:)" +
                  port + R"(/blob.bin"}],
                      "/twice.bin": [{"redirect": "/moved.bin"}],
                      "/away.bin": [{"redirect": ")" +
                  elsewhere.url("blob.bin") + R"("}],
                      "/renamed.bin": [{"redirect": "http://localhost:)" +
                  port + R"(/blob.bin"}],
                      "/failing.bin": [{"status": 500}, {}]})");
    struct Case {
        const char* path;
        bool short_attempt;
        std::string failure; // empty: the download gives the file
        size_t requests_elsewhere;
    } cases[] = {
        {"moved.bin", true, "", 0},
        {"absolute.bin", true, "", 0},
        {"twice.bin", true, "Maximum (1) redirects followed", 0},
        {"away.bin", true,
         "The server " + http.url() + " redirected the file away.bin to \"" + elsewhere.url("blob.bin") +
             "\", which is not on its scheme, host and port.\n",
         0},
        {"renamed.bin", true, "which is not on its scheme, host and port.", 0},
        {"failing.bin", true, "returned error: 500", 0},
        {"away.bin", false, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.short_attempt ? " short" : ""));
        const size_t before = elsewhere.requests().size();
        auto downloader = Downloader::create(c.path);
        downloader->addSource(http.url());
        if (c.short_attempt)
            downloader->limitToOneShortAttempt(60);
        if (c.failure.empty()) {
            EXPECT_EQ(fetch(*downloader), blob);
        } else {
            EXPECT_THAT(testsupport::caught([&] { fetch(*downloader); }).text, HasSubstr(c.failure));
        }
        EXPECT_EQ(elsewhere.requests().size() - before, c.requests_elsewhere);
    }
    EXPECT_EQ(requestsFor(http, "/failing.bin"), 1u);
    EXPECT_TRUE(countdown.empty()) << "a short attempt was retried";
}

// A mirror's user and password stay out of every text that names it or a place it redirects to: the
// failure, the refused redirect, the missed deadline and the notice of a slow server; the rest of each
// address is shown as it was.
TEST_F(CurlDownloaderTest, UserInformationOfTheServerStaysOutOfItsTexts) {
    downloadtest::shortDeadlines();
    HttpServer http(files.path());
    const std::string port = std::to_string(http.port());
    const std::string mirror = "http://admin:s3cret@127.0.0.1:" + port + "/";
    const std::string shown = "http://********@127.0.0.1:" + port + "/";
    http.setRules(R"({"/away.bin": [{"redirect": "http://mirror:pa55@localhost:)" + port +
                  R"(/blob.bin"}], "/trickle.bin": [{"trickle": 600}]})");
    const struct {
        const char* path;
        std::string text;
    } cases[] = {
        {"missing.bin",
         "Failed to download the file " + shown + "missing.bin:\nThe requested URL returned error: 404\n"},
        {"away.bin", "The server " + shown + " redirected the file away.bin to \"http://********@localhost:" +
                         port + "/blob.bin\", which is not on its scheme, host and port.\n"},
        {"trickle.bin", "The server " + shown + " did not deliver the file trickle.bin within 3 seconds.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto downloader = Downloader::create(c.path);
        downloader->addSource(mirror);
        downloader->limitToOneShortAttempt(3);
        auto texts = std::make_shared<downloadtest::TextRecorder>(downloader->getRetries());
        downloader->getRetries()->addObserver(texts);
        EXPECT_EQ(downloadtest::endsByItself([&] { fetch(*downloader); }, [&] { http.stop(); }).text, c.text);
        EXPECT_THAT(texts->texts, Each(Not(HasSubstr("s3cret"))));
        if (c.path == std::string("trickle.bin")) {
            EXPECT_THAT(texts->texts, Contains(StartsWith(downloadtest::slowNotice(shown))));
        }
    }
}

// A short attempt ends by its own deadline, whatever the time a file of its size would be given.
TEST_F(CurlDownloaderTest, AShortAttemptEndsByItsOwnDeadline) {
    CurlDownloader::setTimeouts(CurlDownloader::Timeouts());
    HttpServer http(files.path());
    http.setRules(R"({"/silent.bin": [{"silent": true}]})");
    auto downloader = Downloader::create("silent.bin");
    downloader->addSource(http.url());
    downloader->limitToOneShortAttempt(1);
    const auto start = std::chrono::steady_clock::now();
    const testsupport::ErrorFacts facts =
        downloadtest::endsByItself([&] { fetch(*downloader); }, [&] { http.stop(); });
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                  .count(),
              3000);
    EXPECT_EQ(facts.text,
              "The server " + http.url() + " did not deliver the file silent.bin within 1 seconds.\n");
    EXPECT_EQ(requestsFor(http, "/silent.bin"), 1u);
}

TEST_F(CurlDownloaderTest, ForbiddenMirrorIsDroppedAndTheNextOneUsed) {
    testsupport::TempDir other;
    testsupport::writeFile(other.file("blob.bin"), blob);
    HttpServer first(files.path());
    HttpServer second(other.path());
    first.setRules(R"({"/blob.bin": [{"status": 403}, {}]})");

    auto downloader = Downloader::create("blob.bin");
    downloader->addSource(first.url());
    downloader->addSource(second.url());
    EXPECT_EQ(fetch(*downloader), blob);
    EXPECT_THAT(waits(), ElementsAre(3));
    EXPECT_EQ(requestsFor(first, "/blob.bin"), 1u);
    EXPECT_EQ(requestsFor(second, "/blob.bin"), 1u);
}

TEST_F(CurlDownloaderTest, DeadMirrorStaysInTheRotation) {
    testsupport::TempDir other;
    testsupport::writeFile(other.file("blob.bin"), blob);
    HttpServer second(other.path());
    second.setRules(R"({"/blob.bin": [{"status": 500}, {}]})");
    const std::string dead = "http://127.0.0.1:" + std::to_string(testservers::freePort());

    auto downloader = Downloader::create("blob.bin");
    downloader->addSource(dead);
    downloader->addSource(second.url());
    EXPECT_EQ(fetch(*downloader), blob);
    // dead, 500, dead again (no answer never drops a mirror), then the file.
    EXPECT_THAT(waits(), ElementsAre(3, 7, 15));
    EXPECT_EQ(requestsFor(second, "/blob.bin"), 2u);
}

TEST_F(CurlDownloaderTest, EveryMirrorDroppedEndsWithoutUsingTheRetries) {
    HttpServer first(files.path());
    HttpServer second(files.path());
    first.setRules(R"({"/blob.bin": [{"status": 404}]})");
    second.setRules(R"({"/blob.bin": [{"status": 401}]})");

    auto downloader = Downloader::create("blob.bin");
    downloader->addSource(first.url());
    downloader->addSource(second.url());
    try {
        fetch(*downloader);
        ADD_FAILURE() << "download succeeded";
    } catch (const http_error& e) {
        expectHttpError(e, second.url("blob.bin"), 401);
    }
    EXPECT_THAT(waits(), ElementsAre(3));
}

TEST_F(CurlDownloaderTest, UnreachableServerIsHttpErrorWithCodeZero) {
    Options::instance().downloadRetryCount = 1;
    const std::string dead = "http://127.0.0.1:" + std::to_string(testservers::freePort()) + "/";
    auto downloader = Downloader::create("blob.bin");
    downloader->addSource(dead);
    try {
        fetch(*downloader);
        ADD_FAILURE() << "download succeeded";
    } catch (const http_error& e) {
        expectHttpError(e, dead + "blob.bin", 0);
    }
    EXPECT_THAT(waits(), ElementsAre(3));
}

TEST_F(CurlDownloaderTest, UntrustedCertificateIsRefused) {
    Options::instance().downloadRetryCount = 1;
    testsupport::TempDir tls;
    testservers::makeCertificate(tls.path());
    HttpServer https(files.path(), tls.file("cert.pem"), tls.file("key.pem"));
    auto downloader = Downloader::create("blob.bin");
    downloader->addSource(https.url());
    try {
        fetch(*downloader);
        ADD_FAILURE() << "download from an untrusted server succeeded";
    } catch (const http_error& e) {
        expectHttpError(e, https.url("blob.bin"), 0);
        EXPECT_THAT(e.getText(), HasSubstr("certificate"));
    }
    EXPECT_EQ(requestsFor(https, "/blob.bin"), 0u);
}

TEST_F(CurlDownloaderTest, FailingFtpIsAPlainSystemError) {
    Options::instance().downloadRetryCount = 1;
    FtpServer ftp(files.path());
    auto downloader = Downloader::create("missing.bin");
    downloader->addSource(ftp.url());
    try {
        fetch(*downloader);
        ADD_FAILURE() << "download succeeded";
    } catch (const http_error&) {
        ADD_FAILURE() << "FTP failures carry no HTTP code";
    } catch (const error& e) {
        EXPECT_EQ(e.getClass(), 4);
        EXPECT_EQ(e.getRepeat(), 1);
        EXPECT_EQ(e.getSystemState(), 1);
        EXPECT_EQ(e.getSupport(), 2);
        EXPECT_THAT(e.getText(), HasSubstr(ftp.url("missing.bin")));
    }
    // FTP mirrors are never dropped: every retry is used.
    EXPECT_THAT(waits(), ElementsAre(3));
}

TEST_F(CurlDownloaderTest, NoMirrorIsRefused) {
    auto downloader = Downloader::create("blob.bin");
    try {
        fetch(*downloader);
        ADD_FAILURE() << "download without mirrors succeeded";
    } catch (const error& e) {
        EXPECT_EQ(e.getClass(), 3);
        EXPECT_EQ(e.getSupport(), 3);
        EXPECT_THAT(
            e.getText(),
            HasSubstr(
                "Unable to retrieve packages because you did not specify from where to download packages."));
    }
}

TEST_F(CurlDownloaderTest, ProxyWithCredentialsKeepsThePasswordOutOfTheLog) {
    const std::string password = "pw-7f3c9e1a";
    testservers::Proxy proxy("moxel", password);
    HttpServer http(files.path());
    Downloader::setProxy("127.0.0.1", proxy.port);
    Downloader::setProxyAuth("moxel", password);

    auto downloader = Downloader::create("blob.bin");
    downloader->addSource(http.url());
    EXPECT_EQ(fetch(*downloader), blob);
    ASSERT_EQ(http.requests().size(), 1u);
    EXPECT_THAT(http.requests()[0], HasSubstr("tinyproxy"));

    // Refused credentials end the download; neither the error nor the log shows the password.
    Options::instance().downloadRetryCount = 1;
    Downloader::setProxyAuth("moxel", "wrong-5d2b8a");
    auto refused = Downloader::create("blob.bin");
    refused->addSource(http.url());
    try {
        fetch(*refused);
        ADD_FAILURE() << "download with a wrong proxy password succeeded";
    } catch (const http_error& e) {
        EXPECT_GE(e.getCode(), 400);
        EXPECT_THAT(e.getText(), Not(HasSubstr("wrong-5d2b8a")));
    }
    EXPECT_EQ(http.requests().size(), 1u);
    EXPECT_THAT(logText(), HasSubstr("DEBUG: Downloader: proxy 127.0.0.1"));
    EXPECT_THAT(logText(), Not(HasSubstr(password)));
    EXPECT_THAT(logText(), Not(HasSubstr("wrong-5d2b8a")));
}

// Whatever can't be created or opened ends the download before any transfer.
TEST_F(CurlDownloaderTest, DownloadToFileReportsUnusableTargets) {
    HttpServer http(files.path());
    testsupport::TempDir target;
    testsupport::writeFile(target.file("plain"), "x");

    auto downloader = Downloader::create("blob.bin");
    downloader->addSource(http.url());
    downloader->downloadToFile(target.file("new/sub/blob.bin"));
    EXPECT_EQ(testsupport::readFile(target.file("new/sub/blob.bin")), blob);

    struct Case {
        std::string path;
        std::string expected;
    };
    const Case cases[] = {
        {target.file("plain/sub/blob.bin"),
         "Unable to create the directory \"" + target.file("plain") + "\" Not a directory."},
        {target.file("new"),
         "Failed to open the file " + target.file("new") + " for writing: Is a directory."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto failing = Downloader::create("blob.bin");
        failing->addSource(http.url());
        try {
            failing->downloadToFile(c.path);
            ADD_FAILURE() << "download succeeded";
        } catch (const error& e) {
            EXPECT_EQ(e.getText(), c.expected + "\n");
            EXPECT_EQ(e.getClass(), 4);
        }
    }
    EXPECT_EQ(requestsFor(http, "/blob.bin"), 1u);
}

class CurlDownloaderRealWaitTest : public downloadtest::DownloadTest {};

TEST_F(CurlDownloaderRealWaitTest, WaitsThreeSecondsBeforeTheFirstRetry) {
    HttpServer http(files.path());
    http.setRules(R"({"/blob.bin": [{"status": 500}, {}]})");
    auto downloader = Downloader::create("blob.bin");
    downloader->addSource(http.url());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch(*downloader), blob);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
    EXPECT_EQ(downloader->getRetries()->value, 1u);
}

} // namespace
