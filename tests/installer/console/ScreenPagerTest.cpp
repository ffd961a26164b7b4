/*
 * Tests ScreenPager: how many terminal rows one line takes at a given width, and how a page's text
 * is split into screens so that the last screen ends with the prompt.
 */
#include "installer/console/ScreenPager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ScreenPagerTest, RowsOfALineAtTheTerminalsWidth) {
    struct Case {
        const char* what;
        std::string line;
        unsigned rows;
    };
    const Case cases[] = {
        {"empty line", "", 1},
        {"exactly the width", std::string(10, 'x'), 1},
        {"one past the width", std::string(11, 'x'), 2},
        {"a tab reaches the next stop", "\tab", 1},
        {"wide characters take two columns", "\u6f22\u5b57\u6f22\u5b57\u6f22\u5b57", 2},
        {"combining marks take none",
         "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301", 1},
        {"two-byte letters take one column", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
         1},
    };
    // Five rows by ten columns: eleven 'x' wrap into 2 rows; a tab jumps to column 8, leaving "ab"
    // to fill columns 9 and 10; six wide characters need 12 columns, hence 2 rows.
    const ScreenPager pager(5, 10);
    for (const Case& c : cases)
        EXPECT_EQ(pager.rowsOf(c.line), c.rows) << c.what;
}

TEST(ScreenPagerTest, LastScreenKeepsTheEndOfThePageInView) {
    struct Case {
        const char* what;
        unsigned rows;
        std::string text;
        std::vector<std::string> screens;
    };
    const Case cases[] = {
        {"a page that fits", 5, "a\nb\nc\nd\nprompt: ", {"a\nb\nc\nd\nprompt: "}},
        {"earlier lines in screens of one row less",
         5,
         "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\nprompt: ",
         {"1\n2\n3\n4\n", "5\n6\n", "7\n8\n9\n10\nprompt: "}},
        {"a wrapped line counts its rows",
         4,
         "1\n2\n" + std::string(25, 'w') + "\nprompt: ",
         {"1\n2\n", std::string(25, 'w') + "\nprompt: "}},
        {"a line taller than a screen stands alone",
         3,
         std::string(35, 'w') + "\n1\n2\nprompt: ",
         {std::string(35, 'w') + "\n", "1\n2\nprompt: "}},
        {"a prompt taller than the screen", 2, "1\n" + std::string(35, 'p'), {"1\n", std::string(35, 'p')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ScreenPager(c.rows, 10).split(c.text), c.screens);
    }
}

} // namespace
