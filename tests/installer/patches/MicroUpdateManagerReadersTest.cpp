// Reading patch lists: what a list gives, and how each malformed list ends.

#include "common/runtime/md5rep.h"
#include "common/runtime/tinybind.h"
#include "installer/catalogue/Build.h"
#include "installer/catalogue/Product.h"
#include "installer/catalogue/Release.h"
#include "installer/components/ComponentManager.h"
#include "installer/fetch/FileFetcher.h"
#include "installer/patches/MUEntityCmd.h"
#include "installer/patches/MUEntityFile.h"
#include "installer/patches/MicroUpdateManager.h"
#include "tests/support/DebugLog.h"
#include "tests/support/ShellCommands.h"
#include "tests/support/TempDir.h"

#include <boost/make_shared.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// The list sits one directory below the source root, and file names in it are read relative to
// that directory. So "files/panel.conf" comes back as "moxel/18.0.1/files/panel.conf" in the first
// test.
const char* const listPath = "moxel/18.0.1/patches.xml";
// Used wherever a file item needs an md5 attribute; the first test expects getMd5 to return it
// unchanged.
const char* const md5 = "80a4dc10ff73db5eb32478dd84c64d40";

// Each test gets fresh temporary directories for the log, the source and the target. It also gets
// a build of release 18.0.1 for Linux Debian 12 x86_64, and a manager that reads lists through a
// FileFetcher rooted at the source directory.
class MicroUpdateManagerReadersTest : public ::testing::Test {
protected:
    // The debug log is opened first, so parse messages land in the file that logText() reads back.
    void SetUp() override {
        testsupport::openDebugLog(logs.file("installer.log"));
        auto product = boost::make_shared<Product>();
        product->_id = "moxel";
        // The release's version 18.0.1 is what a product element must carry to be read for this
        // build; the last test shows a 17.0.0 block being skipped.
        release =
            boost::make_shared<Release>(product, "moxel-18.0.1", "Moxel 18.0.1", "", "18.0.1", "17.0.0");
        build = boost::make_shared<Build>(release, "Linux", "Debian", "12", "x86_64", "", "",
                                          "moxel/18.0.1/debian-12-x86_64.build.inf3", "");
        // The list's directory is created up front, so read() and the tests can write listPath
        // straight into it.
        ASSERT_EQ(testsupport::runCommand("mkdir -p '" + source.file("moxel/18.0.1") + "'"), 0);
    }

    // Reads a list with one product element for the build's release holding `patches`.
    void read(const std::string& patches) {
        // The declaration, the patches root and the product element take the first three lines, so
        // `patches` starts on the fourth line of the list.
        testsupport::writeFile(source.file(listPath), "<?xml version=\"1.0\"?>\n<patches>\n"
                                                      "<product id=\"moxel\" version=\"18.0.1\">\n" +
                                                          patches + "</product>\n</patches>\n");
        // A malformed patch or a missing list is logged rather than raised, while a document that
        // is not a patch list throws tinybind::err (see the tests below).
        manager.parseUrl(build, listPath);
    }

    // Collects the version text of each patch, in the order getPatches returns them.
    std::vector<std::string> versions() const {
        std::vector<std::string> found;
        for (const auto& patch : manager.getPatches("moxel", "18.0.1"))
            found.push_back(patch->getVersion().toString());
        return found;
    }

    std::string logText() const { return testsupport::readFile(logs.file("installer.log")); }

    // Members are built in declaration order, so the temporary directories exist before fetcher
    // reads source.path(). The manager is built after the fetcher and components whose addresses
    // it keeps, and is destroyed before them.
    testsupport::TempDir logs;
    testsupport::TempDir source;
    testsupport::TempDir target;
    boost::shared_ptr<Release> release;
    boost::shared_ptr<Build> build;
    // The trailing "/" makes list paths such as "patches.xml" resolve directly below the source
    // directory.
    FileFetcher fetcher{source.path() + "/", target.path()};
    ComponentManager components;
    MicroUpdateManager manager{&fetcher, &components};
};

TEST_F(MicroUpdateManagerReadersTest, PatchesAndItemsAreReadAsWritten) {
    read("<patch version=\"3\" timestamp=\"2026-11-15\" security=\"yes\" forced=\"maybe\" type=\"hotfix\" "
         "revision=\"r3\">\n"
         "  <package>\n"
         "    <file name=\"files/panel.conf\" target=\"/usr/local/zeq/etc/panel.conf\" md5=\"" +
         std::string(md5) +
         "\" create_new=\"on\">\n"
         "      <permissions sticky=\"true\">\n"
         "        <user name=\"panel\" read=\"True\" write=\"true\" exec=\"false\" suid=\"yes\"/>\n"
         "        <user name=\"ignored\" read=\"false\"/>\n"
         "        <group name=\"admins\" read=\"true\" write=\"false\" suid=\"true\"/>\n"
         "        <others read=\"false\" write=\"false\" exec=\"\"/>\n"
         "      </permissions>\n"
         "    </file>\n"
         "    <shell cmd=\"echo 100% done\"/>\n"
         "  </package>\n"
         "  <package><shell cmd=\"ignored\"/></package>\n"
         "</patch>\n"
         "<patch version=\"1\"/>\n"
         "<patch version=\"3\" revision=\"second of a version\"/>\n");

    // The patches were written as 3, 1, 3 but come back sorted as 1, 3. Of the two patches
    // numbered 3 only one is kept, and getLastPatch below still shows the first one's revision
    // "r3", not "second of a version".
    EXPECT_THAT(versions(), ElementsAre("1", "3"));
    const auto patch = manager.getLastPatch("moxel", "18.0.1");
    ASSERT_TRUE(patch);
    EXPECT_EQ(patch->toString(), "moxel-18.0.1~patch3");
    EXPECT_EQ(patch->getTimestamp(), "2026-11-15");
    EXPECT_TRUE(patch->isSecurity());
    // forced="maybe" is not read as true.
    EXPECT_FALSE(patch->isForced());
    EXPECT_EQ(patch->getType(), "hotfix");
    EXPECT_EQ(patch->getRevision(), "r3");
    // Only the first package counts: the shell "ignored" of the second package is not among the
    // two items.
    ASSERT_EQ(patch->getItems().size(), 2u);

    const auto file = std::dynamic_pointer_cast<MUEntityFile>(patch->getItems()[0]);
    ASSERT_TRUE(file);
    // The name is prefixed with the list's directory, while the target is kept exactly as written.
    EXPECT_EQ(file->getName(), "moxel/18.0.1/files/panel.conf");
    EXPECT_EQ(file->getTarget(), "/usr/local/zeq/etc/panel.conf");
    EXPECT_EQ(file->getMd5(), md5);
    // create_new="on" reads as true.
    EXPECT_TRUE(file->getCreateNew());
    EXPECT_EQ(file->getOwner(), "panel");
    EXPECT_EQ(file->getGroup(), "admins");
    // "True" and "yes" leave their bits alone; only the first user element counts.
    EXPECT_EQ(file->getSetBits(), 01000 | 0200 | 040 | 02000);
    // The set bits trace to sticky 01000, user write 0200, group read 040 and group suid 02000,
    // together 03240. The clear bits are user exec 0100, group write 020, others read 04 and
    // others write 02, together 0126. The empty exec of others adds nothing to either mask.
    EXPECT_EQ(file->getClearBits(), 0100 | 020 | 04 | 02);

    const auto command = std::dynamic_pointer_cast<MUEntityCmd>(patch->getItems()[1]);
    ASSERT_TRUE(command);
    // The command text is kept exactly as written, including the "%".
    EXPECT_EQ(command->getCommand(), "echo 100% done");
    // The debug line shows the name as written in the list, before the directory prefix is added.
    EXPECT_THAT(logText(), HasSubstr("DEBUG: parse_file_entity: files/panel.conf\n"));
}

TEST_F(MicroUpdateManagerReadersTest, ListAtTheSourceRootGivesNamesFromTheRoot) {
    testsupport::writeFile(source.file("patches.xml"),
                           "<patches><product id=\"moxel\" version=\"18.0.1\"><patch version=\"1\"><package>"
                           "<file name=\"a.conf\" target=\"/etc/a.conf\" md5=\"" +
                               std::string(md5) + "\"/></package></patch></product></patches>");
    // For a list at the root the directory part is empty, so "a.conf" becomes "/a.conf" below.
    manager.parseUrl(build, "patches.xml");
    const auto patch = manager.getLastPatch("moxel", "18.0.1");
    ASSERT_TRUE(patch);
    EXPECT_EQ(std::dynamic_pointer_cast<MUEntityFile>(patch->getItems().at(0))->getName(), "/a.conf");
}

// Those names are read below the source root: the file item of such a list replaces its target.
TEST_F(MicroUpdateManagerReadersTest, FileOfAListAtTheSourceRootIsApplied) {
    // Although such a name starts with "/", the item here still fetches files/a.conf from the
    // source root and writes it to the target. The md5 is computed from the fixture itself, so the
    // list's md5 matches the content that gets fetched.
    ASSERT_EQ(testsupport::runCommand("mkdir -p '" + source.file("files") + "'"), 0);
    testsupport::writeFile(source.file("files/a.conf"), "patched\n");
    // The target lies inside a temporary directory, so applying the item writes nowhere else.
    const std::string target = logs.file("a.conf");
    testsupport::writeFile(source.file("patches.xml"),
                           "<patches><product id=\"moxel\" version=\"18.0.1\"><patch version=\"1\"><package>"
                           "<file name=\"files/a.conf\" target=\"" +
                               target + "\" create_new=\"true\" md5=\"" +
                               util::md5_file_string(source.file("files/a.conf")) +
                               "\"/></package></patch></product></patches>");
    manager.parseUrl(build, "patches.xml");
    const auto patch = manager.getLastPatch("moxel", "18.0.1");
    ASSERT_TRUE(patch);
    ASSERT_EQ(patch->getItems().size(), 1u);
    const std::shared_ptr<MUEntity> item = patch->getItems()[0];
    // The item is driven through check, prepare and apply in that order, as an installer run would
    // drive it.
    item->check();
    item->prepare();
    item->apply();
    EXPECT_EQ(testsupport::readFile(target), "patched\n");
}

// Each malformed patch ends the list with a logged error: the patch before it stays, it and
// everything after it are lost, so nothing of it can be applied.
TEST_F(MicroUpdateManagerReadersTest, MalformedListsEndWithTheirError) {
    // Each case holds a name for the trace, one malformed patch, and log fragments that must all
    // appear.
    struct Case {
        const char* name;
        std::string patch;
        std::vector<std::string> lines;
    };
    // An unclosed file element; the last case adds the "/>" itself.
    const std::string file =
        "<file name=\"files/a\" target=\"/usr/local/zeq/a\" md5=\"" + std::string(md5) + "\"";
    const Case cases[] = {
        {"unknown item kind",
         "<patch version=\"2\"><package>\n<copy from=\"a\"/></package></patch>",
         {"Unsupported item type: copy  (line 6 column 1)",
          "Failed to parse the patch file at  (line 6 column 1)"}},
        {"missing md5",
         "<patch version=\"2\"><package>\n<file name=\"files/a\" "
         "target=\"/usr/local/zeq/a\"/></package></patch>",
         {"parse error: attribute 'md5' is empty at  (line 6 column 1)",
          "Failed to parse the patch file at  (line 6 column 1)"}},
        {"relative target",
         "<patch version=\"2\"><package>\n<file name=\"files/a\" target=\"usr/local/zeq/a\" md5=\"" +
             std::string(md5) + "\"/></package></patch>",
         {"parse error: attribute 'target' must be an absolute path without '.' or '..' at (line 6 column "
          "1)"}},
        {"target climbing out",
         "<patch version=\"2\"><package>\n<file name=\"files/a\" "
         "target=\"/usr/local/zeq/../../../etc/shadow\" md5=\"" +
             std::string(md5) + "\"/></package></patch>",
         {"attribute 'target' must be an absolute path"}},
        {"missing target",
         "<patch version=\"2\"><package>\n<file name=\"files/a\" md5=\"" + std::string(md5) +
             "\"/></package></patch>",
         {"attribute 'target' must be an absolute path"}},
        {"name outside the source",
         "<patch version=\"2\"><package>\n<file name=\"../../../etc/shadow\" target=\"/usr/local/zeq/a\" "
         "md5=\"" +
             std::string(md5) + "\"/></package></patch>",
         {"parse error: attribute 'name' must be a relative path without '..' at (line 6 column 1)"}},
        {"absolute name",
         "<patch version=\"2\"><package>\n<file name=\"/etc/shadow\" target=\"/usr/local/zeq/a\" md5=\"" +
             std::string(md5) + "\"/></package></patch>",
         {"attribute 'name' must be a relative path"}},
        {"patch without package",
         "<patch version=\"2\"><!-- nothing --></patch>",
         {"installer/MicroUpdateManager, line 199."}},
        {"empty patch version", "<patch version=\"\">" + file + "/></patch>", {"version"}},
    };
    // Each case uses a fresh manager, so patches kept from earlier cases cannot satisfy the
    // expectation; the fetcher and components are shared.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MicroUpdateManager fresh(&fetcher, &components);
        testsupport::writeFile(source.file(listPath),
                               "<?xml version=\"1.0\"?>\n<patches>\n"
                               "<product id=\"moxel\" version=\"18.0.1\">\n"
                               "<patch version=\"1\"/>\n" +
                                   c.patch + "\n<patch version=\"3\"/>\n</product>\n</patches>\n");
        // The log's size before parsing is remembered, so only this case's messages are searched.
        const std::size_t logged = logText().size();
        fresh.parseUrl(build, listPath);

        std::vector<std::string> found;
        for (const auto& patch : fresh.getPatches("moxel", "18.0.1"))
            found.push_back(patch->getVersion().toString());
        // Patch 1 stays, while the malformed patch 2 and patch 3 after it are lost.
        EXPECT_THAT(found, ElementsAre("1"));
        const std::string log = logText().substr(logged);
        EXPECT_THAT(log, HasSubstr("Unable to process patch config: moxel/18.0.1/patches.xml: "));
        for (const std::string& line : c.lines)
            EXPECT_THAT(log, HasSubstr(line));
    }
}

TEST_F(MicroUpdateManagerReadersTest, ListsThatAreNoPatchListsRaise) {
    // The first document has an unclosed patch element, the second has another root element, and
    // the third is empty.
    const char* const documents[] = {
        "<patches><product id=\"moxel\" version=\"18.0.1\"><patch version=\"1\"></product></patches>",
        "<micro-updates/>",
        "",
    };
    for (const char* document : documents) {
        SCOPED_TRACE(document);
        testsupport::writeFile(source.file(listPath), document);
        // The same manager is reused for every document, and after each throw it still holds no
        // product.
        EXPECT_THROW(manager.parseUrl(build, listPath), tinybind::err);
        EXPECT_THAT(manager.getProducts(), IsEmpty());
    }
}

TEST_F(MicroUpdateManagerReadersTest, ProductBlocksOfOtherReleasesAndMissingListsAreLeftOut) {
    // An empty product version: patch 5 of this block is not among the versions at the end.
    testsupport::writeFile(source.file(listPath),
                           "<patches>"
                           "<product id=\"moxel\" version=\"\"><patch version=\"5\"/></product>"
                           "</patches>");
    manager.parseUrl(build, listPath);
    // A list that does not exist is only logged, and parsing goes on with the next call.
    manager.parseUrl(build, "moxel/18.0.1/missing.xml");
    read("<patch version=\"2\"/>");
    // This list rereads patch 2 together with patch 1 and adds a block for 17.0.0. Patch 2, read
    // twice, still appears once, and the 17.0.0 block is skipped with the message checked below.
    testsupport::writeFile(source.file(listPath),
                           "<patches>"
                           "<product id=\"moxel\" version=\"17.0.0\"><patch version=\"4\"/></product>"
                           "<product id=\"moxel\" version=\"18.0.1\"><patch version=\"2\"/>"
                           "<patch version=\"1\"/></product>"
                           "</patches>");
    manager.parseUrl(build, listPath);

    EXPECT_THAT(versions(), ElementsAre("1", "2"));
    // All reads for this release land in one product entry.
    ASSERT_EQ(manager.getProducts().size(), 1u);
    const std::string log = logText();
    EXPECT_THAT(log, HasSubstr("Unable to process patch config: moxel/18.0.1/patches.xml: "));
    EXPECT_THAT(log, HasSubstr("Unable to process patch config: moxel/18.0.1/missing.xml: "));
    EXPECT_THAT(log,
                HasSubstr("Skipping the patch from moxel/18.0.1/patches.xml for moxel version 17.0.0 because "
                          "it is incompatible with build for Linux Debian 12 x86_64"));
}

} // namespace
