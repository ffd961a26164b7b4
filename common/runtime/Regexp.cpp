/*
 * Compiles a pattern with POSIX regcomp after posixPattern rewrites the shorthand escapes into
 * bracket classes. Pattern owns the compiled regex_t and frees it only when compilation succeeded;
 * copies of a Regexp share it through shared_ptr. match only answers yes or no, whereas matchSub
 * keeps the texts of the whole match and its groups, which getMatch hands out; both of those, and
 * getNumSubexpr, need a Regexp built with `subexpr`.
 */
#include "common/runtime/Regexp.h"

#include "common/runtime/Messages.h"
#include "common/runtime/error.h"

#include <regex.h>

#include <cstring>

namespace {

// The class a shorthand escape stands for outside brackets, or null for any other escape.
const char* shorthandClass(char letter) {
    switch (letter) {
    case 'd':
        return "[[:digit:]]";
    case 'D':
        return "[^[:digit:]]";
    case 'w':
        return "[[:alnum:]_]";
    case 'W':
        return "[^[:alnum:]_]";
    case 's':
        return "[[:space:]]";
    case 'S':
        return "[^[:space:]]";
    default:
        return nullptr;
    }
}

// Length of the bracket expression that starts at `open`, up to and including its closing bracket;
// the rest of the text when it is not closed (the compiler then reports it).
size_t bracketLength(const char* open) {
    const char* p = open + 1;
    // A leading caret negates the class and is part of it.
    if (*p == '^')
        ++p;
    // A ']' right after the opening (or after the caret) is a member, not the end.
    if (*p == ']')
        ++p;
    while (*p && *p != ']') {
        // Inside "[:", "[." or "[=" a ']' ends nothing until the matching ":]", ".]" or "=]".
        // Example: "[[:digit:]x]" skips to 'x' and gives length 12.
        if (p[0] == '[' && (p[1] == ':' || p[1] == '.' || p[1] == '=')) {
            const char terminator[] = {p[1], ']', '\0'};
            const char* end = std::strstr(p + 2, terminator);
            p = end ? end + 2 : p + std::strlen(p);
        } else {
            ++p;
        }
    }
    // An unclosed bracket stops at the terminating zero and adds no closing byte.
    return size_t(p - open) + (*p ? 1 : 0);
}

// Spells \d, \w, \s and their negations as bracket expressions, which POSIX compilers know; a
// backslash inside brackets stays literal.
std::string posixPattern(const char* text) {
    std::string out;
    for (const char* p = text; *p;) {
        if (*p == '[') {
            const size_t length = bracketLength(p);
            out.append(p, length);
            p += length;
        } else if (p[0] == '\\' && p[1] && shorthandClass(p[1])) {
            out += shorthandClass(p[1]);
            p += 2;
        } else if (p[0] == '\\' && p[1]) {
            out.append(p, 2);
            p += 2;
        } else {
            out += *p++;
        }
    }
    return out;
}

} // namespace

struct Regexp::Pattern {
    Pattern() = default;
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;
    ~Pattern() {
        // regfree is called only on a pattern regcomp accepted; a failed compile leaves nothing to
        // free.
        if (compiled_ok)
            regfree(&compiled);
    }

    bool subexpr = false;
    bool compiled_ok = false;
    regex_t compiled;
};

Regexp::Regexp(const char* pattern_text, bool subexpr) : pattern(std::make_shared<Pattern>()) {
    pattern->subexpr = subexpr;
    // REG_NEWLINE makes '.' and negated brackets skip newlines and lets '^' and '$' match at each
    // line's ends.
    int flags = REG_EXTENDED | REG_NEWLINE;
    // Without subexpressions REG_NOSUB is set, so regexec can report no group positions; match
    // passes no slots for that reason.
    if (!subexpr)
        flags |= REG_NOSUB;
    const std::string posix = posixPattern(pattern_text ? pattern_text : "");
    int code = regcomp(&pattern->compiled, posix.c_str(), flags);
    if (code != 0) {
        // regerror truncates a longer message to fit this buffer.
        char text[4096];
        regerror(code, &pattern->compiled, text, sizeof text);
        throw error(0, 1, 1, 2) << Messages().format("err_bad_regexp", pattern_text ? pattern_text : "",
                                                     text);
    }
    pattern->compiled_ok = true;
}

bool Regexp::match(const char* text) const {
    if (!text)
        throw error(3, 1, 1, 3) << Messages().getMessage("err_bad_match_arg");
    int code = regexec(&pattern->compiled, text, 0, nullptr, 0);
    if (code == 0)
        return true;
    if (code == REG_ESPACE)
        throw error(0, 1, 1, 2) << Messages().getMessage("err_regexp_nomem");
    return false;
}

int Regexp::getNumSubexpr() const {
    if (!pattern->subexpr)
        throw error(3, 1, 1, 3) << Messages().getMessage("err_bad_subexpr");
    // re_nsub counts parenthesised groups; one more for the whole match. Example: "(a)(b)" gives
    // 3.
    return int(pattern->compiled.re_nsub) + 1;
}

bool Regexp::matchSub(const std::string& text) {
    if (!pattern->subexpr)
        throw error(3, 1, 1, 3) << Messages().getMessage("err_bad_subexpr2");
    // Cleared before matching, so a failed match leaves nothing for getMatch, which then raises
    // err_badmatch.
    submatches.clear();
    std::vector<regmatch_t> slots(pattern->compiled.re_nsub + 1);
    int code = regexec(&pattern->compiled, text.c_str(), slots.size(), slots.data(), 0);
    if (code == REG_ESPACE)
        throw error(0, 1, 1, 3) << Messages().getMessage("err_regexp_nomem2");
    if (code != 0)
        return false;
    for (const regmatch_t& slot : slots) {
        // A group that took no part reports -1 offsets and is kept as an empty string, so indexes
        // still line up with group numbers.
        if (slot.rm_so < 0 || slot.rm_eo < slot.rm_so)
            submatches.emplace_back();
        else
            submatches.push_back(text.substr(size_t(slot.rm_so), size_t(slot.rm_eo - slot.rm_so)));
    }
    return true;
}

std::string Regexp::getMatch(int n) const {
    if (!pattern->subexpr)
        throw error(3, 1, 1, 3) << Messages().getMessage("err_bad_submatch");
    if (submatches.empty())
        throw error(3, 1, 1, 3) << Messages().getMessage("err_badmatch");
    // vector::at throws std::out_of_range for an index past the groups; a negative n turns into a
    // huge size_t and fails the same way.
    return submatches.at(size_t(n));
}
