/*
 * Tests reading the Extensions Catalog feed: the HTTP feed downloader made by
 * createFeedDownloader, and downloadFeed, which parses the JSON text into a map keyed by entry
 * code. Network cases serve a feed file from a local server through a path rule. Parsing cases
 * skip the network with FixedFeed. The cases cover the request's query, malformed, endless and
 * deeply nested feeds, entries lacking fields, duplicate codes, and empty arguments, which are
 * internal errors.
 */
#include "installer/fetch/ExtCatalog.h"

#include "installer/fetch/http_error.h"
#include "tests/installer/fetch/DownloadTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testservers::HttpServer;

namespace {

class ExtCatalogTest : public downloadtest::DownloadTest {};

// Hands out a fixed feed text.
class FixedFeed : public ExtCatalog::IFeedDownloader {
public:
    explicit FixedFeed(std::string text) : text(std::move(text)) {}
    // Platform and version are ignored, so the same text comes back for any request.
    std::string download(const std::string&, const std::string&) override { return text; }

private:
    std::string text;
};

std::string entry(const std::string& code, const std::string& name, const std::string& version = "\"1.2\"") {
    return R"({"code": ")" + code + R"(", "name": ")" + name + R"(", "version": )" + version +
           R"(, "release": "3", "download_url": "https://ext.example/)" + code + R"(.zip", "extra": [1, 2]})";
}

// Flattens the feed into "code=name version-release" strings in map order. Expectations are
// therefore sorted by code, which puts git before wp even though the feed lists wp first.
std::vector<std::string> codesAndNames(const ExtCatalog::Feed& feed) {
    std::vector<std::string> result;
    for (const auto& item : feed)
        result.push_back(item.first + "=" + item.second.name + " " + item.second.version + "-" +
                         item.second.release);
    return result;
}

TEST_F(ExtCatalogTest, FeedServedOverHttpBecomesTheMap) {
    testsupport::writeFile(files.file("feed.json"),
                           "[" + entry("wp", "WordPress") + ", " + entry("git", "Git") + "]");
    HttpServer http(files.path());
    // The rule is on "/catalog/" while the base given is "catalog": the downloader adds the slash
    // before its query.
    http.setRules(R"({"/catalog/": [{"file": "feed.json"}]})");

    const auto feed =
        ExtCatalog::downloadFeed(ExtCatalog::createFeedDownloader(http.url("catalog")), "unix", "18.0.52");
    EXPECT_THAT(codesAndNames(feed), ElementsAre("git=Git 1.2-3", "wp=WordPress 1.2-3"));
    EXPECT_EQ(feed.at("wp").download_url, "https://ext.example/wp.zip");
    // A single request shows the feed was fetched once and not retried.
    ASSERT_EQ(http.requests().size(), 1u);
    EXPECT_THAT(http.requests()[0],
                HasSubstr(R"("path": "/catalog/?platform=unix&version=18.0.52&ai-compatible")"));
    EXPECT_THAT(logText(), HasSubstr("Downloading Extensions Catalog feed..."));
}

TEST_F(ExtCatalogTest, FeedThatIsNotJsonIsAParseError) {
    // A feed cut off mid-object, which the JSON reader cannot finish.
    testsupport::writeFile(files.file("feed.json"), "[{\"code\": \"wp\",");
    HttpServer http(files.path());
    http.setRules(R"({"/": [{"file": "feed.json"}]})");
    try {
        ExtCatalog::downloadFeed(ExtCatalog::createFeedDownloader(http.url()), "unix", "18.0");
        ADD_FAILURE() << "a broken feed was read";
    } catch (const error& e) {
        EXPECT_THAT(e.getText(), HasSubstr("Failed to parse Extensions Catalog feed: "));
        EXPECT_EQ(e.getClass(), 4);
        EXPECT_EQ(e.getRepeat(), 1);
        EXPECT_EQ(e.getSupport(), 2);
    }
}

// A feed that never ends is cut at 16 MiB instead of filling the memory.
TEST_F(ExtCatalogTest, EndlessFeedIsRefused) {
    HttpServer http(files.path());
    http.setRules(R"({"/": [{"endless": true}]})");
    try {
        ExtCatalog::downloadFeed(ExtCatalog::createFeedDownloader(http.url()), "unix", "18.0");
        ADD_FAILURE() << "an endless feed was read";
    } catch (const error& e) {
        // 16 << 20 is 16777216, the cap given in the error.
        EXPECT_THAT(e.getText(), HasSubstr("larger than " + std::to_string(16 << 20) + " bytes"));
    }
}

// Arrays nested 100,000 deep would overflow the JSON reader's stack; such a feed is a parse error.
TEST_F(ExtCatalogTest, DeeplyNestedFeedIsAParseError) {
    // Nesting is tried both through arrays and through object members.
    for (const std::string& open : {std::string("["), std::string("{\"a\":")}) {
        std::string text;
        for (int i = 0; i < 100000; ++i)
            text += open;
        try {
            // FixedFeed hands over the 100,000 openers directly, with no server involved.
            ExtCatalog::downloadFeed(std::make_shared<FixedFeed>(text), "unix", "18.0");
            ADD_FAILURE() << "a deep feed was read";
        } catch (const error& e) {
            EXPECT_THAT(e.getText(), HasSubstr("nested deeper than 64 levels"));
            EXPECT_EQ(e.getClass(), 4);
        }
    }
}

TEST_F(ExtCatalogTest, DownloadFailurePassesThrough) {
    // With a single attempt, the 404 surfaces at once as an http_error that keeps its status code,
    // and is not rewrapped.
    Options::instance().downloadRetryCount = 1;
    HttpServer http(files.path());
    try {
        ExtCatalog::downloadFeed(ExtCatalog::createFeedDownloader(http.url("none")), "unix", "18.0");
        ADD_FAILURE() << "a missing feed was read";
    } catch (const http_error& e) {
        EXPECT_EQ(e.getCode(), 404);
    }
}

TEST_F(ExtCatalogTest, EntriesAreReadByTheirValues) {
    struct Case {
        const char* name;
        std::string feed;
        std::vector<std::string> expected;
        bool item_error_logged;
    };
    // An entry missing download_url is logged and skipped while the rest are kept. For a repeated
    // code, the later entry overwrites the earlier one. A numeric version is kept as its text.
    const Case cases[] = {
        {"empty array", "[]", {}, false},
        {"object members are keyed by code",
         "{\"a\": " + entry("z", "Zed") + ", \"b\": " + entry("y", "Why") + "}",
         {"y=Why 1.2-3", "z=Zed 1.2-3"},
         false},
        {"entry without download_url is skipped",
         "[" + entry("a", "A") + R"(, {"code": "b", "name": "B", "version": "1", "release": "1"}, )" +
             entry("c", "C") + "]",
         {"a=A 1.2-3", "c=C 1.2-3"},
         true},
        {"later entry with the same code wins",
         "[" + entry("a", "First") + ", " + entry("a", "Second") + "]",
         {"a=Second 1.2-3"},
         false},
        {"number read as text", "[" + entry("n", "Num", "2.5") + "]", {"n=Num 2.5-3"}, false},
    };
    const std::string item_prefix = "Failed to parse Extensions Catalog feed item: ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is reopened for each case so the item-error check sees only this case's lines;
        // otherwise the skipped entry's message would leak into the later cases.
        Log::open_file(logPath(), true);
        const auto feed = ExtCatalog::downloadFeed(std::make_shared<FixedFeed>(c.feed), "unix", "18.0");
        EXPECT_EQ(codesAndNames(feed), c.expected);
        if (c.item_error_logged)
            EXPECT_THAT(logText(), HasSubstr(item_prefix));
        else
            EXPECT_THAT(logText(), Not(HasSubstr(item_prefix)));
    }
}

TEST_F(ExtCatalogTest, EmptyArgumentsAreInternalErrors) {
    struct Case {
        std::string base;
        std::string platform;
        std::string version;
        const char* line;
    };
    // Each empty argument is caught by its own check, which the error text tells apart by its
    // source location. The checks run before any connection, so port 1 is never contacted.
    const Case cases[] = {
        {"", "unix", "18.0", "line 16."},
        {"http://127.0.0.1:1/", "", "18.0", "line 21."},
        {"http://127.0.0.1:1/", "unix", "", "line 22."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        try {
            ExtCatalog::createFeedDownloader(c.base)->download(c.platform, c.version);
            ADD_FAILURE() << "no error";
        } catch (const error& e) {
            EXPECT_THAT(e.getText(),
                        HasSubstr("installer/ExtCatalogCurlFeedDownloader, " + std::string(c.line)));
            EXPECT_EQ(e.getClass(), 3);
        }
    }
}

} // namespace
