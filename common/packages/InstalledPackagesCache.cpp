#include "common/packages/InstalledPackagesCache.h"

#include "common/packages/DeferredFiles.h"
#include "common/packages/PackageCacheReader.h"
#include "common/packages/PackageDatabaseState.h"
#include "common/packages/TextDigest.h"
#include "common/runtime/Log.h"
#include "common/runtime/error.h"
#include "common/runtime/fileops.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr char magic[8] = {'M', 'X', 'L', 'P', 'K', 'G', 'C', '1'};
constexpr uint32_t byteOrderMark = 0x01020304;
// Raised whenever the layout, the file-entry encoding or the path digest changes.
constexpr uint32_t formatVersion = 3;

struct Header {
    char magic[8];
    uint32_t byteOrder;
    uint32_t version;
    uint64_t keyLength;
    uint64_t textLength;
    uint64_t filesLength;
    uint64_t packageCount;
    uint64_t indexCount;
    uint64_t digest;
};

// The zero bytes after `length` bytes of a file that bring the next part to a multiple of eight.
size_t paddingAfter(size_t length) {
    return (8 - length % 8) % 8;
}

template <class T> void put(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Bounds-checked reading of the file section.
class Cursor {
public:
    explicit Cursor(std::string_view bytes) : at(bytes.data()), end(bytes.data() + bytes.size()) {}
    bool take(uint64_t& value) {
        if (size_t(end - at) < sizeof value)
            return false;
        memcpy(&value, at, sizeof value);
        at += sizeof value;
        return true;
    }
    bool take(std::string_view& bytes, uint64_t length) {
        if (uint64_t(end - at) < length)
            return false;
        bytes = std::string_view(at, size_t(length));
        at += length;
        return true;
    }
    bool atEnd() const { return at == end; }

private:
    const char* at;
    const char* end;
};

// A whole file read into memory of its own, read-only once filled, with the index of file owners found
// in it. Read rather than mapped: the first touch of every small page of a file mapping is costly
// where page tables are shadowed, and a file cut short under a mapping would end the process.
class Mapping {
public:
    explicit Mapping(size_t size)
        : size(size), capacity((size + hugePage - 1) / hugePage * hugePage),
          data(mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {
        if (data != MAP_FAILED)
            madvise(data, capacity, MADV_HUGEPAGE);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() {
        if (data != MAP_FAILED)
            munmap(data, capacity);
    }

    // Fills the memory with exactly `size` bytes of the file; false when it holds fewer or more.
    bool fill(int fd) {
        if (data == MAP_FAILED)
            return false;
        char* const start = static_cast<char*>(data);
        size_t filled = 0;
        while (filled < size) {
            const ssize_t got = read(fd, start + filled, size - filled);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            filled += size_t(got);
        }
        char extra;
        return read(fd, &extra, 1) == 0 && mprotect(data, capacity, PROT_READ) == 0;
    }

    std::string_view bytes() const { return {static_cast<const char*>(data), size}; }

    FileOwners::Block block;

private:
    static constexpr size_t hugePage = 2 << 20;
    size_t size;
    size_t capacity;
    void* data;
};

// The cache file read when it is a regular file of ours that nobody else may write or read.
std::shared_ptr<Mapping> readPrivateFile(const std::string& path) {
    // Not blocked by a FIFO put in its place.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd == -1)
        return nullptr;
    struct stat st;
    std::shared_ptr<Mapping> mapping;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && !(st.st_mode & 077) &&
        st.st_size >= off_t(sizeof(Header))) {
        mapping = std::make_shared<Mapping>(size_t(st.st_size));
        if (!mapping->fill(fd))
            mapping.reset();
    }
    close(fd);
    if (!mapping)
        Log::stream(2, true) << "Installed-packages cache " << path
                             << " is not a private file of ours, or shorter than its header, or unreadable";
    return mapping;
}

// The packages of the cache, or none when any part of it does not hold.
class CacheContent {
public:
    CacheContent(std::string_view bytes, const std::string& stateKey) {
        Header header;
        memcpy(&header, bytes.data(), sizeof header);
        const std::string_view body = bytes.substr(sizeof header);
        if (memcmp(header.magic, magic, sizeof magic) != 0 || header.byteOrder != byteOrderMark ||
            header.version != formatVersion || header.keyLength != stateKey.size() ||
            header.keyLength > body.size() || header.textLength > body.size() - header.keyLength ||
            header.filesLength > body.size() - header.keyLength - header.textLength ||
            !holdsIndex(header, body.size()) || TextDigest::of(body) != header.digest ||
            body.substr(0, stateKey.size()) != stateKey)
            return;
        text = body.substr(header.keyLength, header.textLength);
        files = body.substr(header.keyLength + header.textLength, header.filesLength);
        count = header.packageCount;
        index = {reinterpret_cast<const uint64_t*>(bytes.data() + bytes.size()) - header.indexCount,
                 header.indexCount, count};
        valid = true;
    }

    // Reads every package; false when one does not read back. The packages' file entries stay in
    // the mapped bytes, which `mapping` keeps.
    bool read(std::vector<std::unique_ptr<Package>>& packages,
              const std::shared_ptr<Mapping>& mapping) const {
        if (!valid || count > files.size() / (2 * sizeof(uint64_t)) || count > FileOwners::maxPackages)
            return false;
        mapping->block = index;
        // Per package: the number of its entries and the sum of what the index keeps of them.
        std::vector<std::pair<uint64_t, uint64_t>> expected(count);
        std::unique_ptr<FILE, int (*)(FILE*)> textFile(
            fmemopen(const_cast<char*>(text.data()), text.size(), "r"), fclose);
        if (!textFile)
            return false;
        Cursor cursor(files);
        int lineCounter = 0;
        try {
            for (uint64_t i = 0; i < count; ++i) {
                std::unique_ptr<Package> package =
                    PackageCacheReader(textFile.get(), &lineCounter).readRecord();
                if (!package || !readFiles(cursor, *package, mapping, i, expected[i]))
                    return false;
                packages.push_back(std::move(package));
            }
        } catch (const error& e) {
            Log::stream(2, true) << "Installed-packages cache record does not read back: " << e.getText();
            return false;
        }
        return cursor.atEnd() && fgetc(textFile.get()) == EOF && indexMatches(expected);
    }

private:
    // With the file section of that many bytes behind the other parts, room for exactly the index
    // behind it, eight bytes apart from the start of the file.
    static bool holdsIndex(const Header& header, size_t bodySize) {
        const size_t parts = sizeof header + header.keyLength + header.textLength + header.filesLength;
        const size_t rest = sizeof header + bodySize - parts;
        const size_t padding = paddingAfter(parts);
        return rest >= padding && (rest - padding) % sizeof(uint64_t) == 0 &&
               (rest - padding) / sizeof(uint64_t) == header.indexCount;
    }

    // Whether the index holds, in order, the entries of exactly the packages read.
    bool indexMatches(const std::vector<std::pair<uint64_t, uint64_t>>& expected) const {
        std::vector<std::pair<uint64_t, uint64_t>> found(count);
        for (size_t at = 0; at < index.count; ++at) {
            const uint64_t number = FileOwners::ownerNumber(index.keys[at]);
            if (number >= count || (at > 0 && index.keys[at - 1] > index.keys[at]))
                return false;
            ++found[number].first;
            found[number].second += index.keys[at];
        }
        return found == expected;
    }

    static bool readFiles(Cursor& cursor, Package& package, const std::shared_ptr<Mapping>& mapping,
                          uint64_t number, std::pair<uint64_t, uint64_t>& indexed) {
        uint64_t fileCount;
        uint64_t recordsLength;
        std::string_view records;
        std::string_view keys;
        if (!cursor.take(fileCount) || !cursor.take(recordsLength) || !cursor.take(records, recordsLength) ||
            fileCount > SIZE_MAX / sizeof(uint64_t) || !cursor.take(keys, fileCount * sizeof(uint64_t)) ||
            !DeferredFiles::wellFormed(records, fileCount))
            return false;
        package.deferFiles(records, keys, mapping, &mapping->block, number);
        const DeferredFiles* files = package.unmadeFiles();
        indexed.first = fileCount;
        for (size_t at = 0; at < fileCount; ++at)
            indexed.second += FileOwners::ownerKey(files->fileKey(at), static_cast<uint32_t>(number));
        return true;
    }

    std::string_view text;
    std::string_view files;
    uint64_t count = 0;
    FileOwners::Block index;
    bool valid = false;
};

// The package's entries in the file section, and what the index keeps of them.
void appendFiles(std::string& fileSection, std::vector<uint64_t>& index, const Package& package,
                 size_t number) {
    const DeferredFiles* files = package.unmadeFiles();
    const std::string_view records = files ? files->encoded() : std::string_view();
    put<uint64_t>(fileSection, files ? files->size() : 0);
    put<uint64_t>(fileSection, records.size());
    fileSection += records;
    if (!files)
        return;
    fileSection += files->fileKeyBytes();
    if (number < FileOwners::maxPackages)
        for (size_t at = 0; at < files->size(); ++at)
            index.push_back(FileOwners::ownerKey(files->fileKey(at), static_cast<uint32_t>(number)));
}

} // namespace

InstalledPackagesCache::InstalledPackagesCache(std::string path, std::vector<std::string> databasePaths,
                                               const std::string& producer)
    : path(std::move(path)), databasePaths(std::move(databasePaths)),
      producerKey("producer " + std::to_string(producer.size()) + ":" + producer + "\n"),
      stateKey(currentStateKey()) {}

std::string InstalledPackagesCache::currentStateKey() const {
    return producerKey + PackageDatabaseState::describe(databasePaths);
}

bool InstalledPackagesCache::addTo(Repository& repository, Package::type_t type,
                                   Repository::dups_mode_t dupsMode, Source* source) const {
    const std::shared_ptr<Mapping> mapping = readPrivateFile(path);
    if (!mapping)
        return false;
    std::vector<std::unique_ptr<Package>> packages;
    if (!CacheContent(mapping->bytes(), stateKey).read(packages, mapping)) {
        Log::stream(2, true) << "Installed-packages cache " << path << " does not serve this state";
        return false;
    }
    Log::stream(2, true) << "Installed packages read from the cache " << path;
    size_t next = 0;
    repository.addPackages([&]() { return next < packages.size() ? std::move(packages[next++]) : nullptr; },
                           type, dupsMode, source);
    return true;
}

void InstalledPackagesCache::addFromText(FILE* text, Repository& repository, Package::type_t type,
                                         Repository::dups_mode_t dupsMode, Source* source) const {
    std::string recordText;
    std::string fileSection;
    std::vector<uint64_t> index;
    size_t count = 0;
    int lineCounter = 0;
    repository.addPackages(
        [&]() -> std::unique_ptr<Package> {
            if (!PackageCacheReader::atRecord(text))
                return nullptr;
            std::unique_ptr<Package> package =
                PackageCacheReader(text, &lineCounter, &recordText).readRecord();
            // Taken before the repository may make the entries.
            appendFiles(fileSection, index, *package, count);
            ++count;
            return package;
        },
        type, dupsMode, source);
    if (currentStateKey() != stateKey) {
        Log::stream(2, true) << "The package database changed while read: no installed-packages cache";
        return;
    }
    FileOwners::sortKeys(index);
    write(recordText, fileSection, index, count);
}

void InstalledPackagesCache::write(const std::string& recordText, const std::string& fileSection,
                                   const std::vector<uint64_t>& index, size_t count) const {
    Header header{};
    memcpy(header.magic, magic, sizeof magic);
    header.byteOrder = byteOrderMark;
    header.version = formatVersion;
    header.keyLength = stateKey.size();
    header.textLength = recordText.size();
    header.filesLength = fileSection.size();
    header.packageCount = count;
    header.indexCount = index.size();
    std::string content(sizeof header, '\0');
    const size_t parts = sizeof header + stateKey.size() + recordText.size() + fileSection.size();
    content.reserve(parts + paddingAfter(parts) + index.size() * sizeof(uint64_t));
    content += stateKey;
    content += recordText;
    content += fileSection;
    content.append(paddingAfter(parts), '\0');
    content.append(reinterpret_cast<const char*>(index.data()), index.size() * sizeof(uint64_t));
    header.digest = TextDigest::of(std::string_view(content).substr(sizeof header));
    memcpy(&content[0], &header, sizeof header);
    try {
        const std::string directory = fileops::parent_path(path);
        if (!directory.empty() && mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
            throw error(error::system, 1, 1, 2) << "cannot make " << directory << ": " << strerror(errno);
        fileops::write_file(path, content, 0600);
    } catch (const error& e) {
        Log::stream(2, true) << "Installed-packages cache " << path << " not written: " << e.getText();
    }
}
