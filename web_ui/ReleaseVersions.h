#pragma once

#include <string>

// Versions of releases as the back end writes them.
namespace release_versions {

// Negative, zero or positive as a is older than, equal to or newer than b. A text that is no version
// (empty) compares by its bytes, so a bad answer never stops a page.
int compare(const std::string& a, const std::string& b);

} // namespace release_versions
