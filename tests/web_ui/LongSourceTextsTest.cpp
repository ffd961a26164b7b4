/*
 * Feeds back-end answers holding a text of over a megabyte into several wizard pages. It checks
 * that the text is cut at shown_text_limit wherever it lands: shown, handed to a script, or put
 * into an attribute. Each case writes its answer to a temporary file, starts a server whose
 * environment names that file for one command, logs in and fetches a single page.
 */
#include "tests/web_ui/WizardServer.h"

#include "tests/support/TempDir.h"
#include "web_ui/HtmlText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using webuitest::WizardServer;

const char* const longTextsSecret = "longtextlongtextlongtextlong";

// A text of the source far longer than a page shows, whose end must not reach the page.
const std::string longText = "Start. " + std::string(1024 * 1024, 'X') + " THE END";

// Places the long text between two XML fragments, so each case only spells out where in the answer
// the text goes.
std::string withLongText(const std::string& before, const std::string& after) {
    return webuitest::backendAnswer(before + longText + after);
}

// The texts that pages hand to their scripts and put into attributes are cut as the texts they show: at
// the same length, so that a page of the longest texts stays whole.
TEST(LongSourceTextsTest, TextsInScriptsAndAttributesAreCutAsShownTexts) {
    const struct {
        const char* what;
        const char* url;
        const char* command;
        std::string answer;
    } cases[] = {
        {"installation type description", "/installation_types.html", "get_releases_list",
         withLongText(
             "<products><product name=\"Moxel\" id=\"moxel\" selected=\"true\"><releases>"
             "<release id=\"m1\" version=\"1.0\" codename=\"One\" selected=\"true\" action=\"install\">"
             "<installation_types><type name=\"Full\" description=\"",
             "\" /></installation_types></release></releases></product></products>")},
        {"product name on the components page", "/select_components.html", "get_components_list",
         withLongText("<products><product id=\"moxel\" name=\"",
                      "\" action=\"install\"><components><component id=\"base\" action=\"install\" "
                      "installed=\"false\" description=\"Base\" /></components></product></products>")},
        {"component description", "/select_components.html", "get_components_list",
         withLongText("<products><product id=\"moxel\" name=\"Moxel\" action=\"install\"><components>"
                      "<component id=\"base\" action=\"install\" installed=\"false\" description=\"",
                      "\" /></components></product></products>")},
        {"text setting", "/cp.html", "get_components_settings",
         withLongText("<products><product id=\"moxel\" name=\"Moxel\"><components><component id=\"base\" "
                      "description=\"Base\"><settings><setting id=\"motd\" type=\"string\" value=\"",
                      "\"><name>Message</name></setting></settings></component></components></product>"
                      "</products>")},
        {"hidden setting", "/cp.html", "get_components_settings",
         withLongText("<products><product id=\"moxel\" name=\"Moxel\"><components><component id=\"base\" "
                      "description=\"Base\"><settings><setting id=\"motd\" type=\"hidden\" value=\"",
                      "\"><name>Message</name></setting></settings></component></components></product>"
                      "</products>")},
    };
    // The limit counts from the start of the text, so after the 7 bytes of "Start. " only limit
    // minus 7 X's may appear. Finding one X more anywhere means some copy was not cut.
    const size_t kept = html_text::shown_text_limit - std::string("Start. ").size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        testsupport::writeFile(dir.file("answer.xml"), c.answer);
        // Each case starts its own server, so the ANSWER_ entry for the case's command decides
        // which answer that page receives.
        WizardServer server({std::string("WEB_SECRET=") + longTextsSecret,
                             std::string("ANSWER_") + c.command + "=" + dir.file("answer.xml")});
        const httpdtest::Reply page = server.request("GET", c.url, webuitest::logIn(server, longTextsSecret));
        ASSERT_EQ(page.status(), 200);
        EXPECT_NE(page.body.find("Start. " + std::string(kept, 'X')), std::string::npos);
        EXPECT_EQ(page.body.find(std::string(kept + 1, 'X')), std::string::npos);
        // The tail must be gone, and the footer must still appear, showing the page was written to
        // its end despite the long input.
        EXPECT_EQ(page.body.find("THE END"), std::string::npos);
        EXPECT_NE(page.body.find("id=\"footer\""), std::string::npos) << "the page is whole";
    }
}

} // namespace
