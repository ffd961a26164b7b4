#pragma once

#include "common/packages/CacheTextInput.h"

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>

class Package;

// Reads one record of the package cache text: lines of a tag character, ':' and a value, single
// tags (file, name, epoch, version, release, arch, times, size, digest) before the dependency
// lines, ended by an 'X' line.
class PackageCacheReader {
public:
    // With `recordText`, the record's lines but its file entries are appended there, as read; a
    // record made of that text alone reads back the same but for the file entries.
    PackageCacheReader(FILE* file, int* lineCounter, std::string* recordText = nullptr);
    PackageCacheReader(const PackageCacheReader&) = delete;
    PackageCacheReader& operator=(const PackageCacheReader&) = delete;

    // Skips the blank space before a record; false at the end of the file.
    static bool atRecord(FILE* file);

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
    std::string* recordText;
    // Where the last line read starts in the record text.
    size_t lineTextStart = 0;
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
    // Lines of the record read so far.
    size_t recordLines = 0;
    std::string previousFilePath;
};
