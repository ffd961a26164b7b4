/*
 * Tests for parsing and ordering package version texts: Version splits a text into epoch, version
 * and release and prints it back, and its compare() orders by RPM rules, while DebVersion orders
 * by Debian rules. Parameterised suites feed tables of texts or pairs through one test body each,
 * and expectOrder checks compare() both ways together with ==, < and >. The Debian side is also
 * checked for what it writes to standard error and returns on bad syntax, and for which operand's
 * rules apply when the two types meet.
 */
#include "common/packages/Version.h"
#include "common/packages/DebVersion.h"
#include "common/runtime/error.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

namespace {

// Maps any int to -1, 0 or 1, so compare() results are checked by direction only: sign(-255) is
// -1, sign(7) is 1.
int sign(int value) {
    return (value > 0) - (value < 0);
}

// One parse case: the input text, the fields Version is expected to fill, and what toString() is
// expected to print; hasEpoch tells "0:1.0" from "1.0", whose epochs are both 0.
struct ParseCase {
    const char* text;
    int64_t epoch;
    bool hasEpoch;
    const char* version;
    const char* release;
    const char* printed;
};

// Prints a case by its text, so a failing parameter shows which input it was.
std::ostream& operator<<(std::ostream& out, const ParseCase& c) {
    return out << c.text;
}

class VersionParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(VersionParseTest, SplitsEpochVersionAndRelease) {
    const ParseCase& c = GetParam();
    Version v(c.text);
    EXPECT_EQ(v.epoch, c.epoch);
    EXPECT_EQ(v.hasEpoch, c.hasEpoch);
    EXPECT_EQ(v.version, c.version);
    EXPECT_EQ(v.release, c.release);
    EXPECT_EQ(v.toString(), c.printed);
}

// Traced: "1:2.3-4.el7" splits at the colon into epoch 1, then at the first dash into version
// "2.3" and release "4.el7". An empty release is left out when printed ("1.0-" prints "1.0"), an
// empty version after an epoch prints a placeholder text, and a non-numeric epoch reads as 0 yet
// still counts as present.
INSTANTIATE_TEST_SUITE_P(
    Texts, VersionParseTest,
    ::testing::Values(ParseCase{"1:2.3-4.el7", 1, true, "2.3", "4.el7", "1:2.3-4.el7"},
                      ParseCase{"2.3-4-5", 0, false, "2.3", "4-5", "2.3-4-5"}, // first dash splits
                      ParseCase{"1.0-", 0, false, "1.0", "", "1.0"},
                      ParseCase{"2:", 2, true, "", "", "2:no_versioning_data"},
                      ParseCase{"1.0", 0, false, "1.0", "", "1.0"},
                      ParseCase{"0:1.0", 0, true, "1.0", "", "0:1.0"},
                      ParseCase{" 3x:1-2", 3, true, "1", "2", "3:1-2"}, // epoch read as atol does
                      ParseCase{"abc:1", 0, true, "1", "", "0:1"},
                      ParseCase{"1:2:3", 1, true, "2:3", "", "1:2:3"}));

// Empty text or a leading dash throws an error of class repository; the test fails if construction
// returns instead.
TEST(VersionTest, EmptyTextOrLeadingDashIsRejected) {
    for (const char* bad : {"", "-1.0", "-"}) {
        try {
            Version v(bad);
            ADD_FAILURE() << "accepted '" << bad << "'";
        } catch (const error& e) {
            EXPECT_EQ(e.getText(), "The version is not specified. Internal error in Version, line 91.\n");
            EXPECT_EQ(e.getClass(), error::repository);
            EXPECT_EQ(e.getRepeat(), 1);
            EXPECT_EQ(e.getSystemState(), 1);
            EXPECT_EQ(e.getSupport(), 3);
        }
    }
}

// setRelease returns -1 and keeps the old release for null or empty text, and 0 once it has
// replaced it; "1.0-5" has no epoch, so getVersionWithEpoch prints none.
TEST(VersionTest, SetReleaseIgnoresNullAndEmptyTexts) {
    Version v("1.0-5");
    EXPECT_EQ(v.setRelease(nullptr), -1);
    EXPECT_EQ(v.setRelease(""), -1);
    EXPECT_EQ(v.release, "5");
    EXPECT_EQ(v.setRelease("6.el8"), 0);
    EXPECT_EQ(v.toString(), "1.0-6.el8");
    EXPECT_EQ(v.getVersionWithEpoch(), "1.0");
}

// A pair to order, with expected as -1, 0 or 1.
struct CompareCase {
    const char* a;
    const char* b;
    int expected; // sign of compare(a, b); the reverse is expected to be the opposite
};

std::ostream& operator<<(std::ostream& out, const CompareCase& c) {
    return out << c.a << " vs " << c.b;
}

// Both directions of compare() and the operators built on it agree with the expected order.
template <typename VersionType> void expectOrder(const CompareCase& c) {
    // Both texts are parsed by the same type, so its rules decide both directions.
    VersionType a(c.a), b(c.b);
    EXPECT_EQ(sign(a.compare(b)), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(sign(b.compare(a)), -c.expected) << c.b << " vs " << c.a;
    EXPECT_EQ(a == b, c.expected == 0);
    EXPECT_EQ(a < b, c.expected < 0);
    EXPECT_EQ(a > b, c.expected > 0);
}

class RpmCompareTest : public ::testing::TestWithParam<CompareCase> {};

TEST_P(RpmCompareTest, OrdersByRpmRules) {
    expectOrder<Version>(GetParam());
}

// Traced: "1.10" vs "1.9" compares the digit runs 10 and 9 as numbers, giving 1, and
// "12345678901234567890" beats "9" by having the longer run. "1:1.0" vs "2.0" is settled by the
// epoch before the versions are looked at. '.' and '_' compare equal, and '~' only opens another
// segment.
INSTANTIATE_TEST_SUITE_P(
    Pairs, RpmCompareTest,
    ::testing::Values(CompareCase{"1.10", "1.9", 1}, CompareCase{"1.0a", "1.0", 1},
                      CompareCase{"1.0", "1.0.1", -1}, CompareCase{"1", "a", 1}, // digits beat letters
                      CompareCase{"1.01", "1.1", 0},                             // leading zeros do not count
                      CompareCase{"2.0", "2.0~rc1", -1},                         // '~' is only a separator
                      CompareCase{"1.0-1", "1.0-2", -1}, CompareCase{"1.0-10", "1.0-9", 1},
                      CompareCase{"0:1.0", "1.0", 1}, // any epoch beats none
                      CompareCase{"1:1.0", "2.0", 1}, CompareCase{"2:1.0", "10:0.1", -1},
                      CompareCase{"2_0", "2.0", 0}, CompareCase{"1.0", "1.0", 0},
                      CompareCase{"alpha", "beta", -1}, CompareCase{"1.0abc", "1.0ab", 1},
                      CompareCase{"12345678901234567890", "9", 1}, // longer digit run wins, no overflow
                      CompareCase{"1.0.el7", "1.0.7", -1}, CompareCase{"5.8-1.el9_2", "5.8-1.el9", 1}));

// Each side is counted older when it is on the left, so the result is not antisymmetric;
// expectOrder, which checks the reverse, could not take this pair.
TEST(VersionTest, TrailingSeparatorsMakeTheLeftSideOlderBothWays) {
    Version dot("1."), underscore("1_");
    EXPECT_EQ(sign(dot.compare(underscore)), -1);
    EXPECT_EQ(sign(underscore.compare(dot)), -1);
}

// Passes only if epochs compare as unsigned: -1 read as unsigned is the largest value, above 5.
TEST(VersionTest, EpochsCompareAsUnsignedNumbers) {
    Version big("1:1.0");
    big.epoch = -1; // a header value above the signed range
    Version small("5:1.0");
    EXPECT_GT(big.compare(small), 0);
}

class DebCompareTest : public ::testing::TestWithParam<CompareCase> {};

TEST_P(DebCompareTest, OrdersByDebianRules) {
    expectOrder<DebVersion>(GetParam());
}

// Traced: "1.0~~" sorts before "1.0~" because the extra '~' sorts before the end of "1.0~".
// "2.3-4-5" splits at the last dash into upstream "2.3-4" and revision "5". "0:1.0" and "1.0"
// compare equal, as do "1.0" and "1.0-0".
INSTANTIATE_TEST_SUITE_P(
    Pairs, DebCompareTest,
    ::testing::Values(CompareCase{"2.0~rc1", "2.0", -1}, // '~' sorts before the end of the text
                      CompareCase{"1.0~~", "1.0~", -1}, CompareCase{"1.0~rc1", "1.0~rc2", -1},
                      CompareCase{"1.0", "1.0a", -1},
                      CompareCase{"1.0a", "1.0+", -1},                                // letters before others
                      CompareCase{"1:1.0", "2.0", 1}, CompareCase{"0:1.0", "1.0", 0}, // epoch 0 is no epoch
                      CompareCase{"1.0-1", "1.0-1a1", -1},                            // the revisions decide
                      CompareCase{"2.3-4-5", "2.3-4-6", -1},                          // last dash splits
                      CompareCase{"2.3-4-9", "2.3-5-1", -1}, CompareCase{"1.10", "1.9", 1},
                      CompareCase{"1.01", "1.1", 0}, CompareCase{"1.0", "1.0-0", 0},
                      CompareCase{"7.4.33-1+deb11u1", "7.4.33-1", 1},
                      CompareCase{"1.2.3+dfsg-1~bpo11+1", "1.2.3+dfsg-1", -1}, CompareCase{"9", "10", -1},
                      CompareCase{"a", "1", 1}));

// The left operand's type chooses the rules, so the same two texts order one way from a DebVersion
// and the other way from a Version.
TEST(DebVersionTest, LeftOperandDecidesTheRules) {
    DebVersion deb("2.0~rc1");
    Version rpm("2.0");
    EXPECT_LT(deb.compare(rpm), 0);                              // Debian: the tilde is older
    EXPECT_GT(Version("2.0~rc1").compare(DebVersion("2.0")), 0); // RPM: the tilde is a separator
}

// The per-field comparisons each throw an error of class internal rather than return a result.
TEST(DebVersionTest, PartialComparisonsAreNotSupported) {
    DebVersion a("1.0"), b("2.0");
    auto expectInternal = [](auto call) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const error& e) {
            EXPECT_EQ(e.getText(), "An internal error occurred in DebVersion, line &lt;line number&gt;\n");
            EXPECT_EQ(e.getClass(), error::internal);
        }
    };
    expectInternal([&] { a.cmpEpoch(b); });
    expectInternal([&] { a.cmpVersion(b); });
    expectInternal([&] { a.cmpRelease(b); });
    expectInternal([&] { a.cmpString("1", "2"); });
}

struct BadSyntaxCase {
    const char* upstream; // put straight into the version field of the right-hand side
    const char* message;
};

std::ostream& operator<<(std::ostream& out, const BadSyntaxCase& c) {
    return out << c.upstream;
}

class DebBadSyntaxTest : public ::testing::TestWithParam<BadSyntaxCase> {};

// The upstream text goes straight into the version field, past the constructor's parsing, so the
// Debian check sees it as written; a bad right side returns -255 and is reported as "version b".
TEST_P(DebBadSyntaxTest, ReportsOnStandardErrorAndCountsTheLeftSideOlder) {
    Version other("1");
    other.version = GetParam().upstream;
    ::testing::internal::CaptureStderr();
    int result = DebVersion("1.0").compare(other);
    std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, -255);
    EXPECT_EQ(written, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DebBadSyntaxTest,
    ::testing::Values(
        BadSyntaxCase{"1.0 x", "version b has bad syntax: version string has embedded spaces\n"},
        BadSyntaxCase{"1.a:3", "version b has bad syntax: epoch in version is not number\n"},
        BadSyntaxCase{"3:", "version b has bad syntax: nothing after colon in version number\n"},
        BadSyntaxCase{"<unknown>", "version b is noninformative\n"}));

// A bad left side is reported in the same way, as "version a", and also returns -255.
TEST(DebVersionTest, BadLeftSideIsReportedAsVersionA) {
    DebVersion left("1");
    left.version = "x y";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(left.compare(Version("1.0")), -255);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "version a has bad syntax: version string has embedded spaces\n");
}

// Blanks and a tab around the text are not embedded spaces: nothing is written and the result is
// not -255.
TEST(DebVersionTest, TrailingBlanksAreAllowed) {
    Version other("1.0");
    other.version = "  1.0 \t";
    ::testing::internal::CaptureStderr();
    EXPECT_NE(DebVersion("1.0").compare(other), -255);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// A 600-digit common prefix leaves the order to the last segment, 2 before 10, in both directions.
TEST(DebVersionTest, LongTextsCompareLikeShortOnes) {
    std::string prefix(600, '1');
    DebVersion a(prefix + ".2"), b(prefix + ".10");
    EXPECT_LT(a.compare(b), 0);
    EXPECT_GT(b.compare(a), 0);
}

} // namespace
