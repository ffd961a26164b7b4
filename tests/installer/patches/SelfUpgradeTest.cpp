#include "installer/patches/SelfUpgrade.h"
#include "common/runtime/Opsys.h"
#include "common/runtime/ProgramInfo.h"
#include "installer/patches/HandedOverArguments.h"
#include "installer/settings/Options.h"
#include "installer/settings/SourceUrl.h"
#include "tests/installer/catalogue/CatalogueTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

class SelfUpgradeTest : public cataloguetest::CatalogueTest {};

TEST_F(SelfUpgradeTest, DefaultNameFoldsTheArchitectureAndVersion) {
    Opsys::override_name = "Linux";
    Opsys::override_vendor = "Debian";
    Opsys::override_version = "10.13";
    Opsys::override_arch = "i686";
    EXPECT_EQ(SelfUpgrade::default_binary_name(), "cordavine_installer_Debian_10.0_i386");
}

// The restart keeps the wizard's state after the installer's own arguments; an old password given
// on the command line is dropped, the current one goes into the environment, with the settings.
TEST(SelfUpgradeArgumentsTest, CarryTheWizardStateAndKeepThePasswordOffTheCommandLine) {
    const std::string fixture = std::string(MOXEL_SOURCE_DIR) + "/tests/fixtures/source/";
    testsupport::TempDir target;
    FileFetcher fetcher(fixture, target.path());
    BuildManager catalogue(fetcher, "");
    char* own[] = {const_cast<char*>("installer"),
                   const_cast<char*>("--web-interface"),
                   const_cast<char*>("--proxy-password"),
                   const_cast<char*>("old"),
                   const_cast<char*>("--proxy-pa=older"),
                   const_cast<char*>("--set-option"),
                   const_cast<char*>("admin_password=hidden"),
                   nullptr};
    Options::saveArguments(7, own);
    const std::vector<std::string> base = {
        "installer", "--web-interface", "--source", "http://mirror.invalid/", "--target", "/tmp/t"};
    const std::vector<std::string> both = {"--select-release-id", "moxel-18.0.1",
                                           "--select-product-id", "pagewright",
                                           "--select-release-id", "pagewright-2.5.0"};
    struct Case {
        const char* mode;
        Downloader::Proxy proxy;
        std::vector<std::string> selected;
        bool withCatalogue;
        std::vector<std::string> state;
        const char* handedOverPassword;
    };
    const Case cases[] = {
        {"textUI", {}, {"moxel", "pagewright"}, true, both, nullptr},
        {"webUI",
         {"proxy.invalid", 3128, "", "unused"},
         {"pagewright"},
         true,
         {"--proxy-host", "proxy.invalid", "--proxy-port", "3128", "--select-product-id", "pagewright",
          "--select-release-id", "pagewright-2.5.0"},
         nullptr},
        {"webUI",
         {"proxy.invalid", 8080, "user", "s3cret pass"},
         {},
         true,
         {"--proxy-host", "proxy.invalid", "--proxy-port", "8080", "--proxy-user", "user"},
         "s3cret pass"},
        {"webUI", {}, {"moxel"}, false, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.proxy.host + ::testing::PrintToString(c.selected));
        setenv(HandedOverArguments::proxyPasswordVariable, "stale", 1);
        setenv(Options::handedOverSourceVariable, "stale", 1);
        catalogue.unselectAll();
        for (const std::string& product : c.selected)
            catalogue.selectRelease(product, product == "moxel" ? "moxel-18.0.1" : "pagewright-2.5.0");
        char** arguments =
            SelfUpgrade::get_arguments_with_state(c.mode, SourceUrl("http://mirror.invalid/"), "/tmp/t",
                                                  c.proxy, c.withCatalogue ? &catalogue : nullptr);
        std::vector<std::string> got;
        for (char** argument = arguments; *argument; ++argument)
            got.push_back(*argument);
        std::vector<std::string> expected = base;
        expected.insert(expected.end(), c.state.begin(), c.state.end());
        expected.insert(expected.end(), {"--disable-browser", "--set-user-interaction-mode", c.mode});
        EXPECT_EQ(got, expected);
        const char* handedOver = std::getenv(HandedOverArguments::proxyPasswordVariable);
        EXPECT_EQ(handedOver ? std::string(handedOver) : "(unset)",
                  c.handedOverPassword ? c.handedOverPassword : "(unset)");
        EXPECT_EQ(std::getenv(Options::handedOverSourceVariable), nullptr);
        const char* settings = std::getenv(HandedOverArguments::settingsVariable);
        EXPECT_EQ(settings ? std::string(settings) : "(unset)", "12:--set-option21:admin_password=hidden");
    }
    unsetenv(HandedOverArguments::proxyPasswordVariable);
    unsetenv(HandedOverArguments::settingsVariable);
    Options::saveArguments(0, nullptr);
}

// A source with credentials goes into the environment, not onto the command line.
TEST(SelfUpgradeArgumentsTest, SourceCredentialsStayOffTheCommandLine) {
    char* own[] = {const_cast<char*>("installer"), const_cast<char*>("--web-interface"), nullptr};
    Options::saveArguments(2, own);
    const std::string source = "ftp://admin:pa%40ss@mirror.invalid/moxel/";
    char** arguments =
        SelfUpgrade::get_arguments_with_state("webUI", SourceUrl(source), "/tmp/t", {}, nullptr);
    std::vector<std::string> got;
    for (char** argument = arguments; *argument; ++argument)
        got.push_back(*argument);
    EXPECT_EQ(got, (std::vector<std::string>{"installer", "--web-interface", "--target", "/tmp/t",
                                             "--disable-browser", "--set-user-interaction-mode", "webUI"}));
    const char* handedOver = std::getenv(Options::handedOverSourceVariable);
    EXPECT_EQ(handedOver ? std::string(handedOver) : "(unset)", source);
    unsetenv(Options::handedOverSourceVariable);
    Options::saveArguments(0, nullptr);
}

} // namespace
