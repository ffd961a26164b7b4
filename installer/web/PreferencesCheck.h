#pragma once

#include <string>

// What the preferences page may set: values that would break every later download are refused.
// Each check gives the text that tells the administrator what is wrong, or an empty text.
namespace preferences_check {

// A path given as an absolute one; an empty field changes nothing and passes.
std::string absolutePathProblem(const std::string& path);

// The directory downloads are stored in: an absolute path without "." or ".." parts or doubled slashes,
// whose existing part is a directory (the rest is made when the first file arrives). An empty field
// changes nothing and passes.
std::string directoryProblem(const std::string& path);

// A proxy named by a host name, an IPv4 address or an IPv6 address in brackets, and a port from 1 to
// 65535, both as typed; every problem of the two is told.
std::string proxyProblem(const std::string& host, const std::string& port);

} // namespace preferences_check
