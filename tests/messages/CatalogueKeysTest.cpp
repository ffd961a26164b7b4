/*
 * Checks the message catalogues against the source code that uses them and against the rules kept
 * for each group. englishFiles parses the three English catalogues in the fixed order console,
 * error, web, and every test that pairs them with a group name indexes a parallel array by that
 * same position. keysNamedInTheCode and the error-count test scan the source trees with regular
 * expressions for literal keys, and valuesPassed then counts the arguments that follow a key
 * literal. The tests require every named key to have English text, no key in two groups, error
 * callers passing the recorded number of values, rule keys and locales that exist, and fixed key
 * counts per translation.
 */
#include "common/runtime/MessageLocales.h"
#include "tests/support/BuildPaths.h"
#include "tools/msgc/CatalogueFile.h"
#include "tools/msgc/GroupRules.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/regex.hpp>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = boost::filesystem;

namespace {

using testsupport::sourceDir;

// Order matters: index 0 is console, 1 error and 2 web, matching the groups arrays of the tests
// below.
std::vector<msgc::CatalogueFile> englishFiles() {
    std::vector<msgc::CatalogueFile> files;
    for (const char* group : {"console", "error", "web"})
        files.push_back(msgc::CatalogueFile::parse(sourceDir + "/messages/data/" + group + "/en_US.msg"));
    return files;
}

// Reads the file as raw bytes, so no newline translation changes the text that the regular
// expressions and valuesPassed walk through.
std::string readAll(const fs::path& path) {
    std::ifstream in(path.string(), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Keys named as literals in the code: getMessage("key") and format("key", ...) calls, and the
// {web_key} tags of the page templates. Each with the place that names it.
std::multimap<std::string, std::string> keysNamedInTheCode() {
    // Group 1 captures the key literal of a getMessage( or format( call, allowing blanks around
    // the parenthesis. A literal holding a quote or a backslash never matches, and the lookbehind
    // drops any format( directly preceded by ::, so qualified calls such as boost::format are not
    // taken for lookups.
    static const boost::regex call("(?:\\bgetMessage|(?<!::)\\bformat)\\s*\\(\\s*\"([^\"\\\\]*)\"");
    // Only lower-case letters, digits and underscores after web_, inside braces, make a page tag;
    // for example {web_caption} yields web_caption.
    static const boost::regex tag("\\{(web_[a-z0-9_]+)\\}");
    std::multimap<std::string, std::string> named;
    for (const char* top : {"common", "installer", "web_ui", "httpd"}) {
        const fs::path root = fs::path(sourceDir) / top;
        // A top-level directory that does not exist in this tree is skipped rather than failing
        // the scan.
        if (!fs::is_directory(root))
            continue;
        for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
            if (!fs::is_regular_file(it->path()))
                continue;
            const std::string extension = it->path().extension().string();
            // Source files are searched for calls and page files for tags, never both; any other
            // extension is ignored.
            const bool code = extension == ".cpp" || extension == ".h" || extension == ".c";
            const bool page = extension == ".html" || extension == ".htm" || extension == ".js";
            if (!code && !page)
                continue;
            const std::string content = readAll(it->path());
            // The path relative to the source directory is what failure messages show.
            const std::string place = fs::relative(it->path(), sourceDir).string();
            const boost::regex& pattern = code ? call : tag;
            for (boost::sregex_iterator match(content.begin(), content.end(), pattern), last; match != last;
                 ++match) {
                const std::string key = (*match)[1];
                // boost::format("%1%") and the like are formats, not keys.
                if (code && key.find('%') != std::string::npos)
                    continue;
                // A multimap keeps every use, so an unknown key named in three files is reported
                // three times, once with each place.
                named.emplace(key, place);
            }
        }
    }
    return named;
}

TEST(CatalogueKeysTest, EveryKeyTheCodeNamesHasAnEnglishText) {
    std::set<std::string> keys;
    for (const msgc::CatalogueFile& file : englishFiles())
        for (const msgc::Entry& entry : file.entries())
            keys.insert(entry.key);
    const auto named = keysNamedInTheCode();
    // Guards against a vacuous pass: with a wrong source directory or pattern the scan would find
    // nothing and unknown would stay empty.
    EXPECT_FALSE(named.empty()) << "the scan found no lookup at all";
    std::vector<std::string> unknown;
    for (const auto& use : named)
        if (!keys.count(use.first))
            unknown.push_back(use.second + ": " + use.first);
    EXPECT_EQ(unknown, std::vector<std::string>{});
}

TEST(CatalogueKeysTest, GroupsShareNoKey) {
    // Maps each key to the groups whose file holds it; a key listed twice in one file also gets
    // two entries and so counts as shared.
    std::map<std::string, std::vector<std::string>> groups_of;
    const char* const groups[] = {"console", "error", "web"};
    const std::vector<msgc::CatalogueFile> files = englishFiles();
    for (size_t i = 0; i < files.size(); ++i)
        for (const msgc::Entry& entry : files[i].entries())
            groups_of[entry.key].push_back(groups[i]);
    std::vector<std::string> shared;
    for (const auto& key : groups_of)
        if (key.second.size() > 1)
            shared.push_back(key.first);
    EXPECT_EQ(shared, std::vector<std::string>{});
    // Web keys are recognised by their prefix in the page templates.
    for (const auto& key : groups_of)
        EXPECT_EQ(key.first.compare(0, 4, "web_") == 0, key.second.front() == std::string("web"))
            << key.first;
}

// The number of values after the key in the call whose key literal ends at `pos`: top-level commas
// up to the closing parenthesis, skipping nested brackets and literals.
int valuesPassed(const std::string& code, size_t pos) {
    // depth counts open brackets of any kind inside the call, and commas count only at depth 0.
    // Tracing format("k", a, f(b, c)) from just after "k": two commas at depth 0, the comma inside
    // f( is skipped, and the final ) meets depth 0 and returns 2.
    int depth = 0, commas = 0;
    for (; pos < code.size(); ++pos) {
        const char c = code[pos];
        // A quoted literal is skipped to its closing quote, stepping over each escaped character,
        // so commas or brackets inside strings are not counted.
        if (c == '"' || c == '\'') {
            for (++pos; pos < code.size() && code[pos] != c; ++pos)
                if (code[pos] == '\\')
                    ++pos;
        } else if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            // The test reads depth before decrementing it: a closer met at depth 0 is the call's
            // own parenthesis.
            if (depth-- == 0)
                return commas;
        } else if (c == ',' && depth == 0) {
            ++commas;
        }
    }
    // Reaching the end of the text without that parenthesis gives -1, which the caller reports as
    // given -1 when it differs from the recorded count.
    return -1;
}

// Every call that formats an error text passes as many values as the text's recorded count of "%s",
// and a text that takes values is never shown unformatted.
TEST(CatalogueKeysTest, ErrorTextCallersPassTheRecordedCountOfValues) {
    msgc::GroupRules counts;
    counts.readPlaceholderCounts(sourceDir + "/messages/data/error/placeholder-counts.txt");
    // Group 1 is the function name and group 2 a key with the err_ or param_ prefix; qualified
    // format calls are excluded as in the key scan.
    static const boost::regex call("\\b(getMessage|(?<!::)format)\\s*\\(\\s*\"((?:err|param)_[a-z0-9_]+)\"");
    std::vector<std::string> faults;
    size_t calls = 0;
    for (const char* top : {"common", "installer", "web_ui"}) {
        for (fs::recursive_directory_iterator it(fs::path(sourceDir) / top), end; it != end; ++it) {
            const std::string extension = it->path().extension().string();
            if (extension != ".cpp" && extension != ".h")
                continue;
            const std::string code = readAll(it->path());
            for (boost::sregex_iterator match(code.begin(), code.end(), call), last; match != last; ++match) {
                const std::string key = (*match)[2];
                const auto count = counts.placeholder_counts.find(key);
                if (count == counts.placeholder_counts.end())
                    continue; // a console key of the same prefix
                ++calls;
                // getMessage hands over no values, so it counts as passing 0. A format call's
                // values are counted from the end of the whole match, just past the key literal: a
                // key recorded with 2 and called as format("key", a, b) passes.
                const int passed =
                    (*match)[1] == "getMessage" ? 0 : valuesPassed(code, match->position() + match->length());
                if (passed != count->second)
                    faults.push_back(fs::relative(it->path(), sourceDir).string() + ": " + key + " takes " +
                                     std::to_string(count->second) + ", given " + std::to_string(passed));
            }
        }
    }
    // At least one checked call is required, so an empty scan cannot pass.
    EXPECT_GT(calls, 0u);
    EXPECT_EQ(faults, std::vector<std::string>{});
}

// The keys that the catalogue check exempts or treats specially are keys of the inventory, and the
// locales it names are catalogue locales.
TEST(CatalogueKeysTest, GroupRulesNameInventoryKeys) {
    const std::vector<msgc::CatalogueFile> files = englishFiles();
    // The locale list macro is expanded with a helper that turns each name into a string literal,
    // giving the set of catalogue locales.
    const std::set<std::string> locales = {
#define MOXEL_LOCALE_NAME(locale) #locale,
        MOXEL_MESSAGE_LOCALES(MOXEL_LOCALE_NAME)
#undef MOXEL_LOCALE_NAME
    };
    // Capitalised names as forGroup takes them, in the order of englishFiles.
    const char* const groups[] = {"Console", "Error", "Web"};
    for (size_t i = 0; i < files.size(); ++i) {
        const msgc::GroupRules rules = msgc::GroupRules::forGroup(groups[i]);
        // Every rule set, plus the keys of each not-carried family, must name keys present in that
        // group's English file.
        std::vector<const std::set<std::string>*> key_sets = {&rules.english_only, &rules.script_strings,
                                                              &rules.confirmations, &rules.fixed_texts};
        // A family's locales must be catalogue locales other than en_US.
        for (const auto& family : rules.not_carried) {
            key_sets.push_back(&family.keys);
            for (const std::string& locale : family.locales)
                EXPECT_TRUE(locales.count(locale) && locale != "en_US") << groups[i] << ": " << locale;
        }
        for (const std::set<std::string>* keys : key_sets)
            for (const std::string& key : *keys)
                EXPECT_NE(files[i].find(key), nullptr) << groups[i] << ": " << key;
    }
    // Pins the size of the console English-only set, which the key counts below subtract.
    EXPECT_EQ(msgc::GroupRules::forGroup("Console").english_only.size(), 3u);
}

// How many keys each translation carries, by group and locale.
TEST(CatalogueKeysTest, EachLocaleCarriesItsNumberOfKeys) {
    const std::vector<msgc::CatalogueFile> files = englishFiles();
    const char* const groups[] = {"Console", "Error", "Web"};
    // group indexes both files and groups; keys is the count expected for that locale.
    struct Case {
        size_t group;
        const char* locale;
        size_t keys;
    };
    const Case cases[] = {
        {0, "ar", 290},    {0, "ja_JP", 290}, {0, "ko_KR", 291}, {0, "zh_TW", 291},
        {1, "ar", 339},    {1, "fr_FR", 339}, {1, "he_IL", 276}, {1, "vi_VN", 276},
        {1, "zh_CN", 276}, {2, "de_DE", 142}, {2, "zh_TW", 142},
    };
    for (const Case& c : cases) {
        const msgc::GroupRules rules = msgc::GroupRules::forGroup(groups[c.group]);
        // A translation carries every English key except the English-only ones and those its
        // locale leaves out. With 294 console entries, as the compiled tables test pins, and three
        // English-only keys, ar at 290 means one key is not carried in ar, while ko_KR at 291
        // means none.
        const size_t left_out = rules.english_only.size() + rules.keysNotCarriedIn(c.locale).size();
        EXPECT_EQ(files[c.group].entries().size() - left_out, c.keys) << groups[c.group] << " " << c.locale;
    }
}

} // namespace
