#include "installer/web/PreferencesCheck.h"

#include "common/runtime/Messages.h"
#include "common/runtime/fileops.h"

#include <arpa/inet.h>

#include <algorithm>
#include <regex>

namespace preferences_check {

namespace {

bool isAddress(int family, const std::string& text) {
    unsigned char address[sizeof(in6_addr)];
    return inet_pton(family, text.c_str(), address) == 1;
}

// Labels of letters, digits and inner hyphens, joined by dots.
bool isHostName(const std::string& host) {
    static const std::regex name("[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?"
                                 "(\\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*\\.?");
    return host.size() <= 253 && std::regex_match(host, name);
}

bool isHost(const std::string& host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        return isAddress(AF_INET6, host.substr(1, host.size() - 2));
    return isAddress(AF_INET, host) || isHostName(host);
}

bool isPort(const std::string& port) {
    static const std::regex digits("[0-9]{1,5}");
    if (!std::regex_match(port, digits))
        return false;
    const long number = std::stol(port);
    return number >= 1 && number <= 65535;
}

// Every part between slashes is a name: no ".", no "..", no empty part but after a final slash.
bool isNormalised(const std::string& path) {
    for (size_t start = 1; start < path.size();) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

// The longest leading part of the path that exists is a directory.
bool canBeDirectory(std::string path) {
    while (!fileops::exists(path) && path.size() > 1)
        path = path.substr(0, std::max<size_t>(path.rfind('/'), 1));
    return fileops::is_directory(path);
}

} // namespace

std::string absolutePathProblem(const std::string& path) {
    if (path.empty() || path[0] == '/')
        return std::string();
    return Messages().getMessage("web_path_not_absolute");
}

std::string directoryProblem(const std::string& path) {
    const std::string problem = absolutePathProblem(path);
    if (!problem.empty() || path.empty())
        return problem;
    if (!isNormalised(path))
        return Messages().getMessage("param_path_not_valid");
    if (!canBeDirectory(path))
        return Messages().getMessage("param_path_not_directory");
    return std::string();
}

std::string proxyProblem(const std::string& host, const std::string& port) {
    Messages messages;
    std::string problems;
    if (!isHost(host))
        problems = messages.getMessage("web_proxy_host_invalid");
    if (!isPort(port))
        problems += (problems.empty() ? "" : " ") + messages.getMessage("web_proxy_port_invalid");
    return problems;
}

} // namespace preferences_check
