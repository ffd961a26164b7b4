/*
 * Checks how the message catalogue turns a locale name into a table of texts. The name comes
 * either from the environment or from setLocale. When no catalogue fits, the catalogue falls back
 * to English and writes warnings to Log::getReport. Texts are looked up and formatted by key. Per
 * the fixture's comment, the first lookup fixes the locale, so each case sets the environment or
 * calls setLocale before any Messages lookup. Tables are returned by reference and last for the
 * whole process, so several cases compare the addresses of returned texts to tell whether two
 * names share one table.
 */
#include "common/runtime/Messages.h"
#include "common/runtime/Log.h"
#include "tests/support/Deadline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Each test case runs in a process of its own: the first lookup fixes the locale from the
// environment, so each case sets the environment first.
class MessagesTest : public ::testing::Test {
protected:
    // Clears LANGUAGE and LC_MESSAGES and sets LC_ALL and LANG to the same name, so no standard
    // locale variable left over from the calling environment can name a different language from
    // the one under test.
    void useEnvironmentLocale(const char* name) {
        unsetenv("LANGUAGE");
        unsetenv("LC_MESSAGES");
        setenv("LC_ALL", name, 1);
        setenv("LANG", name, 1);
    }
    // Counts occurrences that may overlap, because each search restarts one byte after the
    // previous match: in "aaa" the part "aa" counts 2. The tests use it to check how many times a
    // warning line was written.
    static int count(const std::string& text, const std::string& part) {
        int n = 0;
        for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1))
            ++n;
        return n;
    }
};

// A full name with the UTF-8 suffix and a catalogue of its own is kept exactly as given, and no
// warning is logged.
TEST_F(MessagesTest, SupportedLocaleFromTheEnvironment) {
    useEnvironmentLocale("de_DE.UTF-8");
    EXPECT_EQ(Messages::getLocale(), "de_DE.UTF-8");
    // A key no German text overrides still resolves in English.
    EXPECT_EQ(Messages().getMessage("releases_add_remove_components"), "Add/Remove components");
    EXPECT_THAT(Log::getReport(), Not(HasSubstr("not supported")));
}

// An Arabic name with a country part collapses to the bare "ar" catalogue, which the
// supported-locales list shows as the pattern ar_*.UTF-8.
TEST_F(MessagesTest, ArabicNamesMatchedByPatternBecomeAr) {
    useEnvironmentLocale("ar_EG.UTF-8");
    EXPECT_EQ(Messages::getLocale(), "ar");
}

TEST_F(MessagesTest, ArabicCatalogueNameIsKept) {
    // Given to setLocale, a name that already carries the suffix is kept as it is and not
    // collapsed, unlike ar_EG.UTF-8 from the environment.
    Messages::setLocale("ar.UTF-8");
    EXPECT_EQ(Messages::getLocale(), "ar.UTF-8");
}

TEST_F(MessagesTest, NameWithoutSuffixFallsBackToEnglishWithTwoWarnings) {
    // A name from the environment is not completed, so de_DE without the .UTF-8 suffix finds no
    // catalogue and resolves to en_US. The report then holds two lines: the not-supported warning,
    // and the list of supported names, each followed by a space, running from the Arabic pattern
    // to zh_TW.UTF-8.
    useEnvironmentLocale("de_DE");
    EXPECT_EQ(Messages::getLocale(), "en_US");
    const std::string report = Log::getReport();
    EXPECT_THAT(report, HasSubstr("Warning: Locale de_DE is not supported, used en_US.\n"));
    EXPECT_THAT(report, HasSubstr("Supported locales are: ar_*.UTF-8 ca_ES.UTF-8 "));
    EXPECT_THAT(report, HasSubstr("zh_CN.UTF-8 zh_TW.UTF-8 \n"));
}

TEST_F(MessagesTest, PlainCLocaleIsKeptWithoutWarning) {
    // The plain C locale is accepted unchanged and logs no warning; the later cases use it to get
    // the English texts.
    useEnvironmentLocale("C");
    EXPECT_EQ(Messages::getLocale(), "C");
    EXPECT_THAT(Log::getReport(), Not(HasSubstr("Warning")));
}

TEST_F(MessagesTest, MissingKeyFallsBackAndWarnsOnce) {
    useEnvironmentLocale("C");
    // A key with no text comes back as the key with "_(non_localized)" appended on every lookup,
    // but the warning is logged only the first time: two lookups leave exactly one warning line.
    Messages messages;
    EXPECT_EQ(messages.getMessage("no_such_key"), "no_such_key_(non_localized)");
    EXPECT_EQ(messages.getMessage("no_such_key"), "no_such_key_(non_localized)");
    EXPECT_EQ(count(Log::getReport(), "Warning: unlocalized key no_such_key\n"), 1);
}

TEST_F(MessagesTest, TextsAreStoredByteForByte) {
    useEnvironmentLocale("C");
    // The stored text, with its embedded newline and no trailing one, must come back byte for
    // byte.
    EXPECT_EQ(Messages().getMessage("error_supp_maybe"),
              "Please resolve this issue and try to install the packages again.\n"
              "Visit https://support.moxel.example/ to search for a solution.");
}

TEST_F(MessagesTest, SetLocaleCompletesTheNameAndSetsTheEnvironment) {
    // setLocale completes a short name: the hyphen in pt-BR becomes an underscore and .UTF-8 is
    // appended. The completed name is also written to LC_ALL and LANG.
    Messages::setLocale("pt-BR");
    EXPECT_EQ(Messages::getLocale(), "pt_BR.UTF-8");
    EXPECT_STREQ(getenv("LC_ALL"), "pt_BR.UTF-8");
    EXPECT_STREQ(getenv("LANG"), "pt_BR.UTF-8");
}

TEST_F(MessagesTest, SetLocaleWithoutCatalogueUsesEnglishAndASystemLocale) {
    // ru is completed to ru.UTF-8, which has no catalogue, so the locale becomes en_US and the
    // warning names the completed form rather than the name passed in.
    Messages::setLocale("ru");
    EXPECT_EQ(Messages::getLocale(), "en_US");
    EXPECT_THAT(Log::getReport(), HasSubstr("Warning: Locale ru.UTF-8 is not supported, used en_US."));
    // The system has no locale named ru.UTF-8.
    EXPECT_STREQ(getenv("LC_ALL"), "C");
}

// The English table is built once, but every name that falls back to it is warned about, each time.
TEST_F(MessagesTest, EveryUnsupportedNameIsWarnedAboutAtEachCall) {
    // Starting from en_US logs nothing. The loop then warns twice for ru and once for xx_YY.UTF-8,
    // and de_DE.UTF-8 has a catalogue, so it adds nothing. tableFor completes xx to xx.UTF-8 and
    // warns once more. That makes four not-supported lines, each followed by its own copy of the
    // supported list.
    useEnvironmentLocale("en_US");
    EXPECT_EQ(Messages::getLocale(), "en_US");
    const char* const names[] = {"ru", "xx_YY.UTF-8", "de_DE.UTF-8", "ru"};
    for (const char* name : names)
        Messages::setLocale(name);
    Messages::tableFor("xx");
    const std::string report = Log::getReport();
    EXPECT_EQ(count(report, "Warning: Locale ru.UTF-8 is not supported, used en_US.\n"), 2);
    EXPECT_EQ(count(report, "Warning: Locale xx_YY.UTF-8 is not supported, used en_US.\n"), 1);
    EXPECT_EQ(count(report, "Warning: Locale xx.UTF-8 is not supported, used en_US.\n"), 1);
    EXPECT_EQ(count(report, "is not supported"), 4);
    EXPECT_EQ(count(report, "Supported locales are: ar_*.UTF-8 "), 4);
}

TEST_F(MessagesTest, TextsHandedOutSurviveALocaleSwitch) {
    useEnvironmentLocale("C");
    // The reference points into the table for C, not into the temporary Messages, so it stays
    // valid after the temporary is gone and after the switch to German leaves that table in place.
    const std::string& before = Messages().getMessage("error_sys_stable");
    Messages::setLocale("de_DE");
    EXPECT_EQ(before, "Not all packages were installed.");
}

// Each locale has one table for the life of the process: switching back to a locale, by any of its
// names, hands out the texts of its first table, and names without a catalogue share the English one.
TEST_F(MessagesTest, EachLocaleIsBuiltOnce) {
    // Each pair names one table in two ways: de_DE and pt-BR by completion, the Arabic names by
    // collapsing to ar, and ru and xx_YY.UTF-8 because both lack a catalogue and share the English
    // table.
    const struct {
        const char* first;
        const char* again;
    } cases[] = {
        {"de_DE", "de_DE.UTF-8"}, {"pt-BR", "pt_BR"}, {"ar_EG.UTF-8", "ar_SA.UTF-8"}, {"ru", "xx_YY.UTF-8"}};
    for (const auto& c : cases) {
        Messages::setLocale(c.first);
        const std::string* text = &Messages().getMessage("web_caption");
        // Switching away in between makes the second name a real switch back, rather than a call
        // that finds its locale already current.
        Messages::setLocale("fr_FR");
        Messages::setLocale(c.again);
        // Comparing the addresses of the texts, not their contents, shows that the second name got
        // the very table built for the first.
        EXPECT_EQ(&Messages().getMessage("web_caption"), text) << c.first << " then " << c.again;
    }
}

TEST_F(MessagesTest, TableOfAnotherLocaleIsNotPublished) {
    useEnvironmentLocale("C");
    // tableFor completes de-DE to de_DE.UTF-8 and returns that locale's table without making it
    // current, so the locale and LC_ALL stay C. The later setLocale then hands out this same
    // table.
    Messages::messages_rep& german = Messages::tableFor("de-DE");
    EXPECT_EQ(german.getLocale(), "de_DE.UTF-8");
    EXPECT_EQ(Messages::getLocale(), "C");
    EXPECT_STREQ(getenv("LC_ALL"), "C");
    Messages::setLocale("de_DE");
    EXPECT_EQ(&Messages().getMessage("web_caption"), &german.getMessage("web_caption"));
}

TEST_F(MessagesTest, LookupsOnOneThreadWhileAnotherSwitchesTheLocale) {
    useEnvironmentLocale("C");
    std::atomic<bool> stop{false};
    std::atomic<long> lookups{0};
    std::thread reader([&] {
        // The reader looks texts up through one Messages object while the main thread switches
        // locales under it.
        Messages messages;
        while (!stop) {
            // A key no translation carries reads the same in every locale.
            const std::string& text = messages.getMessage("releases_add_remove_components");
            ASSERT_EQ(text, "Add/Remove components");
            // Alternating between two keys that no table holds keeps the missing-key path busy
            // while the locale changes.
            messages.getMessage(lookups % 2 ? "missing_key_a" : "missing_key_b");
            ++lookups;
        }
    });
    // The switches take a few milliseconds: the reader is under way first.
    EXPECT_TRUE(testsupport::waitUntil([&lookups] { return lookups > 0; }, "the reader's first lookups"));
    const char* const locales[] = {"de_DE", "pt-BR", "en_US", "ar"};
    // Two hundred switches cycle through the four names, so i % 4 picks each name fifty times.
    for (int i = 0; i < 200; ++i)
        Messages::setLocale(locales[i % 4]);
    stop = true;
    reader.join();
    EXPECT_GT(lookups.load(), 0);
}

TEST_F(MessagesTest, FormatFillsPlaceholders) {
    useEnvironmentLocale("C");
    Messages messages;
    // A text without placeholders comes back unchanged when no values are given.
    EXPECT_EQ(messages.format("error_rep_again"), "Please try to install packages again later.");
    // "%s" in order, each value in its ordinary text form.
    EXPECT_EQ(messages.format("err_exec_non_zero", "dpkg --configure -a", 100),
              "The external command 'dpkg --configure -a' exited with non-zero status 100.");
    EXPECT_EQ(messages.format("err_config_parse", "/srv/build.inf3", "line 3: not well formed"),
              "Syntax error in file /srv/build.inf3:\nline 3: not well formed");
    EXPECT_EQ(
        messages.format("err_mk5check", "core.deb", "0a1b", "ffee"),
        "The MD5 checksum of the core.deb file does not match the value specified in the configuration file. "
        "Expected: 0a1b, actual: ffee.");
    // Numbered placeholders by number, each as often as the text names it.
    EXPECT_EQ(messages.format("usage_selector", "moxel", "12.5.30", "MOXEL_12_5_30"),
              "Each SELECTOR is one of the following:\n"
              "  product ID,       e.g. 'moxel'\n"
              "  release tier,     e.g. 'stable' or 'all' for no tier filter\n"
              "  release version,  e.g. '12.5.30'\n"
              "  release ID,       e.g. 'MOXEL_12_5_30'\n"
              "\n"
              "Use the 'list' command to check which selectors are valid.\n");
    // One value fills every place the text names it, as in each command line of the examples.
    EXPECT_EQ(messages.format("usage_cmd_update_tail", "moxel"),
              "Examples:\n"
              "  Install latest available updates for all installed products:\n"
              "    update\n"
              "  Update Moxel installation and apply latest patch version:\n"
              "    update moxel\n"
              "  Update Moxel and reinstall the latest patch version:\n"
              "    update moxel --repatch\n"
              "  Install only Moxel updates, do not update other services managed by Moxel\n"
              "  if possible (applicable only to the 'moxel' product):\n"
              "    update --panel-only\n");
    // Every call above matched its text's placeholders, so no format warning may appear.
    EXPECT_THAT(Log::getReport(), Not(HasSubstr("cannot format")));
}

TEST_F(MessagesTest, FormatWithTheWrongArgumentCountFallsBackToTextAndArguments) {
    useEnvironmentLocale("C");
    // error_rep_again has no placeholders, so two values are too many. format returns the text
    // followed by each value, separated by single spaces, and logs a warning naming the key.
    EXPECT_EQ(Messages().format("error_rep_again", "x", 3),
              "Please try to install packages again later. x 3");
    EXPECT_THAT(Log::getReport(), HasSubstr("Warning: cannot format the text of error_rep_again"));
}

TEST_F(MessagesTest, ConsoleLocales) {
    // Console locales include C, POSIX, bare ar and de_DE.UTF-8; other full names, including
    // Arabic ones with a country part, are not. Lower-case c is rejected, so the comparison is
    // case-sensitive, and so is the empty name.
    const std::pair<const char*, bool> cases[] = {
        {"zh_CN.UTF-8", false}, {"C", true},  {"POSIX", true},
        {"ar_EG.UTF-8", false}, {"ar", true}, {"de_DE.UTF-8", true},
        {"ja_JP.UTF-8", false}, {"c", false}, {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isConsoleLocale(c.first), c.second) << c.first;
}

TEST_F(MessagesTest, LanguagesOfferedByTheWebInterface) {
    // The list holds pairs of locale code and display name, 32 in all. Checking index 17 as well
    // as the two ends pins the order in the middle of the list.
    const auto languages = Messages::getLanguages();
    ASSERT_EQ(languages.size(), 32u);
    EXPECT_EQ(languages.front(), std::make_pair(std::string("en_US"), std::string("English")));
    EXPECT_EQ(languages[17], std::make_pair(std::string("nb_NO"), std::string("Norweigian")));
    EXPECT_EQ(languages.back(), std::make_pair(std::string("zh_TW"), std::string("Chinese (Traditional)")));
}

} // namespace
