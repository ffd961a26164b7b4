#include "tests/support/TempDir.h"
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

// While the back end loads the installation source (a stored answer here, which is not asked again), a
// page shows the wait alone, with its operations disabled, and reloads the page the back end considers
// current.
TEST(BackEndLoadingTest, PagesShowTheWaitAndReloadTheCurrentPage) {
    struct Case {
        const char* what;
        std::string target;
        const char* currentPage;
        const char* refreshUrl;
        const char* locale;
        const char* waitNote;
        const char* disabledOperation;
    } cases[] = {
        {"summary", "/summary.html?unit=loading.xml", "summary", "/summary.html", "en_US",
         "Loading your system configuration... It might take several minutes",
         "<div class=\"tool tool-install disabled\"><h3>"},
        {"summary in German", "/summary.html?unit=loading.xml&locale=de_DE", "releases", "/iup.html",
         "de_DE.UTF-8", "Ihre Systemkonfiguration wird geladen... Dies kann einige Minuten dauern",
         "<div class=\"tool tool-update disabled\">"},
        {"products", "/iup.html?unit=loading.xml", "releases", "/iup.html", "en_US",
         "Loading your system configuration", "id=\"continue\" value=\"Continue\" disabled>"},
        {"installation types", "/installation_types.html?unit=loading.xml", "installation-types",
         "/installation_types.html", "en_US", "Loading your system configuration",
         "id=\"continue\" value=\"Continue\" disabled>"},
        {"components", "/select_components.html?unit=loading.xml", "components", "/select_components.html",
         "en_US", "Loading your system configuration", "id=\"continue_button\" value=\"Continue\" disabled>"},
        {"update components", "/update_components.html?unit=loading.xml", "update_components",
         "/update_components.html", "en_US", "Loading your system configuration",
         "id=\"continue_button\" value=\"Continue\" disabled>"},
        {"examine", "/examine.html?unit=loading.xml", "examine", "/examine.html", "en_US",
         "Loading your system configuration", "id=\"examine_submit\" value=\"Continue\" disabled>"},
        {"settings", "/cp.html?unit=loading.xml", "params", "/cp.html", "en_US",
         "Loading your system configuration", "id=\"settings_submit\" value=\"Continue\" disabled>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WizardServer server({"WEB_SECRET=" + std::string(loadingSecret)}, c.currentPage);
        const httpdtest::Reply reply =
            server.request("GET", c.target, webuitest::logIn(server, loadingSecret));
        ASSERT_EQ(reply.status(), 200);
        const std::string& page = reply.body;
        EXPECT_THAT(page, HasSubstr("<meta http-equiv=\"refresh\" content=\"5; url='" +
                                    std::string(c.refreshUrl) + "?locale=" + c.locale + "'\">"));
        EXPECT_THAT(page, HasSubstr("\t<div class=\"msg-warning\"><h2 class=\"wait-notice\">" +
                                    std::string(c.waitNote)));
        EXPECT_THAT(page, HasSubstr("<p class=\"wait-notice-refresh\">"));
        EXPECT_THAT(page, HasSubstr("<a href=\"/?locale=" + std::string(c.locale) + "\">"));
        EXPECT_EQ(occurrences(page, "\t<div class=\"msg-warning\">"), 1u) << "the wait is the only message";
        EXPECT_THAT(page, Not(HasSubstr("msg-error")));
        EXPECT_THAT(page, Not(HasSubstr("Loaded product")));
        EXPECT_THAT(page, HasSubstr(c.disabledOperation));
    }
}

TEST(BackEndLoadingTest, PagesAskAgainWhileTheBackEndLoads) {
    const std::string loading = "<dizadizezeroz status=\"loading\" />";
    const auto answerOf = [](const char* fixture) {
        const std::string text =
            testsupport::readFile(MOXEL_SOURCE_DIR "/tests/fixtures/web/" + std::string(fixture));
        return text.substr(text.find("<dizadizezeroz"));
    };
    const std::string loaded = answerOf("releases.xml");
    const std::string components = answerOf("components.xml");
    const auto page = [](const char* id) {
        return "<dizadizezeroz status=\"ok\"><page id=\"" + std::string(id) + "\" /></dizadizezeroz>";
    };
    const std::string settled = page("releases");
    const std::string releasesThenExamine = settled + settled + settled + page("examine");
    const std::string releasesThenTypes = settled + settled + settled + page("installation-types");
    struct Case {
        const char* what;
        const char* method;
        const char* target;
        // The command of the page and its answers, one after another; the first answers the form's own
        // page when one is posted.
        const char* command;
        std::string answers;
        // The answers of the current page; the first answers the log-in.
        std::string currentPages;
        int status;
        const char* shown;
        size_t asked;
    } cases[] = {
        {"a load that ends", "GET", "/summary.html", "get_releases_list", loading + loading + loaded,
         page("summary"), 200, "Product moxel", 3},
        {"a load that goes on", "GET", "/summary.html", "get_releases_list", loading, page("summary"), 200,
         "wait-notice", 17},
        {"a load that moves the wizard on", "GET", "/iup.html", "get_releases_list", loading,
         releasesThenExamine, 303, "/examine.html", 3},
        {"a page of two addresses", "GET", "/add_components.html", "get_components_for_update",
         loading + components, page("update_components"), 200, "nginx description", 2},
        {"a form whose load ends", "POST", "/iup.html", "get_releases_list", loaded + loading + loaded,
         settled, 200, "Product moxel", 3},
        {"a form whose load moves the wizard on", "POST", "/iup.html", "get_releases_list", loaded + loading,
         releasesThenTypes, 303, "/installation_types.html", 3},
        {"a form whose load goes on", "POST", "/iup.html", "get_releases_list", loaded + loading, settled,
         200, "wait-notice", 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        testsupport::writeFile(dir.file("answers"), c.answers);
        testsupport::writeFile(dir.file("pages"), c.currentPages);
        WizardServer server({"WEB_SECRET=" + std::string(loadingSecret),
                             "ANSWER_" + std::string(c.command) + "=" + dir.file("answers"),
                             "ANSWER_get_current_page=" + dir.file("pages"),
                             "ANSWER_product_selection=" + loading_answer});
        const std::string cookie = webuitest::logIn(server, loadingSecret);
        std::string body;
        if (std::string(c.method) == "POST")
            body = webuitest::formBody(
                {{"csrf_token", webuitest::csrfToken(server.request("GET", "/iup.html", cookie))},
                 {"selected_products", "loaded"},
                 {"rel_loaded", "loaded-2"}});
        const httpdtest::Reply reply = server.request(c.method, c.target, cookie, body);
        EXPECT_EQ(reply.status(), c.status);
        EXPECT_THAT(c.status == 303 ? reply.header("Location") : reply.body, HasSubstr(c.shown));
        EXPECT_THAT(reply.body, Not(HasSubstr("Loaded product")));
        EXPECT_EQ(occurrences(server.backendCommands(), c.command + std::string("\n")), c.asked);
        EXPECT_LE(occurrences(server.backendCommands(), "product_selection\n"), 1u);
    }
}

} // namespace
