/*
 * Builds file entries from a path, a mode and either a digest or a link target, and answers the
 * Dependency operations for them by path alone. A path is split at its last slash into two pooled
 * strings, and only those two pieces are used for matching, equality, hashing and printing. The
 * mode only decides whether the content is read as a hexadecimal digest into a slot of the digest
 * pool or kept as pooled link text. The constructors set the path first and the content second.
 */
#include "common/packages/DependencyFile.h"

#include "common/packages/SlotPool.h"
#include "common/runtime/error.h"
#include "common/runtime/md5rep.h"
#include "common/runtime/utf8.h"

#include <cstdio>
#include <cstring>

namespace {

using DigestPool = SlotPool<sizeof(DependencyFile::md5rep_t), true>;
// The pool hands out slots of exactly this size, and setMd5 copies sixteen bytes into each.
static_assert(sizeof(DependencyFile::md5rep_t) == 16, "digest slots are 16 bytes");

// Both shifts are defined only for bits from 1 to 63, which the callers' 11 and 13 keep to.
uint64_t rotateRight(uint64_t p, int bits) {
    return (p >> bits) | (p << (64 - bits));
}

// A table of all 256 byte values, built at compile time, so parseMd5 does one lookup per
// character; -1 marks anything that is not a hexadecimal digit.
struct HexDigits {
    signed char values[256];

    constexpr HexDigits() : values() {
        for (int c = 0; c < 256; ++c)
            values[c] = c >= '0' && c <= '9'   ? static_cast<signed char>(c - '0')
                        : c >= 'a' && c <= 'f' ? static_cast<signed char>(c - 'a' + 10)
                        : c >= 'A' && c <= 'F' ? static_cast<signed char>(c - 'A' + 10)
                                               : -1;
    }
};

// The cast to unsigned char keeps bytes above 127 from indexing below the table; for example 'B'
// gives 11 and 'g' gives -1.
int hexValue(char c) {
    static constexpr HexDigits digits;
    return digits.values[static_cast<unsigned char>(c)];
}

} // namespace

DependencyFile::DependencyFile(const std::string& path, int mode, const std::string& digestOrLink,
                               const Package* master)
    : Dependency(FILE_ENTRY, master), mode(mode) {
    setPath(path);
    // This runs after the initializer list has set mode, because setContent reads mode to choose
    // between digest and link.
    setContent(digestOrLink);
}

DependencyFile::DependencyFile(std::string_view path, int mode, const unsigned char* md5Bytes,
                               std::string_view link, const Package* master)
    : Dependency(FILE_ENTRY, master), mode(mode) {
    setPath(path);
    // A parsed digest goes into a pool slot only for a regular file; for any other type it is
    // turned back into hex text and kept as the link text, as setContent does for a non-regular
    // mode.
    if (md5Bytes && fileType(mode) == REGULAR)
        setMd5(md5Bytes);
    else
        setContent(md5Bytes ? util::md5ToHex(md5Bytes) : std::string(link));
}

void DependencyFile::setPath(std::string_view path) {
    // The split falls after the last slash, so dir keeps its trailing slash and getName only joins
    // the two: "/usr/bin/ls" gives "/usr/bin/" and "ls". A path with no slash becomes the base
    // alone and leaves dir unset.
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        base = PooledString(path);
    } else {
        dir = PooledString(path.substr(0, slash + 1));
        base = PooledString(path.substr(slash + 1));
    }
}

void DependencyFile::setContent(const std::string& digestOrLink) {
    // An empty text leaves md5 null and link unset, so getDigestText then returns the unset link's
    // text.
    if (digestOrLink.empty())
        return;
    if (fileType(mode) == REGULAR) {
        // Parsed before a slot is taken, so a bad digest wastes nothing.
        unsigned char digest[16];
        parseMd5(digestOrLink, digest);
        setMd5(digest);
    } else {
        link = PooledString(digestOrLink);
    }
}

void DependencyFile::setMd5(const unsigned char* digest) {
    auto* slot = static_cast<md5rep_t*>(DigestPool::instance().take());
    memcpy(slot->bytes, digest, sizeof slot->bytes);
    md5 = slot;
}

DependencyFile::DependencyFile(const DependencyFile& other, clone_tag)
    : Dependency(FILE_ENTRY, other.getMaster()), mode(12345), dir(other.dir), base(other.base) {}

DependencyPtr<DependencyFile> DependencyFile::create(const std::string& path, int mode,
                                                     const std::string& digestOrLink, const Package* master) {
    return DependencyPtr<DependencyFile>::share(new DependencyFile(path, mode, digestOrLink, master));
}

DependencyPtr<DependencyFile> DependencyFile::create(std::string_view path, int mode,
                                                     const unsigned char* md5Bytes, std::string_view link,
                                                     const Package* master) {
    return DependencyPtr<DependencyFile>::share(new DependencyFile(path, mode, md5Bytes, link, master));
}

// The mask keeps the type bits of a POSIX st_mode; for example 0100644 masks to 0100000, which has
// no case here and so counts as REGULAR.
DependencyFile::file_type_t DependencyFile::fileType(int mode) {
    switch (mode & 0170000) {
    case 0040000:
        return DIRECTORY;
    case 0120000:
        return SYMLINK;
    case 0020000:
        return CHAR_DEVICE;
    case 0060000:
        return BLOCK_DEVICE;
    case 0140000:
        return SOCKET;
    case 0010000:
        return PIPE;
    default:
        return REGULAR;
    }
}

void DependencyFile::parseMd5(const std::string& text, unsigned char (&digest)[16]) {
    if (text.empty()) {
        memset(digest, 0, sizeof digest);
        return;
    }
    // A 64-digit text is a SHA-256 digest; its first half serves as well for telling files apart.
    if (text.size() != 32 && text.size() != 64)
        throw error(error::internal, 1, 1, 3)
            << "MD5 string size is not 32- " << static_cast<int>(text.size()) << " " << text;
    // Two digits make one byte, high nibble first, so a 64-digit text stops after its first 32
    // digits; "a1…" gives digest[0] = 10 << 4 | 1 = 0xa1.
    for (size_t i = 0; i < 16; ++i) {
        const int high = hexValue(text[2 * i]);
        const int low = hexValue(text[2 * i + 1]);
        // hexValue gives -1 for a non-digit, so the OR is negative exactly when either digit is
        // bad; the message names the first bad one of the pair.
        if ((high | low) < 0) {
            const char bad = text[high < 0 ? 2 * i : 2 * i + 1];
            const unsigned code = static_cast<unsigned char>(bad);
            fprintf(stderr, "%x\n", code);
            throw error(error::internal, 1, 1, 3)
                << "MD5 string contains non-hex symbol: " << bad << " (" << static_cast<int>(code) << ")";
        }
        digest[i] = static_cast<unsigned char>(high << 4 | low);
    }
}

// Only a regular file's digest lives in md5; any other file keeps its content in link.
std::string DependencyFile::getDigestText() const {
    if (!md5)
        return link.str();
    return util::md5ToHex(md5->bytes);
}

std::string DependencyFile::getName() const {
    return std::string(dir.c_str()) + base.c_str();
}

// Any file entry with the same path satisfies this one, and a logical entry never does.
bool DependencyFile::matches(const Dependency* other) const {
    return sameName(other);
}

// The hash mixes the addresses of the pooled directory and base, so two entries that sameName
// accepts hash alike as long as equal pooled strings share an address.
uint64_t DependencyFile::hash() const {
    return rotateRight(dir.address(), 11) * 5 + rotateRight(base.address(), 13) * 3;
}

// The kind is checked before the static_cast, since only a FILE_ENTRY is a DependencyFile.
bool DependencyFile::sameName(const Dependency* other) const {
    if (other->getKind() != FILE_ENTRY)
        return false;
    const auto* b = static_cast<const DependencyFile*>(other);
    return b->dir == dir && b->base == base;
}

// Equality also ignores mode, digest and link.
bool DependencyFile::equals(const Dependency* other) const {
    return sameName(other);
}

// The copy keeps the master and the path but not the digest or the link, and it starts counts of
// its own.
dependency_ptr DependencyFile::clone() const {
    return DependencyPtr<DependencyFile>::share(new DependencyFile(*this, clone_tag()));
}

std::ostream& DependencyFile::print(std::ostream& out) const {
    // Only the path is printed; mode and content never appear.
    return out << utf8::one_line_text(std::string(dir.c_str()) + base.c_str());
}
