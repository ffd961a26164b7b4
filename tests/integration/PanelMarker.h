#pragma once
// The files the test packages' scripts leave in the panel's variable directory.

#include "tests/support/TempDir.h"

#include <string>

namespace integrationtest {

// The content of the marker file `name`; empty when the scripts wrote none.
inline std::string marker(const std::string& name) {
    return testsupport::readFile("/usr/local/zeq/var/" + name);
}

} // namespace integrationtest
