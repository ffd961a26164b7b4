/*
 * Checks Regexp and RegexpList against the installer's error rules. Matching gives the same answer
 * with sub-expression mode on or off, a bad pattern raises class 0, and misuse raises internal
 * errors (class 3) with fixed texts. The sub-expression calls keep an order: a successful matchSub
 * must come before getMatch, and a failed one leaves nothing to read. SetUp sets LC_ALL=C so the
 * compared texts are the untranslated ones.
 */
#include "common/runtime/Regexp.h"
#include "common/runtime/RegexpList.h"
#include "common/runtime/error.h"
#include "tests/common/runtime/RuntimeTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using runtimetest::raised;
using ::testing::HasSubstr;

namespace {

// Text getMatch raises in sub-expression mode when no successful matchSub stands behind it,
// whether none ran or the last one failed.
const char* const badMatch =
    "Failed to call the getMatch function: This function does not support subexpressions. "
    "Subexpressions require using the matchSub function.";

class RegexpTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("LC_ALL", "C", 1); }

    // Every internal error here carries class 3, repeat 1, system state 1 and support 3, and
    // getText ends its single line with a newline.
    static void expectInternal(const error& e, const std::string& text) {
        EXPECT_EQ(e.getText(), text + "\n");
        EXPECT_EQ(e.getClass(), 3);
        EXPECT_EQ(e.getRepeat(), 1);
        EXPECT_EQ(e.getSystemState(), 1);
        EXPECT_EQ(e.getSupport(), 3);
    }
};

// Matching is the same with and without sub-expression mode.
TEST_F(RegexpTest, MatchesInBothModes) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    };
    const Case cases[] = {
        {"^\\d+$", "2024", true},
        {"^\\d+$", "20a4", false},
        {"^\\w+$", "snake_case9", true},
        {"^\\w+$", "with-dash", false},
        {"^[a\\-]+$", "a\\-a", true}, // a backslash inside brackets stands for itself
        {"^[^\\@]+@", "a\\b@c", false},
        {"^[^\\@]+@", "ab@c", true},
        {"^[[:alnum:]]+[[:blank:]]x$", "ab1\tx", true},
        {"^(a|b)+c?$", "abba", true},
        {"colou?r", "the color red", true},
        {"^second$", "first\nsecond", true}, // newline-sensitive: ^ and $ at line breaks
        {"a.b", "a\nb", false},              // and '.' never crosses one
        {"^[a-z0-9.-]+\\.[a-z]{2,}$", "host-1.example.com", true},
        {"^[a-z0-9.-]+\\.[a-z]{2,}$", "localhost", false},
        {"", "anything", true},
    };
    for (const Case& c : cases) {
        // Each pattern is built in both modes; the mode changes only what getMatch can read, not
        // the match result.
        for (bool subexpr : {false, true}) {
            Regexp regexp(c.pattern, subexpr);
            EXPECT_EQ(regexp.match(c.text), c.matches)
                << c.pattern << " on " << c.text << " subexpr " << subexpr;
        }
    }
}

TEST_F(RegexpTest, BadPatternNamesPatternAndReason) {
    for (const char* pattern : {"(unbalanced", "a{2,1}", "[z-a]", "*x"}) {
        // A pattern that fails to compile gives one line naming the pattern, with class 0 and
        // support 2, unlike the internal errors.
        error e = raised([&] { Regexp regexp(pattern, false); });
        EXPECT_EQ(e.getLines().size(), 1u);
        EXPECT_THAT(e.getText(), HasSubstr(pattern));
        EXPECT_EQ(e.getClass(), 0);
        EXPECT_EQ(e.getRepeat(), 1);
        EXPECT_EQ(e.getSystemState(), 1);
        EXPECT_EQ(e.getSupport(), 2);
    }
}

TEST_F(RegexpTest, NullTextIsAnInternalError) {
    Regexp regexp("x", false);
    // A null text is refused with an internal error naming match() in Regexp.cpp.
    expectInternal(raised([&] { regexp.match(nullptr); }),
                   "Internal installer error: the NULL argument is specified instead of text string "
                   "(Regexp.cpp:match(), line 31).");
}

TEST_F(RegexpTest, SubMatchesWithAGroupThatTookNoPart) {
    Regexp regexp("^(\\w+)(-dev)?=(\\d*)$", true);
    // Three groups give 4 because slot 0 holds the whole match, so valid indexes are 0 to 3; 4 and
    // -1 throw std::out_of_range rather than an error.
    EXPECT_EQ(regexp.getNumSubexpr(), 4);
    ASSERT_TRUE(regexp.matchSub("name=42"));
    EXPECT_EQ(regexp.getMatch(0), "name=42");
    EXPECT_EQ(regexp.getMatch(1), "name");
    // (-dev)? took no part in name=42, so its slot reads as an empty string.
    EXPECT_EQ(regexp.getMatch(2), "");
    EXPECT_EQ(regexp.getMatch(3), "42");
    EXPECT_THROW(regexp.getMatch(4), std::out_of_range);
    EXPECT_THROW(regexp.getMatch(-1), std::out_of_range);

    Regexp optional("^x(y)?", true);
    // With no $ anchor the match stops after x, and the unused optional group reads empty.
    ASSERT_TRUE(optional.matchSub("xz"));
    EXPECT_EQ(optional.getMatch(0), "x");
    EXPECT_EQ(optional.getMatch(1), "");
}

TEST_F(RegexpTest, FailedMatchSubForgetsThePreviousMatch) {
    Regexp regexp("(\\d+)", true);
    ASSERT_TRUE(regexp.matchSub("v 12 x"));
    EXPECT_EQ(regexp.getMatch(1), "12");
    // The failed call drops the earlier 12, so getMatch now raises instead of returning it.
    EXPECT_FALSE(regexp.matchSub("none"));
    expectInternal(raised([&] { regexp.getMatch(0); }), badMatch);
}

TEST_F(RegexpTest, SubExpressionCallsNeedSubExpressionMode) {
    Regexp plain("(a)", false);
    const std::string onlySubexpressions =
        ": This function accepts only regular expressions containing subexpressions.";
    // Built without sub-expression mode, the object refuses all three sub-expression calls, each
    // with its own text.
    expectInternal(raised([&] { plain.getNumSubexpr(); }),
                   "Failed to call the function getNumSubexpr" + onlySubexpressions);
    expectInternal(raised([&] { plain.matchSub("a"); }),
                   "Failed to call the function matchSub" + onlySubexpressions);
    expectInternal(
        raised([&] { plain.getMatch(0); }),
        "Failed to call the getMatch function: This function accepts only regular expressions that "
        "support submatches.");

    Regexp fresh("(a)", true);
    // Before any matchSub, getMatch raises the same error as after a failed one.
    expectInternal(raised([&] { fresh.getMatch(0); }), badMatch);
}

TEST_F(RegexpTest, CopiesShareThePatternAndOutliveEachOther) {
    auto first = std::make_unique<Regexp>("^(\\d+)\\.(\\d+)$", true);
    Regexp second = *first;
    Regexp third("unrelated", false);
    third = *first;
    first.reset();
    ASSERT_TRUE(second.matchSub("3.24"));
    EXPECT_EQ(second.getMatch(2), "24");
    EXPECT_TRUE(third.match("1.2"));
    // Self-assignment, through an alias that the compiler does not flag.
    const Regexp& itself = third;
    // Self-assignment keeps the pattern: 1. still fails because the second group needs a digit.
    third = itself;
    EXPECT_FALSE(third.match("1."));
}

TEST_F(RegexpTest, ListMatchesAnyInOrder) {
    RegexpList list;
    // An empty list matches nothing; a filled one is true when any member matches.
    EXPECT_FALSE(list.matchAny("anything"));
    list.push_back(Regexp("^kernel", false));
    list.push_back(Regexp("-debuginfo$", false));
    EXPECT_TRUE(list.matchAny("kernel-headers"));
    EXPECT_TRUE(list.matchAny("zeq-debuginfo"));
    EXPECT_FALSE(list.matchAny("zeq-core"));
}

} // namespace
