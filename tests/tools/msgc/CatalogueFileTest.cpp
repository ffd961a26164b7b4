/*
 * Checks that CatalogueFile::parseText turns key = "text" entries into keyed entries with their
 * line numbers. It joins continuation segments, skips comments and decodes escapes. Each malformed
 * input throws a CatalogueError whose message gives the file, the line, the key once one was read,
 * and the reason. CatalogueFile::unquote is checked the same way for a lone quoted text, whose
 * messages carry no key.
 */
#include "tools/msgc/CatalogueFile.h"

#include <gtest/gtest.h>

using msgc::CatalogueError;
using msgc::CatalogueFile;

namespace {

// Gives the CatalogueError message, or an empty string when the content parses, so a case that
// wrongly succeeds fails its comparison; de_DE.msg is the prefix every expected message starts
// with.
std::string parseFailure(const std::string& content) {
    try {
        CatalogueFile::parseText("de_DE.msg", content);
    } catch (const CatalogueError& e) {
        return e.what();
    }
    return "";
}

TEST(CatalogueFileTest, ReadsSegmentsEscapesAndComments) {
    const CatalogueFile file = CatalogueFile::parseText("en_US.msg", "# heading\n"
                                                                     "\n"
                                                                     "plain = \"one\"\n"
                                                                     "joined = \"a \\\"quoted\\\" \"\n"
                                                                     "    # a comment between segments\n"
                                                                     "    \"back\\\\slash\\n\"\n"
                                                                     "tab = \"a\\tb\"\n"
                                                                     "nbsp=\"x\\u{00A0}y \\u{200F}\"\n"
                                                                     "raw = \"caf\xc3\xa9 \xe6\x97\xa5\"\n");
    ASSERT_EQ(file.entries().size(), 5u);
    EXPECT_EQ(file.find("plain")->text, "one");
    EXPECT_EQ(file.find("joined")->text, "a \"quoted\" back\\slash\n");
    EXPECT_EQ(file.find("nbsp")->text, "x\xc2\xa0y \xe2\x80\x8f");
    EXPECT_EQ(file.find("tab")->text, "a\tb");
    EXPECT_EQ(file.find("nbsp")->line, 8);
    EXPECT_EQ(file.find("raw")->text, "caf\xc3\xa9 \xe6\x97\xa5");
    EXPECT_EQ(file.find("absent"), nullptr);
}

TEST(CatalogueFileTest, RejectsMalformedFilesWithPlaceKeyAndReason) {
    struct Case {
        std::string content;
        std::string expected;
    };
    const Case cases[] = {
        {"known = \"a\"\nknown = \"b\"\n", "de_DE.msg:2: known: duplicate key"},
        {"known = \"open\n", "de_DE.msg:1: known: unterminated quoted text"},
        {"known \"x\"\n", "de_DE.msg:1: known: expected '=' after the key"},
        {"known = \"\\r\"\n", "de_DE.msg:1: known: unknown escape \\r"},
        {"known = \"\\u{D800}\"\n", "de_DE.msg:1: known: \\u{D800} is not a character"},
        {"known = \"\\u{12\"\n", "de_DE.msg:1: known: expected \\u{HHHH}"},
        {"known = \"x\" trailing\n", "de_DE.msg:1: known: unexpected text after the quoted text"},
        {"= \"x\"\n", "de_DE.msg:1: expected a key"},
        // Characters that show nothing must be visible in the file as escapes.
        {"a = \"x\"\nknown = \"no\xc2\xa0"
         "break\"\n",
         "de_DE.msg:2: known: invisible character in the text: write it as \\u{00A0}"},
        {"known = \"\xe2\x80\x8f"
         "rtl\"\n",
         "de_DE.msg:1: known: invisible character in the text: write it as \\u{200F}"},
        {"known = \"\xe3\x80\x80\"\n",
         "de_DE.msg:1: known: invisible character in the text: write it as \\u{3000}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseFailure(c.content), c.expected) << c.content;
}

// One quoted text on its own, as a locale's rules file gives a fragment or a set of characters.
TEST(CatalogueFileTest, UnquotesOneText) {
    // The file name and line number serve only to place the errors.
    EXPECT_EQ(CatalogueFile::unquote("he_IL.rules", 3, "\"\\u{200E}--\""), "\xe2\x80\x8e--");
    struct Case {
        const char* quoted;
        const char* expected;
    };
    const Case cases[] = {
        {"\"open", "he_IL.rules:3: unterminated quoted text"},
        {"\"x\" y", "he_IL.rules:3: unexpected text after the quoted text"},
        {"bare", "he_IL.rules:3: expected a quoted text"},
    };
    for (const Case& c : cases) {
        try {
            CatalogueFile::unquote("he_IL.rules", 3, c.quoted);
            // Reached only when unquote returns instead of throwing.
            ADD_FAILURE() << c.quoted;
        } catch (const CatalogueError& e) {
            EXPECT_STREQ(e.what(), c.expected);
        }
    }
}

} // namespace
