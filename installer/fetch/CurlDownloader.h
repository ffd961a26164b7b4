#pragma once

#include "common/runtime/error.h"
#include "installer/fetch/Downloader.h"

#include "installer/fetch/CurlLibrary.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>

// The downloader over libcurl's easy interface: one handle per downloader, used for one download.
class CurlDownloader : public Downloader {
public:
    // The limits that end a hanging attempt or a download that takes too long. Tests shorten them.
    struct Timeouts {
        long connect_seconds = 20;
        long low_speed_bytes_per_second = 500;
        long low_speed_seconds = 30;
        // A download has this long, plus the time its timed size takes at the pace below.
        long deadline_seconds = 120;
        long deadline_bytes_per_second = 32 * 1024;
        // An attempt that has run behind that pace for this long shows which server it waits for.
        long slow_notice_seconds = 5;

        // For the package tools, whose one time-out gives up connecting and a stalled transfer alike.
        long singleTimeoutSeconds() const { return std::max(connect_seconds, low_speed_seconds); }
    };

    explicit CurlDownloader(const std::string& remote_path);
    ~CurlDownloader() override;

    void download(std::ostream& out) override;

    // libcurl's process-wide set-up, done once before the first handle.
    static void initLibrary();
    // Makes the handle open its sockets close-on-exec: other threads start commands meanwhile.
    // False when libcurl refuses the setting.
    static bool closeSocketsOnExec(CURL* handle);

    // The seconds a download of this many bytes may take in all, every attempt and wait included.
    static long deadlineSecondsFor(uint64_t bytes);

    static Timeouts getTimeouts();
    static void setTimeouts(const Timeouts& timeouts);
    // Sleeps one second of the wait between attempts. Tests replace it to keep the countdown short;
    // an empty function restores the sleep.
    static void setWaitTick(std::function<void()> tick);

private:
    using clock = std::chrono::steady_clock;

    template <typename T> void setOption(CURLoption option, T value);
    void applyProxy();
    // One transfer of `url` within the deadline.
    CURLcode perform(const std::string& url);
    CURLcode followWithinOrigin(const std::string& url);
    [[noreturn]] void fail(const std::string& url, long code, bool code_read);
    error tooLarge() const;
    void wait(unsigned long seconds);
    long deadlineSeconds() const;
    // Raises the deadline error once the deadline has come.
    void checkDeadline();
    void showWhetherSlow(curl_off_t received);

    static size_t writeData(char* data, size_t size, size_t count, void* self);
    static size_t headerData(char* data, size_t size, size_t count, void* self);
    static int transferInfo(void* self, curl_off_t expected, curl_off_t received, curl_off_t, curl_off_t);

    struct Cleanup {
        void operator()(CURL* handle) const { CURL_FUNCTION(curl_easy_cleanup)(handle); }
    };

    std::unique_ptr<CURL, Cleanup> handle;
    std::ostream* out = nullptr;
    // Bytes written by the current attempt.
    uint64_t received = 0;
    // Whether the last answer's headers ended; an answer cut inside them is no file.
    bool headers_ended = false;
    // The mirror of the current attempt.
    std::string server;
    clock::time_point deadline;
    clock::time_point attempt_start;
    bool showing_slow = false;
    // An exception may not cross libcurl; a callback parks it here and aborts the transfer.
    std::exception_ptr callback_failure;
    char error_buffer[CURL_ERROR_SIZE] = {};
};
