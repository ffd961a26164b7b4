/*
 * Copies the files of one build description from a source through a FileFetcher. The constructor
 * fetches and parses the description relative to the fetcher it is given. run() then works in
 * order. First, for Debian builds, it mirrors the APT repositories while the fetcher is still at
 * that position. Next it moves the fetcher into the description's directory for good. It then
 * mirrors package and headers files, recursing into included descriptions with a nested
 * BuildMirror. Last, for RPM builds, it copies the repodata that repomd.xml names. Sub-steps add
 * their own subdirectory offsets on a FileFetcher made from the member one.
 */
#include "installer/sources/BuildMirror.h"

#include "common/packages/DebPackage.h"
#include "common/packages/Package.h"
#include "common/packages/RPMPackage.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/SystemCmd.h"
#include "common/runtime/error.h"
#include "common/runtime/fileops.h"
#include "common/runtime/md5rep.h"
#include "common/runtime/tinybind.h"
#include "common/runtime/utf8.h"
#include "common/runtime/util.h"
#include "installer/catalogue/BuildInfFile.h"
#include "installer/fetch/http_error.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

// Signatures and release files that a repository may lack.
void fetchIfPresent(FileFetcher& fetcher, const std::string& name) {
    // Only a 404 is tolerated and logged; any other HTTP failure propagates out of run().
    try {
        fetcher.getFile(name);
    } catch (const http_error& failure) {
        if (failure.getCode() != 404)
            throw;
        Log::stream(3, true) << "DEBUG: mirror: the server has no " << utf8::one_line_text(name);
    }
}

// One package file that a Packages index lists.
struct pool_file_t {
    std::string name;
    std::string md5;
    uint64_t size = 0;
};

// Strips the field name and the blanks around the value: "Size: 1234" gives "1234". The caller has
// already checked that the line begins with `field`.
std::string fieldValue(const std::string& line, const std::string& field) {
    return util::trim(line.substr(field.size()));
}

// Bounds on a decompressed Packages index: Debian's own main index is about 60 MiB, with lines of a
// few KiB.
const size_t max_index_bytes = size_t(256) << 20;
const size_t max_index_line = size_t(1) << 20;

error oversizedIndex(const std::string& local, const char* what, size_t cap) {
    return error(error::repository, 1, 1, 2)
           << "The package index " << util::escape_c_string(local) << " has " << what << " longer than "
           << std::to_string(cap) << " bytes";
}

// Calls `take` with every line of `stream`, without its line end.
void forEachIndexLine(const std::string& local, FILE* stream,
                      const std::function<void(const std::string&)>& take) {
    std::string line;
    size_t total = 0;
    char chunk[65536];
    // Lines may cross chunk boundaries because `line` keeps the unfinished tail. A chunk ending in
    // "ab\ncd" passes "ab" on and carries "cd" into the next read.
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, stream)) > 0;) {
        total += got;
        // Counts decompressed bytes, so the 256 MiB cap trips on the chunk that crosses it, before
        // the rest of the index is read.
        if (total > max_index_bytes)
            throw oversizedIndex(local, "a text", max_index_bytes);
        for (size_t at = 0; at < got;) {
            const char* end = static_cast<const char*>(memchr(chunk + at, '\n', got - at));
            const size_t stop = end ? size_t(end - chunk) : got;
            line.append(chunk + at, stop - at);
            // Checked while the line is still being assembled, so text without line feeds cannot
            // grow past 1 MiB across chunks.
            if (line.size() > max_index_line)
                throw oversizedIndex(local, "a line", max_index_line);
            at = stop;
            if (end) {
                take(line);
                line.clear();
                ++at;
            }
        }
    }
    if (!line.empty())
        take(line);
}

std::vector<pool_file_t> readPackagesIndex(const std::string& local) {
    std::vector<pool_file_t> files;
    pool_file_t entry;
    // Stanzas are separated by blank lines. A stanza without a Filename field is dropped, and the
    // entry is reset after each stanza, so an MD5sum or Size never carries over into the next one.
    auto finishEntry = [&] {
        if (!entry.name.empty())
            files.push_back(entry);
        entry = pool_file_t();
    };
    // The path is shell-quoted because the command goes through the shell. gunzip writes the
    // decompressed index to the pipe that forEachIndexLine reads.
    SystemCmd gunzip("gunzip --stdout -- " + util::shell_quote(local), SystemCmd::mode_read);
    try {
        forEachIndexLine(local, gunzip.stream, [&](const std::string& text) {
            // A line that rtrim leaves empty ends the stanza. A Size that is not a number reads as
            // 0 through strtoull.
            const std::string line = util::rtrim(text);
            if (line.empty())
                finishEntry();
            else if (line.compare(0, 9, "Filename:") == 0)
                entry.name = fieldValue(line, "Filename:");
            else if (line.compare(0, 7, "MD5sum:") == 0)
                entry.md5 = fieldValue(line, "MD5sum:");
            else if (line.compare(0, 5, "Size:") == 0)
                entry.size = std::strtoull(fieldValue(line, "Size:").c_str(), nullptr, 10);
        });
    } catch (const error&) {
        // gunzip only loses its reader here.
        gunzip.close();
        throw;
    }
    // The last stanza need not end in a blank line, so it is closed here. check() runs only after
    // the whole output has been read.
    finishEntry();
    gunzip.check();
    return files;
}

// A fetch of the repository metadata that fails is a warning; false after one.
bool fetchRepodata(const std::function<void()>& fetch) {
    // Catches only `error`. The failure is logged at level 1 and turned into false, so the caller
    // can stop the repodata step without failing the run.
    try {
        fetch();
        return true;
    } catch (const error& failure) {
        Log::stream(1, true) << "Warning: repomd not mirrored: " << failure.getText();
        return false;
    }
}

// The files that a repomd.xml names, relative to its repository.
std::vector<std::string> repodataFiles(const std::string& index) {
    // Every data element under the repomd root must hold a location with an href. A missing one,
    // like a parse failure, becomes a repository error naming the index.
    std::vector<std::string> files;
    try {
        tinybind::Document document(index);
        for (tinybind::ChildIterator data(document.root("repomd"), "data"); data != tinybind::ChildIterator();
             ++data)
            files.push_back((*data).child("location").requiredAttribute("href"));
    } catch (const tinybind::err& failure) {
        throw error(error::repository, 1, 1, 2) << Messages().format("err_config_parse", index, failure.text);
    }
    // All names are checked before any is fetched, so an index naming a file outside its
    // repository fails before anything from it is copied.
    for (const std::string& file : files)
        FileFetcher::checkConfined(file);
    return files;
}

} // namespace

BuildMirror::BuildMirror(const FileFetcher& fetcher, const std::string& description_path,
                         const std::string& apt_base_dir)
    : fetcher(fetcher), base_dir(fileops::dirname(description_path)), apt_base_dir(apt_base_dir) {
    const std::string local = this->fetcher.getDocument(description_path);
    description = std::make_unique<BuildInfFile>(local, description_path);
    Log::stream(0, true) << "Updating the mirror for " << description_path;
}

BuildMirror::~BuildMirror() = default;

void BuildMirror::run() {
    // APT repositories come before addSubdirOffset moves the fetcher into base_dir, because their
    // paths are relative to apt_base_dir or the fetcher's starting position, not to the
    // description's directory.
    const Kind kind = packageKind();
    if (kind == Kind::deb)
        mirrorAptRepositories();
    // From here on, the member fetcher, getFetcher() and every FileFetcher made from them resolve
    // paths inside the description's directory.
    fetcher.addSubdirOffset(base_dir);
    mirrorBuildFiles();
    if (kind == Kind::rpm)
        mirrorRepodata();
}

BuildMirror::Kind BuildMirror::packageKind() const {
    // The kind comes from the first package of the first component alone. A first component
    // without packages gives Kind::other, so neither APT nor repodata files are mirrored.
    const std::vector<Package*>& first = description->components.front()->packages;
    if (first.empty())
        return Kind::other;
    if (dynamic_cast<const RPMPackage*>(first.front()))
        return Kind::rpm;
    if (dynamic_cast<const DebPackage*>(first.front()))
        return Kind::deb;
    return Kind::other;
}

// The repositories that the APT configuration of the build names, as apt-get reads them.
void BuildMirror::mirrorAptRepositories() {
    const BuildInfFile::build_t& facts = description->build;
    // Without an apt_source, the repository lies at "<vendor>/<apt_repository>" with the vendor in
    // lower case, and its Packages.gz sits at that root. For example, vendor "Debian" and
    // repository "main" give "debian/main/Packages.gz".
    if (facts.apt_source.empty()) {
        std::string vendor = facts.os_vendor;
        util::to_lower(vendor);
        FileFetcher repository(fetcher);
        repository.addSubdirOffset(vendor + "/" + facts.apt_repository);
        mirrorAptIndex(repository, "Packages.gz");
    } else {
        mirrorAptRepository(facts.apt_source);
    }
    if (!facts.persistent_apt_source.empty())
        mirrorAptRepository(facts.persistent_apt_source);
}

void BuildMirror::mirrorAptRepository(const std::string& source_text) {
    // The text must split into exactly three words: a repository directory, a suite and a
    // component. Any other count is logged and the repository is skipped without failing the run.
    // For example, "repo bookworm main" on x86_64 yields
    // "dists/bookworm/main/binary-amd64/Packages.gz" under apt_base_dir/repo; any other
    // architecture uses binary-i386.
    const std::vector<std::string> words = util::split_quoted(source_text);
    if (words.size() != 3) {
        Log::stream(0, true) << Messages().getMessage("err_apt_reference");
        return;
    }
    FileFetcher repository(fetcher);
    repository.addSubdirOffset(apt_base_dir);
    repository.addSubdirOffset(words[0]);
    const std::string suite = "dists/" + words[1];
    for (const char* name : {"/Release", "/InRelease", "/Release.gpg"})
        fetchIfPresent(repository, suite + name);
    const std::string arch = description->build.os_arch == "x86_64" ? "binary-amd64" : "binary-i386";
    mirrorAptIndex(repository, suite + "/" + words[2] + "/" + arch + "/Packages.gz");
}

// The index, then the package files it lists; both relative to the repository root.
void BuildMirror::mirrorAptIndex(FileFetcher& repository, const std::string& index) {
    // The index comes first because its local copy is what lists the pool files. Each pool file is
    // then fetched with the MD5 and size from its own stanza.
    const std::string local = repository.getFile(index);
    for (const pool_file_t& file : readPackagesIndex(local))
        repository.getFile(file.name, file.md5, "", file.size);
}

void BuildMirror::mirrorBuildFiles() {
    FileFetcher build(fetcher);
    build.addSubdirOffset(description->buildRepository.dir);
    for (const auto& component : description->components) {
        if (component->name == BuildInfFile::includeRecordName) {
            // The include record names another description relative to this one's directory. A
            // nested BuildMirror on the member fetcher mirrors it fully, with an empty APT base
            // directory.
            BuildMirror included(fetcher, component->description);
            included.run();
            continue;
        }
        fetchPackages(build, component->packages);
        fetchPackages(build, component->bootstrapper.packages);
    }
    if (!description->buildRepository.headers_file.empty())
        build.getFile(description->buildRepository.headers_file);
    fetchPackages(build, description->build.bootstrapper.packages);

    // The updates directory is mirrored whether or not it is named; the third-party one is
    // mirrored only when it is named.
    mirrorPackageDirectory(description->updatesRepository.dir, description->updatePackages,
                           description->updatesRepository.headers_file);
    if (!description->thirdpartyRepository.dir.empty())
        mirrorPackageDirectory(description->thirdpartyRepository.dir, description->thirdpartyPackages,
                               description->thirdpartyRepository.headers_file);
}

void BuildMirror::mirrorPackageDirectory(const std::string& dir, const std::vector<Package*>& packages,
                                         const std::string& headers_file) {
    FileFetcher files(fetcher);
    files.addSubdirOffset(dir);
    fetchPackages(files, packages);
    if (!headers_file.empty())
        files.getFile(headers_file);
}

// Debian package files are not where the description names them: apt-get takes them from the
// repository pools, which mirrorAptRepositories copies.
void BuildMirror::fetchPackages(FileFetcher& files, const std::vector<Package*>& packages) {
    for (const Package* package : packages) {
        // Packages of size 0 and Debian packages are skipped. The MD5 is turned into hex text for
        // the fetcher.
        if (package->getSize() == 0 || dynamic_cast<const DebPackage*>(package))
            continue;
        files.getFile(std::string(package->getFileName()), util::md5ToHex(package->getMd5().data()), "",
                      static_cast<uint64_t>(package->getSize()));
    }
}

// The metadata files that repomd.xml names, whatever they are called. A repository that lacks them is
// mirrored without them; an index that cannot be read, or names files outside its repository, fails
// the mirror run.
void BuildMirror::mirrorRepodata() {
    // The build, updates and, when named, third-party repositories are tried in this order; empty
    // directories are skipped.
    std::vector<std::string> dirs{description->buildRepository.dir, description->updatesRepository.dir};
    if (!description->thirdpartyRepository.dir.empty())
        dirs.push_back(description->thirdpartyRepository.dir);
    for (const std::string& dir : dirs) {
        if (dir.empty())
            continue;
        FileFetcher repository(fetcher);
        repository.addSubdirOffset(dir);
        std::string index;
        // A failed fetch ends the whole repodata step, so later repositories in the list are not
        // tried. An unreadable index, by contrast, throws from repodataFiles.
        if (!fetchRepodata([&] { index = repository.getDocument("repodata/repomd.xml"); }))
            return;
        const std::vector<std::string> files = repodataFiles(index);
        if (!fetchRepodata([&] {
                for (const std::string& file : files)
                    repository.getFile(file);
            }))
            return;
    }
}
