/*
 * Reads one locale's rules file into a LocaleRules and answers the text checks' questions from it.
 * parse loads the whole file and passes it to parseText, which skips blank and '#' lines, splits
 * each other line with LineFields and hands the directive, its fields and any free text to
 * addDirective. addDirective checks each directive and fills the character profile, the per-key
 * tables of breaks, columns and marks, and the exception list, recording every key it names with
 * its line. A malformed line throws CatalogueError with the file and line, ending the parse. The
 * query methods read those tables and answer -1 or an empty list for a key no directive names.
 */
#include "tools/msgc/LocaleRules.h"

#include "tools/msgc/CatalogueFile.h"
#include "tools/msgc/TextRules.h"
#include "tools/msgc/utf8.h"

#include <cctype>
#include <fstream>
#include <sstream>

namespace msgc {

namespace {

// Only space and tab separate fields; a carriage return is no blank, so it stays in the last word
// of a line unless that line ends in free text.
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// A key is one or more characters that std::isalnum accepts, or underscores; an empty word is no
// key.
bool isKey(const std::string& word) {
    if (word.empty())
        return false;
    for (char c : word)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            return false;
    return true;
}

// The code points of a text; the text came through the catalogue notation, so it is valid UTF-8.
std::vector<unsigned long> codePoints(const std::string& text) {
    std::vector<unsigned long> codes;
    for (size_t pos = 0; pos < text.size();) {
        unsigned long code = 0;
        const size_t length = utf8::decode(text, pos, code);
        codes.push_back(code);
        // A length of 0 from decode still moves on by one byte, so the loop always ends, and the
        // value left in code is pushed for that byte.
        pos += length == 0 ? 1 : length;
    }
    return codes;
}

// One line split into words and quoted texts (kept with their quotes). After `limit` words the
// rest of the line, trimmed, is one free text (the reason of an exception).
class LineFields {
public:
    // With limit 1, the line `except k tab Too long` gives words {"except"} and rest "k tab Too
    // long"; with limit npos the count never reaches the limit, so every field becomes a word and
    // rest stays empty.
    LineFields(const std::string& path, int line, const std::string& text, size_t limit) {
        size_t pos = 0;
        for (;;) {
            while (pos < text.size() && isBlank(text[pos]))
                ++pos;
            if (pos >= text.size())
                break;
            if (words.size() == limit) {
                size_t end = text.size();
                // The free text loses trailing blanks and a carriage return, so a CRLF file gives
                // the same reason as an LF file.
                while (end > pos && (isBlank(text[end - 1]) || text[end - 1] == '\r'))
                    --end;
                rest = text.substr(pos, end - pos);
                break;
            }
            const size_t start = pos;
            if (text[pos] == '"') {
                // A backslash skips the character after it, so an escaped quote does not close the
                // quoted text.
                for (++pos; pos < text.size() && text[pos] != '"'; ++pos)
                    if (text[pos] == '\\')
                        ++pos;
                // A quote left open at the end of the line throws; the key in the error is empty
                // because no key is known yet.
                if (pos >= text.size())
                    throw CatalogueError(path, line, "", "unterminated quoted text");
                ++pos;
            } else {
                while (pos < text.size() && !isBlank(text[pos]))
                    ++pos;
            }
            // Quoted words keep their quotes here; CatalogueFile::unquote strips them when a
            // directive reads the text.
            words.push_back(text.substr(start, pos - start));
        }
    }

    std::vector<std::string> words;
    std::string rest;
};

} // namespace

// Twelve code points in all: three single marks, a range of five and a range of four.
bool isDirectionMark(unsigned long code) {
    return code == 0x200E || code == 0x200F || code == 0x061C || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069);
}

LocaleRules LocaleRules::parse(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw CatalogueError(path, 0, "", "cannot be read");
    std::ostringstream content;
    content << in.rdbuf();
    return parseText(path, content.str());
}

LocaleRules LocaleRules::parseText(const std::string& path, const std::string& content) {
    LocaleRules rules;
    rules.file_path = path;
    std::istringstream lines(content);
    std::string text;
    // Lines are counted from 1 for the errors; getline splits on '\n' only, so a CRLF line keeps
    // its '\r'.
    for (int line = 1; std::getline(lines, text); ++line) {
        // A first split with limit 1 takes only the directive word; the rest is free text, so a
        // comment line holding an unmatched quote is skipped without throwing.
        const LineFields first(path, line, text, 1);
        // Every word holds at least one character, so its first character exists.
        if (first.words.empty() || first.words[0][0] == '#')
            continue;
        // An exception ends in free text; every other directive is words and quoted texts only.
        const bool exception = first.words[0] == "except";
        // For except, the directive, the key and the rule are words and all that follows is the
        // reason; every other directive is split in full.
        const LineFields fields(path, line, text, exception ? 3 : std::string::npos);
        // The arguments drop the directive's name, so index 0 is the key or the first quoted text.
        const std::vector<std::string> arguments(fields.words.begin() + 1, fields.words.end());
        rules.addDirective(fields.words[0], arguments, fields.rest, line);
    }
    return rules;
}

void LocaleRules::addDirective(const std::string& directive, const std::vector<std::string>& fields,
                               const std::string& rest, int line) {
    // Each helper throws with this file and line, so a bad directive ends the whole parse.
    const auto fail = [&](const std::string& reason) { throw CatalogueError(file_path, line, "", reason); };
    const auto text = [&](size_t index) { return CatalogueFile::unquote(file_path, line, fields[index]); };
    // The key is recorded in named_keys as soon as it is read, before the rest of its line is
    // checked.
    const auto key = [&]() {
        if (fields.empty() || !isKey(fields[0]))
            fail(directive + ": expected a key");
        named_keys.push_back({fields[0], line});
        return fields[0];
    };
    if (directive == "allow" || directive == "forbid") {
        if (fields.size() != 1)
            fail(directive + ": expected one quoted text of characters");
        // The first allow line turns the profile on, even `allow ""`, which adds no range and so
        // leaves only ASCII; forbid never turns it on.
        profile = profile || directive == "allow";
        for (unsigned long code : codePoints(text(0))) {
            if (directive == "allow")
                allowed.emplace_back(code, code);
            else
                forbidden.insert(code);
        }
    } else if (directive == "allow-range") {
        // With the wrong number of fields both lists stay empty, so the check below fails without
        // unquoting anything.
        const std::vector<unsigned long> first =
            fields.size() == 2 ? codePoints(text(0)) : std::vector<unsigned long>();
        const std::vector<unsigned long> last =
            fields.size() == 2 ? codePoints(text(1)) : std::vector<unsigned long>();
        // Each bound must be exactly one character and the first must not follow the last;
        // `allow-range "α" "ω"` adds the range 0x3B1 to 0x3C9.
        if (first.size() != 1 || last.size() != 1 || first[0] > last[0])
            fail("allow-range: expected the first and the last character of the range, each quoted");
        profile = true;
        allowed.emplace_back(first[0], last[0]);
    } else if (directive == "breaks" || directive == "columns") {
        const std::string name = key();
        // One to four digits only, so std::stoi cannot overflow and counts run from 0 to 9999.
        if (fields.size() != 2 || fields[1].empty() || fields[1].size() > 4 ||
            fields[1].find_first_not_of("0123456789") != std::string::npos)
            fail(directive + (directive == "breaks" ? ": expected the key and a number of line breaks"
                                                    : ": expected the key and a number of columns"));
        // The directive picks its table; emplace refuses a key already given by the same
        // directive.
        if (!(directive == "breaks" ? breaks : columns).emplace(name, std::stoi(fields[1])).second)
            fail(directive + ": the key is given twice");
    } else if (directive == "marks") {
        const std::string name = key();
        if (fields.size() != 2)
            fail("marks: expected the key and one quoted fragment");
        const std::string fragment = text(1);
        const std::vector<unsigned long> codes = codePoints(fragment);
        size_t direction_marks = 0;
        for (unsigned long code : codes)
            direction_marks += isDirectionMark(code) ? 1 : 0;
        // A fragment of marks alone, or with no mark, is refused: it must place the marks among
        // the characters beside them.
        if (direction_marks == 0 || direction_marks == codes.size())
            fail("marks: the fragment holds the direction marks with the characters beside them");
        // A key may name several fragments, kept in the order of their lines.
        marks[name].push_back(fragment);
    } else if (directive == "except") {
        const std::string name = key();
        // The fields are the key and the rule at most; an empty rest means no reason was given.
        if (fields.size() < 2 || rest.empty())
            fail("except: expected the key, the rule and the reason");
        const TextRule* rule = findTextRule(fields[1]);
        if (!rule)
            fail("except: no rule named " + fields[1]);
        // A rule whose exceptable flag is false cannot be exempted.
        if (!rule->exceptable)
            fail("except: the rule " + fields[1] + " holds for every text");
        // Only earlier lines are in the list yet, so a second line with the same key and rule is
        // refused.
        if (exceptionFor(name, fields[1]))
            fail("except: the key is exempt from " + fields[1] + " already");
        exception_list.push_back({name, fields[1], rest, line});
    } else {
        fail("unknown directive " + directive);
    }
}

// A forbidden character fails first; then ASCII always passes, and outside ASCII, with a profile,
// the code must fall in an allowed range. With only `allow "é"`: 'a' and 'é' pass, 'ü' fails;
// adding `forbid "a"` makes 'a' fail.
bool LocaleRules::allows(unsigned long code) const {
    if (forbids(code))
        return false;
    if (!profile || code < 0x80)
        return true;
    for (const auto& range : allowed)
        if (code >= range.first && code <= range.second)
            return true;
    return false;
}

int LocaleRules::breaksOf(const std::string& key) const {
    const auto found = breaks.find(key);
    // -1 marks a key with no breaks line, so callers fall back to counting English's breaks.
    return found == breaks.end() ? -1 : found->second;
}

int LocaleRules::columnsOf(const std::string& key) const {
    const auto found = columns.find(key);
    return found == columns.end() ? -1 : found->second;
}

const std::vector<std::string>& LocaleRules::marksOf(const std::string& key) const {
    // The shared empty list gives callers a reference that stays valid for keys with no marks.
    static const std::vector<std::string> none;
    const auto found = marks.find(key);
    return found == marks.end() ? none : found->second;
}

const LocaleRules::Exception* LocaleRules::exceptionFor(const std::string& key,
                                                        const std::string& rule) const {
    // A linear scan; addDirective keeps each pair of key and rule unique, so the first match is
    // the only one.
    for (const Exception& exception : exception_list)
        if (exception.key == key && exception.rule == rule)
            return &exception;
    return nullptr;
}

} // namespace msgc
