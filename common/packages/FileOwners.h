#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

class Package;

// Which packages of a list have an entry of a file path, by a 64-bit digest of the path, read
// without making the packages' deferred file entries. The index keeps the digest's top bits only;
// paths that share them only make a package look like an owner, so callers compare the entries
// themselves.
class FileOwners {
public:
    // The index of a run of packages numbered from 0, made beforehand (ownerKey() of each entry,
    // sorted by sortKeys()) and kept with the packages' deferred files: a list that holds the run
    // unchanged takes it as it is.
    struct Block {
        const uint64_t* keys = nullptr;
        size_t count = 0;
        size_t packages = 0;
    };

    // The packages in the order their entries are to be listed; the list is read, not copied, and
    // must outlive the owners unchanged. At most maxPackages.
    explicit FileOwners(const std::vector<const Package*>& packages);

    static constexpr size_t maxPackages = size_t(1) << 23;

    // The digest of the path that is the directory text followed by the base name.
    static uint64_t digestOf(std::string_view dir, std::string_view base);
    // What the index keeps of an entry: the path digest with its lowest bit, which the index never
    // reads, replaced by whether the entry is a directory.
    static uint64_t entryKey(uint64_t pathDigest, int mode);
    // What the index keeps of the entry key of the package with that number, and that number.
    static uint64_t ownerKey(uint64_t entryKey, uint32_t number);
    static uint32_t ownerNumber(uint64_t ownerKey) {
        return static_cast<uint32_t>((ownerKey & lowMask) >> 1);
    }
    // In index order.
    static void sortKeys(std::vector<uint64_t>& keys);

    // The packages with an entry of that digest, in list order, each once.
    std::vector<const Package*> ownersOf(uint64_t digest) const;
    // Whether more than one package has an entry of that digest, and one of them is not a directory.
    bool isSharedFile(uint64_t digest) const;
    // The packages with an entry of such a digest, in list order.
    const std::vector<const Package*>& sharedFileOwners() const { return sharedFilePackages; }

private:
    // Sorted keys of packages numbered from `first` on.
    struct Segment {
        const uint64_t* keys;
        size_t count;
        uint32_t first;
    };
    using range_t = std::pair<size_t, size_t>;

    void collect();
    // The number of packages from `at` on that the block of the package at `at` holds as they are; 0
    // when it holds none.
    size_t intactBlockAt(size_t at) const;
    static uint64_t digestPart(uint64_t digest) { return digest & ~lowMask; }
    static range_t entriesOf(const Segment& segment, uint64_t digest);
    static uint32_t numberAt(const Segment& segment, size_t entry) {
        return segment.first + ownerNumber(segment.keys[entry]);
    }
    static bool isDirectory(const Segment& segment, size_t entry) { return segment.keys[entry] & 1; }
    // The first key from `from` on that is not alone in the segment with its digest part below `bound`.
    static size_t loneKeysEnd(const Segment& segment, size_t from, uint64_t bound);
    void findSharedFiles();

    // The bits below the digest part of a key: the package number and the directory flag.
    static constexpr uint64_t lowMask = (uint64_t(maxPackages) << 1) - 1;

    const std::vector<const Package*>& packages;
    // The keys of the packages no block holds, sorted: the digest's top bits, then the package
    // number, then the directory flag as the lowest bit.
    std::vector<uint64_t> looseKeys;
    // The blocks taken and the loose keys, each sorted on its own.
    std::vector<Segment> segments;
    // Digest parts, sorted.
    std::vector<uint64_t> sharedFileDigests;
    std::vector<const Package*> sharedFilePackages;
};
