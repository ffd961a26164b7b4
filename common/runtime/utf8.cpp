/*
 * Decodes and encodes UTF-8 by hand, measures terminal columns from two tables of code-point
 * ranges, and rewrites text for display on a terminal or in a log. decode underlies everything
 * else. characterAt and width step through a text with it, counting each invalid byte as one
 * character of one column. forEachCharacter splits a text into valid code points and stray bytes:
 * terminal_text drops or replaces them, and escapedText escapes them. The tables are only read, so
 * calls share no state.
 */
#include "common/runtime/utf8.h"

#include <string_view>

namespace utf8 {

namespace {

// An inclusive range of code points. inRanges scans a table from start to end, so the order of
// entries in a table does not change its answer.
struct range_t {
    unsigned long first, last;
};

template <size_t N> bool inRanges(const range_t (&ranges)[N], unsigned long code) {
    for (const range_t& range : ranges)
        if (code >= range.first && code <= range.last)
            return true;
    return false;
}

// East Asian Wide and Fullwidth blocks.
const range_t wide_ranges[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2E80, 0x303E},   {0x3041, 0x33FF},
    {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},
    {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// Combining marks of the scripts the catalogues use, and zero-width characters.
const range_t zero_width_ranges[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
    {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670},
    {0x06D6, 0x06DC}, {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0E31, 0x0E31},
    {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1160, 0x11FF}, {0x200B, 0x200F}, {0x202A, 0x202E},
    {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0x302A, 0x302D}, {0x3099, 0x309A}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF},
};

} // namespace

// Picks the form by size, puts the high bits in the lead byte and six bits in each continuation
// byte: 0xE9 gives 0xC0|0x03 = C3, then 0x80|0x29 = A9.
std::string encode(unsigned long code) {
    std::string out;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

// pos must be below text.size(), since text[pos] is read before any bound check.
size_t decode(const std::string& text, size_t pos, unsigned long& code) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    size_t length;
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    // C0 and C1 are left out because any two-byte form they start would be overlong. Leads above
    // F4 would go beyond U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text is invalid, rather than read past the end.
    if (pos + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80)
            return 0;
        // Shifts in six bits per continuation byte: C3 A9 gives 0x03 << 6 | 0x29 = 0xE9.
        code = (code << 6) | (byte(pos + i) & 0x3F);
    }
    const unsigned long smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // smallest holds, by length, the lowest code point that length may carry. So E0 80 80, which
    // decodes to 0, is rejected as overlong, and F4 90 80 80, which gives 0x110000, fails the
    // upper bound.
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

unsigned columns(unsigned long code) {
    // Zero width is tested before wide, so a code point listed in both tables would take no
    // columns.
    if (inRanges(zero_width_ranges, code))
        return 0;
    return inRanges(wide_ranges, code) ? 2 : 1;
}

size_t characterAt(const std::string& text, size_t pos, unsigned& width) {
    unsigned long code = 0;
    const size_t length = decode(text, pos, code);
    // An invalid byte counts as one byte of one column, so loops over a text always advance.
    if (length == 0) {
        width = 1;
        return 1;
    }
    width = columns(code);
    return length;
}

unsigned width(const std::string& text) {
    unsigned total = 0;
    // For "aé中" the steps are 1, 2 and 3 bytes, with 1, 1 and 2 columns, giving 4.
    for (size_t pos = 0; pos < text.size();) {
        unsigned one = 0;
        pos += characterAt(text, pos, one);
        total += one;
    }
    return total;
}

namespace {

// Calls `broken` with each byte that is not part of valid UTF-8, and `character` with each code point and
// its bytes, in the order of the text.
template <typename Broken, typename Character>
void forEachCharacter(const std::string& text, Broken broken, Character character) {
    for (size_t pos = 0; pos < text.size();) {
        unsigned long code = 0;
        const size_t length = decode(text, pos, code);
        // Skips only the one byte, so decoding resumes at the next byte and a broken lead byte
        // does not swallow the valid characters after it.
        if (length == 0) {
            broken(static_cast<unsigned char>(text[pos]));
            ++pos;
            continue;
        }
        character(code, std::string_view(text).substr(pos, length));
        pos += length;
    }
}

bool isTerminalControl(unsigned long code) {
    // Keeps line feed and tab. Everything else below 0x20, DEL, and the C1 block 0x80 to 0x9F
    // count as controls.
    return (code < 0x20 && code != '\n' && code != '\t') || (code >= 0x7F && code <= 0x9F);
}

bool isLineOrDirectionControl(unsigned long code) {
    return (code >= 0x80 && code <= 0x9F) || (code >= 0x2028 && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069);
}

void appendHex(std::string& out, const char* prefix, unsigned long value, int digits) {
    static const char hex[] = "0123456789abcdef";
    out += prefix;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out += hex[(value >> shift) & 0xF];
}

void appendEscaped(std::string& out, unsigned long code, std::string_view bytes, bool keepLineFeeds) {
    if (keepLineFeeds && (code == '\n' || code == '\t'))
        out += bytes;
    else if (code == '\n')
        out += "\\n";
    else if (code == '\r')
        out += "\\r";
    else if (code == '\t')
        out += "\\t";
    else if (code < 0x20 || code == 0x7F)
        appendHex(out, "\\x", code, 2);
    else if (isLineOrDirectionControl(code))
        appendHex(out, "\\u", code, 4);
    else
        out += bytes;
}

std::string escapedText(const std::string& text, bool keepLineFeeds) {
    std::string shown;
    // Reserves the input size, since kept characters are copied byte for byte and escapes only
    // lengthen the text.
    shown.reserve(text.size());
    forEachCharacter(
        text, [&](unsigned char byte) { appendHex(shown, "\\x", byte, 2); },
        [&](unsigned long code, std::string_view bytes) {
            appendEscaped(shown, code, bytes, keepLineFeeds);
        });
    return shown;
}

} // namespace

std::string terminal_text(const std::string& text) {
    std::string shown;
    shown.reserve(text.size());
    forEachCharacter(
        text, [&](unsigned char) { shown += '?'; },
        [&](unsigned long code, std::string_view bytes) {
            if (!isTerminalControl(code))
                shown += bytes;
        });
    return shown;
}

std::string one_line_text(const std::string& text) {
    return escapedText(text, false);
}

std::string multi_line_text(const std::string& text) {
    return escapedText(text, true);
}

// Empty input gives an empty string, and {"a", "b c"} gives " 'a' 'b c'".
std::string quoted_one_line_texts(const std::vector<std::string>& texts) {
    std::string shown;
    for (const std::string& text : texts)
        shown += " '" + one_line_text(text) + "'";
    return shown;
}

} // namespace utf8
