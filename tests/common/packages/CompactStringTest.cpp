#include "common/packages/CompactString.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

// Lengths around the word size and around the largest pooled block, and a text cut at a zero byte
// (its block must be given back at the size it was taken with).
TEST(CompactStringTest, KeepsTextsOfEveryLengthUpToAZeroByte) {
    for (size_t length : {0, 1, 7, 8, 15, 16, 127, 128, 129, 5000}) {
        const std::string text(length, 'x');
        CompactString kept(text);
        EXPECT_EQ(kept.view(), text) << length;
        EXPECT_EQ(kept.empty(), length == 0);
        CompactString copy = kept;
        kept = CompactString("other");
        EXPECT_EQ(copy.view(), text) << length;
    }
    EXPECT_STREQ(CompactString(std::string("ab\0cd", 5)).c_str(), "ab");
    EXPECT_STREQ(CompactString().c_str(), "");

    CompactString from("moved");
    CompactString to = std::move(from);
    EXPECT_EQ(to.view(), "moved");
}

} // namespace
