/*
 * Checks how the web wizard serves product icons that the back end returns as base64 in a
 * get_product_icon answer. The fixture points that answer at a file each call rewrites, requests
 * the enabled or disabled icon URL with a logged-in cookie, and checks the image headers and
 * bytes. Tests cover decoding, which content types pass, how the request names product and
 * variant, and the default icon on each failure. A separate server whose back end holds its answer
 * shows what happens when a browser leaves.
 */
#include "tests/web_ui/WizardServer.h"

#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using ::testing::HasSubstr;
using webuitest::WizardServer;

const char* const iconSecret = "iconsecreticonsecreticonsecr";

// Builds a whole back-end answer with the given status, "ok" by default. data goes unescaped into
// the data element.
std::string dataAnswer(const std::string& data, const std::string& status = "ok") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><dizadizezeroz status=\"" + status +
           "\"><data encoding=\"base64\">" + data + "</data></dizadizezeroz>";
}

// A server whose back end answers icon requests from a file the test rewrites per case.
class ProductIconPageTest : public ::testing::Test {
protected:
    // dir is declared before server, so the answer path exists when server is built; the cookie is
    // taken once the server runs.
    ProductIconPageTest()
        : server(
              {"WEB_SECRET=" + std::string(iconSecret), "ANSWER_get_product_icon=" + dir.file("icon.xml")}),
          cookie(webuitest::logIn(server, iconSecret)) {}

    // The image's bytes; the reply is checked to be an image reply of that type.
    std::string icon(const std::string& url, const std::string& answerText, const char* type = "image/png") {
        testsupport::writeFile(dir.file("icon.xml"), answerText);
        const httpdtest::Reply reply = server.request("GET", url, cookie);
        EXPECT_EQ(reply.status(), 200) << url;
        EXPECT_EQ(reply.header("Content-Type"), type) << url;
        EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff") << url;
        // Content-length must equal the size of the body actually received.
        EXPECT_EQ(reply.header("Content-length"), std::to_string(reply.body.size())) << url;
        return reply.body;
    }

    testsupport::TempDir dir;
    WizardServer server;
    const std::string cookie;
};

// Both default icons are read once, at program start, and compared byte for byte with replies that
// fall back to them.
const std::string enabledDefault =
    testsupport::readFile(MOXEL_SOURCE_DIR "/web_ui/static/images/icon_default_product.png");
const std::string disabledDefault =
    testsupport::readFile(MOXEL_SOURCE_DIR "/web_ui/static/images/icon_default_product_disabled.png");

// Every answer below starts with this: the PNG signature and one more byte, four whole groups.
const std::string pngStart = std::string("\x89PNG\r\n\x1A\nx", 9);
// Twelve characters, four groups of four, decode to the nine bytes of pngStart with no padding, so
// any text appended starts a new group.
const std::string pngStartBase64 = "iVBORw0KGgp4";

TEST_F(ProductIconPageTest, BackEndIconIsDecoded) {
    std::string golden;
    // 130 bytes from 0xFA in steps of 7, keeping the low eight bits: the first is 0xFA, and the
    // second, 0x101, becomes 0x01.
    for (int i = 0; i < 130; ++i)
        golden += static_cast<char>(0xFA + 7 * i);
    struct Case {
        const char* what;
        // With pngStart, the first case encodes 139 bytes, which is 46 whole groups plus one byte
        // padded with ==. That gives 188 characters, split 76, 76 and 36, with CR LF written as
        // character references between lines.
        std::string data;
        // Three characters left after whole groups give two bytes, two give one, and a single
        // leftover character has too few bits for a byte and is dropped.
        std::string bytes;
    } cases[] = {
        {"lines of 76 characters",
         "iVBORw0KGgp4+gEIDxYdJCsyOUBHTlVcY2pxeH+GjZSboqmwt77FzNPa4ejv9v0ECxIZICcuNTxD&#x0D;&#x0A;"
         "SlFYX2ZtdHuCiZCXnqWss7rByM/W3eTr8vkABw4VHCMqMTg/Rk1UW2JpcHd+hYyTmqGor7a9xMvS&#x0D;&#x0A;"
         "2eDn7vX8AwoRGB8mLTQ7QklQV15lbHN6gQ==",
         golden},
        {"blanks and line ends skipped", pngStartBase64 + " QUJD\nRE VG&#x0D;&#x0A;", "ABCDEF"},
        {"text after '=' ignored", pngStartBase64 + "QUI=QUJD", "AB"},
        {"last group of two", pngStartBase64 + "QUJDRA==", "ABCD"},
        {"last group of three", pngStartBase64 + "QUJDREU", "ABCDE"},
        {"last single character dropped", pngStartBase64 + "QUJDR", "ABC"},
        {"all bytes", pngStartBase64 + "AP+AfwE=", std::string("\x00\xFF\x80\x7F\x01", 5)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(icon("/get_enabled_product_icon?prod_id=p", dataAnswer(c.data)), pngStart + c.bytes)
            << c.what;
}

TEST_F(ProductIconPageTest, OnlyImagesAreServedAndAsTheirOwnType) {
    struct Case {
        const char* what;
        std::string data;
        std::string bytes;
        // Content type the reply must carry. GIF and JPEG keep their own; the other three cases
        // are answered with the enabled default PNG.
        const char* type;
    } cases[] = {
        {"gif", "R0lGODlhAQ==", "GIF89a\x01", "image/gif"},
        {"jpeg", "/9j/4A==", "\xFF\xD8\xFF\xE0", "image/jpeg"},
        // Anything else, a page with a script or a file's text, is not passed on.
        {"page", "PGh0bWw+PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0PjwvaHRtbD4=", enabledDefault, "image/png"},
        {"text", "cm9vdDp4OjA6MDo=", enabledDefault, "image/png"},
        {"svg", "PHN2ZyBvbmxvYWQ9YWxlcnQoMSk+", enabledDefault, "image/png"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(icon("/get_enabled_product_icon?prod_id=p", dataAnswer(c.data), c.type), c.bytes) << c.what;
}

TEST_F(ProductIconPageTest, RequestNamesTheProductAndTheVariant) {
    // The id is URL-decoded, then XML-escaped: a%26b%3Cc becomes a&b<c and then a&amp;b&lt;c. The
    // enabled path sends enabled="true" and the disabled path enabled="false".
    icon("/get_enabled_product_icon?prod_id=a%26b%3Cc", dataAnswer(pngStartBase64));
    icon("/get_disabled_product_icon?prod_id=d", dataAnswer(pngStartBase64));
    EXPECT_THAT(server.backendRequests(),
                HasSubstr("<request><command value=\"get_product_icon\" prod_id=\"a&amp;b&lt;c\" "
                          "enabled=\"true\" /></request>\n"));
    EXPECT_THAT(server.backendRequests(),
                HasSubstr("<command value=\"get_product_icon\" prod_id=\"d\" enabled=\"false\" />"));
}

TEST_F(ProductIconPageTest, EveryFailureAnswersTheDefaultIconOfTheVariant) {
    struct Case {
        const char* what;
        std::string answerText;
        std::string query;
    } cases[] = {
        {"error status", dataAnswer("QQ==", "error"), "?prod_id=p"},
        {"warning status", dataAnswer("QQ==", "warning"), "?prod_id=p"},
        {"page out of turn", dataAnswer("QQ==", "bad_page"), "?prod_id=p"},
        {"source still loading", dataAnswer(pngStartBase64, "loading"), "?prod_id=p"},
        {"no data element", "<dizadizezeroz status=\"ok\"/>", "?prod_id=p"},
        {"data without text", dataAnswer(""), "?prod_id=p"},
        {"no answer root", "<other status=\"ok\"/>", "?prod_id=p"},
        {"empty id", dataAnswer("QQ=="), "?prod_id="},
        {"no id", dataAnswer("QQ=="), ""},
    };
    // Each failure is tried on both paths and must give the default of its own variant. A loading
    // status fails even with valid image data.
    for (const Case& c : cases) {
        EXPECT_EQ(icon("/get_enabled_product_icon" + c.query, c.answerText), enabledDefault) << c.what;
        EXPECT_EQ(icon("/get_disabled_product_icon" + c.query, c.answerText), disabledDefault) << c.what;
    }
}

// gtest builds a fresh fixture, and so a fresh server, for each test, so this request alone
// decides whether the command log holds get_product_icon.
TEST_F(ProductIconPageTest, EmptyIdDoesNotAskTheBackEnd) {
    icon("/get_disabled_product_icon?prod_id=", dataAnswer("QQ=="));
    EXPECT_THAT(server.backendCommands(), ::testing::Not(HasSubstr("get_product_icon")));
}

// A browser that leaves before the back end has answered its icon request gives the request up: the
// back end, which holds the answer, sees its client go and can drop it. A browser that stays gets its
// icon however long the back end holds it.
TEST(ProductIconGivenUpTest, TheRequestOfABrowserThatLeavesIsGivenUp) {
    testsupport::TempDir dir;
    const std::string released = dir.file("released");
    testsupport::writeFile(dir.file("icon.xml"), dataAnswer(pngStartBase64));
    // The test keeps the held answer back until it writes the released file, which does not exist
    // yet.
    WizardServer server({"WEB_SECRET=" + std::string(iconSecret),
                         "ANSWER_get_product_icon=" + dir.file("icon.xml"),
                         "ANSWER_HOLD_get_product_icon=" + released});
    const std::string cookie = webuitest::logIn(server, iconSecret);
    // Written by hand and sent over a raw client, so the connection can go away while the request
    // still waits.
    const std::string iconRequest = "GET /get_enabled_product_icon?prod_id=p HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                    "Cookie: " +
                                    cookie + "\r\n\r\n";
    // Counts whole lines equal to wanted, so "get_product_icon" never also counts "gave up
    // get_product_icon".
    const auto backendLines = [&](const std::string& wanted) {
        std::istringstream commands(server.backendCommands());
        size_t count = 0;
        for (std::string line; std::getline(commands, line);)
            count += line == wanted;
        return count;
    };
    {
        // leaving goes out of scope at the end of this block, after the back end has been asked;
        // that is how this browser leaves before the answer.
        httpdtest::Client leaving(server.port);
        leaving.send(iconRequest);
        ASSERT_TRUE(testsupport::waitUntil([&] { return backendLines("get_product_icon") == 1; },
                                           "the back end to be asked for the icon"));
    }
    EXPECT_TRUE(testsupport::waitUntil([&] { return backendLines("gave up get_product_icon") == 1; },
                                       "the back end to see the icon request given up"));

    httpdtest::Client staying(server.port);
    staying.send(iconRequest);
    ASSERT_TRUE(testsupport::waitUntil([&] { return backendLines("get_product_icon") == 2; },
                                       "the back end to be asked for the icon again"));
    // While released is missing, the answer stays held and staying has no reply. Writing the file
    // lets it go, and replies waits up to 30 seconds for one reply.
    EXPECT_FALSE(staying.answered());
    testsupport::writeFile(released, "");
    const std::vector<httpdtest::Reply> replies = staying.replies(1, 30);
    ASSERT_EQ(replies.size(), 1u) << "the icon did not come within 30 s";
    EXPECT_EQ(replies[0].body, pngStart);
    // Still one give-up: the staying browser's request was not given up.
    EXPECT_EQ(backendLines("gave up get_product_icon"), 1u);
}

} // namespace
