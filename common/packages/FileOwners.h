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
    // The packages in the order their entries are to be listed; the list is read, not copied, and
    // must outlive the owners unchanged.
    explicit FileOwners(const std::vector<const Package*>& packages);

    // The digest of the path that is the directory text followed by the base name.
    static uint64_t digestOf(std::string_view dir, std::string_view base);
    // What the index keeps of an entry: the path digest with its lowest bit, which the index never
    // reads, replaced by whether the entry is a directory.
    static uint64_t entryKey(uint64_t pathDigest, int mode);

    // The packages with an entry of that digest, in list order, each once.
    std::vector<const Package*> ownersOf(uint64_t digest) const;
    // Whether more than one package has an entry of that digest, and one of them is not a directory.
    bool isSharedFile(uint64_t digest) const;
    // The packages with an entry of such a digest, in list order.
    const std::vector<const Package*>& sharedFileOwners() const { return sharedFilePackages; }

private:
    using range_t = std::pair<size_t, size_t>;

    void collect();
    void sortKeys();
    // The key bits that hold the digest.
    uint64_t digestPart(uint64_t digest) const { return digest & ~lowMask; }
    range_t entriesOf(uint64_t digest) const;
    uint32_t numberAt(size_t entry) const { return static_cast<uint32_t>((keys[entry] & lowMask) >> 1); }
    const Package* packageAt(size_t entry) const { return packages[numberAt(entry)]; }
    bool isDirectory(size_t entry) const { return keys[entry] & 1; }
    void findSharedFiles();

    const std::vector<const Package*>& packages;
    // The bits below the digest part of a key: the package position and the directory flag.
    uint64_t lowMask;
    // One key per file entry of the packages, sorted: the digest's top bits, then the package
    // position, then the directory flag as the lowest bit.
    std::vector<uint64_t> keys;
    // Digest parts, sorted.
    std::vector<uint64_t> sharedFileDigests;
    std::vector<const Package*> sharedFilePackages;
};
