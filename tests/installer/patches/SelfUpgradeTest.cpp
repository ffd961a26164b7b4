#include "installer/patches/SelfUpgrade.h"
#include "common/runtime/Opsys.h"
#include "common/runtime/ProgramInfo.h"
#include "installer/settings/Options.h"
#include "installer/settings/SourceUrl.h"
#include "tests/installer/catalogue/CatalogueTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

// The restart keeps the wizard's state after the installer's own arguments, which keep their order;
// do_restart hands them over off the new process's command line.
TEST(SelfUpgradeArgumentsTest, CarryTheWizardStateAfterTheOwnArguments) {
    const std::string fixture = std::string(MOXEL_SOURCE_DIR) + "/tests/fixtures/source/";
    testsupport::TempDir target;
    FileFetcher fetcher(fixture, target.path());
    BuildManager catalogue(fetcher, "");
    char* own[] = {const_cast<char*>("installer"),
                   const_cast<char*>("--web-interface"),
                   const_cast<char*>("--proxy-password"),
                   const_cast<char*>("old"),
                   const_cast<char*>("--set-option"),
                   const_cast<char*>("admin_password=hidden"),
                   nullptr};
    Options::saveArguments(6, own);
    const std::string source = "ftp://admin:pa%40ss@mirror.invalid/moxel/";
    const std::vector<std::string> base = {"installer",        "--web-interface",
                                           "--proxy-password", "old",
                                           "--set-option",     "admin_password=hidden",
                                           "--source",         source,
                                           "--target",         "/tmp/t"};
    const std::vector<std::string> both = {"--select-release-id", "moxel-18.0.1",
                                           "--select-product-id", "pagewright",
                                           "--select-release-id", "pagewright-2.5.0"};
    struct Case {
        const char* mode;
        Downloader::Proxy proxy;
        std::vector<std::string> selected;
        bool withCatalogue;
        std::vector<std::string> state;
    };
    const Case cases[] = {
        {"textUI", {}, {"moxel", "pagewright"}, true, both},
        {"webUI",
         {"proxy.invalid", 3128, "", "unused"},
         {"pagewright"},
         true,
         {"--proxy-host", "proxy.invalid", "--proxy-port", "3128", "--select-product-id", "pagewright",
          "--select-release-id", "pagewright-2.5.0"}},
        {"webUI",
         {"proxy.invalid", 8080, "user", "s3cret pass"},
         {},
         true,
         {"--proxy-host", "proxy.invalid", "--proxy-port", "8080", "--proxy-user", "user", "--proxy-password",
          "s3cret pass"}},
        {"webUI", {}, {"moxel"}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.proxy.host + ::testing::PrintToString(c.selected));
        catalogue.unselectAll();
        for (const std::string& product : c.selected)
            catalogue.selectRelease(product, product == "moxel" ? "moxel-18.0.1" : "pagewright-2.5.0");
        char** arguments = SelfUpgrade::get_arguments_with_state(c.mode, SourceUrl(source), "/tmp/t", c.proxy,
                                                                 c.withCatalogue ? &catalogue : nullptr);
        std::vector<std::string> got;
        for (char** argument = arguments; *argument; ++argument)
            got.push_back(*argument);
        std::vector<std::string> expected = base;
        expected.insert(expected.end(), c.state.begin(), c.state.end());
        expected.insert(expected.end(), {"--disable-browser", "--set-user-interaction-mode", c.mode});
        EXPECT_EQ(got, expected);
    }
    Options::saveArguments(0, nullptr);
}

} // namespace
