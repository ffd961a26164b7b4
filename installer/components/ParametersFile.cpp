/*
 * Resolves a build's parameters-file name to a path, and checks, digests or writes that file
 * through a descriptor of its directory opened once for each operation. pathOf validates the name,
 * and check, contentDigest and write each build a Directory. The Directory constructor refuses a
 * directory that root does not own, or that others may write to without the sticky bit. write
 * admits the name, creates a new 0600 temporary beside it with O_EXCL, writes and syncs it, then
 * publishes it by link when the name must be free or by rename when the existing file is
 * replaceable. Every lookup after the constructor goes through the directory descriptor, so checks
 * and creation act on the directory that was checked.
 */
#include "installer/components/ParametersFile.h"

#include "common/runtime/Messages.h"
#include "common/runtime/error.h"
#include "common/runtime/md5rep.h"
#include "common/runtime/utf8.h"
#include "common/runtime/util.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Names are tried again only while they collide (EEXIST); any other open failure stops at once.
const int tempNameAttempts = 100;

// Gives the text after the last '/', e.g. "/usr/a/b" gives "b"; with no slash, rfind gives npos
// and npos + 1 wraps to 0, so the whole string is returned.
std::string baseName(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// Gives the text before the last '/', except that a file directly under "/" (slash at 0, e.g.
// "/x") gives "/" rather than an empty path.
std::string directoryOf(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

error badName(const std::string& productId, const std::string& named) {
    return error(error::repository, 1, 1, 3) << Messages().format(
               "err_params_file_name", productId, util::escape_c_string(named), ParametersFile::root);
}

// The file cannot be made; the reason is the line under err_file_create.
error cannotCreate(const std::string& path, const std::string& reason) {
    // The system reason is the first line; the err_file_create line naming the path is added after
    // it.
    error failure(error::system, 1, 1, 2);
    failure << reason;
    failure.addLine(error::system, 1, 1, 2) << Messages().format("err_file_create", path);
    return failure;
}

// Must run right after the failing call, before anything else can change errno.
std::string systemReason(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

std::string randomSuffix() {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    // sizeof counts the terminating NUL, so the range 0..35 covers exactly the 36 letters and
    // digits.
    std::uniform_int_distribution<size_t> pick(0, sizeof(letters) - 2);
    std::string suffix;
    for (int i = 0; i < 8; ++i)
        suffix += letters[pick(random)];
    return suffix;
}

} // namespace

// The directory of the file, opened once, so that what is checked is where the file is made.
class ParametersFile::Directory {
public:
    // Every member works relative to fd, so all later checks and creation happen in this one
    // opened directory, even if its path changes meanwhile.
    explicit Directory(const ParametersFile& file) : file(file), path(directoryOf(file.filePath)) {
        fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd == -1)
            throw cannotCreate(file.filePath, systemReason(path));
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            const error failure = cannotCreate(file.filePath, systemReason(path));
            ::close(fd);
            throw failure;
        }
        // A group counts as safe only when it is root's group (gid 0): mode 0775 with gid 0
        // passes, while with gid 100 it counts as writable by others.
        const bool othersMayWrite = (st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && st.st_gid != 0);
        // The directory must be root's and, when others may write to it, sticky: mode 1777 owned
        // by root is accepted, mode 0777 is not.
        if (st.st_uid != 0 || (othersMayWrite && !(st.st_mode & S_ISVTX))) {
            ::close(fd);
            throw error(error::system, 1, 1, 2)
                << Messages().format("err_params_file_dir", utf8::one_line_text(file.filePath),
                                     utf8::one_line_text(file.productId), path);
        }
    }
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    ~Directory() { ::close(fd); }

    // Raises unless the file may be made at its name; see ParametersFile::check.
    void admit(const std::string& name, bool replaceable) const {
        struct stat st;
        // AT_SYMLINK_NOFOLLOW makes a link at the name be seen as a link, not as its target.
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // A free name is always admitted.
            if (errno == ENOENT)
                return;
            throw cannotCreate(file.filePath, systemReason(file.filePath));
        }
        // The installer makes regular files only: a link, a directory, a device or a pipe is never
        // its own.
        if (!S_ISREG(st.st_mode) || !replaceable)
            throw error(error::system, 1, 1, 2)
                << Messages().format("err_params_file_exists", utf8::one_line_text(file.filePath),
                                     utf8::one_line_text(file.productId));
    }

    // A new file beside the target that no one else can have opened; its name.
    std::string createTemporary(int& out) const {
        for (int attempt = 0; attempt < tempNameAttempts; ++attempt) {
            // The name starts with a dot and sits beside the target, e.g. ".params.k3x9a0qz" for
            // "params", so publish can rename or link it within one directory.
            const std::string name = "." + baseName(file.filePath) + "." + randomSuffix();
            // O_EXCL with O_NOFOLLOW fails on any existing entry, a link included, so the
            // descriptor is always of a new file this call made, with mode 0600.
            out = ::openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (out != -1)
                return name;
            if (errno != EEXIST)
                break;
        }
        throw cannotCreate(file.filePath, systemReason(path));
    }

    // The temporary file takes the name: only a free one, unless `replaceable`.
    void publish(const std::string& temporary, const std::string& name, bool replaceable) const {
        // rename replaces an existing file in one step; linkat fails with EEXIST when the name is
        // taken, so a free-only name is never overwritten.
        const int done = replaceable ? ::renameat(fd, temporary.c_str(), fd, name.c_str())
                                     : ::linkat(fd, temporary.c_str(), fd, name.c_str(), 0);
        if (done != 0) {
            // errno is saved because the unlinkat below may change it before the reason is
            // formatted.
            const int saved = errno;
            if (!replaceable)
                ::unlinkat(fd, temporary.c_str(), 0);
            if (saved == EEXIST)
                throw error(error::system, 1, 1, 2)
                    << Messages().format("err_params_file_exists", utf8::one_line_text(file.filePath),
                                         utf8::one_line_text(file.productId));
            errno = saved;
            throw cannotCreate(file.filePath, systemReason(file.filePath));
        }
        // After a link the file is reachable by its name, so the temporary name is dropped (a
        // rename has already consumed it); the directory is then synced so the new entry persists.
        if (!replaceable)
            ::unlinkat(fd, temporary.c_str(), 0);
        ::fsync(fd);
    }

    void remove(const std::string& name) const { ::unlinkat(fd, name.c_str(), 0); }

    std::string digestOfOwn(const std::string& name) const {
        // O_NOFOLLOW refuses a link at the name, and O_NONBLOCK keeps opening a FIFO from
        // blocking; any such entry then fails the S_ISREG test.
        const int file = ::openat(fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (file == -1)
            return "";
        struct stat st;
        const bool own =
            ::fstat(file, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & 07777) == 0600;
        util::md5_context context;
        util::md5_init(context);
        char block[4096];
        ssize_t n = 0;
        // Reads to EOF, retrying on EINTR; a read error leaves n at -1, so the result is "" rather
        // than a digest of part of the file.
        while (own && ((n = ::read(file, block, sizeof block)) > 0 || (n == -1 && errno == EINTR)))
            if (n > 0)
                util::md5_update(context, block, static_cast<unsigned>(n));
        ::close(file);
        // Holds 32 hex digits plus the terminating NUL.
        char text[33];
        return own && n == 0 ? util::md5_hex(context, text) : "";
    }

private:
    const ParametersFile& file;
    const std::string path;
    int fd = -1;
};

const char* const ParametersFile::root = "/usr/local/zeq";

// Relative names are rebuilt part by part under root, e.g. "a/./b//c" gives root + "/a/b/c", while
// any ".." part, as in "a/../b", raises; absolute names are kept as given.
std::string ParametersFile::pathOf(const std::string& productId, const std::string& named) {
    if (named.empty())
        return named;
    if (util::has_control_character(named))
        throw badName(productId, named);
    std::string path = named;
    if (named[0] != '/') {
        path = root;
        // The bound start <= size lets a trailing '/' yield a last, empty part, which is skipped.
        for (size_t start = 0; start <= named.size();) {
            const size_t end = std::min(named.find('/', start), named.size());
            const std::string part = named.substr(start, end - start);
            start = end + 1;
            if (part == "..")
                throw badName(productId, named);
            if (!part.empty() && part != ".")
                path += "/" + part;
        }
    }
    const std::string name = baseName(path);
    // Rejects names that lead to root itself, such as "." or "./", and names that end in no file
    // name, such as "/" or "/etc/x/..".
    if (path == root || name.empty() || name == "." || name == "..")
        throw badName(productId, named);
    return path;
}

ParametersFile::ParametersFile(std::string productId, std::string path)
    : productId(std::move(productId)), filePath(std::move(path)) {}

void ParametersFile::check(bool replaceable) const {
    // The Directory lives only for this call; its constructor raises for an unsafe directory
    // before admit looks at the name.
    Directory(*this).admit(baseName(filePath), replaceable);
}

std::string ParametersFile::contentDigest() const {
    // Only a raise from the Directory constructor is turned into "" here.
    try {
        return Directory(*this).digestOfOwn(baseName(filePath));
    } catch (const error&) {
        // A missing or unsafe directory holds no file the installer made.
        return "";
    }
}

void ParametersFile::write(const std::string& content, bool replaceable) const {
    const Directory directory(*this);
    const std::string name = baseName(filePath);
    // The name is admitted before anything is created, so a refused name leaves no temporary
    // behind; publish tests the name again through link or rename.
    directory.admit(name, replaceable);
    int fd = -1;
    const std::string temporary = directory.createTemporary(fd);
    int failure = 0;
    // Loops over short writes; EINTR retries, a zero-byte write counts as EIO, and the first
    // failure stops the loop and is kept.
    for (size_t written = 0; written < content.size() && failure == 0;) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n > 0)
            written += static_cast<size_t>(n);
        else if (n == 0 || errno != EINTR)
            failure = n == 0 ? EIO : errno;
    }
    // The data is synced before it gets the name, so the published file already holds its content
    // on disk.
    if (failure == 0 && ::fsync(fd) != 0)
        failure = errno;
    // close always runs, but its error is recorded only when nothing failed before it.
    if (::close(fd) != 0 && failure == 0)
        failure = errno;
    if (failure != 0) {
        // The temporary is removed and errno restored, so the raised reason reports the first
        // failure.
        directory.remove(temporary);
        errno = failure;
        throw cannotCreate(filePath, systemReason(filePath));
    }
    directory.publish(temporary, name, replaceable);
}
