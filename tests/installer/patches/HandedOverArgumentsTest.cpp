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

std::string handedOverVariable() {
    const char* value = std::getenv(HandedOverArguments::variable);
    return value ? value : "(unset)";
}

// A launched installer's argv: what the launcher's command line shows, then what it added.
class LaunchedArgv {
public:
    explicit LaunchedArgv(std::vector<std::string> words) : words(std::move(words)) {
        for (std::string& word : this->words)
            pointers.push_back(&word[0]);
        pointers.push_back(nullptr);
    }
    // The arguments this process parses, once taken back.
    std::vector<std::string> takeBack() {
        argc = int(words.size());
        restored = HandedOverArguments::takeBack(argc, pointers.data());
        return std::vector<std::string>(restored, restored + argc);
    }

    int argc = 0;
    char** restored = nullptr;

private:
    std::vector<std::string> words;
    std::vector<char*> pointers;
};

// What the launched process shows: secrets masked in place, whichever spelling and command style gave
// them; it gets them all back, in their order, so that each setting stays with its product.
TEST(HandedOverArgumentsTest, LaunchedInstallerShowsSecretsMaskedAndParsesThemInPlace) {
    const std::string source = "https://admin:S0urce@mirror.invalid/moxel/";
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> shown;
    } cases[] = {
        {{"installer", "--select-product-id", "moxel", "--set-option", "admin_password=A1",
          "--select-product-id", "pagewright", "--set-option=theme=dark", "--proxy-password", "s3 cret",
          "--source", source},
         {"installer", "--select-product-id", "moxel", "--set-option", "admin_password=********",
          "--select-product-id", "pagewright", "--set-option=theme=********", "--proxy-password", "********",
          "--source", "https://********@mirror.invalid/moxel/"}},
        {{"installer", "install", "moxel", "--options", "admin_password=-x", "theme=dark",
          "--source=" + source, "--proxy-passw=s3", "--preset", "Full"},
         {"installer", "install", "moxel", "--options", "admin_password=********", "theme=********",
          "--source=https://********@mirror.invalid/moxel/", "--proxy-passw=********", "--preset", "Full"}},
    };
    const std::vector<std::string> added = {"--web-interface", "--with-ssl", "--disable-browser"};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        std::vector<std::string> launched = HandedOverArguments::handOver(c.arguments);
        EXPECT_EQ(launched, c.shown);
        EXPECT_NE(handedOverVariable(), "(unset)");

        launched.insert(launched.end(), added.begin(), added.end());
        LaunchedArgv argv(launched);
        std::vector<std::string> expected = c.arguments;
        expected.insert(expected.end(), added.begin(), added.end());
        EXPECT_EQ(argv.takeBack(), expected);
        EXPECT_EQ(argv.restored[argv.argc], nullptr);
        EXPECT_EQ(handedOverVariable(), "(unset)");
    }

    // Parsed as the launched installer parses them.
    HandedOverArguments::handOver(cases[0].arguments);
    LaunchedArgv argv(cases[0].shown);
    argv.takeBack();
    const Options options(argv.argc, argv.restored);
    EXPECT_EQ(options.componentSettings.at("moxel").at("admin_password"), "A1");
    EXPECT_EQ(options.componentSettings.at("moxel").count("theme"), 0u);
    EXPECT_EQ(options.componentSettings.at("pagewright").at("theme"), "dark");
    EXPECT_EQ(options.proxyPassword, "s3 cret");
    EXPECT_EQ(options.source.str(), source);
}

// Only arguments with a secret travel in the environment, and only to the command line they were
// handed over for: another one keeps its own arguments, and the stale ones go.
TEST(HandedOverArgumentsTest, ArgumentsAreTakenBackOnlyByTheCommandLineTheyWereHandedOverFor) {
    const std::vector<std::string> plain = {"installer", "--source", "https://mirror.invalid/",
                                            "--web-interface"};
    EXPECT_EQ(HandedOverArguments::handOver(plain), plain);
    EXPECT_EQ(handedOverVariable(), "(unset)");

    const std::vector<std::string> secret = {"installer", "--proxy-password", "s3cret"};
    for (const std::vector<std::string>& other :
         {std::vector<std::string>{"installer", "--proxy-password", "other"},
          std::vector<std::string>{"installer"},
          std::vector<std::string>{"installer", "--web-interface", "--proxy-password", "********"}}) {
        SCOPED_TRACE(::testing::PrintToString(other));
        HandedOverArguments::handOver(secret);
        LaunchedArgv argv(other);
        EXPECT_EQ(argv.takeBack(), other);
        EXPECT_EQ(handedOverVariable(), "(unset)");
    }
}

TEST(HandedOverArgumentsTest, EncodingKeepsEveryByteAndRefusesWhatItDidNotMake) {
    const std::vector<std::string> arguments = {"", "a:b", "12:x", "line\nbreak", "\xc3\xbc=\xff"};
    EXPECT_EQ(HandedOverArguments::decode(HandedOverArguments::encode(arguments)), arguments);
    for (const char* broken : {"3:ab", "x:a", ":a", "1a", "99999999999:a"})
        EXPECT_THROW(HandedOverArguments::decode(broken), error) << broken;
}

} // namespace
