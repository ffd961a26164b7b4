/*
 * Collects the file entries that FileOwners marks as shared, from the packages it lists, and
 * indexes them by package range and by digest. The constructor does all the work; the lookups only
 * read these indexes.
 */
#include "common/packages/SharedFiles.h"

#include "common/packages/FileOwners.h"
#include "common/packages/Package.h"

#include <cstring>

SharedFiles::File::File(const DeferredFiles::Entry& entry, const Package* master)
    : master(master), path(entry.path), mode(entry.mode), hasMd5(entry.md5 != nullptr), md5(),
      link(entry.link), digest(entry.pathDigest) {
    // Without an md5 the zeroed array stays unused, since sameContent checks hasMd5 first.
    if (hasMd5)
        memcpy(md5, entry.md5, sizeof md5);
}

// An entry has a digest only as a regular file, and a link only as anything else.
bool SharedFiles::File::sameContent(const File& other) const {
    if (link != other.link || hasMd5 != other.hasMd5)
        return false;
    return !hasMd5 || memcmp(md5, other.md5, sizeof md5) == 0;
}

SharedFiles::SharedFiles(const FileOwners& owners) {
    for (const Package* package : owners.sharedFileOwners()) {
        // Each package's entries are contiguous, from first to the size after its visit.
        const size_t first = files.size();
        package->visitFiles([&](const DeferredFiles::Entry& entry, const Package* master) {
            if (owners.isSharedFile(entry.pathDigest))
                files.emplace_back(entry, master);
        });
        byPackage.emplace(package, std::make_pair(first, files.size()));
    }
    // Digest lists are filled after all packages, so positions ascend in package order, then in
    // visit order.
    for (size_t at = 0; at < files.size(); ++at)
        byDigest[files[at].digest].push_back(at);
}

std::pair<const SharedFiles::File*, const SharedFiles::File*>
SharedFiles::filesOf(const Package* package) const {
    auto found = byPackage.find(package);
    // Only packages FileOwners never listed get two nulls; one without shared entries gets an
    // empty range.
    if (found == byPackage.end())
        return {nullptr, nullptr};
    return {files.data() + found->second.first, files.data() + found->second.second};
}
