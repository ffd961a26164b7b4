#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

class Package;

// Which packages of a list have an entry of a file path, by a 64-bit digest of the path, read
// without making the packages' deferred file entries. A digest shared by two paths only makes a
// package look like an owner; callers compare the entries themselves.
class FileOwners {
public:
    // The packages in the order their entries are to be listed; the list is read, not copied, and
    // must outlive the owners unchanged.
    explicit FileOwners(const std::vector<const Package*>& packages);

    // The digest of the path that is the directory text followed by the base name.
    static uint64_t digestOf(std::string_view dir, std::string_view base);

    // The packages with an entry of that digest, in list order, each once.
    std::vector<const Package*> ownersOf(uint64_t digest) const;
    // Whether more than one package has an entry of that digest, and one of them is not a directory.
    bool isSharedFile(uint64_t digest) const;
    // The packages with an entry of such a digest, in list order.
    const std::vector<const Package*>& sharedFileOwners() const { return sharedFilePackages; }

private:
    using range_t = std::pair<size_t, size_t>;

    void collect();
    void sortByDigest();
    // Sorts the entries [from, to) by digest, stably.
    void sortRun(size_t from, size_t to);
    range_t entriesOf(uint64_t digest) const;
    uint32_t numberAt(size_t entry) const { return owners[entry] >> 1; }
    const Package* packageAt(size_t entry) const { return packages[numberAt(entry)]; }
    bool isDirectory(size_t entry) const { return owners[entry] & 1; }
    void findSharedFiles();

    const std::vector<const Package*>& packages;
    // One entry per file entry of the packages, sorted by digest, then package position: the
    // digest, and the package position shifted left by one with the directory flag below it.
    std::vector<uint64_t> digests;
    std::vector<uint32_t> owners;
    // Sorted.
    std::vector<uint64_t> sharedFileDigests;
    std::vector<const Package*> sharedFilePackages;
};
