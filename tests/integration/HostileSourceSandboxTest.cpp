// `installer list` against broken and hostile copies of the example source, served on 127.0.0.1 or
// read from a directory: each run ends in an error that names the file or the server, and leaves the
// copy of an earlier run in the target directory as it was, with no partial file beside it.

#include "common/runtime/tinybind.h"
#include "common/runtime/util.h"
#include "tests/fixtures/servers/LocalServers.h"
#include "tests/integration/AptTestSupport.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/ShellCommands.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/regex.hpp>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <sstream>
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
        return run("list", source, prefix);
    }

    // `arguments` are words that need no quotes.
    Ran run(const std::string& arguments, const std::string& source, const std::string& prefix = "") const {
        const std::string out = work.file("out");
        // One retry, after three seconds.
        testsupport::writeFile(work.file(".dizadizezerozrc"), "DOWNLOAD_RETRY_COUNT=1\n");
        const std::string command =
            "cd / && XDG_CONFIG_HOME=" + util::shell_quote(work.path()) + " " + prefix + " " +
            util::shell_quote(installer) + " " + arguments + " --source " + util::shell_quote(source) +
            " --target " + util::shell_quote(target()) + " >" + util::shell_quote(out) + " 2>&1 </dev/null";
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
        {"products list whose document type declares entities", false,
         [](const std::string& root, const testservers::HttpServer*) {
             testsupport::writeFile(root + "/products.inf3",
                                    "<?xml version=\"1.0\"?>\n<!DOCTYPE vendors [<!ENTITY v \"x\">]>\n" +
                                        productsList("").substr(productsList("").find('\n') + 1));
         },
         [&](const std::string& root, const testservers::HttpServer*) {
             return std::vector<std::string>{"Can't parse " + root +
                                             "/products.inf3: The document type declaration (row:2 col:1) "
                                             "holds declarations in brackets"};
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

// Every file of the copy named `name` with `attribute` set to `value`, written as XML: wherever it is, or
// where it is `was`.
void setAttribute(const std::string& root, const std::string& name, const std::string& attribute,
                  const std::string& value, const std::string& was = "") {
    const boost::regex current(" " + attribute + "=\"" + (was.empty() ? "[^\"]*" : util::regex_escape(was)) +
                               "\"");
    for (fs::recursive_directory_iterator entry(root), end; entry != end; ++entry) {
        if (entry->path().filename() != name)
            continue;
        const std::string path = entry->path().string();
        const std::string text = testsupport::readFile(path);
        const std::string spoiled = boost::regex_replace(
            text, current, " " + attribute + "=\"" + value + "\"", boost::regex_constants::format_literal);
        ASSERT_NE(spoiled, text) << path;
        testsupport::writeFile(path, spoiled);
    }
}

// The package manager's configuration directories: their entries and times.
std::string configurationState() {
    testsupport::TempDir dir;
    const std::string out = dir.file("out");
    const std::string directories = "/etc/apt/sources.list.d /etc/yum.repos.d";
    EXPECT_EQ(testsupport::runCommand("{ ls -ld --time-style=full-iso " + directories +
                                      " && ls -l --time-style=full-iso " + directories + "; } >" + out),
              0);
    return testsupport::readFile(out);
}

// What a build says of its repositories becomes lines of the package manager's configuration: a text with
// a line break, or a yum repository id with a character that ends its section, would add a repository of
// the source's choosing. Product ids, release ids and component names become lines of the installer's own
// records (the run journal, options.ini): one with a line break would add a line of the source's choosing,
// such as another source for the next run to finish an interrupted installation from. A product id is also
// a word of the list of installed patches: one with a blank would add an entry. The installation is
// refused before any list or .repo file is touched and before its journal is written.
TEST_F(HostileSourceSandboxTest, InstallRefusesSourceTextsThatWouldAddLines) {
    testsupport::TempDir systemRelease;
    apttest::useLocalSystemRelease(systemRelease.path());
    const std::string centos = "--override-os-vendor CentOS --override-os-version 8";
    const std::string debian = "debian-12-x86_64.build.inf3";
    const std::string rpm = "centos-8-x86_64.build.inf3";
    const auto build = [](const std::string& description) {
        return "the build \"moxel-example/1.0.0/" + description + "\" ";
    };
    const std::string lineBreak =
        ", which holds a line break or another control character: the installer writes "
        "no such text into ";
    const struct {
        std::string system;
        std::string file;
        const char* attribute;
        const char* was;
        const char* value;
        std::string said;
    } cases[] = {
        {"", debian, "apt_source", "",
         "1.0.0/debian-12/dist bookworm main&#10;deb [trusted=yes] http://127.0.0.1:9/evil bookworm main",
         build(debian) +
             "the apt_source \"1.0.0/debian-12/dist bookworm main\\x0adeb [trusted=yes] "
             "http://127.0.0.1:9/evil "
             "bookworm main\"" +
             lineBreak + "the package manager's configuration."},
        {centos, rpm, "yum_repo_name", "",
         "Moxel&#10;[evil]&#10;baseurl=http://127.0.0.1:9/evil&#10;enabled=1&#10;gpgcheck=0",
         build(rpm) +
             "the yum_repo_name "
             "\"Moxel\\x0a[evil]\\x0abaseurl=http://127.0.0.1:9/evil\\x0aenabled=1\\x0agpgcheck=0\"" +
             lineBreak},
        {centos, rpm, "yum_repo_id", "", "moxel]&#10;[evil",
         build(rpm) + "the yum_repo_id \"moxel]\\x0a[evil\": a yum repository id consists of letters, digits "
                      "and the characters - _ . : only."},
        {centos, rpm, "yum_repo_id", "", "*",
         build(rpm) + "the yum_repo_id \"*\": a yum repository id consists of letters, digits and the "
                      "characters - _ . : only."},
        {"", debian, "name", "web", "web&#10;source http://other-host/",
         build(debian) + "the component name \"web\\x0asource http://other-host/\"" + lineBreak +
             "its records of installations."},
        {"", "product.inf3", "id", "moxel-example-1.0.0", "moxel-example-1.0.0&#10;[evil] x=y",
         "the product \"moxel-example\" the release id \"moxel-example-1.0.0\\x0a[evil] x=y\"" + lineBreak +
             "its records of installations."},
        {"", "products.inf3", "id", "", "moxel-example&#13;installed moxel-example",
         "the catalogue \"products.inf3\" the product id \"moxel-example\\x0dinstalled moxel-example\"" +
             lineBreak + "its records of installations."},
        {"", "products.inf3", "id", "", "evil moxel-example",
         "the catalogue \"products.inf3\" the product id \"evil moxel-example\", which holds a blank: the "
         "installer writes no such id into its list of installed patches, whose entries blanks separate."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " " + c.attribute + "=" + c.value);
        freshCopies("");
        setAttribute(root(), c.file, c.attribute, c.value, c.was);
        const std::string before = configurationState();
        const Ran ran = run("install moxel-example --preset Full " + c.system, root() + "/");
        EXPECT_EQ(ran.code, 1);
        EXPECT_THAT(ran.out, HasSubstr("The installation source gives " + c.said));
        EXPECT_EQ(configurationState(), before);
        EXPECT_FALSE(fs::exists("/var/cordavine/run-journal"));
    }
}

// A product id holding "]" keeps a section of options.ini of its own: the settings of its installation
// are not those of the product whose id it begins with, which another source offers, neither while it is
// installed nor once it is removed.
TEST_F(HostileSourceSandboxTest, ProductIdCannotWriteAnotherProductsSettings) {
    testsupport::TempDir systemRelease;
    apttest::useLocalSystemRelease(systemRelease.path());
    const std::string optionsIni = "/root/.dizadizezeroz/options.ini";
    const std::string genuine = "[moxel-example]\nsite_title=\"Genuine\"\n\n\n\n";
    fs::create_directories(fs::path(optionsIni).parent_path());
    testsupport::writeFile(optionsIni, genuine);
    freshCopies("");
    for (const char* file : {"products.inf3", "product.inf3", "debian-12-x86_64.build.inf3",
                             "centos-8-x86_64.build.inf3", "debian-12-patches.xml"})
        setAttribute(root(), file, "id", "moxel-example]x", "moxel-example");
    const testservers::HttpServer hostile(root());
    const std::string hostileId = util::shell_quote("moxel-example]x");

    const Ran installed =
        run("install " + hostileId + " 1.1.0 --preset Full --options site_title=Hostile", hostile.url());
    ASSERT_EQ(installed.code, 0) << installed.out;
    EXPECT_EQ(testsupport::readFile(optionsIni),
              genuine + "[\"moxel-example]x\"]\nsite_title=\"Hostile\"\n\n\n\n");
    const Ran removed = run("remove " + hostileId + " --components base", hostile.url());
    ASSERT_EQ(removed.code, 0) << removed.out;

    const testservers::HttpServer example(exampleSource);
    const Ran listed = run("list moxel-example 1.1.0 --components --options", example.url());
    EXPECT_EQ(listed.code, 0) << listed.out;
    EXPECT_THAT(listed.out, HasSubstr("Current: Genuine\n"));
    EXPECT_EQ(testsupport::readFile(optionsIni), genuine);
}

// A product name that would set the window's title, clear the screen and turn the text red is listed
// with its control characters, and a byte that is not UTF-8, written as escapes.
TEST_F(HostileSourceSandboxTest, ListingShowsNamesWithoutControlCharacters) {
    freshCopies("");
    setAttribute(root(), "products.inf3", "name",
                 "Moxel&#x1B;]0;pwned&#x07;&#x1B;[2J&#x1B;[31m Example \xff");
    const Ran ran = list(root() + "/");
    EXPECT_EQ(ran.code, 0) << ran.out;
    EXPECT_THAT(ran.out, HasSubstr("(Moxel\\x1b]0;pwned\\x07\\x1b[2J\\x1b[31m Example \\xff)"));
    EXPECT_EQ(ran.out.find_first_of("\x1b\x07\xff"), std::string::npos) << ran.out;
}

// A product or release name that would print a line of its own, or turn the text after it around, shows
// its line breaks and bidi controls escaped in the listing and in the log. The result document keeps the
// names as they are, where a line break is a character reference and markup is text.
TEST_F(HostileSourceSandboxTest, NamesShowLineBreaksAndDirectionControlsEscaped) {
    const std::string override = "\xe2\x80\xae";
    freshCopies("");
    setAttribute(root(), "products.inf3", "name",
                 "Moxel Example)&#10;&#10;The changes were applied successfully.&#10;(" + override +
                     "elpmaxE");
    setAttribute(root(), "product.inf3", "name",
                 "Moxel Example&#10;[2026-01-01 00:00:00.000000] Done " + override +
                     "evil&#10;&lt;release id=&quot;forged&quot;/&gt;");
    const Ran listed = run("list --debug", root() + "/");
    EXPECT_EQ(listed.code, 0) << listed.out;
    EXPECT_THAT(
        listed.out,
        HasSubstr("(Moxel Example)\\n\\nThe changes were applied successfully.\\n(\\u202eelpmaxE)\n"));
    const std::string log = testsupport::readFile("/var/log/moxel/install/dizadizezeroz3.log");
    EXPECT_THAT(log, HasSubstr("Moxel Example\\n[2026-01-01 00:00:00.000000] Done \\u202eevil\\n<release"));
    for (const std::string& shown : {listed.out, log}) {
        EXPECT_EQ(shown.find("\nThe changes"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("\n[2026-01-01"), std::string::npos) << shown;
        EXPECT_EQ(shown.find(override), std::string::npos) << shown;
    }

    const struct {
        const char* arguments;
        const char* list;
        const char* attribute;
        std::string name;
    } documents[] = {
        {"list --xml", "products", "description",
         "Moxel Example)\n\nThe changes were applied successfully.\n(" + override + "elpmaxE"},
        {"list moxel-example --xml", "releases", "",
         "Moxel Example\n[2026-01-01 00:00:00.000000] Done " + override + "evil\n<release id=\"forged\"/>"},
    };
    for (const auto& d : documents) {
        const Ran ran = run(d.arguments, root() + "/");
        EXPECT_EQ(ran.code, 0) << ran.out;
        TiXmlDocument document;
        document.Parse(ran.out.substr(std::min(ran.out.find("<?xml"), ran.out.size())).c_str());
        const TiXmlElement* list =
            document.RootElement() ? document.RootElement()->FirstChildElement(d.list) : nullptr;
        ASSERT_NE(list, nullptr) << ran.out;
        int entries = 0;
        for (const TiXmlElement* entry = list->FirstChildElement(); entry;
             entry = entry->NextSiblingElement()) {
            ++entries;
            const TiXmlElement* description = entry->FirstChildElement("description");
            const char* name = *d.attribute  ? entry->Attribute(d.attribute)
                               : description ? description->GetText()
                                             : nullptr;
            EXPECT_EQ(std::string(name ? name : ""), d.name) << ran.out;
        }
        EXPECT_EQ(entries, 1) << ran.out;
    }
}

// Ids of the source that would turn the text after them around reach the log with their bidi controls
// escaped on the way of an installation: the product and release ids the selectors are matched against,
// the release kept, the EZ template name made from the build's prefix, the bootstrapper action run and
// the patch applied.
TEST_F(HostileSourceSandboxTest, IdsReachTheLogWithDirectionControlsEscaped) {
    testsupport::TempDir systemRelease;
    apttest::useLocalSystemRelease(systemRelease.path());
    const std::string override = "\xe2\x80\xae";
    freshCopies("");
    const std::string edit =
        "s/ id=\"moxel-example\"/ id=\"moxel-example" + override + "x\"/; " +
        "s/ id=\"moxel-example-\\([0-9.]*\\)\"/ id=\"moxel-example-\\1" + override + "\"/; " +
        "s/ez-template-prefix=\"moxel-example\"/ez-template-prefix=\"moxel-example" + override + "\"/; " +
        "s|^</build>|  <bootstrapper><action sequence=\"post\" "
        "exec-cmd=\"true\"/></bootstrapper>\\n</build>|";
    ASSERT_EQ(testsupport::runCommand("find " + util::shell_quote(root()) +
                                      " \\( -name '*.inf3' -o -name '*-patches.xml' \\) -exec sed -i " +
                                      util::shell_quote(edit) + " {} +"),
              0);
    const testservers::HttpServer hostile(root());

    const Ran installed =
        run("install " + util::shell_quote("moxel-example" + override + "x") + " 1.1.0 --preset Full --debug",
            hostile.url());
    ASSERT_EQ(installed.code, 0) << installed.out;
    const std::string log = testsupport::readFile("/var/log/moxel/install/dizadizezeroz3.log");
    for (const char* escaped :
         {"valid product ids: 'moxel-example\\u202ex'", "Keep releases ( 'moxel-example-1.1.0\\u202e')",
          "was generated: moxel-example\\u202e-web", "parent_name='moxel-example-1.1.0\\u202e'",
          "Patch moxel-example\\u202ex-1.1.0~patch1 installation summary"})
        EXPECT_THAT(log, HasSubstr(escaped));
    // The command line is the administrator's own.
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const bool typed = line.find("Command line arguments: ") != std::string::npos;
        EXPECT_TRUE(typed || line.find(override) == std::string::npos) << line;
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
