#include "installer/patches/HandedOverArguments.h"

#include "common/runtime/error.h"
#include "installer/settings/Options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/program_options/variables_map.hpp>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;

std::string handedOverVariable() {
    const char* value = std::getenv(HandedOverArguments::variable);
    return value ? value : "(unset)";
}

// What a launched installer finds: the variable naming its copy of the file, as an inherited descriptor.
int receive(int file) {
    const int copy = fcntl(file, F_DUPFD_CLOEXEC, 3);
    setenv(HandedOverArguments::variable, ("descriptor:" + std::to_string(copy)).c_str(), 1);
    return copy;
}

bool isOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

// An in-memory file as an installer of any version may hand over.
int memoryFile(const std::string& content, bool sealed) {
    const int fd = memfd_create("test-parcel", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    EXPECT_EQ(write(fd, content.data(), content.size()), ssize_t(content.size()));
    if (sealed) {
        EXPECT_EQ(fcntl(fd, F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE), 0);
    }
    return fd;
}

std::string parcel(const std::vector<std::string>& shown, const std::vector<std::string>& arguments) {
    return "moxel-handed-over-arguments 1\n" + std::to_string(shown.size()) + "\n" +
           HandedOverArguments::encode(shown) + HandedOverArguments::encode(arguments);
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

// The text of the refusal to take back what the variable names for `argv`.
std::string refusalOf(const std::vector<std::string>& argv) {
    try {
        LaunchedArgv(argv).takeBack();
    } catch (const error& e) {
        return e.getText();
    }
    return "(taken back)";
}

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
        const HandedOverArguments handedOver(c.arguments);
        EXPECT_EQ(handedOver.shown(), c.shown);
        ASSERT_GT(handedOver.descriptor(), 2);
        EXPECT_EQ(fcntl(handedOver.descriptor(), F_GETFD), FD_CLOEXEC);
        EXPECT_EQ(handedOver.environmentValue(), "descriptor:" + std::to_string(handedOver.descriptor()));
        EXPECT_EQ(handedOverVariable(), "(unset)");

        const int received = receive(handedOver.descriptor());
        std::vector<std::string> launched = c.shown;
        launched.insert(launched.end(), added.begin(), added.end());
        LaunchedArgv argv(launched);
        std::vector<std::string> expected = c.arguments;
        expected.insert(expected.end(), added.begin(), added.end());
        EXPECT_EQ(argv.takeBack(), expected);
        EXPECT_EQ(argv.restored[argv.argc], nullptr);
        EXPECT_EQ(handedOverVariable(), "(unset)");
        EXPECT_FALSE(isOpen(received)) << "no child may inherit the file";
    }

    // Parsed as the launched installer parses them.
    const HandedOverArguments handedOver(cases[0].arguments);
    receive(handedOver.descriptor());
    LaunchedArgv argv(cases[0].shown);
    argv.takeBack();
    const Options options(argv.argc, argv.restored);
    EXPECT_EQ(options.componentSettings.at("moxel").at("admin_password"), "A1");
    EXPECT_EQ(options.componentSettings.at("moxel").count("theme"), 0u);
    EXPECT_EQ(options.componentSettings.at("pagewright").at("theme"), "dark");
    EXPECT_EQ(options.proxyPassword, "s3 cret");
    EXPECT_EQ(options.source.str(), source);
}

// Without a secret nothing is handed over. What was handed over for another command line is refused,
// and its masked values are never taken for the real ones.
TEST(HandedOverArgumentsTest, ArgumentsThatDoNotFitTheCommandLineAreRefused) {
    const std::vector<std::string> plain = {"installer", "--source", "https://mirror.invalid/",
                                            "--web-interface"};
    const HandedOverArguments nothing(plain);
    EXPECT_EQ(nothing.shown(), plain);
    EXPECT_EQ(nothing.descriptor(), -1);
    EXPECT_EQ(nothing.environmentValue(), "");

    const HandedOverArguments secret({"installer", "--proxy-password", "s3cret"});
    for (const std::vector<std::string>& other :
         {std::vector<std::string>{"installer", "--proxy-password", "other"},
          std::vector<std::string>{"installer"},
          std::vector<std::string>{"installer", "--web-interface", "--proxy-password", "********"}}) {
        SCOPED_TRACE(::testing::PrintToString(other));
        const int received = receive(secret.descriptor());
        EXPECT_THAT(refusalOf(other), HasSubstr("do not fit its command line"));
        EXPECT_EQ(handedOverVariable(), "(unset)");
        EXPECT_FALSE(isOpen(received));
    }
}

// The launched installer may be of another version, which masks otherwise: it takes back what the
// launcher says its command line shows, as it shows it.
TEST(HandedOverArgumentsTest, WhatTheLauncherShowsIsComparedAsItIsNotRecomputed) {
    const std::vector<std::string> arguments = {
        "--proxy-password", "pw", "--source", "https://u:p@mirror.invalid/", "--set-option", "a=b"};
    const std::vector<std::string> shownByAnotherVersion = {
        "--proxy-password", "(hidden)", "--source", "https://mirror.invalid/", "--set-option", "a=?"};
    receive(memoryFile(parcel(shownByAnotherVersion, arguments), true));
    std::vector<std::string> argv = {"/var/cache/cordavine_installer/next"};
    argv.insert(argv.end(), shownByAnotherVersion.begin(), shownByAnotherVersion.end());
    argv.push_back("--disable-browser");
    std::vector<std::string> expected = {argv.front()};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    expected.push_back("--disable-browser");
    EXPECT_EQ(LaunchedArgv(argv).takeBack(), expected);
}

// Installers before the file put the encoded vector itself into the variable; their command line shows
// it masked by the rules of this build.
TEST(HandedOverArgumentsTest, TheVectorInTheVariableOfEarlierInstallersIsTakenWhenItFits) {
    const std::string earlier =
        HandedOverArguments::encode({"--proxy-password", "pw", "--set-option", "a=b"});
    setenv(HandedOverArguments::variable, earlier.c_str(), 1);
    EXPECT_EQ(LaunchedArgv({"installer", "--proxy-password", "********", "--set-option", "a=********",
                            "--web-interface"})
                  .takeBack(),
              std::vector<std::string>(
                  {"installer", "--proxy-password", "pw", "--set-option", "a=b", "--web-interface"}));

    setenv(HandedOverArguments::variable, earlier.c_str(), 1);
    EXPECT_THAT(refusalOf({"installer", "--proxy-password", "(hidden)", "--set-option", "a=?"}),
                HasSubstr("do not fit its command line"));
    EXPECT_EQ(handedOverVariable(), "(unset)");
}

TEST(HandedOverArgumentsTest, WhatCannotBeReadIsRefused) {
    const std::vector<std::string> argv = {"installer", "--proxy-password", "********"};
    const std::string good = parcel({"--proxy-password", "********"}, {"--proxy-password", "pw"});
    const struct {
        const char* what;
        std::string value;
    } cases[] = {
        {"no number", "descriptor:"},
        {"not a number", "descriptor:three"},
        {"a closed descriptor", "descriptor:999"},
        {"a standard descriptor", "descriptor:2"},
        {"an unsealed file", "descriptor:" + std::to_string(memoryFile(good, false))},
        {"another form",
         "descriptor:" + std::to_string(memoryFile(
                             "moxel-handed-over-arguments 2\n" + good.substr(good.find('\n') + 1), true))},
        {"more shown than given",
         "descriptor:" +
             std::to_string(
                 memoryFile("moxel-handed-over-arguments 1\n9\n" + HandedOverArguments::encode(argv), true))},
        {"a broken encoding", "descriptor:" + std::to_string(memoryFile(good + "5:ab", true))},
        {"an earlier installer's broken encoding", "3:ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setenv(HandedOverArguments::variable, c.value.c_str(), 1);
        EXPECT_THAT(refusalOf(argv), HasSubstr("The arguments handed over by the installer that started "
                                               "this one"));
        EXPECT_EQ(handedOverVariable(), "(unset)");
    }
    EXPECT_NE(fcntl(2, F_GETFD), -1) << "the refusal closed standard error";
}

TEST(HandedOverArgumentsTest, EncodingKeepsEveryByteAndRefusesWhatItDidNotMake) {
    const std::vector<std::string> arguments = {"", "a:b", "12:x", "line\nbreak", "\xc3\xbc=\xff"};
    EXPECT_EQ(HandedOverArguments::decode(HandedOverArguments::encode(arguments)), arguments);
    for (const char* broken : {"3:ab", "x:a", ":a", "1a", "99999999999:a"})
        EXPECT_THROW(HandedOverArguments::decode(broken), error) << broken;
}

} // namespace
