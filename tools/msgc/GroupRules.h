#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace msgc {

// What the catalogue check enforces for one text group beyond what holds for every group.
struct GroupRules {
    // Keys that the translations of some locales do not carry.
    struct KeysNotCarried {
        std::set<std::string> keys;
        std::set<std::string> locales;
    };

    // Keys that only English carries; a translation must not assign them.
    std::set<std::string> english_only;
    // Further keys that the translations of the named locales leave to English; every other
    // translation carries them.
    std::vector<KeysNotCarried> not_carried;
    // Whether a text may hold a line break.
    bool line_breaks = true;
    // One way the console shows a text on its lines, for the width check: what stands before it and after
    // it on its line, and the values of its placeholders (of "%s" in order, of "%1%" and on by number),
    // each at the widest the check assumes.
    struct ShownLine {
        std::string before;
        std::vector<std::string> values;
        std::string after;
    };
    // Texts that stand on lines of their own on the console: the wizard's pages, questions and messages,
    // and the notices of a run. Each is shown in every way listed (with each hint of its pages, with one
    // value and with several), and its lines keep to the console's width in each way that English does,
    // even where English has them on one line.
    std::map<std::string, std::vector<ShownLine>> shown_lines;
    // Words that a translation keeps letter for letter wherever English sets them in single quotes.
    std::set<std::string> quoted_words;
    // Tokens that a translation keeps wherever English has them.
    std::vector<std::string> literal_tokens;
    // Words that the translation of a key must hold, by key.
    std::map<std::string, std::set<std::string>> words_of_key;
    // Whether a text that English opens with an action letter, "(F) ", opens with it in every locale.
    bool action_letters = false;
    // Texts placed inside single-quoted script strings: no apostrophe, no backslash.
    std::set<std::string> script_strings;
    // Texts of a browser confirmation: no apostrophe, no double quote, a backslash only as "\n".
    std::set<std::string> confirmations;
    // Texts shown in HTML: markup limited to "<br>" and the one link to the preferences page.
    bool html = false;
    // Keys whose text is the English one in every locale.
    std::set<std::string> fixed_texts;
    // The number of "%s" of each key, where the group records it (read from the data directory).
    std::map<std::string, int> placeholder_counts;

    // The rules of the group Console, Web or Error; throws std::invalid_argument for another name.
    static GroupRules forGroup(const std::string& group);

    // The keys of the group that the translation of `locale` does not carry.
    std::set<std::string> keysNotCarriedIn(const std::string& locale) const;
    // Reads `key count` lines ('#' starts a comment line) into placeholder_counts.
    void readPlaceholderCounts(const std::string& path);
};

} // namespace msgc
