#include "common/packages/FileOwners.h"

#include "common/packages/DependencyFile.h"
#include "common/packages/Package.h"
#include "common/packages/TextDigest.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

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
        return TextDigest::of(base);
    thread_local std::string path;
    path.assign(dir);
    path.append(base);
    return TextDigest::of(path);
}

uint64_t FileOwners::entryKey(uint64_t pathDigest, int mode) {
    return (pathDigest & ~uint64_t(1)) | (DependencyFile::fileType(mode) == DependencyFile::DIRECTORY);
}

void FileOwners::collect() {
    size_t count = 0;
    for (const Package* package : packages)
        count += package->countFileEntries();
    keys.reserve(count);
    for (uint32_t number = 0; number < packages.size(); ++number) {
        const uint64_t low = uint64_t(number) << 1;
        packages[number]->visitFileKeys(
            [this, low](uint64_t key) { keys.push_back(digestPart(key) | low | (key & 1)); });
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
