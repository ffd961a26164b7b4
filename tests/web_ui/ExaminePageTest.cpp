/*
 * Drives the examine page of the wizard server through HTTP requests, after logging in with a
 * shared secret. It checks how warnings from the back end are rendered, what a posted confirmation
 * sends to the back end and where it leads, and how a failing back end is shown. Each test starts
 * its own server, so per-case environment entries apply only to that server. These are the secret
 * and ANSWER_ entries that point at fixture files.
 */
#include "tests/web_ui/WizardServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using webuitest::WizardServer;

const char* const examineSecret = "examineexamineexamineexamine";
const std::string fixtures = MOXEL_SOURCE_DIR "/tests/fixtures/web/";

// The vector is taken by value, so WEB_SECRET is appended to a copy and the case table stays
// unchanged.
std::vector<std::string> withSecret(std::vector<std::string> environment) {
    environment.push_back(std::string("WEB_SECRET=") + examineSecret);
    return environment;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The expected block spells out the escaping: quotes and angle brackets become entities, the
// address becomes a link while the script markup after it stays text, and a newline becomes <br/>
// followed by a newline.
TEST(ExaminePageTest, ShowsEachWarningWithItsTextEscapedAndLinked) {
    WizardServer server(withSecret({}));
    const std::string cookie = webuitest::logIn(server, examineSecret);
    const httpdtest::Reply page = server.request("GET", "/examine.html?unit=examine-hostile.xml", cookie);
    ASSERT_EQ(page.status(), 200);
    EXPECT_TRUE(contains(
        page.body, "<div class=\"msg-warning\">\n"
                   "<div class=\"warning-name\"><bdi>Don&apos;t &lt;b&gt;&quot;disk&quot;&lt;/b&gt;</bdi>"
                   "</div>\n"
                   "<div><bdi>see <a href=\"https://example.com/help?a=1\" "
                   "target=\"_blank\">https://example.com/help?a=1</a> "
                   "&lt;script&gt;x&lt;/script&gt;<br/>\nnext</bdi></div>\n"
                   "<div class=\"warning-name\"><bdi>empty</bdi></div>\n"
                   "<div><bdi>nameless</bdi></div>\n"
                   "</div>\n"))
        << page.body;
    EXPECT_FALSE(contains(page.body, "ignored"));
    // A first view shows the label without the form-error class and no error description; the
    // token is checked by length only.
    EXPECT_TRUE(contains(page.body, "<div class=\"label\">"));
    EXPECT_FALSE(contains(page.body, "error-description"));
    EXPECT_EQ(webuitest::csrfToken(page).size(), 36u);
}

// Only the exact value "true" is sent as ignore="true"; "TRUE" is sent as ignore="false" yet still
// redirects. The case whose set_pre_examine answer comes from the warning fixture gets 200 and the
// form again.
TEST(ExaminePageTest, SendsTheConfirmationAndMarksTheBoxWhileItIsMissing) {
    struct Case {
        const char* name;
        std::vector<std::string> environment;
        std::vector<std::pair<std::string, std::string>> form;
        const char* ignore;
        int status;
    } cases[] = {
        {"ticked", {}, {{"strong_yes", "true"}}, "true", 303},
        {"other text", {}, {{"strong_yes", "TRUE"}}, "false", 303},
        {"unticked", {"ANSWER_set_pre_examine=" + fixtures + "examine-warning.xml"}, {}, "false", 200},
    };
    for (const Case& c : cases) {
        WizardServer server(withSecret(c.environment));
        const std::string cookie = webuitest::logIn(server, examineSecret);
        std::vector<std::pair<std::string, std::string>> form = c.form;
        // The token must come from a page of the same server and session, because each case starts
        // a new server.
        form.emplace_back("csrf_token", webuitest::csrfToken(
                                            server.request("GET", "/examine.html?unit=examine.xml", cookie)));
        const httpdtest::Reply reply =
            server.request("POST", "/examine.html", cookie, webuitest::formBody(form));
        EXPECT_EQ(reply.status(), c.status) << c.name;
        EXPECT_TRUE(
            contains(server.backendRequests(),
                     "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?><request><command "
                     "value=\"set_pre_examine\" /><examine ignore=\"" +
                         std::string(c.ignore) + "\" /></request>\n"))
            << c.name;
        // A redirect to the summary has an empty body, so the checks below apply only to the
        // re-shown form.
        if (c.status == 303) {
            EXPECT_EQ(reply.header("Location"), "/summary.html") << c.name;
            EXPECT_EQ(reply.body, "") << c.name;
            continue;
        }
        EXPECT_TRUE(contains(reply.body, "<div class=\"label form-error\">")) << c.name;
        EXPECT_TRUE(contains(reply.body,
                             "<div class=\"error-description\">Select the checkbox to continue the "
                             "installation.</div>"))
            << c.name;
        EXPECT_TRUE(contains(reply.body, "<div class=\"warning-name\"><bdi>ports</bdi></div>\n"
                                         "<div><bdi>port 443 taken<br/>\n</bdi></div>"))
            << c.name;
    }
}

// With the get_pre_examine answer taken from the error fixture, the message is shown escaped in an
// error box, while the warning box is still written, empty, with its label.
TEST(ExaminePageTest, BackEndFailureLeavesAnEmptyWarningBox) {
    WizardServer server(withSecret({"ANSWER_get_pre_examine=" + fixtures + "backend-error.xml"}));
    const std::string cookie = webuitest::logIn(server, examineSecret);
    const httpdtest::Reply page = server.request("GET", "/examine.html", cookie);
    ASSERT_EQ(page.status(), 200);
    EXPECT_TRUE(contains(page.body, "<div class=\"msg-error\">releases not selected yet &lt;b&gt;"));
    EXPECT_TRUE(contains(page.body, "<div class=\"msg-warning\">\n</div>\n"));
    EXPECT_TRUE(contains(page.body, "<div class=\"label\">"));
}

} // namespace
