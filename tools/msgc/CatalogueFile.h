#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace msgc {

// A fault in a catalogue data file, with the place it was found.
class CatalogueError : public std::runtime_error {
public:
    CatalogueError(const std::string& file, int line, const std::string& key, const std::string& reason);

protected:
    explicit CatalogueError(const std::string& message) : std::runtime_error(message) {}
};

// A text, or a line of a locale's rules, that breaks one of the named rules:
// "file:line: locale:key:rule: reason".
class RuleError : public CatalogueError {
public:
    RuleError(const std::string& file, int line, const std::string& locale, const std::string& key,
              const std::string& rule, const std::string& reason);
};

struct Entry {
    std::string key;
    std::string text;
    int line;
};

// One data file: `key = "text" "more text"` entries, '#' comments, escapes \n \t \" \\ and \u{HHHH}.
class CatalogueFile {
public:
    static CatalogueFile parse(const std::string& path);
    static CatalogueFile parseText(const std::string& path, const std::string& content);
    // One quoted text in the same notation, quotes included, as it stands on `line` of `path`.
    static std::string unquote(const std::string& path, int line, const std::string& quoted);

    const std::string& path() const { return file_path; }
    const std::vector<Entry>& entries() const { return file_entries; }
    const Entry* find(const std::string& key) const;

private:
    std::string file_path;
    std::vector<Entry> file_entries;
};

} // namespace msgc
