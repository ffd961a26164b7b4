/*
 * Packs a package's file entries into a compact byte string and decodes them on demand. encode
 * stores each path as the length it shares with the previous path plus the rest. So walk must
 * decode the entries in order, rebuilding each path from the one before. File-owner keys are
 * either worked out from owned records or read in place from memory a holder keeps. makeOnce runs
 * the expansion once and then drops every buffer.
 */
#include "common/packages/DeferredFiles.h"

#include "common/packages/DependencyFile.h"
#include "common/packages/FileOwners.h"

#include <algorithm>
#include <cstring>

namespace {

// Fills room made at the end of a string at once.
class Writer {
public:
    Writer(std::string& text, size_t size) : at(grow(text, size)) {}
    template <class T> void put(T value) { write(&value, sizeof value); }
    void write(const void* data, size_t size) {
        memcpy(at, data, size);
        at += size;
    }
    // Seven bits a byte, the low ones first, the high bit set on every byte but the last.
    void putCount(size_t count) {
        // Example: 300 is written as 0xAC (its low seven bits, 44, with the high bit set) and then
        // 0x02.
        for (; count >= 0x80; count >>= 7)
            *at++ = static_cast<char>(count | 0x80);
        *at++ = static_cast<char>(count);
    }

private:
    static char* grow(std::string& text, size_t size) {
        const size_t start = text.size();
        text.resize(start + size);
        return text.data() + start;
    }

    char* at;
};

// Must agree with putCount, since Writer makes room for exactly the computed size before writing.
size_t countSize(size_t count) {
    size_t size = 1;
    for (; count >= 0x80; count >>= 7)
        ++size;
    return size;
}

// Reads without bounds checks, so the records must be ones encode wrote or wellFormed accepted.
size_t takeCount(const char*& at) {
    size_t count = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(*at++);
        count |= size_t(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return count;
    }
}

template <class T> T take(const char*& at) {
    T value;
    memcpy(&value, at, sizeof value);
    at += sizeof value;
    return value;
}

// The length of the start `a` and `b` share, at most `limit`; compared a word at a time.
size_t sharedLength(const char* a, const char* b, size_t limit) {
    size_t length = 0;
    for (uint64_t x, y; length + sizeof x <= limit; length += sizeof x) {
        memcpy(&x, a + length, sizeof x);
        memcpy(&y, b + length, sizeof y);
        if (x != y) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            // On little-endian machines the first differing byte in memory holds the lowest set
            // bit of `x ^ y`. Its trailing-zero count divided by eight is that byte's offset.
            return length + __builtin_ctzll(x ^ y) / 8;
#else
            break; // the bytes below find it
#endif
        }
    }
    // Finishes the tail shorter than a word, and on big-endian machines the word that differed.
    while (length < limit && a[length] == b[length])
        ++length;
    return length;
}

std::string_view takeText(const char*& at) {
    const std::string_view text(at);
    at += text.size() + 1;
    return text;
}

} // namespace

void DeferredFiles::encode(std::string& records, std::string& previousPath, const std::string& path, int mode,
                           const std::string& digestOrLink) {
    unsigned char digest[16];
    const bool regular = DependencyFile::fileType(mode) == DependencyFile::REGULAR;
    if (regular)
        DependencyFile::parseMd5(digestOrLink, digest);
    // Example: after `/usr/bin/cat`, the path `/usr/bin/ls` shares 9 bytes, so the record holds
    // the count 9 and the suffix `ls`.
    const size_t limit = std::min(path.size(), previousPath.size());
    const size_t shared = sharedLength(path.data(), previousPath.data(), limit);
    const auto content = static_cast<unsigned char>(digestOrLink.empty() ? NO_CONTENT
                                                    : regular            ? MD5_CONTENT
                                                                         : LINK_CONTENT);
    // Modes 0 to 65535 take two bytes. Negative or larger modes take four, marked by wide_mode.
    const bool narrow = mode >= 0 && mode <= UINT16_MAX;
    const size_t contentSize = content == MD5_CONTENT    ? sizeof digest
                               : content == LINK_CONTENT ? digestOrLink.size() + 1
                                                         : 0;
    const size_t suffix = path.size() - shared;
    // The 2 covers the path's closing NUL and the flags byte. A link's contentSize already
    // includes its NUL.
    Writer out(records,
               countSize(shared) + suffix + 2 + (narrow ? sizeof(uint16_t) : sizeof(int32_t)) + contentSize);
    out.putCount(shared);
    out.write(path.data() + shared, suffix);
    out.put('\0');
    out.put(static_cast<char>(content | (narrow ? 0 : wide_mode)));
    if (narrow)
        out.put(static_cast<uint16_t>(mode));
    else
        out.put(static_cast<int32_t>(mode));
    if (content == MD5_CONTENT)
        out.write(digest, sizeof digest);
    else if (content == LINK_CONTENT)
        out.write(digestOrLink.c_str(), contentSize);
    previousPath = path;
}

template <class Visit> void DeferredFiles::walk(Visit&& visit) const {
    std::string path;
    const char* at = records.data();
    const char* const end = at + records.size();
    while (at < end) {
        // Cutting to the shared count keeps the previous path's prefix, which the suffix then
        // completes.
        path.resize(takeCount(at));
        path.append(takeText(at));
        const auto flags = take<unsigned char>(at);
        const int mode = flags & wide_mode ? take<int32_t>(at) : take<uint16_t>(at);
        Entry entry{path, mode, FileOwners::digestOf(std::string_view(), path), nullptr, {}};
        const auto content = static_cast<content_t>(flags & ~wide_mode);
        if (content == MD5_CONTENT) {
            // The digest points into the records, so it stays valid only while they are held.
            entry.md5 = reinterpret_cast<const unsigned char*>(at);
            at += 16;
        } else if (content == LINK_CONTENT) {
            entry.link = takeText(at);
        }
        visit(entry);
    }
}

void DeferredFiles::visit(const visitor_t& visitor) const {
    walk(visitor);
}

DeferredFiles::DeferredFiles(std::string encodedRecords, size_t count)
    : ownRecords(std::move(encodedRecords)) {
    records = ownRecords;
    ownKeys.reserve(count);
    walk([this](const Entry& entry) {
        ownKeys.push_back(FileOwners::entryKey(entry.pathDigest, entry.mode));
    });
    // Viewing ownKeys lets fileKey and fileKeyBytes work the same way for both constructors.
    keyBytes =
        std::string_view(reinterpret_cast<const char*>(ownKeys.data()), ownKeys.size() * sizeof(uint64_t));
}

DeferredFiles::DeferredFiles(std::string_view records, std::string_view keyBytes,
                             std::shared_ptr<const void> holder, const FileOwners::Block* block,
                             size_t blockNumber)
    : records(records), keyBytes(keyBytes), holder(std::move(holder)), block(block),
      blockNumber(blockNumber) {}

uint64_t DeferredFiles::fileKey(size_t index) const {
    uint64_t key;
    // memcpy reads the key whatever the alignment of the bytes, which may lie in a holder's
    // memory.
    memcpy(&key, keyBytes.data() + index * sizeof key, sizeof key);
    return key;
}

bool DeferredFiles::wellFormed(std::string_view records, size_t count) {
    const char* at = records.data();
    const char* const end = at + records.size();
    size_t previousLength = 0;
    for (size_t entry = 0; entry < count; ++entry) {
        size_t shared = 0;
        for (int shift = 0;; shift += 7) {
            // A shift past 56 is refused, so a count has at most nine bytes, or 63 bits.
            if (at == end || shift > 56)
                return false;
            const auto byte = static_cast<unsigned char>(*at++);
            shared |= size_t(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                break;
        }
        const char* nul = static_cast<const char*>(memchr(at, '\0', size_t(end - at)));
        // A shared prefix longer than the previous path could not be rebuilt. `end - nul < 2`
        // means no flags byte follows the NUL.
        if (shared > previousLength || !nul || end - nul < 2)
            return false;
        previousLength = shared + size_t(nul - at);
        at = nul + 1;
        const auto flags = static_cast<unsigned char>(*at++);
        const size_t modeSize = flags & wide_mode ? sizeof(int32_t) : sizeof(uint16_t);
        const auto content = static_cast<content_t>(flags & ~wide_mode);
        // Unknown content kinds are refused here, so walk never meets one.
        if (size_t(end - at) < modeSize || content > LINK_CONTENT)
            return false;
        at += modeSize;
        if (content == MD5_CONTENT) {
            if (end - at < 16)
                return false;
            at += 16;
        } else if (content == LINK_CONTENT) {
            nul = static_cast<const char*>(memchr(at, '\0', size_t(end - at)));
            if (!nul)
                return false;
            at = nul + 1;
        }
    }
    // Bytes left after the last entry make the records malformed too.
    return at == end;
}

void DeferredFiles::makeOnce(const std::function<void()>& make) {
    // If make throws, call_once leaves the flag unset, a later caller runs make again, and nothing
    // is freed.
    std::call_once(once, [&] {
        make();
        records = keyBytes = std::string_view();
        // Swapping with empty ones gives the capacity back, which clear() would keep.
        std::string().swap(ownRecords);
        std::vector<uint64_t>().swap(ownKeys);
        block = nullptr;
        holder.reset();
        // This release store pairs with the acquire load in made(), so a thread that sees true
        // also sees what make did.
        done.store(true, std::memory_order_release);
    });
}
