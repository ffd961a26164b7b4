/*
 * Downloads one remote path from a list of mirrors through libcurl into the caller's stream,
 * retrying under one overall deadline. The constructor configures the handle with the process-wide
 * limits and three callbacks: writeData fills the stream, headerData notes whether an answer's
 * headers ended, and transferInfo reports progress. download runs attempts through perform,
 * choosing the mirror by retry count, rewinding the stream to its starting offset and waiting
 * between attempts. A callback cannot throw through libcurl, so it parks its exception in
 * callback_failure and download rethrows it once curl_easy_perform returns. Mirrors that answer
 * 401 to 404 or 418 are dropped, and exhausted retries end in fail.
 */
#include "installer/fetch/CurlDownloader.h"

#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/Progress.h"
#include "common/runtime/error.h"
#include "common/runtime/util.h"
#include "installer/fetch/http_error.h"
#include "installer/settings/SourceUrl.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

// A function-local static, so the limits exist on first use. The constructor copies them, so
// setTimeouts affects handles created afterwards; deadlineSecondsFor and showWhetherSlow read them
// at each call.
CurlDownloader::Timeouts& timeouts() {
    static CurlDownloader::Timeouts limits;
    return limits;
}

void sleepOneSecond() {
    util::sleep_seconds(1);
}

std::function<void()>& waitTick() {
    static std::function<void()> tick = sleepOneSecond;
    return tick;
}

// Answers that mean this mirror will never have the file for us.
bool dropsMirror(long code) {
    return code == 401 || code == 402 || code == 403 || code == 404 || code == 418;
}

// Replaces libcurl's own socket creation. Returning CURL_SOCKET_BAD when socket() fails makes
// libcurl treat the connection as failed.
curl_socket_t openCloseOnExecSocket(void*, curlsocktype, curl_sockaddr* address) {
    const int fd = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    return fd == -1 ? CURL_SOCKET_BAD : fd;
}

// strncpy leaves no terminator when text fills the buffer, so the last byte is forced to NUL and
// error_buffer stays a C string.
void copyToBuffer(char* buffer, const char* text) {
    std::strncpy(buffer, text, CURL_ERROR_SIZE - 1);
    buffer[CURL_ERROR_SIZE - 1] = '\0';
}

} // namespace

CurlDownloader::Timeouts CurlDownloader::getTimeouts() {
    return timeouts();
}

void CurlDownloader::setTimeouts(const Timeouts& limits) {
    timeouts() = limits;
}

void CurlDownloader::setWaitTick(std::function<void()> tick) {
    // Falling back to sleepOneSecond means wait never calls an empty std::function, which would
    // throw bad_function_call.
    waitTick() = tick ? std::move(tick) : sleepOneSecond;
}

void CurlDownloader::initLibrary() {
    static std::once_flag done;
    // call_once runs curl_global_init only once, even when the first downloaders are constructed
    // concurrently.
    std::call_once(done, [] { CURL_FUNCTION(curl_global_init)(CURL_GLOBAL_DEFAULT); });
}

bool CurlDownloader::closeSocketsOnExec(CURL* handle) {
    return CURL_FUNCTION(curl_easy_setopt)(handle, CURLOPT_OPENSOCKETFUNCTION, &openCloseOnExecSocket) ==
           CURLE_OK;
}

CurlDownloader::CurlDownloader(const std::string& remote_path) : Downloader(remote_path) {
    initLibrary();
    handle.reset(CURL_FUNCTION(curl_easy_init)());
    if (!handle)
        throw error(4, 1, 1, 2) << Messages().getMessage("err_curl_init");

    // Copied once, so this handle keeps these connect and low-speed limits even if setTimeouts is
    // called later.
    const Timeouts limits = timeouts();
    if (!closeSocketsOnExec(handle.get()))
        throw error(3, 1, 1, 3) << Messages().getMessage("err_curl_setup");
    setOption(CURLOPT_WRITEFUNCTION, &CurlDownloader::writeData);
    setOption(CURLOPT_WRITEDATA, static_cast<void*>(this));
    setOption(CURLOPT_HEADERFUNCTION, &CurlDownloader::headerData);
    setOption(CURLOPT_HEADERDATA, static_cast<void*>(this));
    // Fewer, larger reads and writes than the 16 KB default: downloads are often big package files.
    setOption(CURLOPT_BUFFERSIZE, 256L * 1024);
    // Zero enables the transfer-info callback, which updates the byte counter and can abort the
    // transfer when cancellation is requested.
    setOption(CURLOPT_NOPROGRESS, 0L);
    setOption(CURLOPT_XFERINFODATA, static_cast<void*>(this));
    setOption(CURLOPT_XFERINFOFUNCTION, &CurlDownloader::transferInfo);
    setOption(CURLOPT_FOLLOWLOCATION, 1L);
    // At most one redirect. download lowers this to 0 when redirects must stay on the same origin.
    setOption(CURLOPT_MAXREDIRS, 1L);
    // HTTP answers of 400 and above fail the transfer, so download can read the code and decide
    // whether to drop the mirror.
    setOption(CURLOPT_FAILONERROR, 1L);
    setOption(CURLOPT_CONNECTTIMEOUT, limits.connect_seconds);
    setOption(CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes_per_second);
    setOption(CURLOPT_LOW_SPEED_TIME, limits.low_speed_seconds);
    setOption(CURLOPT_ERRORBUFFER, error_buffer);
}

CurlDownloader::~CurlDownloader() = default;

template <typename T> void CurlDownloader::setOption(CURLoption option, T value) {
    if (CURL_FUNCTION(curl_easy_setopt)(handle.get(), option, value) != CURLE_OK)
        throw error(3, 1, 1, 3) << Messages().getMessage("err_curl_setup");
}

void CurlDownloader::applyProxy() {
    const Proxy proxy = getProxy();
    if (proxy.host.empty())
        return;
    Log::stream(3, true) << "DEBUG: Downloader: proxy " << proxy.host << ":" << proxy.port
                         << (proxy.user.empty() ? std::string() : ", user " + proxy.user);
    setOption(CURLOPT_PROXY, proxy.host.c_str());
    setOption(CURLOPT_PROXYPORT, static_cast<long>(proxy.port));
    if (!proxy.user.empty()) {
        const std::string credentials = proxy.user + ":" + proxy.password;
        // libcurl keeps its own copy.
        setOption(CURLOPT_PROXYUSERPWD, credentials.c_str());
    }
}

size_t CurlDownloader::writeData(char* data, size_t size, size_t count, void* self_pointer) {
    auto* self = static_cast<CurlDownloader*>(self_pointer);
    const size_t length = size * count;
    try {
        // Counting comes before the write, so oversized bytes never reach the stream. Example:
        // size_limit 1000, received 900, chunk 200 gives 1100, so tooLarge is parked and 0 is
        // returned.
        self->received += length;
        if (self->size_limit != 0 && self->received > self->size_limit)
            throw self->tooLarge();
        self->out->write(data, static_cast<std::streamsize>(length));
        // A short count turns a failed write (a full disk) into CURLE_WRITE_ERROR.
        return *self->out ? length : 0;
    } catch (...) {
        // Returning 0 aborts with CURLE_WRITE_ERROR. download rethrows the parked exception before
        // it reads the result, so this is never reported as a full disk.
        self->callback_failure = std::current_exception();
        return 0;
    }
}

// Each line of the answer's headers, the status line and the blank line that ends them included.
size_t CurlDownloader::headerData(char* data, size_t size, size_t count, void* self_pointer) {
    auto* self = static_cast<CurlDownloader*>(self_pointer);
    const size_t length = size * count;
    const std::string line(data, length);
    // A redirection or a proxy's answer comes first; the headers of every answer are followed.
    if (line.compare(0, 5, "HTTP/") == 0)
        self->headers_ended = false;
    else if (line == "\r\n" || line == "\n")
        self->headers_ended = true;
    // Returning the full length accepts the line; any other count would abort the transfer.
    return length;
}

int CurlDownloader::transferInfo(void* self_pointer, curl_off_t expected, curl_off_t received, curl_off_t,
                                 curl_off_t) {
    auto* self = static_cast<CurlDownloader*>(self_pointer);
    try {
        // A negative count is clamped to 0 so the unsigned cast cannot wrap.
        self->bytes->value = static_cast<unsigned long>(std::max<curl_off_t>(received, 0));
        self->bytes->total = static_cast<unsigned long>(std::max<curl_off_t>(expected, 0));
        self->bytes->notify(false);
        self->showWhetherSlow(received);
        // A nonzero return aborts the transfer.
        return Progress::requestCancel() ? 1 : 0;
    } catch (...) {
        self->callback_failure = std::current_exception();
        return 1;
    }
}

void CurlDownloader::download(std::ostream& stream) {
    if (mirrors.empty())
        throw error(3, 1, 1, 3) << Messages().getMessage("err_srcs_empty");

    out = &stream;
    // tellp gives -1 on a failed stream, so it is clamped to 0. Each attempt rewinds to this
    // offset.
    const std::streamoff start = std::max<std::streamoff>(stream.tellp(), 0);
    applyProxy();
    // A server that announces more is stopped before it sends anything; writeData stops the others.
    if (size_limit != 0)
        setOption(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(size_limit));
    // libcurl then stops at a redirect, and followWithinOrigin decides.
    if (redirects_within_origin)
        setOption(CURLOPT_MAXREDIRS, 0L);

    // -1 means no response code has been read; fail then raises a plain error rather than
    // http_error.
    long code = -1;
    bool code_read = true;
    // The most bytes an earlier failed attempt received. A later success with fewer bytes counts
    // as truncated: 5000 bytes failed, then an OK with 3000, gives "Unexpected size of file" and
    // another attempt.
    std::streamoff largest_failed = 0;
    // One deadline covers every attempt and every wait.
    deadline = clock::now() + std::chrono::seconds(deadlineSeconds());
    for (;;) {
        // Round robin: with 3 mirrors and retries->value 4, mirror 1 is used. After an erase, the
        // modulus shrinks and later mirrors shift down.
        const size_t index = retries->value % mirrors.size();
        server = mirrors[index];
        const std::string url = server + remote_path;
        const bool http = url.compare(0, 4, "http") == 0;
        CURLcode result = perform(url);
        if (redirects_within_origin && result == CURLE_TOO_MANY_REDIRECTS)
            result = followWithinOrigin(url);
        const std::streamoff position = stream.tellp();
        // A failed stream reports -1, which is below start, so received becomes 0.
        const std::streamoff received = position < start ? 0 : position - start;
        if (showing_slow) {
            showing_slow = false;
            retries->text.clear();
        }

        // Termination is checked first; a parked callback exception is then preferred over
        // libcurl's result code.
        Progress::checkTermination();
        if (callback_failure)
            std::rethrow_exception(callback_failure);
        // A connection closed inside the headers of an answer ends the transfer without an error.
        if (result == CURLE_OK && http && !headers_ended)
            result = CURLE_PARTIAL_FILE;
        // When libcurl left no message, its generic text for the code is used, so fail and the
        // retry line always have one.
        if (result != CURLE_OK && error_buffer[0] == '\0')
            copyToBuffer(error_buffer, CURL_FUNCTION(curl_easy_strerror)(result));

        if (result == CURLE_FILESIZE_EXCEEDED)
            throw tooLarge();
        if (result == CURLE_OK) {
            // An equal size counts as success.
            if (received >= largest_failed)
                return;
            copyToBuffer(error_buffer, "Unexpected size of file");
        } else if (result == CURLE_WRITE_ERROR) {
            // A parked exception would already have been rethrown, so this write error comes from
            // the stream rejecting bytes.
            throw error(4, 1, 1, 2) << Messages().getMessage("err_no_space2");
        } else if (http) {
            long answer = 0;
            code_read =
                CURL_FUNCTION(curl_easy_getinfo)(handle.get(), CURLINFO_RESPONSE_CODE, &answer) == CURLE_OK;
            code = answer;
            if (dropsMirror(code)) {
                Log::stream(2, true) << "Downloader: " << mirrors[index] << " answered " << code
                                     << ", not using it any more";
                mirrors.erase(mirrors.begin() + static_cast<std::ptrdiff_t>(index));
                if (mirrors.empty())
                    fail(url, code, code_read);
            }
        }

        checkDeadline();
        // The retry budget is checked only after the deadline.
        if (retries->value >= retries->total) {
            retries->text = error_buffer;
            retries->notify(false);
            fail(url, code, code_read);
        }
        wait(retries->value);

        // clear() resets the failure bits so seekp can rewind. A resume offset of 0 makes the next
        // attempt fetch the file from its start.
        stream.clear();
        stream.seekp(start);
        setOption(CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(0));
        retries->step("");
        largest_failed = std::max(largest_failed, received);
    }
}

CURLcode CurlDownloader::perform(const std::string& url) {
    Log::stream(3, true) << "DEBUG: Downloader: get " << url;
    setOption(CURLOPT_URL, url.c_str());
    checkDeadline();
    // The attempt ends by the deadline at the latest.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    // At least 1 ms, because 0 would mean no time-out to libcurl.
    setOption(CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(left.count())));
    bytes->value = 0;
    bytes->total = 0;
    bytes->notify(false);

    // These are reset per attempt, so a message from an earlier attempt cannot leak in, and an
    // answer cut before any header counts as unfinished.
    error_buffer[0] = '\0';
    received = 0;
    headers_ended = false;
    attempt_start = clock::now();
    return CURL_FUNCTION(curl_easy_perform)(handle.get());
}

// libcurl stopped at a redirect of `url` without asking its target; it is followed once, and only on
// the scheme, host and port of `url`.
CURLcode CurlDownloader::followWithinOrigin(const std::string& url) {
    char* target = nullptr;
    // A redirect without a target stays CURLE_TOO_MANY_REDIRECTS and is treated as an ordinary
    // failed attempt.
    if (CURL_FUNCTION(curl_easy_getinfo)(handle.get(), CURLINFO_REDIRECT_URL, &target) != CURLE_OK || !target)
        return CURLE_TOO_MANY_REDIRECTS;
    const std::string next = target;
    const std::string origin = locationOrigin(url);
    // An origin that cannot be determined is treated as leaving it. Credentials are stripped from
    // both URLs in the message.
    if (origin.empty() || locationOrigin(next) != origin)
        throw error(error::repository, 1, 1, 2)
            << Messages().format("err_download_redirect", util::without_url_credentials(server), remote_path,
                                 util::escape_c_string(util::without_url_credentials(next)));
    // MAXREDIRS is still 0, so a second redirect returns CURLE_TOO_MANY_REDIRECTS; the message is
    // replaced to name the limit of one.
    const CURLcode result = perform(next);
    if (result == CURLE_TOO_MANY_REDIRECTS)
        copyToBuffer(error_buffer, "Maximum (1) redirects followed");
    return result;
}

void CurlDownloader::wait(unsigned long failed_before) {
    static const unsigned long waits[] = {3, 7, 15};
    // 0 earlier failures wait 3 s, 1 waits 7 s, and 2 or more wait 15 s.
    const unsigned long seconds = waits[std::min<unsigned long>(failed_before, 2)];
    // A one-second countdown lets the line show the seconds left and checks termination and the
    // deadline every second.
    for (unsigned long left = seconds; left > 0; --left) {
        retries->text = Messages().format("download_retry", std::string(error_buffer), left);
        retries->notify(false);
        Progress::checkTermination();
        checkDeadline();
        waitTick()();
    }
}

long CurlDownloader::deadlineSeconds() const {
    // A positive fixed deadline overrides the size-based one.
    return fixed_deadline_seconds > 0 ? fixed_deadline_seconds : deadlineSecondsFor(timed_size);
}

long CurlDownloader::deadlineSecondsFor(uint64_t bytes) {
    const Timeouts limits = timeouts();
    const uint64_t pace = static_cast<uint64_t>(std::max(1L, limits.deadline_bytes_per_second));
    // Rounds up, and the pace is at least 1 so the division cannot be by zero. With the defaults,
    // 100000 bytes gives 120 + ceil(100000/32768) = 124 seconds; 0 bytes gives 120.
    return limits.deadline_seconds + static_cast<long>((bytes + pace - 1) / pace);
}

void CurlDownloader::checkDeadline() {
    // An attempt that ends a moment before the deadline leaves no time for another.
    if (clock::now() + std::chrono::milliseconds(100) < deadline)
        return;
    const std::string text = Messages().format("err_download_deadline", util::without_url_credentials(server),
                                               remote_path, deadlineSeconds());
    retries->text = text;
    retries->notify(false);
    throw error(error::repository, 2, 1, 2) << text;
}

// While an attempt runs behind the slowest pace allowed, the progress line names the server it waits
// for and the time left.
void CurlDownloader::showWhetherSlow(curl_off_t got) {
    const Timeouts limits = timeouts();
    const clock::time_point now = clock::now();
    // With the defaults, an attempt counts as slow only after 5 s; at 10 s it is slow below 327680
    // bytes.
    const double running = std::chrono::duration<double>(now - attempt_start).count();
    const bool slow =
        running >= static_cast<double>(limits.slow_notice_seconds) &&
        static_cast<double>(got) < running * static_cast<double>(limits.deadline_bytes_per_second);
    if (slow) {
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - now).count();
        retries->text = Messages().format("download_slow_server", util::without_url_credentials(server),
                                          std::max<long>(0, left));
        retries->notify(false);
        showing_slow = true;
    } else if (showing_slow) {
        showing_slow = false;
        retries->text.clear();
        retries->notify(false);
    }
}

error CurlDownloader::tooLarge() const {
    return error(4, 1, 1, 2) << Messages().format("err_pkg_dwnld", remote_path,
                                                  "The answer is larger than " + std::to_string(size_limit) +
                                                      " bytes.");
}

void CurlDownloader::fail(const std::string& url, long code, bool code_read) {
    const std::string text =
        Messages().format("err_pkg_dwnld", util::without_url_credentials(url), std::string(error_buffer));
    // Without a readable response code, a plain error is raised instead of http_error.
    if (code_read && code >= 0) {
        http_error failure(url, code, 1, 2, 1, 2);
        failure << text;
        throw failure;
    }
    throw error(4, 1, 1, 2) << text;
}
