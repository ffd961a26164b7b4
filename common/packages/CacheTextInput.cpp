#include "common/packages/CacheTextInput.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// The size of a piece, as fgets reads into a buffer of 1023 bytes.
constexpr size_t maxPiece = 1022;

constexpr uint64_t lowBits = 0x0101010101010101ULL;
constexpr uint64_t highBits = 0x8080808080808080ULL;

// The high bit of each zero byte of `word`; below the first zero byte no bit is set, above it
// a borrow may set some.
uint64_t zeroBytes(uint64_t word) {
    return (word - lowBits) & ~word & highBits;
}

// The first newline or NUL at or after `at`, else `end`. Lines are short: eight bytes at a time,
// inline, beats two library scans a line.
const char* findNewlineOrNul(const char* at, const char* end) {
    for (uint64_t word; end - at >= 8; at += 8) {
        memcpy(&word, at, 8);
        const uint64_t found = zeroBytes(word) | zeroBytes(word ^ (lowBits * '\n'));
        if (found) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            return at + __builtin_ctzll(found) / 8;
#else
            break; // the bytes below find it
#endif
        }
    }
    while (at < end && *at != '\n' && *at != '\0')
        ++at;
    return at;
}

} // namespace

bool CacheTextInput::next(std::string_view& piece) {
    bool ended = false;
    nulSeen = false;
    piece = takeBuffered(maxPiece, ended);
    if (!ended) {
        spill.assign(piece);
        while (!ended && peek() != EOF)
            spill.append(takeBuffered(maxPiece - spill.size(), ended));
        // fgets drops what it read before a read error.
        if (spill.empty() || (!ended && ferror_unlocked(file)))
            return false;
        piece = spill;
    }
    if (nulSeen)
        piece = piece.substr(0, piece.find('\0'));
    return true;
}

int CacheTextInput::peek() {
    if (file->_IO_read_ptr < file->_IO_read_end)
        return static_cast<unsigned char>(*file->_IO_read_ptr);
    const int next = getc_unlocked(file);
    if (next != EOF)
        ungetc(next, file);
    return next;
}

std::string_view CacheTextInput::takeBuffered(size_t limit, bool& ended) {
    const char* at = file->_IO_read_ptr;
    const size_t span = std::min<size_t>(file->_IO_read_end - at, limit);
    const char* const end = at + span;
    const char* newline = findNewlineOrNul(at, end);
    if (newline < end && *newline == '\0') {
        nulSeen = true;
        newline = static_cast<const char*>(memchr(newline, '\n', end - newline));
    }
    if (newline == end)
        newline = nullptr;
    const size_t length = newline ? newline + 1 - at : span;
    ended = newline || length == limit;
    file->_IO_read_ptr += length;
    return {at, length};
}
