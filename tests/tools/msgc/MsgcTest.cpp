/*
 * Runs the built msgc binary as a child process on a data directory of the test's own and on a
 * copy of the fixture catalogue. It checks the generated loader sources, the exact diagnostics and
 * the exit status. MsgcTest writes an English catalogue and runs msgc with stderr folded into the
 * captured output. MsgcRuleTest copies the fixture and swaps one entry of one file per case, then
 * runs msgc and restores the file. It builds the expected "msgc: path:line: " prefix from the line
 * the swap used, so place must be called after the failure it describes.
 */
#include "tests/support/ShellCommands.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <sstream>

using ::testing::HasSubstr;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Runs the catalogue compiler on a data directory of its own, as the build does.
class MsgcTest : public ::testing::Test {
protected:
    // The English catalogue is the reference each translation is held to: its keys, its two %s and
    // its --help-options option all come back in the expected failures. err_no_command spans two
    // segments so the loader shows them joined.
    void SetUp() override {
        mkdir(data.c_str(), 0755);
        mkdir(out.c_str(), 0755);
        writeFile(data + "/en_US.msg",
                  "# English\n"
                  "err_not_root = \"Moxel Installer should be executed with root privileges.\"\n"
                  "err_exec_non_zero = \"The external command '%s' exited with non-zero status %s.\"\n"
                  "err_no_command = \"No command option was specified.\\n\"\n"
                  "    \"Run Moxel Installer with the --help-options option.\"\n");
    }

    // Exit status and everything the compiler printed.
    std::pair<int, std::string> run(const std::string& group = "Error") { return run(group, data); }

    // 2>&1 merges stderr into the captured text, so the output holds every diagnostic in order. A
    // run ended by a signal gives -1 instead of an exit status, which no expectation accepts.
    std::pair<int, std::string> run(const std::string& group, const std::string& data_dir) {
        const std::string command = std::string(MOXEL_BINARY_DIR) + "/tools/msgc/msgc " + group + " '" +
                                    data_dir + "' '" + out + "' 2>&1";
        const testsupport::Captured ran = testsupport::captureCommand(command);
        return {WIFEXITED(ran.status) ? WEXITSTATUS(ran.status) : -1, ran.output};
    }

    // dir must stay declared before data and out: members are built in declaration order, and both
    // initialisers call dir.file.
    TempDir dir;
    const std::string data = dir.file("error");
    const std::string out = dir.file("loaders");
};

TEST_F(MsgcTest, CompilesEnglishAndTranslationsIntoLoaders) {
    writeFile(data + "/de_DE.msg", "err_not_root = \"Moxel Installer muss mit root-Rechten laufen.\"\n"
                                   "err_exec_non_zero = \"Der Befehl '%s' endete mit dem Status %s.\"\n"
                                   "err_no_command = \"Kein Befehl angegeben.\\n\"\n"
                                   "    \"Moxel Installer mit --help-options starten.\"\n");
    // With no arguments run uses the Error group and the test's own data directory.
    const auto result = run();
    ASSERT_EQ(result.first, 0) << result.second;
    // Loaders are named load<Group>Texts_<locale>.cpp, and each defines the Messages::messages_rep
    // member of the same name.
    const std::string english = readFile(out + "/loadErrorTexts_en_US.cpp");
    EXPECT_THAT(english, HasSubstr("void Messages::messages_rep::loadErrorTexts_en_US() {"));
    // Each key and its text stand as adjacent string literals, each ended by \000. The two
    // segments of err_no_command come out as one text, with the \n escape kept in the source.
    EXPECT_THAT(english, HasSubstr("\"err_no_command\\000\" \"No command option was specified.\\n"
                                   "Run Moxel Installer with the --help-options option.\\000\"\n"));
    EXPECT_THAT(readFile(out + "/loadErrorTexts_de_DE.cpp"),
                HasSubstr("\"Moxel Installer muss mit root-Rechten laufen.\\000\""));
    // A locale without a data file gets an empty loader, so English shows through.
    EXPECT_THAT(readFile(out + "/loadErrorTexts_fr_FR.cpp"),
                HasSubstr("void Messages::messages_rep::loadErrorTexts_fr_FR() {\n}\n"));
}

// Each bad translation fails the build with the file, the line, the key and the reason.
TEST_F(MsgcTest, RejectsBadTranslationFiles) {
    struct Case {
        std::string content;
        std::string expected;
    };
    // Each case overwrites de_DE.msg, so only its own content is seen. A missing key has no line
    // of its own, so that message goes from "de_DE.msg: " straight to the locale. In the
    // placeholder case English has two %s and the translation one, so the line is the translated
    // entry's, 2.
    const Case cases[] = {
        {"err_not_root = \"Moxel als root starten.\"\n"
         "err_exec_non_zero = \"Der Befehl '%s' endete mit %s.\"\n",
         "de_DE.msg: de_DE:err_no_command:keys: key missing from the translation"},
        {"err_not_root = \"Als root starten.\"\n"
         "err_not_root = \"Als root starten!\"\n",
         "de_DE.msg:2: err_not_root: duplicate key"},
        {"err_not_root = \"Moxel als root starten.\"\n"
         "err_exec_non_zero = \"Der Befehl endete mit %s.\"\n"
         "err_no_command = \"Kein Befehl.\\nMoxel mit --help-options starten.\"\n",
         "de_DE.msg:2: de_DE:err_exec_non_zero:placeholders: placeholders differ from English: expected %s "
         "%s, "
         "found %s"},
        {"err_not_root = \"Moxel als\troot starten.\"\n",
         "de_DE.msg:1: de_DE:err_not_root:tab: tab in the text"},
        {"err_not_root = \"Moxel als root starten.\r\"\n",
         "de_DE.msg:1: de_DE:err_not_root:control: control character 13 in the text"},
        // A NUL would end the text early and shift every later key of the generated loader.
        {"err_not_root = \"Moxel als root\\u{0}starten.\"\n",
         "de_DE.msg:1: de_DE:err_not_root:control: control character 0 in the text"},
        {"err_not_root = \"Als root \xe4nderen.\"\n",
         "de_DE.msg:1: de_DE:err_not_root:utf8: invalid UTF-8 in the text"},
        {"err_not_root = \"Moxel als root starten.\"\n"
         "err_exec_non_zero = \"Der Befehl '%s' endete mit %s.\"\n"
         "err_no_command = \"Kein Befehl.\\nMoxel mit --hilfe-optionen starten.\"\n",
         "de_DE.msg:3: de_DE:err_no_command:options: option --help-options of the English text is missing or "
         "altered"},
    };
    // The output must be exactly one line: "msgc: ", the data file's path, the message and a
    // newline, with exit status 1.
    for (const Case& c : cases) {
        writeFile(data + "/de_DE.msg", c.content);
        const auto result = run();
        EXPECT_EQ(result.first, 1) << c.content;
        EXPECT_EQ(result.second, "msgc: " + data + "/" + c.expected + "\n") << c.content;
    }
}

TEST_F(MsgcTest, RejectsADataFileNamedForNoLocale) {
    // The file name must name a locale msgc knows, which de alone does not. en_US may have a .msg
    // but never a .rules.
    const std::pair<const char*, const char*> cases[] = {
        {"de.msg", "no locale of this name"},
        {"de.rules", "no locale of this name"},
        {"en_US.rules", "English has no rules of its own"},
    };
    for (const auto& c : cases) {
        writeFile(data + "/" + c.first, "# nothing\n");
        const auto result = run();
        EXPECT_EQ(result.first, 1);
        EXPECT_EQ(result.second, "msgc: " + data + "/" + c.first + ": " + c.second + "\n");
        // Removing the file keeps the next case from failing on this one's name first.
        std::remove((data + "/" + c.first).c_str());
    }
}

// The fixture catalogue: one translation, he_IL, with a rules file in two groups.
const std::string fixture = std::string(MOXEL_SOURCE_DIR) + "/tests/fixtures/messages";

// Every per-locale fact of the fixture is honoured: the locale's key set, the tab of one text,
// exceptions, line-break counts, direction marks and the character profile.
TEST_F(MsgcTest, CompilesTheFixtureLocale) {
    // The folder is the group with its first letter lowered, "Error" to "error". Success means
    // exit 0 and nothing printed at all, so any output fails the check.
    for (const char* group : {"Error", "Console", "Web"}) {
        std::string folder = group;
        folder[0] = static_cast<char>(tolower(folder[0]));
        const auto result = run(group, fixture + "/" + folder);
        EXPECT_EQ(result, std::make_pair(0, std::string())) << group;
    }
    // Loaders write tabs and non-ASCII bytes as three-digit octal escapes, so the checks look for
    // those escapes. One is the tab the rules allow in a usage text; the other is the escaped
    // bytes just before --show-releases.
    EXPECT_THAT(readFile(out + "/loadConsoleTexts_he_IL.cpp"), HasSubstr("<host>\\n\\011"));
    EXPECT_THAT(readFile(out + "/loadErrorTexts_he_IL.cpp"), HasSubstr("\\342\\200\\216--show-releases"));
}

// The fixture's he_IL data with one entry of one file changed: `key = "..."` and its continuation
// lines give way to `replacement`, or a line is added when the key has no entry.
class MsgcRuleTest : public MsgcTest {
protected:
    void SetUp() override {
        MsgcTest::SetUp();
        // The copy under dir/fixture is the one edited and restored, so the fixture in the source
        // tree is left alone. An ASSERT in SetUp ends the test when cp fails.
        ASSERT_EQ(testsupport::runCommand("cp -r '" + fixture + "/.' '" + dir.path() + "/fixture'"), 0);
    }

    // The file with the entry of `key` replaced; its line number is stored in `line_of_key`.
    std::string replaced(const std::string& content, const std::string& key, const std::string& replacement) {
        std::istringstream in(content);
        std::string out, line;
        bool in_entry = false;
        int number = 0;
        line_of_key = 0;
        while (std::getline(in, line)) {
            ++number;
            // Only a line that opens with four spaces and a quote continues the current entry; any
            // other line ends it.
            const bool continuation = in_entry && line.compare(0, 5, "    \"") == 0;
            in_entry = continuation || line.compare(0, key.size() + 3, key + " = ") == 0;
            if (!in_entry) {
                out += line + "\n";
            } else if (!continuation) {
                line_of_key = number;
                out += replacement + "\n";
            }
        }
        if (line_of_key == 0) {
            // Nothing matched: the replacement becomes the new last line, one past the count of
            // lines read.
            line_of_key = number + 1;
            out += replacement + "\n";
        }
        return out;
    }

    // Runs msgc on the group after the change and gives what it printed.
    std::string failure(const std::string& group, const std::string& file, const std::string& key,
                        const std::string& replacement) {
        std::string folder = group;
        folder[0] = static_cast<char>(tolower(folder[0]));
        // The run uses the copied group folder, not the test's data directory. The original text
        // is written back right after, so every case starts from the unchanged fixture.
        const std::string path = dir.file("fixture/" + folder + "/" + file);
        const std::string original = readFile(path);
        writeFile(path, replaced(original, key, replacement));
        const auto result = run(group, dir.file("fixture/" + folder));
        writeFile(path, original);
        // Ties the exit status to the output: 0 when msgc printed nothing, 1 when it printed
        // anything.
        EXPECT_EQ(result.first, result.second.empty() ? 0 : 1);
        return result.second;
    }

    std::string place(const std::string& group, const std::string& file) const {
        std::string folder = group;
        folder[0] = static_cast<char>(tolower(folder[0]));
        // Reads line_of_key from the latest replaced call, so it is right only after failure has
        // run for the same case.
        return "msgc: " + dir.file("fixture/" + folder + "/" + file) + ":" + std::to_string(line_of_key) +
               ": ";
    }

    // Set by replaced on each call, starting from 0.
    int line_of_key = 0;
};

// One bad file per rule: each fails the build with the place, then locale:key:rule and the reason.
TEST_F(MsgcRuleTest, EachRuleFailsWithLocaleKeyAndRule) {
    struct Case {
        const char* group;
        const char* file;
        const char* key;
        std::string entry;
        std::string expected; // after the place
    };
    // Goes into entries in escape form; msgc decodes it when it parses the file, and the marks
    // rule then looks at it beside options and &lt;.
    const std::string lrm = "\\u{200E}";
    // Most cases change a he_IL text. The en_US case changes English itself and is held to the two
    // values its callers pass. The breaks cases compare with English's count (0) or with the count
    // the rules file gives (7). The edges case fails because the English text ends with a space.
    const Case cases[] = {
        {"Error", "he_IL.msg", "err_not_root", "err_not_root = \"Moxel \xff\"",
         "he_IL:err_not_root:utf8: invalid UTF-8 in the text"},
        {"Error", "he_IL.msg", "err_not_root", "err_not_root = \"\"", "he_IL:err_not_root:empty: empty text"},
        {"Error", "he_IL.msg", "err_not_root", "err_not_root = \"Moxel \x1b[1m\"",
         "he_IL:err_not_root:control: control character 27 in the text"},
        {"Error", "he_IL.msg", "err_not_root", "err_not_root = \"Moxel\\tאת\"",
         "he_IL:err_not_root:tab: tab in the text"},
        {"Web", "he_IL.msg", "web_works_better", "web_works_better = \" עובד\\nטוב \"",
         "he_IL:web_works_better:line-break: line break in the text (texts of this group are single lines)"},
        {"Error", "he_IL.msg", "err_exec_non_zero", "err_exec_non_zero = \"הפקודה '%s' נסגרה\"",
         "he_IL:err_exec_non_zero:placeholders: placeholders differ from English: expected %s %s, found %s"},
        {"Error", "en_US.msg", "err_exec_non_zero",
         "err_exec_non_zero = \"The command '%s' exited with %s%s.\"",
         "en_US:err_exec_non_zero:placeholder-count: the callers pass 2 values, the text has 3 %s"},
        {"Web", "he_IL.msg", "web_components_group_hint_selected",
         "web_components_group_hint_selected = \"(#{selected} מתוך #{total} שנבחרו')\"",
         "he_IL:web_components_group_hint_selected:script-string: apostrophe in a single-quoted script "
         "string"},
        {"Web", "he_IL.msg", "web_iup_cancel_confirm",
         "web_iup_cancel_confirm = \"ההתקנה לא הסתיימה. לבטל?\\\\t\"",
         "he_IL:web_iup_cancel_confirm:confirmation: backslash in a confirmation question other than \\n"},
        {"Web", "he_IL.msg", "web_works_better", "web_works_better = \" <b>עובד</b> \"",
         "he_IL:web_works_better:markup: markup other than <br> and the link to preferences.html"},
        {"Web", "he_IL.msg", "web_works_better", "web_works_better = \" עובד<br>טוב \"",
         "he_IL:web_works_better:markup: markup in a text whose English text has none"},
        {"Web", "he_IL.msg", "web_works_better", "web_works_better = \" עובד & טוב \"",
         "he_IL:web_works_better:markup: & that starts no character reference"},
        {"Web", "he_IL.msg", "web_releases_no_avail",
         "web_releases_no_avail = \"אין מוצרים ( %s ).<br>במקור אחר.\"",
         "he_IL:web_releases_no_avail:markup: the link to preferences.html stands where English has it, and "
         "only "
         "there"},
        {"Web", "he_IL.msg", "web_warn_server_end", "web_warn_server_end = \"!\"",
         "he_IL:web_warn_server_end:fixed: the text is \".\" in every locale"},
        {"Error", "he_IL.msg", "err_rel_notfound",
         "err_rel_notfound = \"הגירסה אינה בשרת.\\nהפעל את Moxel Installer עם " + lrm +
             "--show-all. או 'list'.\"",
         "he_IL:err_rel_notfound:options: option --show-releases of the English text is missing or altered"},
        {"Error", "he_IL.msg", "err_rel_notfound",
         "err_rel_notfound = \"הגירסה אינה בשרת.\\nהפעל את Moxel Installer עם " + lrm + "--show-releases.\"",
         "he_IL:err_rel_notfound:words: 'list' of the English text is missing or altered"},
        {"Console", "he_IL.msg", "wizard_legend_d_deselect_all",
         "wizard_legend_d_deselect_all = \"(ב) בטל הכל\"",
         "he_IL:wizard_legend_d_deselect_all:legend: the text must open with \"(D) \" as in English"},
        {"Error", "he_IL.msg", "err_stopped_by_user", "err_stopped_by_user = \"ההתקנה הופסקה לבקשת משתמש.\"",
         "he_IL:err_stopped_by_user:edges: ends with \"\" where English ends with \" \""},
        {"Error", "he_IL.msg", "err_not_root", "err_not_root = \"יש להפעיל את\\nMoxel Installer.\"",
         "he_IL:err_not_root:breaks: 1 line breaks where English has 0"},
        {"Console", "he_IL.msg", "usage_proxy",
         "usage_proxy = \" אפשרויות:\\n    --proxy-host <host>\\n\\n    --proxy-port <port>\\n\\n\"",
         "he_IL:usage_proxy:breaks: 5 line breaks where the locale's rules give 7"},
        {"Error", "he_IL.msg", "err_lock_get",
         "err_lock_get = \"נכשלה נעילת הקובץ &lt; file name&gt;" + lrm + ".\"",
         "he_IL:err_lock_get:marks: direction marks missing: the text holds no \"\\u{200E}&lt;\""},
        {"Error", "he_IL.msg", "err_rel_notfound",
         "err_rel_notfound = \"גירסה.\\nהפעל את Moxel Installer עם " + lrm +
             "--show-releases או --show-releases 'list'.\"",
         "he_IL:err_rel_notfound:marks: \"--\" stands without its direction marks"},
        {"Error", "he_IL.msg", "err_not_root", "err_not_root = \"יש להפעיל את" + lrm + " Moxel Installer.\"",
         "he_IL:err_not_root:marks: direction mark U+200E where the locale's rules place none"},
        {"Error", "he_IL.msg", "err_not_root",
         "err_not_root = \"יש להפעיל את Moxel Installer עם הרשאות שורש ё.\"",
         "he_IL:err_not_root:characters: character \"ё\" (U+0451) is outside the locale's characters"},
        {"Error", "he_IL.msg", "err_not_root", "err_not_root = \"יש להפעיל את Moxel\\u{05BE}Installer.\"",
         "he_IL:err_not_root:characters: character \"\xd6\xbe\" (U+05BE) is forbidden in this locale"},
        {"Error", "he_IL.msg", "err_not_root", "err_not_root = \"יש להפעיל את מוקסל עם הרשאות שורש.\"",
         "he_IL:err_not_root:moxel: \"Moxel\" of the English text is missing (the name stays in Latin "
         "letters)"},
        {"Web", "he_IL.msg", "web_works_better", "web_works_better = \" works better with \"",
         "he_IL:web_works_better:english: the text is the English one"},
    };
    // Each case must print exactly one line: the place of the changed entry, then locale:key:rule
    // and the reason.
    for (const Case& c : cases) {
        const std::string printed = failure(c.group, c.file, c.key, c.entry);
        EXPECT_EQ(printed, place(c.group, c.file) + c.expected + "\n") << c.entry;
    }
}

// The key set of the locale, and rules that name keys or exceptions no text needs.
TEST_F(MsgcRuleTest, KeySetsAndStaleRulesFail) {
    struct Case {
        const char* group;
        const char* file;
        const char* key;
        std::string entry;
        std::string expected;
    };
    // The first three cases add keys this locale does not carry, or that only English carries. The
    // rules cases append a line, so the place is the file's new last line. The legend exception
    // fails because the text keeps that rule. The breaks line fails because the key is not in
    // English.
    const Case cases[] = {
        {"Error", "he_IL.msg", "err_vzag_error", "err_vzag_error = \"VZAgent דיווח על שגיאה.\"",
         "he_IL:err_vzag_error:keys: the translations of this locale do not carry the key"},
        {"Console", "he_IL.msg", "examine_postsetup", "examine_postsetup = \"בודק רכיבים אחרי העדכון\"",
         "he_IL:examine_postsetup:keys: the translations of this locale do not carry the key"},
        {"Console", "he_IL.msg", "os_win_workstation_not_supported",
         "os_win_workstation_not_supported = \"Moxel לא נתמך ב-Windows.\"",
         "he_IL:os_win_workstation_not_supported:keys: English-only key: translations do not carry it"},
        {"Console", "he_IL.rules", "except", "except yesno_retry legend the letters stand later",
         "he_IL:yesno_retry:legend: the text keeps the rule; drop the exception"},
        {"Error", "he_IL.rules", "breaks", "breaks err_no_such_key 2",
         "he_IL:err_no_such_key:keys: key not in the English file"},
    };
    for (const Case& c : cases) {
        const std::string printed = failure(c.group, c.file, c.key, c.entry);
        EXPECT_EQ(printed, place(c.group, c.file) + c.expected + "\n") << c.entry;
    }

    // A missing key has no line of its own.
    EXPECT_EQ(failure("Web", "he_IL.msg", "web_works_better", "# without web_works_better"),
              "msgc: " + dir.file("fixture/web/he_IL.msg") +
                  ": he_IL:web_works_better:keys: key missing from the translation\n");

    // A locale with rules but no texts yet has its rules checked all the same.
    writeFile(dir.file("fixture/console/ko_KR.rules"), readFile(dir.file("fixture/console/he_IL.rules")));
    // ko_KR has he_IL's rules but no .msg file, yet the appended breaks line is still checked and
    // reported under ko_KR.
    const std::string printed = failure("Console", "ko_KR.rules", "breaks", "breaks no_such_key 2");
    EXPECT_EQ(printed,
              place("Console", "ko_KR.rules") + "ko_KR:no_such_key:keys: key not in the English file\n");
}

} // namespace
