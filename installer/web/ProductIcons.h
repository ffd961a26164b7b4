#pragma once

#include "common/runtime/error.h"
#include "installer/web/ProductIconRequest.h"

#include <cstddef>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

class BuildManager;
class FileFetcher;

// Icons are small pictures, and the web server sends one as a whole reply.
const size_t product_icon_size_limit = 256 * 1024;
// The back end serves one request at a time: an icon gets one attempt of this many seconds, and the
// page shows its default icon otherwise.
const long product_icon_seconds = 3;
// The most icons fetched at once.
const size_t product_icon_fetches = 64;

// The product icons that the web back end hands out during its run. A page asks for its icons one
// after another, and the back end answers one request at a time: the first icon asked for starts the
// fetches of the icons of every product at once, so that a page waits for one icon's deadline at most,
// not for one per icon.
class ProductIcons {
public:
    ProductIcons() = default;
    ProductIcons(const ProductIcons&) = delete;
    ProductIcons& operator=(const ProductIcons&) = delete;
    // Waits for the fetches under way.
    ~ProductIcons() = default;

    // Raised by fetch when whoever asked has gone before the icon came.
    struct Abandoned {};

    // The bytes of the icon a get_product_icon request names: the active or the disabled icon of the
    // product of the first release, in catalogue order, with that product id. An icon is a file of the
    // installation source (a relative name, fetched and confined as the source's other files are, and
    // not followed off the source's scheme, host and port) or an http, https or ftp address on the
    // scheme, host and port of the source; it must be a PNG, GIF or JPEG image of at most
    // product_icon_size_limit bytes. Any other location or content is refused. An icon that could not be
    // had fails again at once for the rest of the run; one that was had is fetched anew when it is asked
    // for again. Once `askerLeft` says that whoever asked has gone, the wait is given up (Abandoned);
    // the fetch goes on for the next one who asks.
    std::vector<char> fetch(const BuildManager& catalogue, const FileFetcher& fetcher,
                            const ProductIconRequest& request,
                            const std::function<bool()>& askerLeft = nullptr);

    // Waits for the fetches under way, which read the process's proxy settings.
    void settle();

private:
    using Fetch = std::shared_future<std::vector<char>>;

    // Starts the fetch of `first` and of the other icons of the catalogue that are neither under way nor
    // failed, up to product_icon_fetches at once. Icons fetched before and not asked for are dropped.
    void startFetches(const BuildManager& catalogue, const FileFetcher& fetcher, const std::string& first);
    void start(const FileFetcher& fetcher, const std::string& location);
    // The outcome of a fetch that has ended, kept when it failed; the bytes otherwise.
    std::vector<char> take(const std::string& key);
    // Waits for the fetch while whoever asked is there.
    static void waitWhileAskerStays(const Fetch& fetch, const std::function<bool()>& askerLeft);

    // By the source's location and the icon's.
    std::map<std::string, error> failures;
    std::map<std::string, Fetch> fetches;
};
