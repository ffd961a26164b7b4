#pragma once

// Shared set-up of the download tests: a log file with debug lines, no proxy from the environment,
// short transfer limits and a recorded, instant countdown between attempts.

#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "installer/fetch/CurlDownloader.h"
#include "installer/fetch/Downloader.h"
#include "installer/settings/Options.h"
#include "tests/fixtures/servers/LocalServers.h"
#include "tests/support/ErrorFacts.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace downloadtest {

// Bytes that no text coincidence can fake.
inline std::string randomBytes(size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator() & 0xff);
    return bytes;
}

class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Tests talk to 127.0.0.1 only, never through a proxy of the machine.
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ftp_proxy", "FTP_PROXY",
                                 "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            unsetenv(name);
        setenv("LC_ALL", "C", 1);
        Log::setFileThreshold(3);
        Log::open_file(logPath(), true);
        Options::instance().downloadRetryCount = 3;
        CurlDownloader::setTimeouts({5, 500, 1});
        testsupport::writeFile(files.file("blob.bin"), blob);
    }

    // The process-wide settings go back to their defaults: the recording tick refers to this test.
    void TearDown() override {
        CurlDownloader::setWaitTick({});
        CurlDownloader::setTimeouts(CurlDownloader::Timeouts());
        Downloader::setProxy("", 0);
        Downloader::setProxyAuth("", "");
    }

    // The countdown runs without sleeping; every second of it is recorded with the retry counter's
    // value (failed attempts so far) and the text it shows.
    void recordWaits() {
        CurlDownloader::setWaitTick([this] {
            ASSERT_NE(active, nullptr);
            countdown.emplace_back(active->getRetries()->value, active->getRetries()->text);
        });
    }

    // Seconds waited after each failed attempt.
    std::vector<int> waits() const {
        std::vector<int> result;
        for (size_t i = 0; i < countdown.size(); ++i) {
            if (i == 0 || countdown[i].first != countdown[i - 1].first)
                result.push_back(0);
            ++result.back();
        }
        return result;
    }

    std::string fetch(Downloader& downloader) {
        active = &downloader;
        std::ostringstream out;
        downloader.download(out);
        return out.str();
    }

    std::string logPath() const { return logs.file("installer.log"); }
    std::string logText() const { return testsupport::readFile(logPath()); }

    testsupport::TempDir files;
    testsupport::TempDir logs;
    const std::string blob = randomBytes(5000, 7);
    std::vector<std::pair<unsigned long, std::string>> countdown;
    Downloader* active = nullptr;
};

// Deadlines of seconds: a download ends within three (two, and one for the 4 MiB of a file without a
// declared size), and an attempt behind that pace names its server after one.
inline void shortDeadlines() {
    CurlDownloader::Timeouts limits;
    limits.connect_seconds = 5;
    limits.low_speed_bytes_per_second = 100;
    limits.low_speed_seconds = 2;
    limits.deadline_seconds = 2;
    limits.deadline_bytes_per_second = 4 << 20;
    limits.slow_notice_seconds = 1;
    CurlDownloader::setTimeouts(limits);
}

// Limits of seconds for the package tools, which take the downloader's connection and stall limits:
// a server that accepts and never answers is given up after two.
inline void shortToolLimits() {
    CurlDownloader::Timeouts limits;
    limits.connect_seconds = 2;
    limits.low_speed_seconds = 2;
    CurlDownloader::setTimeouts(limits);
}

// The error `action` ends in. Should it hang instead, `unblock` (stopping the server) ends it and the
// test fails: the bound only keeps a hanging download from holding the suite.
inline testsupport::ErrorFacts endsByItself(const std::function<void()>& action,
                                            const std::function<void()>& unblock) {
    auto ended = std::async(std::launch::async, [&] { return testsupport::caught(action); });
    if (ended.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
        ADD_FAILURE() << "the download did not end by itself";
        unblock();
    }
    return ended.get();
}

// The start of the progress text that names a slow server, up to its countdown.
inline std::string slowNotice(const std::string& server) {
    return "The server " + server + " is slow to answer. Will give up in ";
}

// The error of a download that the server did not finish in time.
inline std::string deadlineMissed(const std::string& server, const std::string& file) {
    return "The server " + server + " did not deliver the file " + file + " within 3 seconds.";
}

// The error of a downloaded file whose checksum is not the one the catalogue gives.
inline std::string checksumMismatch(const std::string& file, const std::string& expected,
                                    const std::string& actual) {
    return "The MD5 checksum of the " + file +
           " file does not match the value specified in the configuration file. Expected: " + expected +
           ", actual: " + actual + ".";
}

// Every text a counter shows.
struct TextRecorder : ProgressValueObserver {
    explicit TextRecorder(std::shared_ptr<ProgressValue<unsigned long>> watched)
        : counter(std::move(watched)) {}
    void update() override { texts.push_back(counter->text); }
    std::shared_ptr<ProgressValue<unsigned long>> counter;
    std::vector<std::string> texts;
};

// Requests the server received for one path.
inline size_t requestsFor(const testservers::HttpServer& server, const std::string& path) {
    size_t count = 0;
    for (const std::string& line : server.requests())
        if (line.find("\"path\": \"" + path + "\"") != std::string::npos)
            ++count;
    return count;
}

} // namespace downloadtest
