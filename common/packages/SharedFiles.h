#pragma once

#include "common/packages/DeferredFiles.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class FileOwners;
class Package;

// The file entries whose path digest more than one package has, not all as directories, with
// what each says of the file, read without making the packages' deferred file entries.
class SharedFiles {
public:
    struct File {
        // The package the entry names as its master.
        const Package* master;
        std::string path;
        int mode;
        bool hasMd5;
        unsigned char md5[16];
        std::string link;
        uint64_t digest;

        File(const DeferredFiles::Entry& entry, const Package* master);
        // The same link, and the same digest when both have one.
        bool sameContent(const File& other) const;
    };

    explicit SharedFiles(const FileOwners& owners);

    // The package's entries of such digests, in the order of its provides.
    std::pair<const File*, const File*> filesOf(const Package* package) const;
    // Every entry with the file's path, the file itself included: by package in list order, then in
    // the order of each package's provides.
    template <class Visit> void visitSamePath(const File& file, Visit&& visit) const {
        auto found = byDigest.find(file.digest);
        for (size_t at : found->second)
            if (files[at].path == file.path)
                visit(files[at]);
    }

private:
    std::vector<File> files;
    // Where each package's entries start and end in `files`.
    std::unordered_map<const Package*, std::pair<size_t, size_t>> byPackage;
    std::unordered_map<uint64_t, std::vector<size_t>> byDigest;
};
