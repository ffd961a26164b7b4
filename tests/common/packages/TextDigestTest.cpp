#include "common/packages/TextDigest.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Every byte of a text counts, wherever it stands: in a block of words taken side by side, in the
// words after the blocks or in the bytes after the last whole word; and so does the length.
TEST(TextDigestTest, EveryByteAndTheLengthChangeTheDigest) {
    for (size_t length : {0, 1, 7, 8, 31, 32, 33, 64, 100, 257}) {
        SCOPED_TRACE(length);
        const std::string text(length, 'a');
        std::set<uint64_t> seen{TextDigest::of(text)};
        for (size_t at = 0; at < length; ++at) {
            std::string changed = text;
            changed[at] = 'b';
            EXPECT_TRUE(seen.insert(TextDigest::of(changed)).second) << "byte " << at;
        }
        EXPECT_NE(TextDigest::of(text), TextDigest::of(text + '\0')) << "a zero byte more";
        EXPECT_EQ(TextDigest::of(text), TextDigest::of(std::string(text))) << "the same text again";
    }
}

// Words that trade places in a block go to other lanes: the digest tells them apart.
TEST(TextDigestTest, WordsThatTradePlacesChangeTheDigest) {
    const std::string words = "first-w.second-w.third-w.fourth-w.";
    const std::string traded = "second-w.first-w.third-w.fourth-w.";
    EXPECT_NE(TextDigest::of(words), TextDigest::of(traded));
    const std::string lanes = "aaaaaaaabbbbbbbbccccccccdddddddd";
    EXPECT_NE(TextDigest::of(lanes), TextDigest::of("bbbbbbbbaaaaaaaaccccccccdddddddd"));
    EXPECT_NE(TextDigest::of(lanes), TextDigest::of("aaaaaaaabbbbbbbbddddddddcccccccc"));
}

} // namespace
