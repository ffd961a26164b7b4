/*
 * Tests the web wizard's access gate by starting a WizardServer with chosen environment entries
 * and sending it HTTP requests with or without a session cookie. A visitor first gets the login
 * page and a fresh session cookie. Sending the one-time secret in the query turns that visitor
 * into a logged-in session under a new id, and later GET and POST requests use that id. Each reply
 * is checked by its status, headers and body text. server.backendCommands(), the newline-separated
 * record of commands sent to the back end, is compared before and after to show what did or did
 * not reach the back end, including any language change.
 */
#include "tests/web_ui/WizardServer.h"

#include "tests/support/TempDir.h"
#include "web_ui/WebSession.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using webuitest::isLoginPage;
using webuitest::sessionCookie;
using webuitest::WizardServer;

// Given to the server as WEB_SECRET; the tests log in by sending it as the secret query parameter.
const char* const gateSecret = "qwertyuiopasdfghjklzxcvbnmqw";

// Every URL a browser may ask for that is not a static file.
const char* const gatedUrls[] = {
    "/",
    "/summary.html",
    "/preferences.html",
    "/iup.html",
    "/installation_types.html",
    "/select_components.html",
    "/examine.html",
    "/update_components.html",
    "/add_components.html",
    "/cp.html",
    "/install_progress.html",
    "/percentage.html",
    "/clear.html",
    "/log.html",
    "/get_enabled_product_icon",
    "/get_disabled_product_icon",
    "/no-such-page.html",
    "/tarvik.conf",
    "/?unit=answer.xml",
    "/summary.html?unit=answer.xml",
    "/iup.html?unit=../../../etc/passwd",
};

// Each gated URL is tried with no cookie, an unknown id of plausible form, an empty id followed by
// a separator, and a cookie of another name. Every combination must get the login page and a new
// HttpOnly session id, and none may send a command to the back end.
TEST(AccessGateTest, WithoutSessionEveryPageAnswersTheLoginPage) {
    WizardServer server;
    for (const char* url : gatedUrls)
        for (const char* cookie :
             {"", "sessionID=aaaaaaaaaaaaaaaaaaaaaaaaaaaa", "sessionID=x; ", "other=1"}) {
            httpdtest::Reply reply = server.request("GET", url, cookie);
            // The status line is printed on failure so that a redirect or an error shows in the
            // log instead of a bare false.
            EXPECT_TRUE(isLoginPage(reply)) << url << " " << cookie << "\n" << reply.status_line;
            // sessionCookie gives the whole "sessionID=value" pair, so its length is the name plus
            // a 28-character id. An unknown id is therefore replaced, never adopted.
            EXPECT_EQ(sessionCookie(reply).size(), std::string("sessionID=").size() + 28) << url;
            EXPECT_NE(reply.header("Set-Cookie").find("; HttpOnly"), std::string::npos);
        }
    // An empty record means the gate answered every request itself without consulting the back
    // end.
    EXPECT_EQ(server.backendCommands(), "");
}

// Static files are compared byte for byte with the files on disk. Most come from the source tree,
// but prototype.js comes from the system's shared JavaScript directory.
TEST(AccessGateTest, StaticFilesAreServedWithoutSession) {
    WizardServer server;
    struct Case {
        const char* url;
        const char* type;
        std::string file;
    } cases[] = {
        {"/css/style.css", "text/css", MOXEL_SOURCE_DIR "/web_ui/static/css/style.css"},
        {"/js/gui.js", "text/javascript", MOXEL_SOURCE_DIR "/web_ui/static/js/gui.js"},
        {"/js/prototype.js", "text/javascript", "/usr/share/javascript/prototype/prototype.js"},
        {"/images/indicator.gif", "image/gif", MOXEL_SOURCE_DIR "/web_ui/static/images/indicator.gif"},
        {"/images/gauge/fill.gif", "image/gif", MOXEL_SOURCE_DIR "/web_ui/static/images/gauge/fill.gif"},
        {"/images/company_logo.png", "image/png", MOXEL_SOURCE_DIR "/web_ui/static/images/company_logo.png"},
    };
    for (const Case& c : cases) {
        httpdtest::Reply reply = server.request("GET", c.url);
        EXPECT_EQ(reply.status(), 200) << c.url;
        EXPECT_EQ(reply.header("Content-Type"), c.type) << c.url;
        EXPECT_EQ(reply.body, testsupport::readFile(c.file)) << c.url;
        // A static file opens no session, so the assets a login page loads create no extra
        // sessions.
        EXPECT_EQ(reply.header("Set-Cookie"), "") << c.url;
    }
}

TEST(AccessGateTest, OneTimeSecretLogsOneBrowserInOnce) {
    // The second argument is the page the back end reports as current; both the login redirect and
    // a logged-in request for the root lead there.
    WizardServer server({std::string("WEB_SECRET=") + gateSecret}, "installation-types");
    // The cookie a browser holds after first opening the site, before it presents the secret.
    const std::string visitor = sessionCookie(server.request("GET", "/"));
    const std::string secret = gateSecret;
    // Only the whole secret opens: not a part of it, nor more than it.
    for (const std::string& wrong : {std::string("wrong"), std::string(), secret.substr(0, 1),
                                     secret.substr(0, secret.size() - 1), secret.substr(1), secret + "q"})
        EXPECT_TRUE(isLoginPage(server.request("GET", "/?secret=" + wrong, visitor))) << wrong;

    // The right secret with the visitor's cookie answers 303 to the current page and sets a
    // cookie.
    httpdtest::Reply login = server.request("GET", std::string("/?secret=") + gateSecret, visitor);
    EXPECT_EQ(login.status(), 303);
    EXPECT_EQ(login.header("Location"), "/installation_types.html");
    const std::string cookie = sessionCookie(login);
    EXPECT_FALSE(cookie.empty());
    EXPECT_NE(cookie, visitor); // a new id at login
    // The visitor's old id stays logged out, so only the cookie set at login carries the session.
    EXPECT_TRUE(isLoginPage(server.request("GET", "/", visitor)));

    httpdtest::Reply root = server.request("GET", "/", cookie);
    EXPECT_EQ(root.status(), 303);
    EXPECT_EQ(root.header("Location"), "/installation_types.html");

    // The secret opens once: a second browser presenting it afterwards still gets the login page.
    const std::string other = sessionCookie(server.request("GET", "/"));
    EXPECT_TRUE(isLoginPage(server.request("GET", std::string("/?secret=") + gateSecret, other)));
}

// Refused, the form changes nothing: not even the language its address names.
TEST(AccessGateTest, PostWithoutTheSessionsTokenIsForbidden) {
    WizardServer server({std::string("WEB_SECRET=") + gateSecret});
    // webuitest::logIn performs the GET and secret request above and returns the logged-in cookie.
    const std::string cookie = webuitest::logIn(server, gateSecret);
    const std::string commandsBefore = server.backendCommands();
    // Each gated URL is posted as is and with locale=de_DE appended, joined by "&" when a query is
    // already there. Each is sent with an empty body, an unrelated field, and a well-formed but
    // wrong csrf_token, and every one must be refused.
    for (const std::string url : gatedUrls)
        for (const std::string& target :
             {url, url + (url.find('?') == std::string::npos ? "?" : "&") + "locale=de_DE"})
            for (const char* body : {"", "a=1", "csrf_token=00000000-0000-4000-8000-000000000000"}) {
                httpdtest::Reply reply = server.request("POST", target, cookie, body);
                // The status line is compared whole, so the reply carries no reason phrase after
                // 403.
                EXPECT_EQ(reply.status_line, "HTTP/1.1 403") << target << " " << body;
                EXPECT_NE(reply.body.find("You do not have permission to access this document"),
                          std::string::npos);
            }
    // No command at all reached the back end, not even set_locale from the address.
    EXPECT_EQ(server.backendCommands(), commandsBefore);
    EXPECT_EQ(server.request("GET", "/", cookie).status(), 303); // the session stays logged in
    // Still English: the locale named in the refused addresses was not applied.
    EXPECT_NE(server.request("GET", "/summary.html", cookie).body.find("<html lang=\"en-US\""),
              std::string::npos);
}

// A login page left open in a tab posts its form, which has no token, with the cookie of the session
// another tab logged in meanwhile: whatever it holds, it leads to the wizard's current page and changes
// nothing. A form with a token is judged by its token.
TEST(AccessGateTest, LoginFormOfALoggedInSessionLeadsToTheWizardsPage) {
    WizardServer server({std::string("WEB_SECRET=") + gateSecret}, "installation-types");
    const std::string cookie = webuitest::logIn(server, gateSecret);
    const std::string commandsBefore = server.backendCommands();
    for (const char* url : {"/", "/summary.html", "/cp.html", "/summary.html?locale=de_DE"})
        for (const char* body : {"page_locale=en_US&login_locale=en_US&login=root&password=right",
                                 "page_locale=en_US&login=root&password=wrong", "login=&password=",
                                 "page_locale=en_US&login_locale=de_DE&login=root&password="}) {
            // Every body is a login form without a token: right, wrong or empty credentials, and a
            // different login_locale. Each must redirect to the current page and set no cookie, so
            // the session keeps its id.
            const httpdtest::Reply reply = server.request("POST", url, cookie, body);
            EXPECT_EQ(reply.status(), 303) << url << " " << body;
            EXPECT_EQ(reply.header("Location"), "/installation_types.html") << url << " " << body;
            EXPECT_EQ(reply.header("Set-Cookie"), "") << url << " " << body;
        }
    // A wrong token and an empty token are both judged as tokens and refused, unlike the
    // token-less forms above.
    for (const char* body : {"login=root&password=right&csrf_token=00000000-0000-4000-8000-000000000000",
                             "login=root&csrf_token="})
        EXPECT_EQ(server.request("POST", "/", cookie, body).status_line, "HTTP/1.1 403") << body;
    // Only commands sent after login count. The get_current_page entries, which each redirect
    // needs, are removed; whatever remains would be a change the posts caused.
    std::string commands = server.backendCommands().substr(commandsBefore.size());
    // Each pass erases one occurrence, so the loop ends when none is left.
    for (size_t at; (at = commands.find("get_current_page\n")) != std::string::npos;)
        commands.erase(at, std::string("get_current_page\n").size());
    EXPECT_EQ(commands, ""); // the back end is asked for its page, not to change its language
    EXPECT_EQ(server.request("GET", "/", cookie).status(), 303); // the session stays logged in
}

// A visitor who chooses another language on the login page gets that page in it, and nothing else: the
// wizard's language, which the logged-in administrator's pages show, stays, the back end hears nothing of
// it, and a thousand such posts cost the web server no memory.
TEST(AccessGateTest, LanguageChosenWithoutLoginHoldsForThatReplyOnly) {
    WizardServer server({std::string("WEB_SECRET=") + gateSecret});
    const std::string administrator = webuitest::logIn(server, gateSecret);
    // A session that never logs in, used for all thousand posts.
    const std::string stranger = sessionCookie(server.request("GET", "/"));
    const struct {
        const char* posted;
        const char* selected;
        const char* submit;
    } languages[] = {{"de_DE", "de_DE", "Anmelden"},
                     {"fr_FR", "fr_FR", "Se connecter"},
                     {"ja_JP", "ja_JP", "\u30ed\u30b0\u30a4\u30f3"},
                     {"pt-BR", "pt_BR", "Entrar"}};
    // Resident size of the web server process in KiB. It must be found (above zero), or the later
    // difference would prove nothing.
    const long before = server.webServerResidentKiB();
    ASSERT_GT(before, 0) << "the web server process was not found";
    for (int i = 0; i < 1000; ++i) {
        // i % 4 cycles through the four languages, so each is posted 250 times. "pt-BR" is posted
        // with a hyphen but must be selected as "pt_BR".
        const auto& language = languages[i % 4];
        const httpdtest::Reply reply = server.request(
            "POST", "/", stranger, std::string("login_locale=") + language.posted + "&login=x&password=y");
        // ASSERT stops at the first bad reply instead of repeating the same failure a thousand
        // times.
        ASSERT_TRUE(isLoginPage(reply)) << i;
        ASSERT_NE(reply.body.find(std::string("<option value=\"") + language.selected + "\" selected>"),
                  std::string::npos)
            << language.posted;
        ASSERT_NE(reply.body.find(std::string("value=\"") + language.submit + "\""), std::string::npos);
    }
#ifndef __SANITIZE_ADDRESS__
    // The address sanitizer keeps freed memory in its quarantine.
    const long after = server.webServerResidentKiB();
    // Growth must stay under 4096 KiB, i.e. 4 MiB over 1000 posts, well below what keeping each
    // chosen language would add up to.
    EXPECT_LT(after - before, 4096) << "resident KiB before " << before << ", after " << after;
#endif

    // A name the selector does not offer chooses no language: the form is a login, refused here.
    for (const char* posted : {"xx_YY", "de%0A_DE", "de_DE%1B%5B2J"}) {
        // A fresh session for each name: an unknown one, and two with percent-encoded control
        // characters inside.
        const std::string other = sessionCookie(server.request("GET", "/"));
        const httpdtest::Reply reply =
            server.request("POST", "/", other, std::string("login_locale=") + posted + "&login=x&password=y");
        EXPECT_NE(reply.body.find("<option value=\"en_US\" selected>"), std::string::npos) << posted;
        EXPECT_NE(reply.body.find("value=\"Log In\""), std::string::npos) << posted;
        // The page stays in English and shows the failed-login error, since the posted name is not
        // among the offered languages.
        EXPECT_NE(reply.body.find("class=\"msg-error\""), std::string::npos) << posted;
    }

    // A new visitor without a cookie still sees the English login page.
    const httpdtest::Reply visitor = server.request("GET", "/");
    EXPECT_NE(visitor.body.find("<option value=\"en_US\" selected>"), std::string::npos);
    EXPECT_NE(visitor.body.find("value=\"Log In\""), std::string::npos);
    // The administrator's summary still shows its English text.
    EXPECT_NE(server.request("GET", "/summary.html", administrator)
                  .body.find("Updates source and installation settings"),
              std::string::npos);
    // No set_locale ever reached the back end during this test.
    EXPECT_EQ(server.backendCommands().find("set_locale"), std::string::npos);
}

// A language in the query switches the wizard's language on its pages only: an icon, the clear form's
// reply or a 404 that another page of the site embeds with one leaves the administrator's pages and the
// back end in their language.
TEST(AccessGateTest, OnlyTheWizardsPagesSwitchToTheLanguageOfTheQuery) {
    WizardServer server({std::string("WEB_SECRET=") + gateSecret});
    const std::string cookie = webuitest::logIn(server, gateSecret);
    const struct {
        const char* url;
        bool switches;
    } cases[] = {
        {"/no-such-page.html?locale=de_DE", false},
        {"/images/no-such-image.png?locale=de_DE", false},
        {"/get_enabled_product_icon?prod_id=moxel&locale=de_DE", false},
        {"/get_disabled_product_icon?locale=de_DE", false},
        {"/clear.html?locale=de_DE", false},
        {"/css/style.css?locale=de_DE", false},
        {"/?locale=de_DE", true},
        {"/summary.html?locale=de_DE", true},
        {"/examine.html?unit=examine.xml&locale=de_DE", true},
    };
    for (const auto& c : cases) {
        // Command-record length before the request, so that find looks only at commands this
        // request caused.
        const size_t before = server.backendCommands().size();
        server.request("GET", c.url, cookie);
        const bool told = server.backendCommands().find("set_locale", before) != std::string::npos;
        // The summary without a locale shows whatever language the wizard now holds.
        const std::string page = server.request("GET", "/summary.html", cookie).body;
        EXPECT_EQ(told, c.switches) << c.url;
        EXPECT_EQ(page.find("<html lang=\"de-DE\"") != std::string::npos, c.switches) << c.url;
        if (c.switches) {
            // Switches back to English so the next case starts from it. ASSERT is used because
            // every later case would be misjudged otherwise.
            ASSERT_EQ(server.request("GET", "/summary.html?locale=en_US", cookie).status(), 200);
        }
    }
}

// While an installation runs the back end refuses another language: the query and the preferences form
// that ask for one leave the pages in the language of the installation's lines.
TEST(AccessGateTest, ALanguageTheBackEndRefusesLeavesThePagesInTheirLanguage) {
    testsupport::TempDir dir;
    const std::string busy =
        "<dizadizezeroz status=\"error\" error_message=\"background installation task in "
        "progress\" error_class=\"internal\" />";
    // Both ANSWER_ entries below point at this file, so the back end answers set_locale and
    // set_preferences with this error.
    testsupport::writeFile(dir.file("busy.xml"), busy);
    WizardServer server({std::string("WEB_SECRET=") + gateSecret, "ANSWER_set_locale=" + dir.file("busy.xml"),
                         "ANSWER_set_preferences=" + dir.file("busy.xml")});
    const std::string cookie = webuitest::logIn(server, gateSecret);
    // A valid token lets the preferences post pass the gate and reach the back end.
    const std::string token = webuitest::csrfToken(server.request("GET", "/preferences.html", cookie));
    const struct {
        const char* method;
        const char* url;
        std::string body;
    } cases[] = {
        {"GET", "/install_progress.html?locale=de_DE", ""},
        {"POST", "/preferences.html", "target_path=%2Ft&login_locale=de_DE&csrf_token=" + token},
    };
    for (const auto& c : cases) {
        const size_t before = server.backendCommands().size();
        const httpdtest::Reply reply = server.request(c.method, c.url, cookie, c.body);
        // set_locale was sent in both cases; it is the back end's refusal that keeps the pages
        // English.
        EXPECT_NE(server.backendCommands().find("set_locale", before), std::string::npos) << c.url;
        EXPECT_NE(reply.body.find("<html lang=\"en-US\""), std::string::npos) << c.url << reply.body;
        EXPECT_NE(server.request("GET", "/summary.html", cookie).body.find("<html lang=\"en-US\""),
                  std::string::npos)
            << c.url;
    }
}

TEST(AccessGateTest, HandedOverSessionIdLogsInUnderANewIdAndTheFirstBrowserOut) {
    // A 28-character id given to the server through WebSessions::handOverVariable.
    const std::string handed(28, 'k');
    WizardServer server(
        {std::string("WEB_SECRET=") + gateSecret, std::string(WebSessions::handOverVariable) + "=" + handed});
    const std::string first = webuitest::logIn(server, gateSecret);
    EXPECT_EQ(server.request("GET", "/", first).status(), 303);

    // Presenting the handed-over id redirects to the same URL and sets a new id, so the
    // handed-over id itself is never the live session.
    httpdtest::Reply reply = server.request("GET", "/summary.html", "sessionID=" + handed);
    EXPECT_EQ(reply.status(), 303);
    EXPECT_EQ(reply.header("Location"), "/summary.html");
    const std::string second = sessionCookie(reply);
    EXPECT_NE(second, "sessionID=" + handed);
    EXPECT_EQ(server.request("GET", "/", second).status(), 303);
    // The browser that logged in with the secret is logged out by the handover.
    EXPECT_TRUE(isLoginPage(server.request("GET", "/", first)));
}

TEST(AccessGateTest, EmptyHandedOverIdMatchesNoCookie) {
    // An empty handed-over id must not match a cookie with an empty value, either alone or
    // followed by another cookie.
    WizardServer server({std::string(WebSessions::handOverVariable) + "="});
    for (const char* cookie : {"sessionID=", "sessionID=; a=1"})
        EXPECT_TRUE(isLoginPage(server.request("GET", "/", cookie))) << cookie;
}

} // namespace
