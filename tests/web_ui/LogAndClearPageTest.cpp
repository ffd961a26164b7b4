/*
 * Checks two pages of the wizard server. The first is the log download, whose back-end answer is a
 * file the test rewrites between requests. The second is the clear page, which must send the clear
 * command only for a POST carrying the CSRF token. The fixture logs in once, in its constructor,
 * and every request reuses that cookie.
 */
#include "tests/web_ui/WizardServer.h"

#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using webuitest::WizardServer;

const char* const logClearSecret = "logclearsecretlogclearsecret";

class LogAndClearPageTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so dir exists before the server's environment
    // names its file, and the server exists before logIn uses it.
    LogAndClearPageTest()
        : server({"WEB_SECRET=" + std::string(logClearSecret), "ANSWER_get_log=" + dir.file("log.xml")}),
          cookie(webuitest::logIn(server, logClearSecret)) {}

    testsupport::TempDir dir;
    WizardServer server;
    const std::string cookie;
};

TEST_F(LogAndClearPageTest, LogDownloadsAsAFile) {
    const httpdtest::Reply reply = server.request("GET", "/log.html?unit=log.xml", cookie);
    EXPECT_EQ(reply.status(), 200);
    EXPECT_EQ(reply.header("Content-Type"), "text/plain");
    EXPECT_EQ(reply.header("Content-Disposition"), "attachment; filename=moxel-installation-log.txt");
    EXPECT_EQ(reply.body, "Installing <moxel> & \"friends\"\nDone.\n");

    // An error answer is passed on as plain text with its message unescaped. The test also shows
    // that the get_log request asks for size 1000000.
    testsupport::writeFile(dir.file("log.xml"),
                           "<dizadizezeroz status=\"error\" error_message=\"No &lt;log&gt; today\"/>");
    const httpdtest::Reply failed = server.request("GET", "/log.html", cookie);
    EXPECT_EQ(failed.header("Content-Type"), "text/plain");
    EXPECT_THAT(failed.body, HasSubstr("No <log> today"));
    EXPECT_THAT(server.backendCommands(), HasSubstr("get_log\n"));
    EXPECT_THAT(server.backendRequests(), HasSubstr("<command value=\"get_log\" size=\"1000000\" />"));

    // An empty log gives an empty body and no attachment header.
    testsupport::writeFile(dir.file("log.xml"), "<dizadizezeroz status=\"ok\"><log/></dizadizezeroz>");
    const httpdtest::Reply empty = server.request("GET", "/log.html", cookie);
    EXPECT_EQ(empty.header("Content-Disposition"), "");
    EXPECT_EQ(empty.body, "");
}

TEST_F(LogAndClearPageTest, OnlyAPostWithTheTokenClears) {
    const std::string summaryRefresh = "<meta http-equiv=\"refresh\" content=\"0; url=/summary.html\"/>";
    // A GET only redirects to the summary; no clear command reaches the back end.
    const httpdtest::Reply visit = server.request("GET", "/clear.html", cookie);
    EXPECT_EQ(visit.status(), 200);
    EXPECT_THAT(visit.body, HasSubstr(summaryRefresh));
    EXPECT_THAT(server.backendCommands(), Not(HasSubstr("clear")));

    // The token is read from another page of the same session.
    const std::string token =
        webuitest::csrfToken(server.request("GET", "/iup.html?unit=releases.xml", cookie).body);
    const httpdtest::Reply cleared = server.request("POST", "/clear.html", cookie, "csrf_token=" + token);
    EXPECT_EQ(cleared.status(), 200);
    EXPECT_THAT(cleared.body, HasSubstr(summaryRefresh));
    EXPECT_THAT(server.backendRequests(), HasSubstr("<request>  <command value=\"clear\" /></request>"));
}

} // namespace
