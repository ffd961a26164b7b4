/*
 * Reads one package file through the rpm library and turns its header into this package's name,
 * version, arch, build time and dependency lists. loadConfig runs from each constructor and reads
 * the rpm configuration at most once per process. readInfo opens the file, reads the header and
 * keeps it until return, while Tag pulls single tags out of it as strings or numbers.
 * dependencyTexts joins a triple of name, sense flag and version arrays into texts, and entryAt
 * turns a too-short parallel array into an error rather than a read past its end.
 */
#include "common/packages/RPMPackage.h"

#include "common/packages/DependencyFile.h"
#include "common/packages/RpmLibrary.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/error.h"

#include <rpm/header.h>
#include <rpm/rpmio.h>
#include <rpm/rpmlib.h>
#include <rpm/rpmlog.h>
#include <rpm/rpmtag.h>
#include <rpm/rpmtd.h>
#include <rpm/rpmts.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

// The flag is set only after a successful read, so a failed read throws and the next constructor
// tries again; the mutex makes concurrent first calls wait for a single read.
void RPMPackage::loadConfig() {
    static std::mutex lock;
    static bool loaded = false;
    std::lock_guard<std::mutex> hold(lock);
    if (loaded)
        return;
    // Null arguments leave the configuration files and the target to the library's defaults.
    if (RPM_FUNCTION(rpmReadConfigFiles)(nullptr, nullptr) != 0) {
        Log::stream(1, true) << "RPM_FUNCTION(rpmReadConfigFiles)() failed.";
        throw error(error::system, 1, 1, 2) << Messages().getMessage("err_rpm_read_config");
    }
    loaded = true;
}

namespace {

// Returned by value for callers to throw when a string tag or entry is missing.
error missingValue() {
    return error(error::internal, 1, 1, 2) << "can't get header";
}

error missingNumber() {
    return error(error::internal, 1, 1, 2) << "can't get uint32 header";
}

// One tag of a header, copied out so that it outlives the header.
class Tag {
public:
    // A failed get only marks the tag absent; whether absence is an error is decided by the
    // accessor called: strings and numbers yield nothing, string throws.
    Tag(Header header, rpmTagVal tag) : data(RPM_FUNCTION(rpmtdNew)()) {
        present = RPM_FUNCTION(headerGet)(header, tag, data, HEADERGET_MINMEM) != 0;
    }
    Tag(const Tag&) = delete;
    Tag& operator=(const Tag&) = delete;
    ~Tag() {
        RPM_FUNCTION(rpmtdFreeData)(data);
        RPM_FUNCTION(rpmtdFree)(data);
    }

    // An absent array tag has no entries.
    std::vector<std::string> strings() const {
        std::vector<std::string> values;
        if (!present)
            return values;
        // Rewinds the iteration, so each call reads from the first entry again.
        RPM_FUNCTION(rpmtdInit)(data);
        while (const char* value = RPM_FUNCTION(rpmtdNextString)(data))
            values.emplace_back(value);
        return values;
    }
    std::vector<uint32_t> numbers() const {
        std::vector<uint32_t> values;
        if (!present)
            return values;
        RPM_FUNCTION(rpmtdInit)(data);
        // Entries are taken as 32-bit or 16-bit numbers, so 16-bit tags such as file modes widen
        // into the same vector; any other type throws.
        while (RPM_FUNCTION(rpmtdNext)(data) >= 0) {
            if (const uint32_t* value = RPM_FUNCTION(rpmtdGetUint32)(data))
                values.push_back(*value);
            else if (const uint16_t* small = RPM_FUNCTION(rpmtdGetUint16)(data))
                values.push_back(*small);
            else
                throw missingNumber();
        }
        return values;
    }
    std::string string() const {
        // An absent tag or a non-string value throws.
        const char* value = present ? RPM_FUNCTION(rpmtdGetString)(data) : nullptr;
        if (!value)
            throw missingValue();
        return value;
    }
    bool has() const { return present; }

private:
    rpmtd data;
    bool present;
};

// Parallel header arrays may be shorter than the one driving a loop; an index past the end throws
// instead of reading outside the vector.
const std::string& entryAt(const std::vector<std::string>& values, size_t index) {
    if (index >= values.size())
        throw missingValue();
    return values[index];
}

uint32_t entryAt(const std::vector<uint32_t>& values, size_t index) {
    if (index >= values.size())
        throw missingNumber();
    return values[index];
}

// "name", or "name <op> version" with the operator made of the sense bits.
std::vector<std::string> dependencyTexts(Header header, rpmTagVal nameTag, rpmTagVal flagsTag,
                                         rpmTagVal versionTag) {
    // The names array sets the count, and flags and versions need at least as many entries or
    // entryAt throws. For names {"libc.so.6", "bash"}, versions {"", "5.1"} and bash's flags
    // GREATER|EQUAL, the texts are "libc.so.6" and "bash >= 5.1"; an empty version gives the bare
    // name whatever its flags.
    std::vector<std::string> names = Tag(header, nameTag).strings();
    std::vector<uint32_t> flags = Tag(header, flagsTag).numbers();
    std::vector<std::string> versions = Tag(header, versionTag).strings();
    std::vector<std::string> texts;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& version = entryAt(versions, i);
        uint32_t sense = entryAt(flags, i);
        if (version.empty()) {
            texts.push_back(names[i]);
            continue;
        }
        std::string relation;
        if (sense & RPMSENSE_LESS)
            relation += '<';
        if (sense & RPMSENSE_GREATER)
            relation += '>';
        if (sense & RPMSENSE_EQUAL)
            relation += '=';
        texts.push_back(names[i] + " " + relation + " " + version);
    }
    return texts;
}

} // namespace

RPMPackage::RPMPackage(const std::string& name, const std::string& versionText) : Package(name, versionText) {
    loadConfig();
}

RPMPackage::~RPMPackage() = default;

void RPMPackage::readInfo() {
    const std::string path(getFileName());
    error failure = error(error::system, 1, 1, 2) << Messages().format("err_pkgread", path);

    FD_t fd = RPM_FUNCTION(Fopen)(path.c_str(), "r");
    // Without a descriptor errno holds the reason; with one, the stream's own error text is used
    // and the stream is closed before throwing.
    if (!fd || RPM_FUNCTION(Ferror)(fd)) {
        failure << ": " << (fd ? RPM_FUNCTION(Fstrerror)(fd) : strerror(errno));
        if (fd)
            RPM_FUNCTION(Fclose)(fd);
        throw failure;
    }
    rpmts ts = RPM_FUNCTION(rpmtsCreate)();
    Header header = nullptr;
    rpmRC result = RPM_FUNCTION(rpmReadPackageFile)(ts, fd, path.c_str(), &header);
    RPM_FUNCTION(Fclose)(fd);
    RPM_FUNCTION(rpmtsFree)(ts);
    // A signature whose key is unavailable still yields a usable header; any other result except
    // OK throws with the library's last log message.
    if (result != RPMRC_OK && result != RPMRC_NOKEY) {
        const char* reason = RPM_FUNCTION(rpmlogMessage)();
        RPM_FUNCTION(headerFree)(header);
        failure << ": " << (reason ? reason : "");
        throw failure;
    }
    // From here every exit, including throws from Tag and entryAt, frees the header.
    struct HeaderHold {
        Header header;
        ~HeaderHold() { RPM_FUNCTION(headerFree)(header); }
    } hold{header};

    setName(Tag(header, RPMTAG_NAME).string());
    auto version = std::make_unique<Version>(Tag(header, RPMTAG_VERSION).string());
    // The epoch is optional: its first entry is used, and hasEpoch set, only when the tag is
    // present.
    Tag epoch(header, RPMTAG_EPOCH);
    if (epoch.has()) {
        version->epoch = entryAt(epoch.numbers(), 0);
        version->hasEpoch = true;
    }
    std::string release = Tag(header, RPMTAG_RELEASE).string();
    version->setRelease(release.c_str());
    setVersion(std::move(version));
    setArch(Tag(header, RPMTAG_ARCH).string());
    setBuildTime(static_cast<int64_t>(entryAt(Tag(header, RPMTAG_BUILDTIME).numbers(), 0)));
    // Only checks that the summary is present, throwing when it is not; the text itself is
    // dropped.
    Tag(header, RPMTAG_SUMMARY).string();

    // Texts and paths are kept whole, however long.
    for (const std::string& text :
         dependencyTexts(header, RPMTAG_REQUIRENAME, RPMTAG_REQUIREFLAGS, RPMTAG_REQUIREVERSION))
        addRequire(text);
    for (const std::string& text :
         dependencyTexts(header, RPMTAG_PROVIDENAME, RPMTAG_PROVIDEFLAGS, RPMTAG_PROVIDEVERSION))
        addProvide(text);

    // Digests and directory indexes must have one entry per file before any path is built.
    std::vector<std::string> digests = Tag(header, RPMTAG_FILEMD5S).strings();
    std::vector<uint32_t> dirIndexes = Tag(header, RPMTAG_DIRINDEXES).numbers();
    if (digests.size() != dirIndexes.size())
        throw internal_error("common/RPMPackage", 275);
    std::vector<std::string> baseNames = Tag(header, RPMTAG_BASENAMES).strings();
    std::vector<std::string> dirNames = Tag(header, RPMTAG_DIRNAMES).strings();
    std::vector<uint32_t> modes = Tag(header, RPMTAG_FILEMODES).numbers();
    std::vector<std::string> links = Tag(header, RPMTAG_FILELINKTOS).strings();
    for (size_t i = 0; i < baseNames.size(); ++i) {
        // The path joins the directory picked by the file's index with its base name:
        // dirIndexes[i] = 1, dirNames {"/", "/usr/bin/"} and base "ls" give "/usr/bin/ls".
        std::string filePath = entryAt(dirNames, entryAt(dirIndexes, i)) + baseNames[i];
        int mode = static_cast<int>(entryAt(modes, i));
        bool link = DependencyFile::fileType(mode) == DependencyFile::SYMLINK;
        // A symlink's entry carries its link target in place of a digest.
        const std::string& content = link ? entryAt(links, i) : entryAt(digests, i);
        addProvide(DependencyFile::create(filePath, mode, content, this));
    }

    for (const std::string& text :
         dependencyTexts(header, RPMTAG_CONFLICTNAME, RPMTAG_CONFLICTFLAGS, RPMTAG_CONFLICTVERSION))
        addConflict(text);
    for (const std::string& text :
         dependencyTexts(header, RPMTAG_OBSOLETENAME, RPMTAG_OBSOLETEFLAGS, RPMTAG_OBSOLETEVERSION))
        addObsolete(text);

    readFileStat();
}
