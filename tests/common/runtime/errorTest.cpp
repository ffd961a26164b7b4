/*
 * Pins down how error builds its text and report. Lines are shown newest first. The four numbers
 * (class, repeat, system state, support) are set at construction and filled later only where still
 * 0. getReport appends advice chosen by those numbers. The tests also cover class names, flags,
 * internal_error and checked_pointer's null checks.
 */
#include "common/runtime/error.h"
#include "common/runtime/checked_pointer.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The four classification numbers in the order the error constructor takes them.
struct Numbers {
    int e_class, repeat, system_state, support;
};

Numbers numbersOf(const error& e) {
    return {e.getClass(), e.getRepeat(), e.getSystemState(), e.getSupport()};
}

// Lets EXPECT_TRUE compare all four numbers at once.
bool operator==(const Numbers& a, const Numbers& b) {
    return a.e_class == b.e_class && a.repeat == b.repeat && a.system_state == b.system_state &&
           a.support == b.support;
}

class ErrorTest : public ::testing::Test {
protected:
    // The C locale keeps the advice texts untranslated.
    void SetUp() override { setenv("LC_ALL", "C", 1); }
};

TEST_F(ErrorTest, DefaultErrorHasOneEmptyLine) {
    error e;
    EXPECT_EQ(e.getText(), "\n");
    EXPECT_EQ(e.getLines().size(), 1u);
    EXPECT_TRUE(numbersOf(e) == (Numbers{0, 0, 0, 0}));
}

TEST_F(ErrorTest, AddLinePrintsContextFirstAndKeepsClassification) {
    error e(4, 2, 1, 1);
    e << "a";
    e.addLine(5, 1, 3, 2) << "b";
    // The added line is shown before the older one, and numbers already set are kept.
    EXPECT_EQ(e.getText(), "b\na\n");
    EXPECT_TRUE(numbersOf(e) == (Numbers{4, 2, 1, 1}));
}

TEST_F(ErrorTest, AddLineFillsOnlyUnsetNumbers) {
    error all_unset;
    all_unset.addLine(5, 1, 3, 2);
    EXPECT_TRUE(numbersOf(all_unset) == (Numbers{5, 1, 3, 2}));

    error partly(0, 2, 0, 1);
    partly.addLine(5, 1, 3, 2);
    // Zero counts as unset: class and system state take 5 and 3, while repeat 2 and support 1
    // stay.
    EXPECT_TRUE(numbersOf(partly) == (Numbers{5, 2, 3, 1}));
}

TEST_F(ErrorTest, PrependLineInsertsInFrontWhileBuildersAppendToTheLast) {
    error e;
    e << "a";
    // prependLine puts an empty line at index 0, but << keeps writing to the last line, so x joins
    // a; getText runs from the last line back.
    e.prependLine(0, 0, 0, 0) << "x";
    ASSERT_EQ(e.getLines().size(), 2u);
    EXPECT_EQ(e.getLines()[0], "");
    EXPECT_EQ(e.getLines()[1], "ax");
    EXPECT_EQ(e.getText(), "ax\n\n");
}

// A paragraph given with the new line is shown on a line of its own, after the others.
TEST_F(ErrorTest, PrependLineWithTextShowsItOnItsOwnLineAfterTheOthers) {
    error e(4, 0, 0, 0);
    e << "a";
    // The paragraph x follows a; class 4 stays and the three zero numbers are filled.
    e.prependLine(0, 1, 1, 3, "x");
    EXPECT_EQ(e.getText(), "a\nx\n");
    EXPECT_TRUE(numbersOf(e) == (Numbers{4, 1, 1, 3}));
}

TEST_F(ErrorTest, StreamsIntegersAndCharacters) {
    error e;
    e << "line " << 42 << ' ' << -7;
    EXPECT_EQ(e.getText(), "line 42 -7\n");
}

TEST_F(ErrorTest, UserErrorsGetNoAdvice) {
    error e(2, 2, 3, 3);
    e << "bad option";
    // Class 2, a user error, gets no advice whatever its other numbers.
    EXPECT_EQ(e.getReport(), "bad option\n");
}

TEST_F(ErrorTest, ReportAddsAdviceInOrder) {
    error e(4, 2, 1, 3);
    e << "disk full";
    EXPECT_EQ(e.getReport(),
              "disk full\nNot all packages were installed.\nPlease try to install packages again "
              "later.\nVisit https://support.moxel.example/ to search for a solution.");
}

TEST_F(ErrorTest, ReportAdviceTable) {
    struct Case {
        Numbers numbers;
        std::string advice;
    };
    // Classes 1, 3 and 4 draw advice from the other numbers; {1,0,0,0} and out-of-range values
    // give none.
    const Case cases[] = {
        {{4, 1, 2, 0},
         "Warning! Not all packages were installed.\nPlease check if your system services are operable."},
        {{4, 1, 3, 1},
         "Attention! Your software might be inoperable.\nPlease resolve this issue and try to install the "
         "packages "
         "again."},
        {{3, 1, 0, 2},
         "\nPlease resolve this issue and try to install the packages again.\nVisit "
         "https://support.moxel.example/ "
         "to search for a solution."},
        {{3, 2, 0, 0}, "\nPlease try to install packages again later."},
        {{1, 1, 1, 2},
         "Not all packages were installed.\nPlease resolve this issue and try to install the packages "
         "again.\nVisit https://support.moxel.example/ to search for a solution."},
        {{1, 0, 0, 0}, ""},
        {{6, 3, 7, 9}, ""},
    };
    for (const Case& c : cases) {
        error e(c.numbers.e_class, c.numbers.repeat, c.numbers.system_state, c.numbers.support);
        e << "x";
        EXPECT_EQ(e.getReport(), "x\n" + c.advice)
            << c.numbers.e_class << c.numbers.repeat << c.numbers.system_state << c.numbers.support;
    }
}

// A run that changed nothing says nothing of packages, whatever the error was raised with; a user error
// keeps its report without advice.
TEST_F(ErrorTest, NothingChangedReportSpeaksOfNoPackages) {
    const struct {
        Numbers raised;
        Numbers reported;
        std::string report;
    } cases[] = {
        {{4, 2, 1, 2}, {4, 1, 0, 3}, "x\n\nVisit https://support.moxel.example/ to search for a solution."},
        {{1, 1, 3, 1}, {1, 1, 0, 3}, "x\n\nVisit https://support.moxel.example/ to search for a solution."},
        {{2, 2, 1, 2}, {2, 2, 1, 2}, "x\n"},
    };
    for (const auto& c : cases) {
        error e(c.raised.e_class, c.raised.repeat, c.raised.system_state, c.raised.support);
        e << "x";
        // For classes 4 and 1, setNothingChanged sets system state 0 and support 3, and repeat 2
        // drops to 1; the user class keeps all four numbers.
        e.setNothingChanged();
        EXPECT_TRUE(numbersOf(e) == c.reported) << c.raised.e_class;
        EXPECT_EQ(e.getReport(), c.report);
    }
}

TEST_F(ErrorTest, ClassNames) {
    // Any class outside 1 to 6 gets the same fallback name.
    const std::pair<int, const char*> cases[] = {
        {1, "repository"},     {2, "user"},           {3, "internal"},
        {4, "system"},         {5, "dependencies"},   {6, "packages"},
        {0, "e_class broken"}, {7, "e_class broken"}, {-1, "e_class broken"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error(c.first, 0, 0, 0).getClassName(), c.second) << c.first;
}

TEST_F(ErrorTest, FlagsAreASet) {
    error e;
    // setFlag returns the error for chaining, setting a flag twice is harmless, and a copy keeps
    // it.
    e.setFlag(error::flag_expected_stop).setFlag(error::flag_expected_stop);
    EXPECT_TRUE(e.hasFlag(error::flag_expected_stop));
    EXPECT_FALSE(e.hasFlag(error::flag_report_logged));
    error copy(e);
    EXPECT_TRUE(copy.hasFlag(error::flag_expected_stop));
}

TEST_F(ErrorTest, InternalErrorNamesVersionRevisionUnitAndLine) {
    error e = internal_error("installer/ProductsProgress", 77);
    EXPECT_EQ(e.getText(), "An internal error occured in Moxel Installer 3.24.0, revision 718260c2a548, "
                           "installer/ProductsProgress, line 77.\n");
    // internal_error names the given unit and line and carries the internal numbers 3, 1, 1, 3.
    EXPECT_TRUE(numbersOf(e) == (Numbers{3, 1, 1, 3}));
}

TEST_F(ErrorTest, CheckedPointerRaisesOnNull) {
    struct Target {
        int value = 5;
    };
    checked_pointer<Target> null_pointer;
    // Both -> and get() on a null pointer raise an error naming a place in checked_pointer.h, with
    // class 3 and system state 0.
    try {
        (void)null_pointer->value;
        FAIL() << "member access on null did not raise";
    } catch (const error& e) {
        EXPECT_EQ(e.getText(), "Try of use NULL pointer: common/runtime/checked_pointer.h:20\n");
        EXPECT_TRUE(numbersOf(e) == (Numbers{3, 1, 0, 3}));
    }
    try {
        (void)null_pointer.get();
        FAIL() << "get on null did not raise";
    } catch (const error& e) {
        EXPECT_EQ(e.getText(), "Try of use NULL pointer: common/runtime/checked_pointer.h:47\n");
    }
    // A non-null pointer passes through unchanged.
    Target target;
    checked_pointer<Target> pointer(&target);
    EXPECT_EQ(pointer->value, 5);
    EXPECT_EQ(pointer.get(), &target);
}

} // namespace
