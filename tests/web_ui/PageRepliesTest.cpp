#include "tests/web_ui/WizardServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using webuitest::WizardServer;

const char* const repliesSecret = "repliesrepliesrepliesreplies";

// Only the wizard's own scripts, styles and images; no frame around a page; no page kept.
void expectPageHeaders(const httpdtest::Reply& reply, const std::string& what) {
    const std::string policy = reply.header("Content-Security-Policy");
    for (const char* directive : {"default-src 'none'", "script-src 'self'", "style-src 'self'",
                                  "img-src 'self'", "frame-ancestors 'none'"})
        EXPECT_THAT(policy, HasSubstr(directive)) << what;
    EXPECT_THAT(policy, Not(HasSubstr("unsafe"))) << what;
    EXPECT_EQ(reply.header("X-Frame-Options"), "DENY") << what;
    EXPECT_EQ(reply.header("Cache-Control"), "no-store") << what;
}

TEST(PageRepliesTest, EveryPageAllowsOnlyTheWizardsOwnScriptsAndIsNeitherFramedNorKept) {
    WizardServer server({std::string("WEB_SECRET=") + repliesSecret});
    const httpdtest::Reply login = server.request("GET", "/summary.html");
    ASSERT_TRUE(webuitest::isLoginPage(login));
    expectPageHeaders(login, "login page");
    EXPECT_THAT(login.header("Set-Cookie"), HasSubstr("; HttpOnly; SameSite=Strict"));

    const std::string cookie = webuitest::logIn(server, repliesSecret);
    const std::pair<const char*, int> pages[] = {
        {"/", 303},
        {"/summary.html", 200},
        {"/preferences.html", 200},
        {"/iup.html", 200},
        {"/installation_types.html", 200},
        {"/select_components.html", 200},
        {"/update_components.html", 200},
        {"/add_components.html", 200},
        {"/cp.html?unit=settings.xml", 200},
        {"/examine.html?unit=examine.xml", 200},
        {"/install_progress.html?unit=progress-running.xml", 200},
        {"/clear.html", 200},
        {"/log.html?unit=log.xml", 200},
        {"/no-such-page.html", 404},
    };
    for (const auto& page : pages) {
        const httpdtest::Reply reply = server.request("GET", page.first, cookie);
        EXPECT_EQ(reply.status(), page.second) << page.first;
        expectPageHeaders(reply, page.first);
    }
    const httpdtest::Reply forbidden = server.request("POST", "/summary.html", cookie, "csrf_token=wrong");
    EXPECT_EQ(forbidden.status_line, "HTTP/1.1 403");
    expectPageHeaders(forbidden, "403 page");
}

TEST(PageRepliesTest, ImagesAreReadOnlyAsTheirType) {
    WizardServer server({std::string("WEB_SECRET=") + repliesSecret});
    const std::string cookie = webuitest::logIn(server, repliesSecret);
    for (const char* url : {"/images/indicator.gif", "/get_enabled_product_icon?prod_id=moxel"})
        EXPECT_EQ(server.request("GET", url, cookie).header("X-Content-Type-Options"), "nosniff") << url;
}

// The back end goes away after the summary; the web server answers on its own.
TEST(PageRepliesTest, BackEndGoneDuringARedirectGivesTheErrorPage) {
    const std::string handedOver = "handedoverhandedoverhandedov";
    WizardServer server({std::string("WEB_SECRET=") + repliesSecret, "BACKEND_STOP_AFTER=get_releases_list",
                         "AI_WEB_UI_SESSION_ID=" + handedOver});
    const std::string cookie = webuitest::logIn(server, repliesSecret);
    ASSERT_EQ(server.request("GET", "/summary.html", cookie).status(), 200);
    ASSERT_TRUE(server.backendStopped());

    const httpdtest::Reply root = server.request("GET", "/", cookie);
    EXPECT_EQ(root.status(), 200);
    EXPECT_THAT(root.body, HasSubstr("Internal error occured:<br>\r\nCan&apos;t connect to backend"));
    expectPageHeaders(root, "error page");

    // A browser handed over by a restarted installer keeps its cookie with the error page.
    const httpdtest::Reply handed = server.request("GET", "/", "sessionID=" + handedOver);
    EXPECT_EQ(handed.status(), 200);
    EXPECT_THAT(handed.body, HasSubstr("Can&apos;t connect to backend"));
    EXPECT_THAT(handed.header("Set-Cookie"), StartsWith("sessionID="));

    EXPECT_EQ(server.request("GET", "/css/style.css").status(), 200) << "the web server still answers";
}

// The back end takes the form, then goes away before the browser can be sent on.
TEST(PageRepliesTest, BackEndGoneAfterAFormGivesTheErrorPageInsteadOfTheRedirect) {
    WizardServer server({std::string("WEB_SECRET=") + repliesSecret, "BACKEND_STOP_AFTER=set_pre_examine"});
    const std::string cookie = webuitest::logIn(server, repliesSecret);
    const std::string token =
        webuitest::csrfToken(server.request("GET", "/examine.html?unit=examine.xml", cookie));
    const httpdtest::Reply posted =
        server.request("POST", "/examine.html", cookie, "strong_yes=true&csrf_token=" + token);
    EXPECT_EQ(posted.status(), 200);
    EXPECT_THAT(posted.body, StartsWith("\r\n<!DOCTYPE html>"));
    EXPECT_THAT(posted.body, HasSubstr("Internal error occured:<br>\r\n"));
    EXPECT_EQ(posted.header("Location"), "");
    EXPECT_EQ(server.request("GET", "/css/style.css").status(), 200) << "the web server still answers";
}

} // namespace
