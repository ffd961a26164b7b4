/*
 * Fetches a URL into memory with a single libcurl easy handle. The handle is set up, performed
 * once and cleaned up before the result is judged. append collects the body into a Received record
 * and refuses any chunk that would pass the size limit, which libcurl turns into a write error.
 * Each failure becomes an error carrying a Messages text, and the URL shown in it has any
 * credentials stripped.
 */
#include "installer/fetch/DownloadUrl.h"

#include "common/runtime/Messages.h"
#include "common/runtime/error.h"
#include "common/runtime/util.h"
#include "installer/fetch/CurlDownloader.h"

#include <curl/curl.h>

#include <memory>

namespace {

// The body so far and its cap; append keeps bytes.size() at or below limit, so limit -
// bytes.size() never wraps.
struct Received {
    std::vector<char> bytes;
    size_t limit;
};

// A libcurl write callback: returning anything but size * count makes the transfer fail with
// CURLE_WRITE_ERROR. Example: with limit 1048576 and 1048000 bytes held, a 1000-byte chunk gives
// 1000 > 576, so 0 is returned.
size_t append(char* data, size_t size, size_t count, void* received_pointer) {
    auto* received = static_cast<Received*>(received_pointer);
    if (size * count > received->limit - received->bytes.size())
        return 0;
    try {
        received->bytes.insert(received->bytes.end(), data, data + size * count);
    } catch (...) {
        // A failed allocation also refuses the chunk, so the exception does not travel through
        // libcurl's C code.
        return 0;
    }
    return size * count;
}

struct Cleanup {
    void operator()(CURL* handle) const { CURL_FUNCTION(curl_easy_cleanup)(handle); }
};

} // namespace

std::vector<char> downloadUrl(const std::string& url, size_t sizeLimit, long seconds) {
    if (url.empty())
        // Support looks reports up by this unit and line, so they stay fixed.
        throw internal_error("installer/DownloadUrl", 15);

    Received received{{}, sizeLimit};
    // Zeroed so that a failure libcurl leaves without detail reads as an empty string after the
    // transfer.
    char error_buffer[CURL_ERROR_SIZE] = {};
    CurlDownloader::initLibrary();
    // The deleter runs curl_easy_cleanup on every throw below, as well as on the explicit reset.
    std::unique_ptr<CURL, Cleanup> handle(CURL_FUNCTION(curl_easy_init)());
    if (!handle)
        throw error(4, 1, 1, 2) << Messages().getMessage("err_curl_init");

    // Without time-outs a server that stops sending would hold the caller for ever, and one that
    // trickles for half an hour.
    const CurlDownloader::Timeouts limits = CurlDownloader::getTimeouts();
    CURL* curl = handle.get();
    // Because || short-circuits, the first option that fails stops the chain, and every such
    // failure reports err_curl_setup. A seconds of 0 or less falls back to the deadline for
    // sizeLimit bytes, so with the defaults the transfer gets the time given to 1048576 bytes.
    if (!CurlDownloader::closeSocketsOnExec(curl) ||
        CURL_FUNCTION(curl_easy_setopt)(curl, CURLOPT_URL, url.c_str()) != CURLE_OK ||
        CURL_FUNCTION(curl_easy_setopt)(curl, CURLOPT_PROTOCOLS_STR, "http,https,ftp") != CURLE_OK ||
        CURL_FUNCTION(curl_easy_setopt)(curl, CURLOPT_WRITEFUNCTION, &append) != CURLE_OK ||
        CURL_FUNCTION(curl_easy_setopt)(curl, CURLOPT_WRITEDATA, static_cast<void*>(&received)) != CURLE_OK ||
        CURL_FUNCTION(curl_easy_setopt)(curl, CURLOPT_ERRORBUFFER, error_buffer) != CURLE_OK ||
        CURL_FUNCTION(curl_easy_setopt)(curl, CURLOPT_CONNECTTIMEOUT, limits.connect_seconds) != CURLE_OK ||
        CURL_FUNCTION(curl_easy_setopt)(curl, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes_per_second) !=
            CURLE_OK ||
        CURL_FUNCTION(curl_easy_setopt)(curl, CURLOPT_LOW_SPEED_TIME, limits.low_speed_seconds) != CURLE_OK ||
        CURL_FUNCTION(curl_easy_setopt)(
            curl, CURLOPT_TIMEOUT, seconds > 0 ? seconds : CurlDownloader::deadlineSecondsFor(sizeLimit)) !=
            CURLE_OK)
        throw error(3, 1, 1, 3) << Messages().getMessage("err_curl_setup");

    const CURLcode code = CURL_FUNCTION(curl_easy_perform)(curl);
    // The handle is released before the result is judged; error_buffer is a local array, so its
    // text outlives the handle.
    handle.reset();
    // Both of append's refusals, an oversized body and a failed allocation, arrive as this code.
    if (code == CURLE_WRITE_ERROR)
        throw error(4, 1, 1, 2) << Messages().getMessage("err_no_space2");
    if (code != CURLE_OK) {
        // With no detail from libcurl, the generic text for the code is used; snprintf truncates
        // it to the buffer's size.
        if (error_buffer[0] == '\0')
            snprintf(error_buffer, sizeof error_buffer, "%s", CURL_FUNCTION(curl_easy_strerror)(code));
        throw error(4, 1, 1, 2) << Messages().format("err_pkg_dwnld", util::without_url_credentials(url),
                                                     std::string(error_buffer));
    }
    return received.bytes;
}
