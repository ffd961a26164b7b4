#pragma once

#include <string>
#include <vector>

// A text that changes whenever a package database changes: the machine's architecture and, for
// each file or directory the database keeps, its device, inode, type, size and modification and
// change times. A file replaced by a rename, written in place, or a directory whose entries come
// and go all change it.
namespace PackageDatabaseState {

std::string describe(const std::vector<std::string>& paths);

} // namespace PackageDatabaseState
