#include "common/runtime/utf8.h"

#include <gtest/gtest.h>

namespace {

struct WidthCase {
    const char* text;
    unsigned width;
};

class Utf8Width : public ::testing::TestWithParam<WidthCase> {};

TEST_P(Utf8Width, CountsTerminalColumns) {
    EXPECT_EQ(utf8::width(GetParam().text), GetParam().width) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Texts, Utf8Width,
                         ::testing::Values(WidthCase{"", 0}, WidthCase{"help", 4},
                                           // Cyrillic: two bytes, one column each.
                                           WidthCase{"Показать", 8},
                                           // Kana, kanji and full-width forms: three bytes, two columns each.
                                           WidthCase{"ヘルプを表示", 12}, WidthCase{"ＡＢ", 4},
                                           WidthCase{"한국어", 6},
                                           // Combining marks and zero-width characters take no column.
                                           WidthCase{"e\xCC\x81", 1},
                                           WidthCase{"\xE0\xB8\x81\xE0\xB8\xB4", 1},
                                           WidthCase{"a\xE2\x80\x8B"
                                                     "b",
                                                     2},
                                           // A byte that starts no valid sequence counts as one column.
                                           WidthCase{"\xFF"
                                                     "a",
                                                     2},
                                           WidthCase{"\xE3\x81", 2}));

TEST(Utf8Test, CharacterAtStepsOverWholeSequences) {
    const std::string text = "aЖ語\xFF";
    unsigned width = 0;
    EXPECT_EQ(utf8::characterAt(text, 0, width), 1u);
    EXPECT_EQ(width, 1u);
    EXPECT_EQ(utf8::characterAt(text, 1, width), 2u);
    EXPECT_EQ(width, 1u);
    EXPECT_EQ(utf8::characterAt(text, 3, width), 3u);
    EXPECT_EQ(width, 2u);
    EXPECT_EQ(utf8::characterAt(text, 6, width), 1u);
    EXPECT_EQ(width, 1u);
}

} // namespace

// What a terminal would read as a command (escape sequences, the C1 controls they may begin with,
// a bell, a carriage return that writes over the line) never reaches it; bytes that are not UTF-8
// show as '?'. Line feeds, tabs and every printable character stay.
TEST(Utf8Test, TerminalTextDropsControlCharactersAndMarksBrokenBytes) {
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"Moxel \x1b]0;title\x07\x1b[2J\x1b[31mred", "Moxel ]0;title[2J[31mred"},
        {"csi \xc2\x9b"
         "31m, nel \xc2\x85, del \x7f",
         "csi 31m, nel , del "},
        {"over\rwritten\b\x01", "overwritten"},
        {"lines\n\tand tabs", "lines\n\tand tabs"},
        {"caf\xc3\xa9 \xe8\xaa\x9e \xf0\x9f\x93\xa6 \xc2\xa0",
         "caf\xc3\xa9 \xe8\xaa\x9e \xf0\x9f\x93\xa6 \xc2\xa0"},
        {"latin1 caf\xe9, lone \x80, overlong \xc0\x80, cut \xe8\xaa",
         "latin1 caf?, lone ?, overlong ??, cut ??"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8::terminal_text(c.text), c.shown) << c.text;
}

// A one-line text cannot add a line or reverse what follows it: line breaks, controls, separators and
// the bidi embedding, override and isolate characters are escaped; the bidi marks and every other
// character stay. A text of paragraphs keeps its line feeds and tabs, and is escaped otherwise alike.
TEST(Utf8Test, SourceTextsShowLineBreaksAndDirectionControlsEscaped) {
    const struct {
        std::string text;
        std::string oneLine;
        std::string multiLine;
    } cases[] = {
        {"Moxel Example)\n\nThe changes were applied successfully.\n(",
         "Moxel Example)\\n\\nThe changes were applied successfully.\\n(",
         "Moxel Example)\n\nThe changes were applied successfully.\n("},
        {"a\rb\tc\x0b\x0c\x1b[2J\x7f", "a\\rb\\tc\\x0b\\x0c\\x1b[2J\\x7f", "a\\rb\tc\\x0b\\x0c\\x1b[2J\\x7f"},
        {"nel \xc2\x85, ls \xe2\x80\xa8, ps \xe2\x80\xa9", "nel \\u0085, ls \\u2028, ps \\u2029",
         "nel \\u0085, ls \\u2028, ps \\u2029"},
        {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae"
         "elif.exe",
         "\\u202a\\u202b\\u202c\\u202d\\u202eelif.exe", "\\u202a\\u202b\\u202c\\u202d\\u202eelif.exe"},
        {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u2066\\u2067\\u2068\\u2069",
         "\\u2066\\u2067\\u2068\\u2069"},
        {"marks \xe2\x80\x8e\xe2\x80\x8f, \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d caf\xc3\xa9 \xe8\xaa\x9e \\n",
         "marks \xe2\x80\x8e\xe2\x80\x8f, \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d caf\xc3\xa9 \xe8\xaa\x9e \\n",
         "marks \xe2\x80\x8e\xe2\x80\x8f, \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d caf\xc3\xa9 \xe8\xaa\x9e \\n"},
        {"latin1 caf\xe9, cut \xe8\xaa", "latin1 caf\\xe9, cut \\xe8\\xaa",
         "latin1 caf\\xe9, cut \\xe8\\xaa"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::one_line_text(c.text), c.oneLine) << c.text;
        EXPECT_EQ(utf8::multi_line_text(c.text), c.multiLine) << c.text;
    }
    EXPECT_EQ(utf8::quoted_one_line_texts({"base", "web\n'x' \xe2\x80\xae"}), " 'base' 'web\\n'x' \\u202e'");
    EXPECT_EQ(utf8::quoted_one_line_texts({}), "");
}
