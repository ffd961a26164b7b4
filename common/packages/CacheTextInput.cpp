#include "common/packages/CacheTextInput.h"

#include <algorithm>
#include <cstring>

namespace {

// The size of a piece, as fgets reads into a buffer of 1023 bytes.
constexpr size_t maxPiece = 1022;

} // namespace

bool CacheTextInput::next(std::string_view& piece) {
    bool ended = false;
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
    const char* newline = span > 0 ? static_cast<const char*>(memchr(at, '\n', span)) : nullptr;
    const size_t length = newline ? newline + 1 - at : span;
    ended = newline || length == limit;
    file->_IO_read_ptr += length;
    return {at, length};
}
