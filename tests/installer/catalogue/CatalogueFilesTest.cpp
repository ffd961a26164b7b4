/*
 * Tests how a load reads the source's files into the catalogue, and how it fails. On the reading
 * side it covers products lists with several vendors, product files with key packages, icons and
 * release attributes, build paths relative to the naming file, hide-policy words, and add-on
 * files. On the failure side it covers a bad add-on file, which is logged and skipped, and a
 * malformed product file, which aborts with fixed error values. It also covers control characters
 * refused where read, and XML helper failures blamed on the entry file. Cases often read only the
 * log text they added.
 */
#include "tests/installer/catalogue/CatalogueTestSupport.h"

#include <gmock/gmock.h>

#include <boost/algorithm/string/replace.hpp>

#include <utility>

using namespace cataloguetest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Fixture over CatalogueTest for cases that need one product file next to a fixed products list.
class CatalogueFilesTest : public CatalogueTest {
protected:
    // A products list naming one product file, "p.inf3" at the source root.
    void withProductFile(const std::string& content) const {
        // Both files are rewritten on each call, so a loop of cases can call it again with new
        // content.
        put("products.inf3", productsList("<product id=\"p\" name=\"P\" reference=\"p.inf3\"/>"));
        put("p.inf3", content);
    }

    // The full path the source reports for a file, as the error texts quote it.
    std::string path(const std::string& name) const { return source.file(name); }
};

TEST_F(CatalogueFilesTest, ProductsListEntriesOfEveryVendorInDocumentOrder) {
    // Entries of both vendors are read. The comment element is skipped without its reference being
    // opened. A lazy_addon entry yields an add-on like addon but with _lazy set.
    put("products.inf3", "<vendors>"
                         "<vendor><products>"
                         "<product id=\"a\" name=\"A\" reference=\"a/a.inf3\" hidden_to_install=\"yes\">"
                         "<incompatible_with prod_id=\"b\"/><incompatible_with prod_id=\"x\"/></product>"
                         "<comment id=\"ignored\" reference=\"missing.inf3\"/>"
                         "<lazy_addon id=\"lazy\" reference=\"lazy.xml\"/>"
                         "</products></vendor>"
                         "<vendor><products>"
                         "<product id=\"b\" name=\"B\" reference=\"b.inf3\" hidden_to_install=\"on\"/>"
                         "<product id=\"c\" name=\"C\" reference=\"c.inf3\" hidden_to_install=\"True\"/>"
                         "<addon id=\"eager\" reference=\"eager.xml\" hidden_to_install=\"yes\"/>"
                         "</products></vendor>"
                         "</vendors>");
    // A product file in a subdirectory: its build config resolves as "a/a.xml".
    put("a/a.inf3", productFile(release("a1", "1.0", build("a.xml")), "a"));
    put("b.inf3", productFile(release("b1", "1.0", build("b.xml")), "b"));
    put("c.inf3", productFile(release("c1", "1.0", build("c.xml")), "c"));
    // One add-on template, with %s replaced by the release id; both add-ons declare product a from
    // 1.0 to 2.0.
    const std::string addon = "<addon><release id=\"%s\" version=\"1.0\"><compatibility_info>"
                              "<compatible product_id=\"a\" from_version=\"1.0\" to_version=\"2.0\"/>"
                              "</compatibility_info>" +
                              build("addon.xml") + "</release></addon>";
    put("lazy.xml", boost::replace_all_copy(addon, "%s", "lazy"));
    put("eager.xml", boost::replace_all_copy(addon, "%s", "eager"));

    const auto manager = load();
    // The two add-ons have the same version and keep the list's order, lazy before eager.
    EXPECT_THAT(walk(*manager), ElementsAre("release a1", "build a/a.xml", "leave a1", "release b1",
                                            "build b.xml", "leave b1", "release c1", "build c.xml",
                                            "leave c1", "addon lazy", "addon eager"));
    const auto& releases = manager->_releases;
    EXPECT_EQ(releases[0]->prod()->_name, "A");
    // "x" is kept although no product has that id; incompatible_with is not checked against the
    // products read.
    EXPECT_THAT(releases[0]->prod()->_incompatible_with, ElementsAre("b", "x"));
    // hidden_to_install is true for "yes" and "on" but false for "True", so the value is matched
    // as written.
    EXPECT_TRUE(releases[0]->prod()->_hidden_to_install);
    EXPECT_TRUE(releases[1]->prod()->_hidden_to_install);
    EXPECT_FALSE(releases[2]->prod()->_hidden_to_install);
    EXPECT_TRUE(manager->_addons[0]->_lazy);
    EXPECT_FALSE(manager->_addons[1]->_lazy);
    // The id and name come from the products list, not from the product file.
    EXPECT_EQ(releases[1]->prod()->_id, "b");
}

TEST_F(CatalogueFilesTest, ProductAndReleaseContent) {
    // Three keypackages groups, the last one empty; codes come from any group, a second
    // active_icon follows the first, and the first release element is named release_1.
    withProductFile(
        "<product id=\"whatever\">"
        "<keypackages><keypackage>moxeltest-core</keypackage><upgrade_code>U1</upgrade_code></keypackages>"
        "<keypackages><product_code>P1</product_code><keypackage>moxeltest-old</keypackage>"
        "<keypackage>moxeltest-older</keypackage></keypackages>"
        "<keypackages/>"
        "<active_icon src=\"img/on.png\"/><active_icon src=\"img/second.png\"/>"
        "<disabled_icon src=\"img/off.png\"/><product_site src=\"https://moxel.example/\"/>"
        "<kb_article_upgrade_from_not_supported_versions src=\"kb/1\"/>"
        "<release_1 id=\"r1\" name=\"One\" codename=\"Alder\" version=\"1:18.0-3\" "
        "upgrade_allowed_from=\"17.5\""
        " details_url=\"https://moxel.example/[LOCALE]/notes\" tags=\"Current, Beta\" "
        "promoted_tags=\"stable\""
        " hide_tags=\"cli,query\" whp_api_version=\"2.1\" dispatcher_api_version=\"7\">"
        "<caution>Back up first.</caution>" +
        build("one.xml") +
        "<compatibility_info>"
        "<best_with product_id=\"web\"><version>2.0</version><version>1.0</version></best_with>"
        "<best_with product_id=\"mail\"><version>5</version></best_with>"
        "<best_with product_id=\"web\"><version>3.0</version><version>0.5</version></best_with>"
        "</compatibility_info>"
        "</release_1>"
        "<release id=\"r2\" name=\"Two\" version=\"19.0\" upgrade_allowed_from=\"18.0\">"
        "<caution><b>not a text</b></caution>" +
        build("two.xml") + "</release>" + "</product>");

    const auto manager = load();
    ASSERT_EQ(manager->_releases.size(), 2u);
    const Release& one = *manager->_releases[0];
    const Product& product = *one.prod();
    // The empty group stays as an empty list, so the groups keep their count and order.
    EXPECT_EQ(product.keypackages(), (std::vector<std::vector<std::string>>{
                                         {"moxeltest-core"}, {"moxeltest-old", "moxeltest-older"}, {}}));
    EXPECT_THAT(product._upgrade_codes, ElementsAre("U1"));
    EXPECT_THAT(product._product_codes, ElementsAre("P1"));
    // Of the two active_icon elements, the first is kept.
    EXPECT_EQ(product._active_icon, "img/on.png");
    EXPECT_EQ(product._disabled_icon, "img/off.png");
    EXPECT_EQ(product._product_site, "https://moxel.example/");
    EXPECT_EQ(product._kb_article, "kb/1");
    // Both releases share one Product object.
    EXPECT_EQ(manager->_releases[1]->prod(), one.prod());

    EXPECT_EQ(one._codename, "Alder");
    // The epoch and revision of "1:18.0-3" survive the round trip through the release's version.
    EXPECT_EQ(one._version.toString(), "1:18.0-3");
    EXPECT_EQ(one._upgrade_allowed_from.toString(), "17.5");
    EXPECT_EQ(one._details_url, "https://moxel.example/[LOCALE]/notes");
    // The tags "Current, Beta" are split at the comma, trimmed and lower-cased.
    EXPECT_TRUE(one._tags.contains("beta"));
    EXPECT_TRUE(one._tags.contains("current"));
    // A release that has tags is not also tagged stable; promoted_tags fills a separate set.
    EXPECT_FALSE(one._tags.contains("stable"));
    EXPECT_TRUE(one._promoted_tags.contains("stable"));
    // hide_tags "cli,query" gives 5, the two words' bits ORed together as parseHidePolicy computes
    // them.
    EXPECT_EQ(one._hide_policy, 5u);
    EXPECT_EQ(one._whp_api_version, "2.1");
    EXPECT_EQ(one._dispatcher_api_version, "7");
    EXPECT_EQ(one._caution, "Back up first.");
    // _best_with is ordered by product id (mail before web) and holds every version; the two web
    // groups keep file order, 2.0, 1.0, 3.0, 0.5, with no sorting by version.
    EXPECT_EQ(
        (std::vector<std::pair<std::string, std::string>>(one._best_with.begin(), one._best_with.end())),
        (std::vector<std::pair<std::string, std::string>>{
            {"mail", "5"}, {"web", "2.0"}, {"web", "1.0"}, {"web", "3.0"}, {"web", "0.5"}}));

    const Release& two = *manager->_releases[1];
    // A caution holding an element instead of text leaves the field empty.
    EXPECT_EQ(two._caution, "");
    EXPECT_TRUE(two._tags.contains("stable")); // untagged
    EXPECT_EQ(two._hide_policy, 0u);
    // A release without compatibility_info is logged and loaded anyway.
    EXPECT_THAT(logText(), HasSubstr("parseBestWith: no compatibility info in Two\n"));
}

TEST_F(CatalogueFilesTest, BuildPathsFollowTheProductFile) {
    // One product file in a subdirectory and one at the source root, to compare how paths resolve.
    put("products.inf3",
        productsList("<product id=\"m\" name=\"M\" reference=\"products/moxel/product.inf3\"/>"
                     "<product id=\"r\" name=\"R\" reference=\"root.inf3\"/>"));
    // The first build sets patches, environment and deprecated; the second build's config lies in
    // a further subdirectory.
    put("products/moxel/product.inf3",
        productFile(
            release("m1", "1.0",
                    build("build.xml", " patches=\"patches.xml\" environment=\"vz\" deprecated=\"true\"") +
                        build("deb/other.xml")),
            "m"));
    put("root.inf3",
        productFile(release("r1", "1.0", build("dir/r.xml", " patches=\"up/patches.xml\"")), "r"));

    const auto manager = load();
    ASSERT_EQ(manager->_releases.size(), 2u);
    const Build& in_dir = *manager->_releases[0]->_builds[0];
    // config and patches get the directory of the product file that names them, products/moxel,
    // which is also _base_dir.
    EXPECT_EQ(in_dir._config, "products/moxel/build.xml");
    EXPECT_EQ(in_dir._base_dir, "products/moxel");
    EXPECT_THAT(in_dir._patches, ElementsAre("products/moxel/patches.xml"));
    EXPECT_EQ(in_dir._environment, "vz");
    EXPECT_EQ(in_dir._os_release_name, "");
    EXPECT_TRUE(in_dir._deprecated);
    // Each build points back to the release that holds it.
    EXPECT_EQ(in_dir._parent, manager->_releases[0]);
    EXPECT_TRUE(in_dir.belongsToParentRelease());
    // A nested config gets the same prefix.
    EXPECT_EQ(manager->_releases[0]->_builds[1]->_config, "products/moxel/deb/other.xml");

    const Build& at_root = *manager->_releases[1]->_builds[0];
    // At the root the base is empty and paths stay as written, "up/" included.
    EXPECT_EQ(at_root._config, "dir/r.xml");
    EXPECT_EQ(at_root._base_dir, "");
    EXPECT_THAT(at_root._patches, ElementsAre("up/patches.xml"));
}

TEST_F(CatalogueFilesTest, ReleaseWithoutBuildsIsDropped) {
    withProductFile(productFile(release("empty", "1.0", "") + release("full", "2.0", build("b.xml"))));
    const auto manager = load();
    ASSERT_EQ(manager->_releases.size(), 1u);
    EXPECT_EQ(manager->_releases[0]->_id, "full");
    // The release without builds is left out and logged; the next one is loaded.
    EXPECT_THAT(logText(), HasSubstr("In release empty no builds\n"));

    // Releases without builds still count as releases of the file.
    withProductFile(productFile(release("empty", "1.0", "")));
    EXPECT_TRUE(load()->_releases.empty());
}

TEST_F(CatalogueFilesTest, EntryFileMayBeAProductFile) {
    // With a product file as the entry, id, name and hidden_to_install come from its root element,
    // as no products list gives them.
    put("moxel.inf3", "<product id=\"moxel\" name=\"Moxel\" hidden_to_install=\"yes\">"
                      "<keypackages><keypackage>moxeltest-core</keypackage></keypackages>" +
                          release("m1", "1.0", build("deb/build.xml")) + "</product>");
    const auto manager = load("moxel.inf3");
    ASSERT_EQ(manager->_releases.size(), 1u);
    const Product& product = *manager->_releases[0]->prod();
    EXPECT_EQ(product._id, "moxel");
    EXPECT_EQ(product._name, "Moxel");
    EXPECT_TRUE(product._hidden_to_install);
    // The entry sits at the root, so the build's path is unchanged.
    EXPECT_EQ(manager->_releases[0]->_builds[0]->_config, "deb/build.xml");
}

TEST_F(CatalogueFilesTest, HidePolicyWords) {
    // Each case gives the text, the expected bits, and how many words the log should call
    // unrecognized.
    struct Case {
        std::string text;
        uint32_t bits;
        int unrecognized;
    };
    // Words are separated by commas or spaces, and their bits are ORed. An unrecognized word adds
    // nothing but cancels nothing: "cli, web" still gives 3 with one word logged. Matching is
    // case-sensitive, so "ALL" is refused, and "ALL,bogus" gives 0 with two words logged. An empty
    // text counts as one unrecognized word.
    const Case cases[] = {
        {"none", 0, 0},
        {"cli, web", 3, 1},
        {"interactive", 3, 0},
        {"query other", 12, 0},
        {"inanycase,all", 1792 | 15, 0},
        {"filtered,nonfiltered", 768, 0},
        {"autoassigned", 1024, 0},
        {"ALL,bogus", 0, 2},
        {"", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        // Only the log written during this case is counted.
        const std::string before = logText();
        EXPECT_EQ(BuildManager::parseHidePolicy(c.text), c.bits);
        const std::string logged = logText().substr(before.size());
        int unrecognized = 0;
        // After each match, ++at moves the search past it, so every occurrence is counted once.
        for (size_t at = 0; (at = logged.find("Unrecognized control word '", at)) != std::string::npos; ++at)
            ++unrecognized;
        EXPECT_EQ(unrecognized, c.unrecognized) << logged;
    }
    // An empty word appears in the log under the name '~empty'.
    EXPECT_THAT(logText(),
                HasSubstr("Unrecognized control word '~empty' in display tag hide policy (hide_tags "
                          "attribute)\n"));
    // Recognized words are logged as they are added.
    EXPECT_THAT(logText(), HasSubstr("Added control word 'cli' to display tag hide policy\n"));
}

TEST_F(CatalogueFilesTest, AddonsAreOrderedByVersionAndKeepTheirWindows) {
    // Two add-on files, the second in a subdirectory; that file lists its newer release first.
    put("products.inf3", productsList("<addon id=\"first\" reference=\"first.xml\"/>"
                                      "<addon id=\"second\" reference=\"addons/second.xml\"/>"));
    put("first.xml", "<addon><release id=\"old\" name=\"Old\" version=\"1.0\"><compatibility_info>"
                     "<compatible product_id=\"moxel\" from_version=\"1.0\" to_version=\"2.0\"/>"
                     "<compatible product_id=\"pagewright\" from_version=\"3\" to_version=\"4\"/>"
                     "</compatibility_info>" +
                         build("old.xml") + "</release></addon>");
    put("addons/second.xml", "<addon>"
                             "<release id=\"newer\" version=\"2.0\"><compatibility_info>"
                             "<compatible product_id=\"moxel\" from_version=\"1.0\" to_version=\"2.0\"/>"
                             "</compatibility_info>" +
                                 build("newer.xml") + build("newer2.xml") +
                                 "</release>"
                                 "<release id=\"same\" version=\"1.0\"><compatibility_info>"
                                 "<compatible product_id=\"moxel\" from_version=\"1.0\" to_version=\"2.0\"/>"
                                 "</compatibility_info></release>"
                                 "</addon>");
    const auto manager = load();
    // Add-ons from both files are merged and ordered by version. old and same tie at 1.0 and keep
    // read order, so old comes first, and newer at 2.0 comes last.
    ASSERT_EQ(manager->_addons.size(), 3u);
    EXPECT_EQ(manager->_addons[0]->_id, "old");
    EXPECT_EQ(manager->_addons[1]->_id, "same");
    EXPECT_EQ(manager->_addons[2]->_id, "newer");
    // Every compatible window of a release is kept, in file order.
    EXPECT_EQ(manager->_addons[0]->_compatible.size(), 2u);
    EXPECT_EQ(manager->_addons[0]->_compatible[1]._prod_id, "pagewright");
    EXPECT_EQ(manager->_addons[0]->_name, "Old");
    // newer's builds resolve against addons/, the directory of the add-on file.
    const BuildList& builds = manager->_addons[2]->_builds;
    ASSERT_EQ(builds.size(), 2u);
    EXPECT_EQ(builds[0]->_config, "addons/newer.xml");
    // Add-on builds have no parent release.
    EXPECT_FALSE(builds[0]->_parent);
    // Unlike a product release, an add-on release without builds is logged but kept.
    EXPECT_THAT(logText(), HasSubstr("In Addon same no builds\n"));
    EXPECT_THAT(logText(), HasSubstr("Addon add build for Linux Debian 12 x86_64 (addons/newer2.xml)\n"));
}

// A bad add-on file costs only its own remaining add-ons.
TEST_F(CatalogueFilesTest, BadAddonFilesAreLoggedAndSkipped) {
    // One valid compatibility window, reused across the cases.
    const std::string window = "<compatibility_info><compatible product_id=\"moxel\" from_version=\"1\" "
                               "to_version=\"2\"/></compatibility_info>";
    struct Case {
        const char* what;
        std::string content;
        std::vector<std::string> kept;
        std::string logged;
    };
    // In the first case a is read, b lacks compatibility_info, and c after it is lost. A build
    // without config leaves a kept while the error is still logged. For text that is not XML, only
    // the message prefix is checked, since the expected detail is empty.
    const Case cases[] = {
        {"no compatibility_info",
         "<addon><release id=\"a\" version=\"1\">" + window +
             "</release><release id=\"b\" version=\"1\"/>"
             "<release id=\"c\" version=\"1\">" +
             window + "</release></addon>",
         {"a"},
         "Absent compatibility_info in addon\n"},
        {"no window",
         "<addon><release id=\"a\" version=\"1\"><compatibility_info/></release></addon>",
         {},
         "Absent compatibility info in addon a\n"},
        {"empty bound",
         "<addon><release id=\"a\" version=\"1\"><compatibility_info><compatible product_id=\"moxel\" "
         "from_version=\"1\"/></compatibility_info></release></addon>",
         {},
         "Wrong addon's compat info: moxel  from 1 to \n"},
        {"empty version",
         "<addon><release id=\"a\">" + window + "</release></addon>",
         {},
         "The version is not specified. Internal error in Version, line 91.\n"},
        {"build without config",
         "<addon><release id=\"a\" version=\"1\">" + window +
             "<build os_name=\"Linux\" os_vendor=\"Debian\" os_version=\"12\" os_arch=\"x86_64\"/></release>"
             "</addon>",
         {"a"},
         "The 'config' build attribute was not found in file "},
        {"wrong root", "<addons/>", {}, "Root element name not match\n"},
        {"not XML", "<addon><release", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The list names the bad file before the good one, so good.xml is read after the failure.
        put("products.inf3", productsList("<addon id=\"bad\" reference=\"bad.xml\"/>"
                                          "<addon id=\"good\" reference=\"good.xml\"/>"));
        put("bad.xml", c.content);
        put("good.xml", "<addon><release id=\"good\" version=\"9\">" + window + "</release></addon>");
        const std::string before = logText();
        const auto manager = load();
        std::vector<std::string> ids;
        for (const auto& addon : manager->_addons)
            ids.push_back(addon->_id);
        std::vector<std::string> expected = c.kept;
        expected.push_back("good");
        // good is loaded after whatever bad.xml kept, in every case.
        EXPECT_EQ(ids, expected);
        const std::string logged = logText().substr(before.size());
        // Every logged failure names the add-on file's full path.
        EXPECT_THAT(logged, HasSubstr("Error in parse " + path("bad.xml") + ": " + c.logged));
    }
}

TEST_F(CatalogueFilesTest, MalformedProductFilesRaiseTheirErrors) {
    const std::string p = path("p.inf3");
    struct Case {
        const char* what;
        std::string content;
        std::string text;
    };
    // An empty id counts as none. A first keypackages group without a keypackage fails even though
    // a later group has one. Release positions give the element's row and column, as the line
    // break before release shows with row 2. Build errors also name the file inside the position,
    // and a build with no attributes is reported for os_name. An empty CDATA version counts as
    // empty.
    const Case cases[] = {
        {"empty root id", "<product id=\"\"/>",
         "The 'id' attribute of the root element was not found in the file " + p},
        {"no root id", "<product/>", "The 'id' attribute of the root element was not found in the file " + p},
        {"root is not product", "<products id=\"p\"/>",
         "Syntax error in file " + p + ":\nthe root element is incorrectly named."},
        {"no root element", "<!-- nothing -->", "An XML root element was not found in the file " + p},
        {"no key packages", "<product id=\"p\">" + release("r", "1", build("b")) + "</product>",
         "The list of product's key packages was not found in the file " + p},
        {"first group without key package",
         "<product id=\"p\"><keypackages><upgrade_code>U</upgrade_code></keypackages>"
         "<keypackages><keypackage>moxeltest-p</keypackage></keypackages>" +
             release("r", "1", build("b")) + "</product>",
         "The list of product's key packages was not found in the file " + p},
        {"no release", productFile("<other/>"),
         "There is no list of product release versions in the file " + p},
        {"release without id",
         productFile("\n  <release name=\"R\" version=\"1\" upgrade_allowed_from=\"1\">" + build("b") +
                     "</release>"),
         "The 'id' release version attribute was not found in file " + p + ", at  (row 2, col 3)"},
        {"release without name", productFile("<release id=\"r\" version=\"1\" upgrade_allowed_from=\"1\"/>"),
         "The 'name' release version attribute was not found in file " + p + ", at  (row 1, col 80)"},
        {"release without version", productFile("<release id=\"r\" name=\"R\" upgrade_allowed_from=\"1\"/>"),
         "The 'version' release version attribute was not found in file " + p + ", at  (row 1, col 80)"},
        {"release without upgrade_allowed_from", productFile("<release id=\"r\" name=\"R\" version=\"1\"/>"),
         "The 'upgrade_allowed_from' release version attribute was not found in file " + p +
             ", at  (row 1, col 80)"},
        {"release with an empty version",
         productFile("<release id=\"r\" name=\"R\" version=\"\" upgrade_allowed_from=\"1\"/>"),
         "The version is not specified. Internal error in Version, line 91."},
        {"build without os_vendor",
         productFile(release("r", "1",
                             "<build os_name=\"Linux\" os_version=\"12\" os_arch=\"x86_64\" config=\"b\"/>")),
         "The 'os_vendor' build attribute was not found in file " + p + ", at  (" + p + ": row 1, col 152)"},
        {"build without anything", productFile(release("r", "1", "<build/>")),
         "The 'os_name' build attribute was not found in file " + p + ", at  (" + p + ": row 1, col 152)"},
        {"build without os_arch",
         productFile(
             release("r", "1", "<build os_name=\"L\" os_vendor=\"D\" os_version=\"1\" config=\"b\"/>")),
         "The 'os_arch' build attribute was not found in file " + p + " at  (" + p + ": row 1, col 152)"},
        {"build without config",
         productFile(
             release("r", "1", "<build os_name=\"L\" os_vendor=\"D\" os_version=\"1\" os_arch=\"a\"/>")),
         "The 'config' build attribute was not found in file " + p + ", at  (" + p + ": row 1, col 152)"},
        {"best_with without product",
         productFile(release("r", "1", build("b") + "<compatibility_info><best_with/></compatibility_info>")),
         "Empty prod_id in best_with"},
        {"best_with with an empty version",
         productFile(release("r", "1",
                             build("b") + "<compatibility_info><best_with product_id=\"web\">"
                                          "<version>1</version><version><![CDATA[]]></version></best_with>"
                                          "</compatibility_info>")),
         "Empty version in prod_id=web in best_with"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        withProductFile(c.content);
        const error e = loadFailure();
        // Each case fails the load with its text plus one line break, and the same four values
        // follow.
        EXPECT_EQ(e.getText(), c.text + "\n");
        EXPECT_EQ(e.getClass(), 1);
        EXPECT_EQ(e.getRepeat(), 1);
        EXPECT_EQ(e.getSystemState(), 1);
        EXPECT_EQ(e.getSupport(), 3);
    }

    // Truncated XML: only the start of the parser's message is checked.
    withProductFile("<product id=\"p\"><keypackages>");
    EXPECT_THAT(loadFailure().getText(), StartsWith("Syntax error in file " + p + ":\n"));
}

// Product ids, release ids and component names, also those a component or an installation type names, go
// into the installer's records one a line (the run journal, options.ini) and onto the console: one that
// holds a line break or another control character is refused where it is read, naming where the source
// gives it and the field, whichever kind of entry file the source has.
TEST_F(CatalogueFilesTest, IdsAndNamesThatWouldAddLinesAreRefused) {
    // `inside` goes into the component, `after` after it.
    const auto buildDescription = [](const std::string& product, const std::string& release,
                                     const std::string& component, const std::string& inside = "",
                                     const std::string& after = "") {
        // product, release and component name are inserted as given, so a case can put a control
        // character into any of them.
        return "<build os_name=\"Linux\" os_vendor=\"Debian\" os_version=\"12\" os_arch=\"x86_64\" "
               "environment=\"\" build_dir=\"dist\"><product id=\"" +
               product + "\"><release id=\"" + release +
               "\" version=\"1.0\" upgrade_allowed_from=\"1.0\"/></product><component name=\"" + component +
               "\" description=\"C\"><keypackages><keypackage name=\"moxeltest-c\"/></keypackages>" + inside +
               "</component>" + after + "</build>\n";
    };
    // entry is the file loaded, file the one that gets the bad content, and said the part of the
    // message naming where the text comes from and what it is, with the character escaped as \x0a,
    // \x0d or \x09.
    const struct {
        const char* what;
        std::string entry;
        std::string file;
        std::string content;
        std::string said;
    } cases[] = {
        {"product id of the products list", "products.inf3", "products.inf3",
         productsList("<product id=\"p&#10;source http://other-host/\" reference=\"p.inf3\"/>"),
         "the catalogue \"products.inf3\" the product id \"p\\x0asource http://other-host/\""},
        {"product id of a product file as the entry", "m.inf3", "m.inf3",
         "<product id=\"m&#13;x\"><keypackages><keypackage>k</keypackage></keypackages>" +
             release("r", "1", build("b")) + "</product>",
         "the catalogue \"m.inf3\" the product id \"m\\x0dx\""},
        {"release id", "products.inf3", "p.inf3", productFile(release("r&#10;[evil]", "1", build("b"))),
         "the product \"p\" the release id \"r\\x0a[evil]\""},
        {"product id of a build description as the entry", "one.build.inf3", "one.build.inf3",
         buildDescription("p&#10;x", "p-1", "c"), "the build \"one.build.inf3\" the product id \"p\\x0ax\""},
        {"release id of a build description as the entry", "one.build.inf3", "one.build.inf3",
         buildDescription("p", "p-1&#9;x", "c"), "the build \"one.build.inf3\" the release id \"p-1\\x09x\""},
        {"component name", "one.build.inf3", "one.build.inf3", buildDescription("p", "p-1", "c&#10;x"),
         "the build \"one.build.inf3\" the component name \"c\\x0ax\""},
        {"component a component requires", "one.build.inf3", "one.build.inf3",
         buildDescription("p", "p-1", "c", "<requires>b</requires><requires>c&#10;x</requires>"),
         "the build \"one.build.inf3\" the requires of c \"c\\x0ax\""},
        {"component of an installation type", "one.build.inf3", "one.build.inf3",
         buildDescription("p", "p-1", "c", "",
                          "<installation_types><type name=\"Full\"><component>c</component>"
                          "<component>c&#10;The changes were applied successfully.</component></type>"
                          "</installation_types>"),
         "the build \"one.build.inf3\" the component of Full \"c\\x0aThe changes were applied "
         "successfully.\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Rewritten each case so the release-id case finds p.inf3; the build-description cases
        // load their own entry as the only candidate.
        put("products.inf3", productsList("<product id=\"p\" name=\"P\" reference=\"p.inf3\"/>"));
        put(c.file, c.content);
        // Line feed, carriage return and tab, written as character references, are all refused, in
        // each of the three kinds of entry file.
        EXPECT_THAT(loadFailure(c.entry).getText(),
                    HasSubstr("The installation source gives " + c.said +
                              ", which holds a line break or another control character: the installer "
                              "writes no such text into its records of installations."));
    }
}

// Failures of the XML helpers are reported against the entry file, whichever file they came from.
TEST_F(CatalogueFilesTest, XmlHelperFailuresNameTheEntryFile) {
    const std::string entry = path("products.inf3");
    struct Case {
        const char* what;
        std::string list;
        std::string product;
        std::string text;
    };
    // Errors raised in the products list and in p.inf3 alike carry the entry file's path. The
    // best_with case checks its text only up to "col:", so its column is not pinned.
    const Case cases[] = {
        {"vendor without products", "<vendors><vendor/></vendors>", "",
         "There is no child element 'products' in tag 'vendor'"},
        {"incompatible_with without prod_id",
         productsList("<product id=\"p\" reference=\"p.inf3\"><incompatible_with/></product>"), "",
         "There is no attribute 'prod_id' in element incompatible_with (row:1 col:63)"},
        {"key package without text", productsList("<product id=\"p\" reference=\"p.inf3\"/>"),
         "<product id=\"p\"><keypackages><keypackage/></keypackages></product>",
         "Text node not found in element 'keypackage' (row:1 col:30)"},
        {"best_with version without text", productsList("<product id=\"p\" reference=\"p.inf3\"/>"),
         productFile(release("r", "1",
                             build("b") + "<compatibility_info><best_with product_id=\"w\">"
                                          "<version/></best_with></compatibility_info>")),
         "Text node not found in element 'version' (row:1 col:"},
        {"entry file is not XML", "<vendors><vendor>", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put("products.inf3", c.list);
        put("p.inf3", c.product);
        const error e = loadFailure();
        // Every message starts with "Can't parse" and the entry path, even when the element was in
        // p.inf3.
        EXPECT_THAT(e.getText(), StartsWith("Can't parse " + entry + ": " + c.text));
        EXPECT_EQ(e.getClass(), 1);
        // Support is 2 here, as for absent entry files, while the malformed product-file cases
        // above give 3.
        EXPECT_EQ(e.getSupport(), 2);
    }
}

} // namespace
