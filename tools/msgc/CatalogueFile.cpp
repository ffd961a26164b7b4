/*
 * Reads catalogue data files into ordered key and text entries and formats the errors found in
 * them. A private Parser walks the content with one position and a line counter: run reads entries
 * until the end, joining the quoted segments of each, and quotedOnly reads a single quoted text.
 * Quoted text is decoded through escapes and UTF-8 checks, and any fault throws CatalogueError at
 * the current line. CatalogueFile keeps the path and the parsed entries and looks keys up in them.
 */
#include "tools/msgc/CatalogueFile.h"

#include "tools/msgc/utf8.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

namespace msgc {

// Builds "file:line: key: reason", dropping the line when it is 0 or less and the key when empty;
// for example ("a.txt", 0, "", "cannot be read") gives "a.txt: cannot be read".
CatalogueError::CatalogueError(const std::string& file, int line, const std::string& key,
                               const std::string& reason)
    : std::runtime_error(file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " +
                         (key.empty() ? "" : key + ": ") + reason) {}

// Builds the full message here and hands it to the protected one-string constructor, so the key
// and rule parts always appear, unlike CatalogueError's.
RuleError::RuleError(const std::string& file, int line, const std::string& locale, const std::string& key,
                     const std::string& rule, const std::string& reason)
    : CatalogueError(file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + locale + ":" +
                     key + ":" + rule + ": " + reason) {}

namespace {

// Holds references to the path and content, so both must outlive the parser; `line` lets unquote
// report the line its text stands on.
class Parser {
public:
    Parser(const std::string& path, const std::string& content, int line = 1)
        : path(path), content(content), line(line) {}

    std::vector<Entry> run() {
        std::vector<Entry> entries;
        std::set<std::string> seen;
        while (skipBlankAndComments()) {
            Entry entry;
            // Taken before reading the key, so faults anywhere in the entry, even on later segment
            // lines, report the line counter as it stands when they occur, while the entry keeps
            // its first line.
            entry.line = line;
            entry.key = readKey();
            if (!seen.insert(entry.key).second)
                fail(entry.key, "duplicate key");
            skipSpaces();
            if (peek() != '=')
                fail(entry.key, "expected '=' after the key");
            ++pos;
            skipSpaces();
            if (peek() != '"')
                fail(entry.key, "expected a quoted text");
            // Segments separated by blanks, line ends or comment lines are joined, so `k = "a"`
            // followed by a line `"b"` gives the text "ab".
            while (peek() == '"') {
                entry.text += readQuoted(entry.key);
                skipWhiteAndComments();
            }
            // The segment loop has already passed any line end, so being mid-line here means
            // something other than a quote follows, such as a '#' after the text on the same line.
            if (pos < content.size() && !atLineStart())
                fail(entry.key, "unexpected text after the quoted text");
            entries.push_back(entry);
        }
        return entries;
    }

    // The content is one quoted text and nothing else.
    std::string quotedOnly() {
        if (peek() != '"')
            fail("", "expected a quoted text");
        std::string text = readQuoted("");
        // Nothing, not even a trailing blank, may follow the closing quote.
        if (pos != content.size())
            fail("", "unexpected text after the quoted text");
        return text;
    }

private:
    [[noreturn]] void fail(const std::string& key, const std::string& reason) const {
        throw CatalogueError(path, line, key, reason);
    }

    // Returns '\0' past the end so callers can compare without a bounds check.
    char peek() const { return pos < content.size() ? content[pos] : '\0'; }
    bool atLineStart() const { return pos == 0 || content[pos - 1] == '\n'; }

    void skipSpaces() {
        while (peek() == ' ' || peek() == '\t')
            ++pos;
    }

    // Skips blanks, line ends and comment lines between the segments of one text.
    void skipWhiteAndComments() {
        for (;;) {
            skipSpaces();
            // Line ends are counted only here; readQuoted refuses a raw '\n', so the counter stays
            // right.
            if (peek() == '\n') {
                ++pos;
                ++line;
            } else if (peek() == '#' && atLineStartIgnoringBlanks()) {
                skipRestOfLine();
            } else {
                return;
            }
        }
    }

    bool atLineStartIgnoringBlanks() const {
        size_t p = pos;
        while (p > 0 && (content[p - 1] == ' ' || content[p - 1] == '\t'))
            --p;
        return p == 0 || content[p - 1] == '\n';
    }

    void skipRestOfLine() {
        while (pos < content.size() && content[pos] != '\n')
            ++pos;
    }

    // False at the end of the file.
    bool skipBlankAndComments() {
        skipWhiteAndComments();
        return pos < content.size();
    }

    std::string readKey() {
        const size_t start = pos;
        // Keys are ASCII letters, digits and underscores only; an empty key fails.
        while (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '_')
            ++pos;
        if (pos == start)
            fail("", "expected a key");
        return content.substr(start, pos - start);
    }

    std::string readQuoted(const std::string& key) {
        ++pos; // opening quote
        std::string text;
        for (;;) {
            // A quoted text may not span lines; a line break inside it must be written as \n.
            if (pos >= content.size() || peek() == '\n')
                fail(key, "unterminated quoted text");
            const char c = content[pos];
            if (c == '"') {
                ++pos;
                return text;
            }
            if (c == '\\') {
                ++pos;
                text += readEscape(key);
                continue;
            }
            text += readRawCharacter(key);
        }
    }

    // Invisible characters must be written as \u{HHHH} so that a reader of the file sees them.
    // Invalid UTF-8 passes here byte by byte; the text check reports it with its key.
    std::string readRawCharacter(const std::string& key) {
        unsigned long code;
        // A decode length of 0 marks an invalid byte, which is copied alone below; one-byte
        // characters are never checked for invisibility.
        const size_t length = utf8::decode(content, pos, code);
        if (length > 1 && utf8::isInvisible(code)) {
            char escape[16];
            // Formats the code point with at least four upper-case hex digits, so the message
            // shows the exact escape to write.
            snprintf(escape, sizeof escape, "\\u{%04lX}", code);
            fail(key, std::string("invisible character in the text: write it as ") + escape);
        }
        const size_t taken = length == 0 ? 1 : length;
        pos += taken;
        return content.substr(pos - taken, taken);
    }

    std::string readEscape(const std::string& key) {
        const char c = peek();
        ++pos;
        switch (c) {
        case 'n':
            return "\n";
        case 't':
            return "\t";
        case '"':
            return "\"";
        case '\\':
            return "\\";
        case 'u':
            return readCodePoint(key);
        default:
            fail(key, std::string("unknown escape \\") + c);
        }
    }

    std::string readCodePoint(const std::string& key) {
        if (peek() != '{')
            fail(key, "expected \\u{HHHH}");
        const size_t close = content.find('}', pos);
        if (close == std::string::npos || close == pos + 1 || close - pos > 7)
            fail(key, "expected \\u{HHHH}");
        const std::string digits = content.substr(pos + 1, close - pos - 1);
        for (char d : digits)
            if (!std::isxdigit(static_cast<unsigned char>(d)))
                fail(key, "expected \\u{HHHH}");
        const unsigned long code = std::stoul(digits, nullptr, 16);
        // Rejects values beyond U+10FFFF and the surrogate range, which UTF-8 cannot carry.
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            fail(key, "\\u{" + digits + "} is not a character");
        pos = close + 1;
        return utf8::encode(code);
    }

    const std::string& path;
    const std::string& content;
    size_t pos = 0;
    int line;
};

} // namespace

CatalogueFile CatalogueFile::parse(const std::string& path) {
    // Binary mode keeps the bytes exactly as in the file, so UTF-8 checks and line counting see
    // the real content.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw CatalogueError(path, 0, "", "cannot be read");
    std::ostringstream content;
    content << in.rdbuf();
    return parseText(path, content.str());
}

CatalogueFile CatalogueFile::parseText(const std::string& path, const std::string& content) {
    CatalogueFile file;
    file.file_path = path;
    // The Parser is a temporary within this statement, so its references to path and content stay
    // valid while it runs.
    file.file_entries = Parser(path, content).run();
    return file;
}

std::string CatalogueFile::unquote(const std::string& path, int line, const std::string& quoted) {
    return Parser(path, quoted, line).quotedOnly();
}

// Linear search returning a pointer into the entries, valid while this CatalogueFile lives; the
// parser rejects duplicate keys, so at most one entry matches.
const Entry* CatalogueFile::find(const std::string& key) const {
    for (const Entry& entry : file_entries)
        if (entry.key == key)
            return &entry;
    return nullptr;
}

} // namespace msgc
