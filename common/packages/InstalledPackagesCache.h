#pragma once

#include "common/packages/Package.h"
#include "common/packages/Repository.h"

#include <cstdio>
#include <string>
#include <vector>

class Source;

// A binary copy of the packages an installed-package source read, with their file entries and
// file-owner keys, in one file that is valid only for the package database state it was made
// from. The file is private to its owner and written through a temporary file; one that is
// missing, foreign, truncated, corrupted or made for another state is ignored.
//
// Layout, in the machine's byte order: the header (magic "MXLPKGC1", byte-order mark 0x01020304,
// format version, then the lengths of the state key, the record text and the file section, the
// package count, the number of index keys and TextDigest::of all that follows the header), the
// state key, the packages' cache text without their file entries, per package the file count, the
// length of its encoded file entries (DeferredFiles), those entries and one file-owner key per
// entry; then zero bytes up to a multiple of eight from the start of the file and the index of the
// file owners of all packages (FileOwners::Block), numbered in cache order.
class InstalledPackagesCache {
public:
    // The state key is taken now from `producer` (what turns the database into cache text, such as
    // the query that reads it, so that another query never takes this one's text) and from the files
    // and directories the database keeps (PackageDatabaseState).
    InstalledPackagesCache(std::string path, std::vector<std::string> databasePaths,
                           const std::string& producer);

    // Adds the cached packages as Repository::addPackages does; false, adding nothing, when the
    // cache cannot serve the state. The packages' file entries are read in place from the mapped
    // file, which stays mapped while a package refers to it: fresh memory costs more than the
    // kernel's copy of the file. The file is only ever replaced through a rename, never rewritten,
    // so the mapped bytes stay those that were checked.
    bool addTo(Repository& repository, Package::type_t type, Repository::dups_mode_t dupsMode,
               Source* source) const;
    // Reads package cache text as Repository::addFromCache does, then keeps the packages read in
    // the cache unless the database changed meanwhile; a failure to write is only logged.
    void addFromText(FILE* text, Repository& repository, Package::type_t type,
                     Repository::dups_mode_t dupsMode, Source* source) const;

private:
    void write(const std::string& recordText, const std::string& fileSection,
               const std::vector<uint64_t>& index, size_t count) const;
    std::string currentStateKey() const;

    std::string path;
    std::vector<std::string> databasePaths;
    std::string producerKey;
    std::string stateKey;
};
