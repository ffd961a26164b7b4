/*
 * Tests how Options builds its record from four layers: the rc file, environment variables,
 * options.ini in the home directory and the command-line reader. The tests run as root with /root
 * as home. The fixture clears the environment variables the layers read. Each test then writes
 * files and builds a record, either through the public constructor or through the shared instance.
 * Build failures are caught as error objects, and their text, class and flags are compared. The
 * tests cover rc lookup, key-to-field mapping, log warnings and hidden values, layer order, tier
 * narrowing, the shared instance after a failed build, and the options.ini section parser.
 */
#include "installer/settings/Options.h"

#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/Opsys.h"
#include "common/runtime/error.h"
#include "common/runtime/fileops.h"
#include "installer/driver/CommandLine.h"
#include "tests/support/ErrorFacts.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include <sys/stat.h>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Root's home directory is private to the test; the rc file and options.ini live there.
class OptionsSandboxTest : public ::testing::Test {
protected:
    // Every hard-coded /root path below relies on this assertion. Variables set with setenv stay
    // in the process, so each test starts by unsetting every variable any layer reads; otherwise
    // one test's environment would leak into the next.
    void SetUp() override {
        ASSERT_EQ(fileops::get_home_dir(), "/root");
        for (const char* name :
             {"XDG_CONFIG_HOME", "MOXEL_INSTALLER_DEBUG", "AI_WEB_UI_DEFAULT_PAGE_OVERRIDE", "WEB_SECRET"})
            unsetenv(name);
    }

    // Writes the second rc candidate, the one directly in the home directory, which the lookup
    // falls back to when the first candidate is absent.
    static void writeRc(const std::string& content) { writeFile("/root/.dizadizezerozrc", content); }
    static void writeOptionsIni(const std::string& content) {
        // The mkdir result is ignored, so a test may write options.ini twice (as the header loop
        // does) without the second call failing on an existing directory.
        mkdir("/root/.dizadizezeroz", 0755);
        writeFile("/root/.dizadizezeroz/options.ini", content);
    }

    // A record built like the process's: defaults, then every layer.
    static Options build() {
        // argv holds only the program name, so the command-line layer adds nothing. The array is
        // non-const because the constructor takes char*.
        char program[] = "installer";
        char* argv[] = {program, nullptr};
        return Options(1, argv);
    }

    // Returns the thrown error by value so the caller can inspect its fields after the Options
    // temporary is gone.
    static error buildError() {
        try {
            build();
        } catch (const error& e) {
            return e;
        }
        // If the build succeeds, the failure is recorded and a default error is returned, so the
        // caller's field checks fail instead of reading garbage.
        ADD_FAILURE() << "the record was built without error";
        return error();
    }
};

// The first candidate follows XDG_CONFIG_HOME. When it is unset, ~/.config is used. An absolute
// value is used as given, and a relative one is joined to the home directory ("conf" gives
// /root/conf).
TEST_F(OptionsSandboxTest, RcFileCandidates) {
    EXPECT_THAT(Options::rcFilePaths(),
                ElementsAre("/root/.config/.dizadizezerozrc", "/root/.dizadizezerozrc"));
    setenv("XDG_CONFIG_HOME", "/etc/xdg", 1);
    EXPECT_EQ(Options::rcFilePaths()[0], "/etc/xdg/.dizadizezerozrc");

    setenv("XDG_CONFIG_HOME", "conf", 1);
    EXPECT_EQ(Options::rcFilePaths()[0], "/root/conf/.dizadizezerozrc");
    // No candidate file exists yet, so the lookup yields an empty string rather than failing.
    EXPECT_EQ(Options::findRcFile(), "");

    writeRc("DEBUG=yes\n");
    EXPECT_EQ(Options::findRcFile(), "/root/.dizadizezerozrc");
    ASSERT_EQ(mkdir("/root/conf", 0755), 0);
    // A directory at the first candidate is skipped and the home file is still found: only regular
    // files count as candidates.
    ASSERT_EQ(mkdir("/root/conf/.dizadizezerozrc", 0755), 0);
    EXPECT_EQ(Options::findRcFile(), "/root/.dizadizezerozrc");
    rmdir("/root/conf/.dizadizezerozrc");
    writeFile("/root/conf/.dizadizezerozrc", "DEBUG=no\n");
    // Once a regular file sits at the first candidate, it takes precedence over the home file.
    EXPECT_EQ(Options::findRcFile(), "/root/conf/.dizadizezerozrc");
    // The build reads only the chosen file: DEBUG=no from /root/conf wins, and the home file's
    // DEBUG=yes is never applied.
    EXPECT_FALSE(build().debug);
}

// Sets one value for each rc key, with spaces around "=" and a leading comment line, to check the
// mapping from key to record field.
TEST_F(OptionsSandboxTest, EveryRcKeyReachesItsSetting) {
    writeRc("# settings\n"
            "SOURCE = mirror.example/moxel\n"
            "USE_MOXEL_UPDATES = no\n"
            "TARGET = \"/srv/moxel downloads\"\n"
            "PROXY_HOST = proxy.example\n"
            "PROXY_PORT = 8080\n"
            "PROXY_USER = admin\n"
            "PROXY_PASSWORD = \"s3cret #1\"\n"
            "REMOVE_PACKAGES_TREE = YES\n"
            "SKIP_EXAMINE = yes\n"
            "NOTIFY_EMAIL = ops@example.com\n"
            "CLEAR_SCREEN = no\n"
            "TRUNCATE_LOG = yes\n"
            "SEPARATE_LOGS = yes\n"
            "STRICT = yes\n"
            "DEBUG = YES\n"
            "OVERRIDE_OS_NAME = Linux\n"
            "OVERRIDE_OS_VENDOR = Debian\n"
            "OVERRIDE_OS_VERSION = 12\n"
            "OVERRIDE_OS_ARCH = x86_64\n"
            "OVERRIDE_ENVIRONMENT = vz\n"
            "RELEASE_TIERS_FILTER = stable,testing\n"
            "SHOW_HIDDEN_COMPONENTS = yes\n"
            "DOWNLOAD_RETRY_COUNT = +5\n"
            "SKIP_GPG_CHECK = yes\n"
            "EXT_CATALOG_URL = https://catalogue.example/feed\n"
            "SSL_PROTOCOLS = TLSv1.2 TLSv1.3\n"
            "SSL_CIPHERS = HIGH:!aNULL\n"
            "SSL_CIPHER_SERVER_PREFERENCE = on\n");
    Options options = build();
    EXPECT_EQ(options.source.str(), "http://mirror.example/moxel/");
    EXPECT_FALSE(options.useMoxelUpdates);
    // Surrounding double quotes are stripped and the inner space is kept.
    EXPECT_EQ(options.target, "/srv/moxel downloads");
    EXPECT_EQ(options.proxyHost, "proxy.example");
    EXPECT_EQ(options.proxyPort, 8080);
    EXPECT_EQ(options.proxyUser, "admin");
    // A '#' inside quotes belongs to the value and does not start a comment.
    EXPECT_EQ(options.proxyPassword, "s3cret #1");
    // The yes/no keys accept "YES" in upper case, while the failure table below shows the
    // mixed-case "Yes" is rejected for DEBUG.
    EXPECT_TRUE(options.forceRemovePackagesTree);
    EXPECT_TRUE(options.skipComponentsCheck);
    EXPECT_EQ(options.notifyEmail, "ops@example.com");
    // CLEAR_SCREEN=no is checked through noClearScreen, a name outside the record that holds the
    // inverted value.
    EXPECT_TRUE(noClearScreen);
    EXPECT_TRUE(options.truncateLog);
    EXPECT_TRUE(options.separateLogs);
    EXPECT_TRUE(options.strict);
    EXPECT_TRUE(options.debug);
    // The OVERRIDE_OS_* keys land in Opsys statics rather than in the record.
    EXPECT_EQ(Opsys::override_name, "Linux");
    EXPECT_EQ(Opsys::override_vendor, "Debian");
    EXPECT_EQ(Opsys::override_version, "12");
    EXPECT_EQ(Opsys::override_arch, "x86_64");
    EXPECT_EQ(Opsys::override_environment, "vz");
    // The comma list becomes separate tiers, and tiersAreDefault turns false once the filter is
    // given explicitly.
    EXPECT_THAT(options.tier, ElementsAre("stable", "testing"));
    EXPECT_FALSE(options.tiersAreDefault);
    EXPECT_FALSE(options.allVersions);
    EXPECT_TRUE(options.showHiddenComponents);
    // "+5" is read as the positive integer 5.
    EXPECT_EQ(options.downloadRetryCount, 5);
    EXPECT_TRUE(options.skipGpgCheck);
    EXPECT_EQ(options.extCatalogUrl, "https://catalogue.example/feed");
    EXPECT_EQ(options.sslProtocols, "TLSv1.2 TLSv1.3");
    EXPECT_EQ(options.sslCiphers, "HIGH:!aNULL");
    // The SSL values are kept as text; "on" is not turned into a flag.
    EXPECT_EQ(options.sslCipherServerPreference, "on");
}

// When a key repeats, the later line wins. A non-numeric PROXY_PORT becomes 0 instead of raising
// an error. CLEAR_SCREEN=yes clears the flag that the previous test set.
TEST_F(OptionsSandboxTest, RcValuesOverrideEarlierLinesAndPortIsNotChecked) {
    writeRc("TARGET=/first\nTARGET=/second\nPROXY_PORT=proxy\nCLEAR_SCREEN=yes\n");
    Options options = build();
    EXPECT_EQ(options.target, "/second");
    EXPECT_EQ(options.proxyPort, 0);
    EXPECT_FALSE(noClearScreen);
}

// Each of the three keys, set to yes, turns on allVersions and empties the tier list. Set to no,
// it leaves the default tiers stable, release and current, still marked as default.
TEST_F(OptionsSandboxTest, ShowAllKeysEmptyTheTierFilterOnlyWithYes) {
    for (const char* key : {"SHOW_ALL_RELEASES", "SHOW_ALL_VERSIONS", "DISABLE_RELEASE_TIERS_FILTER"}) {
        writeRc(std::string(key) + "=yes\n");
        Options on = build();
        EXPECT_TRUE(on.allVersions) << key;
        EXPECT_THAT(on.tier, IsEmpty()) << key;

        writeRc(std::string(key) + "=no\n");
        Options off = build();
        EXPECT_FALSE(off.allVersions) << key;
        EXPECT_THAT(off.tier, ElementsAre("stable", "release", "current")) << key;
        EXPECT_TRUE(off.tiersAreDefault) << key;
    }
}

TEST_F(OptionsSandboxTest, RetiredAndUnknownKeysOnlyWarn) {
    testsupport::TempDir dir;
    Messages::getLocale();
    // The second argument is passed as true for each log file these tests open; the log is then
    // read back as text to check what the build wrote.
    Log::open_file(dir.file("installer.log"), true);
    // Retired keys, unknown keys and a misspelled password key are placed before TARGET to show
    // that none of them stops reading.
    writeRc("USE_YUM=yes\nHOLD_PACKAGES=a b\nNO_SUCH_KEY=1\nPROXY_PASSWORD=hunter2\nPROXY_PASSWD=swordfish\n"
            "TARGET=/after\n");
    Options options = build();
    EXPECT_EQ(options.target, "/after");
    const std::string log = readFile(dir.file("installer.log"));
    const std::string ignored =
        "WARNING: Ignored deprecated parameter in Moxel Installer's configuration file: ";
    const std::string unknown = "WARNING: Unknown parameter in Moxel Installer's configuration file: ";
    // Retired keys are warned about with their value quoted, as in 'USE_YUM' = 'yes'.
    EXPECT_THAT(log, HasSubstr(ignored + "'USE_YUM' = 'yes'"));
    EXPECT_THAT(log, HasSubstr(ignored + "'HOLD_PACKAGES' = 'a b'"));
    // Unknown keys are warned about by name only, followed directly by a newline and no value.
    EXPECT_THAT(log, HasSubstr(unknown + "'NO_SUCH_KEY'\n"));
    // PROXY_PASSWD is not the password key, so it is reported as unknown, and its value stays out
    // of the log by the same name-only rule.
    EXPECT_THAT(log, HasSubstr(unknown + "'PROXY_PASSWD'\n"));
    EXPECT_THAT(log, HasSubstr("Dizadizezeroz found rcfile at /root/.dizadizezerozrc"));
    // Applied options are logged with their value, which makes the absence of the real password on
    // the next line meaningful.
    EXPECT_THAT(log, HasSubstr("Option from rc file:: 'TARGET' = '/after'"));
    EXPECT_THAT(log, Not(HasSubstr("hunter2")));
    EXPECT_THAT(log, Not(HasSubstr("swordfish")));
}

// Expected outcome of one bad rc file: the fault text after the syntax line, plus the expected
// error class and support fields.
struct RcFailure {
    const char* content;
    std::string firstLine; // the fault itself; the syntax line comes before it
    int e_class, support;
};

// Each bad file must escape the constructor as an error whose text is the syntax line, then the
// fault, each ending in a newline. Repeat and system state are 1 for every case.
TEST_F(OptionsSandboxTest, RcErrorsLeaveTheConstructorWithTheSyntaxLine) {
    const RcFailure failures[] = {
        {"DEBUG=Yes\n",
         "The wrong value 'Yes' was specified for the parameter 'DEBUG'.\nYou can use only 'yes' or 'no' "
         "values "
         "with this parameter.",
         2, 2},
        {"DOWNLOAD_RETRY_COUNT=0\n",
         "Incorrect argument for the option DOWNLOAD_RETRY_COUNT: it must be a positive integer.", 2, 2},
        {"TARGET=/x\nSOURCE\n",
         "'SOURCE'\nAll lines should be in the format 'parameter_name=parameter_value'.", 2, 2},
        {"TARGET=\"/x\n", "A closing quotation mark was not found.", 2, 2},
    };
    // Common first line of every rc parse error; the line without '=' case shows the offending
    // line is quoted after it, with the valid TARGET line before it read without complaint.
    const std::string syntax = "Syntax error in Moxel Installer's configuration file:";
    for (const RcFailure& failure : failures) {
        writeRc(failure.content);
        error e = buildError();
        // Worked example: DEBUG=Yes yields "Syntax error ...:\nThe wrong value 'Yes' ... this
        // parameter.\n".
        EXPECT_EQ(e.getText(), syntax + "\n" + failure.firstLine + "\n") << failure.content;
        EXPECT_EQ(e.getClass(), failure.e_class);
        EXPECT_EQ(e.getRepeat(), 1);
        EXPECT_EQ(e.getSystemState(), 1);
        EXPECT_EQ(e.getSupport(), failure.support);
    }
}

TEST_F(OptionsSandboxTest, UnreadableRcFileIsASystemError) {
    // A symbolic link is followed by the candidate test but the target cannot be read as a file.
    ASSERT_EQ(symlink("/proc/self/mem", "/root/.dizadizezerozrc"), 0);
    // The text still opens with the syntax line, but the class differs from the parse faults
    // above.
    error e = buildError();
    EXPECT_EQ(e.getText(),
              "Syntax error in Moxel Installer's configuration file:\nUnable to read the installer's "
              "configuration file /root/.dizadizezerozrc.\n");
    EXPECT_EQ(e.getClass(), 4);
}

// Checks the order of layers: rc first, then environment, then options.ini and the web page
// override, with no arguments.
TEST_F(OptionsSandboxTest, LayersApplyInOrder) {
    writeRc("DEBUG=no\nTARGET=/from-rc\n");
    // Even an empty value counts. Its presence turns debug on over the rc file's DEBUG=no, so the
    // environment is applied after the rc file.
    setenv("MOXEL_INSTALLER_DEBUG", "", 1);
    setenv("AI_WEB_UI_DEFAULT_PAGE_OVERRIDE", "settings", 1);
    writeOptionsIni("[moxel]\nadmin_email=\"ops@example.com\"\n");
    Options options = build();
    EXPECT_TRUE(options.debug);
    EXPECT_EQ(options.target, "/from-rc");
    EXPECT_EQ(options.webDefaultPage, "settings");
    EXPECT_EQ(options.componentSettings["moxel"]["admin_email"], "ops@example.com");
    // With no command-line arguments, the run mode stays console.
    EXPECT_EQ(options.runMode, Options::mode_console);
}

// When WEB_SECRET is set, the default tiers are narrowed to stable and release at the end of
// construction. A tier filter given in the rc file is kept unchanged, so only the default list is
// replaced.
TEST_F(OptionsSandboxTest, WebSecretNarrowsTheTiersAtTheEndOfConstruction) {
    setenv("WEB_SECRET", "abcdefghijklmnopqrst", 1);
    EXPECT_THAT(build().tier, ElementsAre("stable", "release"));
    writeRc("RELEASE_TIERS_FILTER=testing\n");
    EXPECT_THAT(build().tier, ElementsAre("testing"));
}

// The shared instance needs saved arguments before its first use. The first call throws on
// DEBUG=maybe. The second call, after the file is fixed, still yields the default target instead
// of /custom: a failed build leaves the default record, and it is not rebuilt.
TEST_F(OptionsSandboxTest, FailedBuildLeavesTheDefaultRecord) {
    char program[] = "installer";
    char* argv[] = {program, nullptr};
    Options::saveArguments(1, argv);
    writeRc("TARGET=/custom\nDEBUG=maybe\n");
    EXPECT_THROW(Options::instance(), error);
    writeRc("TARGET=/custom\n");
    Options& options = Options::instance();
    EXPECT_EQ(options.target, "/root/cordavine");
    // Later calls return the same object.
    EXPECT_EQ(&options, &Options::instance());
}

// A program that uses the engine without the driver, such as a benchmark: no command-line reader.
class WithoutCommandLineReader {
public:
    // Clearing the command-line layer gives the state of a program that never installs the reader.
    WithoutCommandLineReader() { Options::setCommandLineLayer(nullptr); }
    // Reinstalling the reader on scope exit keeps the tests that run later working with arguments.
    ~WithoutCommandLineReader() { CommandLine::install(); }
};

// Without a reader, the rc file and WEB_SECRET still apply, and the record looks as if no
// arguments were given.
TEST_F(OptionsSandboxTest, WithoutAReaderTheRecordHasTheEarlierLayersAndAnEmptyCommandLine) {
    writeRc("TARGET=/from-rc\n");
    setenv("WEB_SECRET", "abcdefghijklmnopqrst", 1);
    const WithoutCommandLineReader noReader;
    const Options& options = Options::instance();
    EXPECT_EQ(options.target, "/from-rc");
    EXPECT_THAT(options.tier, ElementsAre("stable", "release"));
    EXPECT_EQ(options.runMode, Options::mode_console);
}

// Saved arguments with no reader to take them end in an internal error. Its text names the Options
// source file, and the record then has debug off, so --debug is never applied.
TEST_F(OptionsSandboxTest, WithoutAReaderGivenArgumentsAreAnInternalError) {
    const WithoutCommandLineReader noReader;
    char program[] = "installer";
    char option[] = "--debug";
    char* argv[] = {program, option, nullptr};
    Options::saveArguments(2, argv);
    const testsupport::ErrorFacts facts = testsupport::caught([] { Options::instance(); });
    EXPECT_EQ(facts.e_class, error::internal);
    EXPECT_THAT(facts.text, HasSubstr("installer/Options.cpp"));
    EXPECT_FALSE(Options::instance().debug);
}

// Comment and blank lines are skipped. Quotes around values are stripped and \" is unescaped.
// Blanks in a plain header are dropped and text after ']' is ignored, so "[ page wright ]" becomes
// pagewright. A repeated section merges, and a later value wins.
TEST_F(OptionsSandboxTest, ComponentSettingsBySection) {
    writeOptionsIni("# written by the installer\n"
                    "[moxel]\n"
                    "admin_email=\"ops@example.com\"\n"
                    "greeting=\"say \\\"hi\\\"\"\n"
                    "\n"
                    "# before a header\n"
                    "[ page wright ] rest of the line\n"
                    "   port = 8080\n"
                    "port=8081\n"
                    "[moxel]\n"
                    "admin_email=\"root@example.com\"\n"
                    "# trailing comment\n");
    Options options = build();
    EXPECT_EQ(options.componentSettings["moxel"]["admin_email"], "root@example.com");
    EXPECT_EQ(options.componentSettings["moxel"]["greeting"], "say \"hi\"");
    EXPECT_EQ(options.componentSettings["pagewright"]["port"], "8081");
    // Only the two distinct products remain after merging.
    EXPECT_EQ(options.componentSettings.size(), 2u);
}

// A quoted product id is read whole, as the saver writes an id that a plain header cannot hold, and as
// earlier versions wrote any id but one of letters, digits and - _ . ; a header that opens a quote and does
// not close it, or holds more than the quoted id, is read as any other: every character up to "]", blanks
// dropped. No header stops the run.
TEST_F(OptionsSandboxTest, QuotedSectionHeadersReadWhole) {
    // The second header's \x5d escape is read as ']' inside the quoted id, as the expected key on
    // the second check below shows.
    writeOptionsIni("[\"moxel]x\"] rest of the line\nport=1\n"
                    "[ \"page wright \\\"\\x5d\" ]\nport=2\n"
                    "[moxel]\nport=3\n"
                    "[\"moxel+pro\"]\nport=4\n");
    Options options = build();
    EXPECT_EQ(options.componentSettings["moxel]x"]["port"], "1");
    EXPECT_EQ(options.componentSettings["page wright \"]"]["port"], "2");
    EXPECT_EQ(options.componentSettings["moxel"]["port"], "3");
    EXPECT_EQ(options.componentSettings["moxel+pro"]["port"], "4");
    EXPECT_EQ(options.componentSettings.size(), 4u);

    // Header and product pairs for headers that fall back to the plain rule. For example,
    // "[\"moxel\" x]" drops its blank and gives "\"moxel\"x". The newline in "[\"a\\qb\n c]" is
    // dropped like any blank, and the backslash is kept.
    const std::pair<std::string, std::string> notWhole[] = {
        {"[\"moxel] rest\n", "\"moxel"}, {"[\"moxel\" x]\n", "\"moxel\"x"}, {"[\"moxel\"\n]\n", "\"moxel\""},
        {"[\"a\tb\"]\n", "\"ab\""},      {"[\"a\\qb\n c]\n", "\"a\\qbc"},
    };
    for (const auto& [header, product] : notWhole) {
        writeOptionsIni(header + "port=1\n");
        const Options read = build();
        // The whole map is compared, so no extra section may be created by the fallback.
        EXPECT_EQ(read.componentSettings, (decltype(read.componentSettings){{product, {{"port", "1"}}}}))
            << header;
    }
}

// Which saved settings are passwords is known only once the components are loaded: reading the
// file logs no value.
TEST_F(OptionsSandboxTest, ComponentSettingValuesAreNotLoggedWhenRead) {
    testsupport::TempDir dir;
    Messages::getLocale();
    Log::open_file(dir.file("installer.log"), true);
    // The password value must be stored but must never reach the log.
    writeOptionsIni("[moxel]\nadmin_password=\"s3cret\"\n");
    Options options = build();
    EXPECT_EQ(options.componentSettings["moxel"]["admin_password"], "s3cret");
    const std::string log = readFile(dir.file("installer.log"));
    // Only the key name is logged when options.ini is read.
    EXPECT_THAT(log, HasSubstr("read options.ini: 'admin_password'"));
    EXPECT_THAT(log, Not(HasSubstr("s3cret")));
}

// An unclosed header at end of file ends the reading quietly. Earlier settings are kept, and no
// section is added for the partial header.
TEST_F(OptionsSandboxTest, ComponentSettingsEndAtAnUnclosedHeader) {
    writeOptionsIni("[moxel]\nport=1\n[pagewr");
    Options options = build();
    EXPECT_EQ(options.componentSettings["moxel"]["port"], "1");
    EXPECT_EQ(options.componentSettings.size(), 1u);
}

// A setting before any header is a build error, unlike the unclosed header above.
TEST_F(OptionsSandboxTest, ComponentSettingBeforeAnyHeaderIsAnError) {
    writeOptionsIni("# comment\nport=8080\n[moxel]\n");
    error e = buildError();
    EXPECT_EQ(e.getText(), "broken component options.ini file: [prod_id] must precede any name=val lines\n");
    EXPECT_EQ(e.getClass(), 3);
    EXPECT_EQ(e.getSupport(), 2);

    // Inside a section, a line without '=' is quoted at the start of the error text, followed by
    // the rule it broke.
    writeOptionsIni("[moxel]\nport 8080\n");
    EXPECT_EQ(buildError().getText(),
              "'port 8080'.\nThe equal sign (=) is missing.\nAll lines should be in the format "
              "'parameter_name=parameter_value'.\n");
}

// An options.ini that cannot be read, here a directory, is only logged. The build succeeds with no
// component settings, unlike an unreadable rc file, which throws.
TEST_F(OptionsSandboxTest, UnreadableComponentSettingsAreOnlyLogged) {
    testsupport::TempDir dir;
    Messages::getLocale();
    Log::open_file(dir.file("installer.log"), true);
    ASSERT_EQ(mkdir("/root/.dizadizezeroz", 0755), 0);
    ASSERT_EQ(mkdir("/root/.dizadizezeroz/options.ini", 0755), 0);
    Options options = build();
    EXPECT_THAT(options.componentSettings, IsEmpty());
    EXPECT_THAT(
        readFile(dir.file("installer.log")),
        HasSubstr("ERROR: Failed to read the file /root/.dizadizezeroz/options.ini: Is a directory."));
}

} // namespace
