#pragma once

#include <functional>
#include <string>

// An empty file under /tmp that a package tool removes as it starts to change packages: apt's hook
// before it runs dpkg, the yum or dnf helper before its transaction. While the file is there the tool has
// changed nothing; once it is gone, or cannot be told there, it may have. The file goes with the object.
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
    std::string filePath;
    std::function<void()> begun;
};
