#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The bytes at a URL, fetched with one plain GET and kept in memory; meant for small documents such
// as icons. Only http, https and ftp are fetched: the protocols of installation sources. An HTTP error
// page comes back as content; no redirect is followed. More than `sizeLimit` bytes end the transfer, and
// so does the end of `seconds` (0: the time a download of `sizeLimit` bytes is given).
std::vector<char> downloadUrl(const std::string& url, size_t sizeLimit = 1048576, long seconds = 0);
