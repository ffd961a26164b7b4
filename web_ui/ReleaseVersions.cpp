/*
 * Compares release version texts as parsed Versions, falling back to plain byte order when Version
 * throws an error.
 */
#include "web_ui/ReleaseVersions.h"

#include "common/packages/Version.h"
#include "common/runtime/error.h"

namespace release_versions {

int compare(const std::string& a, const std::string& b) {
    try {
        return Version(a).compare(Version(b));
    } catch (const error&) {
        return a.compare(b);
    }
}

} // namespace release_versions
