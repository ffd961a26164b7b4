/*
 * Checks the pages shown while the back end reports that it is loading the installation source.
 * Each case starts its own WizardServer with a chosen current page and with product_selection
 * answered from the loading fixture, logs in and makes one request. The page must carry a
 * five-second meta refresh to the current page's URL with the locale, and the wait as its only
 * warning. It must show no error and none of the fixture's data, and the case's operation must be
 * disabled.
 */
#include "tests/web_ui/WizardServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using webuitest::occurrences;
using webuitest::WizardServer;

const char* const loadingSecret = "loadingsecretloadingsecretlo";
// Answers "loading" with data beside it, which no page may show.
const std::string loading_answer = MOXEL_SOURCE_DIR "/tests/fixtures/web/loading.xml";

// While the back end loads the installation source, a page shows the wait alone, with its operations
// disabled, and reloads the page the back end considers current.
TEST(BackEndLoadingTest, PagesShowTheWaitAndReloadTheCurrentPage) {
    // currentPage is the back end's page name and refreshUrl the address it maps to, e.g.
    // "releases" maps to /iup.html. locale is the value expected in the refresh and home links;
    // the German case expects "de_DE.UTF-8".
    struct Case {
        const char* what;
        const char* method;
        std::string target;
        const char* currentPage;
        const char* refreshUrl;
        const char* locale;
        const char* waitNote;
        const char* disabledOperation;
    } cases[] = {
        {"summary", "GET", "/summary.html?unit=loading.xml", "summary", "/summary.html", "en_US",
         "Loading your system configuration... It might take several minutes",
         "<div class=\"tool tool-install disabled\"><h3>"},
        {"summary in German", "GET", "/summary.html?unit=loading.xml&locale=de_DE", "releases", "/iup.html",
         "de_DE.UTF-8", "Ihre Systemkonfiguration wird geladen... Dies kann einige Minuten dauern",
         "<div class=\"tool tool-update disabled\">"},
        {"products", "GET", "/iup.html?unit=loading.xml", "releases", "/iup.html", "en_US",
         "Loading your system configuration", "id=\"continue\" value=\"Continue\" disabled>"},
        {"installation types", "GET", "/installation_types.html?unit=loading.xml", "installation-types",
         "/installation_types.html", "en_US", "Loading your system configuration",
         "id=\"continue\" value=\"Continue\" disabled>"},
        {"components", "GET", "/select_components.html?unit=loading.xml", "components",
         "/select_components.html", "en_US", "Loading your system configuration",
         "id=\"continue_button\" value=\"Continue\" disabled>"},
        {"update components", "GET", "/update_components.html?unit=loading.xml", "update_components",
         "/update_components.html", "en_US", "Loading your system configuration",
         "id=\"continue_button\" value=\"Continue\" disabled>"},
        {"examine", "GET", "/examine.html?unit=loading.xml", "examine", "/examine.html", "en_US",
         "Loading your system configuration", "id=\"examine_submit\" value=\"Continue\" disabled>"},
        {"settings", "GET", "/cp.html?unit=loading.xml", "params", "/cp.html", "en_US",
         "Loading your system configuration", "id=\"settings_submit\" value=\"Continue\" disabled>"},
        {"a chosen product posted", "POST", "/iup.html", "summary", "/summary.html", "en_US",
         "Loading your system configuration", "id=\"continue\" value=\"Continue\" disabled>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new server per case, since each needs its own current page and no state may carry
        // over.
        WizardServer server(
            {"WEB_SECRET=" + std::string(loadingSecret), "ANSWER_product_selection=" + loading_answer},
            c.currentPage);
        const std::string cookie = webuitest::logIn(server, loadingSecret);
        std::string body;
        // The POST case first takes a csrf token from the products page, then posts a product
        // choice, which the back end answers with the loading file.
        if (std::string(c.method) == "POST")
            body = webuitest::formBody(
                {{"csrf_token", webuitest::csrfToken(server.request("GET", "/iup.html", cookie))},
                 {"selected_products", "loaded"},
                 {"rel_loaded", "loaded-2"}});
        const httpdtest::Reply reply = server.request(c.method, c.target, cookie, body);
        ASSERT_EQ(reply.status(), 200);
        const std::string& page = reply.body;
        // Refresh after 5 seconds, with the URL single-quoted inside the content attribute.
        EXPECT_THAT(page, HasSubstr("<meta http-equiv=\"refresh\" content=\"5; url='" +
                                    std::string(c.refreshUrl) + "?locale=" + c.locale + "'\">"));
        EXPECT_THAT(page, HasSubstr("\t<div class=\"msg-warning\"><h2 class=\"wait-notice\">" +
                                    std::string(c.waitNote)));
        EXPECT_THAT(page, HasSubstr("<p class=\"wait-notice-refresh\">"));
        EXPECT_THAT(page, HasSubstr("<a href=\"/?locale=" + std::string(c.locale) + "\">"));
        // Counted with its leading tab, so exactly one message block of warning class appears.
        EXPECT_EQ(occurrences(page, "\t<div class=\"msg-warning\">"), 1u) << "the wait is the only message";
        EXPECT_THAT(page, Not(HasSubstr("msg-error")));
        // The data the loading answer carries beside its status must not be rendered.
        EXPECT_THAT(page, Not(HasSubstr("Loaded product")));
        EXPECT_THAT(page, HasSubstr(c.disabledOperation));
    }
}

} // namespace
