#pragma once

#include "common/packages/FileOwners.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// The file entries of a package as a package cache lists them, kept compact until the package's
// provides are first asked for: most runs never look at the files of most packages.
class DeferredFiles {
public:
    struct Entry {
        std::string_view path;
        int mode;
        // FileOwners::digestOf the path.
        uint64_t pathDigest;
        // The content digest of a regular file, or null.
        const unsigned char* md5;
        // The link target of anything else; may be empty.
        std::string_view link;
    };
    using visitor_t = std::function<void(const Entry& entry)>;

    // Appends one entry to the encoded text of one package. `previousPath` is the path of the entry
    // before (empty at the first) and becomes this one's. Checks the digest as the file entry itself
    // would, so that a bad one is reported while reading.
    static void encode(std::string& records, std::string& previousPath, const std::string& path, int mode,
                       const std::string& digestOrLink);

    // The `count` entries encode() wrote; their file-owner keys are worked out here.
    DeferredFiles(std::string records, size_t count);
    // Entries and the keys fileKeyBytes() gave for them, read in place from memory that `holder`
    // keeps, unchanged, for as long as it is held: nothing is copied. The package is `blockNumber`
    // of the packages that `block`, which the holder keeps as well, indexes, if any.
    DeferredFiles(std::string_view records, std::string_view keyBytes, std::shared_ptr<const void> holder,
                  const FileOwners::Block* block, size_t blockNumber);
    DeferredFiles(const DeferredFiles&) = delete;
    DeferredFiles& operator=(const DeferredFiles&) = delete;

    // In the order encoded; nothing once made.
    void visit(const visitor_t& visitor) const;
    // FileOwners::entryKey of the entry at that index, in the order encoded.
    uint64_t fileKey(size_t index) const;
    // Every key in the machine's byte order, as the constructor with a holder takes them; empty once
    // made.
    std::string_view fileKeyBytes() const { return keyBytes; }
    // What encode() wrote; empty once made.
    std::string_view encoded() const { return records; }
    // Whether `records` decodes into exactly `count` entries without reading past its end.
    static bool wellFormed(std::string_view records, size_t count);
    // Runs `make` once, whoever asks first, then frees the records.
    void makeOnce(const std::function<void()>& make);
    // The index of the package's entries with those of the packages read with it, and the package's
    // number there; null when there is none, or once made.
    const FileOwners::Block* keyBlock() const { return block; }
    size_t keyBlockNumber() const { return blockNumber; }
    // Whether makeOnce has run.
    bool made() const { return done.load(std::memory_order_acquire); }
    size_t size() const { return keyBytes.size() / sizeof(uint64_t); }

private:
    enum content_t : unsigned char { NO_CONTENT, MD5_CONTENT, LINK_CONTENT };
    // Beside the content_t in its byte: the mode does not fit 16 bits.
    static constexpr unsigned char wide_mode = 0x80;

    // Decodes every entry.
    template <class Visit> void walk(Visit&& visit) const;

    // Per entry: the length of the path's prefix shared with the entry before (seven bits a byte),
    // the rest of the path and '\0', a content_t byte with the wide_mode flag, the mode (2 bytes, or 4
    // when wide), then 16 digest bytes or the link text and '\0'.
    std::string_view records;
    std::string_view keyBytes;
    // What the views read: the strings below, or what the holder keeps.
    std::string ownRecords;
    std::vector<uint64_t> ownKeys;
    std::shared_ptr<const void> holder;
    const FileOwners::Block* block = nullptr;
    size_t blockNumber = 0;
    std::once_flag once;
    std::atomic<bool> done{false};
};
