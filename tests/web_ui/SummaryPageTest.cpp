/*
 * Drives the summary page end to end: a WizardServer's back end answers get_releases_list from a
 * file in a temporary directory, and each case rewrites that file, fetches /summary.html with a
 * logged-in cookie and inspects the HTML. The checks cover which of the three operation tiles link
 * to their page, which product rows and notes appear or stay hidden, and the warning, error and
 * wait notices. They also check that names, addresses and warnings from the back end come out
 * escaped as text. The fixture's members depend on each other: dir must exist before server is
 * built, and server before cookie.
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

// Passed to the server as WEB_SECRET and again to logIn, so the login in the constructor is
// accepted.
const char* const summarySecret = "summarysecretsummarysecretsu";

// A server whose back end answers the releases list from a file the test rewrites per case.
class SummaryPageTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order (dir, server, cookie), which lets the server's
    // environment name a file in dir and lets logIn reach a server that already runs.
    SummaryPageTest()
        : server({"WEB_SECRET=" + std::string(summarySecret),
                  "ANSWER_get_releases_list=" + dir.file("releases.xml")}),
          cookie(webuitest::logIn(server, summarySecret)) {}

    // The answer file is rewritten before every request, so the back end's next get_releases_list
    // reply carries this case's text; the page is expected with status 200 even when it reports an
    // error or has no rows.
    std::string summary(const std::string& answerText) {
        testsupport::writeFile(dir.file("releases.xml"), answerText);
        const httpdtest::Reply reply = server.request("GET", "/summary.html", cookie);
        EXPECT_EQ(reply.status(), 200);
        return reply.body;
    }

    // Declared before server so that dir.file() is valid while the server's environment is built.
    testsupport::TempDir dir;
    WizardServer server;
    const std::string cookie;
};

// Which of the three tiles open their page.
std::string tiles(const std::string& page) {
    // Returns one character per tile, '1' when its href occurs anywhere in the page; a page
    // linking only add_components.html gives "010".
    std::string out;
    for (const char* link :
         {"href=\"iup.html\"", "href=\"add_components.html\"", "href=\"update_components.html\""})
        out += page.find(link) != std::string::npos ? '1' : '0';
    return out;
}

// Each case gives the releases of one or more products and the expected tiles, texts and absent
// texts; for example, with upgrades to 17.5 and 18.0 only the 18.0 release is offered, the install
// tile is on ("100") and "17.5" must not appear.
TEST_F(SummaryPageTest, OperationsFollowTheReleases) {
    const std::string installed = "<product name=\"P\" id=\"p\" current_version=\"1.0\"><releases>";
    struct Case {
        const char* what;
        std::string releases;
        std::string tiles;
        std::vector<std::string> shown;
        std::vector<std::string> hidden;
    } cases[] = {
        {"installed, up to date",
         installed +
             "<release id=\"a\" version=\"1.0\" codename=\"One\" action=\"up2date\"/></releases></product>",
         "000",
         {"<bdi>P One</bdi> <span>Version <bdi>1.0</bdi></span>"},
         {"Latest version available", "Component updates"}},
        {"components not installed",
         installed + "<release id=\"a\" version=\"1.0\" codename=\"One\" action=\"up2date\" "
                     "num_of_not_installed_components=\"2\"/></releases></product>",
         "010",
         {">Add Components<"},
         {}},
        {"components removable",
         installed + "<release id=\"a\" version=\"1.0\" codename=\"One\" action=\"up2date\" "
                     "uninstall_support=\"true\"/></releases></product>",
         "010",
         {">Add/Remove Components<", "Add/Remove components for an installed product"},
         {}},
        {"update of the installed release",
         installed +
             "<release id=\"a\" version=\"1.0\" codename=\"One\" action=\"update\"/></releases></product>",
         "001",
         {"<span class=\"note\">Component updates are available</span>"},
         {"Latest version available"}},
        {"two upgrades: the newer is offered",
         installed +
             "<release id=\"a\" version=\"17.5\" codename=\"Old\" action=\"upgrade\"/>"
             "<release id=\"b\" version=\"18.0\" codename=\"New\" action=\"upgrade\" "
             "details_url=\"https://notes.example/18\"/>"
             "<release id=\"c\" version=\"1.0\" codename=\"One\" action=\"up2date\"/></releases></product>",
         "100",
         {"Latest version available:</span> <span><bdi>P New 18.0</bdi> <a href=\"https://notes.example/18\" "
          "target=\"_blank\">"},
         {"17.5"}},
        {"not installed",
         "<product name=\"Q\" id=\"q\"><product_site src=\"https://q.example/\"/><releases>"
         "<release id=\"q1\" version=\"2\" codename=\"Q\" action=\"install\"/></releases></product>",
         "100",
         {"<div class=\"product disabled\"><img class=\"icon\" "
          "src=\"/images/icon_default_product_disabled.png\" "
          "data-icon=\"/get_disabled_product_icon?prod_id=q\" alt=\"\">",
          "Not installed", "<a href=\"https://q.example/\" target=\"_blank\">Product description</a>"},
         {}},
        {"a release without codename drops the row",
         installed + "<release id=\"a\" version=\"1.0\" action=\"update\"/></releases></product>"
                     "<product name=\"R\" id=\"r\" current_version=\"3\"><releases/></product>",
         "000",
         {"<bdi>R</bdi> <span>Version <bdi>3"},
         {"P One", ">P <"}},
    };
    // SCOPED_TRACE labels every failure with the case's description.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case text holds only product elements, so it is wrapped in a products element before
        // backendAnswer builds the reply.
        const std::string page = summary(backendAnswer("<products>" + c.releases + "</products>"));
        EXPECT_EQ(tiles(page), c.tiles);
        for (const std::string& text : c.shown)
            EXPECT_THAT(page, HasSubstr(text));
        for (const std::string& text : c.hidden)
            EXPECT_THAT(page, Not(HasSubstr(text)));
        // None of these cases has an empty product list, so no warning box may appear.
        EXPECT_THAT(page, Not(HasSubstr("msg-warning")));
    }
}

// An empty product list, an empty answer and a product without name or releases all leave no rows;
// each must give the warning, the disabled install tool and no summary heading.
TEST_F(SummaryPageTest, NoRowsExplainsWhyAndDisablesEverything) {
    const std::string cases[] = {
        backendAnswer("<products/>"), backendAnswer(""),
        backendAnswer("<products><product id=\"x\"><releases/></product></products>")};
    for (const std::string& text : cases) {
        const std::string page = summary(text);
        EXPECT_EQ(tiles(page), "000") << text;
        EXPECT_THAT(page,
                    HasSubstr("<div class=\"msg-warning\">There are no products for your operating system"));
        EXPECT_THAT(page, HasSubstr("tool tool-install disabled"));
        EXPECT_THAT(page, Not(HasSubstr("Products summary:")));
    }
}

TEST_F(SummaryPageTest, BackEndStatesReplaceTheRows) {
    const std::string row = "<products><product name=\"P\" id=\"p\"><releases/></product></products>";
    // The root element is written by hand here so that it carries status="error"; its message is
    // shown with the entities it had in the attribute, and the product in the same answer gives no
    // row.
    const std::string error = summary(
        "<dizadizezeroz status=\"error\" error_message=\"Source &lt;down&gt;\">" + row + "</dizadizezeroz>");
    EXPECT_THAT(error, HasSubstr("<div class=\"msg-error\">Source &lt;down&gt;"));
    EXPECT_EQ(tiles(error), "000");
    EXPECT_THAT(error, Not(HasSubstr("Not installed")));

    // Each state name is passed as backendAnswer's second argument and paired with the wait notice
    // the page must show instead of rows, together with a 5-second refresh back to the summary
    // page.
    const std::pair<const char*, const char*> upgrades[] = {
        {"prepare_self_upgrade", "Downloading new Moxel Installer version..."},
        {"start_self_upgrade", "Moxel Installer was updated."}};
    for (const auto& upgrade : upgrades) {
        const std::string page = summary(backendAnswer(row, upgrade.first));
        EXPECT_THAT(
            page, HasSubstr("<meta http-equiv=\"refresh\" content=\"5; url='/summary.html?locale=en_US'\">"));
        EXPECT_THAT(page, HasSubstr("<h2 class=\"wait-notice\">" + std::string(upgrade.second) +
                                    "</h2><p class=\"wait-notice-refresh\">"));
        EXPECT_EQ(tiles(page), "000");
        EXPECT_THAT(page, Not(HasSubstr("Not installed")));
    }
}

// The XML entities in names, versions and codenames are decoded and then escaped again in the
// HTML, and the newline in the codename becomes a <br/>. The product id is percent-encoded in the
// icon address, so "x'); alert(1);//\">" appears as x%27%29%3B%20alert%281%29%3B%2F%2F%22%3E. The
// product_site address keeps its quote as &quot; inside the href.
TEST_F(SummaryPageTest, HostileNamesAndAddressesStayText) {
    const std::string page = summary(backendAnswer(
        "<products>"
        "<product name=\"Don't &lt;b&gt;&amp;&quot;\" id=\"x'); alert(1);//&quot;&gt;\" "
        "current_version=\"1&lt;\">"
        "<releases><release id=\"a\" version=\"1&lt;\" codename=\"C&amp;&#x0A;\" action=\"up2date\"/>"
        "<release id=\"b\" version=\"9\" codename=\"'&quot;\" action=\"upgrade\" "
        "details_url=\"javascript:alert(1)\"/></releases></product>"
        "<product name=\"N\" id=\"n\"><product_site src='https://n.example/\"onmouseover=\"x'/>"
        "<releases/></product>"
        "</products>"));
    for (const char* text : {
             "<bdi>Don&apos;t &lt;b&gt;&amp;&quot; C&amp;<br/>\n</bdi> <span>Version <bdi>1&lt;</bdi></span>",
             "data-icon=\"/get_enabled_product_icon?prod_id=x%27%29%3B%20alert%281%29%3B%2F%2F%22%3E\"",
             "<span><bdi>Don&apos;t &lt;b&gt;&amp;&quot; &apos;&quot; 9</bdi></span>",
             "<a href=\"https://n.example/&quot;onmouseover=&quot;x\" target=\"_blank\">",
         })
        EXPECT_THAT(page, HasSubstr(text));
    // The javascript: details_url must not become a link: the upgrade row shows only the name,
    // codename and version.
    EXPECT_THAT(page, Not(HasSubstr("javascript:")));
    EXPECT_THAT(page, Not(HasSubstr("<b>")));
}

// Warnings come from the installation source (cautions, product names, article addresses): they are
// text, whatever they hold, with their web addresses as links.
TEST_F(SummaryPageTest, BackEndWarningsAreTextWithLinks) {
    const std::string page = summary(backendAnswer(
        "<products/><warning>Upgrade &lt;img src=x onerror=alert(1)&gt; only to 2: "
        "https://kb.example/a?b=1&amp;c=&quot;&gt;&lt;script&gt;alert(2)&lt;/script&gt;</warning>"
        "<warning>  &lt;b&gt;starts like markup&lt;/b&gt;&#x0A;second line</warning>",
        "warning"));
    EXPECT_THAT(page,
                HasSubstr("<div class=\"msg-warning\">Upgrade &lt;img src=x onerror=alert(1)&gt; only to "
                          "2: <a href=\"https://kb.example/a?b=1&amp;c=\" target=\"_blank\">"
                          "https://kb.example/a?b=1&amp;c=</a>&quot;&gt;&lt;script&gt;alert(2)&lt;/script&gt;"
                          "\t</div>"));
    EXPECT_THAT(page,
                HasSubstr("<div class=\"msg-warning\">  &lt;b&gt;starts like markup&lt;/b&gt;<br/>\nsecond "
                          "line\t</div>"));
    EXPECT_THAT(page, Not(HasSubstr("<img src=x")));
    EXPECT_THAT(page, Not(HasSubstr("<script>alert")));
}

// The session id sent to the back end is the cookie's value after the "sessionID=" prefix, so the
// back end sees the browser's own session.
TEST_F(SummaryPageTest, RequestNamesTheSession) {
    summary(backendAnswer("<products/>"));
    EXPECT_THAT(server.backendRequests(),
                HasSubstr("<request> <command value=\"get_releases_list\" session_id=\"" +
                          cookie.substr(std::string("sessionID=").size()) + "\" /></request>"));
}

} // namespace
