#include "installer/web/ProductIcons.h"

#include "installer/catalogue/BuildManager.h"
#include "installer/fetch/FileFetcher.h"
#include "tests/installer/catalogue/CatalogueTestSupport.h"
#include "tests/installer/fetch/DownloadTestSupport.h"
#include "tests/installer/web/BackendAnswers.h"
#include "tests/support/Deadline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <set>

#include <sys/stat.h>

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testservers::FtpServer;
using testservers::HttpServer;

namespace {

// The first bytes of each image type the wizard shows, then anything.
const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + "png body";
const std::string gif = "GIF89a gif body";
const std::string jpeg = "\xFF\xD8\xFF jpeg body";

class ProductIconsTest : public downloadtest::DownloadTest {
protected:
    // A source whose product "p" has the given icon locations; a served source when `http` is given,
    // else a local directory. The source holds the icons of the table below.
    std::unique_ptr<BuildManager> catalogue(const std::string& active, const std::string& disabled,
                                            HttpServer* http = nullptr) {
        const std::string release =
            cataloguetest::release("r1", "1.0", cataloguetest::build("r1.build.inf3"));
        testsupport::writeFile(
            source.file("products.inf3"),
            cataloguetest::productsList("<product id=\"p\" name=\"P\" reference=\"p/product.inf3\"/>"));
        mkdir(source.file("p").c_str(), 0755);
        mkdir(source.file("p/icons").c_str(), 0755);
        testsupport::writeFile(source.file("p/product.inf3"),
                               cataloguetest::productFile("<active_icon src=\"" + active +
                                                              "\"/><disabled_icon src=\"" + disabled +
                                                              "\"/>" + release,
                                                          "p"));
        for (const auto& file : sourceFiles)
            testsupport::writeFile(source.file(file.first), file.second);
        fetcher = std::make_unique<FileFetcher>(http ? http->url("") : source.path() + "/", target.path());
        return std::make_unique<BuildManager>(*fetcher, "");
    }

    // Asked of `icons`, which remember the failures of earlier requests.
    std::string icon(BuildManager& manager, bool enabled, ProductIcons& icons) {
        const std::vector<char> bytes = icons.fetch(manager, *fetcher, {"p", enabled});
        return std::string(bytes.begin(), bytes.end());
    }
    std::string icon(BuildManager& manager, bool enabled) {
        ProductIcons fresh;
        return icon(manager, enabled, fresh);
    }

    const std::vector<std::pair<std::string, std::string>> sourceFiles = {
        {"p/icons/p.png", png},
        {"p/icons/p.gif", gif},
        {"p/icons/p.jpg", jpeg},
        {"p/icons/page.html", "<html><script>alert(1)</script></html>"},
        {"p/icons/huge.png", png + std::string(product_icon_size_limit, 'x')},
    };
    testsupport::TempDir source;
    testsupport::TempDir target;
    std::unique_ptr<FileFetcher> fetcher;
};

TEST_F(ProductIconsTest, ImagesOfTheSourceAndAddressesOnItsHostAreFetched) {
    HttpServer served(source.path());
    const std::string host = "127.0.0.1:" + std::to_string(served.port());
    served.setRules(R"({"/p/icons/moved.png": [{"redirect": "/p/icons/p.png"}]})");
    struct Case {
        std::string location;
        HttpServer* source;
        std::string expected;
    } cases[] = {
        {"p/icons/p.png", nullptr, png},
        {"p/icons/p.gif", nullptr, gif},
        {"p/icons/p.jpg", nullptr, jpeg},
        // From a served source, a name of the source comes over its own protocol.
        {"p/icons/p.png", &served, png},
        {"p/icons/moved.png", &served, png},
        {"/p/icons/p.gif", &served, gif},
        {served.url("p/icons/p.jpg"), &served, jpeg},
        {"HTTP://" + host + "/p/icons/p.gif", &served, gif},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        const std::unique_ptr<BuildManager> manager = catalogue(c.location, c.location, c.source);
        EXPECT_EQ(icon(*manager, true), c.expected);
        EXPECT_EQ(icon(*manager, false), c.expected);
    }
}

TEST_F(ProductIconsTest, NothingButAnImageOfTheSourceOrOfAnAddressOnItsHostIsRead) {
    HttpServer served(source.path());
    const std::string port = std::to_string(served.port());
    // Images elsewhere, which none of these locations may reach: a file outside the source, a web and
    // an FTP server on other ports of the source's machine.
    testsupport::writeFile(files.file("elsewhere.png"), png + "TOPSECRET");
    testsupport::writeFile(files.file("elsewhere.gif"), gif + "TOPSECRET");
    const std::string secretFile = files.file("elsewhere.png");
    HttpServer web(files.path());
    FtpServer ftp(files.path());
    served.setRules(R"({"/p/icons/away.png": [{"redirect": ")" + web.url("elsewhere.png") +
                    R"("}], "/p/icons/renamed.png": [{"redirect": "http://localhost:)" + port +
                    R"(/p/icons/p.png"}]})");
    struct Case {
        std::string location;
        HttpServer* source;
        std::string expected;
    } cases[] = {
        {"file://" + secretFile, nullptr, "is not an http, https or ftp address"},
        {"FILE://" + secretFile, &served, "is not an http, https or ftp address"},
        {"file:" + secretFile, nullptr, "is not an http, https or ftp address"},
        {"data:image/png;base64,iVBORw0KGgo=", nullptr, "is not an http, https or ftp address"},
        {"gopher://127.0.0.1:" + port + "/", &served, "is not an http, https or ftp address"},
        // Names of the source stay inside it: a rooted name is taken below the source root.
        {secretFile, nullptr, "was not found"},
        {"p/../../" + secretFile, nullptr, "which is not a relative path without '..' components"},
        {"p/../../" + secretFile, &served, "which is not a relative path without '..' components"},
        // Addresses stay on the source's scheme, host and port.
        {web.url("elsewhere.png"), nullptr, "is not on the host of the installation source"},
        {web.url("elsewhere.png"), &served, "is not on the host of the installation source"},
        {ftp.url("elsewhere.gif"), &served, "is not on the host of the installation source"},
        {"http://localhost:" + port + "/p/icons/p.png", &served,
         "is not on the host of the installation source"},
        {"https://127.0.0.1:" + port + "/p/icons/p.png", &served,
         "is not on the host of the installation source"},
        {"http://127.0.0.1:" + port + "@" + web.url("elsewhere.png").substr(7), &served,
         "is not on the host of the installation source"},
        // Without the user information it carries.
        {"http://admin:s3cret@localhost:" + port + "/p/icons/p.png", &served,
         "The product icon \"http://********@localhost:" + port +
             "/p/icons/p.png\" is not on the host of the installation source"},
        // And so do the redirects of the source's own names.
        {"p/icons/away.png", &served, "\", which is not on its scheme, host and port."},
        {"p/icons/renamed.png", &served, "\", which is not on its scheme, host and port."},
        // Images only, and small ones.
        {"p/icons/page.html", nullptr, "is not a PNG, GIF or JPEG image"},
        {served.url("p/icons/page.html"), &served, "is not a PNG, GIF or JPEG image"},
        {served.url("p/icons/missing.png"), &served, "is not a PNG, GIF or JPEG image"},
        {"p/icons/huge.png", nullptr, "is larger than 262144 bytes"},
        {served.url("p/icons/huge.png"), &served,
         "File could not be downloaded, probably due to insufficient amount of free disk space.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        const std::unique_ptr<BuildManager> manager = catalogue(c.location, c.location, c.source);
        const std::string failure = webtest::raised([&] { icon(*manager, true); });
        EXPECT_THAT(failure, HasSubstr(c.expected));
        EXPECT_THAT(failure, ::testing::Not(HasSubstr("TOPSECRET")));
    }
    EXPECT_EQ(web.requests().size(), 0u) << "the back end asked another host";
}

TEST_F(ProductIconsTest, MissingIconsAndProductsAreErrors) {
    const std::unique_ptr<BuildManager> manager = catalogue("", "");
    struct Case {
        std::string productId;
        std::string expected;
    } cases[] = {
        {"p", "3 A URL for a product icon is not defined."},
        {"nothing", "3 There is no product with ID 'nothing' at the installation source."},
        // The id comes from the browser.
        {"no\nthing", "3 There is no product with ID 'no\\nthing' at the installation source."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.productId);
        EXPECT_THAT(webtest::raised([&] {
                        ProductIcons().fetch(*manager, *fetcher, {c.productId, true});
                    }),
                    HasSubstr(c.expected));
    }
}

TEST_F(ProductIconsTest, AStalledServerEndsTheTransfer) {
    HttpServer http(source.path());
    http.setRules(R"({"/blob.bin": [{"stall": 10, "file": "p/icons/p.png"}]})");
    const std::unique_ptr<BuildManager> manager =
        catalogue(http.url("blob.bin"), http.url("blob.bin"), &http);
    const std::string failure = webtest::raised([&] { icon(*manager, true); });
    EXPECT_THAT(failure, StartsWith("4 "));
    EXPECT_THAT(failure, HasSubstr(http.url("blob.bin")));
}

// An icon that fails is not asked for again in the run, whether a name of the source or an address on
// its host: the server that would now answer is not asked.
TEST_F(ProductIconsTest, AFailedIconIsNotFetchedAgain) {
    size_t waited = 0;
    CurlDownloader::setWaitTick([&] { ++waited; });
    HttpServer served(source.path());
    served.setRules(R"({"/p/icons/p.png": [{"status": 500}, {}], "/p/icons/p.gif": [{"status": 500}, {}]})");
    struct Case {
        std::string location;
        std::string expected;
        size_t requests;
        std::string image; // given by the next run, which asks again
    } cases[] = {
        // Asked once, not retried.
        {"p/icons/p.png", "returned error: 500", 1, png},
        {served.url("p/icons/p.gif"), "is not a PNG, GIF or JPEG image", 1, gif},
        // What cannot be an address is not asked for at all.
        {" p/icons/p.jpg", "URL", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        const std::unique_ptr<BuildManager> manager = catalogue(c.location, c.location, &served);
        const size_t before = served.requests().size();
        ProductIcons icons;
        const std::string failure = webtest::raised([&] { icon(*manager, true, icons); });
        EXPECT_THAT(failure, HasSubstr(c.expected));
        EXPECT_EQ(webtest::raised([&] { icon(*manager, true, icons); }), failure);
        EXPECT_EQ(webtest::raised([&] { icon(*manager, false, icons); }), failure);
        EXPECT_EQ(served.requests().size() - before, c.requests);
        if (!c.image.empty()) {
            EXPECT_EQ(icon(*manager, true), c.image);
        }
    }
    EXPECT_EQ(waited, 0u) << "an icon was retried";
}

// A page asks for its icons one after another. The first one asked for brings the icons of every
// product, fetched at the same time: when none of them answers, the source has been asked for all of
// them by the time the first is given up, and the others are not asked for again.
TEST_F(ProductIconsTest, TheFirstIconAskedForBringsEveryProductsIconsAtOnce) {
    HttpServer served(source.path());
    const int products = 6;
    std::string entries;
    std::string rules;
    std::vector<std::string> paths;
    for (int n = 0; n < products; ++n) {
        const std::string id = "p" + std::to_string(n);
        entries += "<product id=\"" + id + "\" name=\"P\" reference=\"" + id + ".inf3\"/>";
        testsupport::writeFile(source.file(id + ".inf3"),
                               cataloguetest::productFile(
                                   "<active_icon src=\"" + served.url("on/" + id + ".png") +
                                       "\"/><disabled_icon src=\"off/" + id + ".png\"/>" +
                                       cataloguetest::release(id + "-1", "1.0", cataloguetest::build("b")),
                                   id));
        for (const std::string& path : {"/on/" + id + ".png", "/off/" + id + ".png"}) {
            rules += std::string(rules.empty() ? "" : ", ") + "\"" + path + "\": [{\"silent\": true}]";
            paths.push_back(path);
        }
    }
    served.setRules("{" + rules + "}");
    testsupport::writeFile(source.file("products.inf3"), cataloguetest::productsList(entries));
    fetcher = std::make_unique<FileFetcher>(served.url(""), target.path());
    const BuildManager manager(*fetcher, "");

    ProductIcons icons;
    const auto failure = [&](int product, bool enabled) {
        return webtest::raised([&] {
            icons.fetch(manager, *fetcher, {"p" + std::to_string(product), enabled});
        });
    };
    EXPECT_THAT(failure(0, false), HasSubstr("off/p0.png"));
    const auto askedFor = [&](size_t times) {
        return std::all_of(paths.begin(), paths.end(), [&](const std::string& path) {
            return downloadtest::requestsFor(served, path) == times;
        });
    };
    EXPECT_TRUE(testsupport::waitUntil([&] { return askedFor(1); }, "every icon to be asked for"));
    for (int n = 0; n < products; ++n)
        for (const bool enabled : {true, false}) {
            const std::string path = (enabled ? "on/p" : "off/p") + std::to_string(n) + ".png";
            EXPECT_THAT(failure(n, enabled), HasSubstr(path));
        }
    EXPECT_TRUE(askedFor(1));
}

// Two names of one file of the source are two fetches at the same time, each into a file of its own,
// and no copy of either stays behind.
TEST_F(ProductIconsTest, TwoNamesOfOneFileAreFetchedIntoFilesOfTheirOwn) {
    HttpServer served(source.path());
    const std::string answer = files.file("answer");
    served.setRules(R"({"/p/icons/p.png": [{"hold": ")" + answer + R"("}]})");
    const std::unique_ptr<BuildManager> manager = catalogue("p/icons/p.png", "./p/icons/p.png", &served);
    ProductIcons icons;
    std::string activeIcon;
    std::future<std::string> active = std::async(std::launch::async, [&] {
        return webtest::raised([&] { activeIcon = icon(*manager, true, icons); });
    });
    // Both downloads have begun before either is answered.
    EXPECT_TRUE(
        testsupport::waitUntil([&] { return downloadtest::requestsFor(served, "/p/icons/p.png") == 2; },
                               "both names to be asked for"));
    testsupport::writeFile(answer, "");
    EXPECT_EQ(active.get(), "nothing raised");
    EXPECT_EQ(activeIcon, png);
    std::string disabledIcon;
    EXPECT_EQ(webtest::raised([&] { disabledIcon = icon(*manager, false, icons); }), "nothing raised");
    EXPECT_EQ(disabledIcon, png);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(target.path()))
        EXPECT_FALSE(entry.is_regular_file() && testsupport::readFile(entry.path().string()) == png)
            << entry.path() << " holds a copy of the icon";
}

// Whoever asked for an icon may leave before it comes: the wait is given up, and the fetch goes on for
// the next one who asks, so that the source is asked once. One who has already gone gets nothing.
TEST_F(ProductIconsTest, AnAskerWhoLeavesGivesTheWaitUpAndTheFetchGoesOn) {
    // Only the icon's own deadline ends its fetch, seconds after the asker has left.
    CurlDownloader::setTimeouts({3600, 500, 3600});
    HttpServer served(source.path());
    served.setRules(R"({"/p/icons/p.png": [{"silent": true}]})");
    const std::unique_ptr<BuildManager> manager = catalogue("p/icons/p.png", "p/icons/p.gif", &served);
    ProductIcons icons;
    std::atomic<bool> left{false};
    std::future<std::string> asked = std::async(std::launch::async, [&] {
        try {
            return webtest::raised([&] {
                icons.fetch(*manager, *fetcher, {"p", true}, [&] { return left.load(); });
            });
        } catch (const ProductIcons::Abandoned&) {
            return std::string("given up");
        }
    });
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return downloadtest::requestsFor(served, "/p/icons/p.png") == 1; },
                               "the icon to be asked for"));
    left = true;
    EXPECT_EQ(asked.get(), "given up");
    EXPECT_THROW(icons.fetch(*manager, *fetcher, {"p", false}, [] { return true; }), ProductIcons::Abandoned);

    EXPECT_THAT(webtest::raised([&] { icon(*manager, true, icons); }),
                HasSubstr(downloadtest::deadlineMissed(served.url(""), "p/icons/p.png")));
    EXPECT_EQ(icon(*manager, false, icons), gif);
    EXPECT_EQ(downloadtest::requestsFor(served, "/p/icons/p.png"), 1u);
    EXPECT_EQ(downloadtest::requestsFor(served, "/p/icons/p.gif"), 1u);
}

// Every path below the directory.
std::set<std::string> contents(const std::string& dir) {
    std::set<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        paths.insert(entry.path().lexically_relative(dir).string());
    return paths;
}

// Each icon of a served source is downloaded below the target directory, and nothing of it stays there,
// whether it came or failed, while the product's other icon is fetched at the same time, and beside what
// the target directory held before.
TEST_F(ProductIconsTest, NothingOfTheIconsStaysInTheTargetDirectory) {
    HttpServer served(source.path());
    served.setRules(R"({"/p/icons/broken.png": [{"status": 500}]})");
    struct Case {
        std::string active;
        std::string disabled;
    } cases[] = {
        {"p/icons/p.png", "p/icons/p.gif"},
        {"p/icons/p.jpg", "p/icons/broken.png"},
        {"p/icons/page.html", "p/icons/huge.png"},
        {"p/icons/missing.png", "./p/icons/p.png"},
    };
    mkdir(target.file(".product-icon-own").c_str(), 0755);
    testsupport::writeFile(target.file(".product-icon-own/icon"), "the target's own");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.active + " " + c.disabled);
        const std::unique_ptr<BuildManager> manager = catalogue(c.active, c.disabled, &served);
        const std::set<std::string> before = contents(target.path());
        ProductIcons icons;
        for (const bool enabled : {true, false})
            webtest::raised([&] { icon(*manager, enabled, icons); });
        EXPECT_EQ(contents(target.path()), before);
    }
    EXPECT_EQ(testsupport::readFile(target.file(".product-icon-own/icon")), "the target's own");
}

// An icon whose server takes the request and holds it unanswered is given up by the icon's own deadline,
// in one attempt, while the server still holds the request: the downloads' own limits, which would wait
// here for an hour, play no part.
TEST_F(ProductIconsTest, ASilentIconIsGivenUpByItsOwnDeadline) {
    size_t waited = 0;
    CurlDownloader::setWaitTick([&] { ++waited; });
    CurlDownloader::Timeouts patient;
    patient.connect_seconds = 3600;
    patient.low_speed_seconds = 3600;
    patient.deadline_seconds = 3600;
    CurlDownloader::setTimeouts(patient);
    HttpServer served(source.path());
    struct Case {
        std::string location;
        std::string expected;
    } cases[] = {
        {"p/icons/p.png", downloadtest::deadlineMissed(served.url(""), "p/icons/p.png")},
        {served.url("p/icons/p.png"), "Operation timed out after "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        // Answered only should the fetch not end by itself.
        const std::string answer = files.file("answer-" + std::to_string(&c - cases));
        served.setRules(R"({"/p/icons/p.png": [{"hold": ")" + answer + R"("}]})");
        const std::unique_ptr<BuildManager> manager = catalogue(c.location, c.location, &served);
        const testsupport::ErrorFacts facts = downloadtest::endsByItself(
            [&] { icon(*manager, true); }, [&] { testsupport::writeFile(answer, ""); });
        EXPECT_THAT(facts.text, HasSubstr(c.expected));
    }
    EXPECT_EQ(downloadtest::requestsFor(served, "/p/icons/p.png"), 2u);
    EXPECT_EQ(waited, 0u) << "an icon was retried";
}

} // namespace
