#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <vector>

class Package;

// Which packages of a list have an entry of a file path, by a 64-bit digest of the path, read
// without making the packages' deferred file entries. A digest shared by two paths only makes a
// package look like an owner; callers compare the entries themselves.
class FileOwners {
public:
    // The packages in the order their entries are to be listed.
    explicit FileOwners(std::vector<const Package*> packages);

    // The digest of the path that is the directory text followed by the base name.
    static uint64_t digestOf(std::string_view dir, std::string_view base);

    // The packages with an entry of that digest, in list order, each once.
    std::vector<const Package*> ownersOf(uint64_t digest) const;
    // Whether a package other than this one has an entry of that digest.
    bool hasOtherOwner(uint64_t digest, const Package* package) const;
    // Whether an entry of the package that is not a directory has a digest another package has.
    bool sharesFiles(const Package* package) const { return sharing.count(package) != 0; }

private:
    struct Entry {
        uint64_t digest;
        uint32_t package; // position in `packages`
        bool directory;
    };
    using range_t = std::pair<std::vector<Entry>::const_iterator, std::vector<Entry>::const_iterator>;

    range_t entriesOf(uint64_t digest) const;
    void markSharing();

    std::vector<const Package*> packages;
    // By digest, then package position.
    std::vector<Entry> entries;
    std::unordered_set<const Package*> sharing;
};
