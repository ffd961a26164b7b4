/*
 * Tests the three component pages of the wizard: installing, updating, and adding or removing
 * components. It checks what each page asks the back end and how answers render, with fixtures
 * chosen by the unit query. It checks how hostile text is escaped in the JSON products block and
 * the dependency lists, and how a posted form becomes one component_selection request. Helpers log
 * in with this file's secret, cut text between two markers, and take the last component_selection
 * out of server.backendRequests(), the full record of requests sent. Posts go through postForm,
 * which first loads the page for its csrf token.
 */
#include "tests/web_ui/WizardServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using webuitest::occurrences;
using webuitest::sessionCookie;
using webuitest::WizardServer;

const char* const componentsSecret = "componentspagesecret00000000";

std::string secretEnvironment() {
    return std::string("WEB_SECRET=") + componentsSecret;
}

// The first GET gives a visitor cookie; the secret request sets a new cookie, which is the
// logged-in session.
std::string logIn(WizardServer& server) {
    const std::string visitor = sessionCookie(server.request("GET", "/"));
    return sessionCookie(server.request("GET", std::string("/?secret=") + componentsSecret, visitor));
}

// Returns the text after the first start up to the next end, e.g. between("a[b]c", "[", "]") gives
// "b". A missing start yields a marked string so that comparisons fail readably, and a missing end
// yields the rest of the text.
std::string between(const std::string& text, const std::string& start, const std::string& end) {
    const size_t from = text.find(start);
    if (from == std::string::npos)
        return "<missing " + start + ">";
    const size_t to = text.find(end, from + start.size());
    return text.substr(from + start.size(),
                       to == std::string::npos ? std::string::npos : to - from - start.size());
}

// The JSON inside the page's products_config script element.
std::string productsConfigOf(const std::string& page) {
    return between(page, "<script type=\"application/json\" id=\"products_config\">", "</script>");
}

// The last "component_selection" the back end received, from "<command" to "</request>".
std::string lastSelection(const WizardServer& server) {
    const std::string requests = server.backendRequests();
    const size_t start = requests.rfind("<command value=\"component_selection\"");
    // When no selection was sent, start is npos and the line below returns "" before end is used.
    // The returned text stops before "</request>".
    const size_t end = requests.find("</request>", start);
    return start == std::string::npos ? "" : requests.substr(start, end - start);
}

// For each page kind: exactly one command, header class, heading, back button, legend, caption,
// update-mode attributes and cancel button. Without a unit query the products block is the empty
// object, and nothing marks a dependency warning or old patch.
TEST(ComponentsPageTest, EachKindAsksItsCommandAndSetsItsTexts) {
    struct Case {
        const char* url;
        const char* command;
        const char* header;
        const char* intro;
        bool backShown;
        bool legend;
        bool legendUpdates;
        const char* caption;
        const char* modes;
        const char* cancel;
    } cases[] = {
        {"/select_components.html", "get_components_list", "install_upgrade_product",
         "Install or Upgrade Moxel", true, true, true, "Select the components you want to install or update.",
         "false\" data-update-by-default=\"true",
         "data-confirm=\"Product installation was not finished.&#x0A;Cancel anyway?\">Cancel "
         "installation</button>"},
        {"/update_components.html", "get_components_for_update", "update_components",
         "Update Product Components", false, false, false,
         "Below is a list of components for which updates are available.",
         "true\" data-update-by-default=\"true",
         "data-confirm=\"The updating of components was not finished.&#x0A;Cancel anyway?\">Cancel "
         "updating</button>"},
        {"/add_components.html", "get_components_for_update", "add_remove_components",
         "Add and Remove Product Components", false, true, false,
         "Select the components that you want to install or remove.",
         "false\" data-update-by-default=\"false",
         "data-confirm=\"The addition or removal of components was not finished.&#x0A;Cancel anyway?\">"
         "Cancel modifying</button>"},
    };
    WizardServer server({secretEnvironment()});
    const std::string cookie = logIn(server);
    for (const Case& c : cases) {
        const std::string before = server.backendCommands();
        const httpdtest::Reply reply = server.request("GET", c.url, cookie);
        const std::string& page = reply.body;
        ASSERT_EQ(reply.status(), 200) << c.url;
        // Exactly one command per page load, followed by a newline.
        EXPECT_EQ(server.backendCommands().substr(before.size()), std::string(c.command) + "\n") << c.url;
        EXPECT_NE(page.find(std::string("<div id=\"header\" class=\"") + c.header + "\">"),
                  std::string::npos);
        EXPECT_NE(page.find(std::string("<h1>") + c.intro + "</h1>"), std::string::npos) << c.url;
        // Only the install page shows the history back button; the others carry it hidden.
        EXPECT_NE(page.find(std::string("data-history-back ") + (c.backShown ? ">" : "hidden>")),
                  std::string::npos)
            << c.url;
        EXPECT_EQ(page.find("class=\"legend\"") != std::string::npos, c.legend) << c.url;
        EXPECT_EQ(page.find("images/mixed.png") != std::string::npos, c.legendUpdates) << c.url;
        EXPECT_NE(between(page, "id=\"components_caption\">", "</p>").find(c.caption), std::string::npos);
        EXPECT_NE(page.find(std::string("data-update-mode=\"") + c.modes + "\""), std::string::npos) << c.url;
        // Cancel posts the form to the clear page, which resets the back end.
        EXPECT_NE(page.find(std::string("formaction=\"/clear.html\"\n                        ") + c.cancel),
                  std::string::npos)
            << c.url;
        EXPECT_EQ(productsConfigOf(page), "{\n}") << c.url;
        EXPECT_NE(page.find("id=\"continue_button\" value=\"Continue\" >"), std::string::npos) << c.url;
        EXPECT_EQ(page.find("id=\"dependencies_warning\""), std::string::npos) << c.url;
        EXPECT_EQ(page.find("force_old_patch"), std::string::npos) << c.url;
        // The token is 36 characters, the length of the UUID-form tokens posted elsewhere.
        EXPECT_EQ(between(page, "name=\"csrf_token\" value=\"", "\"").size(), 36u) << c.url;
    }
}

TEST(ComponentsPageTest, ProductsConfigEscapesEveryTextAndKeepsTheNesting) {
    WizardServer server({secretEnvironment()});
    const std::string page =
        server.request("GET", "/add_components.html?unit=components-hostile.xml", logIn(server)).body;
    EXPECT_EQ(
        productsConfigOf(page),
        "{\n"
        "\"p&quot;1\": {\n"
        " \"name\": \"Pro &quot;duct&quot; &lt;\\/script&gt;\",\n"
        " \"uninstall\": true,\n"
        " \"components\": [\n"
        "    { \"type\": \"component\", \"id\": \"a&apos;b c\", \"name\": \"Say &quot;hi&quot;, "
        "it&apos;s<br>\\nnew "
        "&lt;\\/script&gt;&lt;script&gt;alert(1)&lt;\\/script&gt; back\\\\slash \\u2028end\", \"action\": "
        "\"install\", \"installed\": false, \"required\": false, \"uninstallSupport\": true, "
        "\"markedForInstall\": true, \"markedForRemove\": false},\n"
        "  { \"type\": \"group\", \"id\": \"outer\", \"name\": \"outer &amp; more\", \"components\": [\n"
        "   { \"type\": \"radiogroup\", \"id\": \"alt\", \"name\": \"alt\", \"selected\": true, "
        "\"components\": [\n"
        "  { \"type\": \"group\", \"id\": \"inner\", \"name\": \"inner\", \"components\": [\n"
        "    { \"type\": \"component\", \"id\": \"deep\", \"name\": \"deep\", \"action\": \"up2date\", "
        "\"installed\": true, \"required\": true, \"uninstallSupport\": false, \"markedForInstall\": true, "
        "\"markedForRemove\": false}  ]\n"
        "  }  ]\n"
        "   }  ]\n"
        "  } ]\n"
        "}\n"
        ",\n"
        "\"bare\": {\n"
        " \"name\": \"bare\",\n"
        " \"uninstall\": false,\n"
        " \"components\": [\n"
        " ]\n"
        "}\n"
        "}");
    // Only the page's own scripts and its data block exist, however the texts read.
    EXPECT_EQ(occurrences(page, "<script"), 3u);
    EXPECT_EQ(occurrences(page, "</script>"), 3u);
    // The fixture's image tag appears only escaped.
    EXPECT_EQ(page.find("<img src=x"), std::string::npos);
}

TEST(ComponentsPageTest, WarningShowsEscapedDependencyListsAndTheOldPatchQuestion) {
    struct Case {
        const char* unit;
        std::vector<std::pair<const char*, const char*>> lists; // element id, list text
    } cases[] = {
        {"components-hostile.xml",
         {{"dependencies_add", "<bdi>Needs &lt;img src=x onerror=alert(1)&gt; &amp; &quot;more&quot;</bdi>"},
          {"dependencies_conflict", "<bdi>Clash &apos;it&apos;</bdi>"}}},
        {"dependencies-info.xml",
         {{"dependencies_add", "<bdi>mail description</bdi>"},
          {"dependencies_remove", "<bdi>apache description</bdi>"},
          {"dependencies_denied_remove", "<bdi>agent description</bdi>"},
          {"dependencies_conflict",
           "<bdi>base description</bdi>, <bdi>webmail &lt;&amp;&gt; &quot;rc&quot; description</bdi>"}}},
    };
    WizardServer server({secretEnvironment()});
    const std::string cookie = logIn(server);
    for (const Case& c : cases) {
        const std::string page =
            server.request("GET", std::string("/select_components.html?unit=") + c.unit, cookie).body;
        // One paragraph per non-empty list, so a kind of dependency without entries adds no
        // paragraph.
        EXPECT_NE(page.find("id=\"dependencies_warning\""), std::string::npos) << c.unit;
        EXPECT_EQ(occurrences(page, "<p id=\"dependencies_"), c.lists.size()) << c.unit;
        // Each list sits in <strong> inside its paragraph, with every item in <bdi> and items
        // joined by ", ", e.g. the conflict list of the second fixture.
        for (const auto& list : c.lists)
            EXPECT_EQ(between(page, std::string("<p id=\"") + list.first + "\">", "</p>")
                              .find(std::string("<strong>") + list.second + "</strong>") != std::string::npos,
                      true)
                << c.unit << " " << list.first << "\n"
                << page;
    }
    // The hostile fixture asks whether to reinstall an old patch: a hidden mark plus a checkbox.
    // The plain components fixture asks nothing.
    const std::string hostile =
        server.request("GET", "/select_components.html?unit=components-hostile.xml", cookie).body;
    EXPECT_NE(hostile.find("<input type=\"hidden\" name=\"force_old_patch_mark\" value=\"true\">"),
              std::string::npos);
    EXPECT_NE(hostile.find("name=\"force_old_patch\" id=\"force_old_patch\" value=\"true\""),
              std::string::npos);
    const std::string golden =
        server.request("GET", "/select_components.html?unit=components.xml", cookie).body;
    EXPECT_EQ(golden.find("force_old_patch"), std::string::npos);
}

// The error text is escaped, no product is listed, the caption is empty and Continue is disabled.
TEST(ComponentsPageTest, BackEndErrorShowsTheMessageWithoutProductsAndLocksContinue) {
    WizardServer server({secretEnvironment()});
    const std::string page =
        server.request("GET", "/update_components.html?unit=components-error.xml", logIn(server)).body;
    EXPECT_NE(page.find("<div class=\"msg-error\">releases not &lt;b&gt;selected&lt;/b&gt; yet"),
              std::string::npos)
        << page;
    EXPECT_EQ(productsConfigOf(page), "{\n}");
    EXPECT_NE(page.find("id=\"continue_button\" value=\"Continue\" disabled>"), std::string::npos);
    EXPECT_EQ(between(page, "id=\"components_caption\">", "</p>"), "");
}

// Posts the page's form as a browser encodes it; the reply.
httpdtest::Reply postForm(WizardServer& server, const std::string& cookie, const std::string& fields) {
    // Loads the page first so the post carries the session's current token.
    const std::string page = server.request("GET", "/select_components.html", cookie).body;
    const std::string token = between(page, "name=\"csrf_token\" value=\"", "\"");
    return server.request("POST", "/select_components.html", cookie, "csrf_token=" + token + "&" + fields);
}

// product_list names products separated by spaces. <product>_components lists each one's
// components, and <product>_<component> gives a component's state, with an empty state leaving
// that component out. force_old_patch_mark adds reinstall_old_patch, confirmed only with
// force_old_patch; force_old_patch alone adds nothing. An id containing a double quote is written
// in a single-quoted attribute.
TEST(ComponentsPageTest, SubmitSendsOneComponentSelectionBuiltFromTheFields) {
    struct Case {
        std::string fields;
        std::string request;
    } cases[] = {
        {"product_list=moxel+tools&moxel_components=base+agent+mail&moxel_base=install&moxel_agent=remove"
         "&moxel_mail=&tools_components=",
         "<products><product id=\"moxel\"><components><component id=\"base\" state=\"install\" />"
         "<component id=\"agent\" state=\"remove\" /></components></product><product id=\"tools\">"
         "<components /></product></products>"},
        {"product_list=moxel&moxel_components=base&moxel_base=leave&force_old_patch_mark=true",
         "<reinstall_old_patch confirm=\"false\" /><products><product id=\"moxel\"><components>"
         "<component id=\"base\" state=\"leave\" /></components></product></products>"},
        {"force_old_patch_mark=true&force_old_patch=true&product_list=",
         "<reinstall_old_patch confirm=\"true\" /><products />"},
        {"force_old_patch=true&product_list=", "<products />"},
        // Ids that need quoting in the lists and encoding in the field names.
        {"product_list=%22p%5C%221%22&p%221_components=%22webmail+%3C%26%3E+%5C%22rc%5C%22%22+%27a+b%27"
         "&p%221_webmail+%3C%26%3E+%22rc%22=install&p%221_a+b=remove",
         "<products><product id='p&quot;1'><components><component id='webmail &lt;&amp;&gt; "
         "&quot;rc&quot;' "
         "state=\"install\" /><component id=\"a b\" state=\"remove\" /></components></product></products>"},
    };
    WizardServer server({secretEnvironment()});
    const std::string cookie = logIn(server);
    for (const Case& c : cases) {
        const httpdtest::Reply reply = postForm(server, cookie, c.fields);
        EXPECT_EQ(reply.status(), 303) << c.fields;
        EXPECT_EQ(reply.header("Location"), "/summary.html");
        // The request is the command element followed directly by the built selection.
        EXPECT_EQ(lastSelection(server), "<command value=\"component_selection\" />" + c.request) << c.fields;
    }
}

TEST(ComponentsPageTest, MalformedListShowsTheErrorAndSendsNothing) {
    WizardServer server({secretEnvironment()});
    const std::string cookie = logIn(server);
    // A quoted name followed by more letters, once in the product list and once in a component
    // list, must be refused.
    for (const char* fields : {"product_list=%22a%22b", "product_list=moxel&moxel_components=%27x%27y"}) {
        const httpdtest::Reply reply = postForm(server, cookie, fields);
        // 200 with the error on the page instead of a 303, Continue disabled and no selection
        // sent.
        EXPECT_EQ(reply.status(), 200) << fields;
        EXPECT_NE(reply.body.find("<div class=\"msg-error\">"), std::string::npos) << fields;
        EXPECT_NE(reply.body.find("id=\"continue_button\" value=\"Continue\" disabled>"), std::string::npos);
        EXPECT_EQ(server.backendCommands().find("component_selection"), std::string::npos) << fields;
    }
}

TEST(ComponentsPageTest, FieldsLongerThanThePageTakesAreRefusedNotCut) {
    std::string many;
    // Joins "component0+component1+..." until the list reaches at least 2100 bytes, past the
    // 2045-byte limit for a list.
    for (int i = 0; many.size() < 2100; ++i)
        many += (many.empty() ? "" : "+") + std::string("component") + std::to_string(i);
    struct Case {
        std::string fields;
        const char* limit;
    } cases[] = {
        {"product_list=moxel&moxel_components=" + many + "&moxel_component0=install", "2045"},
        {"product_list=moxel&moxel_components=base&moxel_base=" + std::string(64, 'x'), "63"},
    };
    WizardServer server({secretEnvironment()});
    const std::string cookie = logIn(server);
    for (const Case& c : cases) {
        const httpdtest::Reply reply = postForm(server, cookie, c.fields);
        EXPECT_EQ(reply.status(), 200) << c.limit;
        EXPECT_NE(
            reply.body.find(std::string("<div class=\"msg-warning\">A value you entered is longer than ") +
                            c.limit + " bytes and was not sent."),
            std::string::npos)
            << reply.body;
        EXPECT_EQ(server.backendCommands().find("component_selection"), std::string::npos) << c.limit;
    }
    // One byte less is taken whole.
    const httpdtest::Reply fits = postForm(
        server, cookie, "product_list=moxel&moxel_components=base&moxel_base=" + std::string(63, 'x'));
    // 63 bytes fit: the post redirects and the whole state reaches the back end.
    EXPECT_EQ(fits.status(), 303);
    EXPECT_NE(lastSelection(server).find("state=\"" + std::string(63, 'x') + "\""), std::string::npos);
}

TEST(ComponentsPageTest, WarningAnswerToSubmitShowsTheSelectionAgain) {
    // component_selection is answered with the hostile fixture, which carries dependency warnings
    // and an old patch question.
    WizardServer server({secretEnvironment(), "ANSWER_component_selection=" MOXEL_SOURCE_DIR
                                              "/tests/fixtures/web/components-hostile.xml"});
    const httpdtest::Reply reply =
        postForm(server, logIn(server), "product_list=moxel&moxel_components=a&moxel_a=install");
    // Instead of redirecting, the page is shown again with the warning, the old patch mark and the
    // products from the answer.
    EXPECT_EQ(reply.status(), 200);
    EXPECT_NE(reply.body.find("id=\"dependencies_warning\""), std::string::npos);
    EXPECT_NE(reply.body.find("name=\"force_old_patch_mark\""), std::string::npos);
    EXPECT_NE(productsConfigOf(reply.body).find("\"p&quot;1\": {\n"), std::string::npos);
}

} // namespace
