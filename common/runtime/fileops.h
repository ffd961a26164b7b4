#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

struct stat;

// The installer's file-system functions. Tests never raise for file-system errors (they log at debug
// level and answer false); the changing operations raise classified `error` values.
namespace fileops {

// False at once for "http://" and "ftp://" locations: installation sources are never local files.
bool exists(const std::string& path);
bool is_directory(const std::string& path);
// Exists and is not a directory.
bool is_file(const std::string& path);
// These two let boost::filesystem::filesystem_error through.
uintmax_t file_size(const std::string& path);
std::time_t last_write_time(const std::string& path);

// Plain text operations on '/': basename("a/") is "", dirname("usr") is "".
std::string basename(const std::string& path);
std::string dirname(const std::string& path);
std::string filename(const std::string& path);
std::string parent_path(const std::string& path);
std::string normalize_path(const std::string& path);
void add_trailing(std::string& path, char c);
void strip_trailing(std::string& path, char c);

// The effective user's home directory; looked up once per process.
std::string get_home_dir();
// The next get_home_dir looks it up again. For tests, which run many cases in one process.
void forget_home_dir();

// Lets boost::filesystem::filesystem_error through.
void rename(const std::string& from, const std::string& to);
// Removes a file, a symbolic link or an empty directory; nothing when the path is absent.
void remove(const std::string& path);
// Lets boost::filesystem::filesystem_error through.
uintmax_t remove_all(const std::string& path);
// False when the path already exists; else creates it with its missing parents (mode 0755).
bool create_directory(const std::string& path);
// Creates `path` and its missing parents (mode 0755). Returns 0, or the errno of the first directory
// that could not be made, which goes to `failed` (ENOTDIR when something else stands in its place).
int make_directories(const std::string& path, std::string& failed);
// Both copies write a temporary file beside the target and rename it over the target, so a failed
// copy leaves the old target as it was. copy_file makes a new file with the source's permissions;
// copy_file_synced keeps the mode and owner of an existing target and forces the data to disk.
void copy_file(const std::string& from, const std::string& to);
void copy_file_synced(const std::string& from, const std::string& to);
// The lines of a text file without their newlines, read close-on-exec; false when it cannot be opened.
bool read_lines(const std::string& path, std::vector<std::string>& lines);
// Only root can have made or changed what has this status: root owns it and neither its group nor
// others may write it.
bool is_root_owned(const struct stat& status);
// A descriptor (close-on-exec) for reading a regular file that is_root_owned, reached without
// following a symbolic link or waiting on a pipe. -1 otherwise, with errno EPERM for anything else at
// the path.
int open_root_owned(const std::string& path);
// The lines of the file open on `fd`, as read_lines gives them; the descriptor is closed.
bool read_lines(int fd, std::vector<std::string>& lines);

// A new descriptor moved above 2 (close-on-exec) when the standard descriptors were closed as it was
// made; -1 with errno set when it cannot be moved, the descriptor then closed.
int raise_above_std(int fd);

// An anonymous close-on-exec file in memory holding `data` (memfd_create with `flags` added), on a
// descriptor above the standard ones, read from its start. -1 with errno set when it cannot be made
// or filled.
int memory_file(const char* name, const std::string& data, unsigned flags = 0);

// Creates an empty file (mode 0600) or empties an existing one.
void touch(const std::string& path);

// Waits while another process holds a lock (fcntl) on the file, checking ten times a second, for at
// most `limit`; whether the file is free now. A file that cannot be opened counts as free. `holder`,
// when given, gets the process that held the lock when last seen, else 0.
bool wait_until_unlocked(const std::string& path, std::chrono::milliseconds limit, pid_t* holder = nullptr);

// Writes a whole file the safe way: into a temporary file in the target's directory that commit()
// checks, optionally forces to disk and renames over the target. Destroyed without commit(), the
// temporary file is removed and the target stays as it was. Errors raise err_filewrite1/2 (4, 1, 1, 2).
class AtomicFile {
public:
    // `mode` is subject to the umask, as for open(2).
    explicit AtomicFile(const std::string& path, mode_t mode = 0666);
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();

    void write(const char* data, size_t length);
    void write(const std::string& data) { write(data.data(), data.size()); }
    // With `synced`, the data and the rename reach the disk before commit() returns.
    void commit(bool synced);

    int fd() const { return temp_fd; }
    const std::string& path() const { return target; }
    const std::string& tempPath() const { return temp; }

private:
    std::string target;
    std::string temp;
    int temp_fd = -1;
};

// `content` replaces the file at `path` through an AtomicFile.
void write_file(const std::string& path, const std::string& content, mode_t mode = 0666, bool synced = false);

// The longest name (without its directory) of a file that AtomicFile, write_file and the copies can
// write: the name of the temporary file they write first is longer, within the file system's limit.
size_t longest_written_name();

// Owner of one stdio stream. Opening failures raise err_fileread1 / err_filewrite1 (4, 1, 1, 2).
// The destructor raises err_fileread2 / err_filewrite2 when closing (or an earlier buffered write)
// failed, unless another exception is already on its way; then it only logs.
class File {
public:
    // The stream is opened close-on-exec whatever the mode says.
    File(const std::string& path, const char* mode);
    // Takes over a descriptor the caller opened; it is made close-on-exec.
    File(int fd, const std::string& path, const char* mode);
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() noexcept(false);

    FILE* file;
    std::string path;
    bool writing;
};

} // namespace fileops
