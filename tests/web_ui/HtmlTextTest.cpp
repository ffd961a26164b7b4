/*
 * Pins down the HTML text helpers: escaping for element text and attributes, turning http and
 * https addresses into links, percent-encoding URL parts, accepting a value as a web address, and
 * cutting long source texts at shown_text_limit. Every table pairs an input with its exact
 * expected output.
 */
#include "web_ui/HtmlText.h"

#include <gtest/gtest.h>

namespace {

// \n, \r and \n\r each give one <br/> and a newline, but \r\n gives two. Control bytes become hex
// references, and an existing entity is escaped again.
TEST(HtmlTextTest, EscapesMarkupAndLineEnds) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"a<b>&\"'", "a&lt;b&gt;&amp;&quot;&apos;"},
        {"Don't", "Don&apos;t"},
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"a\nb", "a<br/>\nb"},
        {"a\n\rb", "a<br/>\nb"},
        {"a\r\nb", "a<br/>\n<br/>\nb"},
        {"a\rb", "a<br/>\nb"},
        {"tab\x01", "tab&#x01;"},
        {"&#x3C;", "&amp;#x3C;"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(html_text::escapeHtml(c.text), c.expected) << c.text;
}

TEST(HtmlTextTest, TextWithLinksIsEscapedAroundAndInsideItsLinks) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"see http://example.com/a?b=1&c=2 now",
         "see <a href=\"http://example.com/a?b=1&amp;c=2\" "
         "target=\"_blank\">http://example.com/a?b=1&amp;c=2</a> now"},
        {"https://x.org/p\"onclick",
         "<a href=\"https://x.org/p\" target=\"_blank\">https://x.org/p</a>&quot;onclick"},
        {"no link ftp://x", "no link ftp://x"},
        {"a http://1 b https://2", "a <a href=\"http://1\" target=\"_blank\">http://1</a> b "
                                   "<a href=\"https://2\" target=\"_blank\">https://2</a>"},
        // Markup around an address, and an address that tries to leave its attribute, stay text.
        {"<img src=x onerror=alert(1)> https://kb.example/\"><script>x</script>\nnext",
         "&lt;img src=x onerror=alert(1)&gt; <a href=\"https://kb.example/\" target=\"_blank\">"
         "https://kb.example/</a>&quot;&gt;&lt;script&gt;x&lt;/script&gt;<br/>\nnext"},
        {"javascript:alert(1)", "javascript:alert(1)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(html_text::textWithLinks(c.text), c.expected) << c.text;
}

// A text of the source of any length fits a page: it is cut at the limit, never inside a character,
// and what is shown is escaped, links included.
TEST(HtmlTextTest, LongTextsAreCutAtACharacterBoundary) {
    // The limit counts source bytes before escaping: limit '<' characters become limit copies of
    // "&lt;". Any cut adds the ellipsis.
    const size_t limit = html_text::shown_text_limit;
    const std::string ellipsis = "\u2026";
    const std::string euro = "\u20AC";
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    } cases[] = {
        {"at the limit", std::string(limit, 'a'), std::string(limit, 'a')},
        {"one byte over", std::string(limit + 1, 'a'), std::string(limit, 'a') + ellipsis},
        {"megabytes", std::string(2 << 20, '<'),
         [&] {
             std::string shown;
             for (size_t i = 0; i < limit; ++i)
                 shown += "&lt;";
             return shown + ellipsis;
         }()},
        {"a character across the limit", std::string(limit - 1, 'a') + euro + "b",
         std::string(limit - 1, 'a') + ellipsis},
        {"a character ending at the limit", std::string(limit - 3, 'a') + euro + "b",
         std::string(limit - 3, 'a') + euro + ellipsis},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(html_text::escapeHtml(c.text), c.expected);
        EXPECT_EQ(html_text::textWithLinks(c.text), c.expected);
    }
    // An overlong address is cut inside the link: href and link text both hold its first limit
    // bytes, and the ellipsis follows </a>.
    const std::string address = "https://kb.example/" + std::string(limit, 'x');
    EXPECT_EQ(html_text::textWithLinks(address), "<a href=\"" + address.substr(0, limit) +
                                                     "\" target=\"_blank\">" + address.substr(0, limit) +
                                                     "</a>" + ellipsis);
}

// Newline and carriage return become hex references. Backslashes and UTF-8 sequences, line and
// paragraph separators included, pass unchanged.
TEST(HtmlTextTest, EscapesForAttributes) {
    struct Case {
        const char* text;
        const char* attribute;
    } cases[] = {
        {"plain_id9", "plain_id9"},
        {"Don't", "Don&apos;t"},
        {"a\"b", "a&quot;b"},
        {"</script><b>&amp;", "&lt;/script&gt;&lt;b&gt;&amp;amp;"},
        {"two\nlines\r", "two&#x0A;lines&#x0D;"},
        {"back\\slash", "back\\slash"},
        {"x-y.z $", "x-y.z $"},
        {"line\xE2\x80\xA8sep\xE2\x80\xA9", "line\xE2\x80\xA8sep\xE2\x80\xA9"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(html_text::escapeAttribute(c.text), c.attribute) << c.text;
}

TEST(HtmlTextTest, UrlPartsAndWebAddresses) {
    struct Case {
        const char* text;
        const char* component;
        const char* address;
    } cases[] = {
        {"moxel-1.0_x~", "moxel-1.0_x~", ""},
        {"a b&c='d'\"", "a%20b%26c%3D%27d%27%22", ""},
        {"caf\xC3\xA9/?#", "caf%C3%A9%2F%3F%23", ""},
        {"https://notes.example/?a=1&b=\"2\"", "https%3A%2F%2Fnotes.example%2F%3Fa%3D1%26b%3D%222%22",
         "https://notes.example/?a=1&amp;b=&quot;2&quot;"},
        {"HTTP://x.example/'", "HTTP%3A%2F%2Fx.example%2F%27", "HTTP://x.example/&apos;"},
        {"javascript:alert(1)//http://", "javascript%3Aalert%281%29%2F%2Fhttp%3A%2F%2F", ""},
        {" http://lead.example/", "%20http%3A%2F%2Flead.example%2F", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(html_text::encodeUrlComponent(c.text), c.component) << c.text;
        EXPECT_EQ(html_text::webAddressAttribute(c.text), c.address) << c.text;
    }
}

} // namespace
