#include "installer/web/ProductIcons.h"

#include "common/runtime/ImageType.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/StopSignalsBlocked.h"
#include "common/runtime/error.h"
#include "common/runtime/fileops.h"
#include "common/runtime/utf8.h"
#include "common/runtime/util.h"
#include "installer/catalogue/BuildManager.h"
#include "installer/catalogue/Product.h"
#include "installer/catalogue/Release.h"
#include "installer/fetch/DownloadUrl.h"
#include "installer/fetch/FileFetcher.h"
#include "installer/settings/SourceUrl.h"

#include <boost/filesystem/operations.hpp>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>

namespace {

error refused(const std::string& location) {
    return error(1, 1, 1, 2) << "The product icon "
                             << util::escape_c_string(util::without_url_credentials(location));
}

// A location with a scheme ("name:") is an address; anything else names a file of the source.
bool isAddress(const std::string& location) {
    static const std::regex scheme("^[A-Za-z][A-Za-z0-9+.-]*:");
    return std::regex_search(location, scheme);
}

std::vector<char> readIcon(const std::string& path, const std::string& location) {
    std::ifstream file(path, std::ios::binary);
    std::vector<char> bytes(product_icon_size_limit + 1);
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (file.bad())
        throw refused(location) << " cannot be read.";
    bytes.resize(static_cast<size_t>(file.gcount()));
    if (bytes.size() > product_icon_size_limit)
        throw refused(location) << " is larger than " << std::to_string(product_icon_size_limit) << " bytes.";
    return bytes;
}

// The directory of one icon's download below the target directory, which no other user may enter,
// removed with what it holds once the icon has been read or has failed: nothing of the icons stays in
// the target directory, whatever else it holds and whatever other fetches run at the same time, and two
// names of one file of the source ("a.png", "./a.png"), fetched at the same time, never share a copy.
class DownloadDirectory {
public:
    explicit DownloadDirectory(const std::string& targetDir) : path(targetDir + ".product-icon-XXXXXX") {
        if (!mkdtemp(&path[0])) {
            const int err = errno;
            throw error(4, 1, 1, 2) << Messages().format("err_download_mkdir",
                                                         "\"" + path + "\" " + std::strerror(err));
        }
    }
    DownloadDirectory(const DownloadDirectory&) = delete;
    DownloadDirectory& operator=(const DownloadDirectory&) = delete;
    ~DownloadDirectory() {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(path, ignored);
    }

    // The name of the icon's copy below the target directory.
    std::string copyName() const { return fileops::basename(path) + "/icon"; }

private:
    std::string path;
};

std::vector<char> sourceFileIcon(const std::string& location, const FileFetcher& fetcher) {
    FileFetcher iconFetcher(fetcher);
    iconFetcher.limitToOneShortAttempt(product_icon_seconds);
    // A local source's file is read in place.
    if (isLocalPath(fetcher.getSources().front()))
        return readIcon(iconFetcher.getFile(location, "", "", product_icon_size_limit), location);
    const DownloadDirectory directory(fetcher.getTargetDir());
    return readIcon(iconFetcher.getFile(location, "", directory.copyName(), product_icon_size_limit),
                    location);
}

std::vector<char> iconBytes(const std::string& location, const FileFetcher& fetcher) {
    if (!isAddress(location))
        return sourceFileIcon(location, fetcher);
    const std::string origin = locationOrigin(location);
    if (origin.empty())
        throw refused(location) << " is not an http, https or ftp address.";
    // The back end runs as root inside the server's network: a source must not make it ask other hosts.
    if (origin != locationOrigin(fetcher.getSources().front()))
        throw refused(location) << " is not on the host of the installation source.";
    return downloadUrl(location, product_icon_size_limit, product_icon_seconds);
}

std::vector<char> imageAt(const std::string& location, const FileFetcher& fetcher) {
    std::vector<char> icon = iconBytes(location, fetcher);
    if (!image_type::contentType(icon.data(), icon.size()))
        throw refused(location) << " is not a PNG, GIF or JPEG image.";
    return icon;
}

// The product of the first release, in catalogue order, with that id; null when none has it.
const Product* productOf(const BuildManager& catalogue, const std::string& productId) {
    for (const boost::shared_ptr<Release>& release : catalogue.getReleases(true))
        if (release->prod()->_id == productId)
            return release->prod().get();
    return nullptr;
}

std::string keyOf(const FileFetcher& fetcher, const std::string& location) {
    return fetcher.getSources().front() + "\n" + location;
}

} // namespace

std::vector<char> ProductIcons::fetch(const BuildManager& catalogue, const FileFetcher& fetcher,
                                      const ProductIconRequest& request,
                                      const std::function<bool()>& askerLeft) {
    const Product* product = productOf(catalogue, request.productId);
    if (!product)
        throw error(3, 1, 1, 1) << Messages().format("err_no_product_id",
                                                     utf8::one_line_text(request.productId));
    const std::string& url = request.enabled ? product->_active_icon : product->_disabled_icon;
    if (url.empty())
        throw error(3, 1, 1, 1) << "A URL for a product icon is not defined.";
    const std::string key = keyOf(fetcher, url);
    const auto failed = failures.find(key);
    if (failed != failures.end()) {
        Log::stream(3, true) << "DEBUG: web_ui: the product icon " << util::escape_c_string(url)
                             << " failed before in this run; it is not fetched again.";
        throw failed->second;
    }
    if (!fetches.count(key))
        startFetches(catalogue, fetcher, url);
    waitWhileAskerStays(fetches.at(key), askerLeft);
    return take(key);
}

void ProductIcons::waitWhileAskerStays(const Fetch& fetch, const std::function<bool()>& askerLeft) {
    // A fetch that got no thread of its own runs when it is taken.
    while (askerLeft) {
        if (askerLeft())
            throw Abandoned();
        if (fetch.wait_for(std::chrono::milliseconds(100)) != std::future_status::timeout)
            return;
    }
}

void ProductIcons::startFetches(const BuildManager& catalogue, const FileFetcher& fetcher,
                                const std::string& first) {
    for (auto fetch = fetches.begin(); fetch != fetches.end();) {
        if (fetch->second.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            ++fetch;
            continue;
        }
        const std::string key = fetch->first;
        ++fetch;
        try {
            take(key);
        } catch (const error&) {
            // kept among the failures
        }
    }
    start(fetcher, first);
    for (const boost::shared_ptr<Release>& release : catalogue.getReleases(true))
        for (const std::string* location : {&release->prod()->_active_icon, &release->prod()->_disabled_icon})
            if (fetches.size() < product_icon_fetches && !location->empty())
                start(fetcher, *location);
}

void ProductIcons::start(const FileFetcher& fetcher, const std::string& location) {
    const std::string key = keyOf(fetcher, location);
    if (fetches.count(key) || failures.count(key))
        return;
    // A fetch on a thread of its own leaves the stop signals to the thread that waits for requests: the
    // thread is made with them blocked. One that gets no thread runs when its icon is asked for, on the
    // thread that asks.
    const StopSignalsBlocked inheritedByTheThread;
    fetches.emplace(key, std::async(std::launch::async | std::launch::deferred,
                                    [location, fetcher] { return imageAt(location, fetcher); }));
}

std::vector<char> ProductIcons::take(const std::string& key) {
    const Fetch fetch = fetches.at(key);
    fetches.erase(key);
    try {
        return fetch.get();
    } catch (const error& failure) {
        failures.emplace(key, failure);
        throw;
    }
}

void ProductIcons::settle() {
    for (const auto& fetch : fetches)
        if (fetch.second.wait_for(std::chrono::seconds(0)) != std::future_status::deferred)
            fetch.second.wait();
}
