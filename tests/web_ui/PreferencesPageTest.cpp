/*
 * Drives the wizard's preferences page through a test server whose back end answers
 * get_preferences and set_preferences from files in a temporary directory. Each test rewrites the
 * get_preferences answer, requests the page with a logged-in cookie and looks for fragments of the
 * rendered form. Other tests post a form and look for the XML request the page sent on. Posting
 * first loads the page to read its CSRF token, so every post also rewrites the get_preferences
 * answer.
 */
#include "tests/web_ui/WizardServer.h"

#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using webuitest::backendAnswer;
using webuitest::WizardServer;

// The same value is given to the server as WEB_SECRET and used to log in, so the fixture's cookie
// is accepted.
const char* const preferencesSecret = "preferencessecretpreferences";

class PreferencesPageTest : public ::testing::Test {
protected:
    // Members are built in declaration order. dir must exist before server, whose answer paths
    // come from dir.file(). server must be running before logIn can take the cookie.
    PreferencesPageTest()
        : server({"WEB_SECRET=" + std::string(preferencesSecret),
                  "ANSWER_get_preferences=" + dir.file("get.xml"),
                  "ANSWER_set_preferences=" + dir.file("set.xml")}),
          cookie(webuitest::logIn(server, preferencesSecret)) {}

    // Writes answerText as the next get_preferences answer, then renders the page. A status other
    // than 200 is recorded as a failure, but the body is still returned for the caller's checks.
    std::string page(const std::string& answerText) {
        testsupport::writeFile(dir.file("get.xml"), answerText);
        const httpdtest::Reply reply = server.request("GET", "/preferences.html", cookie);
        EXPECT_EQ(reply.status(), 200);
        return reply.body;
    }

    httpdtest::Reply post(const std::string& form) {
        // The page is loaded with an empty preferences element only to read its token. form is
        // sent as given, so callers pass it already URL-encoded.
        const std::string token = webuitest::csrfToken(page(backendAnswer("<preferences/>")));
        return server.request("POST", "/preferences.html", cookie, form + "&csrf_token=" + token);
    }

    testsupport::TempDir dir;
    WizardServer server;
    const std::string cookie;
};

TEST_F(PreferencesPageTest, FormShowsTheAnswer) {
    struct Case {
        const char* what;
        // Children of the preferences element. Their attributes use both quote styles and
        // character references, which must come back inside double-quoted values with the same
        // references, as in the first case's mirror source.
        std::string preferences;
        // In the first case the stored password is not echoed: password_set only leads to an empty
        // proxy_pwd field. A source type of moxel, or an empty one, shows the official option
        // selected.
        std::vector<std::string> shown;
        // In the second case no box is checked because use is false. An auth error marks only the
        // user row and not target_row. An empty error element marks its row with no description
        // div.
        std::vector<std::string> hidden;
    } cases[] = {
        {"mirror with a stored login",
         "<source type=\"mirror\"><mirror src='https://m.example/?a=1&amp;b=&quot;2&quot;&lt;' />"
         "<target path=\"/var/cache/moxel &amp; co\" /></source>"
         "<proxy use=\"true\" host=\"proxy.example\" port=\"8080\"><auth user=\"caf\xC3\xA9\" "
         "password_set=\"true\" />"
         "</proxy>",
         {"<option value=\"mirror\" selected>",
          "id=\"mirror_url\" value=\"https://m.example/?a=1&amp;b=&quot;2&quot;&lt;\" >",
          "id=\"target_path\" value=\"/var/cache/moxel &amp; co\">",
          "id=\"use_proxy\" value=\"true\" checked", "id=\"proxy_auth\" value=\"true\" checked",
          "id=\"proxy_user\" value=\"caf\xC3\xA9\"",
          "<input type=\"password\" name=\"proxy_pwd\" id=\"proxy_pwd\" value=\"\"",
          "<tr id=\"proxy_row\" class=\"label\">", "id=\"save_preferences\" value=\"Save\" >"},
         {"validation_warning", "locked_hint", "form-error"}},
        {"locked local source",
         "<source type=\"local\" locked=\"true\"><source path=\"/srv/moxel mirror\" /><target path=\"/t\" "
         "/></source>"
         "<proxy use=\"false\" />",
         {"<option value=\"local\" selected>", "id=\"srctype\" disabled>",
          "id=\"mirror_url\" value=\"\" disabled>",
          "id=\"source_path\" value=\"/srv/moxel mirror\" disabled>", "This field was locked by vendor.",
          "id=\"use_proxy\" value=\"true\" \n"},
         {"validation_warning", "checked"}},
        {"a login error alone",
         "<source type=\"moxel\"><target path=\"/t\" /></source><proxy use=\"true\" host=\"h\" port=\"1\">"
         "<auth use=\"true\" user=\"u\"><error>Bad &lt;login&gt;</error></auth></proxy>",
         {"<option value=\"official\" selected>", "<tr id=\"proxy_user_row\" class=\"label form-error\">",
          "value=\"\" autocomplete=\"new-password\"><div class=\"form-error-description\">Bad "
          "&lt;login&gt;</div>",
          "<tr id=\"proxy_row\" class=\"label\">",
          "id=\"validation_warning\">Some fields contain improper values."},
         {"<tr id=\"target_row\" class=\"label form-error\">"}},
        {"an error without text",
         "<source type=\"moxel\"><target path=\"/t\"><error/></target></source><proxy use=\"false\"/>",
         {"<tr id=\"target_row\" class=\"label form-error\">", "id=\"target_path\" value=\"/t\"></td>",
          "id=\"validation_warning\""},
         {"form-error-description"}},
        {"a rejected source type",
         "<source type=\"\"><target path=\"/new\" /><error>Attribute &apos;type&apos; is "
         "empty</error></source>"
         "<proxy use=\"true\" host=\"p.example\" port=\"3128\"><auth use=\"true\" user=\"u\" /></proxy>",
         {"<tr id=\"source_type_row\" class=\"label form-error\">",
          "</select><div class=\"form-error-description\">Attribute &apos;type&apos; is empty</div>",
          "<option value=\"official\" selected>", "id=\"validation_warning\""},
         {}},
    };
    // SCOPED_TRACE labels every failed expectation below with the case, since the loop body is the
    // same for all of them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string body = page(backendAnswer("<preferences>" + c.preferences + "</preferences>"));
        for (const std::string& text : c.shown)
            EXPECT_THAT(body, HasSubstr(text));
        for (const std::string& text : c.hidden)
            EXPECT_THAT(body, Not(HasSubstr(text)));
    }
}

TEST_F(PreferencesPageTest, WithoutPreferencesTheFormCannotBeSaved) {
    // An empty answer gives nothing to edit: Save is disabled, but no error block is shown.
    const std::string missing = page(backendAnswer(""));
    EXPECT_THAT(missing, HasSubstr("id=\"save_preferences\" value=\"Save\" disabled>"));
    EXPECT_THAT(missing, Not(HasSubstr("msg-error")));
    // Written raw, without backendAnswer. With an error status, error_message is shown in a
    // msg-error block with its references still escaped, and Save stays disabled.
    const std::string failed =
        page("<dizadizezeroz status=\"error\" error_message=\"No &lt;back end&gt;\"/>");
    EXPECT_THAT(failed, HasSubstr("<div class=\"msg-error\">No &lt;back end&gt;"));
    EXPECT_THAT(failed, HasSubstr("value=\"Save\" disabled>"));
}

TEST_F(PreferencesPageTest, PostSendsTheFormAsPreferences) {
    struct Case {
        // In the first form, blanks and a tab around the URL, paths and host are trimmed, while
        // port, user and password keep theirs. The password's & and quote come back as references.
        // An unknown srctype such as gopher is sent as moxel, and a missing use_proxy as
        // use="false" with an empty, unused auth.
        std::string form;
        std::string request;
    } cases[] = {
        {"srctype=local&mirror_url=+http%3A%2F%2Fm%2F+&source_path=%09%2Fsrv%2Fa+b+&target_path=+%2Ft+"
         "&use_proxy=true&proxy_host=+p.example+&proxy_port=+3128&proxy_auth=true&proxy_user=+u+"
         "&proxy_pwd=+p%26%22w+",
         "<source type=\"local\"><mirror src=\"http://m/\" /><source path=\"/srv/a b\" /><target path=\"/t\" "
         "/>"
         "</source><proxy use=\"true\" host=\"p.example\" port=\" 3128\"><auth use=\"true\" user=\" u \" "
         "password=' p&amp;&quot;w ' /></proxy>"},
        {"srctype=gopher&target_path=%2Ft&proxy_host=p.example&proxy_port=1",
         "<source type=\"moxel\"><mirror src=\"\" /><source path=\"\" /><target path=\"/t\" /></source>"
         "<proxy use=\"false\" host=\"p.example\" port=\"1\"><auth use=\"false\" user=\"\" password=\"\" />"
         "</proxy>"},
        {"target_path=%2Ft",
         "<source type=\"moxel\"><mirror src=\"\" /><source path=\"\" /><target path=\"/t\" /></source>"},
        {"srctype=mirror&mirror_url=https%3A%2F%2Fm.example%2F", "<source type=\"mirror\"><mirror "
                                                                 "src=\"https://m.example/\" />"},
    };
    // backendRequests keeps every request this server sent, so each fragment is searched across
    // the earlier cases' requests too.
    for (const Case& c : cases) {
        const httpdtest::Reply reply = post(c.form);
        // 303 means the form was accepted and the browser is redirected rather than shown the form
        // again.
        EXPECT_EQ(reply.status(), 303) << c.form;
        EXPECT_THAT(server.backendRequests(),
                    HasSubstr("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?><request>"
                              "<command value=\"set_preferences\" /><preferences>" +
                              c.request))
            << c.form;
    }
}

TEST_F(PreferencesPageTest, RejectedValuesComeBackMarked) {
    // The back end's first answer to a bad source type.
    const std::string answers =
        testsupport::readFile(MOXEL_SOURCE_DIR "/tests/fixtures/web/preferences-bad-values.xml");
    // Cuts the fixture right after its first closing dizadizezeroz tag, so set.xml holds exactly
    // one whole answer.
    const std::string end = "</dizadizezeroz>";
    testsupport::writeFile(dir.file("set.xml"), answers.substr(0, answers.find(end) + end.size()));
    // A rejected post answers 200 with the form again, not a 303.
    const httpdtest::Reply reply = post("srctype=official&target_path=%2Fnew");
    EXPECT_EQ(reply.status(), 200);
    // The posted target path is kept, while the proxy password field is left empty.
    for (const char* text : {"<div class=\"msg-warning\">Some fields contain improper values.",
                             "<tr id=\"source_type_row\" class=\"label form-error\">",
                             "Attribute &apos;type&apos; is empty</div>", "id=\"target_path\" value=\"/new\"",
                             "id=\"proxy_host\" value=\"p.example\"", "id=\"proxy_pwd\" value=\"\""})
        EXPECT_THAT(reply.body, HasSubstr(text));
    // The form's own warning stands beside the message block's: some group is invalid.
    EXPECT_THAT(reply.body, HasSubstr("id=\"validation_warning\">Some fields contain improper values."));
}

TEST_F(PreferencesPageTest, LanguageSwitchesOnlyWhenItDiffers) {
    // The two posts differ only in login_locale. en_US.UTF-8 leads to no set_locale command, while
    // de_DE.UTF-8 sends a locale element whose name drops the .UTF-8 part.
    post("target_path=%2Ft&login_locale=en_US.UTF-8");
    EXPECT_THAT(server.backendCommands(), Not(HasSubstr("set_locale")));
    post("target_path=%2Ft&login_locale=de_DE.UTF-8");
    EXPECT_THAT(server.backendRequests(), HasSubstr("<locale name=\"de_DE\" />"));
}

} // namespace
