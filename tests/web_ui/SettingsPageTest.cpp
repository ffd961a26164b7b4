#include "tests/web_ui/WizardServer.h"

#include "tests/support/TempDir.h"
#include "web_ui/HtmlText.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

namespace {

using webuitest::WizardServer;

const char* const settingsSecret = "settingssettingssettingssett";
// The prefix comes from the MOXEL_SOURCE_DIR build definition and is joined with fixture names in
// ANSWER_ variables.
const std::string fixtures = MOXEL_SOURCE_DIR "/tests/fixtures/web/";

// Declaration order matters: server must start before cookie is taken by logIn.
struct LoggedIn {
    explicit LoggedIn(const std::vector<std::string>& environment = {})
        : server(withSecret(environment)), cookie(webuitest::logIn(server, settingsSecret)) {}
    // Takes the environment by value so the caller's list is left unchanged; the secret is
    // appended last.
    static std::vector<std::string> withSecret(std::vector<std::string> environment) {
        environment.push_back(std::string("WEB_SECRET=") + settingsSecret);
        return environment;
    }
    httpdtest::Reply get(const std::string& target) { return server.request("GET", target, cookie); }
    httpdtest::Reply post(const std::string& target,
                          std::vector<std::pair<std::string, std::string>> fields) {
        // Every post first GETs the page for a current token, which goes in as the last form
        // field.
        fields.emplace_back("csrf_token", webuitest::csrfToken(get("/cp.html?unit=settings.xml")));
        return server.request("POST", target, cookie, webuitest::formBody(fields));
    }
    WizardServer server;
    const std::string cookie;
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// (product id, setting id, value) of each setting of a "set_component_params" request.
std::vector<std::tuple<std::string, std::string, std::string>> postedSettings(const std::string& request) {
    // Expects a root element with products, and inside each product a settings element. Triples
    // follow document order, product by product.
    TiXmlDocument document;
    document.Parse(request.c_str());
    std::vector<std::tuple<std::string, std::string, std::string>> settings;
    const TiXmlElement* products = document.RootElement()->FirstChildElement("products");
    for (const TiXmlElement* product = products->FirstChildElement("product"); product;
         product = product->NextSiblingElement("product"))
        for (const TiXmlElement* setting =
                 product->FirstChildElement("settings")->FirstChildElement("setting");
             setting; setting = setting->NextSiblingElement("setting"))
            settings.emplace_back(product->Attribute("id"), setting->Attribute("id"),
                                  setting->Attribute("value"));
    return settings;
}

TEST(SettingsPageTest, EveryKindWritesHostileTextsEscapedForItsContext) {
    // Served from a fixture through the unit parameter; the expected fragments below are taken
    // from it.
    LoggedIn browser;
    const httpdtest::Reply page = browser.get("/cp.html?unit=settings-hostile.xml");
    ASSERT_EQ(page.status(), 200);
    const char* const expected[] = {
        // product heading, product list and the component without description
        "<h3><bdi>Don&apos;t &lt;b&gt;&quot;Moxel&quot;&lt;/b&gt; &amp; co<br/>\ntwo</bdi></h3>",
        "name=\"product_list\" value=\"&quot;p&apos;1 \\&quot;x\\&quot;&quot; solo \"",
        "<fieldset><legend><bdi>c&lt;1&gt;</bdi></legend>",
        // text with an error: the value keeps its quotes and line end as references
        "<div class=\"label form-error\"><span class=\"field-name\"><bdi>&lt;i&gt;Name&lt;/i&gt; &amp; "
        "&quot;q&quot;"
        "</bdi></span><span class=\"field-value\"><input class=\"input-text\" type=\"text\" name=\"",
        "_t&apos;ext\" value=\"a&quot;b&apos; &lt;script&gt;alert(1)&lt;/script&gt; &amp;amp;&#x0A;end\" "
        "dir=\"auto\">",
        "<div class=\"form-error-description\"><bdi>bad &quot;value&quot; &lt;b&gt;</bdi></div>",
        // password never echoed
        "type=\"password\" name=\"p&apos;1 &quot;x&quot;_pw\" id=\"p&apos;1 &quot;x&quot;_pw\" value=\"\" "
        "dir=\"auto\">",
        // check boxes: only "true" ticks; the nested controls a box disables, as JSON in an attribute
        "name=\"p&apos;1 &quot;x&quot;_b&quot;ool\" id=\"p&apos;1 &quot;x&quot;_b&quot;ool\" value=\"true\" "
        "checked=\"\" data-disables=\"[&quot;p&apos;1 \\&quot;x\\&quot;_n&apos;ested&quot;, "
        "&quot;p&apos;1 \\&quot;x\\&quot;_in_group&quot;]\">",
        "name=\"p&apos;1 &quot;x&quot;_caps\" id=\"p&apos;1 &quot;x&quot;_caps\" value=\"true\">",
        // select: choices as attribute values and texts, the nested group of a choice, named for the script
        "<select name=\"p&apos;1 &quot;x&quot;_e&lt;num&gt;\" id=\"p&apos;1 &quot;x&quot;_e&lt;num&gt;\" "
        "data-nested-choices=\"[&quot;c&apos;2&quot;]\"><option value=\"c&apos;1\" dir=\"auto\">One &amp; "
        "&lt;1&gt;</option>"
        "<option value=\"c&apos;2\" selected=\"true\" dir=\"auto\">Two &quot;2&quot;</option></select>",
        "<div hidden id=\"p&apos;1 &quot;x&quot;_e&lt;num&gt;_c&apos;2\">\n<div class=\"label\">"
        "<span class=\"field-name\"><bdi>Deep</bdi></span>",
        // static text without its error, hidden value, the name rules
        "<div class=\"label\"><span class=\"field-name\"><bdi>Static</bdi></span><span "
        "class=\"field-value\"><span "
        "class=\"param\"><bdi>&lt;b&gt;static&lt;/b&gt; &amp; "
        "&apos;text&apos;</bdi></span></span></div>\n<input",
        "<input type=\"hidden\" name=\"p&apos;1 &quot;x&quot;_hid\" value=\"h&quot;idden &lt;x&gt;\">",
        "<span class=\"field-name\"><bdi>last</bdi></span>",
        "<span class=\"field-name\"><bdi>unnamed</bdi></span>",
        // every setting but static texts and untyped ones is listed, each id a word of its own
        "name=\"p&apos;1 &quot;x&quot;_parameters\" value=\"t&apos;ext pw b&quot;ool n&apos;ested in_group "
        "caps "
        "e&lt;num&gt; deep hid odd broken names unnamed \">",
        // the check boxes among them, an unticked one meaning "false"
        "name=\"p&apos;1 &quot;x&quot;_checkboxes\" value=\"b&quot;ool caps \">",
        // a product with its own settings only
        "<h3><bdi>Solo</bdi></h3>\n<fieldset class=\"no-legend\">",
        "<input type=\"hidden\" name=\"solo_parameters\" value=\"own \">",
    };
    // Fragments are matched independently, so their order on the page is not checked.
    for (const char* part : expected)
        EXPECT_TRUE(contains(page.body, part)) << part;
    const char* const absent[] = {"s3cret",  "<script>alert", "not shown", "Broken",         "no id",
                                  "1.2.3.4", "_broken",       "untyped",   "nested_static'", "onclick"};
    // A single match fails the test and names the fragment found.
    for (const char* part : absent)
        EXPECT_FALSE(contains(page.body, part)) << part;
    // The confirm text keeps its line break as a reference inside the attribute; the literal also
    // holds the template's line end and indentation.
    EXPECT_TRUE(contains(page.body, "formaction=\"/clear.html\"\n                        "
                                    "data-confirm=\"Product installation was not finished.&#x0A;Cancel "
                                    "anyway?\">"));
}

TEST(SettingsPageTest, PostSendsEveryListedSettingWithItsValue) {
    LoggedIn browser;
    // product_list quotes an id holding blanks and escapes its inner quotes with backslashes, so
    // it names the two products p'1 "x" and solo. The parameters list names blank, which is never
    // posted, and caps, which is listed as a check box but not posted.
    const httpdtest::Reply reply =
        browser.post("/cp.html", {{"product_list", "\"p'1 \\\"x\\\"\" solo"},
                                  {"p'1 \"x\"_parameters", "t'ext pw b\"ool caps e<num> blank"},
                                  {"p'1 \"x\"_checkboxes", "b\"ool caps"},
                                  {"p'1 \"x\"_t'ext", "a\"b' <script>&amp;\nend"},
                                  {"p'1 \"x\"_pw", "new \"pw\""},
                                  {"p'1 \"x\"_b\"ool", "true"},
                                  {"p'1 \"x\"_e<num>", "c'2"},
                                  {"solo_parameters", "own"},
                                  {"solo_own", "/srv/x y"}});
    // Success redirects to the summary page with 303.
    EXPECT_EQ(reply.status(), 303);
    EXPECT_EQ(reply.header("Location"), "/summary.html");

    const std::string requests = browser.server.backendRequests();
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?><request><command "
        "value=\"set_component_params\" /><products><product ";
    // Only the text from the head to the next line end is parsed, which is that one request.
    const size_t start = requests.find(head);
    ASSERT_NE(start, std::string::npos);
    const std::string request = requests.substr(start, requests.find('\n', start) - start);
    const std::vector<std::tuple<std::string, std::string, std::string>> expected = {
        {"p'1 \"x\"", "t'ext", "a\"b' <script>&amp;\nend"},
        {"p'1 \"x\"", "pw", "new \"pw\""},
        {"p'1 \"x\"", "b\"ool", "true"},
        {"p'1 \"x\"", "caps", "false"}, // unticked: not posted by the browser, and means no
        {"p'1 \"x\"", "e<num>", "c'2"},
        {"p'1 \"x\"", "blank", ""}, // not a check box: sent as it came
        {"solo", "own", "/srv/x y"},
    };
    EXPECT_EQ(postedSettings(request), expected);
    EXPECT_EQ(requests.substr(start + request.size(), 1), "\n"); // one request, then a line break
}

// A value as long as any the page shows whole is sent whole, such as a default of 3,000 bytes that a
// setting of max-length 3,010 allows; a longer one is refused, not cut.
TEST(SettingsPageTest, ValuesLongerThanTheFieldTakesAreRefusedNotCut) {
    LoggedIn browser;
    const std::string longest(16384, 'v');
    struct Case {
        std::string value;
        bool sent;
    } cases[] = {{std::string(3000, 'v'), true}, {longest, true}, {longest + "v", false}};
    for (const Case& c : cases) {
        // The offset of the command log before this post keeps earlier cases' commands out of the
        // search.
        const size_t before = browser.server.backendCommands().size();
        const httpdtest::Reply reply = browser.post(
            "/cp.html", {{"product_list", "moxel"}, {"moxel_parameters", "nick"}, {"moxel_nick", c.value}});
        const bool sent =
            browser.server.backendCommands().find("set_component_params", before) != std::string::npos;
        EXPECT_EQ(sent, c.sent) << c.value.size();
        if (c.sent) {
            EXPECT_EQ(reply.status(), 303);
            // A value of only 'v's needs no escaping, so it can be found as it was sent.
            EXPECT_TRUE(contains(browser.server.backendRequests(), "value=\"" + c.value + "\""));
        } else {
            EXPECT_EQ(reply.status(), 200);
            EXPECT_TRUE(contains(reply.body, "<div class=\"msg-warning\">A value you entered is longer than "
                                             "16384 bytes and was not sent. Please shorten it."))
                << c.value.size();
        }
    }
}

// A value as the browser reads it from the page: the attribute `value` after the field's name or id,
// with its references decoded.
std::string shownValue(const std::string& page, const std::string& field) {
    // The earliest of `id="field" value="` and `name="field" value="` wins, because find's npos is
    // the largest size_t. A field whose value attribute does not follow right after its id or name
    // gives "", as does an empty value.
    size_t start = std::string::npos;
    for (const char* attribute : {"id", "name"})
        start = std::min(start, page.find(std::string(attribute) + "=\"" + field + "\" value=\""));
    if (start == std::string::npos)
        return std::string();
    // 7 is the length of `value="`, so start lands on the value's first character.
    start = page.find("value=\"", start) + 7;
    TiXmlDocument document;
    // Wrapping the raw attribute text in a throwaway element lets TinyXML decode its references;
    // for example, "a&amp;b&#x0A;" comes back as "a&b\n".
    document.Parse(("<v a=\"" + page.substr(start, page.find('"', start) - start) + "\"/>").c_str());
    return document.RootElement()->Attribute("a");
}

// Models a text input, which drops CR and LF from its value.
std::string withoutLineBreaks(std::string text) {
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }),
               text.end());
    return text;
}

// Models how a browser posts a hidden value's line ends: "a\nb" becomes "a\r\nb".
std::string withCrLf(const std::string& text) {
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

// Defaults longer than the page shows whole, which their settings' max-length allows, are shown cut.
// Left as shown (a text field drops line breaks, a hidden field's come back as CR LF), the whole default
// is sent, as the back end has it; a cut value that was changed is refused, not sent.
TEST(SettingsPageTest, ACutDefaultLeftAsShownIsSentWhole) {
    // The three defaults exceed the 16,384-byte field size in a text field, a four-byte character
    // at the cut and a hidden field with line breaks.
    const std::string motd = "Hello.\n" + std::string(20000, 'v') + " THE END";
    // Cut at the start of a character four bytes long: 16,381 bytes and the ellipsis fill the field.
    const std::string emoji = std::string(16381, 'w') + "\xF0\x9F\x98\x80 THE END";
    const std::string token = "line\n" + std::string(17000, 't') + "\nTHE END";
    testsupport::TempDir dir;
    const std::string answer = dir.file("settings.xml");
    // The defaults go through escapeAttribute so their line breaks and characters reach the server
    // as the back end would hold them.
    testsupport::writeFile(
        answer, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><dizadizezeroz status=\"ok\">"
                "<products><product id=\"moxel\" name=\"Moxel\"><settings>"
                "<setting id=\"motd\" type=\"string\" value=\"" +
                    html_text::escapeAttribute(motd) + "\"/><setting id=\"emoji\" type=\"string\" value=\"" +
                    html_text::escapeAttribute(emoji) + "\"/><setting id=\"token\" type=\"hidden\" value=\"" +
                    html_text::escapeAttribute(token) +
                    "\"/></settings></product></products></dizadizezeroz>");
    // Routes the settings command to this file instead of a fixture.
    LoggedIn browser({"ANSWER_get_components_settings=" + answer});
    const std::string page = browser.get("/cp.html").body;
    const std::string shownMotd = withoutLineBreaks(shownValue(page, "moxel_motd"));
    const std::string shownEmoji = shownValue(page, "moxel_emoji");
    const std::string shownToken = withCrLf(shownValue(page, "moxel_token"));
    // These asserts confirm the page showed cut forms that begin as expected before they are
    // posted back.
    ASSERT_EQ(shownMotd.substr(0, 10), "Hello.vvvv");
    // 16,381 bytes and a three-byte ellipsis make exactly 16,384.
    ASSERT_EQ(shownEmoji.size(), 16384u);
    ASSERT_EQ(shownToken.substr(0, 7), "line\r\nt");

    struct Case {
        std::string what;
        std::string motd;
        bool sent;
    } cases[] = {
        {"left as shown", shownMotd, true},
        {"changed", "J" + shownMotd.substr(1), false},
        {"added to", shownMotd + "x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A request-log offset, not a command-log one, so the parsed XML comes from this post
        // only.
        const size_t before = browser.server.backendRequests().size();
        const httpdtest::Reply reply = browser.post("/cp.html", {{"product_list", "moxel"},
                                                                 {"moxel_parameters", "motd emoji token"},
                                                                 {"moxel_motd", c.motd},
                                                                 {"moxel_emoji", shownEmoji},
                                                                 {"moxel_token", shownToken}});
        const std::string requests = browser.server.backendRequests().substr(before);
        const size_t start = requests.find("<command value=\"set_component_params\"");
        EXPECT_EQ(start != std::string::npos, c.sent);
        if (c.sent) {
            EXPECT_EQ(reply.status(), 303);
            const std::vector<std::tuple<std::string, std::string, std::string>> expected = {
                {"moxel", "motd", motd}, {"moxel", "emoji", emoji}, {"moxel", "token", token}};
            // Searches back from the command for the start of the XML request that holds it.
            const size_t head = requests.rfind("<?xml", start);
            // The whole originals, not the shown cut texts, must reach the back end.
            EXPECT_EQ(postedSettings(requests.substr(head, requests.find('\n', start) - head)), expected);
        } else {
            EXPECT_EQ(reply.status(), 200);
            EXPECT_TRUE(contains(reply.body, "<div class=\"msg-warning\">A value you entered is longer than "
                                             "16384 bytes and was not sent. Please shorten it."));
        }
    }
}

// What is typed is sent as it was posted, the blanks, tabs and line breaks around it included, in a text
// field as in a password or a hidden value: the settings' own rules judge it. A value longer than a field
// takes is refused, with or without its blanks.
TEST(SettingsPageTest, TypedValuesAreSentAsPosted) {
    testsupport::TempDir dir;
    const std::string answer = dir.file("settings.xml");
    testsupport::writeFile(answer, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><dizadizezeroz status=\"ok\">"
                                   "<products><product id=\"moxel\" name=\"Moxel\"><settings>"
                                   "<setting id=\"port\" type=\"integer\" value=\"80\"/>"
                                   "<setting id=\"title\" type=\"string\" value=\"\"/>"
                                   "<setting id=\"pw\" type=\"password\" value=\"\"/>"
                                   "<setting id=\"token\" type=\"hidden\" value=\" h \"/>"
                                   "</settings></product></products></dizadizezeroz>");
    LoggedIn browser({"ANSWER_get_components_settings=" + answer});
    // The page is loaded once before posting, as a browser would load it.
    browser.get("/cp.html");
    const std::string longest(16384, 'v');
    // fields[3] below rewrites moxel_title, so the order of this list must stay as it is.
    const std::vector<std::pair<std::string, std::string>> form = {
        {"product_list", "moxel"}, {"moxel_parameters", "port title pw token"},
        {"moxel_port", " 8081 "},  {"moxel_title", "  My site  "},
        {"moxel_pw", "  p w  "},   {"moxel_token", " h "}};
    struct Case {
        std::string what;
        std::string title;
        bool sent;
    } cases[] = {
        {"blanks", "  My site  ", true},
        {"line breaks and tabs", "\t\r\nMy site\r\n", true},
        {"blanks only", "   ", true},
        {"longest with blanks", " \t" + longest + "\r\n ", false},
        {"longer than the form reads", "x" + std::string(40000, ' ') + "y", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<std::string, std::string>> fields = form;
        fields[3].second = c.title;
        const size_t before = browser.server.backendRequests().size();
        const httpdtest::Reply reply = browser.post("/cp.html", fields);
        const std::string requests = browser.server.backendRequests().substr(before);
        const size_t start = requests.find("<command value=\"set_component_params\"");
        // An assert, because the checks after it need the request to exist.
        ASSERT_EQ(start != std::string::npos, c.sent);
        if (!c.sent) {
            EXPECT_TRUE(contains(reply.body, "<div class=\"msg-warning\">A value you entered is longer than "
                                             "16384 bytes and was not sent."));
            continue;
        }
        EXPECT_EQ(reply.status(), 303);
        const std::vector<std::tuple<std::string, std::string, std::string>> expected = {
            {"moxel", "port", " 8081 "},
            {"moxel", "title", c.title},
            {"moxel", "pw", "  p w  "},
            {"moxel", "token", " h "}};
        const size_t head = requests.rfind("<?xml", start);
        EXPECT_EQ(postedSettings(requests.substr(head, requests.find('\n', start) - head)), expected);
    }
}

// A default shown with surrounding blanks and left untouched comes back as it was, and so do a password and
// a hidden value, whatever list of text fields a form names.
TEST(SettingsPageTest, ValuesWithSurroundingBlanksComeBackAsTheyWereWhateverTheFormLists) {
    testsupport::TempDir dir;
    const std::string answer = dir.file("settings.xml");
    testsupport::writeFile(answer, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><dizadizezeroz status=\"ok\">"
                                   "<products><product id=\"moxel\" name=\"Moxel\"><settings>"
                                   "<setting id=\"sep\" type=\"string\" value=\" | \"/>"
                                   "<setting id=\"pw\" type=\"password\" value=\"\"/>"
                                   "<setting id=\"token\" type=\"hidden\" value=\" h \"/>"
                                   "</settings></product></products></dizadizezeroz>");
    LoggedIn browser({"ANSWER_get_components_settings=" + answer});
    const std::string page = browser.get("/cp.html").body;
    // The default is shown with its blanks, not trimmed.
    ASSERT_NE(page.find("id=\"moxel_sep\" value=\" | \""), std::string::npos); // shown as it is
    const struct {
        std::string what;
        std::string texts;
    } cases[] = {
        {"only the text field listed", "sep "},
        {"password and hidden listed too", "sep pw token "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = browser.server.backendRequests().size();
        browser.post("/cp.html", {{"product_list", "moxel"},
                                  {"moxel_parameters", "sep pw token"},
                                  {"moxel_texts", c.texts},
                                  {"moxel_sep", " | "},
                                  {"moxel_pw", "  p w  "},
                                  {"moxel_token", " h "}});
        const std::string requests = browser.server.backendRequests().substr(before);
        const size_t start = requests.find("<command value=\"set_component_params\"");
        ASSERT_NE(start, std::string::npos);
        const size_t head = requests.rfind("<?xml", start);
        const std::vector<std::tuple<std::string, std::string, std::string>> expected = {
            {"moxel", "sep", " | "}, {"moxel", "pw", "  p w  "}, {"moxel", "token", " h "}};
        EXPECT_EQ(postedSettings(requests.substr(head, requests.find('\n', start) - head)), expected);
    }
}

// A default shown cut, to which a blank was typed, is not taken for a value of its own: it was not typed
// whole, and the default's rest is neither lost nor replaced by the ellipsis.
TEST(SettingsPageTest, ACutDefaultWithABlankTypedIsNotSentCut) {
    // Cut at the start of a character four bytes long: 16,381 bytes and the ellipsis fill the field.
    const std::string emoji = std::string(16381, 'w') + "\xF0\x9F\x98\x80 THE END";
    testsupport::TempDir dir;
    const std::string answer = dir.file("settings.xml");
    testsupport::writeFile(answer, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><dizadizezeroz status=\"ok\">"
                                   "<products><product id=\"moxel\" name=\"Moxel\"><settings>"
                                   "<setting id=\"emoji\" type=\"string\" value=\"" +
                                       html_text::escapeAttribute(emoji) +
                                       "\"/></settings></product></products></dizadizezeroz>");
    LoggedIn browser({"ANSWER_get_components_settings=" + answer});
    browser.get("/cp.html");
    // shownText gives the same cut text the page shows: 16,381 bytes and the ellipsis.
    const std::string shown = html_text::shownText(emoji);
    ASSERT_EQ(shown.size(), 16384u);
    const size_t before = browser.server.backendRequests().size();
    browser.post("/cp.html",
                 {{"product_list", "moxel"}, {"moxel_parameters", "emoji"}, {"moxel_emoji", shown + " "}});
    const std::string requests = browser.server.backendRequests().substr(before);
    const size_t start = requests.find("<command value=\"set_component_params\"");
    // Refusal is an accepted outcome; only a sent, cut value fails.
    if (start == std::string::npos)
        return; // refused as too long, as before: nothing lost
    const size_t head = requests.rfind("<?xml", start);
    const auto posted = postedSettings(requests.substr(head, requests.find('\n', start) - head));
    ASSERT_EQ(posted.size(), 1u);
    // If the value is sent, it must not be the cut text with the ellipsis and the typed blank.
    EXPECT_TRUE(std::get<2>(posted[0]) != shown) << "the cut text, ellipsis and all, replaced the default";
}

TEST(SettingsPageTest, RejectedSettingsComeBackMarkedWithTheEnteredValues) {
    // The fixture answers set_component_params with errors, so the page comes back with the
    // entered values.
    LoggedIn browser({"ANSWER_set_component_params=" + fixtures + "settings-bad-values.xml"});
    const httpdtest::Reply page = browser.post(
        "/cp.html",
        {{"product_list", "moxel"}, {"moxel_parameters", "theme nick"}, {"moxel_nick", "far too long"}});
    ASSERT_EQ(page.status(), 200);
    const char* const expected[] = {
        "<div class=\"msg-warning\">Some fields contain improper values. Please specify proper values.",
        "<div class=\"label form-error\"><span class=\"field-name\"><bdi>Theme</bdi></span>",
        "<div class=\"form-error-description\"><bdi>Bad Theme - The value must be one of: light, "
        "dark.</bdi></div>",
        "<div class=\"label form-error\"><span class=\"field-name\"><bdi>nick</bdi></span><span "
        "class=\"field-value\"><input "
        "class=\"input-text\" type=\"text\" name=\"moxel_nick\" id=\"moxel_nick\" value=\"far too long\" "
        "dir=\"auto\">",
        "<div class=\"form-error-description\"><bdi>Bad nick</bdi></div>",
        // a setting without an error text of its own is marked with the reason all the same
        "<div class=\"label form-error\"><span class=\"field-name\"><bdi>port</bdi></span>",
        "value=\"80o8\" dir=\"auto\"></span></div>\n<div class=\"form-error-description\"><bdi>The value "
        "must be a "
        "whole number.</bdi></div>",
        // a value beyond a bound says which
        "<div class=\"label form-error\"><span class=\"field-name\"><bdi>HTTP port</bdi></span>",
        "value=\"70000\" dir=\"auto\"></span></div>\n<div class=\"form-error-description\"><bdi>The value "
        "must "
        "be a whole number from 1 to 65535.</bdi></div>",
        "<div class=\"label\"><span class=\"field-name\"><bdi>never_set</bdi></span>",
        // the rejected enum text matches no choice, so none is preselected
        "<option value=\"light\" dir=\"auto\">Light</option><option value=\"dark\" "
        "dir=\"auto\">Dark</option>",
        "<input type=\"submit\" id=\"settings_submit\" value=\"Continue\" >",
    };
    for (const char* part : expected)
        EXPECT_TRUE(contains(page.body, part)) << part;
    // Counts every error description, so only the four rejected settings may carry one; never_set
    // must stay unmarked.
    size_t errorBlocks = 0;
    for (size_t at = page.body.find("form-error-description"); at != std::string::npos;
         at = page.body.find("form-error-description", at + 1))
        ++errorBlocks;
    EXPECT_EQ(errorBlocks, 4u);
}

TEST(SettingsPageTest, FailuresShowAnEmptyFormThatCannotBeSubmitted) {
    struct Case {
        const char* name;
        std::vector<std::string> environment;
        // An empty form makes the case a GET; otherwise the form is posted.
        std::vector<std::pair<std::string, std::string>> form; // empty: GET
        const char* message;
    } cases[] = {
        {"back end error",
         {"ANSWER_get_components_settings=" + fixtures + "backend-error.xml"},
         {},
         "<div class=\"msg-error\">releases not selected yet &lt;b&gt;<br/>\n\t</div>"},
        {"malformed list", {}, {{"product_list", "\"a\"b"}}, "<div class=\"msg-error\">"},
    };
    for (const Case& c : cases) {
        LoggedIn browser(c.environment);
        const httpdtest::Reply page =
            c.form.empty() ? browser.get("/cp.html") : browser.post("/cp.html", c.form);
        EXPECT_EQ(page.status(), 200) << c.name;
        EXPECT_TRUE(contains(page.body, c.message)) << c.name << page.body;
        // The submit button must be disabled, and the settings container must be empty apart from
        // its line breaks.
        EXPECT_TRUE(contains(page.body, "value=\"Continue\" disabled>")) << c.name;
        EXPECT_TRUE(contains(page.body, "<div class=\"settings-container\" id=\"settings_container\">\n\n"))
            << c.name;
        EXPECT_FALSE(contains(page.body, "All fields are required")) << c.name;
    }
}

// A product without a name ends in an error page with status 200 and no form.
TEST(SettingsPageTest, ProductWithoutNameEndsInTheInternalErrorPage) {
    LoggedIn browser;
    const httpdtest::Reply page = browser.get("/cp.html?unit=settings-no-name.xml");
    EXPECT_EQ(page.status(), 200);
    EXPECT_TRUE(contains(
        page.body, "Internal error occured:<br>\r\nBad response from backend: product name is missing.<br>"));
    EXPECT_FALSE(contains(page.body, "<form"));
}

} // namespace
