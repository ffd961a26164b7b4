/*
 * Turns a typed installation source into a local path or a network URL, and takes finished
 * locations apart. The constructor picks a branch by scheme prefix, then by a leading '/', then by
 * a drive-letter form, and finally by whether the text exists in the file system. It then hands
 * the text to normaliseLocal or normaliseNetwork. The free functions look only at the text.
 */
#include "installer/settings/SourceUrl.h"

#include "common/runtime/Log.h"
#include "common/runtime/fileops.h"

#include <boost/algorithm/string/case_conv.hpp>

#include <cerrno>
#include <climits>
#include <unistd.h>

namespace {

const std::string file_prefix = "file://";
const std::string http_prefix = "http://";
const std::string https_prefix = "https://";
const std::string ftp_prefix = "ftp://";
const std::string separator = "://";

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string currentDirectory() {
    std::string buffer(PATH_MAX, '\0');
    // Doubles the buffer while getcwd reports ERANGE. Any other failure gives "", which leaves a
    // relative path relative. The returned string stops at the first NUL, which drops the unused
    // tail of the buffer.
    while (!getcwd(&buffer[0], buffer.size())) {
        if (errno != ERANGE)
            return std::string();
        buffer.resize(buffer.size() * 2);
    }
    return buffer.c_str();
}

std::string normaliseLocal(std::string path) {
    if (!fileops::exists(path))
        return path;
    // Example: "src" with working directory "/home/u" becomes "/home/u/src", and then
    // "/home/u/src/" when it is a directory.
    if (path[0] != '/') {
        const std::string cwd = currentDirectory();
        if (!cwd.empty())
            path = cwd + "/" + path;
    }
    if (fileops::is_directory(path))
        fileops::add_trailing(path, '/');
    return path;
}

std::string normaliseNetwork(std::string url) {
    const std::string::size_type scheme_end = url.find(separator);
    if (scheme_end == std::string::npos)
        return normaliseNetwork(http_prefix + url);
    const std::string::size_type path_start = scheme_end + separator.size();
    if (path_start == url.size())
        return std::string();
    const bool names_catalogue = url.find('/', path_start) != std::string::npos && endsWith(url, ".inf3");
    if (!names_catalogue)
        fileops::add_trailing(url, '/');
    return url;
}

} // namespace

SourceUrl::SourceUrl(const std::string& text) : location(text) {
    Log::stream(2, true) << "SourceUrl: original source url is " << text;
    if (location.empty())
        return;

    if (startsWith(location, file_prefix)) {
        Log::stream(3, true) << "DEBUG: SourceUrl: process as local source, 'file://' proto specified.";
        location = normaliseLocal(location.substr(file_prefix.size()));
    } else if (startsWith(location, http_prefix) || startsWith(location, https_prefix) ||
               startsWith(location, ftp_prefix)) {
        // An https URL must never turn local because a relative path "https:/..." happens to exist.
        location = normaliseNetwork(location);
    } else if (location[0] == '/') {
        Log::stream(3, true) << "DEBUG: SourceUrl: process as local, '/' at begin is unix path.";
        location = normaliseLocal(location);
    } else if (location.size() >= 3 && location[1] == ':' && location[2] == '\\') {
        location = normaliseLocal(location);
    } else if (fileops::exists(location)) {
        Log::stream(3, true) << "DEBUG: SourceUrl: process as local because 'url' exist in filesystem.";
        location = normaliseLocal(location);
    } else {
        Log::stream(3, true) << "DEBUG: SourceUrl: process as network with hope on success.";
        location = normaliseNetwork(location);
    }
    Log::stream(2, true) << "SourceUrl: fixed url is " << location;
}

bool isLocalPath(const std::string& location) {
    return !location.empty() && location[0] == '/';
}

std::string parentLocation(const std::string& location) {
    const std::string::size_type slash = location.rfind('/');
    if (slash == std::string::npos)
        return "/";
    return location.substr(0, slash) + "/";
}

std::string locationBaseName(const std::string& location) {
    const std::string::size_type slash = location.rfind('/');
    if (slash == std::string::npos)
        return location;
    return location.substr(slash + 1);
}

std::string locationOrigin(const std::string& location) {
    const std::string::size_type scheme_end = location.find(separator);
    if (scheme_end == std::string::npos)
        return std::string();
    const std::string scheme = boost::to_lower_copy(location.substr(0, scheme_end));
    const char* default_port = scheme == "http"    ? "80"
                               : scheme == "https" ? "443"
                               : scheme == "ftp"   ? "21"
                                                   : "";
    if (!*default_port)
        return std::string();
    const std::string::size_type authority_start = scheme_end + separator.size();
    std::string authority =
        location.substr(authority_start, location.find_first_of("/?#", authority_start) - authority_start);
    // Drops user information up to the last '@'. Without one, rfind gives npos, npos + 1 wraps to
    // 0 and nothing is erased.
    authority.erase(0, authority.rfind('@') + 1);
    // An IPv6 address is bracketed and holds colons of its own.
    const std::string::size_type host_end =
        authority[0] == '[' ? authority.find(']') + 1 : authority.find(':');
    std::string host = boost::to_lower_copy(authority.substr(0, host_end));
    std::string port =
        host_end < authority.size() && authority[host_end] == ':' ? authority.substr(host_end + 1) : "";
    if (host.empty() || host == "]")
        return std::string();
    return scheme + "://" + host + ":" + (port.empty() ? default_port : port);
}
