#pragma once

#include "installer/web/ProductIconRequest.h"

#include <cstddef>
#include <vector>

class BuildManager;
class FileFetcher;

// Icons are small pictures, and the web server sends one as a whole reply.
const size_t product_icon_size_limit = 256 * 1024;

// The bytes of the icon a get_product_icon request names: the active or the disabled icon of the
// product of the first release, in catalogue order, with that product id. An icon is a file of the
// installation source (a relative name, fetched and confined as the source's other files are) or an
// http, https or ftp address on the scheme, host and port of the source; it must be a PNG, GIF or JPEG
// image of at most product_icon_size_limit bytes. Any other location or content is refused.
std::vector<char> fetchProductIcon(const BuildManager& catalogue, FileFetcher& fetcher,
                                   const ProductIconRequest& request);
