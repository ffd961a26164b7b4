/*
 * Measures lines in terminal rows and cuts a page's text into screens, working from its end
 * backwards. rowsOf decodes UTF-8 itself, so the width it finds needs no locale. split uses it to
 * fill the last screen first and then the screens before it from the top.
 */
#include "installer/console/ScreenPager.h"

#include <algorithm>

namespace {

// The code point of the UTF-8 sequence at `at`, moving past it; a stray byte counts as one character.
char32_t nextCodePoint(const std::string& text, size_t& at) {
    const unsigned char lead = static_cast<unsigned char>(text[at++]);
    // The lead byte gives the count of continuation bytes: for C3 A9 it is one, and the point is
    // (0x03 << 6) | 0x29 = 0xE9.
    int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    char32_t point = more == 3 ? lead & 0x07 : more == 2 ? lead & 0x0F : more == 1 ? lead & 0x1F : lead;
    // A sequence cut short, by the end of the text or by a byte that does not continue it, ends
    // early with the bits read so far.
    while (more-- > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        point = (point << 6) | (static_cast<unsigned char>(text[at++]) & 0x3F);
    return point;
}

bool isCombining(char32_t c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x0591 && c <= 0x05C7) || (c >= 0x0610 && c <= 0x061A) ||
           (c >= 0x064B && c <= 0x065F) || (c >= 0x200B && c <= 0x200F) || (c >= 0xFE00 && c <= 0xFE0F);
}

// East Asian wide and full-width characters.
bool isWide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    // Text ending with a line feed gives an empty last line, and empty text gives one empty line.
    lines.push_back(text.substr(start));
    return lines;
}

} // namespace

unsigned ScreenPager::rowsOf(const std::string& line) const {
    unsigned width = 0;
    for (size_t at = 0; at < line.size();) {
        const char32_t c = nextCodePoint(line, at);
        if (c == '\t')
            width += 8 - width % 8;
        else if (!isCombining(c))
            width += isWide(c) ? 2 : 1;
    }
    // At 80 columns, a width of 81 takes (81 + 79) / 80 = 2 rows and a width of 0 takes one.
    return std::max(1u, (width + columns - 1) / std::max(1u, columns));
}

std::vector<std::string> ScreenPager::split(const std::string& text) const {
    const std::vector<std::string> lines = linesOf(text);
    // The last line is the prompt, not yet ended.
    auto joined = [&](size_t from, size_t to) {
        std::string screen;
        for (size_t i = from; i < to; ++i)
            screen += lines[i] + (i + 1 < lines.size() ? "\n" : "");
        return screen;
    };
    size_t last = lines.size();
    for (unsigned used = 0; last > 0 && used + rowsOf(lines[last - 1]) <= rows; --last)
        used += rowsOf(lines[last - 1]);
    // Even the final line alone is taller than the terminal, so it gets a screen of its own.
    if (last == lines.size())
        last = lines.size() - 1;
    std::vector<std::string> screens;
    for (size_t first = 0; first < last;) {
        size_t end = first;
        // Strictly fewer rows than the terminal has leaves one row for the wait: with 5 rows, at
        // most four one-row lines fill each earlier screen.
        for (unsigned used = 0; end < last && used + rowsOf(lines[end]) < rows; ++end)
            used += rowsOf(lines[end]);
        // A line taller than a screen still makes a screen by itself, so first always advances.
        end = std::max(end, first + 1);
        screens.push_back(joined(first, end));
        first = end;
    }
    screens.push_back(joined(last, lines.size()));
    return screens;
}
