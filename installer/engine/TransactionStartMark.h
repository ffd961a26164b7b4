#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

// An empty file under /tmp that a package tool removes as it starts to change packages: the last of apt's
// hooks before dpkg, the yum or dnf helper before its transaction. While the file is there the tool has
// changed nothing; once it is gone, or cannot be told there, it may have. The object holds the file open and
// asks it, not its name, which anyone may take in /tmp once the file is gone. The file goes with the object.
class TransactionStartMark {
public:
    // `begun` is called when the object goes and the file is gone. Raises (4, 1, 1, 2) when the file
    // cannot be made.
    explicit TransactionStartMark(std::function<void()> begun);
    TransactionStartMark(const TransactionStartMark&) = delete;
    TransactionStartMark& operator=(const TransactionStartMark&) = delete;
    ~TransactionStartMark();

    const std::string& path() const { return filePath; }
    // Whether the tool has begun, or may have begun, its changes.
    bool removed() const;

private:
    // Whether the path names the file this object made.
    bool pathNamesTheMark() const;

    std::string filePath;
    int fd = -1;
    std::function<void()> begun;
};
