#include "common/runtime/LazyLibrary.h"
#include "common/runtime/Messages.h"
#include "common/runtime/error.h"
#include "tests/common/runtime/RuntimeTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using runtimetest::raised;

namespace {

LazyLibrary& cLibrary() {
    static LazyLibrary library("libc.so.6", "err_no_librpm");
    return library;
}

class LazyLibraryTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("LC_ALL", "C", 1); }

    static void expectUnavailable(const error& e) {
        EXPECT_EQ(e.getText(), Messages().getMessage("err_no_librpm") + "\n");
        EXPECT_EQ(e.getClass(), error::system);
        EXPECT_EQ(e.getSupport(), 2);
    }
};

TEST_F(LazyLibraryTest, CallsAFunctionWithItsDeclaredType) {
    EXPECT_EQ(LAZY_FUNCTION(cLibrary(), strlen)("four"), 4u);
    EXPECT_EQ(LAZY_FUNCTION(cLibrary(), strlen)("three"), 5u);
}

TEST_F(LazyLibraryTest, MissingLibraryOrFunctionRaisesTheGivenText) {
    LazyLibrary absent("libmoxel-absent.so.1", "err_no_librpm");
    expectUnavailable(raised([&] { absent.function("strlen"); }));
    // Asked again, it tries again and fails the same way.
    expectUnavailable(raised([&] { absent.function("strlen"); }));
    expectUnavailable(raised([] { cLibrary().function("moxel_no_such_function"); }));
}

TEST_F(LazyLibraryTest, WithoutATextKeyRaisesTheLoadersReason) {
    LazyLibrary absent("libmoxel-absent.so.1", nullptr);
    LazyLibrary libc("libc.so.6", nullptr);
    const struct {
        LazyLibrary& library;
        const char* function;
        const char* reason;
    } cases[] = {
        {absent, "strlen", "libmoxel-absent.so.1: cannot open shared object file"},
        {libc, "moxel_no_such_function", "undefined symbol: moxel_no_such_function"},
    };
    for (const auto& row : cases) {
        const error e = raised([&] { row.library.function(row.function); });
        EXPECT_THAT(e.getText(), ::testing::HasSubstr(row.reason));
        EXPECT_EQ(e.getClass(), error::system);
    }
}

} // namespace
