/*
 * Wraps POSIX file calls for the installer: stat-based tests that log and answer false, text
 * helpers on '/', a cached home directory lookup, and changing operations that raise classified
 * `error` values through one helper. Whole-file writes share one path: create_temp opens a
 * uniquely named sibling with O_EXCL, write_temp fills it, and commit_temp optionally syncs,
 * closes and renames it over the target, then syncs the directory. abandon_temp closes and unlinks
 * whatever is left. AtomicFile and the private Replacement hold that state, so a destructor run
 * after a throw leaves the old target untouched. The copies, the root-owned and in-memory
 * descriptor helpers and the File stdio owner build on the same descriptor helpers.
 */
#include "common/runtime/fileops.h"

#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/error.h"

#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <limits>
#include <random>
#include <thread>

namespace bfs = boost::filesystem;

namespace fileops {

namespace {

bool is_remote(const std::string& path) {
    return path.rfind("http://", 0) == 0 || path.rfind("ftp://", 0) == 0;
}

// stat(2) with "absent" told apart from a real failure; `failure` gets the error text.
bool stat_path(const std::string& path, struct stat& st, std::string& failure) {
    if (::stat(path.c_str(), &st) == 0)
        return true;
    // ENOENT and ENOTDIR both mean nothing is there, e.g. "a/b" where "a" is a regular file. They
    // leave `failure` empty, so callers answer false without logging an error.
    if (errno != ENOENT && errno != ENOTDIR)
        failure = strerror(errno);
    return false;
}

// Builds the message from the Messages key with the path and strerror(err), after an optional
// bracketed prefix naming the call that failed. `repeat` becomes the error's second field; the
// other three fields are fixed.
[[noreturn]] void raise(int repeat, const std::string& prefix, const char* key, const std::string& path,
                        int err) {
    throw error(4, repeat, 1, 2) << prefix << Messages().format(key, path, strerror(err));
}

// Retries only on EINTR, so after -1 errno holds the real failure. O_CLOEXEC keeps the descriptor
// out of programs started by exec.
int open_cloexec(const std::string& path, int flags, mode_t mode = 0) {
    int fd;
    do
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    while (fd == -1 && errno == EINTR);
    return fd;
}

// Closes on destruction; release() hands the descriptor back.
class Fd {
public:
    explicit Fd(int fd) : fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd != -1)
            ::close(fd);
    }
    int get() const { return fd; }
    // After release() the destructor sees -1 and closes nothing, so the caller owns the descriptor
    // and can check close itself, as copy_file_synced does.
    int release() {
        int taken = fd;
        fd = -1;
        return taken;
    }

private:
    int fd;
};

// 0 or the errno of the failed write.
int write_all(int fd, const char* data, size_t length) {
    // Loops because write(2) may take fewer bytes than offered. A zero return becomes EIO, so the
    // loop cannot spin without progress.
    while (length > 0) {
        ssize_t written = ::write(fd, data, length);
        if (written == -1 && errno == EINTR)
            continue;
        if (written == -1)
            return errno;
        if (written == 0)
            return EIO;
        data += written;
        length -= size_t(written);
    }
    return 0;
}

// What create_temp adds to the target's name at most: '.' before it, then ".tmp", the process id, '.',
// the sequence number, '.' and the random number.
const size_t temp_name_overhead = 1 + 4 + (std::numeric_limits<pid_t>::digits10 + 1) + 1 +
                                  (std::numeric_limits<unsigned>::digits10 + 1) + 1 + 6;

// A temporary file beside `target`, created with O_EXCL so the umask applies to `mode` as it would to
// the target itself. The name starts with '.' so directory scans by name patterns pass it by.
int create_temp(const std::string& target, mode_t mode, std::string& temp) {
    // Shared by every call in the process and atomic, so two threads writing beside the same
    // target build different names even if the random number repeats.
    static std::atomic<unsigned> sequence{0};
    // With no '/' in target, npos + 1 wraps to 0 and the directory part is empty, so "a.conf"
    // gives ".a.conf.tmp...". With "/etc/a.conf", pid 42, sequence 0 and random 123 the name is
    // "/etc/.a.conf.tmp42.0.123".
    size_t slash = target.rfind('/');
    std::string prefix = target.substr(0, slash + 1) + "." + basename(target) + ".tmp";
    std::random_device random;
    // Only EEXIST, a name collision, earns another try. Any other error ends the loop, and after
    // 100 collisions the last EEXIST is reported.
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = prefix + std::to_string(getpid()) + "." + std::to_string(sequence++) + "." +
               std::to_string(random() % 1000000);
        int fd = open_cloexec(temp, O_WRONLY | O_CREAT | O_EXCL, mode);
        if (fd != -1)
            return fd;
        if (errno != EEXIST)
            break;
    }
    // errno is saved around clearing `temp` so the caller's raise still reports the open failure.
    int err = errno;
    temp.clear();
    errno = err;
    return -1;
}

// 0 or the errno of the failed sync. Some file systems cannot sync a directory; that is no failure.
int fsync_directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    // "file" gives ".", "/file" gives "/", "/a/b" gives "/a". A directory that cannot be opened is
    // not synced and reports 0.
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    Fd fd(open_cloexec(dir, O_RDONLY | O_DIRECTORY));
    if (fd.get() != -1 && ::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS)
        return errno;
    return 0;
}

// The steps of a whole-file write shared by AtomicFile and the copies, which classify their errors
// with their own repeat advice.
void write_temp(int fd, const std::string& target, int repeat, const char* data, size_t length) {
    if (int err = write_all(fd, data, length))
        raise(repeat, "", "err_filewrite2", target, err);
}

// The data is synced before the rename, so the target name never points at a file whose data is
// not on disk. The directory is synced after it, so the rename itself reaches the disk.
void commit_temp(int& fd, std::string& temp, const std::string& target, int repeat, bool synced) {
    if (synced && ::fsync(fd) != 0)
        raise(repeat, "[fsync] ", "err_filewrite2", target, errno);
    // fd is set to -1 before close, so abandon_temp, run by the owner's destructor after a throw
    // here, never closes it a second time.
    int closing = fd;
    fd = -1;
    if (::close(closing) != 0)
        raise(repeat, "[close] ", "err_filewrite2", target, errno);
    if (::rename(temp.c_str(), target.c_str()) != 0)
        raise(repeat, "", "err_filewrite2", target, errno);
    // From here the temporary name is the target. Clearing it keeps abandon_temp from unlinking
    // the committed file; a failed rename above leaves it set, so the leftover is removed.
    temp.clear();
    if (synced) {
        if (int err = fsync_directory_of(target))
            raise(repeat, "[fsync] ", "err_filewrite2", target, err);
    }
}

// Does nothing once commit_temp has run, since that leaves fd -1 and temp empty.
void abandon_temp(int& fd, std::string& temp) {
    if (fd != -1)
        ::close(fd);
    fd = -1;
    if (!temp.empty())
        ::unlink(temp.c_str());
    temp.clear();
}

// Holds one temporary file for the copies, like AtomicFile but with the copy's own repeat value. A
// throw before commit lets the destructor unlink the temporary file and leave the target as it
// was.
class Replacement {
public:
    Replacement(const std::string& target, mode_t mode, int repeat) : target(target), repeat(repeat) {
        fd = create_temp(target, mode, temp);
        if (fd == -1)
            raise(repeat, "", "err_filewrite1", target, errno);
    }
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;
    ~Replacement() { abandon_temp(fd, temp); }

    void commit(bool synced) { commit_temp(fd, temp, target, repeat, synced); }
    int descriptor() const { return fd; }

private:
    std::string target;
    std::string temp;
    int fd = -1;
    int repeat;
};

// Copies everything readable from `source` to `out`.
void copy_contents(int source, const std::string& from, int out, const std::string& to, int repeat) {
    // 64 KiB stack buffer. Each chunk read is written in full before the next read, and read
    // returning 0 (end of file) ends the copy.
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(source, buffer, sizeof buffer);
        if (got == -1 && errno == EINTR)
            continue;
        if (got == -1)
            raise(repeat, "", "err_fileread2", from, errno);
        if (got == 0)
            return;
        write_temp(out, to, repeat, buffer, size_t(got));
    }
}

} // namespace

// Logs the path and the answer at debug level. A stat failure other than absence is logged with
// its text and answered as absent.
bool exists(const std::string& path) {
    Log::stream log(3, true);
    log << "fileops::exists: " << path;
    if (is_remote(path)) {
        log << "no (not local)";
        return false;
    }
    struct stat st;
    std::string failure;
    bool found = stat_path(path, st, failure);
    if (!failure.empty())
        log << " -  " << failure;
    else
        log << (found ? " - yes" : " - no");
    return found;
}

// stat(2) follows symbolic links, so a link to a directory counts as a directory.
bool is_directory(const std::string& path) {
    struct stat st;
    std::string failure;
    if (stat_path(path, st, failure))
        return S_ISDIR(st.st_mode);
    if (!failure.empty())
        Log::stream(3, true) << failure;
    return false;
}

// Anything present that is not a directory counts, devices and pipes included.
bool is_file(const std::string& path) {
    struct stat st;
    std::string failure;
    if (stat_path(path, st, failure))
        return !S_ISDIR(st.st_mode);
    if (!failure.empty())
        Log::stream(3, true) << failure;
    return false;
}

uintmax_t file_size(const std::string& path) {
    return bfs::file_size(path);
}

std::time_t last_write_time(const std::string& path) {
    return bfs::last_write_time(path);
}

std::string basename(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The text before the last '/', so "/etc" gives "", not "/".
std::string dirname(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string filename(const std::string& path) {
    return basename(path);
}

std::string parent_path(const std::string& path) {
    return dirname(path);
}

std::string normalize_path(const std::string& path) {
    return path;
}

void add_trailing(std::string& path, char c) {
    if (path.empty() || path.back() != c)
        path += c;
}

// Removes every trailing copy of c: "a//" with '/' gives "a", and "/" gives "".
void strip_trailing(std::string& path, char c) {
    while (!path.empty() && path.back() == c)
        path.pop_back();
}

namespace {

// A function-local static, built on first use. An empty string means not looked up yet, which is
// why forget_home_dir only clears it.
std::string& cached_home_dir() {
    static std::string home;
    return home;
}

} // namespace

void forget_home_dir() {
    cached_home_dir().clear();
}

// The home directory comes from the first getpwent entry with the effective uid; the getpwuid
// result appears only in the debug log.
std::string get_home_dir() {
    std::string& home = cached_home_dir();
    if (!home.empty())
        return home;

    uid_t uid = geteuid();
    Log::stream(3, true) << "DEBUG: get_home_dir: myUID=" << uid;
    errno = 0;
    const void* record = getpwuid(uid);
    Log::stream(3, true) << "DEBUG: get_home_dir: myPWD=" << record;
    if (!record)
        Log::stream(3, true) << "DEBUG: get_home_dir: Can't get getpwuid: " << strerror(errno);

    std::string found;
    bool listed = false;
    setpwent();
    while (struct passwd* entry = getpwent()) {
        Log::stream(3, true) << "DEBUG: get_home_dir: passwdLine=" << static_cast<const void*>(entry);
        if (entry->pw_uid == uid) {
            Log::stream(3, true) << "DEBUG: get_home_dir: passwdLine not NULL, get value " << entry->pw_dir;
            // Cut to 4095 characters. An entry with no directory gives "", which is stored but,
            // being empty, is looked up again on the next call.
            found = std::string(entry->pw_dir ? entry->pw_dir : "").substr(0, 4095);
            listed = true;
            break;
        }
    }
    // A uid missing from the password database falls back to /root when it exists, else to /.
    if (!listed) {
        if (exists("/root")) {
            found = "/root";
            Log::stream(3, true) << "DEBUG: get_home_dir: passwdLine is NULL, return /root";
        } else {
            found = "/";
            Log::stream(3, true) << "DEBUG: get_home_dir: passwdLine is NULL, return /";
        }
    }
    endpwent();
    Log::stream(3, true) << "DEBUG: get_home_dir: return " << found;
    home = found;
    return home;
}

void rename(const std::string& from, const std::string& to) {
    Log::stream(3, true) << "fileops::rename(" << from << ", " << to << ")";
    bfs::rename(from, to);
}

void remove(const std::string& path) {
    Log::stream(3, true) << "fileops::remove(" << path << ")";
    // A dangling symbolic link is there to be removed too.
    if (!bfs::exists(bfs::symlink_status(path)))
        return;
    // The error_code overload lets a failure be raised as a classified error carrying boost's
    // message, not as filesystem_error.
    boost::system::error_code failure;
    bfs::remove(path, failure);
    if (failure)
        throw error(4, 1, 1, 2) << Messages().format("err_rmfile2", path, failure.message());
}

uintmax_t remove_all(const std::string& path) {
    Log::stream(3, true) << "fileops::remove_all(" << path << ")";
    return bfs::remove_all(path);
}

// Walks each prefix that ends before a '/', then the whole path: for "/a/b" it tries "/a", then
// "/a/b". Because end starts at 1, the root "/" itself is never made. Each missing directory gets
// mode 0755, less the umask.
int make_directories(const std::string& path, std::string& failed) {
    for (size_t end = 1; end <= path.size(); ++end) {
        if (end != path.size() && path[end] != '/')
            continue;
        const std::string prefix = path.substr(0, end);
        struct stat st;
        if (::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        if (::mkdir(prefix.c_str(), 0755) == 0)
            continue;
        int err = errno;
        if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0) {
            // Someone else made it in the meantime.
            if (S_ISDIR(st.st_mode))
                continue;
            err = ENOTDIR;
        }
        failed = prefix;
        return err;
    }
    return 0;
}

// Only existence is checked, not type, so an existing regular file at the path also gives false.
bool create_directory(const std::string& path) {
    Log::stream(3, true) << "fileops::create_directory(" << path << ")";
    if (exists(path))
        return false;
    std::string failed;
    if (const int err = make_directories(path, failed)) {
        Log::stream(1, true) << "Can't create directory " << path << ": error in create " << failed << ": "
                             << strerror(err);
        raise(1, "", "err_mkdir", path, err);
    }
    return true;
}

void copy_file(const std::string& from, const std::string& to) {
    Log::stream(3, true) << "fileops::copy_file(" << from << ", " << to << ")";
    if (!exists(from))
        throw error(4, 1, 1, 2) << Messages().format("err_copy1", from);
    if (is_directory(from))
        throw error(4, 1, 1, 2) << Messages().format("err_copy2", from, from);

    // A file cannot be renamed over a directory: an empty one makes way, any other stays and refuses.
    struct stat st;
    // lstat, so a symbolic link to a directory does not take this branch; the rename replaces the
    // link like any file.
    if (::lstat(to.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        remove(to);
        if (exists(to))
            throw error(4, 1, 1, 2) << Messages().format("err_copy3", from, to);
    }

    // fstat on the open descriptor reads the mode of the very file being copied. errno from either
    // a failed open or a failed fstat reaches the raise.
    Fd source(open_cloexec(from, O_RDONLY));
    struct stat source_status;
    if (source.get() == -1 || ::fstat(source.get(), &source_status) != 0)
        raise(1, "", "err_fileread1", from, errno);
    // A copy of a file that only its owner may read is no more readable than the file.
    Replacement target(to, source_status.st_mode & 0777, 1);
    copy_contents(source.get(), from, target.descriptor(), to, 1);
    // Not synced: the rename happens without fsync of the data or the directory.
    target.commit(false);
}

// Raises with repeat 2 throughout, where copy_file uses 1.
void copy_file_synced(const std::string& from, const std::string& to) {
    Fd source(open_cloexec(from, O_RDONLY));
    if (source.get() == -1)
        raise(2, "", "err_fileread1", from, errno);

    // Replace the file a symbolic link points to, not the link, as writing in place would.
    std::string target_path = to;
    boost::system::error_code failure;
    if (bfs::is_symlink(bfs::symlink_status(to, failure))) {
        // canonical resolves every link in the path. If it fails, target_path stays `to`, and the
        // rename below replaces the link itself.
        bfs::path resolved = bfs::canonical(to, failure);
        if (!failure)
            target_path = resolved.string();
    }
    struct stat existing;
    // stat follows links, so `existing` describes the file that would be replaced. When nothing is
    // there, a new file is made with 0666 less the umask.
    bool replacing = ::stat(target_path.c_str(), &existing) == 0;
    if (replacing && S_ISDIR(existing.st_mode))
        raise(2, "", "err_filewrite1", to, EISDIR);

    if (replacing && !S_ISREG(existing.st_mode)) {
        // A device or a pipe is written in place; renaming over it would replace the node itself.
        Fd out(open_cloexec(target_path, O_WRONLY | O_TRUNC));
        if (out.get() == -1)
            raise(2, "", "err_filewrite1", to, errno);
        copy_contents(source.get(), from, out.get(), to, 2);
        // EINVAL, from a special file that cannot be synced, is accepted.
        if (::fsync(out.get()) != 0 && errno != EINVAL)
            raise(2, "[fsync] ", "err_filewrite2", to, errno);
        if (::close(out.release()) != 0)
            raise(2, "[close] ", "err_filewrite2", to, errno);
    } else {
        // Created beside the resolved path, so the temporary file shares the target's directory
        // and the rename stays within one file system.
        Replacement target(target_path, 0666, 2);
        if (replacing) {
            // Keep what the old file had; changing the owner needs the privileges the installer has as root.
            if (::fchown(target.descriptor(), existing.st_uid, existing.st_gid) != 0 && errno != EPERM)
                raise(2, "", "err_filewrite2", to, errno);
            // & 07777 keeps the setuid, setgid and sticky bits, unlike copy_file's & 0777.
            if (::fchmod(target.descriptor(), existing.st_mode & 07777) != 0)
                raise(2, "", "err_filewrite2", to, errno);
        }
        copy_contents(source.get(), from, target.descriptor(), to, 2);
        target.commit(true);
    }
    // The source's close is checked too; by then the target has already been replaced.
    if (::close(source.release()) != 0)
        raise(2, "[close] ", "err_fileread2", from, errno);
}

void touch(const std::string& path) {
    // O_TRUNC empties an existing file. Mode 0600, less the umask, applies only when the file is
    // created.
    int fd = open_cloexec(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd == -1)
        raise(2, "", "err_filewrite1", path, errno);
    if (::close(fd) != 0)
        raise(2, "[close] ", "err_filewrite2", path, errno);
}

bool wait_until_unlocked(const std::string& path, std::chrono::milliseconds limit, pid_t* holder) {
    if (holder)
        *holder = 0;
    Fd fd(open_cloexec(path, O_RDONLY));
    if (fd.get() == -1)
        return true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The zeroed struct gives l_start 0 and l_len 0, so F_GETLK asks about a write lock on the
        // whole file. F_GETLK does not report locks held by the calling process itself.
        struct flock probe = {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        // A failing fcntl also counts as free.
        if (fcntl(fd.get(), F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) {
            if (holder)
                *holder = 0;
            return true;
        }
        if (holder)
            *holder = probe.l_pid;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        // Sleeps 100 ms or the rest of the limit, whichever is shorter. A 250 ms limit therefore
        // checks at about 0, 100, 200 and 250 ms, then returns false if still locked.
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(100), deadline - now));
    }
}

// The temporary file exists from construction on. If it cannot be made the constructor raises with
// repeat 1, and no destructor runs.
AtomicFile::AtomicFile(const std::string& path, mode_t mode) : target(path) {
    temp_fd = create_temp(target, mode, temp);
    if (temp_fd == -1)
        raise(1, "", "err_filewrite1", target, errno);
}

AtomicFile::~AtomicFile() {
    abandon_temp(temp_fd, temp);
}

void AtomicFile::write(const char* data, size_t length) {
    if (temp_fd == -1)
        throw internal_error("common/runtime/fileops", __LINE__);
    write_temp(temp_fd, target, 1, data, length);
}

void AtomicFile::commit(bool synced) {
    if (temp_fd == -1)
        throw internal_error("common/runtime/fileops", __LINE__);
    commit_temp(temp_fd, temp, target, 1, synced);
}

// If write or commit throws, the AtomicFile's destructor unlinks the temporary file.
void write_file(const std::string& path, const std::string& content, mode_t mode, bool synced) {
    AtomicFile file(path, mode);
    file.write(content);
    file.commit(synced);
}

size_t longest_written_name() {
    // With a 32-bit pid_t and unsigned the overhead is 1+4+10+1+10+1+6 = 33, so with NAME_MAX 255
    // this gives 222.
    return NAME_MAX - temp_name_overhead;
}

namespace {

bool opens_for_writing(const char* mode) {
    // Modes such as "r+" contain neither 'w' nor 'a', so they count as reading and failures use
    // the read keys.
    return std::strchr(mode, 'w') || std::strchr(mode, 'a');
}

} // namespace

bool read_lines(const std::string& path, std::vector<std::string>& lines) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // The descriptor goes to read_lines(int), which closes it.
    return fd != -1 && read_lines(fd, lines);
}

bool is_root_owned(const struct stat& status) {
    return status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

int raise_above_std(int fd) {
    if (fd > 2)
        return fd;
    // F_DUPFD_CLOEXEC gives the lowest free number from 3 up, e.g. a descriptor that got 0 because
    // standard input was closed moves to 3. The original is closed either way, and errno from the
    // dup is kept over close's.
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return moved;
}

int memory_file(const char* name, const std::string& data, unsigned flags) {
    const int made = memfd_create(name, MFD_CLOEXEC | flags);
    // A memfd made while a standard descriptor was closed would take its number, so it is moved
    // above 2 first.
    Fd fd(made == -1 ? -1 : raise_above_std(made));
    if (fd.get() == -1)
        return -1;
    if (const int failed = write_all(fd.get(), data.data(), data.size())) {
        errno = failed;
        return -1;
    }
    // Rewound after writing so reads start at the first byte of `data`.
    if (lseek(fd.get(), 0, SEEK_SET) != 0)
        return -1;
    return fd.release();
}

int open_root_owned(const std::string& path) {
    // O_NOFOLLOW makes a final symbolic link fail with ELOOP, reported as EPERM. O_NONBLOCK keeps
    // a FIFO at the path from blocking the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd == -1) {
        if (errno == ELOOP)
            errno = EPERM;
        return -1;
    }
    struct stat st;
    // The status checked comes from fstat on the open descriptor, so it belongs to the file that
    // will be read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !is_root_owned(st)) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

bool read_lines(int fd, std::vector<std::string>& lines) {
    // fclose of the stream also closes fd, and a failed fdopen closes fd directly, so the
    // descriptor is consumed on both paths.
    FILE* file = fdopen(fd, "r");
    if (!file) {
        ::close(fd);
        return false;
    }
    char* buffer = nullptr;
    size_t capacity = 0;
    // getline grows one buffer reused for all lines. Only a final '\n' is removed, so a "\r\n"
    // line keeps its '\r', and a last line without a newline is kept whole.
    for (ssize_t length; (length = getline(&buffer, &capacity, file)) != -1;) {
        if (length > 0 && buffer[length - 1] == '\n')
            --length;
        lines.emplace_back(buffer, static_cast<size_t>(length));
    }
    free(buffer);
    fclose(file);
    return true;
}

File::File(const std::string& path, const char* mode)
    : file(nullptr), path(path), writing(opens_for_writing(mode)) {
    std::string flags = mode;
    // 'e' is glibc's fopen flag for O_CLOEXEC; it is added only when the mode lacks it.
    if (flags.find('e') == std::string::npos)
        flags += 'e';
    file = fopen(path.c_str(), flags.c_str());
    if (!file)
        raise(1, "", writing ? "err_filewrite1" : "err_fileread1", path, errno);
}

File::File(int fd, const std::string& path, const char* mode)
    : file(nullptr), path(path), writing(opens_for_writing(mode)) {
    int flags = fcntl(fd, F_GETFD);
    // FD_CLOEXEC is set before fdopen, and the raise reports the errno of whichever call failed.
    // The File takes the descriptor only once fdopen succeeds.
    if (flags == -1 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == -1 || !(file = fdopen(fd, mode)))
        raise(1, "", writing ? "err_filewrite1" : "err_fileread1", path, errno);
}

File::~File() noexcept(false) {
    // A buffered write or a read that failed earlier only shows in the stream's error flag.
    bool failed_before = ferror(file) != 0;
    int err = 0;
    if (fclose(file) != 0)
        err = errno;
    else if (failed_before)
        err = EIO;
    if (err == 0)
        return;
    error e(4, 1, 1, 2);
    e << Messages().format(writing ? "err_filewrite2" : "err_fileread2", path, strerror(err));
    // Throwing while another exception unwinds would call std::terminate, so in that case the
    // report is only logged.
    if (std::uncaught_exceptions() > 0) {
        Log::stream(1, true) << e.getReport();
        return;
    }
    throw e;
}

} // namespace fileops
