// `installer list` against broken and hostile copies of the example source, served on 127.0.0.1 or
// read from a directory: each run ends in an error that names the file or the server, and leaves the
// copy of an earlier run in the target directory as it was, with no partial file beside it.

#include "common/runtime/tinybind.h"
#include "common/runtime/util.h"
#include "tests/fixtures/servers/LocalServers.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/ShellCommands.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using ::testing::HasSubstr;

namespace fs = boost::filesystem;

namespace {

using testsupport::exampleSource;
using testsupport::installer;

// The example's products list with `filler` among its entries, which the reader skips.
std::string productsList(const std::string& filler) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<vendors><vendor><products>\n"
           "<product id=\"moxel-example\" name=\"Moxel Example\" "
           "reference=\"moxel-example/product.inf3\"/>\n" +
           filler + "</products></vendor></vendors>\n";
}

std::string repeated(const std::string& piece, size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

struct HostileCase {
    const char* what;
    bool network;
    // Makes the copy of the source hostile; gets its root and the server (null for a local source).
    std::function<void(const std::string& root, const testservers::HttpServer* server)> spoil;
    // What the output says: the file or the server, and why.
    std::function<std::vector<std::string>(const std::string& root, const testservers::HttpServer* server)>
        said;
};

class HostileSourceSandboxTest : public ::testing::Test {
protected:
    // A copy of the example source, and a target directory that holds an earlier run's products list.
    void freshCopies(const std::string& earlier) const {
        fs::remove_all(root());
        fs::remove_all(target());
        ASSERT_EQ(testsupport::runCommand("cp -a " + util::shell_quote(exampleSource) + " " +
                                          util::shell_quote(root())),
                  0);
        fs::create_directories(target());
        testsupport::writeFile(target() + "/products.inf3", earlier);
    }

    std::string root() const { return work.file("source"); }
    std::string target() const { return work.file("target"); }

    struct Ran {
        int code;
        std::string out;
    };

    // `prefix` goes before the installer's command, to limit its resources.
    Ran list(const std::string& source, const std::string& prefix = "") const {
        const std::string out = work.file("out");
        // One retry, after three seconds.
        testsupport::writeFile(work.file(".dizadizezerozrc"), "DOWNLOAD_RETRY_COUNT=1\n");
        const std::string command = "cd / && XDG_CONFIG_HOME=" + util::shell_quote(work.path()) + " " +
                                    prefix + " " + util::shell_quote(installer) + " list --source " +
                                    util::shell_quote(source) + " --target " + util::shell_quote(target()) +
                                    " >" + util::shell_quote(out) + " 2>&1 </dev/null";
        const int status = testsupport::runCommand(command);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testsupport::readFile(out)};
    }

    // Files below the target directory that a download left half done.
    std::vector<std::string> partialFiles() const {
        std::vector<std::string> found;
        for (fs::recursive_directory_iterator entry(target()), end; entry != end; ++entry)
            if (entry->path().extension() == ".tmp")
                found.push_back(entry->path().string());
        return found;
    }

    testsupport::TempDir work;
};

TEST_F(HostileSourceSandboxTest, RunEndsWithAnErrorAndKeepsTheEarlierCopy) {
    const std::string limit = std::to_string(tinybind::max_file_bytes);
    const std::vector<HostileCase> cases = {
        {"products list larger than an XML document may be", true,
         [](const std::string& root, const testservers::HttpServer*) {
             testsupport::writeFile(root + "/products.inf3",
                                    productsList("<!-- " + std::string(5 << 20, '-') + " -->\n"));
         },
         [&](const std::string&, const testservers::HttpServer*) {
             return std::vector<std::string>{"products.inf3", limit + " bytes"};
         }},
        // Each empty element costs TinyXML some 200 times its four bytes.
        {"products list of too many elements", false,
         [](const std::string& root, const testservers::HttpServer*) {
             testsupport::writeFile(root + "/products.inf3", productsList(repeated("<a/>", 150000)));
         },
         [&](const std::string&, const testservers::HttpServer*) {
             return std::vector<std::string>{"products.inf3", std::to_string(tinybind::max_elements)};
         }},
        {"products list cut inside the headers of every answer", true,
         [](const std::string&, const testservers::HttpServer* server) {
             server->setRules(R"({"/products.inf3": [{"cut_headers": true}]})");
         },
         [&](const std::string&, const testservers::HttpServer* server) {
             return std::vector<std::string>{"Failed to download the file " + server->url("products.inf3") +
                                             ":\nTransferred a partial file"};
         }},
        {"local products list linked to /dev/zero", false,
         [](const std::string& root, const testservers::HttpServer*) {
             fs::remove(root + "/products.inf3");
             fs::create_symlink("/dev/zero", root + "/products.inf3");
         },
         [&](const std::string& root, const testservers::HttpServer*) {
             return std::vector<std::string>{"The file " + root + "/products.inf3 is not a regular file."};
         }},
        {"local products list of 2 GB", false,
         [](const std::string& root, const testservers::HttpServer*) {
             ASSERT_EQ(truncate((root + "/products.inf3").c_str(), off_t(2) << 30), 0);
         },
         [&](const std::string& root, const testservers::HttpServer*) {
             return std::vector<std::string>{"The file " + root + "/products.inf3 is larger than " + limit +
                                             " bytes, the most that the installer reads as an XML document."};
         }},
    };
    const std::string earlier = testsupport::readFile(exampleSource + "/products.inf3");
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.what);
        freshCopies(earlier);
        std::unique_ptr<testservers::HttpServer> server;
        if (c.network)
            server = std::make_unique<testservers::HttpServer>(root());
        c.spoil(root(), server.get());

        const Ran ran = list(c.network ? server->url() : root() + "/");
        EXPECT_EQ(ran.code, 1) << ran.out;
        for (const std::string& part : c.said(root(), server.get()))
            EXPECT_THAT(ran.out, HasSubstr(part));
        EXPECT_EQ(testsupport::readFile(target() + "/products.inf3"), earlier);
        EXPECT_EQ(partialFiles(), std::vector<std::string>{});
    }
}

// Every file within its bounds, a catalogue can still list one large product file many times over; a
// run whose records outgrow the memory it may have says that memory ran out.
TEST_F(HostileSourceSandboxTest, RunOutOfMemorySaysSo) {
    freshCopies("");
    std::string releases;
    for (int i = 0; i < 24000; ++i)
        releases += "<release id=\"r" + std::to_string(i) +
                    "\" name=\"n\" version=\"1\" upgrade_allowed_from=\"1\"><build os_name=\"Linux\" "
                    "os_vendor=\"Debian\" os_version=\"12\" os_arch=\"x86_64\" config=\"c\"/></release>\n";
    testsupport::writeFile(root() + "/many.inf3", "<product id=\"p\"><keypackages><keypackage>k</keypackage>"
                                                  "</keypackages>\n" +
                                                      releases + "</product>\n");
    std::string entries;
    for (int i = 0; i < 100; ++i)
        entries += "<product id=\"p" + std::to_string(i) + "\" reference=\"many.inf3\"/>\n";
    testsupport::writeFile(root() + "/products.inf3", productsList(entries));

    const Ran ran = list(root() + "/", "prlimit --as=200000000");
    EXPECT_EQ(ran.code, 1);
    EXPECT_THAT(ran.out, HasSubstr("\nERROR: Moxel Installer ran out of memory.\n"));
}

} // namespace
