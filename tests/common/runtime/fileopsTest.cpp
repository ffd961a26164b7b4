/*
 * Checks fileops against a fresh temporary directory per test. The tests cover path text helpers,
 * tests of existence and type, creating and removing directories, plain and synced copies with the
 * numbers and text of their errors, and whole-file writes through AtomicFile and write_file. They
 * also check close-on-exec descriptors from File, read_lines and memory_file, home-directory
 * lookup under other effective users, and waiting on a lock a forked child holds. Errors are
 * caught with raised and compared through expectNumbers and by exact text. Tests that need root or
 * /dev/full check for it before they start.
 */
#include "common/runtime/fileops.h"
#include "common/runtime/error.h"
#include "tests/common/runtime/RuntimeTestSupport.h"
#include "tests/support/ForkedChild.h"
#include "tests/support/MachineNeeds.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

using runtimetest::raised;
using ::testing::HasSubstr;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

class FileopsTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("LC_ALL", "C", 1); }

    // Names in the temporary directory; comparing them shows that no temporary file was left
    // behind.
    std::set<std::string> entries() const { return runtimetest::entriesOf(dir.path()); }
    static mode_t modeOf(const std::string& path) {
        struct stat st;
        EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
        // Keeps the permission bits and the setuid, setgid and sticky bits, dropping the file
        // type.
        return st.st_mode & 07777;
    }
    static void expectNumbers(const error& e, int e_class, int repeat, int system_state, int support) {
        EXPECT_EQ(e.getClass(), e_class);
        EXPECT_EQ(e.getRepeat(), repeat);
        EXPECT_EQ(e.getSystemState(), system_state);
        EXPECT_EQ(e.getSupport(), support);
    }

    TempDir dir;
};

TEST_F(FileopsTest, PathTextFunctions) {
    struct Case {
        const char* path;
        const char* base;
        const char* dir;
    };
    // Only the text after the last slash is the base and the text before it the directory: "a//b"
    // gives "a/", and "/usr" gives "" rather than "/".
    const Case cases[] = {
        {"/usr/lib/x.rpm", "x.rpm", "/usr/lib"},
        {"/a/", "", "/a"},
        {"name", "name", ""},
        {"/usr", "usr", ""},
        {"", "", ""},
        {"a//b", "b", "a/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fileops::basename(c.path), c.base) << c.path;
        EXPECT_EQ(fileops::filename(c.path), c.base) << c.path;
        EXPECT_EQ(fileops::dirname(c.path), c.dir) << c.path;
        EXPECT_EQ(fileops::parent_path(c.path), c.dir) << c.path;
    }
}

TEST_F(FileopsTest, TrailingCharacters) {
    struct Case {
        const char* before;
        const char* added;
        const char* stripped;
    };
    // A slash is added only when missing, so "" becomes "/"; stripping removes every trailing
    // slash, so "///" becomes "".
    const Case cases[] = {{"", "/", ""},
                          {"/a/", "/a/", "/a"},
                          {"/a///", "/a///", "/a"},
                          {"/a", "/a/", "/a"},
                          {"///", "///", ""}};
    for (const Case& c : cases) {
        std::string added = c.before, stripped = c.before;
        fileops::add_trailing(added, '/');
        fileops::strip_trailing(stripped, '/');
        EXPECT_EQ(added, c.added) << c.before;
        EXPECT_EQ(stripped, c.stripped) << c.before;
    }
}

TEST_F(FileopsTest, TestsOfExistenceAndType) {
    writeFile(dir.file("f"), "x");
    symlink("missing", dir.file("dangling").c_str());
    EXPECT_TRUE(fileops::exists(dir.file("f")));
    EXPECT_TRUE(fileops::exists(dir.path()));
    EXPECT_FALSE(fileops::exists(dir.file("nothing")));
    // A path below a plain file is simply absent, not an error.
    EXPECT_FALSE(fileops::exists(dir.file("f/below")));
    // Links are followed: a link whose target is missing does not exist.
    EXPECT_FALSE(fileops::exists(dir.file("dangling")));
    EXPECT_TRUE(fileops::is_file(dir.file("f")));
    EXPECT_FALSE(fileops::is_file(dir.path()));
    EXPECT_FALSE(fileops::is_file(dir.file("nothing")));
    EXPECT_TRUE(fileops::is_directory(dir.path()));
    EXPECT_FALSE(fileops::is_directory(dir.file("f")));
    EXPECT_EQ(fileops::file_size(dir.file("f")), 1u);
}

TEST_F(FileopsTest, RemoteLocationsAreNeverLocalFiles) {
    // Even a local directory named like a location does not count.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // chdir made the temporary directory current, so this relative "http:" is created inside it.
    ASSERT_EQ(mkdir("http:", 0755), 0);
    EXPECT_TRUE(fileops::exists("http:/"));
    EXPECT_FALSE(fileops::exists("http://"));
    EXPECT_FALSE(fileops::exists("ftp://"));
    EXPECT_FALSE(fileops::exists("http://example.com/products.inf3"));
}

TEST_F(FileopsTest, CreateDirectoryMakesEveryMissingParent) {
    std::string deep = dir.file("x/y/z");
    // true means something was created; an existing directory, as the next two calls show, gives
    // false.
    EXPECT_TRUE(fileops::create_directory(deep));
    EXPECT_TRUE(fileops::is_directory(dir.file("x/y/z")));
    EXPECT_FALSE(fileops::create_directory(deep));
    EXPECT_FALSE(fileops::create_directory(dir.path()));

    // Doubled and trailing slashes are accepted, and no empty names are made, as the entries show.
    EXPECT_TRUE(fileops::create_directory(dir.path() + "/p//q/"));
    EXPECT_TRUE(fileops::is_directory(dir.file("p/q")));
    EXPECT_EQ(entries(), (std::set<std::string>{"x", "p"}));
}

TEST_F(FileopsTest, CreateDirectoryThroughAFileRaisesNamingTheWholePath) {
    writeFile(dir.file("plain"), "");
    std::string wanted = dir.file("plain/sub/dir");
    error e = raised([&] { fileops::create_directory(wanted); });
    expectNumbers(e, 4, 1, 1, 2);
    // The text names the whole wanted path, not the component that failed, and has no final
    // period.
    EXPECT_EQ(e.getText(), "Failed to create the directory " + wanted + ": " + strerror(ENOTDIR) + "\n");
}

TEST_F(FileopsTest, RemoveTakesFilesLinksAndEmptyDirectories) {
    writeFile(dir.file("f"), "x");
    symlink("missing", dir.file("dangling").c_str());
    mkdir(dir.file("empty").c_str(), 0755);
    fileops::remove(dir.file("f"));
    fileops::remove(dir.file("dangling"));
    fileops::remove(dir.file("empty"));
    // A path that never existed is removed without an error.
    fileops::remove(dir.file("never-there"));
    EXPECT_TRUE(entries().empty());

    fileops::create_directory(dir.file("full/sub"));
    error e = raised([&] { fileops::remove(dir.file("full")); });
    expectNumbers(e, 4, 1, 1, 2);
    EXPECT_THAT(e.getText(), HasSubstr(dir.file("full")));
    // 2 counts the directory and its one subdirectory.
    EXPECT_EQ(fileops::remove_all(dir.file("full")), 2u);
    EXPECT_TRUE(entries().empty());
}

TEST_F(FileopsTest, CopyReplacesTheTargetAndLeavesNoTemporaryFile) {
    writeFile(dir.file("from"), "new content");
    writeFile(dir.file("to"), "old content that is longer");
    // The longer old content is fully replaced, with no tail of it left.
    fileops::copy_file(dir.file("from"), dir.file("to"));
    EXPECT_EQ(readFile(dir.file("to")), "new content");

    fileops::copy_file_synced(dir.file("from"), dir.file("synced"));
    EXPECT_EQ(readFile(dir.file("synced")), "new content");
    EXPECT_EQ(entries(), (std::set<std::string>{"from", "to", "synced"}));
}

// A copy is no more readable than its source: the backup of a file holding credentials stays private.
TEST_F(FileopsTest, CopyHasTheSourcesPermissions) {
    writeFile(dir.file("from"), "content");
    // The second round copies over an existing target, which still takes the source's 0755, unlike
    // the synced copy below that keeps a target's own mode.
    for (const mode_t mode : {0600, 0755}) {
        ASSERT_EQ(chmod(dir.file("from").c_str(), mode), 0);
        fileops::copy_file(dir.file("from"), dir.file("to"));
        struct stat status {};
        ASSERT_EQ(stat(dir.file("to").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, mode);
    }
}

TEST_F(FileopsTest, CopyOfAFileOntoItselfKeepsItsContent) {
    writeFile(dir.file("f"), "keep me");
    // Copying a file onto itself must not empty it first.
    fileops::copy_file(dir.file("f"), dir.file("f"));
    EXPECT_EQ(readFile(dir.file("f")), "keep me");
}

TEST_F(FileopsTest, CopyRefusesMissingOrDirectorySources) {
    error missing = raised([&] { fileops::copy_file(dir.file("none"), dir.file("to")); });
    expectNumbers(missing, 4, 1, 1, 2);
    EXPECT_EQ(missing.getText(),
              "Unable to copy the file " + dir.file("none") + " because there is no such a file.\n");

    error directory = raised([&] { fileops::copy_file(dir.path(), dir.file("to")); });
    expectNumbers(directory, 4, 1, 1, 2);
    EXPECT_EQ(directory.getText(), "Cannot copy the file " + dir.path() + " because there is a directory " +
                                       dir.path() + ", but not the file.\n");

    // The synced copy fails with its own text and repeat number 2 for the same missing source.
    error synced = raised([&] { fileops::copy_file_synced(dir.file("none"), dir.file("to")); });
    expectNumbers(synced, 4, 2, 1, 2);
    EXPECT_EQ(synced.getText(),
              "Failed to open the file " + dir.file("none") + ": " + strerror(ENOENT) + ".\n");
    // None of the failed copies leaves a target or a temporary file.
    EXPECT_TRUE(entries().empty());
}

TEST_F(FileopsTest, CopyIntoAMissingDirectoryIsAnError) {
    writeFile(dir.file("from"), "x");
    std::string target = dir.file("no/such/file");
    error e = raised([&] { fileops::copy_file(dir.file("from"), target); });
    expectNumbers(e, 4, 1, 1, 2);
    // Missing parent directories are not created for a copy.
    EXPECT_EQ(e.getText(), "Failed to open the file " + target + " for writing: " + strerror(ENOENT) + ".\n");
}

TEST_F(FileopsTest, CopyReplacesAnEmptyDirectoryButNotAFullOne) {
    writeFile(dir.file("from"), "x");
    mkdir(dir.file("empty").c_str(), 0755);
    // An empty directory in the target's place is replaced by the file.
    fileops::copy_file(dir.file("from"), dir.file("empty"));
    EXPECT_EQ(readFile(dir.file("empty")), "x");

    fileops::create_directory(dir.file("full/sub"));
    EXPECT_THROW(fileops::copy_file(dir.file("from"), dir.file("full")), error);
    // A failed copy leaves the full directory and its content as they were.
    EXPECT_TRUE(fileops::is_directory(dir.file("full/sub")));
}

// The reader's descriptor is close-on-exec while it is open: seen from here while it waits on a FIFO.
TEST_F(FileopsTest, ReadLinesReadsCloseOnExec) {
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> lines;
    bool opened = false;
    // Opening a FIFO for reading blocks until a writer opens it, so the reader waits in read_lines
    // until the open below.
    std::thread reader([&] { opened = fileops::read_lines(fifo, lines); });
    const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_NE(writer, -1);
    // The reader's descriptor is installed just after its open has let ours go on.
    int readers = 0;
    for (int attempt = 0; attempt < 500 && readers == 0; ++attempt) {
        // Looks through /proc/self/fd for a descriptor, other than the writer, whose link names
        // the FIFO.
        for (int fd = 0; fd < 1024; ++fd) {
            char target[4096] = {};
            const std::string link = "/proc/self/fd/" + std::to_string(fd);
            // readlink writes no terminating zero; the zeroed buffer and one byte kept spare make
            // target a C string.
            if (fd == writer || readlink(link.c_str(), target, sizeof target - 1) <= 0 || fifo != target)
                continue;
            ++readers;
            EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
        }
        if (readers == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Seven bytes with no final newline; closing the writer gives the reader end of file, and the
    // last line is still returned.
    ASSERT_EQ(write(writer, "one\ntwo", 7), 7);
    close(writer);
    reader.join();
    EXPECT_EQ(readers, 1);
    EXPECT_TRUE(opened);
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
    // A missing file gives false rather than raising.
    EXPECT_FALSE(fileops::read_lines(dir.file("missing"), lines));
}

TEST_F(FileopsTest, SyncedCopyKeepsTheModeOfAnExistingTarget) {
    writeFile(dir.file("from"), "#!/bin/sh\n");
    writeFile(dir.file("script"), "old");
    chmod(dir.file("script").c_str(), 0750);
    fileops::copy_file_synced(dir.file("from"), dir.file("script"));
    // The synced copy keeps the mode an existing target already had.
    EXPECT_EQ(modeOf(dir.file("script")), 0750u);
    EXPECT_EQ(readFile(dir.file("script")), "#!/bin/sh\n");
}

TEST_F(FileopsTest, SyncedCopyWritesThroughASymbolicLink) {
    writeFile(dir.file("from"), "new");
    writeFile(dir.file("real"), "old");
    symlink("real", dir.file("link").c_str());
    // The link is written through and stays a link to the same name.
    fileops::copy_file_synced(dir.file("from"), dir.file("link"));
    EXPECT_EQ(readFile(dir.file("real")), "new");
    char target[64] = {};
    EXPECT_GT(readlink(dir.file("link").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "real");
}

TEST_F(FileopsTest, SyncedCopyOfAnEmptyFile) {
    writeFile(dir.file("empty"), "");
    fileops::copy_file_synced(dir.file("empty"), dir.file("copy"));
    EXPECT_TRUE(fileops::is_file(dir.file("copy")));
    EXPECT_EQ(fileops::file_size(dir.file("copy")), 0u);
}

TEST_F(FileopsTest, SyncedCopyToAFullDeviceIsAnError) {
    if (access("/dev/full", W_OK) != 0)
        MOXEL_NEEDS("/dev/full");
    writeFile(dir.file("from"), "data");
    error e = raised([&] { fileops::copy_file_synced(dir.file("from"), "/dev/full"); });
    expectNumbers(e, 4, 2, 1, 2);
    EXPECT_EQ(e.getText(), "Failed to write to the file /dev/full: " + std::string(strerror(ENOSPC)) + ".\n");
    struct stat st;
    ASSERT_EQ(stat("/dev/full", &st), 0);
    // The device is still a character device after the failure, not replaced by a regular file.
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(FileopsTest, TouchEmptiesOrCreatesPrivately) {
    writeFile(dir.file("marker"), "content");
    chmod(dir.file("marker").c_str(), 0644);
    fileops::touch(dir.file("marker"));
    EXPECT_EQ(readFile(dir.file("marker")), "");
    // Emptying an existing file keeps its mode.
    EXPECT_EQ(modeOf(dir.file("marker")), 0644u);

    fileops::touch(dir.file("new"));
    // A file that touch creates is readable and writable by its owner only.
    EXPECT_EQ(modeOf(dir.file("new")), 0600u);

    error e = raised([&] { fileops::touch(dir.file("no/dir")); });
    // A missing directory raises with repeat number 2, unlike the 1 of a failed plain copy.
    expectNumbers(e, 4, 2, 1, 2);
}

TEST_F(FileopsTest, AtomicFileReplacesOnlyOnCommit) {
    writeFile(dir.file("settings"), "old");
    {
        fileops::AtomicFile file(dir.file("settings"));
        file.write("half");
    }
    // Leaving the scope without a commit keeps the old content and removes the temporary file.
    EXPECT_EQ(readFile(dir.file("settings")), "old");
    EXPECT_EQ(entries(), (std::set<std::string>{"settings"}));

    fileops::write_file(dir.file("settings"), "new", 0640, true);
    EXPECT_EQ(readFile(dir.file("settings")), "new");
    // 0640 has no bits in common with 0022, so the mode is exactly 0640.
    EXPECT_EQ(modeOf(dir.file("settings")), 0640u & ~0022u);
    EXPECT_EQ(entries(), (std::set<std::string>{"settings"}));
}

// The temporary file of a write or copy is named longer than its target: a target of the longest name
// allowed is still written, and leaves no temporary file.
TEST_F(FileopsTest, WritesAndCopiesTakeTheLongestNameTheyAllow) {
    const std::string name(fileops::longest_written_name(), 'w');
    // Same length as name but ending in c, so the copy's target is also of the longest length.
    const std::string copy = name.substr(1) + "c";
    fileops::write_file(dir.file(name), "written");
    fileops::copy_file(dir.file(name), dir.file(copy));
    EXPECT_EQ(readFile(dir.file(copy)), "written");
    EXPECT_EQ(entries(), (std::set<std::string>{name, copy}));
}

TEST_F(FileopsTest, FileDescriptorsAreCloseOnExec) {
    writeFile(dir.file("f"), "x");
    fileops::File by_path(dir.file("f"), "r");
    EXPECT_TRUE(fcntl(fileno(by_path.file), F_GETFD) & FD_CLOEXEC);
    int fd = open(dir.file("f").c_str(), O_RDONLY);
    // The descriptor was opened without close-on-exec, so the check below shows File sets it.
    fileops::File by_fd(fd, dir.file("f"), "r");
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
}

// A file in memory handed to a child must not land on a standard descriptor the child's set-up
// replaces, and is read from its start.
TEST_F(FileopsTest, MemoryFileIsReadFromItsStartAboveTheStandardDescriptors) {
    const int saved_stdin = dup(0);
    // With stdin closed, 0 is the lowest free descriptor, the one a plain open would take next.
    close(0);
    const int fd = fileops::memory_file("test", std::string(70000, 'x') + "end");
    dup2(saved_stdin, 0);
    close(saved_stdin);
    // Stdin is restored before asserting, so a failed check leaves the process as it was.
    ASSERT_GT(fd, 2);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    // Room for ten bytes more than was written, so extra content would show; the loop handles
    // short reads.
    std::string content(70010, '\0');
    size_t got = 0;
    for (ssize_t n; (n = read(fd, &content[got], content.size() - got)) > 0;)
        got += size_t(n);
    close(fd);
    content.resize(got);
    EXPECT_EQ(content, std::string(70000, 'x') + "end");
}

TEST_F(FileopsTest, FileOpenFailuresNameThePath) {
    error reading = raised([&] { fileops::File file(dir.file("none"), "r"); });
    expectNumbers(reading, 4, 1, 1, 2);
    EXPECT_EQ(reading.getText(),
              "Failed to open the file " + dir.file("none") + ": " + strerror(ENOENT) + ".\n");

    error writing = raised([&] { fileops::File file(dir.file("no/such"), "w"); });
    EXPECT_EQ(writing.getText(),
              "Failed to open the file " + dir.file("no/such") + " for writing: " + strerror(ENOENT) + ".\n");
}

TEST_F(FileopsTest, FileRaisesAFailedWriteWhenClosed) {
    if (access("/dev/full", W_OK) != 0)
        MOXEL_NEEDS("/dev/full");
    error e = raised([&] {
        fileops::File full("/dev/full", "w");
        // fputs only buffers here; the write to /dev/full fails when File closes at the end of the
        // scope, and that failure is what is raised.
        fputs("lost", full.file);
    });
    expectNumbers(e, 4, 1, 1, 2);
    EXPECT_EQ(e.getText(), "Failed to write to the file /dev/full: " + std::string(strerror(ENOSPC)) + ".\n");
}

TEST_F(FileopsTest, FileCloseFailureDoesNotReplaceAnErrorOnItsWay) {
    if (access("/dev/full", W_OK) != 0)
        MOXEL_NEEDS("/dev/full");
    try {
        fileops::File full("/dev/full", "w");
        fputs("lost", full.file);
        // Raised while File is open: its close during unwinding fails too, yet the first error
        // must be the one caught, and a destructor that threw here would end the program.
        throw error(2, 1, 1, 1) << "first";
    } catch (const error& e) {
        EXPECT_EQ(e.getText(), "first\n");
    }
}

TEST_F(FileopsTest, HomeDirectoryOfTheEffectiveUser) {
    if (geteuid() != 0)
        MOXEL_NEEDS("root");
    EXPECT_EQ(fileops::get_home_dir(), "/root");
}

TEST_F(FileopsTest, HomeDirectoryOfAnUnlistedUserIsRoots) {
    if (geteuid() != 0)
        MOXEL_NEEDS("root");
    // An effective user with, as the test assumes, no password entry; the lookup falls back to
    // /root.
    ASSERT_EQ(seteuid(54321), 0);
    std::string home = fileops::get_home_dir();
    ASSERT_EQ(seteuid(0), 0);
    EXPECT_EQ(home, "/root");
}

TEST_F(FileopsTest, HomeDirectoryIsLookedUpOnce) {
    struct passwd* nobody = getpwnam("nobody");
    if (geteuid() != 0 || !nobody)
        MOXEL_NEEDS("root and the user nobody");
    std::string expected = nobody->pw_dir;
    ASSERT_EQ(seteuid(nobody->pw_uid), 0);
    // First call as nobody; the second, made as root again, still gives nobody's home, showing the
    // result is kept.
    std::string first = fileops::get_home_dir();
    ASSERT_EQ(seteuid(0), 0);
    EXPECT_EQ(first, expected);
    EXPECT_EQ(fileops::get_home_dir(), expected);
}

// Another process holds the lock for a while, then lets it go: a short wait gives up and names the
// holder, a long one returns once the lock is free. No file is no lock.
TEST_F(FileopsTest, WaitsWhileAnotherProcessHoldsALock) {
    const std::string lock = dir.file("lock");
    writeFile(lock, "");
    testsupport::ForkedChild holder([&](testsupport::ForkedChild& self) {
        const int fd = open(lock.c_str(), O_RDWR);
        // l_start and l_len left at zero lock the whole file.
        struct flock whole = {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (fd == -1 || fcntl(fd, F_SETLK, &whole) != 0)
            return 1;
        self.tellParent();
        self.waitForParent();
        // Keeps the lock for 300 ms after the parent's signal, then exits, which releases it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return 0;
    });
    ASSERT_TRUE(holder.waitForChild());

    pid_t seen = 0;
    // 150 ms is too short while the child holds on; seen gets the holder's pid.
    EXPECT_FALSE(fileops::wait_until_unlocked(lock, std::chrono::milliseconds(150), &seen));
    EXPECT_EQ(seen, holder.pid());
    holder.tellChild();
    EXPECT_TRUE(fileops::wait_until_unlocked(lock, std::chrono::seconds(30), &seen));
    // seen is reset to 0 once the lock is free.
    EXPECT_EQ(seen, 0);
    EXPECT_EQ(holder.wait(), 0);

    // A missing file counts as unlocked.
    EXPECT_TRUE(fileops::wait_until_unlocked(dir.file("missing"), std::chrono::seconds(30)));
}

} // namespace
