#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// The lines of a FILE as fgets would give them into a buffer of 1023 bytes, taken straight from the
// FILE's own buffer: a line longer than 1022 bytes comes in pieces, and a piece ends at a NUL. The
// FILE stays positioned right after the last piece taken, for pipes as well, so other readers may
// go on from there. Uses glibc's FILE buffer pointers, as its getc_unlocked macro does.
class CacheTextInput {
public:
    explicit CacheTextInput(FILE* file) : file(file) {}

    // The next piece, with its newline if it has one, valid until the next call; false at the end of
    // the file or at a read error.
    bool next(std::string_view& piece);
    // The next byte without taking it, or EOF.
    int peek();

private:
    // Takes the buffered bytes of a piece, at most `limit`; `ended` tells whether the piece ends there.
    std::string_view takeBuffered(size_t limit, bool& ended);

    FILE* file;
    // A piece that went on past the bytes buffered, put together.
    std::string spill;
    // Whether the piece being taken holds a NUL.
    bool nulSeen = false;
};
