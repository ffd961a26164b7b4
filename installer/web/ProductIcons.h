#pragma once

#include "common/runtime/error.h"
#include "installer/web/ProductIconRequest.h"

#include <cstddef>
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

// The product icons that the web back end hands out during its run.
class ProductIcons {
public:
    // The bytes of the icon a get_product_icon request names: the active or the disabled icon of the
    // product of the first release, in catalogue order, with that product id. An icon is a file of the
    // installation source (a relative name, fetched and confined as the source's other files are, and
    // not followed off the source's scheme, host and port) or an http, https or ftp address on the
    // scheme, host and port of the source; it must be a PNG, GIF or JPEG image of at most
    // product_icon_size_limit bytes. Any other location or content is refused. An icon that could not be
    // had fails again at once for the rest of the run.
    std::vector<char> fetch(const BuildManager& catalogue, const FileFetcher& fetcher,
                            const ProductIconRequest& request);

private:
    // By the source's location and the icon's.
    std::map<std::string, error> failures;
};
