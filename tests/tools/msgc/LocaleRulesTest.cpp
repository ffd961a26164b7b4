/*
 * Checks that LocaleRules::parseText reads a rules file of one directive per line into queries on
 * characters and on keys. The directives are allow, allow-range, forbid, breaks, columns, marks
 * and except. Each malformed line throws a CatalogueError placed by file and line, with the
 * directive's name once it is known.
 */
#include "tools/msgc/LocaleRules.h"
#include "tools/msgc/CatalogueFile.h"

#include <gtest/gtest.h>

using msgc::CatalogueError;
using msgc::LocaleRules;

namespace {

// Empty string when the content parses, else the thrown message, so a case that wrongly parses
// fails its comparison.
std::string rulesParseFailure(const std::string& content) {
    try {
        LocaleRules::parseText("he_IL.rules", content);
    } catch (const CatalogueError& e) {
        return e.what();
    }
    return "";
}

TEST(LocaleRulesTest, ReadsEveryDirective) {
    const LocaleRules rules = LocaleRules::parseText(
        "he_IL.rules", "# Hebrew with Latin runs\n"
                       "allow \"\\u{00A0}\\u{2019}\"\n"
                       "allow-range \"\\u{05D0}\" \"\\u{05EA}\"\n"
                       "forbid \"\\u{05F3}`\"\n"
                       "\n"
                       "breaks usage_download 14\n"
                       "columns usage_download 114\n"
                       "marks err_rel_notfound \"\\u{200E}--\"\n"
                       "marks err_rel_notfound \":\\u{200F} \"\n"
                       "except usage_download tab   the quoted block aligns its columns with a tab  \n");
    EXPECT_TRUE(rules.hasProfile());
    // 'a' is allowed though no allow line names it: ASCII stands unless forbidden, as '`' is
    // below.
    EXPECT_TRUE(rules.allows('a'));
    // allow-range includes both ends: 0x05D0 and 0x05EA pass, while 0x05EB, one past the last,
    // does not.
    EXPECT_TRUE(rules.allows(0x05D0));
    EXPECT_TRUE(rules.allows(0x05EA));
    EXPECT_TRUE(rules.allows(0x2019));
    EXPECT_FALSE(rules.allows(0x05EB));
    EXPECT_FALSE(rules.allows(0x0451));
    EXPECT_TRUE(rules.forbids(0x05F3));
    // Forbidding wins over the ASCII default.
    EXPECT_FALSE(rules.allows('`'));
    EXPECT_EQ(rules.breaksOf("usage_download"), 14);
    // A key with no breaks or columns line gives -1.
    EXPECT_EQ(rules.breaksOf("usage_help"), -1);
    EXPECT_EQ(rules.columnsOf("usage_download"), 114);
    EXPECT_EQ(rules.columnsOf("usage_help"), -1);
    // Two marks lines for one key give both fragments in file order, with their escapes decoded.
    EXPECT_EQ(rules.marksOf("err_rel_notfound"),
              (std::vector<std::string>{"\xe2\x80\x8e--", ":\xe2\x80\x8f "}));
    EXPECT_TRUE(rules.marksOf("err_not_root").empty());
    ASSERT_EQ(rules.exceptions().size(), 1u);
    // The reason is the rest of the line with the surrounding spaces dropped.
    EXPECT_EQ(rules.exceptions()[0].reason, "the quoted block aligns its columns with a tab");
    EXPECT_EQ(rules.exceptions()[0].line, 10);
    EXPECT_NE(rules.exceptionFor("usage_download", "tab"), nullptr);
    EXPECT_EQ(rules.exceptionFor("usage_download", "edges"), nullptr);
    // Every line that names a key is listed, repeats included: breaks, columns, two marks and
    // except make five, and index 2 is the first marks line.
    ASSERT_EQ(rules.namedKeys().size(), 5u);
    EXPECT_EQ(rules.namedKeys()[2].key, "err_rel_notfound");
    EXPECT_EQ(rules.namedKeys()[2].line, 8);

    // Without allow lines every character may stand; an empty allow line leaves ASCII alone.
    EXPECT_TRUE(LocaleRules().allows(0x0451));
    EXPECT_FALSE(LocaleRules().hasProfile());
    // hasProfile turns on with an allow line even when it lists no characters.
    const LocaleRules ascii = LocaleRules::parseText("ms_MY.rules", "allow \"\"\nforbid \"`\"\n");
    EXPECT_TRUE(ascii.hasProfile());
    EXPECT_TRUE(ascii.allows('a'));
    EXPECT_FALSE(ascii.allows('`'));
    EXPECT_FALSE(ascii.allows(0x00E9));
}

TEST(LocaleRulesTest, RejectsMalformedLinesWithTheirPlace) {
    struct Case {
        std::string content;
        std::string expected;
    };
    const Case cases[] = {
        {"prefer \"x\"\n", "he_IL.rules:1: unknown directive prefer"},
        {"allow x\n", "he_IL.rules:1: expected a quoted text"},
        {"allow \"a\" \"b\"\n", "he_IL.rules:1: allow: expected one quoted text of characters"},
        {"allow-range \"z\" \"a\"\n",
         "he_IL.rules:1: allow-range: expected the first and the last character of the range, each quoted"},
        {"allow-range \"ab\" \"c\"\n",
         "he_IL.rules:1: allow-range: expected the first and the last character of the range, each quoted"},
        {"\nbreaks err_not_root two\n",
         "he_IL.rules:2: breaks: expected the key and a number of line breaks"},
        {"breaks err_not_root 1\nbreaks err_not_root 2\n", "he_IL.rules:2: breaks: the key is given twice"},
        {"columns err_not_root -1\n", "he_IL.rules:1: columns: expected the key and a number of columns"},
        {"columns err_not_root 99999\n", "he_IL.rules:1: columns: expected the key and a number of columns"},
        {"breaks \"err_not_root\" 1\n", "he_IL.rules:1: breaks: expected a key"},
        {"marks err_lock_get \"&lt;\"\n",
         "he_IL.rules:1: marks: the fragment holds the direction marks with the characters beside them"},
        {"marks err_lock_get \"\\u{200E}\"\n",
         "he_IL.rules:1: marks: the fragment holds the direction marks with the characters beside them"},
        {"marks err_lock_get \"\\u{200E}&lt;\n", "he_IL.rules:1: unterminated quoted text"},
        {"except err_not_root options\n", "he_IL.rules:1: except: expected the key, the rule and the reason"},
        {"except err_not_root wording it reads better\n", "he_IL.rules:1: except: no rule named wording"},
        {"except err_not_root placeholders the callers differ\n",
         "he_IL.rules:1: except: the rule placeholders holds for every text"},
        {"except err_not_root edges a\nexcept err_not_root edges b\n",
         "he_IL.rules:2: except: the key is exempt from edges already"},
        {"forbid \",\" extra\n", "he_IL.rules:1: forbid: expected one quoted text of characters"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rulesParseFailure(c.content), c.expected) << c.content;
}

} // namespace
