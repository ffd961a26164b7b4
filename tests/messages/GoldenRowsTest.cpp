// Golden rows: per locale, tests/messages/golden/<locale>.rows holds every row that the locale's
// texts are quoted with, byte for byte, in the catalogue's notation. The compiled tables must hold them.

#include "common/runtime/Messages.h"
#include "tests/support/BuildPaths.h"
#include "tools/msgc/CatalogueFile.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fs = boost::filesystem;
using msgc::CatalogueFile;

namespace {

using testsupport::sourceDir;

// A text as a failure shows it: line breaks and tabs escaped, so that edge blanks stay visible.
std::string shown(const std::string& text) {
    std::string out = "\"";
    for (char c : text)
        out += c == '\n' ? std::string("\\n") : c == '\t' ? std::string("\\t") : std::string(1, c);
    return out + "\"";
}

// Each row whose text differs from the one that `textOf` gives for its key, with its place.
std::vector<std::string> mismatches(const CatalogueFile& rows,
                                    const std::function<std::string(const std::string&)>& textOf) {
    std::vector<std::string> found;
    for (const msgc::Entry& row : rows.entries()) {
        const std::string text = textOf(row.key);
        if (text != row.text)
            found.push_back(fs::path(rows.path()).filename().string() + ":" + std::to_string(row.line) +
                            ": " + row.key + ": expected " + shown(row.text) + ", the table holds " +
                            shown(text));
    }
    return found;
}

// The locales that have golden rows, each with its file.
std::map<std::string, fs::path> goldenLocales(const fs::path& folder) {
    std::map<std::string, fs::path> locales;
    for (fs::directory_iterator it(folder), end; it != end; ++it)
        if (it->path().extension() == ".rows")
            locales.emplace(it->path().stem().string(), it->path());
    return locales;
}

TEST(GoldenRowsTest, EachLocaleShowsItsQuotedRows) {
    const auto locales = goldenLocales(sourceDir + "/tests/messages/golden");
    ASSERT_TRUE(locales.count("en_US"));
    for (const auto& locale : locales) {
        SCOPED_TRACE(locale.first);
        const CatalogueFile rows = CatalogueFile::parse(locale.second.string());
        EXPECT_FALSE(rows.entries().empty());
        Messages::messages_rep table(locale.first == "ar" ? "ar.UTF-8" : locale.first + ".UTF-8");
        EXPECT_EQ(table.getLocale(), locale.first == "ar" ? "ar.UTF-8" : locale.first + ".UTF-8")
            << "no catalogue locale of this name";
        EXPECT_EQ(mismatches(rows, [&](const std::string& key) { return table.getMessage(key.c_str()); }),
                  std::vector<std::string>{});
    }
}

// The fixture locale: its rows hold against its catalogue (English beneath, he_IL on top), and a
// row that differs by one byte is reported with its place.
TEST(GoldenRowsTest, FixtureRowsHoldAndADifferingRowIsReported) {
    const std::string fixture = sourceDir + "/tests/fixtures/messages";
    std::map<std::string, std::string> table;
    for (const char* locale : {"en_US", "he_IL"})
        for (const char* group : {"error", "console", "web"}) {
            const CatalogueFile file = CatalogueFile::parse(fixture + "/" + group + "/" + locale + ".msg");
            for (const msgc::Entry& entry : file.entries())
                table[entry.key] = entry.text;
        }
    const auto textOf = [&](const std::string& key) { return table.count(key) ? table.at(key) : key + "?"; };
    const CatalogueFile rows = CatalogueFile::parse(fixture + "/golden/he_IL.rows");
    EXPECT_EQ(rows.entries().size(), 5u);
    EXPECT_EQ(mismatches(rows, textOf), std::vector<std::string>{});

    table["web_warn_server_end"] = ". ";
    table["usage_proxy"].erase(table["usage_proxy"].find('\t'), 1);
    const std::vector<std::string> found = mismatches(rows, textOf);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].rfind("he_IL.rows:11: usage_proxy: expected \" ", 0), 0u) << found[0];
    EXPECT_NE(found[0].find("<host>\\n\\t"), std::string::npos) << found[0];
    EXPECT_EQ(found[1], "he_IL.rows:19: web_warn_server_end: expected \".\", the table holds \". \"");
}

} // namespace
