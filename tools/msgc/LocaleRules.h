#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace msgc {

// What one locale's texts of one group follow beyond the rules of every locale: the file
// <locale>.rules beside <locale>.msg. One directive a line, '#' starts a comment line, texts in the
// catalogue's quoted notation:
//   allow "CHARACTERS"              characters outside ASCII that the texts may hold; once one allow
//   allow-range "FIRST" "LAST"      line is given, no other character outside ASCII may stand
//                                   (allow "" alone: ASCII only)
//   forbid "CHARACTERS"             characters that no text may hold
//   breaks KEY COUNT                the text of KEY holds COUNT line breaks, not as many as English
//   columns KEY COUNT               the lines of KEY may take up to COUNT columns, not 80
//   marks KEY "FRAGMENT"            KEY holds direction marks, each inside such a fragment
//   except KEY RULE REASON...       KEY is exempt from the named rule, for the reason given
class LocaleRules {
public:
    struct Exception {
        std::string key;
        std::string rule;
        std::string reason;
        int line;
    };
    // A key named by a directive, with the directive's line.
    struct NamedKey {
        std::string key;
        int line;
    };

    static LocaleRules parse(const std::string& path);
    static LocaleRules parseText(const std::string& path, const std::string& content);

    const std::string& path() const { return file_path; }
    // True when the character may stand in a text: allowed (or no allow line given) and not forbidden.
    bool allows(unsigned long code) const;
    bool forbids(unsigned long code) const { return forbidden.count(code) > 0; }
    bool hasProfile() const { return profile; }
    // The line breaks that the text of the key holds, or -1 when it holds as many as English.
    int breaksOf(const std::string& key) const;
    // The columns that the lines of the key may take, or -1 when they keep to the console's width.
    int columnsOf(const std::string& key) const;
    // The fragments that place the direction marks of the key; empty when it holds none.
    const std::vector<std::string>& marksOf(const std::string& key) const;
    const std::vector<Exception>& exceptions() const { return exception_list; }
    const Exception* exceptionFor(const std::string& key, const std::string& rule) const;
    const std::vector<NamedKey>& namedKeys() const { return named_keys; }

private:
    void addDirective(const std::string& directive, const std::vector<std::string>& fields,
                      const std::string& rest, int line);

    std::string file_path;
    bool profile = false;
    std::vector<std::pair<unsigned long, unsigned long>> allowed;
    std::set<unsigned long> forbidden;
    std::map<std::string, int> breaks;
    std::map<std::string, int> columns;
    std::map<std::string, std::vector<std::string>> marks;
    std::vector<Exception> exception_list;
    std::vector<NamedKey> named_keys;
};

// Direction marks: the left-to-right and right-to-left marks, the Arabic letter mark, and the
// embedding, override and isolate controls.
bool isDirectionMark(unsigned long code);

} // namespace msgc
