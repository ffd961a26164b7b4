/*
 * Tests the command-style front end of the installer, where the first argument names a command and
 * the remaining words are options and selectors for it. Most tests run a command line through
 * optionstest::commandStyle and inspect the returned Options record, along with the Reporter and
 * Opsys statics that parsing writes. The fixture resets the locale and those Reporter statics
 * before each test so one parse cannot leak into the next test's expectations. Error tests read
 * either the option library's exception text through parseError or the installer's own error
 * through caught. Help tests pass the parsed record to CommandStyleParser::printHelp and compare
 * the text with golden files, after pinning the Opsys overrides.
 */
#include "installer/driver/CommandStyleParser.h"
#include "installer/settings/Options.h"

#include "common/runtime/Messages.h"
#include "common/runtime/Opsys.h"
#include "common/runtime/error.h"
#include "installer/reports/Reporter.h"
#include "tests/installer/driver/OptionsTestSupport.h"
#include "tests/support/ErrorFacts.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

using optionstest::Argv;
using optionstest::commandStyle;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::caught;
using testsupport::ErrorFacts;

namespace {

class OptionsCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Parsing writes process-wide statics, so they are reset before every test, and the C
        // locale keeps locale-dependent text the same on every host.
        setenv("LC_ALL", "C", 1);
        Reporter::statusPrefix.clear();
        Reporter::enableXmlOutput = false;
    }

    // The message of the option library's error the command line raises.
    static std::string parseError(const std::vector<std::string>& arguments) {
        // Only the option library's error is caught here, so any other exception escapes and fails
        // the test. When nothing is thrown, a failure is recorded and the empty string comes back,
        // which the empty-message checks below depend on.
        try {
            commandStyle(arguments);
        } catch (const boost::program_options::error& e) {
            return e.what();
        }
        ADD_FAILURE() << "no parse error was raised";
        return "";
    }
};

// ---------------------------------------------------------------------------------------------------------
// First stage

struct FirstStageCase {
    // The three integers are compared as raw values against the record's run mode, command and
    // verb.
    std::vector<std::string> arguments;
    int runMode, command, verb;
    // The Reporter prefix expected after the parse; it is empty for commands that set none.
    const char* statusPrefix;
};

// gtest uses this overload to print a failing parameter, so the command line is shown instead of
// the struct's raw bytes.
void PrintTo(const FirstStageCase& c, std::ostream* out) {
    *out << optionstest::testName(c.arguments);
}

class CommandFirstStage : public OptionsCommandTest, public ::testing::WithParamInterface<FirstStageCase> {};

TEST_P(CommandFirstStage, SetsModeCommandVerbAndStatusPrefix) {
    const FirstStageCase& expected = GetParam();
    const auto options = commandStyle(expected.arguments);
    // The first argument must land in commandWord, and every command-style parse is expected to
    // set strict.
    EXPECT_EQ(options->commandWord, expected.arguments.front());
    EXPECT_TRUE(options->strict);
    EXPECT_EQ(options->runMode, expected.runMode);
    EXPECT_EQ(options->command, expected.command);
    EXPECT_EQ(options->verb, expected.verb);
    EXPECT_EQ(Reporter::statusPrefix, expected.statusPrefix);
}

// Differences between cases show the rules. Adding --dry-run to install, update or add/remove
// moves the expected command from 9 to 8 and drops the install_ prefix. help alone and help with
// two words expect 9, while help with one word expects 8.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandFirstStage,
    ::testing::Values(
        FirstStageCase{{"version"}, 5, 0, 0, ""}, FirstStageCase{{"help"}, 9, 0, 0, ""},
        FirstStageCase{{"help", "list"}, 8, 0, 0, ""},
        FirstStageCase{{"help", "list", "install"}, 9, 0, 0, ""}, FirstStageCase{{"list-all"}, 1, 2, 0, ""},
        FirstStageCase{{"list", "moxel"}, 1, 0, 0, ""}, FirstStageCase{{"list", "--presets"}, 1, 0, 0, ""},
        FirstStageCase{{"install"}, 1, 9, 1, "install_"},
        FirstStageCase{{"install", "--dry-run"}, 1, 8, 1, ""},
        FirstStageCase{{"upgrade", "moxel"}, 1, 0, 3, ""}, FirstStageCase{{"update"}, 1, 9, 2, ""},
        FirstStageCase{{"update", "--dry-run"}, 1, 8, 2, ""},
        FirstStageCase{{"add", "--components", "dns"}, 1, 9, 4, "install_"},
        FirstStageCase{{"remove", "--components", "dns", "--dry-run"}, 1, 8, 4, ""},
        FirstStageCase{{"stop"}, 11, 0, 0, ""},
        // stop takes selectors and ignores them.
        FirstStageCase{{"stop", "now"}, 11, 0, 0, ""},
        // --help: the page of the command, no rule.
        FirstStageCase{{"install", "--help"}, 8, 0, 0, ""}, FirstStageCase{{"add", "--help"}, 8, 0, 0, ""}),
    [](const ::testing::TestParamInfo<FirstStageCase>& info) {
        // Each instance is named from its arguments, so no two cases may share a command line.
        return optionstest::testName(info.param.arguments);
    });

TEST_F(OptionsCommandTest, BoundOptionsReachTheirSettings) {
    // A single install line carries every bound option, and the checks below confirm that each one
    // reaches its own field or static.
    const auto options = commandStyle({"install",
                                       "moxel",
                                       "--source",
                                       "/srv/source",
                                       "--target",
                                       "/srv/cache",
                                       "--tries",
                                       "7",
                                       "--ext-catalog-url",
                                       "http://127.0.0.1/cat",
                                       "--proxy-host",
                                       "proxy.example",
                                       "--proxy-port",
                                       "8080",
                                       "--proxy-user",
                                       "pu",
                                       "--proxy-password",
                                       "pp",
                                       "--override-os-name",
                                       "Linux",
                                       "--override-os-vendor",
                                       "Debian",
                                       "--override-os-version",
                                       "12",
                                       "--override-os-arch",
                                       "x86_64",
                                       "--override-environment",
                                       "vz",
                                       "--repatch",
                                       "--skip-patch",
                                       "--skip-components-check",
                                       "--skip-gpg-check",
                                       "--skip-cleanup",
                                       "--disable-self-upgrade",
                                       "--xml",
                                       "--debug",
                                       "--truncate-log",
                                       "--separate-logs",
                                       "--email",
                                       "root@example.com",
                                       "--verbose=2",
                                       "12.5.30"});
    // Plain words are collected wherever they appear, so "moxel" before the options and "12.5.30"
    // after them become two selectors in that order.
    EXPECT_THAT(options->selectors, ElementsAre("moxel", "12.5.30"));
    // Comparing string forms keeps the check independent of how SourceUrl normalises a path.
    EXPECT_EQ(options->source.str(), SourceUrl("/srv/source").str());
    EXPECT_EQ(options->target, "/srv/cache");
    EXPECT_EQ(options->downloadRetryCount, 7);
    EXPECT_EQ(options->extCatalogUrl, "http://127.0.0.1/cat");
    EXPECT_EQ(options->proxyHost, "proxy.example");
    EXPECT_EQ(options->proxyPort, 8080);
    EXPECT_EQ(options->proxyUser, "pu");
    EXPECT_EQ(options->proxyPassword, "pp");
    // The overrides are written to Opsys statics rather than to the record. Joining all five into
    // one string checks them with a single comparison.
    EXPECT_EQ(Opsys::override_name + Opsys::override_vendor + Opsys::override_version + Opsys::override_arch +
                  Opsys::override_environment,
              "LinuxDebian12x86_64vz");
    EXPECT_TRUE(options->reinstallPatch);
    EXPECT_TRUE(options->skipPatch);
    EXPECT_TRUE(options->skipComponentsCheck);
    EXPECT_TRUE(options->skipGpgCheck);
    EXPECT_TRUE(options->skipCleanup);
    EXPECT_TRUE(options->disableSelfUpgrade);
    EXPECT_TRUE(Reporter::enableXmlOutput);
    EXPECT_TRUE(options->debug);
    EXPECT_TRUE(options->truncateLog);
    EXPECT_TRUE(options->separateLogs);
    EXPECT_EQ(options->notifyEmail, "root@example.com");
    EXPECT_EQ(options->verbose, 2u);

    // A lone -v counts as one level of verbosity, whereas --verbose=2 above sets the level
    // directly.
    const auto stop = commandStyle({"stop", "--terminate", "-v"});
    EXPECT_TRUE(stop->terminate);
    EXPECT_EQ(stop->verbose, 1u);
    EXPECT_TRUE(commandStyle({"list", "moxel", "--components", "--options"})->showOptions);
}

TEST_F(OptionsCommandTest, SwitchesNeverTurnOffEarlierLayers) {
    // The record is filled first, as an earlier settings layer would fill it. Parsing a bare
    // install must then leave every one of those values untouched, so a switch only ever turns a
    // setting on.
    auto options = std::make_unique<Options>();
    options->skipGpgCheck = true;
    options->debug = true;
    options->downloadRetryCount = 5;
    options->target = "/from/rc";
    Argv argv({"install"});
    // The parser is built on the caller's record and writes into it in place.
    CommandStyleParser(*options).parse(argv.argc(), argv.argv());
    EXPECT_TRUE(options->skipGpgCheck);
    EXPECT_TRUE(options->debug);
    EXPECT_EQ(options->downloadRetryCount, 5);
    EXPECT_EQ(options->target, "/from/rc");
}

TEST_F(OptionsCommandTest, HelpOptionWritesNoSetting) {
    // Once --help is present, the other options and selectors are not applied: debug stays false,
    // target is not /t, and no selectors are kept. -v still counts, so the help page can be made
    // more verbose.
    const auto options = commandStyle({"install", "--debug", "--target", "/t", "--help", "moxel", "-v"});
    EXPECT_EQ(options->runMode, Options::mode_command_help);
    EXPECT_FALSE(options->debug);
    EXPECT_NE(options->target, "/t");
    EXPECT_TRUE(options->selectors.empty());
    EXPECT_EQ(options->verbose, 1u);
}

TEST_F(OptionsCommandTest, ListOptionsAccumulateAndSplitAtCommas) {
    // Four spellings must give the same list: repeated words after one flag, a repeated flag, one
    // comma-joined value, and spaces around the commas, which are trimmed.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"install", "--components", "postfix", "dovecot"},
          std::vector<std::string>{"install", "--components", "postfix", "--components", "dovecot"},
          std::vector<std::string>{"install", "--components", "postfix,dovecot"},
          std::vector<std::string>{"install", "--components", " postfix , dovecot "}})
        EXPECT_THAT(commandStyle(arguments)->collectListOption("components"),
                    ElementsAre("postfix", "dovecot"));

    // In the C++ literal "a\\,b" the value is a\,b; the backslash protects the comma, so the
    // result is one item, a,b. A list option that was never given yields an empty list.
    const auto options = commandStyle({"install", "--preset", "Full", "--with", "a\\,b", "--without", "c"});
    EXPECT_THAT(options->collectListOption("with"), ElementsAre("a,b"));
    EXPECT_THAT(options->collectListOption("components"), ::testing::IsEmpty());
}

// ---------------------------------------------------------------------------------------------------------
// Errors

TEST_F(OptionsCommandTest, UnknownCommandFailsBeforeAnyOptionIsParsed) {
    // --no-such-option alone would raise an option-library error. The unknown-command message is
    // expected instead, which shows that the command word is checked before any option.
    const ErrorFacts unknown = caught([] { commandStyle({"frobnicate", "--no-such-option"}); });
    EXPECT_EQ(unknown.text,
              "Unknown command: frobnicate\n"
              "Use the 'help' command without arguments to get the list of available commands.\n");
    EXPECT_EQ(unknown.e_class, 2);
    EXPECT_EQ(unknown.support, 2);

    // When the first word is an option rather than a command, the installer's own error is raised.
    // Its text names the place in the options code that raised it, and its class differs from the
    // unknown-command case.
    const ErrorFacts no_command = caught([] {
        Options options;
        Argv argv({"--debug"});
        CommandStyleParser(options).parse(argv.argc(), argv.argv());
    });
    EXPECT_THAT(no_command.text, HasSubstr("installer/Options.cpp, line 1847"));
    EXPECT_EQ(no_command.e_class, 3);
}

TEST_F(OptionsCommandTest, ConflictsAndRequirementsAreParseErrors) {
    // Requirements and conflicts are reported with the option library's own wording. --with and
    // --without need --preset; --preset excludes --components; under list, --presets excludes both
    // --components and --options.
    EXPECT_EQ(parseError({"install", "--with", "a"}),
              "The option '--with' requires the option '--preset' to be specified");
    // The missing --preset is reported even when --components is also present.
    EXPECT_EQ(parseError({"install", "--without", "a", "--components", "b"}),
              "The option '--without' requires the option '--preset' to be specified");
    EXPECT_EQ(parseError({"install", "--preset", "Full", "--components", "a"}),
              "Options '--preset' and '--components' cannot be specified together");
    EXPECT_EQ(parseError({"list", "--presets", "--components"}),
              "Options '--presets' and '--components' cannot be specified together");
    EXPECT_EQ(parseError({"list", "--presets", "--options"}),
              "Options '--presets' and '--options' cannot be specified together");
}

TEST_F(OptionsCommandTest, OptionLibraryComplaintsAreParseErrors) {
    // Each line is refused by the option library for its own reason. These include an unknown
    // option, a missing value, a non-numeric count, add and remove without their components, a
    // repeated single-value option, positional words for commands that take none, and options that
    // belong to other commands.
    const std::vector<std::vector<std::string>> command_lines = {
        {"install", "--no-such-option"},
        {"install", "--preset"},
        {"install", "--tries", "many"},
        {"add", "dns"},
        {"remove", "--dry-run"},
        {"install", "--dry-run", "--dry-run"},
        {"install", "--preset", "A", "--preset", "B"},
        {"version", "1"},
        {"list-all", "moxel"},
        // No patching options for the listings, no command options for the others.
        {"list", "--skip-patch"},
        {"list-all", "--repatch"},
        {"update", "--presets"},
        {"stop", "--xml"},
    };
    // Only a non-empty message is required. The first and last words are streamed so a failing
    // entry can be identified.
    for (const auto& arguments : command_lines)
        EXPECT_NE(parseError(arguments), "") << arguments.front() << " " << arguments.back();
}

TEST_F(OptionsCommandTest, ListValueWithABadEscapeIsAParseError) {
    // A backslash may only escape a comma. Before any other character, or at the end of the value,
    // it makes the whole argument invalid, and the message quotes the argument as given.
    EXPECT_EQ(parseError({"install", "--preset", "Full", "--with", "a\\q"}),
              "the argument ('a\\q') for option '--with' is invalid");
    EXPECT_EQ(parseError({"remove", "--components", "a,\\"}),
              "the argument ('a,\\') for option '--components' is invalid");
}

TEST_F(OptionsCommandTest, TriesMustBePositive) {
    // "0" passes the library's integer conversion, so the refusal comes from the installer's own
    // positivity check and is reported as an installer error.
    const ErrorFacts zero = caught([] { commandStyle({"install", "--tries", "0"}); });
    EXPECT_EQ(zero.text, "Incorrect argument for the option --tries: it must be a positive integer.\n");
    EXPECT_EQ(zero.e_class, 2);
    EXPECT_EQ(zero.support, 2);
}

// ---------------------------------------------------------------------------------------------------------
// Help

class CommandHelpTest : public OptionsCommandTest {
protected:
    void SetUp() override {
        // The base SetUp runs first so the Reporter statics are reset here as well.
        OptionsCommandTest::SetUp();
        // The help shows the detected system; the overrides make it the same everywhere.
        Opsys::override_name = "Linux";
        Opsys::override_vendor = "Debian";
        Opsys::override_version = "12";
        Opsys::override_arch = "x86_64";
        Opsys::override_environment = "dedicated";
    }

    // The record is parsed first and printHelp then reads it. The run mode, command and verbosity
    // from the parse decide which page is printed.
    static std::string helpOf(const std::vector<std::string>& arguments) {
        const auto options = commandStyle(arguments);
        std::ostringstream out;
        CommandStyleParser::printHelp(*options, out);
        return out.str();
    }

    static std::string golden(const std::string& name) {
        // The fixtures are read from the source tree through a build-time macro, so the tests do
        // not depend on the working directory.
        return testsupport::readFile(std::string(MOXEL_SOURCE_DIR) + "/tests/fixtures/help/" + name);
    }
};

struct HelpCase {
    std::vector<std::string> arguments;
    const char* golden;
};

// Failures are labelled with the golden file name, which identifies the page.
void PrintTo(const HelpCase& c, std::ostream* out) {
    *out << c.golden;
}

class CommandHelpPage : public CommandHelpTest, public ::testing::WithParamInterface<HelpCase> {};

TEST_P(CommandHelpPage, MatchesTheGoldenFile) {
    EXPECT_EQ(helpOf(GetParam().arguments), golden(GetParam().golden));
}

// The same command gives different pages with -v, --verbose=2 and --completion or -c, and each
// combination has its own golden file.
INSTANTIATE_TEST_SUITE_P(
    Pages, CommandHelpPage,
    ::testing::Values(HelpCase{{"help", "install"}, "install.txt"},
                      HelpCase{{"help", "install", "-v"}, "install-v.txt"},
                      HelpCase{{"help", "install", "--verbose=2"}, "install-v2.txt"},
                      HelpCase{{"help", "install", "--completion"}, "install-completion.txt"},
                      HelpCase{{"help", "install", "-c", "--verbose=2"}, "install-completion-v2.txt"},
                      HelpCase{{"help", "version"}, "version.txt"},
                      HelpCase{{"help", "list-all"}, "list-all.txt"},
                      HelpCase{{"help", "list-all", "-v"}, "list-all-v.txt"},
                      HelpCase{{"help", "list"}, "list.txt"}, HelpCase{{"help", "update"}, "update.txt"},
                      HelpCase{{"help", "update", "--verbose=2"}, "update-v2.txt"},
                      HelpCase{{"help", "add", "-v"}, "add-v.txt"}, HelpCase{{"help", "stop"}, "stop.txt"}),
    [](const ::testing::TestParamInfo<HelpCase>& info) {
        return optionstest::testName(info.param.arguments);
    });

TEST_F(CommandHelpTest, CommandListIsTheCatalogueText) {
    // The command list is the catalogue message under the key usage_commands, taken verbatim.
    EXPECT_EQ(Messages().getMessage("usage_commands"), golden("commands.txt"));
}

TEST_F(CommandHelpTest, HelpOptionShowsTheSamePageAsTheHelpCommand) {
    // Extra selectors and --preset are dropped once --help is seen, but -v is kept, so both sides
    // print the same verbose page.
    EXPECT_EQ(helpOf({"list", "--help"}), helpOf({"help", "list"}));
    EXPECT_EQ(helpOf({"install", "moxel", "--preset", "Full", "--help", "-v"}),
              helpOf({"help", "install", "-v"}));
}

TEST_F(CommandHelpTest, UnknownCommandFailsWhenItsHelpIsPrinted) {
    // "help frobnicate" parses without error; the command is only looked up when the page is
    // printed.
    const auto options = commandStyle({"help", "frobnicate"});
    EXPECT_EQ(options->runMode, Options::mode_command_help);
    std::ostringstream out;
    // The error is thrown before anything is written, so the stream stays empty.
    const ErrorFacts unknown = caught([&] { CommandStyleParser::printHelp(*options, out); });
    EXPECT_EQ(unknown.text,
              "Unknown command: frobnicate\n"
              "Use the 'help' command without arguments to get the list of available commands.\n");
    EXPECT_EQ(out.str(), "");
}

TEST_F(CommandHelpTest, CompletionIsRequestedOnlyWithoutDebug) {
    EXPECT_TRUE(commandStyle({"help", "install", "--completion"})->isCompletionRequested());
    // This returns true even with --debug, because a --help option stops the other options from
    // being applied, so debug stays false. With the help command in the next line, --debug is
    // applied and completion is refused. Without help mode, -c alone is not enough.
    EXPECT_TRUE(commandStyle({"install", "--help", "-c", "--debug"})->isCompletionRequested());
    EXPECT_FALSE(commandStyle({"help", "install", "-c", "--debug"})->isCompletionRequested());
    EXPECT_FALSE(commandStyle({"help", "install"})->isCompletionRequested());
    EXPECT_FALSE(commandStyle({"install", "-c"})->isCompletionRequested());
}

TEST_F(CommandHelpTest, WrapsToTheTerminalWidth) {
    auto options = commandStyle({"help", "install"});
    // With a width of 60, descriptions start in column 20 and wrap at word boundaries. The
    // trailing space before the break is part of the expected text.
    options->terminalWidth = 60;
    std::ostringstream out;
    CommandStyleParser::printHelp(*options, out);
    // Heads wider than the column leave the description to the next line.
    EXPECT_THAT(out.str(), HasSubstr("  --preset arg      Install a predefined set of components.\n"
                                     "                    Use the 'list' command with '--presets'\n"
                                     "                    option to check available presets\n"
                                     "  --with name ...   Add components to the selected preset\n"
                                     "  --without name ...\n"
                                     "                    Subtract components from the selected \n"
                                     "                    preset\n"));
}

} // namespace
