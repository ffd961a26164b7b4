#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>

class Package;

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
};

// Reads one record of the package cache text: lines of a tag character, ':' and a value, single
// tags (file, name, epoch, version, release, arch, times, size, digest) before the dependency
// lines, ended by an 'X' line.
class PackageCacheReader {
public:
    PackageCacheReader(FILE* file, int* lineCounter);
    PackageCacheReader(const PackageCacheReader&) = delete;
    PackageCacheReader& operator=(const PackageCacheReader&) = delete;

    // Every error carries the number and text of the line it stopped at.
    std::unique_ptr<Package> readRecord();

private:
    // The next line that is not a comment, checked for the "T:" form; false at the end of the file.
    bool readLine();
    void readRecordLines();
    void storeSingleTag();
    void makePackage();
    void readProvide();
    // The value copied for the calls that take a string.
    const std::string& valueString();
    static std::string& scratch();

    CacheTextInput input;
    int* lineCounter;
    std::string line;
    char tag = '\0';
    // Part of `line`.
    std::string_view value;
    std::string valueCopy;
    std::map<char, std::string> singleTags;
    std::unique_ptr<Package> package;
    // The provide being read, with its mode and digest lines.
    std::string provide;
    std::string modeText;
    std::string digestText;
    // File entries of the record, deferred to the package at its end.
    std::string& fileRecords;
    size_t fileCount = 0;
    std::string previousFilePath;
};
