#include "common/packages/FileOwners.h"

#include "common/packages/DependencyFile.h"
#include "common/packages/Package.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>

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
    collect();
    sortByDigest();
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
    digests.reserve(count);
    owners.reserve(count);
    for (uint32_t number = 0; number < packages.size(); ++number)
        packages[number]->visitFileDigests([this, number](uint64_t digest, int mode) {
            digests.push_back(digest);
            owners.push_back(number << 1 | (DependencyFile::fileType(mode) == DependencyFile::DIRECTORY));
        });
}

// A stable radix sort on the top 22 bits, eleven a pass, then each run of equal top bits in
// order of the whole digest: digests are hashes, so such runs are rare and short. Entries come in
// package order, and stay so within a digest.
void FileOwners::sortByDigest() {
    constexpr int bits = 11;
    constexpr size_t buckets = size_t(1) << bits;
    constexpr int sortedFrom = 64 - 2 * bits;
    std::vector<uint64_t> digestsOut(digests.size());
    std::vector<uint32_t> ownersOut(owners.size());
    for (int shift = sortedFrom; shift < 64; shift += bits) {
        std::vector<size_t> starts(buckets + 1, 0);
        for (uint64_t digest : digests)
            ++starts[((digest >> shift) & (buckets - 1)) + 1];
        for (size_t bucket = 1; bucket <= buckets; ++bucket)
            starts[bucket] += starts[bucket - 1];
        for (size_t i = 0; i < digests.size(); ++i) {
            const size_t to = starts[(digests[i] >> shift) & (buckets - 1)]++;
            digestsOut[to] = digests[i];
            ownersOut[to] = owners[i];
        }
        digests.swap(digestsOut);
        owners.swap(ownersOut);
    }
    for (size_t run = 0; run < digests.size();) {
        size_t end = run + 1;
        while (end < digests.size() && digests[end] >> sortedFrom == digests[run] >> sortedFrom)
            ++end;
        if (end - run > 1)
            sortRun(run, end);
        run = end;
    }
}

void FileOwners::sortRun(size_t from, size_t to) {
    std::vector<std::pair<uint64_t, uint32_t>> entries;
    entries.reserve(to - from);
    for (size_t at = from; at < to; ++at)
        entries.emplace_back(digests[at], owners[at]);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t at = from; at < to; ++at)
        std::tie(digests[at], owners[at]) = entries[at - from];
}

FileOwners::range_t FileOwners::entriesOf(uint64_t digest) const {
    auto range = std::equal_range(digests.begin(), digests.end(), digest);
    return {size_t(range.first - digests.begin()), size_t(range.second - digests.begin())};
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
    return std::binary_search(sharedFileDigests.begin(), sharedFileDigests.end(), digest);
}

void FileOwners::findSharedFiles() {
    std::vector<bool> inShared(packages.size(), false);
    for (size_t group = 0; group < digests.size();) {
        size_t end = group + 1;
        bool shared = false;
        bool directories = isDirectory(group);
        for (; end < digests.size() && digests[end] == digests[group]; ++end) {
            shared = shared || numberAt(end) != numberAt(group);
            directories = directories && isDirectory(end);
        }
        if (shared && !directories) {
            sharedFileDigests.push_back(digests[group]);
            for (size_t at = group; at != end; ++at)
                inShared[numberAt(at)] = true;
        }
        group = end;
    }
    for (size_t number = 0; number < packages.size(); ++number)
        if (inShared[number])
            sharedFilePackages.push_back(packages[number]);
}
