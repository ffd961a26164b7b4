/*
 * Checks the product selection page of the web wizard, rendered from the back end's
 * get_releases_list answer, which the fixture reads from a file each test can rewrite. Tests look
 * for fragments of the page: which releases are offered and preselected, the warnings for empty
 * lists, how names are escaped in HTML, JSON and URLs, and the compatibility notices. The last
 * test posts a selection with the page's CSRF token and checks both the request sent on and the
 * redirect.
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
using webuitest::csrfToken;
using webuitest::WizardServer;

const char* const productsSecret = "productssecretproductssecret";

class ProductsPageTest : public ::testing::Test {
protected:
    ProductsPageTest()
        : server({"WEB_SECRET=" + std::string(productsSecret),
                  "ANSWER_get_releases_list=" + dir.file("releases.xml")}),
          cookie(webuitest::logIn(server, productsSecret)) {}

    // Writes the releases answer, then renders url, /iup.html by default. The status is checked,
    // but the body is returned either way.
    std::string page(const std::string& answerText, const std::string& url = "/iup.html") {
        testsupport::writeFile(dir.file("releases.xml"), answerText);
        const httpdtest::Reply reply = server.request("GET", url, cookie);
        EXPECT_EQ(reply.status(), 200);
        return reply.body;
    }

    testsupport::TempDir dir;
    WizardServer server;
    const std::string cookie;
};

TEST_F(ProductsPageTest, ListsNewerReleasesOfEachProduct) {
    // Passes a unit parameter instead of writing releases.xml through page().
    const httpdtest::Reply reply = server.request("GET", "/iup.html?unit=releases.xml", cookie);
    const std::string& body = reply.body;
    for (const char* text : {
             "<h2>Select the products you want to install or upgrade:</h2>",
             // installed 1.0: only the upgrade is offered, the installed codename is named
             "<tr id=\"row_moxel\">",
             "<b><bdi>Product moxel One</bdi></b><br />Version <bdi>1.0</bdi>",
             "Upgrade to:</th><td><select name=\"rel_moxel\" id=\"rels_moxel\" disabled>\n"
             "                    <option value=\"m2\" selected=\"\" dir=\"auto\">Product moxel Two "
             "(beta)</option>\n</select>",
             "id=\"checker_moxel\" data-word=\"moxel\" checked />",
             // not installed: both releases, the selected one preselected
             "<option value=\"t1\" dir=\"auto\">Product tools Old (stable)</option>",
             "<option value=\"t2\" selected=\"\" dir=\"auto\">Product tools New (stable)</option>",
             "<img class=\"icon\" src=\"/images/icon_default_product_disabled.png\" "
             "data-icon=\"/get_disabled_product_icon?prod_id=tools\" alt=\"\">",
             "name=\"customer_feedback_required\" value=\"1\"",
         })
        EXPECT_THAT(body, HasSubstr(text));
    // Release m1 must not be offered, and there must be no pagewright row, no installation type
    // list and no warning block.
    for (const char* text : {"value=\"m1\"", "row_pagewright", "id=\"itypes_", "msg-warning"})
        EXPECT_THAT(body, Not(HasSubstr(text)));
    // The same unit on installation_types.html gives the page its other heading.
    EXPECT_THAT(server.request("GET", "/installation_types.html?unit=releases.xml", cookie).body,
                HasSubstr("<h2>Select installation types for the products:</h2>"));
}

TEST_F(ProductsPageTest, DefaultReleaseAndEmptyLists) {
    struct Case {
        const char* what;
        std::string body;
        // Versions compare as numbers, not as text: 18.0 is chosen, where a text comparison would
        // pick 9. In the second case the named option is the last before the select closes, so the
        // release without a codename is not listed.
        std::string expected;
    } cases[] = {
        {"highest version without a selected one",
         "<products><product name=\"P\" id=\"p\"><releases>"
         "<release id=\"a\" version=\"17.5\" codename=\"A\"/><release id=\"b\" version=\"18.0\" "
         "codename=\"B\"/>"
         "<release id=\"c\" version=\"9\" codename=\"C\"/></releases></product></products>",
         "<option value=\"b\" selected=\"\" dir=\"auto\">18.0</option>"},
        {"a release lacking its codename is left out",
         "<products><product name=\"P\" id=\"p\"><releases><release id=\"a\" version=\"1\"/>"
         "<release id=\"b\" version=\"2\" codename=\"B\" name=\"Bee\"/></releases></product></products>",
         ">Bee</option>\n</select>"},
        {"no product at all", "<products/>",
         "<div class=\"msg-warning\">There are no suitable product versions."},
        {"nothing newer than installed",
         "<products customer_feedback_required=\"true\"><product name=\"P\" id=\"p\" current_version=\"2\">"
         "<releases><release id=\"a\" version=\"2\" codename=\"A\"/></releases></product></products>",
         "<div class=\"msg-warning\">You already have the latest product versions installed."},
    };
    for (const Case& c : cases)
        EXPECT_THAT(page(backendAnswer(c.body)), HasSubstr(c.expected)) << c.what;
    // These two checks depend on the order of cases. cases[3] sets customer_feedback_required, so
    // customer_feedback_enabled appears. cases[2] lacks it, so no customer_feedback field appears
    // at all.
    EXPECT_THAT(page(backendAnswer(cases[3].body)), HasSubstr("customer_feedback_enabled"));
    EXPECT_THAT(page(backendAnswer(cases[2].body)), Not(HasSubstr("customer_feedback")));
}

TEST_F(ProductsPageTest, HostileNamesAndTypesStayInsideTheirStrings) {
    const std::string body = page(backendAnswer(
        "<products><product name=\"Don't &lt;b&gt;\" id=\"a'b&quot;c d\"><releases>"
        "<release id=\"r'1\" version=\"1\" codename=\"C\" name=\"N&amp;&lt;i&gt;\" selected=\"true\">"
        "<installation_types>"
        "<type name=\"Don't\" description=\"Two&#x0A;lines &lt;b&gt;&amp; &quot;q&quot; '\"/>"
        "<type name=\"&lt;/script&gt;\" description=\"x\"/>"
        "<type name=\"no description\"/>"
        "</installation_types></release></releases></product></products>"));
    for (const char* text : {
             "<tr id=\"row_a&apos;b&quot;c d\">",
             // the box's word of "selected_products" is quoted for the list, then for the attribute
             "data-word=\"&quot;a&apos;b\\&quot;c d&quot;\" disabled />",
             "<b><bdi>Don&apos;t &lt;b&gt;</bdi></b>",
             "<bdi>N&amp;&lt;i&gt;</bdi> <select name=\"rel_a&apos;b&quot;c d\" id=\"rels_a&apos;b&quot;c "
             "d\" disabled "
             "hidden>",
             "data-icon=\"/get_disabled_product_icon?prod_id=a%27b%22c%20d\" alt=\"\">",
             // the types of each release as JSON strings inside the attribute
             "id=\"itypes_a&apos;b&quot;c d\" data-types=\"{&quot;r&apos;1&quot;: [[&quot;Don&apos;t&quot;, "
             "&quot;Two\\u000Alines \\u003Cb\\u003E\\u0026 \\&quot;q\\&quot; &apos;&quot;], "
             "[&quot;\\u003C/script\\u003E&quot;, &quot;x&quot;]]}\" disabled>",
             "id=\"a&apos;b&quot;c d_itypes_desc\">Install the most used components</td>",
         })
        EXPECT_THAT(body, HasSubstr(text));
    // The type without a description leaves no trace of its name.
    EXPECT_THAT(body, Not(HasSubstr("no description")));
    EXPECT_EQ(body.find("<script>"), std::string::npos); // the page carries no script of its own
    // The type named </script> must not appear raw followed by a tag anywhere after the head.
    EXPECT_EQ(body.find("</script>\n<", body.find("</head>")), std::string::npos);
}

TEST_F(ProductsPageTest, CompatibilityNotice) {
    const std::string body = server.request("GET", "/iup.html?unit=bestwith.xml", cookie).body;
    EXPECT_THAT(
        body,
        HasSubstr("<li><bdi>Product moxel v.2.0</bdi> works better with <bdi>Product tools v.3.2</bdi>.<br />"
                  "You have selected: <bdi>Product tools v.3.1</bdi></li>\n"
                  "                  <li><bdi>Product tools v.3.1</bdi> works better with <bdi>Product moxel "
                  "v.1.0</bdi>."));
    // The notices name each better match and, in the first, the selected release; the other
    // product is not mentioned.
    EXPECT_THAT(body, Not(HasSubstr("pagewright")));
}

TEST_F(ProductsPageTest, PostSendsTheChoice) {
    // One 36-character token, read from a page with no products, serves both posts.
    const std::string token = csrfToken(page(backendAnswer("<products/>")));
    ASSERT_EQ(token.size(), 36u);
    struct Case {
        std::string form;
        // In the first form, gone, which has no rel_ field, is not sent; without
        // customer_feedback_enabled the flag is false, and without itypes the command is
        // product_selection. In the second, the quoted "a b" is one id, itypes switch the command
        // to installation_type_selection, preview_tools=true gives customize true, and ' becomes
        // &apos;.
        std::string request;
    } cases[] = {
        {"selected_products=moxel+tools+gone&rel_moxel=m2&rel_tools=t2&customer_feedback_required=1",
         "<command value=\"product_selection\" /><products customer_feedback_enabled=\"false\">"
         "<product id=\"moxel\" release_id=\"m2\" customize=\"false\" />"
         "<product id=\"tools\" release_id=\"t2\" customize=\"false\" /></products>"},
        {"selected_products=tools+%22a+b%22&rel_tools=t2&itypes_tools=Typical&preview_tools=true"
         "&rel_a+b=r%271&itypes_a+b=Don%27t&customer_feedback_required=1&customer_feedback_enabled=1",
         "<command value=\"installation_type_selection\" /><products customer_feedback_enabled=\"true\">"
         "<product id=\"tools\" release_id=\"t2\" installation_type=\"Typical\" customize=\"true\" />"
         "<product id=\"a b\" release_id=\"r&apos;1\" installation_type=\"Don&apos;t\" customize=\"false\" />"
         "</products>"},
    };
    for (const Case& c : cases) {
        const httpdtest::Reply reply =
            server.request("POST", "/iup.html", cookie, c.form + "&csrf_token=" + token);
        EXPECT_EQ(reply.status(), 303) << c.form;
        // Each accepted choice redirects to the summary page.
        EXPECT_EQ(reply.header("Location"), "/summary.html");
        EXPECT_THAT(server.backendRequests(),
                    HasSubstr("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?><request>" +
                              c.request + "</request>\n"));
    }
}

} // namespace
