#pragma once

// The installed-patches database as text that stays the same from run to run.

#include <regex>
#include <string>

namespace testsupport {

// The installation times replaced by "TIME".
inline std::string withoutTimes(const std::string& text) {
    return std::regex_replace(text, std::regex("installed-at=\"\\d{8}T\\d{6}\""), "installed-at=\"TIME\"");
}

} // namespace testsupport
