#include "common/packages/FileOwners.h"

#include "common/packages/DependencyFile.h"
#include "common/packages/Package.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr uint64_t k1 = 0x9e3779b97f4a7c15ULL;
constexpr uint64_t k2 = 0xbf58476d1ce4e5b9ULL;
constexpr uint64_t k3 = 0x94d049bb133111ebULL;

uint64_t rotateLeft(uint64_t value, int bits) {
    return (value << bits) | (value >> (64 - bits));
}

uint64_t mixWord(uint64_t hash, uint64_t word) {
    word *= k2;
    word ^= word >> 31;
    return rotateLeft(hash ^ word, 27) * k1 + k3;
}

// Eight bytes at a time, the length in the seed, finished as splitmix64 does.
uint64_t digestOfText(std::string_view text) {
    uint64_t hash = text.size() * k1;
    const char* at = text.data();
    size_t left = text.size();
    for (; left >= 8; at += 8, left -= 8) {
        uint64_t word;
        memcpy(&word, at, 8);
        hash = mixWord(hash, word);
    }
    if (left > 0) {
        uint64_t word = 0;
        memcpy(&word, at, left);
        hash = mixWord(hash, word);
    }
    hash = (hash ^ (hash >> 30)) * k2;
    hash = (hash ^ (hash >> 27)) * k3;
    return hash ^ (hash >> 31);
}

} // namespace

FileOwners::FileOwners(const std::vector<const Package*>& packages) : packages(packages) {
    int numberBits = 0;
    while ((size_t(1) << numberBits) < packages.size())
        ++numberBits;
    lowMask = (uint64_t(1) << (numberBits + 1)) - 1;
    collect();
    sortKeys();
    findSharedFiles();
}

uint64_t FileOwners::digestOf(std::string_view dir, std::string_view base) {
    if (dir.empty())
        return digestOfText(base);
    thread_local std::string path;
    path.assign(dir);
    path.append(base);
    return digestOfText(path);
}

void FileOwners::collect() {
    size_t count = 0;
    for (const Package* package : packages)
        count += package->countFileEntries();
    keys.reserve(count);
    for (uint32_t number = 0; number < packages.size(); ++number) {
        const uint64_t low = uint64_t(number) << 1;
        packages[number]->visitFileDigests([this, low](uint64_t digest, int mode) {
            keys.push_back(digestPart(digest) | low |
                           (DependencyFile::fileType(mode) == DependencyFile::DIRECTORY));
        });
    }
}

namespace {

constexpr int radixBits = 11;
// The bits the two radix passes sort by, at the top of a key.
constexpr int radixFrom = 64 - 2 * radixBits;

// Writes `from`, stably ordered by the eleven bits of each key at `shift`, to `to`.
void radixPass(const uint64_t* from, uint64_t* to, size_t count, int shift) {
    constexpr size_t buckets = size_t(1) << radixBits;
    std::vector<size_t> starts(buckets + 1, 0);
    for (size_t i = 0; i < count; ++i)
        ++starts[((from[i] >> shift) & (buckets - 1)) + 1];
    for (size_t bucket = 1; bucket <= buckets; ++bucket)
        starts[bucket] += starts[bucket - 1];
    for (size_t i = 0; i < count; ++i)
        to[starts[(from[i] >> shift) & (buckets - 1)]++] = from[i];
}

} // namespace

// Two radix passes on the top 22 bits, then each run of equal top bits in full: digests are
// hashes, so such runs are rare and short.
void FileOwners::sortKeys() {
    // Each pass writes every slot: the room between them is not cleared first.
    const std::unique_ptr<uint64_t[]> between(new uint64_t[keys.size()]);
    radixPass(keys.data(), between.get(), keys.size(), radixFrom);
    radixPass(between.get(), keys.data(), keys.size(), radixFrom + radixBits);
    for (size_t run = 0; run < keys.size();) {
        size_t end = run + 1;
        while (end < keys.size() && keys[end] >> radixFrom == keys[run] >> radixFrom)
            ++end;
        if (end - run > 1)
            std::sort(keys.begin() + run, keys.begin() + end);
        run = end;
    }
}

FileOwners::range_t FileOwners::entriesOf(uint64_t digest) const {
    const uint64_t part = digestPart(digest);
    auto from = std::lower_bound(keys.begin(), keys.end(), part);
    auto to = std::upper_bound(from, keys.end(), part | lowMask);
    return {size_t(from - keys.begin()), size_t(to - keys.begin())};
}

std::vector<const Package*> FileOwners::ownersOf(uint64_t digest) const {
    std::vector<const Package*> found;
    const range_t range = entriesOf(digest);
    for (size_t at = range.first; at != range.second; ++at)
        if (at == range.first || numberAt(at - 1) != numberAt(at))
            found.push_back(packageAt(at));
    return found;
}

bool FileOwners::isSharedFile(uint64_t digest) const {
    return std::binary_search(sharedFileDigests.begin(), sharedFileDigests.end(), digestPart(digest));
}

void FileOwners::findSharedFiles() {
    std::vector<bool> inShared(packages.size(), false);
    for (size_t group = 0; group < keys.size();) {
        const uint64_t part = digestPart(keys[group]);
        size_t end = group + 1;
        bool shared = false;
        bool directories = isDirectory(group);
        for (; end < keys.size() && digestPart(keys[end]) == part; ++end) {
            shared = shared || numberAt(end) != numberAt(group);
            directories = directories && isDirectory(end);
        }
        if (shared && !directories) {
            sharedFileDigests.push_back(part);
            for (size_t at = group; at != end; ++at)
                inShared[numberAt(at)] = true;
        }
        group = end;
    }
    for (size_t number = 0; number < packages.size(); ++number)
        if (inShared[number])
            sharedFilePackages.push_back(packages[number]);
}
