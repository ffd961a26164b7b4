#pragma once
// Where the tests find the project's source tree, their fixtures, and what the build made for them.

#include <string>

namespace testsupport {

const std::string sourceDir = MOXEL_SOURCE_DIR;
const std::string fixtures = sourceDir + "/tests/fixtures";
const std::string installer = std::string(MOXEL_BINARY_DIR) + "/installer/installer";
const std::string exampleSource = std::string(MOXEL_BINARY_DIR) + "/example-source";

} // namespace testsupport
