#include "installer/engine/TransactionStartMark.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace {

bool isThere(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

// The mark is an empty file of root's alone, made anew for each transaction. Removed by the tool, or put
// out of the way by anything else, it tells that the transaction may have begun; left as it was, that it
// has not. It goes with the object either way.
TEST(TransactionStartMarkTest, OnlyTheMarkLeftAsMadeTellsThatNothingBegan) {
    const struct {
        const char* what;
        void (*handle)(const std::string& path);
        bool begun;
    } cases[] = {
        {"left as it was", [](const std::string&) {}, false},
        {"removed", [](const std::string& path) { ASSERT_EQ(unlink(path.c_str()), 0); }, true},
        {"replaced by a directory",
         [](const std::string& path) {
             ASSERT_EQ(unlink(path.c_str()), 0);
             ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
         },
         true},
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
        EXPECT_EQ(isThere(path), std::string(c.what) == "replaced by a directory");
        rmdir(path.c_str());
    }
    const TransactionStartMark first([] {});
    const TransactionStartMark second([] {});
    EXPECT_NE(first.path(), second.path());
}

} // namespace
