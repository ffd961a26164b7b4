/*
 * Checks what the wizard's web server sends back: the security headers on every page, the language
 * and direction named by translated pages, the exact bodies of fixed replies, nosniff on images,
 * and the error page once the back end is gone. Each test starts its own WizardServer with a
 * WEB_SECRET and logs in with it to get a session cookie. Most requests go through server.request,
 * while byte-exact bodies are read over a raw httpdtest::Client. The loggedInPages table is shared
 * by the first two tests; in the second, the wizard's language is switched through
 * /summary.html?locale= before its pages are read.
 */
#include "tests/web_ui/WizardServer.h"

#include "common/runtime/Messages.h"
#include "web_ui/HtmlText.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using webuitest::WizardServer;

// Given to every server as WEB_SECRET and then passed to logIn, so the cookie each test gets
// belongs to that server.
const char* const repliesSecret = "repliesrepliesrepliesreplies";

// Only the wizard's own scripts, styles and images; no frame around a page; no page kept.
void expectPageHeaders(const httpdtest::Reply& reply, const std::string& what) {
    // Each directive is only looked for as a substring, so their order and any extra directives do
    // not matter.
    const std::string policy = reply.header("Content-Security-Policy");
    for (const char* directive : {"default-src 'none'", "script-src 'self'", "style-src 'self'",
                                  "img-src 'self'", "frame-ancestors 'none'"})
        EXPECT_THAT(policy, HasSubstr(directive)) << what;
    // This refuses any source keyword containing "unsafe", such as 'unsafe-inline' or
    // 'unsafe-eval'.
    EXPECT_THAT(policy, Not(HasSubstr("unsafe"))) << what;
    EXPECT_EQ(reply.header("X-Frame-Options"), "DENY") << what;
    EXPECT_EQ(reply.header("Cache-Control"), "no-store") << what;
}

// Every page of a logged-in browser, with its status, and whether it is drawn in the wizard's language:
// the clear page's refresh and the 404 page are fixed English bodies.
const struct LoggedInPage {
    const char* url;
    int status;
    // False for the redirect of "/", the clear page, the log page and the 404 page, which the
    // language test skips.
    bool translated;
} loggedInPages[] = {
    {"/", 303, false},
    {"/summary.html", 200, true},
    {"/preferences.html", 200, true},
    {"/iup.html", 200, true},
    {"/installation_types.html", 200, true},
    {"/select_components.html", 200, true},
    {"/update_components.html", 200, true},
    {"/add_components.html", 200, true},
    {"/cp.html?unit=settings.xml", 200, true},
    {"/examine.html?unit=examine.xml", 200, true},
    {"/install_progress.html?unit=progress-running.xml", 200, true},
    {"/clear.html", 200, false},
    {"/log.html?unit=log.xml", 200, false},
    {"/no-such-page.html", 404, false},
};

// Besides every page in loggedInPages, this also checks the login page shown before logging in and
// the 403 reply to a bad form.
TEST(PageRepliesTest, EveryPageAllowsOnlyTheWizardsOwnScriptsAndIsNeitherFramedNorKept) {
    WizardServer server({std::string("WEB_SECRET=") + repliesSecret});
    const httpdtest::Reply login = server.request("GET", "/summary.html");
    // Without a cookie even /summary.html answers with the login page, whose session cookie is
    // checked below.
    ASSERT_TRUE(webuitest::isLoginPage(login));
    expectPageHeaders(login, "login page");
    EXPECT_THAT(login.header("Set-Cookie"), HasSubstr("; HttpOnly; SameSite=Strict"));

    const std::string cookie = webuitest::logIn(server, repliesSecret);
    for (const auto& page : loggedInPages) {
        const httpdtest::Reply reply = server.request("GET", page.url, cookie);
        EXPECT_EQ(reply.status(), page.status) << page.url;
        expectPageHeaders(reply, page.url);
    }
    // A wrong csrf_token is refused with 403; the status line is compared whole, so any reason
    // phrase after the code would fail the check.
    const httpdtest::Reply forbidden = server.request("POST", "/summary.html", cookie, "csrf_token=wrong");
    EXPECT_EQ(forbidden.status_line, "HTTP/1.1 403");
    expectPageHeaders(forbidden, "403 page");
}

// Every translated page names the language of its texts and their direction, so that a browser sets
// Hebrew and Arabic sentences right to left: the pages in the wizard's language, and the login page also
// in the language chosen on it.
TEST(PageRepliesTest, EveryTranslatedPageNamesTheLanguageAndDirectionOfItsTexts) {
    WizardServer server({std::string("WEB_SECRET=") + repliesSecret});
    const std::string cookie = webuitest::logIn(server, repliesSecret);
    const struct {
        const char* locale;
        const char* html;
    } languages[] = {
        {"he_IL", "<html lang=\"he-IL\" dir=\"rtl\">"},
        {"ar", "<html lang=\"ar\" dir=\"rtl\">"},
        {"ja_JP", "<html lang=\"ja-JP\" dir=\"ltr\">"},
        {"en_US", "<html lang=\"en-US\" dir=\"ltr\">"},
    };
    for (const auto& language : languages) {
        SCOPED_TRACE(language.locale);
        // A fresh visitor with no cookie in each round, so the language chosen in the round before
        // does not carry over.
        const httpdtest::Reply visitor = server.request("GET", "/");
        // An empty login and password posted with a locale only chooses the login page's language.
        const httpdtest::Reply chosen =
            server.request("POST", "/", webuitest::sessionCookie(visitor),
                           webuitest::loginForm(visitor.body, "", "", language.locale));
        EXPECT_THAT(chosen.body, HasSubstr(language.html)) << "the login page in the language chosen on it";

        // Switches the wizard's language; the translated pages below are drawn in it.
        ASSERT_EQ(
            server.request("GET", std::string("/summary.html?locale=") + language.locale, cookie).status(),
            200);
        for (const auto& page : loggedInPages) {
            if (page.translated) {
                EXPECT_THAT(server.request("GET", page.url, cookie).body, HasSubstr(language.html))
                    << page.url;
            }
        }
        // A login page opened without choosing anything shows the wizard's current language.
        const httpdtest::Reply login = server.request("GET", "/");
        EXPECT_THAT(login.body, HasSubstr(language.html)) << "the login page";
        EXPECT_THAT(server
                        .request("POST", "/", webuitest::sessionCookie(login),
                                 webuitest::loginForm(login.body, "nobody", "wrong"))
                        .body,
                    AllOf(HasSubstr("class=\"msg-error\""), HasSubstr(language.html)))
            << "the login page after a refused login";
    }
}

// The fixed replies keep their bytes in every language, without the language of the translated pages:
// each body as the page writes it after the blank line that ends its headers.
TEST(PageRepliesTest, FixedRepliesAreSentByteForByteInEveryLanguage) {
    WizardServer server({std::string("WEB_SECRET=") + repliesSecret});
    const std::string cookie = webuitest::logIn(server, repliesSecret);
    // Two right-to-left locales and one left-to-right locale.
    for (const char* locale : {"he_IL", "ar", "en_US"}) {
        SCOPED_TRACE(locale);
        ASSERT_EQ(server.request("GET", std::string("/summary.html?locale=") + locale, cookie).status(), 200);
        // The expected internal-error texts are taken from this locale's table and escaped the way
        // the page escapes them, so they match byte for byte.
        Messages::messages_rep& texts = Messages::tableFor(locale);
        // `headers` and `form` are added after the Cookie line, so a request without a body needs
        // empty strings here.
        const struct {
            const char* what;
            const char* requestLine;
            const char* headers;
            const char* form;
            // Everything after the blank line that ends the headers, including the leading "\r\n"
            // some pages write themselves.
            std::string body;
        } replies[] = {
            {"the refresh page of the clear page", "GET /clear.html", "", "",
             "\r\n\r\n<!DOCTYPE html><html>\r\n<head>\r\n  <meta charset=\"utf-8\">\r\n"
             "  <meta http-equiv=\"refresh\" content=\"0; url=/summary.html\"/></head><body>\r\n"
             "</body></html>\r\n"},
            {"the internal-error page", "GET /cp.html?unit=settings-no-name.xml", "", "",
             "\r\n<!DOCTYPE html><html>\r\n<head>\r\n  <meta charset=\"utf-8\">\r\n  <title>" +
                 html_text::escapeHtml(texts.getMessage("web_caption")) +
                 "</title>\r\n</head>\r\n<body>\r\nInternal error occured:<br>\r\n" +
                 html_text::escapeHtml(texts.getMessage("web_err_pl_responce_no_prodname")) +
                 "<br>\r\n<hr>\r\n</body></html>\r\n"},
            {"the forbidden page", "POST /summary.html", "Content-Length: 16\r\n", "csrf_token=wrong",
             "\r\n<!DOCTYPE html><html>\r\n<head>\r\n  <meta charset=\"utf-8\">\r\n"
             "  <title>403 Forbidden</title>\r\n</head>\r\n<body>\r\n<H1>Forbidden</H1>"
             "You do not have permission to access this document<br>\r\n<hr>\r\n</body></html>\r\n"},
            {"the not-found page", "GET /no-such-page.html", "", "",
             "<!DOCTYPE html><html><head><title>404 Not Found</title></head>"
             "<body><H1>Not Found</H1></body></html>\r\n"},
            {"the refusal of a body larger than any form", "POST /summary.html",
             "Content-Length: 1048576\r\n", "",
             "<!DOCTYPE html><html><head><title>413 Request Entity Too Large</title></head>"
             "<body><H1>Request Entity Too Large</H1></body></html>\r\n"},
        };
        // A raw client per reply, so the request is sent exactly as written. The 413 case
        // announces 1048576 bytes but sends none, so the refusal must come from the header alone.
        for (const auto& reply : replies) {
            httpdtest::Client client(server.port);
            client.send(std::string(reply.requestLine) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie +
                        "\r\n" + reply.headers + "\r\n" + reply.form);
            const std::vector<httpdtest::Reply> received = client.replies(1, 10);
            // Asserted, so that a missing reply stops the case before received[0] is read.
            ASSERT_EQ(received.size(), 1u) << reply.what;
            EXPECT_EQ(received[0].body, reply.body) << reply.what;
        }
    }
}

// Covers both a static image file and a generated product icon.
TEST(PageRepliesTest, ImagesAreReadOnlyAsTheirType) {
    WizardServer server({std::string("WEB_SECRET=") + repliesSecret});
    const std::string cookie = webuitest::logIn(server, repliesSecret);
    for (const char* url : {"/images/indicator.gif", "/get_enabled_product_icon?prod_id=moxel"})
        EXPECT_EQ(server.request("GET", url, cookie).header("X-Content-Type-Options"), "nosniff") << url;
}

// The back end goes away after the summary; the web server answers on its own.
TEST(PageRepliesTest, BackEndGoneDuringARedirectGivesTheErrorPage) {
    const std::string handedOver = "handedoverhandedoverhandedov";
    // The back end stops after get_releases_list; the asserts below check that the summary request
    // is what brings this about.
    WizardServer server({std::string("WEB_SECRET=") + repliesSecret, "BACKEND_STOP_AFTER=get_releases_list",
                         "AI_WEB_UI_SESSION_ID=" + handedOver});
    const std::string cookie = webuitest::logIn(server, repliesSecret);
    ASSERT_EQ(server.request("GET", "/summary.html", cookie).status(), 200);
    ASSERT_TRUE(server.backendStopped());

    // Logged in, "/" would be a 303 redirect; with the back end gone it is a 200 error page with
    // the usual headers.
    const httpdtest::Reply root = server.request("GET", "/", cookie);
    EXPECT_EQ(root.status(), 200);
    // The apostrophe comes escaped as &apos; in the body.
    EXPECT_THAT(root.body, HasSubstr("Internal error occured:<br>\r\nCan&apos;t connect to backend"));
    expectPageHeaders(root, "error page");

    // A browser handed over by a restarted installer keeps its cookie with the error page.
    const httpdtest::Reply handed = server.request("GET", "/", "sessionID=" + handedOver);
    EXPECT_EQ(handed.status(), 200);
    EXPECT_THAT(handed.body, HasSubstr("Can&apos;t connect to backend"));
    // The handed-over session is answered with a fresh Set-Cookie, so the browser keeps a cookie
    // alongside the error page.
    EXPECT_THAT(handed.header("Set-Cookie"), StartsWith("sessionID="));

    // Sent without a cookie: static files are still served after the back end has gone.
    EXPECT_EQ(server.request("GET", "/css/style.css").status(), 200) << "the web server still answers";
}

// The back end takes the form, then goes away before the browser can be sent on.
TEST(PageRepliesTest, BackEndGoneAfterAFormGivesTheErrorPageInsteadOfTheRedirect) {
    // Here the back end stops after set_pre_examine, which posting the examine form sends.
    WizardServer server({std::string("WEB_SECRET=") + repliesSecret, "BACKEND_STOP_AFTER=set_pre_examine"});
    const std::string cookie = webuitest::logIn(server, repliesSecret);
    // The POST needs the csrf_token printed on the examine page, or it would be refused with 403
    // instead of reaching the back end.
    const std::string token =
        webuitest::csrfToken(server.request("GET", "/examine.html?unit=examine.xml", cookie));
    const httpdtest::Reply posted =
        server.request("POST", "/examine.html", cookie, "strong_yes=true&csrf_token=" + token);
    EXPECT_EQ(posted.status(), 200);
    // It starts like the internal-error page among the fixed replies.
    EXPECT_THAT(posted.body, StartsWith("\r\n<!DOCTYPE html>"));
    EXPECT_THAT(posted.body, HasSubstr("Internal error occured:<br>\r\n"));
    // No Location header: the error page takes the place of the redirect.
    EXPECT_EQ(posted.header("Location"), "");
    EXPECT_EQ(server.request("GET", "/css/style.css").status(), 200) << "the web server still answers";
}

} // namespace
