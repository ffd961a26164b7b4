/*
 * Checks the wizard's install progress page and its poll endpoint against back-end answers that
 * each case writes to one file. The fixture's server reads that file for both get_progress and
 * get_progress_delta, so a single write serves whichever command a page issues. Page checks read a
 * product row through shownStates, which turns the hidden flags of its five state elements into a
 * string of 1s and 0s, and through finalButtonHidden. Poll checks compare the whole JSON body.
 * Escaping cases put XML-encoded ids, names and console text into the answer and look for the
 * markup each output context needs.
 */
#include "tests/web_ui/WizardServer.h"

#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using webuitest::backendAnswer;
using webuitest::WizardServer;

// Passed to the server as WEB_SECRET and to logIn, so both sides use the same string.
const char* const progressSecret = "progresssecretprogresssecret";

// Inputs are pasted in raw, so callers pass XML-encoded text. The default names carry the four
// attributes a row needs; one case drops codename and gets no row at all.
std::string
product(const std::string& id, const std::string& progress,
        const std::string& names = "name=\"P\" action=\"install\" version=\"1.0\" codename=\"One\"") {
    return "<product id=\"" + id + "\" " + names + ">" + progress + "</product>";
}

// The percentage defaults to "0", which is why a completed product built without one polls as
// "percentage": "0".
std::string progress(const std::string& status, const std::string& percentage = "0") {
    return "<progress status=\"" + status + "\" percentage=\"" + percentage + "\"/>";
}

// A server whose back end answers both progress commands from files the test rewrites per case.
class ProgressPagesTest : public ::testing::Test {
protected:
    // Members start in declaration order: dir first, so dir.file can name the answer file; then
    // server; then cookie, because logIn needs a running server.
    ProgressPagesTest()
        : server({"WEB_SECRET=" + std::string(progressSecret),
                  "ANSWER_get_progress=" + dir.file("progress.xml"),
                  "ANSWER_get_progress_delta=" + dir.file("progress.xml")}),
          cookie(webuitest::logIn(server, progressSecret)) {}

    // The answer is written before the request so the server reads this case's text. The status
    // check streams the answer so a failure shows which input caused it.
    httpdtest::Reply get(const std::string& url, const std::string& answerText) {
        testsupport::writeFile(dir.file("progress.xml"), answerText);
        const httpdtest::Reply reply = server.request("GET", url, cookie);
        EXPECT_EQ(reply.status(), 200) << answerText;
        return reply;
    }
    std::string progressPage(const std::string& answerText) {
        return get("/install_progress.html", answerText).body;
    }
    std::string percentage(const std::string& answerText) { return get("/percentage.html", answerText).body; }

    // Must stay declared above server, because the server's initializer calls dir.file.
    testsupport::TempDir dir;
    WizardServer server;
    const std::string cookie;
};

// Which of the five state elements of product "p" are shown, in the order waiting, started,
// in progress, completed, failed.
std::string shownStates(const std::string& page) {
    // Ids are checked in the order waiting, started, in progress, completed, failed, so position i
    // of the result belongs to the i-th id.
    std::string out;
    for (const char* id :
         {"\"p_waiting\"", "\"p_inprogress\"", "\"p_progress\"", "\"p_ok\"", "\"p_error\""}) {
        const size_t at = page.find(id);
        // One missing element means the row as a whole is taken as absent.
        if (at == std::string::npos)
            return "no row";
        // The text from the id to the next '>' is the rest of that element's opening tag. For
        // example, '"p_ok" hidden' holds " hidden" and gives '0'; '"p_waiting"' gives '1'.
        const size_t end = page.find('>', at);
        out += page.substr(at, end - at).find(" hidden") == std::string::npos ? '1' : '0';
    }
    return out;
}

// Matches only when hidden is the button's last attribute, written right before '>'.
bool finalButtonHidden(const std::string& page) {
    return page.find("id=\"successor\" hidden>") != std::string::npos;
}

// In the cases, the final button is hidden only while a product is waiting or in_progress. A page
// with no row leaves it shown.
TEST_F(ProgressPagesTest, RowShowsTheProductsStateAndTheFinalButtonWaitsForRunningProducts) {
    struct Case {
        std::string products;
        const char* shown;
        bool buttonHidden;
    } cases[] = {
        {product("p", progress("waiting")), "10000", true},
        {product("p", progress("started")), "01000", false},
        {product("p", progress("in_progress", "40")), "00100", true},
        {product("p", progress("completed", "100")), "00010", false},
        {product("p", progress("failed")), "00001", false},
        {product("p", progress("failed") + progress("started")), "01000", false},
        // Only the last progress counts, and it needs a status.
        {product("p", progress("completed") + "<progress percentage=\"5\"/>"), "no row", false},
        {product("p", progress("waiting"), "name=\"P\" action=\"install\" version=\"1.0\""), "no row", false},
        {product("p", ""), "no row", false},
    };
    for (const Case& c : cases) {
        // Each case rewrites the answer and reloads the page. The heading must appear even when no
        // row is drawn.
        const std::string page = progressPage(backendAnswer("<products>" + c.products + "</products>"));
        EXPECT_EQ(shownStates(page), c.shown) << c.products;
        EXPECT_EQ(finalButtonHidden(page), c.buttonHidden) << c.products;
        EXPECT_THAT(page, HasSubstr("Processed products:"));
    }
}

// Ids and names are written as the answer's XML holds them.
TEST_F(ProgressPagesTest, NamesAndLogTextAreEscapedForTheirContext) {
    struct Case {
        std::string idXml;
        std::string nameXml;
        std::string consoleXml;
        std::vector<std::string> shown;
        std::vector<std::string> absent;
    } cases[] = {
        {"a&quot;b&apos; c",
         "Name &lt;b&gt;",
         "",
         {"id=\"a&quot;b&apos; c_waiting\"", "id=\"a&quot;b&apos; c_filled_part\"",
          "data-icon=\"/get_enabled_product_icon?prod_id=a%22b%27%20c\"", "<bdi>Name &lt;b&gt; One</bdi>"},
         {"<b>", "a\"b"}},
        {"x&apos;);alert(1);(&apos;",
         "&lt;img src=x onerror=alert(1)&gt;&#x0A;&amp;",
         "",
         {"prod_id=x%27%29%3Balert%281%29%3B%28%27\"",
          "<bdi>&lt;img src=x onerror=alert(1)&gt;<br/>\n&amp; One</bdi>"},
         {"<img src=x", "x');alert"}},
        // The whole log as the back end sends it: a "<br />" before every line end.
        {"p",
         "P",
         "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp;amp;&lt;br /&gt;&#x0A;"
         "  col1    col2&lt;br /&gt;&#x0A;",
         {"<div class=\"console\" id=\"console\">&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; "
          "&amp;amp;&#x0A;  col1    col2&#x0A;</div>"},
         {"<script>alert", "&lt;br /&gt;"}},
    };
    // A name with a line-feed reference comes out as "<br/>" plus a line end. The id is
    // percent-encoded inside the icon URL and entity-encoded in element ids.
    for (const Case& c : cases) {
        const std::string names =
            "name=\"" + c.nameXml + "\" action=\"install\" version=\"1.0\" codename=\"One\"";
        // Every row uses status waiting, so the escaping cases differ only in id, name and console
        // text.
        const std::string page =
            progressPage(backendAnswer("<products>" + product(c.idXml, progress("waiting"), names) +
                                       "</products><console>" + c.consoleXml + "</console>"));
        for (const std::string& text : c.shown)
            EXPECT_THAT(page, HasSubstr(text)) << c.idXml;
        for (const std::string& text : c.absent)
            EXPECT_THAT(page, Not(HasSubstr(text))) << c.idXml;
    }
}

// The answer has status error and no products, so the error message is shown escaped and the table
// has no row.
TEST_F(ProgressPagesTest, BackEndErrorIsShownAboveAnEmptyTable) {
    const std::string page = progressPage(
        "<?xml version=\"1.0\" ?><dizadizezeroz status=\"error\" error_message=\"Lost &lt;lock&gt;\"/>");
    EXPECT_THAT(page, HasSubstr("<div class=\"msg-error\">Lost &lt;lock&gt;<br/>\n\t</div>"));
    EXPECT_EQ(shownStates(page), "no row");
    // With no row, the final button is left visible.
    EXPECT_FALSE(finalButtonHidden(page));
}

// The expected JSON is an array holding the product array, followed by an array with one output
// object when the console has text. Percentages are passed through unchanged, 150 included.
// Products without an id or a status are dropped without a stray comma. Answers that are errors,
// bad_page, empty or not answers give "[]".
TEST_F(ProgressPagesTest, PollAnswersValidJsonWithTheStatesAndTheNewConsoleText) {
    const std::string two = "<products>" + product("a", progress("in_progress", "33")) +
                            product("b", progress("in_progress", "150")) + "</products>";
    struct Case {
        const char* what;
        std::string answerText;
        const char* json;
    } cases[] = {
        {"two running, console", backendAnswer(two + "<console>\"line one\\nline two\"</console>"),
         R"([[{ "prodId": "a", "status": "in_progress", "percentage": "33" }, )"
         R"({ "prodId": "b", "status": "in_progress", "percentage": "150" }], )"
         R"([{ "output": "line one\u000Aline two" }]])"},
        {"skipped products leave no comma",
         backendAnswer("<products>" + product("a", progress("completed")) + product("b", "<progress/>") +
                       "<other/>" + product("c", "") + "</products>"),
         R"([[{ "prodId": "a", "status": "completed", "percentage": "0" }]])"},
        {"no percentage",
         backendAnswer("<products>" + product("a", "<progress status=\"started\"/>") + "</products>"),
         R"([[{ "prodId": "a", "status": "started" }]])"},
        {"no id", backendAnswer("<products><product><progress status=\"started\"/></product></products>"),
         "[[]]"},
        {"console without products or text", backendAnswer("<console/>"), "[[]]"},
        // The back end's script string: markup escaped, "<br>" before each line end.
        {"hostile console text",
         backendAnswer(
             "<console>\"say &amp;quot;hi&amp;quot; \\\\ \\/ &amp;lt;b&amp;gt; &amp;amp;amp;&lt;br&gt;\\n"
             "\\ttab\\f\xE2\x80\xA8\xE2\x80\xA9 &amp;apos;end\"</console>"),
         R"([[{ "output": "say \"hi\" \\ / \u003Cb\u003E \u0026amp;\u000A\u0009tab\u000C\u2028\u2029 'end" }]])"},
        {"hostile id and status",
         backendAnswer(
             "<products><product id=\"&quot;,]}\\\"><progress status=\"&lt;/script&gt;\"/></product>"
             "</products>"),
         R"([[{ "prodId": "\",]}\\", "status": "\u003C/script\u003E" }]])"},
        {"error", backendAnswer("", "error"), "[]"},
        {"no products", backendAnswer(""), "[]"},
        {"bad_page", backendAnswer("", "bad_page"), "[]"},
        {"not an answer", "<html/>", "[]"},
    };
    // The whole body is compared, so spacing in the JSON is part of the contract.
    for (const Case& c : cases)
        EXPECT_EQ(percentage(c.answerText), c.json) << c.what;
}

// bad_page is used to show that the poll answers plain text without redirecting.
TEST_F(ProgressPagesTest, PollReplyIsUncachedPlainText) {
    const httpdtest::Reply reply = get("/percentage.html", backendAnswer("", "bad_page"));
    EXPECT_EQ(reply.header("Content-Type"), "text/plain");
    EXPECT_EQ(reply.header("Pragma"), "No-cache");
    EXPECT_THAT(reply.header("Cache-Control"), HasSubstr("no-store, no-cache, must-revalidate"));
    EXPECT_EQ(reply.header("Location"), "");
    // The recorded back-end commands show the poll asks for the current page, then the delta, then
    // the current page again, in that order.
    EXPECT_EQ(server.backendCommands(), "get_current_page\nget_progress_delta\nget_current_page\n");
}

// Answers the back end wrote, read through "?unit=".
TEST_F(ProgressPagesTest, BackEndAnswersAreShown) {
    // The unit parameter makes the server read a back-end answer from a file instead of the temp
    // file.
    EXPECT_EQ(server.request("GET", "/percentage.html?unit=progress-running.xml", cookie).body,
              R"([[{ "prodId": "moxel", "status": "in_progress", "percentage": "33" }, )"
              R"({ "prodId": "tools", "status": "started", "percentage": "0" }], )"
              R"([{ "output": "line one\u000Aline two" }]])");
    const std::string page =
        server.request("GET", "/install_progress.html?unit=progress-waiting.xml", cookie).body;
    EXPECT_THAT(
        page,
        HasSubstr("<div class=\"console\" id=\"console\">Preparing &lt;packages&gt; &amp; keys&#x0A;</div>"));
    // The name and codename share one bdi, followed by the version in its own span.
    EXPECT_THAT(page, HasSubstr("<bdi>Product tools New</bdi> <span>Version <bdi>3.2</bdi></span>"));
    EXPECT_TRUE(finalButtonHidden(page));
}

} // namespace
