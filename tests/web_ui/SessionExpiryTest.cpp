// Sessions end after an hour without a request: the web server's clock is moved by libfaketime, read
// again at every call from a file the test writes.

#include "tests/web_ui/WizardServer.h"

#include "tests/support/MachineNeeds.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using webuitest::WizardServer;

const char* const expirySecret = "expirysecretexpirysecretexpi";

TEST(SessionExpiryTest, AnHourWithoutRequestsSendsTheBrowserBackToLogin) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "libfaketime would be preloaded ahead of the address sanitizer's runtime";
#endif
    const std::string libfaketime = testsupport::systemLibrary("faketime/libfaketime.so.1");
    if (libfaketime.empty())
        MOXEL_NEEDS("libfaketime");
    testsupport::TempDir dir;
    const std::string clock = dir.file("clock");
    testsupport::writeFile(clock, "+0\n");
    WizardServer server({"LD_PRELOAD=" + libfaketime, "FAKETIME_TIMESTAMP_FILE=" + clock,
                         "FAKETIME_NO_CACHE=1", "WEB_SECRET=" + std::string(expirySecret)});
    const std::string cookie = webuitest::logIn(server, expirySecret);
    ASSERT_FALSE(cookie.empty());

    // Each request starts the hour again.
    testsupport::writeFile(clock, "+50m\n");
    EXPECT_FALSE(webuitest::isLoginPage(server.request("GET", "/summary.html", cookie)));
    testsupport::writeFile(clock, "+100m\n");
    EXPECT_FALSE(webuitest::isLoginPage(server.request("GET", "/summary.html", cookie)));

    testsupport::writeFile(clock, "+161m\n");
    EXPECT_TRUE(webuitest::isLoginPage(server.request("GET", "/summary.html", cookie)));
    EXPECT_TRUE(webuitest::isLoginPage(server.request("GET", "/preferences.html", cookie)));
}

} // namespace
