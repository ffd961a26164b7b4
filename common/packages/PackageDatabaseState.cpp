/*
 * Builds a text that any lstat-visible change to the given paths alters: a first line with the
 * machine name from uname, then one line per path with its length-prefixed name and either its
 * lstat fields or "missing" with errno.
 */
#include "common/packages/PackageDatabaseState.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <cerrno>
#include <sstream>

namespace {

void describePath(std::ostream& out, const std::string& path) {
    struct stat st;
    // The length prefix keeps a path holding blanks from blurring into the fields after it.
    out << path.size() << ':' << path;
    if (lstat(path.c_str(), &st) != 0) {
        out << " missing " << errno << '\n';
        return;
    }
    out << ' ' << st.st_dev << ' ' << st.st_ino << ' ' << st.st_mode << ' ' << st.st_size << ' '
        << st.st_mtim.tv_sec << '.' << st.st_mtim.tv_nsec << ' ' << st.st_ctim.tv_sec << '.'
        << st.st_ctim.tv_nsec << '\n';
}

} // namespace

std::string PackageDatabaseState::describe(const std::vector<std::string>& paths) {
    std::ostringstream out;
    struct utsname system;
    out << "machine " << (uname(&system) == 0 ? system.machine : "unknown") << '\n';
    for (const std::string& path : paths)
        describePath(out, path);
    return out.str();
}
