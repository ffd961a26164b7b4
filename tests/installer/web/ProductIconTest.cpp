#include "installer/web/ProductIcon.h"

#include "installer/catalogue/BuildManager.h"
#include "installer/fetch/FileFetcher.h"
#include "tests/installer/catalogue/CatalogueTestSupport.h"
#include "tests/installer/fetch/DownloadTestSupport.h"
#include "tests/installer/web/BackendAnswers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

class ProductIconTest : public downloadtest::DownloadTest {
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

    std::string icon(BuildManager& manager, bool enabled) {
        const std::vector<char> bytes = fetchProductIcon(manager, *fetcher, {"p", enabled});
        return std::string(bytes.begin(), bytes.end());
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

TEST_F(ProductIconTest, ImagesOfTheSourceAndOfWebAndFtpAddressesAreFetched) {
    testsupport::writeFile(files.file("web.png"), png);
    testsupport::writeFile(files.file("ftp.gif"), gif);
    HttpServer web(files.path());
    FtpServer ftp(files.path());
    struct Case {
        std::string location;
        std::string expected;
    } cases[] = {
        {"p/icons/p.png", png},    {"p/icons/p.gif", gif},    {"p/icons/p.jpg", jpeg},
        {web.url("web.png"), png}, {ftp.url("ftp.gif"), gif},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        const std::unique_ptr<BuildManager> manager = catalogue(c.location, c.location);
        EXPECT_EQ(icon(*manager, true), c.expected);
        EXPECT_EQ(icon(*manager, false), c.expected);
    }
    // From a served source, a name of the source comes over its own protocol.
    HttpServer served(source.path());
    const std::unique_ptr<BuildManager> manager = catalogue("p/icons/p.png", "p/icons/p.gif", &served);
    EXPECT_EQ(icon(*manager, true), png);
    EXPECT_EQ(icon(*manager, false), gif);
}

TEST_F(ProductIconTest, NothingButAnImageOfTheSourceOrOfAWebOrFtpAddressIsRead) {
    testsupport::writeFile(files.file("page.html"), "<html><script>alert(1)</script></html>");
    testsupport::writeFile(files.file("big.png"), png + std::string(3 * 1024 * 1024, 'x'));
    HttpServer web(files.path());
    // A readable image outside the source, which none of these locations may reach.
    const std::string secretFile = files.file("outside.png");
    testsupport::writeFile(secretFile, png + "TOPSECRET");
    struct Case {
        std::string location;
        std::string expected;
    } cases[] = {
        {"file://" + secretFile, "is not an http, https or ftp address"},
        {"FILE://" + secretFile, "is not an http, https or ftp address"},
        {"file:" + secretFile, "is not an http, https or ftp address"},
        {"data:image/png;base64,iVBORw0KGgo=", "is not an http, https or ftp address"},
        {"gopher://127.0.0.1/", "is not an http, https or ftp address"},
        // Names of the source stay inside it: a rooted name is taken below the source root.
        {secretFile, "was not found"},
        {"p/../../" + secretFile, "which is not a relative path without '..' components"},
        // Images only, and small ones.
        {"p/icons/page.html", "is not a PNG, GIF or JPEG image"},
        {web.url("page.html"), "is not a PNG, GIF or JPEG image"},
        {web.url("missing.png"), "is not a PNG, GIF or JPEG image"},
        {"p/icons/huge.png", "is larger than 262144 bytes"},
        {web.url("big.png"),
         "File could not be downloaded, probably due to insufficient amount of free disk space.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        const std::unique_ptr<BuildManager> manager = catalogue(c.location, c.location);
        const std::string failure = webtest::raised([&] { icon(*manager, true); });
        EXPECT_THAT(failure, HasSubstr(c.expected));
        EXPECT_THAT(failure, ::testing::Not(HasSubstr("TOPSECRET")));
    }
}

TEST_F(ProductIconTest, MissingIconsAndProductsAreErrors) {
    const std::unique_ptr<BuildManager> manager = catalogue("", "");
    struct Case {
        std::string productId;
        std::string expected;
    } cases[] = {
        {"p", "3 A URL for a product icon is not defined."},
        {"nothing", "3 There is no product 'nothing' in the catalogue."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.productId);
        EXPECT_THAT(webtest::raised([&] {
                        fetchProductIcon(*manager, *fetcher, {c.productId, true});
                    }),
                    HasSubstr(c.expected));
    }
}

TEST_F(ProductIconTest, AStalledServerEndsTheTransfer) {
    HttpServer http(files.path());
    http.setRules(R"({"/blob.bin": [{"stall": 10, "file": "blob.bin"}]})");
    const std::unique_ptr<BuildManager> manager = catalogue(http.url("blob.bin"), http.url("blob.bin"));
    const std::string failure = webtest::raised([&] { icon(*manager, true); });
    EXPECT_THAT(failure, StartsWith("4 "));
    EXPECT_THAT(failure, HasSubstr(http.url("blob.bin")));
}

} // namespace
