/*
 * Defines the checks that each text of a catalogue undergoes: each rule takes a TextUnderCheck
 * (the entry, the English entry or null, the group's GroupRules and the locale's LocaleRules) and
 * returns an empty string when the text passes, otherwise one reason. textRules lists the rules
 * under their names with a flag that says whether a locale's except directive may exempt a key;
 * findTextRule looks a rule up by name, as LocaleRules does when it reads an except line. Many
 * rules compare the translation with English (placeholders, option names, quoted words, blanks at
 * the edges, line breaks, widths on the console), and others read the text alone against the
 * group's or the locale's tables. The helpers before them scan bytes, reading multibyte characters
 * through utf8::decode.
 */
#include "tools/msgc/TextRules.h"

#include "tools/msgc/utf8.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace msgc {

namespace {

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}
// Word characters are ASCII only; the bytes of a multibyte character never count, so a word beside
// a letter of another script still stands on its own.
bool isWordChar(char c) {
    return isAsciiLetter(c) || isAsciiDigit(c) || c == '_';
}

// The C0 controls, DEL and the C1 controls.
bool isControl(unsigned long code) {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

// Calls `visit(code, pos, length)` for each character of valid UTF-8 text.
template <typename Visit> void forEachCharacter(const std::string& text, Visit visit) {
    for (size_t pos = 0; pos < text.size();) {
        unsigned long code = 0;
        // A length of at least 1 keeps the loop moving even over bytes that do not decode.
        const size_t length = std::max<size_t>(utf8::decode(text, pos, code), 1);
        visit(code, pos, length);
        pos += length;
    }
}

std::string codeName(unsigned long code) {
    char name[32];
    // Four hex digits at least: 0xE9 gives "U+00E9", 0x1F600 gives "U+1F600".
    snprintf(name, sizeof name, "U+%04lX", code);
    return name;
}

// A character as a reason shows it: the character itself beside its code point, unless it shows no glyph.
std::string shown(unsigned long code) {
    // Characters that show no glyph, and the space, are named by code point only.
    if (isControl(code) || utf8::isInvisible(code) || isDirectionMark(code) || code == ' ')
        return codeName(code);
    return "\"" + utf8::encode(code) + "\" (" + codeName(code) + ")";
}

// A text in the catalogue's notation, for reasons: line breaks and characters that show nothing escaped.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    forEachCharacter(text, [&](unsigned long code, size_t pos, size_t length) {
        if (code == '\n')
            out += "\\n";
        else if (code == '\t')
            out += "\\t";
        else if (utf8::isInvisible(code) || isDirectionMark(code))
            out += "\\u{" + codeName(code).substr(2) + "}";
        else
            out.append(text, pos, length);
    });
    return out + "\"";
}

// The placeholders of a text: "%s" (filled in order), "%1%" and the like (filled by number),
// and the "#{name}" fields of a browser-side template.
struct Placeholders {
    // Every placeholder in order, repeats included, for the reasons; positional counts the "%s",
    // while numbered and named keep each distinct one once.
    std::vector<std::string> all; // in order of appearance
    size_t positional = 0;
    std::set<std::string> numbered;
    std::set<std::string> named;
    // The first fault found; later ones are not recorded.
    std::string fault;
};

// The length of the placeholder "%s", "%1%", "%2%"... that begins at pos; 0 when none begins there.
size_t placeholderLength(const std::string& text, size_t pos) {
    // "%s" gives 2 and "%12%" gives 4; "%0%" gives 0 for its leading zero, as do "%1" with no
    // closing '%' and a '%' at the end of the text.
    if (text[pos] != '%' || pos + 1 >= text.size())
        return 0;
    if (text[pos + 1] == 's')
        return 2;
    size_t end = pos + 1;
    while (end < text.size() && isAsciiDigit(text[end]))
        ++end;
    if (end > pos + 1 && text[pos + 1] != '0' && end < text.size() && text[end] == '%')
        return end + 1 - pos;
    return 0;
}

Placeholders placeholdersOf(const std::string& text) {
    Placeholders found;
    for (size_t pos = 0; pos < text.size(); ++pos) {
        if (text[pos] == '%') {
            const size_t length = placeholderLength(text, pos);
            if (length > 0) {
                found.all.push_back(text.substr(pos, length));
                if (text[pos + 1] == 's')
                    ++found.positional;
                else
                    found.numbered.insert(found.all.back());
                // Jumping to the placeholder's last byte lets the loop's increment land just after
                // it.
                pos += length - 1;
                continue;
            }
            // Any '%' that starts no placeholder is a fault, a doubled "%%" included.
            if (found.fault.empty())
                found.fault = "stray % in the text (placeholders are %s, or %1%, %2% and so on)";
        } else if (text.compare(pos, 2, "#{") == 0) {
            size_t end = pos + 2;
            while (end < text.size() && isWordChar(text[end]))
                ++end;
            // "#{" followed by one or more word characters and "}" is a field; "#{}" or "#{a b}"
            // is plain text and no fault.
            if (end > pos + 2 && end < text.size() && text[end] == '}') {
                found.all.push_back(text.substr(pos, end + 1 - pos));
                found.named.insert(found.all.back());
                pos = end;
            }
        }
    }
    // Mixing is reported only when no stray '%' was found before it.
    if (found.fault.empty() && found.positional > 0 && !found.numbered.empty())
        found.fault = "the text mixes %s with numbered placeholders";
    return found;
}

// Placeholders joined by spaces in their order, repeats kept: "%s and %s" gives "%s %s".
std::string describe(const Placeholders& placeholders) {
    if (placeholders.all.empty())
        return "none";
    std::string out;
    for (const std::string& one : placeholders.all)
        out += (out.empty() ? "" : " ") + one;
    return out;
}

// Option names as a user types them: "--name" and one-letter "-v", each standing on its own.
std::set<std::string> optionNamesOf(const std::string& text) {
    std::set<std::string> names;
    for (size_t pos = 0; pos < text.size(); ++pos) {
        // A hyphen after a word character or another hyphen starts no option, so "list-all" yields
        // no "-all".
        if (text[pos] != '-' || (pos > 0 && (isWordChar(text[pos - 1]) || text[pos - 1] == '-')))
            continue;
        const bool long_name = text.compare(pos, 2, "--") == 0;
        size_t end = pos + (long_name ? 2 : 1);
        if (end >= text.size() || !isAsciiLetter(text[end]))
            continue;
        if (long_name) {
            while (end < text.size() && (isWordChar(text[end]) || text[end] == '-'))
                ++end;
            // Trailing hyphens are dropped: "--force-" yields "--force"; the letter checked above
            // keeps end past the two hyphens.
            while (text[end - 1] == '-')
                --end;
            names.insert(text.substr(pos, end - pos));
        } else if (end + 1 >= text.size() || !(isWordChar(text[end + 1]) || text[end + 1] == '-')) {
            names.insert(text.substr(pos, 2));
        }
        // The scan resumes at end, past the name just read.
        pos = end - 1;
    }
    return names;
}

// A hyphen joined to an ASCII word makes the two one word ("list-all"); a hyphen after a
// letter of another script only joins a prefix, so the word still stands on its own.
bool startsWord(const std::string& text, size_t pos) {
    if (pos == 0)
        return true;
    const char before = text[pos - 1];
    if (isWordChar(before))
        return false;
    // In "re-list" the word "list" does not start a word, since the hyphen follows 'e'; after a
    // hyphen that follows a multibyte letter, the byte before the hyphen is no word character, so
    // the word starts there.
    return before != '-' || pos < 2 || !isWordChar(text[pos - 2]);
}

bool endsWord(const std::string& text, size_t end) {
    if (end >= text.size())
        return true;
    const char after = text[end];
    if (isWordChar(after))
        return false;
    return after != '-' || end + 1 >= text.size() || !isWordChar(text[end + 1]);
}

bool containsWord(const std::string& text, const std::string& word) {
    // Advancing by one tries every occurrence, overlapping ones included, until one stands as a
    // whole word.
    for (size_t pos = text.find(word); pos != std::string::npos; pos = text.find(word, pos + 1))
        if (startsWord(text, pos) && endsWord(text, pos + word.size()))
            return true;
    return false;
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    // Occurrences are counted without overlap: "\n\n\n" holds three "\n".
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size()))
        ++count;
    return count;
}

bool startsWithActionLetter(const std::string& text) {
    // Exactly an opening parenthesis, one capital ASCII letter, a closing parenthesis and a space,
    // as in "(F) ".
    return text.size() >= 4 && text[0] == '(' && text[1] >= 'A' && text[1] <= 'Z' && text[2] == ')' &&
           text[3] == ' ';
}

// Only spaces and line breaks count at the edges; a tab is left to the tab rule.
bool isEdgeBlank(char c) {
    return c == ' ' || c == '\n';
}

std::string leadingBlanks(const std::string& text) {
    size_t end = 0;
    while (end < text.size() && isEdgeBlank(text[end]))
        ++end;
    return text.substr(0, end);
}

std::string trailingBlanks(const std::string& text) {
    size_t start = text.size();
    while (start > 0 && isEdgeBlank(text[start - 1]))
        --start;
    return text.substr(start);
}

std::string withoutDirectionMarks(const std::string& text) {
    std::string out;
    forEachCharacter(text, [&](unsigned long code, size_t pos, size_t length) {
        if (!isDirectionMark(code))
            out.append(text, pos, length);
    });
    return out;
}

// --- the rules ---

std::string utf8Fault(const TextUnderCheck& check) {
    const std::string& text = check.entry.text;
    for (size_t pos = 0; pos < text.size();) {
        unsigned long code;
        const size_t length = utf8::decode(text, pos, code);
        // A length of 0 from decode is taken as invalid UTF-8.
        if (length == 0)
            return "invalid UTF-8 in the text";
        pos += length;
    }
    return "";
}

std::string emptyFault(const TextUnderCheck& check) {
    return check.entry.text.empty() ? "empty text" : "";
}

std::string controlFault(const TextUnderCheck& check) {
    std::string fault;
    forEachCharacter(check.entry.text, [&](unsigned long code, size_t, size_t) {
        // Line break and tab are left to their own rules; the first other control is reported by
        // its decimal value.
        if (fault.empty() && code != '\n' && code != '\t' && isControl(code))
            fault = "control character " + std::to_string(code) + " in the text";
    });
    return fault;
}

std::string tabFault(const TextUnderCheck& check) {
    return check.entry.text.find('\t') == std::string::npos ? "" : "tab in the text";
}

std::string lineBreakFault(const TextUnderCheck& check) {
    if (check.group.line_breaks || check.entry.text.find('\n') == std::string::npos)
        return "";
    return "line break in the text (texts of this group are single lines)";
}

std::string placeholdersFault(const TextUnderCheck& check) {
    const Placeholders found = placeholdersOf(check.entry.text);
    // The text's own faults are reported even without English. Then the count of "%s" and the sets
    // of numbered and named placeholders must match English, but not their order or repeats: "%1%
    // of %1%" matches "%1%".
    if (!found.fault.empty() || !check.english)
        return found.fault;
    const Placeholders expected = placeholdersOf(check.english->text);
    if (found.positional != expected.positional || found.numbered != expected.numbered ||
        found.named != expected.named)
        return "placeholders differ from English: expected " + describe(expected) + ", found " +
               describe(found);
    return "";
}

std::string placeholderCountFault(const TextUnderCheck& check) {
    // A group that records no counts skips the rule; one that records any must list every key it
    // checks.
    if (check.group.placeholder_counts.empty())
        return "";
    const auto recorded = check.group.placeholder_counts.find(check.entry.key);
    if (recorded == check.group.placeholder_counts.end())
        return "no count of %s is recorded for the key";
    const size_t found = placeholdersOf(check.entry.text).positional;
    // Only "%s" is counted against the recorded number.
    if (found != static_cast<size_t>(recorded->second))
        return "the callers pass " + std::to_string(recorded->second) + " values, the text has " +
               std::to_string(found) + " %s";
    return "";
}

std::string scriptStringFault(const TextUnderCheck& check) {
    if (!check.group.script_strings.count(check.entry.key))
        return "";
    // "Don't" fails here, as would any backslash.
    if (check.entry.text.find('\'') != std::string::npos)
        return "apostrophe in a single-quoted script string";
    if (check.entry.text.find('\\') != std::string::npos)
        return "backslash in a single-quoted script string";
    return "";
}

std::string confirmationFault(const TextUnderCheck& check) {
    if (!check.group.confirmations.count(check.entry.key))
        return "";
    const std::string& text = check.entry.text;
    for (size_t pos = 0; pos < text.size(); ++pos) {
        if (text[pos] == '\'')
            return "apostrophe in a confirmation question";
        if (text[pos] == '"')
            return "double quote in a confirmation question";
        // A backslash passes only as "\n"; ++pos steps over the 'n', and a backslash at the very
        // end fails.
        if (text[pos] == '\\' && (pos + 1 >= text.size() || text[++pos] != 'n'))
            return "backslash in a confirmation question other than \\n";
    }
    return "";
}

const char* const line_break_tag = "<br>";
const char* const link_open = "<a href=\"preferences.html\">";
const char* const link_close = "</a>";

std::string markupFault(const TextUnderCheck& check) {
    if (!check.group.html)
        return "";
    const std::string& text = check.entry.text;
    for (size_t pos = 0; pos < text.size(); ++pos) {
        // Confirmation texts keep their "\n", checked by the confirmation rule, so a backslash is
        // allowed in them only.
        if (text[pos] == '\\' && !check.group.confirmations.count(check.entry.key))
            return "backslash in a text shown as HTML";
        // "<br>" and "</a>" are both four characters; the link's opening tag is matched over its
        // full length.
        if (text[pos] == '<' && text.compare(pos, 4, line_break_tag) != 0 &&
            text.compare(pos, std::string(link_open).size(), link_open) != 0 &&
            text.compare(pos, 4, link_close) != 0)
            return "markup other than <br> and the link to preferences.html";
        // "&amp;" and "&#38;" pass; "&#x26;", "&;" and a bare "& " fail, as a numeric reference
        // takes decimal digits only.
        if (text[pos] == '&') {
            size_t end = pos + 1;
            const bool numeric = end < text.size() && text[end] == '#';
            end += numeric ? 1 : 0;
            const size_t start = end;
            while (end < text.size() && (numeric ? isAsciiDigit(text[end]) : isAsciiLetter(text[end])))
                ++end;
            if (end == start || end >= text.size() || text[end] != ';')
                return "& that starts no character reference";
        }
    }
    // At most one link, with as many openings as closings.
    const size_t links = occurrences(text, link_open);
    if (links != occurrences(text, link_close) || links > 1)
        return "the link to preferences.html stands once and is closed";
    // Without English only the checks above hold.
    if (!check.english)
        return "";
    if (text.find('<') != std::string::npos && check.english->text.find('<') == std::string::npos)
        return "markup in a text whose English text has none";
    // The link stands in the translation exactly when it stands in English: both counts are 0 or
    // both are 1.
    if (links != occurrences(check.english->text, link_open))
        return "the link to preferences.html stands where English has it, and only there";
    return "";
}

std::string fixedFault(const TextUnderCheck& check) {
    if (!check.english || !check.group.fixed_texts.count(check.entry.key) ||
        check.entry.text == check.english->text)
        return "";
    return "the text is " + quoted(check.english->text) + " in every locale";
}

std::string optionsFault(const TextUnderCheck& check) {
    if (!check.english)
        return "";
    // Every option of English must appear unchanged in the translation; options English lacks
    // pass.
    const std::set<std::string> found = optionNamesOf(check.entry.text);
    for (const std::string& name : optionNamesOf(check.english->text))
        if (!found.count(name))
            return "option " + name + " of the English text is missing or altered";
    return "";
}

std::string wordsFault(const TextUnderCheck& check) {
    if (!check.english)
        return "";
    const std::string& text = check.entry.text;
    const std::string& english = check.english->text;
    // A word needs checking only where English puts it in single quotes, and the translation must
    // hold it as a whole word, with or without quotes.
    for (const std::string& word : check.group.quoted_words)
        if (english.find("'" + word + "'") != std::string::npos && !containsWord(text, word))
            return "'" + word + "' of the English text is missing or altered";
    // Literal tokens are matched as plain substrings, with no word boundaries.
    for (const std::string& token : check.group.literal_tokens)
        if (english.find(token) != std::string::npos && text.find(token) == std::string::npos)
            return token + " of the English text is missing or altered";
    // The words required for this key are checked only where English exists, as the rule returns
    // earlier otherwise.
    const auto words = check.group.words_of_key.find(check.entry.key);
    if (words != check.group.words_of_key.end())
        for (const std::string& word : words->second)
            if (!containsWord(text, word))
                return word + " is missing from the text";
    return "";
}

std::string legendFault(const TextUnderCheck& check) {
    // Only the first four bytes are compared, so "(F) " must open the translation letter for
    // letter.
    if (!check.english || !check.group.action_letters || !startsWithActionLetter(check.english->text) ||
        check.entry.text.compare(0, 4, check.english->text, 0, 4) == 0)
        return "";
    return "the text must open with \"" + check.english->text.substr(0, 4) + "\" as in English";
}

std::string edgesFault(const TextUnderCheck& check) {
    if (!check.english)
        return "";
    const std::string& text = check.entry.text;
    const std::string& english = check.english->text;
    // Both edges must match exactly: English "  Done\n" demands the leading "  " and the trailing
    // "\n".
    if (leadingBlanks(text) != leadingBlanks(english))
        return "begins with " + quoted(leadingBlanks(text)) + " where English begins with " +
               quoted(leadingBlanks(english));
    if (trailingBlanks(text) != trailingBlanks(english))
        return "ends with " + quoted(trailingBlanks(text)) + " where English ends with " +
               quoted(trailingBlanks(english));
    return "";
}

std::string breaksFault(const TextUnderCheck& check) {
    if (!check.english)
        return "";
    const size_t found = occurrences(check.entry.text, "\n");
    const int given = check.locale.breaksOf(check.entry.key);
    // A breaks line of the locale replaces English's count as the number required.
    if (given >= 0)
        return found == static_cast<size_t>(given)
                   ? ""
                   : std::to_string(found) + " line breaks where the locale's rules give " +
                         std::to_string(given);
    const size_t expected = occurrences(check.english->text, "\n");
    return found == expected
               ? ""
               : std::to_string(found) + " line breaks where English has " + std::to_string(expected);
}

// A line of a text on a terminal, the columns it takes, and whether it is shown with more than the text.
struct TerminalLine {
    std::string text;
    unsigned columns = 0;
    bool shown = false;
};

// The widest line of a text on a terminal.
TerminalLine widestLine(const std::string& text) {
    TerminalLine widest;
    // Running to start == size yields a last empty line after a trailing break, and the loop ends
    // once start passes the size.
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        // Lines are measured in columns by utf8::width, not in bytes.
        const unsigned columns = utf8::width(line);
        // Strictly greater keeps the first of equally wide lines.
        if (columns > widest.columns)
            widest = {line, columns, false};
        start = end + 1;
    }
    return widest;
}

// The text with its placeholders filled: "%s" with the values in order, "%1%" and on with the value of
// that number. A placeholder without a value stays as it is.
std::string filled(const std::string& text, const std::vector<std::string>& values) {
    std::string out;
    size_t next = 0;
    for (size_t pos = 0; pos < text.size();) {
        const size_t length = placeholderLength(text, pos);
        if (length == 0) {
            out += text[pos++];
            continue;
        }
        // "%s" takes the next value and "%2%" takes values[1]. With {"a", "b"}, "%2% %1%" gives "b
        // a" and "%s %s %s" gives "a b %s".
        const size_t index = text[pos + 1] == 's' ? next++ : std::stoul(text.substr(pos + 1)) - 1;
        out += index < values.size() ? values[index] : text.substr(pos, length);
        pos += length;
    }
    return out;
}

// The number of values that a text's placeholders take.
size_t valuesTaken(const std::string& text) {
    const Placeholders found = placeholdersOf(text);
    size_t taken = found.positional;
    // The highest number counts, not how many are used: "%3%" alone takes three values, as
    // substr(1) leaves "3%" and stoul reads 3.
    for (const std::string& numbered : found.numbered)
        taken = std::max<size_t>(taken, std::stoul(numbered.substr(1)));
    return taken;
}

// The ways the console shows the text of the key on lines of its own; null when it shows none so.
const std::vector<GroupRules::ShownLine>* shownFormsOf(const TextUnderCheck& check) {
    const auto found = check.group.shown_lines.find(check.entry.key);
    return found == check.group.shown_lines.end() ? nullptr : &found->second;
}

// The text as the console shows it in one way: between what stands before and after it on its line, its
// placeholders filled.
std::string shownOnConsole(const std::string& text, const GroupRules::ShownLine& shown) {
    // What stands before and after the text on its line joins the filled text, so the width covers
    // the whole line.
    return shown.before + filled(text, shown.values) + shown.after;
}

// The values that the width check fills into an English text, in each way it is shown, are as many as its
// placeholders take.
std::string shownValuesFault(const std::string& text, const std::vector<GroupRules::ShownLine>& forms) {
    // Used for a text without an English counterpart: each listed way must fill exactly as many
    // values as the text's placeholders take, or its width would be measured with placeholders
    // left unfilled.
    for (const GroupRules::ShownLine& shown : forms)
        if (shown.values.size() != valuesTaken(text))
            return "the width check fills " + std::to_string(shown.values.size()) +
                   " placeholder(s), the text has " + std::to_string(valuesTaken(text));
    return "";
}

// Whether the text holds a line break between two of its lines, not only at its edges.
bool laidOutInLines(const std::string& text) {
    // "A\nB" is laid out in lines, while "\nHello\n" and "A\n\n" are not, since their breaks stand
    // only at the edges.
    const size_t first = text.find_first_not_of('\n');
    return first != std::string::npos && text.find('\n', first) < text.find_last_not_of('\n');
}

// The widest line of the translation in the ways of showing it in which English keeps within the columns.
TerminalLine widestShownLine(const TextUnderCheck& check, const std::vector<GroupRules::ShownLine>& forms,
                             unsigned columns) {
    TerminalLine widest;
    for (const GroupRules::ShownLine& shown : forms) {
        // A way in which English itself overflows the columns does not bind the translation.
        if (widestLine(shownOnConsole(check.english->text, shown)).columns > columns)
            continue;
        const std::string text = shownOnConsole(check.entry.text, shown);
        TerminalLine line = widestLine(text);
        // shown is set when the prefix, suffix or values change the line, so the reason then
        // quotes the line as shown.
        line.shown = text != check.entry.text;
        if (line.columns > widest.columns)
            widest = line;
    }
    return widest;
}

// A text that English lays out in lines of a console's width, or a text standing on lines of its own
// that English keeps within that width, keeps its lines within that width too, each measured in every way
// the console shows it. Where English shown in one way does not fit, the translation is not held to the
// width in that way.
std::string widthFault(const TextUnderCheck& check) {
    static const unsigned console_columns = 80;
    // One default ShownLine shows the text as it stands, with no prefix or suffix and its
    // placeholders unfilled.
    static const std::vector<GroupRules::ShownLine> as_it_stands(1);
    const std::vector<GroupRules::ShownLine>* forms = shownFormsOf(check);
    // A text with no English to compare only has its listed ways checked for their count of
    // values.
    if (!check.english)
        return forms ? shownValuesFault(check.entry.text, *forms) : "";
    // No width rule for a group of single lines, nor for a key that is not listed and that English
    // writes on one line.
    if (!check.group.line_breaks || !(forms || laidOutInLines(check.english->text)))
        return "";
    const TerminalLine found = widestShownLine(check, forms ? *forms : as_it_stands, console_columns);
    const int given = check.locale.columnsOf(check.entry.key);
    // A columns line of the locale replaces the limit of 80 for this key.
    const unsigned limit = given >= 0 ? unsigned(given) : console_columns;
    if (found.columns <= limit)
        return "";
    return "a line of " + std::to_string(found.columns) + " columns" +
           (found.shown ? " as the console shows it, " + quoted(found.text) + "," : "") + " where " +
           (given >= 0 ? "the locale's rules give " + std::to_string(limit)
                       : "English keeps its lines within " + std::to_string(limit));
}

std::string marksFault(const TextUnderCheck& check) {
    const std::string& text = check.entry.text;
    const std::vector<std::string>& fragments = check.locale.marksOf(check.entry.key);
    // The bytes that the listed fragments cover.
    std::vector<bool> covered(text.size(), false);
    const std::string plain = withoutDirectionMarks(text);
    for (const std::string& fragment : fragments) {
        // Each listed fragment must occur at least once.
        const size_t placed = occurrences(text, fragment);
        if (placed == 0)
            return "direction marks missing: the text holds no " + quoted(fragment);
        // Every place where the fragment's wording stands without marks must carry the marks: if
        // the stripped text holds the wording three times and the fragment stands twice, one is
        // bare.
        if (occurrences(plain, withoutDirectionMarks(fragment)) != placed)
            return quoted(withoutDirectionMarks(fragment)) + " stands without its direction marks";
        for (size_t pos = text.find(fragment); pos != std::string::npos; pos = text.find(fragment, pos + 1))
            std::fill(covered.begin() + pos, covered.begin() + pos + fragment.size(), true);
    }
    std::string fault;
    // Any mark outside the bytes of a listed fragment fails, so a key with no fragments may hold
    // no mark.
    forEachCharacter(text, [&](unsigned long code, size_t pos, size_t) {
        if (fault.empty() && isDirectionMark(code) && !covered[pos])
            fault = "direction mark " + codeName(code) + " where the locale's rules place none";
    });
    return fault;
}

std::string charactersFault(const TextUnderCheck& check) {
    std::string fault;
    forEachCharacter(check.entry.text, [&](unsigned long code, size_t, size_t) {
        // Direction marks are left to the marks rule; a forbidden character is reported apart from
        // one merely outside the allowed ranges.
        if (!fault.empty() || isDirectionMark(code))
            return;
        if (check.locale.forbids(code))
            fault = "character " + shown(code) + " is forbidden in this locale";
        else if (!check.locale.allows(code))
            fault = "character " + shown(code) + " is outside the locale's characters";
    });
    return fault;
}

std::string moxelFault(const TextUnderCheck& check) {
    // The name that English holds must stand in the translation as it is; only then does the rule
    // pass.
    if (!check.english || check.english->text.find("Moxel") == std::string::npos ||
        check.entry.text.find("Moxel") != std::string::npos)
        return "";
    return "\"Moxel\" of the English text is missing (the name stays in Latin letters)";
}

std::string englishFault(const TextUnderCheck& check) {
    // Fixed keys are meant to equal English, so only other keys fail for matching it.
    if (!check.english || check.group.fixed_texts.count(check.entry.key) ||
        check.entry.text != check.english->text)
        return "";
    return "the text is the English one";
}

} // namespace

const std::vector<TextRule>& textRules() {
    // The names are those an except line gives; a false second field makes LocaleRules refuse
    // exceptions to that rule.
    static const std::vector<TextRule> rules = {
        {"utf8", false, utf8Fault},
        {"empty", false, emptyFault},
        {"control", false, controlFault},
        {"tab", true, tabFault},
        {"line-break", false, lineBreakFault},
        {"placeholders", false, placeholdersFault},
        {"placeholder-count", false, placeholderCountFault},
        {"script-string", false, scriptStringFault},
        {"confirmation", false, confirmationFault},
        {"markup", false, markupFault},
        {"fixed", false, fixedFault},
        {"options", true, optionsFault},
        {"words", true, wordsFault},
        {"legend", true, legendFault},
        {"edges", true, edgesFault},
        {"breaks", true, breaksFault},
        {"width", true, widthFault},
        {"marks", true, marksFault},
        {"characters", true, charactersFault},
        {"moxel", true, moxelFault},
        {"english", true, englishFault},
    };
    return rules;
}

const TextRule* findTextRule(const std::string& name) {
    // An exact, case-sensitive linear search; null for an unknown name, which LocaleRules reports
    // as an error.
    for (const TextRule& rule : textRules())
        if (name == rule.name)
            return &rule;
    return nullptr;
}

} // namespace msgc
