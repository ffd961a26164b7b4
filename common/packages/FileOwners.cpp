#include "common/packages/FileOwners.h"

#include "common/packages/DependencyFile.h"
#include "common/packages/Package.h"

#include <algorithm>

namespace {

// FNV-1a, continued over the second part.
uint64_t fnv1a(std::string_view text, uint64_t hash) {
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

} // namespace

FileOwners::FileOwners(std::vector<const Package*> list) : packages(std::move(list)) {
    for (uint32_t number = 0; number < packages.size(); ++number)
        packages[number]->visitFileDigests([this, number](uint64_t digest, int mode) {
            entries.push_back({digest, number, DependencyFile::fileType(mode) == DependencyFile::DIRECTORY});
        });
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.digest != b.digest ? a.digest < b.digest : a.package < b.package;
    });
    markSharing();
}

uint64_t FileOwners::digestOf(std::string_view dir, std::string_view base) {
    return fnv1a(base, fnv1a(dir, 0xcbf29ce484222325ULL));
}

FileOwners::range_t FileOwners::entriesOf(uint64_t digest) const {
    return std::equal_range(entries.begin(), entries.end(), Entry{digest, 0, false},
                            [](const Entry& a, const Entry& b) { return a.digest < b.digest; });
}

std::vector<const Package*> FileOwners::ownersOf(uint64_t digest) const {
    std::vector<const Package*> owners;
    const range_t range = entriesOf(digest);
    for (auto at = range.first; at != range.second; ++at)
        if (at == range.first || at[-1].package != at->package)
            owners.push_back(packages[at->package]);
    return owners;
}

bool FileOwners::hasOtherOwner(uint64_t digest, const Package* package) const {
    const range_t range = entriesOf(digest);
    return std::any_of(range.first, range.second,
                       [this, package](const Entry& entry) { return packages[entry.package] != package; });
}

void FileOwners::markSharing() {
    for (auto group = entries.begin(); group != entries.end();) {
        auto end = std::find_if(group, entries.end(),
                                [&group](const Entry& entry) { return entry.digest != group->digest; });
        const bool shared =
            std::any_of(group, end, [&group](const Entry& entry) { return entry.package != group->package; });
        if (shared)
            for (auto at = group; at != end; ++at)
                if (!at->directory)
                    sharing.insert(packages[at->package]);
        group = end;
    }
}
