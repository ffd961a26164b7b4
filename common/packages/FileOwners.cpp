#include "common/packages/FileOwners.h"

#include "common/packages/DependencyFile.h"
#include "common/packages/Package.h"
#include "common/packages/TextDigest.h"
#include "common/runtime/error.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

FileOwners::FileOwners(const std::vector<const Package*>& packages) : packages(packages) {
    if (packages.size() > maxPackages)
        throw internal_error("common/FileOwners", __LINE__);
    collect();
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

uint64_t FileOwners::ownerKey(uint64_t entryKey, uint32_t number) {
    return digestPart(entryKey) | (uint64_t(number) << 1) | (entryKey & 1);
}

// Blocks are taken as they are; the keys of the other packages are sorted here.
void FileOwners::collect() {
    size_t count = 0;
    for (size_t number = 0; number < packages.size();) {
        const size_t inBlock = intactBlockAt(number);
        if (inBlock) {
            number += inBlock;
            continue;
        }
        count += packages[number++]->countFileEntries();
    }
    looseKeys.reserve(count);
    for (size_t number = 0; number < packages.size();) {
        if (const size_t inBlock = intactBlockAt(number)) {
            const Block& block = *packages[number]->unmadeFiles()->keyBlock();
            segments.push_back({block.keys, block.count, static_cast<uint32_t>(number)});
            number += inBlock;
            continue;
        }
        const auto own = static_cast<uint32_t>(number++);
        packages[own]->visitFileKeys([this, own](uint64_t key) { looseKeys.push_back(ownerKey(key, own)); });
    }
    sortKeys(looseKeys);
    segments.push_back({looseKeys.data(), looseKeys.size(), 0});
}

// A block holds its packages as they are while each still has its deferred files, at its place in
// the block, and no file entry besides.
size_t FileOwners::intactBlockAt(size_t at) const {
    const DeferredFiles* files = packages[at]->unmadeFiles();
    const Block* block = files ? files->keyBlock() : nullptr;
    if (!block || files->keyBlockNumber() != 0 || block->packages > packages.size() - at)
        return 0;
    for (size_t number = 0; number < block->packages; ++number) {
        const Package* package = packages[at + number];
        files = package->unmadeFiles();
        if (!files || files->keyBlock() != block || files->keyBlockNumber() != number ||
            package->countFileEntries() != files->size())
            return 0;
    }
    return block->packages;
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
void FileOwners::sortKeys(std::vector<uint64_t>& keys) {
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

FileOwners::range_t FileOwners::entriesOf(const Segment& segment, uint64_t digest) {
    const uint64_t part = digestPart(digest);
    const uint64_t* end = segment.keys + segment.count;
    const uint64_t* from = std::lower_bound(segment.keys, end, part);
    const uint64_t* to = std::upper_bound(from, end, part | lowMask);
    return {size_t(from - segment.keys), size_t(to - segment.keys)};
}

std::vector<const Package*> FileOwners::ownersOf(uint64_t digest) const {
    std::vector<uint32_t> numbers;
    for (const Segment& segment : segments) {
        const range_t range = entriesOf(segment, digest);
        for (size_t at = range.first; at != range.second; ++at)
            numbers.push_back(numberAt(segment, at));
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    std::vector<const Package*> found;
    for (uint32_t number : numbers)
        found.push_back(packages[number]);
    return found;
}

bool FileOwners::isSharedFile(uint64_t digest) const {
    return std::binary_search(sharedFileDigests.begin(), sharedFileDigests.end(), digestPart(digest));
}

// Most keys are the only ones of their digest part: those below the other segments' heads are
// passed over in one tight loop.
size_t FileOwners::loneKeysEnd(const Segment& segment, size_t from, uint64_t bound) {
    size_t at = from;
    while (at < segment.count && digestPart(segment.keys[at]) < bound &&
           (at + 1 == segment.count || digestPart(segment.keys[at + 1]) != digestPart(segment.keys[at])))
        ++at;
    return at;
}

// The segments' keys merged by digest part, one group of equal parts at a time.
void FileOwners::findSharedFiles() {
    std::vector<size_t> next(segments.size(), 0);
    std::vector<bool> inShared(packages.size(), false);
    std::vector<uint32_t> group;
    for (;;) {
        // The lowest head and the segment that has it; `bound`, the lowest head of the others.
        size_t lowest = segments.size();
        uint64_t part = UINT64_MAX;
        uint64_t bound = UINT64_MAX;
        for (size_t s = 0; s < segments.size(); ++s) {
            if (next[s] == segments[s].count)
                continue;
            const uint64_t head = digestPart(segments[s].keys[next[s]]);
            if (head < part) {
                bound = part;
                part = head;
                lowest = s;
            } else {
                bound = std::min(bound, head);
            }
        }
        if (lowest == segments.size())
            break;
        const size_t loneEnd = loneKeysEnd(segments[lowest], next[lowest], bound);
        if (loneEnd != next[lowest]) {
            next[lowest] = loneEnd;
            continue;
        }
        group.clear();
        bool directories = true;
        for (size_t s = 0; s < segments.size(); ++s)
            for (; next[s] < segments[s].count && digestPart(segments[s].keys[next[s]]) == part; ++next[s]) {
                group.push_back(numberAt(segments[s], next[s]));
                directories = directories && isDirectory(segments[s], next[s]);
            }
        const bool shared =
            std::any_of(group.begin(), group.end(), [&group](uint32_t n) { return n != group[0]; });
        if (shared && !directories) {
            sharedFileDigests.push_back(part);
            for (uint32_t number : group)
                inShared[number] = true;
        }
    }
    for (size_t number = 0; number < packages.size(); ++number)
        if (inShared[number])
            sharedFilePackages.push_back(packages[number]);
}
