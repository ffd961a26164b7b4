#include "installer/driver/Driver.h"

#include "installer/fetch/Downloader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "(unset)";
}

class ProxyEnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"FTP_PROXY", "HTTP_PROXY", "HTTP_PROXY_AUTH"})
            unsetenv(name);
    }
};

TEST_F(ProxyEnvironmentTest, ExportsTheProxyButNotItsPassword) {
    driver::setProxyEnvironment("proxy.example", 3128, "user", "pass");
    EXPECT_EQ(variable("HTTP_PROXY"), "proxy.example:3128");
    EXPECT_EQ(variable("FTP_PROXY"), "proxy.example:3128");
    EXPECT_EQ(variable("HTTP_PROXY_AUTH"), "(unset)");
    const Downloader::Proxy proxy = Downloader::getProxy();
    EXPECT_EQ(proxy.host, "proxy.example");
    EXPECT_EQ(proxy.port, 3128);
    EXPECT_EQ(proxy.user, "user");
    EXPECT_EQ(proxy.password, "pass");

    // A later change replaces what this process exported, and no proxy undoes it all.
    driver::setProxyEnvironment("other.example", 8080, "", "");
    EXPECT_EQ(variable("HTTP_PROXY"), "other.example:8080");
    EXPECT_EQ(Downloader::getProxy().user, "");
    driver::setProxyEnvironment("", 0, "", "");
    EXPECT_EQ(variable("HTTP_PROXY"), "(unset)");
    EXPECT_EQ(variable("FTP_PROXY"), "(unset)");
    EXPECT_EQ(Downloader::getProxy().host, "");
}

TEST_F(ProxyEnvironmentTest, TheCallersProxyStaysInItsEnvironment) {
    setenv("HTTP_PROXY", "callers.example:1", 1);
    driver::setProxyEnvironment("proxy.example", 3128, "", "");
    EXPECT_EQ(variable("HTTP_PROXY"), "callers.example:1");
    EXPECT_EQ(variable("FTP_PROXY"), "(unset)");
    EXPECT_EQ(Downloader::getProxy().host, "proxy.example");
    driver::setProxyEnvironment("", 0, "", "");
    EXPECT_EQ(variable("HTTP_PROXY"), "callers.example:1");
    EXPECT_EQ(Downloader::getProxy().host, "");
}

TEST(DriverTest, BannerMasksTheProxyPassword) {
    char program[] = "installer", a[] = "--proxy-password", b[] = "s3cret", c[] = "--proxy-pass=s3cret",
         d[] = "--proxy-port", e[] = "8080", f[] = "--proxy-password";
    char* argv[] = {program, a, b, c, d, e, f, nullptr};
    EXPECT_EQ(
        driver::maskedArguments(7, argv),
        "installer --proxy-password ******** --proxy-pass=******** --proxy-port 8080 --proxy-password ");
}

// Settings on the command line may be secrets; their types are not known when the line is logged, so
// every value is masked, in both command styles and every spelling the parsers take.
TEST(DriverTest, BannerMasksTheValuesOfComponentSettings) {
    const struct {
        std::vector<std::string> arguments;
        const char* shown;
    } cases[] = {
        {{"--set-option", "admin_password=s3cret", "--select-product-id", "moxel"},
         "--set-option admin_password=******** --select-product-id moxel "},
        {{"--set-option=admin_password=s3cret"}, "--set-option=admin_password=******** "},
        {{"--set-o", "admin_password=-s3cret", "--debug"}, "--set-o admin_password=******** --debug "},
        {{"install", "moxel", "--options", "admin_password=s3cret", "theme=dark", "--preset", "Full"},
         "install moxel --options admin_password=******** theme=******** --preset Full "},
        {{"install", "--options=admin_password=s3cret", "theme=dark", "moxel"},
         "install --options=admin_password=******** theme=******** moxel "},
        {{"install", "--op", "admin_password=s3cret"}, "install --op admin_password=******** "},
        // A switch of the list command: the selectors after it are kept.
        {{"list", "moxel", "18.0.1", "--components", "--options"},
         "list moxel 18.0.1 --components --options "},
        {{"list", "--options", "moxel"}, "list --options moxel "},
        {{"--set-option"}, "--set-option "},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words{"installer"};
        words.insert(words.end(), c.arguments.begin(), c.arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(&word[0]);
        EXPECT_EQ(driver::maskedArguments(int(argv.size()), argv.data()),
                  std::string("installer ") + c.shown);
    }
}

// A source or any other URL may carry a user and password: both are masked, the rest of the URL is kept.
TEST(DriverTest, BannerMasksTheUserInformationOfUrls) {
    char program[] = "installer", a[] = "--source", b[] = "https://admin:S3cret@mirror.invalid/moxel/",
         c[] = "--source=ftp://admin@mirror.invalid/", d[] = "--ext-catalog-url",
         e[] = "http://u:p%40ss@catalog.invalid:8080/feed?x=1", f[] = "--target", g[] = "/tmp/a@b";
    char* argv[] = {program, a, b, c, d, e, f, g, nullptr};
    EXPECT_EQ(
        driver::maskedArguments(8, argv),
        "installer --source https://********@mirror.invalid/moxel/ --source=ftp://********@mirror.invalid/ "
        "--ext-catalog-url http://********@catalog.invalid:8080/feed?x=1 --target /tmp/a@b ");
}

} // namespace
