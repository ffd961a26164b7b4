#include "installer/patches/HandedOverArguments.h"

#include "common/runtime/error.h"
#include "installer/settings/Options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/program_options/variables_map.hpp>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "(unset)";
}

std::vector<std::string> handedOverSettings() {
    const char* value = std::getenv(HandedOverArguments::settingsVariable);
    return value ? HandedOverArguments::decode(value) : std::vector<std::string>{};
}

// What stays on the command line and what travels in the environment, in both command styles and
// every spelling the parsers take.
TEST(HandedOverArgumentsTest, SecretsLeaveTheCommandLine) {
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> kept;
        const char* password;
        std::vector<std::string> settings;
    } cases[] = {
        {{"installer", "--service-mode", "--proxy-password", "s3cret", "--proxy-port", "8080"},
         {"installer", "--service-mode", "--proxy-port", "8080"},
         "s3cret",
         {}},
        {{"installer", "--proxy-passw=s3 cret", "--set-option", "admin_password=a b", "--set-o=theme=dark",
          "--target", "/t"},
         {"installer", "--target", "/t"},
         "s3 cret",
         {"--set-option", "admin_password=a b", "--set-o=theme=dark"}},
        {{"installer", "install", "moxel", "--options", "admin_password=-x", "theme=dark", "--preset",
          "Full"},
         {"installer", "install", "moxel", "--preset", "Full"},
         nullptr,
         {"--options", "admin_password=-x", "theme=dark"}},
        {{"installer", "install", "--op=admin_password=x", "moxel"},
         {"installer", "install"},
         nullptr,
         {"--op=admin_password=x", "moxel"}},
        {{"installer", "--web-interface"}, {"installer", "--web-interface"}, nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        HandedOverArguments::withdraw();
        EXPECT_EQ(HandedOverArguments::handOver(c.arguments), c.kept);
        EXPECT_EQ(variable(HandedOverArguments::proxyPasswordVariable), c.password ? c.password : "(unset)");
        EXPECT_EQ(handedOverSettings(), c.settings);
    }
    HandedOverArguments::withdraw();
    EXPECT_EQ(variable(HandedOverArguments::settingsVariable), "(unset)");
}

// The launched installer finds the settings it was handed at the end of its command line, and parses
// them as if they had been there; its own children do not inherit them.
TEST(HandedOverArgumentsTest, TheLaunchedInstallerTakesTheSettingsBack) {
    const std::string secret = "admin_password=p=w d\n";
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> restored;
    } cases[] = {
        {{"installer", "--set-option", secret, "--select-product-id", "moxel"},
         {"installer", "--select-product-id", "moxel", "--set-option", secret}},
        {{"installer", "install", "moxel", "--options", secret, "--preset", "Full"},
         {"installer", "install", "moxel", "--preset", "Full", "--options", secret}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        std::vector<std::string> kept = HandedOverArguments::handOver(c.arguments);
        std::vector<char*> argv;
        for (std::string& argument : kept)
            argv.push_back(&argument[0]);
        argv.push_back(nullptr);
        int argc = int(kept.size());
        char** restored = HandedOverArguments::takeBack(argc, argv.data());
        EXPECT_EQ(variable(HandedOverArguments::settingsVariable), "(unset)");
        EXPECT_EQ(std::vector<std::string>(restored, restored + argc), c.restored);
        EXPECT_EQ(restored[argc], nullptr);
        Options options(argc, restored);
        if (options.commandWord.empty())
            EXPECT_EQ(options.componentSettings["moxel"]["admin_password"], "p=w d");
        else
            EXPECT_EQ(options.commandLineValues.map()["options"].as<std::vector<std::string>>(),
                      std::vector<std::string>{secret});
    }
    int argc = 1;
    char program[] = "installer";
    char* alone[] = {program, nullptr};
    EXPECT_EQ(HandedOverArguments::takeBack(argc, alone), alone);
    EXPECT_EQ(argc, 1);
}

TEST(HandedOverArgumentsTest, EncodingKeepsEveryByteAndRefusesWhatItDidNotMake) {
    const std::vector<std::string> arguments = {"", "a:b", "12:x", "line\nbreak", "\xc3\xbc=\xff"};
    EXPECT_EQ(HandedOverArguments::decode(HandedOverArguments::encode(arguments)), arguments);
    for (const char* broken : {"3:ab", "x:a", ":a", "1a", "99999999999:a"})
        EXPECT_THROW(HandedOverArguments::decode(broken), error) << broken;
}

} // namespace
