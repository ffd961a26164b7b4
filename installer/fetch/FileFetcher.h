#pragma once

#include "common/runtime/DownloadProgressRenderer.h"
#include "common/runtime/ProgressValue.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Gives local copies of the files of one installation source. A local source is read in place; from a
// network source a file is downloaded below the target directory, through a ".tmp" name, and only
// replaces an earlier copy once it has arrived whole and passed its MD5 check. Copies of a fetcher
// are the way to work below a subdirectory of the source.
class FileFetcher {
public:
    FileFetcher(const std::string& source, const std::string& target_dir);
    // Shares everything but the progress renderer: the copy draws its own lines.
    FileFetcher(const FileFetcher& other);
    FileFetcher& operator=(const FileFetcher&) = delete;

    // Offsets only grow; copy the fetcher to work below another directory.
    void addSubdirOffset(const std::string& subdir);

    // The path of a local copy of offset + name (of name below the source root when it begins with
    // '/'), a regular file. `md5` (32 lower-case hexadecimal
    // digits, or empty for no check) is checked before the path is returned; `local_name`, when given,
    // is the path below the target directory instead of offset + name. A download longer than `size`
    // bytes (a size the source declares, or the most a file of its kind may have; 0 when nobody knows,
    // which is then held to undeclared_size_limit) is an error, and so is one that does not end within
    // the deadline its size gives (Downloader::setTimedSize). Raises for every failure; a refused
    // download is removed.
    std::string getFile(const std::string& name, const std::string& md5 = "",
                        const std::string& local_name = "", uint64_t size = 0);
    // A file read as an XML document (catalogue files, build descriptions, patch lists): held to the
    // size that the XML reader accepts.
    std::string getDocument(const std::string& name);

    // Package lists and the installer itself (which self-upgrade fetches without a declared size; a
    // sanitizer build of it exceeds 128 MiB) are far smaller.
    static const uint64_t undeclared_size_limit = 512 << 20;

    // Names come from the catalogue of the source, which may be hostile: they must name a file below
    // the directory they are resolved in (not the directory itself). Raises a repository error for
    // any other name.
    static void checkConfined(const std::string& name);

    // Downloads of this fetcher (a copy made for them) get one attempt that must end within `seconds` and
    // follows no redirect off the source's scheme, host and port: for files only worth a short wait.
    void limitToOneShortAttempt(long seconds) { short_attempt_seconds = seconds; }

    // Counts the files of this fetcher on a shared counter, for "(n of m)" across many fetches.
    void addProgressObserver(const std::shared_ptr<ProgressValue<unsigned long>>& files);

    // Base locations, each ending in '/'; the first is the main source location.
    const std::vector<std::string>& getSources() const { return sources; }
    const std::string& getTargetDir() const { return target_dir; }
    // Empty or ending in '/'.
    const std::string& getSubdirOffset() const { return subdir_offset; }
    const std::shared_ptr<DownloadProgressRenderer>& getProgressRenderer() const { return renderer; }

private:
    // The path of `name` below the source: offset + name, or, for a name that begins with '/', the
    // name below the source root.
    std::string sourceRelative(const std::string& name) const;

    std::vector<std::string> sources;
    std::string source;
    std::string target_dir;
    std::string subdir_offset;
    std::shared_ptr<DownloadProgressRenderer> renderer;
    // 0: downloads as the downloader makes them.
    long short_attempt_seconds = 0;
};
