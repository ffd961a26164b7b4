#include "installer/engine/TransactionStartMark.h"

#include "tests/support/ForkedChild.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

namespace {

bool isThere(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

// As a local user other than root: makes a plain file at the path. The errno of the failure, or 0.
int makeFileAsNobody(const std::string& path) {
    testsupport::ForkedChild user([&path](testsupport::ForkedChild&) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            return 100;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd == -1)
            return errno;
        ::close(fd);
        return 0;
    });
    return user.wait();
}

// The mark is an empty file of root's alone, made anew for each transaction. Removed by the tool, or put
// out of the way by anything else, it tells that the transaction may have begun; left as it was, that it
// has not. A file of its name that a local user makes once the tool removed it, or a link that keeps it
// elsewhere, does not tell otherwise. The mark goes with the object; what is not the mark stays.
TEST(TransactionStartMarkTest, OnlyTheMarkLeftAsMadeTellsThatNothingBegan) {
    const struct {
        const char* what;
        void (*handle)(const std::string& path);
        bool begun;
        bool leftAtPath;
    } cases[] = {
        {"left as it was", [](const std::string&) {}, false, false},
        {"removed", [](const std::string& path) { ASSERT_EQ(unlink(path.c_str()), 0); }, true, false},
        {"removed, then a local user makes a file of its name",
         [](const std::string& path) {
             ASSERT_EQ(unlink(path.c_str()), 0);
             EXPECT_EQ(makeFileAsNobody(path), 0);
         },
         true, true},
        {"linked elsewhere, then removed",
         [](const std::string& path) {
             ASSERT_EQ(link(path.c_str(), (path + ".kept").c_str()), 0);
             ASSERT_EQ(unlink(path.c_str()), 0);
         },
         true, false},
        {"linked elsewhere, removed, then linked back under its name",
         [](const std::string& path) {
             ASSERT_EQ(link(path.c_str(), (path + ".kept").c_str()), 0);
             ASSERT_EQ(unlink(path.c_str()), 0);
             ASSERT_EQ(link((path + ".kept").c_str(), path.c_str()), 0);
         },
         true, true},
        {"replaced by a directory",
         [](const std::string& path) {
             ASSERT_EQ(unlink(path.c_str()), 0);
             ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
         },
         true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bool begun = false;
        std::string path;
        {
            const TransactionStartMark mark([&begun] { begun = true; });
            path = mark.path();
            struct stat status;
            ASSERT_EQ(::lstat(path.c_str(), &status), 0);
            EXPECT_TRUE(S_ISREG(status.st_mode));
            EXPECT_EQ(status.st_size, 0);
            EXPECT_EQ(status.st_mode & 07777, 0600u);
            EXPECT_FALSE(mark.removed());
            c.handle(path);
            EXPECT_EQ(mark.removed(), c.begun);
        }
        EXPECT_EQ(begun, c.begun);
        EXPECT_EQ(isThere(path), c.leftAtPath);
        rmdir(path.c_str());
        unlink(path.c_str());
        unlink((path + ".kept").c_str());
    }
    const TransactionStartMark first([] {});
    const TransactionStartMark second([] {});
    EXPECT_NE(first.path(), second.path());
}

} // namespace
