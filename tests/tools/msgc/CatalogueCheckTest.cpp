#include "tools/msgc/CatalogueCheck.h"
#include "tools/msgc/CatalogueFile.h"
#include "tools/msgc/GroupRules.h"
#include "tools/msgc/LocaleRules.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

using msgc::CatalogueCheck;
using msgc::CatalogueError;
using msgc::CatalogueFile;
using msgc::GroupRules;
using msgc::LocaleRules;

namespace {

using Texts = std::vector<std::pair<std::string, std::string>>;

// Entries one per line, as a data file would hold them; text is given in the file's notation.
std::string dataFile(const Texts& texts) {
    std::string content;
    for (const auto& entry : texts)
        content += entry.first + " = \"" + entry.second + "\"\n";
    return content;
}

// The translation with one text replaced, or removed when the replacement is null.
Texts replaced(Texts texts, const std::string& key, const char* text) {
    for (auto it = texts.begin(); it != texts.end(); ++it) {
        if (it->first != key)
            continue;
        if (text)
            it->second = text;
        else
            texts.erase(it);
        return texts;
    }
    if (text)
        texts.emplace_back(key, text);
    return texts;
}

// The first fault of the translation of `locale`, with the locale's rules file given as its text.
std::string failureOf(const std::string& group, const Texts& english, const Texts& translation,
                      const std::string& locale = "de_DE", const std::string& rules = "") {
    const GroupRules group_rules = GroupRules::forGroup(group);
    try {
        const CatalogueFile original = CatalogueFile::parseText("en_US.msg", dataFile(english));
        const CatalogueFile file = CatalogueFile::parseText(locale + ".msg", dataFile(translation));
        CatalogueCheck::checkEnglish(original, group_rules);
        CatalogueCheck::checkTranslation(locale, file, original, group_rules,
                                         LocaleRules::parseText(locale + ".rules", rules));
    } catch (const CatalogueError& e) {
        return e.what();
    }
    return "";
}

const Texts console_english = {
    {"download_retry", "%s. Will retry in %s second(s)..."},
    {"usage_selector",
     "  product ID,       e.g. '%1%'\\n  release version,  e.g. '%2%'\\n  release ID, e.g. '%3%'\\n"},
    {"usage_end", "See 'installer help' for information on a command-based interface.\\n"},
    {"usage_verbose",
     "To see the full list of available options, add '--verbose' or '-v' to the command line."},
    {"err_no_pagers", "Warning: Unable to find neither 'less' nor 'more' utilities."},
    {"usage_opt_source", "Installation source: a directory containing top-level products.inf3 file"},
    {"wizard_legend_d_deselect_all", "(D) Deselect all"},
    {"yesno_retry", "Type Y for yes or N for no"},
    {"os_win_workstation_not_supported", "Unable to install Moxel on Windows for personal computers."},
};

const Texts console_german = {
    {"download_retry", "%s. Neuer Versuch in %s Sekunde(n)..."},
    {"usage_selector", "  Produkt-ID,  z. B. '%1%'\\n  Version,  z. B. '%2%'\\n  Release-ID, z. B. '%3%'\\n"},
    {"usage_end", "Siehe 'installer help' zur befehlsbasierten Oberfl\xc3\xa4"
                  "che.\\n"},
    {"usage_verbose", "Alle Optionen zeigt '--verbose' oder '-v' in der Befehlszeile."},
    {"err_no_pagers", "Warnung: Weder 'less' noch 'more' gefunden."},
    {"usage_opt_source", "Installationsquelle: ein Verzeichnis mit der Datei products.inf3"},
    {"wizard_legend_d_deselect_all", "(D) Alle abw\\u{00E4}hlen"},
    {"yesno_retry", "Geben Sie Y f\\u{00FC}r Ja oder N f\\u{00FC}r Nein ein"},
};

TEST(CatalogueCheckTest, SoundTranslationPasses) {
    EXPECT_EQ(failureOf("Console", console_english, console_german), "");
}

TEST(CatalogueCheckTest, RejectsFaultyTranslationTextsWithPlaceKeyAndReason) {
    struct Case {
        const char* key;
        const char* text;
        std::string rule;
        std::string reason;
    };
    const Case cases[] = {
        {"download_retry", "%s. Neuer Versuch in Sekunden...", "placeholders",
         "placeholders differ from English: expected %s %s, found %s"},
        {"usage_selector", "'%1%' '%3%'", "placeholders",
         "placeholders differ from English: expected %1% %2% %3%, found %1% %3%"},
        {"usage_selector", "'%1%' '%2%' '%3%' %s", "placeholders",
         "the text mixes %s with numbered placeholders"},
        {"download_retry", "%s. 100% in %s Sekunden", "placeholders",
         "stray % in the text (placeholders are %s, or %1%, %2% and so on)"},
        {"usage_verbose", "'--verbos' oder '-v'", "options",
         "option --verbose of the English text is missing or altered"},
        {"usage_verbose", "'--verbose' oder 'v'", "options",
         "option -v of the English text is missing or altered"},
        {"err_no_pagers", "Weder 'weniger' noch 'more'.", "words",
         "'less' of the English text is missing or altered"},
        {"err_no_pagers", "Weder 'less-x' noch 'more'.", "words",
         "'less' of the English text is missing or altered"},
        {"usage_end", "Siehe 'installer hilfe'.\\n", "words",
         "installer help of the English text is missing or altered"},
        {"usage_opt_source", "ein Verzeichnis mit products.inf", "words",
         "products.inf3 of the English text is missing or altered"},
        {"err_no_pagers", "tab\there 'less' 'more'", "tab", "tab in the text"},
        {"err_no_pagers", "cr\rhere 'less' 'more'", "control", "control character 13 in the text"},
        {"err_no_pagers", "next line\\u{0085} 'less' 'more'", "control", "control character 133 in the text"},
        {"err_no_pagers", "bad \xc3\x28 'less' 'more'", "utf8", "invalid UTF-8 in the text"},
        {"err_no_pagers", "overlong \xc0\xaf 'less' 'more'", "utf8", "invalid UTF-8 in the text"},
        {"err_no_pagers", "", "empty", "empty text"},
        {"wizard_legend_d_deselect_all", "(A) Alle abw\\u{00E4}hlen", "legend",
         "the text must open with \"(D) \" as in English"},
        {"wizard_legend_d_deselect_all", "Alle abw\\u{00E4}hlen (D)", "legend",
         "the text must open with \"(D) \" as in English"},
        {"yesno_retry", "Geben Sie J f\\u{00FC}r Ja oder N f\\u{00FC}r Nein ein", "words",
         "Y is missing from the text"},
    };
    for (const Case& c : cases) {
        const Texts translation = replaced(console_german, c.key, c.text);
        size_t line = 0;
        while (translation[line].first != c.key)
            ++line;
        EXPECT_EQ(failureOf("Console", console_english, translation),
                  "de_DE.msg:" + std::to_string(line + 1) + ": de_DE:" + c.key + ":" + c.rule + ": " +
                      c.reason)
            << c.text;
    }
}

// Numbered placeholders are filled by number, so a translation may set them in any order and
// repeat one.
TEST(CatalogueCheckTest, NumberedPlaceholdersCompareAsASet) {
    for (const char* text : {"  Release-ID '%3%'\\n  Produkt '%1%'\\n  Version '%2%'\\n",
                             "  '%2%' von '%1%'\\n  '%3%'\\n  z. B. '%1%'\\n"})
        EXPECT_EQ(failureOf("Console", console_english, replaced(console_german, "usage_selector", text)), "")
            << text;
}

TEST(CatalogueCheckTest, KeptWordsMayChangeTheirQuotesButNotTheirLetters) {
    // Other quotation marks, and a prefix joined by a hyphen in another script, keep the word.
    for (const char* text : {"Weder \xe2\x80\x9eless\xe2\x80\x9d noch \xe2\x80\x9emore\xe2\x80\x9d.",
                             "\xd7\x91-less \xd7\x95-more", "less/more"})
        EXPECT_EQ(failureOf("Console", console_english, replaced(console_german, "err_no_pagers", text)), "")
            << text;
}

TEST(CatalogueCheckTest, KeySetFollowsTheGroupRules) {
    EXPECT_EQ(failureOf("Console", console_english, replaced(console_german, "err_no_pagers", nullptr)),
              "de_DE.msg: de_DE:err_no_pagers:keys: key missing from the translation");
    EXPECT_EQ(failureOf("Console", console_english,
                        replaced(console_german, "os_win_workstation_not_supported", "Nicht unter Windows.")),
              "de_DE.msg:9: de_DE:os_win_workstation_not_supported:keys: English-only key: translations do "
              "not carry it");
    EXPECT_EQ(failureOf("Console", console_english, replaced(console_german, "extra_key", "x")),
              "de_DE.msg:9: de_DE:extra_key:keys: key not in the English file");
}

// Each locale holds exactly its own key set: the first error catalogue's locales every error key,
// the others the keys the system looks up; the step after a change only where its catalogue has it.
TEST(CatalogueCheckTest, EachLocaleHoldsExactlyItsKeySet) {
    const Texts english = {{"err_not_root", "Moxel Installer should be executed with root privileges."},
                           {"err_vzag_error", "VZAgent reported an error while processing the request."}};
    const Texts both = {{"err_not_root", "Moxel Installer muss als root laufen."},
                        {"err_vzag_error", "VZAgent meldet einen Fehler."}};
    const Texts looked_up = {both[0]};
    struct Case {
        const char* locale;
        const Texts& translation;
        std::string expected;
    };
    const Case cases[] = {
        {"de_DE", both, ""},
        {"de_DE", looked_up, "de_DE.msg: de_DE:err_vzag_error:keys: key missing from the translation"},
        {"it_IT", looked_up, ""},
        {"zh_TW", both,
         "zh_TW.msg:2: zh_TW:err_vzag_error:keys: the translations of this locale do not carry the key"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failureOf("Error", english, c.translation, c.locale), c.expected) << c.locale;

    const Texts console = {{"examine_presetup", "Checking Components Before Updating"},
                           {"examine_postsetup", "Checking Components After Updating"}};
    const Texts before = {{"examine_presetup", "Komponenten vor dem Update pr\\u{00FC}fen"}};
    const Texts around = {before[0], {"examine_postsetup", "Komponenten nach dem Update pr\\u{00FC}fen"}};
    EXPECT_EQ(failureOf("Console", console, before, "de_DE"), "");
    EXPECT_EQ(
        failureOf("Console", console, around, "de_DE"),
        "de_DE.msg:2: de_DE:examine_postsetup:keys: the translations of this locale do not carry the key");
    EXPECT_EQ(failureOf("Console", console, around, "nl_NL"), "");
    EXPECT_EQ(failureOf("Console", console, before, "nl_NL"),
              "nl_NL.msg: nl_NL:examine_postsetup:keys: key missing from the translation");
}

// A locale's exception lets one key break one rule, and only while it does.
TEST(CatalogueCheckTest, ExceptionsExemptOneKeyFromOneRuleWhileItIsNeeded) {
    const Texts german = replaced(console_german, "usage_verbose", "Alle Optionen zeigt --verbose.");
    const std::string expected =
        "de_DE.msg:4: de_DE:usage_verbose:options: option -v of the English text is missing or altered";
    EXPECT_EQ(failureOf("Console", console_english, german), expected);
    EXPECT_EQ(
        failureOf("Console", console_english, german, "de_DE",
                  "# the short form is not named\nexcept usage_verbose options names only the long option\n"),
        "");
    // Another rule, or another key, stays checked.
    EXPECT_EQ(failureOf("Console", console_english, german, "de_DE", "except usage_verbose words reason\n"),
              expected);
    EXPECT_EQ(failureOf("Console", console_english, german, "de_DE", "except usage_end options reason\n"),
              expected);
    // An exception that no text needs, or that names a key the translation lacks, fails on its own line.
    EXPECT_EQ(failureOf("Console", console_english, console_german, "de_DE",
                        "\nexcept usage_verbose options names only the long option\n"),
              "de_DE.rules:2: de_DE:usage_verbose:options: the text keeps the rule; drop the exception");
    EXPECT_EQ(failureOf("Console", console_english, console_german, "de_DE",
                        "except os_win_workstation_not_supported english stays English\n"),
              "de_DE.rules:1: de_DE:os_win_workstation_not_supported:english: the translation has no text of "
              "this key");
    EXPECT_EQ(failureOf("Console", console_english, console_german, "de_DE", "breaks no_such_key 2\n"),
              "de_DE.rules:1: de_DE:no_such_key:keys: key not in the English file");
}

// A text that English lays out in lines of at most 80 columns, or a line of a page that English keeps
// within 80 columns, keeps its lines within 80 columns (wide characters take two), or within what the
// locale's rules give for the key.
TEST(CatalogueCheckTest, TextsLaidOutInLinesKeepToTheConsoleWidth) {
    const std::string seventy(70, 'x');
    const std::string eighty(80, 'x');
    const Texts english = {
        {"usage_selector", seventy + "\\n" + seventy + "\\n"},
        {"usage_end", "One sentence that the terminal wraps where it must, on a single line.\\n"},
        {"usage_verbose", std::string(90, 'x') + "\\n" + seventy},
        {"components_page_bottom_toggle_components", "Enter a number to toggle the respective component."},
        {"components_page_bottom_toggle_groups", std::string(87, 'x')},
    };
    std::string forty_wide;
    for (int i = 0; i < 40; ++i)
        forty_wide += "\xe4\xb8\x80"; // U+4E00 takes two columns
    struct Case {
        const char* key;
        std::string text;
        std::string rules;
        std::string expected;
    };
    const Case cases[] = {
        {"usage_selector", eighty + "\\n" + seventy + "\\n", "", ""},
        {"usage_selector", eighty + "x\\n" + seventy + "\\n", "",
         "de_DE.msg:1: de_DE:usage_selector:width: a line of 81 columns where English keeps its lines within "
         "80"},
        {"usage_selector", forty_wide + "\\n" + forty_wide + "x\\n", "",
         "de_DE.msg:1: de_DE:usage_selector:width: a line of 81 columns where English keeps its lines within "
         "80"},
        {"usage_selector", std::string(114, 'x') + "\\n" + seventy + "\\n", "columns usage_selector 114\n",
         ""},
        {"usage_selector", std::string(117, 'x') + "\\n" + seventy + "\\n", "columns usage_selector 114\n",
         "de_DE.msg:1: de_DE:usage_selector:width: a line of 117 columns where the locale's rules give 114"},
        {"usage_selector", std::string(117, 'x') + "\\n" + seventy + "\\n",
         "except usage_selector width the row is quoted as it stands\n", ""},
        // A single line, and lines that English does not keep within 80, are the terminal's to wrap.
        {"usage_end", std::string(120, 'x') + "\\n", "", ""},
        {"usage_verbose", std::string(120, 'x') + "\\n" + seventy, "", ""},
        {"components_page_bottom_toggle_groups", std::string(120, 'x'), "", ""},
        // A line of a page is not: it keeps to the width even on one line.
        {"components_page_bottom_toggle_components", eighty, "", ""},
        {"components_page_bottom_toggle_components", eighty + "x", "",
         "de_DE.msg:4: de_DE:components_page_bottom_toggle_components:width: a line of 81 columns where "
         "English "
         "keeps its lines within 80"},
        {"components_page_bottom_toggle_components", eighty + "x",
         "columns components_page_bottom_toggle_components 81\n", ""},
    };
    for (const Case& c : cases) {
        Texts translation = replaced(english, c.key, c.text.c_str());
        for (auto& entry : translation)
            if (entry.first != c.key)
                entry.second = "y" + entry.second;
        EXPECT_EQ(failureOf("Console", english, translation, "de_DE", c.rules), c.expected) << c.text;
    }
    // Web texts are single lines in a page: no console width.
    EXPECT_EQ(failureOf("Web", {{"web_next", "Next"}}, {{"web_next", std::string(200, 'x')}}), "");
}

// A text that stands on lines of its own is measured as the console shows it: with the value that follows
// it on its line (root's settings file), the answers a question waits on, each hint its pages print after
// a prompt, "ERROR: " before a text that also ends a run, and its placeholders filled (a product's name of
// 13 letters, a count of 3 digits, one release and two). Where English shown in one way does not fit, the
// translation is not held to the width in that way.
TEST(CatalogueCheckTest, TextsShownWithTheirValuesKeepToTheConsoleWidth) {
    const Texts english = {
        {"settings_page_cfg", "The installer configuration file location: "},
        {"components_page_body2", "Please select the components of %s you want to install:"},
        {"question_continue", "Do you want to continue?"},
        {"examine_unpassed", "Components and product validation detected at least one important issue:"},
        {"options_page_body1",
         " components selected for installation require that you specify certain settings.\\n"},
        {"wizard_prompt_number_retry", "Type a number from the list above to select an item"},
        {"wizard_prompt_action_or_number_retry",
         "Type a number or a character of the action from the legend above"},
        {"interrupted_run_steps_noted",
         "The steps left for %s stay noted in\\n%s, and the next run of Moxel Installer does them first."},
    };
    struct Case {
        const char* key;
        std::string text;
        std::string rules;
        std::string expected;
    };
    const auto overflow = [](const char* key, int line, const std::string& shown) {
        return "de_DE.msg:" + std::to_string(line) + ": de_DE:" + key + ":width: a line of " +
               std::to_string(shown.size()) + " columns as the console shows it, \"" + shown +
               "\", where English keeps its lines within 80";
    };
    const std::string releases = "nnnnnnnnnnnnn-99.99.99, nnnnnnnnnnnnn-99.99.99";
    const Case cases[] = {
        // "/root/.dizadizezerozrc" follows the label: 58 columns leave it room, 59 do not.
        {"settings_page_cfg", std::string(57, 'x') + " ", "", ""},
        {"settings_page_cfg", std::string(58, 'x') + " ", "",
         overflow("settings_page_cfg", 1, std::string(58, 'x') + " /root/.dizadizezerozrc")},
        {"components_page_body2", std::string(65, 'x') + " %s:", "", ""},
        {"components_page_body2", std::string(66, 'x') + " %s:", "",
         overflow("components_page_body2", 2, std::string(66, 'x') + " nnnnnnnnnnnnn:")},
        // " [Y/n]: " follows the last line of a question.
        {"question_continue", std::string(72, 'x'), "", ""},
        {"question_continue", std::string(73, 'x'), "",
         overflow("question_continue", 3, std::string(73, 'x') + " [Y/n]: ")},
        // A line of a message that also ends a run after "ERROR: ".
        {"examine_unpassed", std::string(73, 'x'), "", ""},
        {"examine_unpassed", std::string(74, 'x'), "",
         overflow("examine_unpassed", 4, "ERROR: " + std::string(74, 'x'))},
        {"examine_unpassed", std::string(68, 'x') + "\\n" + std::string(73, 'x'),
         "breaks examine_unpassed 1\n", ""},
        {"examine_unpassed", std::string(74, 'x'),
         "except examine_unpassed width the row is quoted as it stands\n", ""},
        // A setting's list of two-digit many values: " [1-99]: ".
        {"wizard_prompt_number_retry", std::string(71, 'x'), "", ""},
        {"wizard_prompt_number_retry", std::string(72, 'x'), "",
         overflow("wizard_prompt_number_retry", 6, std::string(72, 'x') + " [1-99]: ")},
        {"wizard_prompt_number_retry", std::string(40, 'x') + "\\n" + std::string(71, 'x'),
         "breaks wizard_prompt_number_retry 1\n", ""},
        // The components page with one item, " [F/b/q/a/d/1]: ", as English fits it; with more English
        // does not fit, and neither is the translation held to it.
        {"wizard_prompt_action_or_number_retry", std::string(64, 'x'), "", ""},
        {"wizard_prompt_action_or_number_retry", std::string(65, 'x'), "",
         overflow("wizard_prompt_action_or_number_retry", 7, std::string(65, 'x') + " [F/b/q/a/d/1]: ")},
        // Two release ids, of 22 columns each, and the run's journal fill the notice of the steps left.
        {"interrupted_run_steps_noted", std::string(33, 'x') + " %s\\nMoxel %s.", "", ""},
        {"interrupted_run_steps_noted", std::string(34, 'x') + " %s\\nMoxel %s.", "",
         overflow("interrupted_run_steps_noted", 8, std::string(34, 'x') + " " + releases)},
        // After its count English takes 83 columns: the terminal wraps it in every locale.
        {"options_page_body1", " " + std::string(120, 'x') + "\\n", "", ""},
    };
    for (const Case& c : cases) {
        Texts translation = replaced(english, c.key, c.text.c_str());
        for (auto& entry : translation)
            if (entry.first != c.key)
                entry.second[entry.second.find_first_not_of(' ')] = 'y';
        EXPECT_EQ(failureOf("Console", english, translation, "de_DE", c.rules), c.expected) << c.text;
    }
    // The values the check fills in are as many as the English text's placeholders.
    EXPECT_EQ(failureOf("Console",
                        {{"components_page_body2", "Please select the components you want to install:"}},
                        {{"components_page_body2", "y"}}),
              "en_US.msg:1: en_US:components_page_body2:width: the width check fills 1 placeholder(s), the "
              "text has 0");
}

TEST(CatalogueCheckTest, WebTextsKeepTheirPlaceInPagesAndScripts) {
    const Texts english = {
        {"web_components_group_hint_selected", "(#{selected} of #{total} selected)"},
        {"web_iup_cancel_confirm", "Product installation was not finished.\\\\nCancel anyway?"},
        {"web_releases_no_avail", "None for<br>( %s ).<br>Try <a href=\\\"preferences.html\\\">another</a>."},
    };
    const Texts german = {
        {"web_components_group_hint_selected", "(#{total} gesamt, #{selected} gew\xc3\xa4hlt)"},
        {"web_iup_cancel_confirm", "Die Installation ist nicht fertig.\\\\nTrotzdem abbrechen?"},
        {"web_releases_no_avail",
         "Keine f\xc3\xbcr<br>( %s ).<br><a href=\\\"preferences.html\\\">Andere</a>."},
    };
    // Template fields may change their order; the confirmation keeps its two-character \n.
    EXPECT_EQ(failureOf("Web", english, german), "");

    struct Case {
        const char* key;
        const char* text;
        std::string expected;
    };
    const Case cases[] = {
        {"web_components_group_hint_selected", "(#{selected} gew\xc3\xa4hlt)",
         "de_DE.msg:1: de_DE:web_components_group_hint_selected:placeholders: placeholders differ from "
         "English: "
         "expected #{selected} #{total}, found #{selected}"},
        {"web_components_group_hint_selected", "(#{selected} von #{total} ausgew'hlt)",
         "de_DE.msg:1: de_DE:web_components_group_hint_selected:script-string: apostrophe in a single-quoted "
         "script string"},
        {"web_iup_cancel_confirm", "Nicht fertig.\\\\nWirklich \\\"abbrechen\\\"?",
         "de_DE.msg:2: de_DE:web_iup_cancel_confirm:confirmation: double quote in a confirmation question"},
        {"web_iup_cancel_confirm", "Nicht fertig.\\\\tAbbrechen?",
         "de_DE.msg:2: de_DE:web_iup_cancel_confirm:confirmation: backslash in a confirmation question other "
         "than \\n"},
        {"web_iup_cancel_confirm", "Nicht fertig.\\nAbbrechen?",
         "de_DE.msg:2: de_DE:web_iup_cancel_confirm:line-break: line break in the text (texts of this group "
         "are "
         "single lines)"},
        {"web_releases_no_avail", "Keine f\xc3\xbcr ( %s ). <a href=\\\"settings.html\\\">Andere</a>.",
         "de_DE.msg:3: de_DE:web_releases_no_avail:markup: markup other than <br> and the link to "
         "preferences.html"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failureOf("Web", english, replaced(german, c.key, c.text)), c.expected) << c.text;
}

TEST(CatalogueCheckTest, UnknownGroupIsRejected) {
    EXPECT_THROW(GroupRules::forGroup("Help"), std::invalid_argument);
}

} // namespace
