/*
 * Replaces one target file with a fetched copy during a patch. The calls run as check() (counts
 * one file), prepare() (fetches the local copy by name and md5 and counts one step), then apply().
 * apply() asks shouldApply() whether the target, or for a new file its directory, exists; that
 * check also works out mode and owner through parseUnixPermissions(). replaceTarget() then writes
 * a temporary file beside the destination, sets its owner and mode, and renames it over the
 * destination. Every replaced path is added to the process-wide patchedFiles() list, and `state`
 * records how far the entity got.
 */
#include "installer/patches/MUEntityFile.h"

#include "common/runtime/Log.h"
#include "common/runtime/error.h"
#include "common/runtime/fileops.h"
#include "installer/fetch/FileFetcher.h"

#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

namespace {

const char* const muEntityFileUnit = "installer/MUEntityFile";

// The directory a file of that absolute path lies in.
std::string directoryOf(const std::string& path) {
    // An empty dirname is taken as the root, so a target directly under '/' still gets a
    // directory.
    const std::string dir = fileops::dirname(path);
    return dir.empty() ? "/" : dir;
}

// Looks an entry up with getpwnam_r or getgrnam_r, growing the buffer while it is too small.
// False when there is no such entry.
// Only the ids of the entry are used afterwards: its strings live in the buffer.
template <typename Entry, typename Lookup>
bool lookUp(Lookup lookup, const std::string& name, Entry& entry, int internalLine) {
    // The buffer starts at 4096 bytes and doubles on each ERANGE (4096, 8192, 16384, ...) until
    // the entry fits.
    std::vector<char> buffer(4096);
    for (;;) {
        Entry* found = nullptr;
        const int result = lookup(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
        if (result == ERANGE) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // Any other nonzero result is an internal error tagged with the caller's number.
        if (result != 0)
            throw internal_error(muEntityFileUnit, internalLine);
        // A zero result with no entry found means the name is unknown, which callers report as
        // their own error.
        if (!found)
            return false;
        return true;
    }
}

// Removes the temporary file unless it was renamed over the target.
class TempFile {
public:
    explicit TempFile(const std::string& path) : path(path) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (!kept)
            ::unlink(path.c_str());
    }
    void keep() { kept = true; }

    const std::string path;

private:
    bool kept = false;
};

// Raises the text followed by the system's text for the current errno.
[[noreturn]] void raiseSystemError(const std::string& text) {
    // errno is saved first, so that building the error cannot change the cause that is reported.
    const int cause = errno;
    throw error(4, 2, 2, 2) << text << strerror(cause);
}

std::string octal(int value) {
    std::ostringstream text;
    // The leading '0' marks octal, so the value 420 prints as "0644".
    text << '0' << std::oct << value;
    return text.str();
}

} // namespace

MUEntityFile::MUEntityFile(FileFetcher* fetcher, const std::string& name, const std::string& target,
                           const std::string& md5, bool createNew, const counter_ptr& steps,
                           const counter_ptr& files)
    : MUEntity(steps), fetcher(fetcher), name(name), target(target), md5(md5), createNew(createNew),
      files(files) {}

// This is a function-local static shared by every instance. It holds the destination paths in the
// order they were replaced and is never cleared here.
std::vector<std::string>& MUEntityFile::patchedFiles() {
    static std::vector<std::string> written;
    return written;
}

void MUEntityFile::setPermissions(const std::string& newOwner, const std::string& newGroup, int set,
                                  int clear) {
    owner = newOwner;
    group = newGroup;
    setBits = set;
    clearBits = clear;
}

void MUEntityFile::check() {
    files->incTotal();
    state = state_checked;
}

void MUEntityFile::prepare() {
    // prepare() sets localPath, which replaceTarget() copies from, so it must run before apply().
    localPath = fetcher->getFile(name, md5, "");
    steps->incTotal();
    state = state_prepared;
}

void MUEntityFile::apply() {
    if (shouldApply()) {
        steps->step(stepText("mu_patching_file", target));
        // The state is set to failed before replacing, so an exception leaves it failed; it
        // becomes applied only after the rename succeeds.
        state = state_failed;
        replaceTarget();
        state = state_applied;
    } else {
        state = state_skipped;
        steps->step(stepText("mu_skipping_file", target));
    }
}

bool MUEntityFile::shouldApply() {
    namespace bfs = boost::filesystem;
    try {
        // A new file needs an existing parent directory, and a replacement needs an existing
        // target. Filesystem errors are logged and the file is skipped rather than failing the
        // patch.
        if (createNew) {
            if (!bfs::is_directory(directoryOf(target))) {
                Log::stream(2, true) << "Skip '" << target << "' creation, directory does not exist";
                return false;
            }
        } else if (!bfs::exists(target)) {
            Log::stream(2, true) << "Skip '" << target << "' replacement, it does not exist";
            return false;
        }
    } catch (const bfs::filesystem_error& e) {
        Log::stream(1, true) << e.what();
        return false;
    }
    // Runs only for files that will be applied. It can throw for an unknown owner or group.
    parseUnixPermissions();
    return true;
}

void MUEntityFile::parseUnixPermissions() {
    // These are the defaults for a new file. An id of -1 means the ownership is left as created.
    mode = 0644;
    uid = -1;
    gid = -1;
    destination = target;
    struct stat st;
    // lstat is used so that a symbolic link is seen as a link and not followed.
    bool existing = ::lstat(target.c_str(), &st) == 0;
    if (existing && S_ISLNK(st.st_mode)) {
        // The file the link points to is replaced, with its own mode and owner; a dangling link
        // is replaced by a new file.
        std::unique_ptr<char, decltype(&free)> resolved(realpath(target.c_str(), nullptr), &free);
        existing = resolved && ::stat(resolved.get(), &st) == 0;
        if (existing)
            destination = resolved.get();
    }
    if (existing) {
        // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the
        // file-type bits.
        mode = st.st_mode & 07777;
        uid = static_cast<int>(st.st_uid);
        gid = static_cast<int>(st.st_gid);
    }

    if (setBits & clearBits)
        throw internal_error(muEntityFileUnit, 138);
    // For example, an existing mode of 0775 with clear 0022 becomes 0755, and a new file with set
    // 0100 becomes 0744.
    mode = (mode | setBits) & ~clearBits;

    // A configured owner or group overrides the one taken from the existing file.
    if (!owner.empty()) {
        struct passwd user;
        if (!lookUp(getpwnam_r, owner, user, 79))
            throw error(4, 2, 2, 2) << "User named '" << owner << "' does not exist on this system.";
        uid = static_cast<int>(user.pw_uid);
    }
    if (!group.empty()) {
        struct group entry;
        if (!lookUp(getgrnam_r, group, entry, 112))
            throw error(4, 2, 2, 2) << "Group named '" << group << "' does not exist on this system.";
        gid = static_cast<int>(entry.gr_gid);
    }
    Log::stream(3, true) << "DEBUG: parseUnixPermissions: mode=" << octal(mode)
                         << ", uid=" << static_cast<unsigned>(uid) << ", gid=" << static_cast<unsigned>(gid);
}

void MUEntityFile::replaceTarget() {
    // The temporary file lies in the destination's own directory, so the rename stays on one
    // filesystem and replaces the destination in one step.
    std::string pattern = directoryOf(destination) + "/updateXXXXXX";
    const int fd = mkostemp(&pattern[0], O_CLOEXEC);
    if (fd == -1)
        raiseSystemError("Can't generate unique file name with mkstemp: ");
    TempFile temp(pattern);
    ::close(fd);

    fileops::copy_file_synced(localPath, temp.path);
    // chown runs only when an id is known, so a new file with no owner given keeps the installer's
    // ownership.
    if ((uid != -1 || gid != -1) && ::chown(temp.path.c_str(), uid, gid) != 0)
        raiseSystemError("Can't change file ownership for " + temp.path + ": ");
    // The mode is set after chown, because chown may clear the setuid and setgid bits.
    if (::chmod(temp.path.c_str(), static_cast<mode_t>(mode)) != 0)
        raiseSystemError("Can't change file mode for " + temp.path + ": ");
    if (::rename(temp.path.c_str(), destination.c_str()) != 0)
        raiseSystemError("Can't overwrite " + target + ": ");
    // Marks the file as kept, so the destructor does not unlink the name after it has been renamed
    // away.
    temp.keep();
    // Records the resolved destination, which differs from the target when the target is a link.
    patchedFiles().push_back(destination);
}
