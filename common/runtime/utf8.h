#pragma once

#include <string>
#include <vector>

// UTF-8 code points and the columns they take on a terminal.
namespace utf8 {

// The UTF-8 bytes of one code point.
std::string encode(unsigned long code);

// Length of the sequence at text[pos], storing its code point in code; 0 when the bytes there
// are not valid UTF-8 (overlong forms and surrogates included).
size_t decode(const std::string& text, size_t pos, unsigned long& code);

// Terminal columns of one code point: 2 for East Asian wide and full-width characters, 0 for
// combining marks and zero-width characters, 1 otherwise.
unsigned columns(unsigned long code);

// Length of the character at text[pos] in bytes, at least 1: an invalid byte counts as one
// character of one column.
size_t characterAt(const std::string& text, size_t pos, unsigned& width);

// Columns of a whole text.
unsigned width(const std::string& text);

// The text as a terminal may be given it: the control characters but line feed and tab (C0, DEL and
// the C1 range U+0080 to U+009F, with which escape sequences begin) are dropped, and each byte that is
// not part of valid UTF-8 becomes '?'.
std::string terminal_text(const std::string& text);

// A one-line text of the installation source (a name, an id, a title, a version) as the console and the
// log show it: so that it can neither start a line of its own nor turn the text around it, its line
// breaks and other control characters are written as \n, \r, \t or \xhh, the line and paragraph
// separators and the bidi embedding, override and isolate characters (U+2028, U+2029, U+202A to U+202E,
// U+2066 to U+2069) and the C1 controls as \uhhhh, and each byte that is not UTF-8 as \xhh.
std::string one_line_text(const std::string& text);

// A text of the installation source shown as paragraphs (a long description): its line feeds and tabs
// are kept, everything else that one_line_text escapes is escaped the same way.
std::string multi_line_text(const std::string& text);

// Each text as a blank and the text in single quotes, escaped as one_line_text does: a list of names
// for one line of the console or the log.
std::string quoted_one_line_texts(const std::vector<std::string>& texts);

} // namespace utf8
