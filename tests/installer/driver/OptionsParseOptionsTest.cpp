/*
 * Tests the option-style front end, where every argument is a dashed option and there is no
 * command word. ParsedOptions builds an argv with a program name and runs OptionStyleParser, then
 * applyTierDefaults, then CommandLine::check, so each case sees the record as it stands after the
 * full check. One test walks a table of accepted argument lists, each with a lambda of
 * expectations. Another walks a table of refused lists, each with its exact error text and class.
 * The fixture clears WEB_SECRET and the Reporter statics before and after each test, because
 * parsing and some cases write process-wide state.
 */
#include "installer/settings/Options.h"
#include "installer/driver/CommandLine.h"
#include "installer/driver/OptionStyleParser.h"

#include "common/runtime/Opsys.h"
#include "installer/reports/Reporter.h"
#include "tests/support/ErrorFacts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using ::testing::ElementsAre;
using ::testing::Pair;
using testsupport::caught;
using testsupport::ErrorFacts;

namespace {

// The record after the option-style parser and the consistency check, from defaults only.
class ParsedOptions {
public:
    // "installer" is prepended as argv[0], and a trailing null pointer follows the argv
    // convention. argv points into the strings of words, so words is never changed after
    // construction.
    explicit ParsedOptions(std::vector<std::string> arguments) : words(std::move(arguments)) {
        words.insert(words.begin(), "installer");
        for (std::string& word : words)
            argv.push_back(&word[0]);
        argv.push_back(nullptr);
    }
    // The order matters: tier defaults are applied before the check, so the check sees the final
    // tiers. The returned reference stays valid only while this object lives.
    Options& parse() {
        OptionStyleParser(options).parse(static_cast<int>(words.size()), argv.data());
        options.applyTierDefaults();
        CommandLine::check(options);
        return options;
    }

private:
    std::vector<std::string> words;
    std::vector<char*> argv;
    Options options;
};

class OptionsParseOptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // WEB_SECRET changes the outcome, as a test below shows. TearDown repeats this reset so a
        // secret set by one test does not reach the others.
        unsetenv("WEB_SECRET");
        Reporter::enableXmlOutput = false;
        Reporter::statusPrefix = "";
    }
    void TearDown() override { SetUp(); }
};

struct ParsedCase {
    std::vector<std::string> arguments;
    // The lambda receives the checked record; statics that the parse writes are inspected inside
    // it as well.
    std::function<void(const Options&)> expect;
};

TEST_F(OptionsParseOptionsTest, ArgumentsBecomeSettings) {
    // Some entries trace the rules. A release selector given before --select-product-id gets the
    // default product, while one after it gets "ext". Only the explicit release id goes into
    // keptReleaseIds. Components named before --select-product-id go to the default product and
    // those after it go to "ext". In "port = 8443" the spaces around the '=' are trimmed.
    // --show-packages wins over --install-component in either order.
    const std::vector<ParsedCase> cases = {
        {{}, [](const Options& o) { EXPECT_EQ(o.runMode, Options::mode_console); }},
        {{"-v"}, [](const Options& o) { EXPECT_EQ(o.runMode, Options::mode_version); }},
        {{"--usage"}, [](const Options& o) { EXPECT_EQ(o.runMode, Options::mode_command_list); }},
        {{"--help-options"}, [](const Options& o) { EXPECT_EQ(o.runMode, Options::mode_help_options); }},
        {{"--print-version-of-this-binary"},
         [](const Options& o) { EXPECT_EQ(o.runMode, Options::mode_bare_version); }},
        {{"--query-status"},
         [](const Options& o) {
             EXPECT_EQ(o.runMode, Options::mode_query_status);
             EXPECT_EQ(Reporter::statusPrefix, "query_");
         }},
        {{"--select-release-latest", "--select-release-id", "R1", "--select-product-id", "ext",
          "--select-release-current"},
         [](const Options& o) {
             ASSERT_EQ(o.releaseSelectors.size(), 3u);
             EXPECT_EQ(o.releaseSelectors[0].productId, "moxel");
             EXPECT_EQ(o.releaseSelectors[0].kind, ReleaseSelector::latest);
             EXPECT_EQ(o.releaseSelectors[1].productId, "");
             EXPECT_EQ(o.releaseSelectors[1].releaseId, "R1");
             EXPECT_EQ(o.releaseSelectors[2].productId, "ext");
             EXPECT_EQ(o.releaseSelectors[2].kind, ReleaseSelector::current);
             EXPECT_THAT(o.keptReleaseIds, ElementsAre("R1"));
         }},
        {{"--install-component", "a", "--install-component=b", "--select-product-id", "ext",
          "--install-component", "c", "--set-option", "port = 8443"},
         [](const Options& o) {
             EXPECT_EQ(o.runMode, Options::mode_command_line);
             EXPECT_EQ(o.command, Options::cmd_change);
             EXPECT_EQ(o.productRequests.at("moxel").mode, ProductRequest::explicit_components);
             EXPECT_THAT(o.productRequests.at("moxel").installComponents, ElementsAre("a", "b"));
             EXPECT_THAT(o.productRequests.at("ext").installComponents, ElementsAre("c"));
             EXPECT_EQ(o.componentSettings.at("ext").at("port"), "8443");
             EXPECT_EQ(Reporter::statusPrefix, "install_");
         }},
        {{"--show-packages", "--install-component", "a"},
         [](const Options& o) { EXPECT_EQ(o.command, Options::cmd_show_packages); }},
        {{"--install-component", "a", "--show-packages"},
         [](const Options& o) { EXPECT_EQ(o.command, Options::cmd_show_packages); }},
        {{"--web-interface", "--show-components"},
         [](const Options& o) {
             EXPECT_EQ(o.runMode, Options::mode_command_line);
             EXPECT_EQ(o.command, Options::cmd_show_components);
         }},
        {{"--remove-everything", "--interactive-uninstall", "--remove-package", "p"},
         [](const Options& o) {
             EXPECT_TRUE(o.removeEverything);
             EXPECT_EQ(o.productRequests.at("moxel").mode, ProductRequest::remove_all);
             EXPECT_THAT(o.removePackage, ElementsAre("p"));
             EXPECT_EQ(o.releaseSelectors.size(), 2u);
         }},
        {{"--upgrade-installed-components", "--include-components-from-class", "aspect=panel"},
         [](const Options& o) {
             EXPECT_EQ(o.productRequests.at("moxel").mode, ProductRequest::upgrade_installed);
             EXPECT_THAT(o.productRequests.at("moxel").componentClasses, ElementsAre("aspect=panel"));
         }},
        {{"--installation-type", "Typical"},
         [](const Options& o) { EXPECT_EQ(o.productRequests.at("moxel").installationType, "Typical"); }},
        {{"--select-release-id", "R1", "--mirror-os", "a.inf3", "--select-release-id", "R2", "--mirror-os",
          "b.inf3"},
         [](const Options& o) {
             EXPECT_EQ(o.runMode, Options::mode_mirror);
             EXPECT_THAT(o.mirrorOs, ElementsAre(Pair("R1", "a.inf3"), Pair("R2", "b.inf3")));
         }},
        {{"--source", "/srv/mirror", "--target", " t ", "--proxy-host", "proxy", "--proxy-port", "port",
          "--proxy-user", "u", "--proxy-password", "p w", "--download-retry-count", "+7", "--notify-email",
          "a@b", "--ext-catalog-url", "http://ext/"},
         [](const Options& o) {
             EXPECT_EQ(o.source.str(), "/srv/mirror");
             EXPECT_EQ(o.target, " t ");
             EXPECT_EQ(o.proxyHost, "proxy");
             EXPECT_EQ(o.proxyPort, 0);
             EXPECT_EQ(o.proxyUser, "u");
             EXPECT_EQ(o.proxyPassword, "p w");
             EXPECT_EQ(o.downloadRetryCount, 7);
             EXPECT_EQ(o.notifyEmail, "a@b");
             EXPECT_EQ(o.extCatalogUrl, "http://ext/");
         }},
        {{"--tier", "stable,,beta"},
         [](const Options& o) {
             EXPECT_THAT(o.tier, ElementsAre("stable", "", "beta"));
             EXPECT_FALSE(o.tiersAreDefault);
         }},
        {{"--all-versions"},
         [](const Options& o) {
             EXPECT_TRUE(o.allVersions);
             EXPECT_TRUE(o.tier.empty());
         }},
        {{"--web-interface", "--without-ssl", "--disable-browser", "--ssl-cert", "/"},
         [](const Options& o) {
             EXPECT_EQ(o.runMode, Options::mode_web);
             EXPECT_TRUE(o.withoutSsl);
             EXPECT_FALSE(o.openBrowser);
             EXPECT_EQ(o.sslCert, "/");
         }},
        {{"--ssl-cert", "/missing/cert.pem"},
         [](const Options& o) { EXPECT_EQ(o.sslCert, "/missing/cert.pem"); }},
        {{"--service-mode=update"},
         [](const Options& o) {
             EXPECT_EQ(o.runMode, Options::mode_service);
             EXPECT_EQ(o.webDefaultPage, "update_components");
             EXPECT_STREQ(std::getenv("AI_WEB_UI_DEFAULT_PAGE_OVERRIDE"), "update_components");
         }},
        {{"--service-mode", "--show-options", "--show-components"},
         [](const Options& o) { EXPECT_EQ(o.webDefaultPage, ""); }},
        {{"--set-user-interaction-mode", "webUI", "--without-ssl"},
         [](const Options& o) {
             EXPECT_EQ(o.runMode, Options::mode_web);
             EXPECT_TRUE(o.interactionModeHandedOver);
         }},
        {{"--enable-xml-output", "--no-clear", "--override-os-name", "Debian", "--override-environment", "vz",
          "--source-type", "x", "--no-space-check"},
         [](const Options&) {
             EXPECT_TRUE(Reporter::enableXmlOutput);
             EXPECT_TRUE(noClearScreen);
             EXPECT_EQ(Opsys::override_name, "Debian");
             EXPECT_EQ(Opsys::override_environment, "vz");
         }},
        {{"--set-feedback-product", "panel"},
         [](const Options& o) {
             EXPECT_EQ(o.command, Options::cmd_set_feedback_product);
             EXPECT_EQ(o.setFeedbackProduct, "panel");
         }},
        {{"--enable-feedback"}, [](const Options& o) { EXPECT_EQ(o.command, Options::cmd_enable_feedback); }},
    };
    // SetUp runs for every case because earlier cases set statics that later expectations read. A
    // thrown installer error is turned into a failure, so the loop goes on to the remaining cases.
    for (const ParsedCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        SetUp();
        ParsedOptions parsed(c.arguments);
        try {
            c.expect(parsed.parse());
        } catch (const error& e) {
            ADD_FAILURE() << e.getText();
        }
    }
}

TEST_F(OptionsParseOptionsTest, WithWebSecretTheLaunchRequestIsIgnoredAndTiersNarrow) {
    // With a secret present, the service-mode page request is dropped, --web-interface decides the
    // mode, and the tiers narrow to stable and release.
    setenv("WEB_SECRET", "abc", 1);
    ParsedOptions parsed({"--service-mode=components", "--web-interface", "--without-ssl"});
    const Options& options = parsed.parse();
    EXPECT_EQ(options.runMode, Options::mode_web);
    EXPECT_EQ(options.webDefaultPage, "");
    EXPECT_THAT(options.tier, ElementsAre("stable", "release"));
}

struct RefusedCase {
    std::vector<std::string> arguments;
    std::string text;
    int e_class;
};

TEST_F(OptionsParseOptionsTest, BadCommandLinesRaiseTheirKeys) {
    // In the expected texts the option given later is named first: show-components followed by
    // web-interface is reported as "web-interface and show-components". A repeated option
    // conflicts with itself.
    const auto override = [](const std::string& a, const std::string& b) {
        return "A wrong combination of options was specified.\nThe options " + a + " and " + b +
               " cannot be used together.\nRefer to the installer's help page for details (run Moxel "
               "Installer "
               "with the --help-options option).\n";
    };
    const std::string unknownOption =
        "An unknown option was specified. Run Moxel Installer with the --help-options option to see options "
        "available in the option-based interface you are using.\n";
    const std::string retryCount =
        "Incorrect argument for the option --download-retry-count: it must be a positive integer.\n";
    const std::string showOptions = "The option --show-options is used only with --show-components\n";
    // Most refusals have class 2. Words left after the last option give class 0 and list those
    // words. An unknown interaction mode gives class 3. A value-taking option without its value,
    // or a switch given a value, counts as an unknown option. --mirror-os is refused unless
    // --select-release-id comes before it. The values 0, -1 and "many" share one retry-count
    // message.
    const std::vector<RefusedCase> cases = {
        {{"--bogus"}, unknownOption, 2},
        {{"--target"}, unknownOption, 2},
        {{"-x"}, unknownOption, 2},
        {{"--query-status=yes"}, unknownOption, 2},
        {{"--debug", "word", "--skip-patch", "two"},
         "Command line parse error: There must be no more arguments after the options.\nThe following "
         "arguments were found after the last option:\nword\ntwo\n\n",
         0},
        {{"--web-interface", "--web-interface"}, override("web-interface", "web-interface"), 2},
        {{"--show-components", "--web-interface"}, override("web-interface", "show-components"), 2},
        {{"--web-interface", "-h"}, override("help", "web-interface"), 2},
        {{"--show-components", "--show-releases"}, override("show-releases", "show-components"), 2},
        {{"--install-component", "a", "--installation-type", "T"},
         override("installation-type", "install-component"),
         2},
        {{"--mirror-os", "a.inf3"},
         "The options were specified in the wrong order.\nFirst, specify the release version using the "
         "--select-release-id option, and then specify which builds to download using the --mirror-os "
         "option.\n",
         2},
        {{"--download-retry-count", "0"}, retryCount, 2},
        {{"--download-retry-count", "-1"}, retryCount, 2},
        {{"--download-retry-count", "many"}, retryCount, 2},
        {{"--set-user-interaction-mode", "gui"},
         "Invalid argument for option --set-user-interaction-mode=gui\n",
         3},
        {{"--show-options", "--show-installation-types"}, showOptions, 2},
        {{"--show-options"}, showOptions, 2},
        {{"--web-interface", "--ssl-cert", "/missing/cert.pem"},
         "The file /missing/cert.pem was not found.\n",
         2},
        {{"--reinstall-patch", "--skip-patch"},
         "Options --reinstall-patch (or --repatch) and --skip-patch are mutually exclusive\n",
         2},
        {{"--interactive-uninstall"},
         "The option --interactive-uninstall is used only with --remove-everything\n",
         2},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        ParsedOptions parsed(c.arguments);
        // Each case builds a fresh ParsedOptions. caught collects the text and class of the
        // installer error raised by the whole parse-and-check sequence.
        const ErrorFacts facts = caught([&] { parsed.parse(); });
        EXPECT_EQ(facts.text, c.text);
        EXPECT_EQ(facts.e_class, c.e_class);
    }
}

} // namespace
