/*
 * Tests how BuildManager narrows and annotates the loaded releases: cropping them to requested
 * tiers (tags), removing releases that cannot be installed or belong to hidden products,
 * collecting upgrade and operating-system notices, and selecting releases by id or by default.
 * Each test writes products through ReleaseCatalogueTest::write, loads them with loadStates given
 * a description of installed packages or an empty string, runs one BuildManager step and compares
 * release ids, warnings or the debug log. Table-driven tests loop over cases with SCOPED_TRACE
 * naming each. The full-sequence test runs the steps in one fixed order on the fixture source.
 */
#include "common/runtime/Opsys.h"
#include "tests/installer/catalogue/ReleaseTestSupport.h"
#include "tests/support/ForkedChild.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/algorithm/string/join.hpp>
#include <boost/make_shared.hpp>

#include <string>
#include <vector>

using releasetest::ids;
using releasetest::installed;
using releasetest::ProductSpec;
using releasetest::raised;
using releasetest::rel;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

class ReleaseFilterTest : public releasetest::ReleaseCatalogueTest {};

TEST_F(ReleaseFilterTest, TierCropping) {
    // Each case gives product p's releases in source order, the tiers asked for, ids to keep, the
    // installed version (empty for none), the expected main list as id:display-tag, and the
    // expected promoted ids.
    struct Case {
        const char* what;
        std::string releases;
        std::vector<std::string> tiers;
        std::vector<std::string> keep;
        std::string installed_version;
        std::vector<std::string> main;
        std::vector<std::string> promoted;
    };
    const std::vector<std::string> all_tiers{"stable", "release", "current"};
    // Releases are taken in source order and each claims every still open requested tier among its
    // tags; an untagged release counts as stable. In the first case a claims current, b claims
    // stable, and c's only tier, stable, is then taken, so c is dropped. A promoted tag never
    // claims: e loses in the sixth case, while in the seventh f goes to the promoted list and g
    // still takes release. An installed or kept release stays even with a tag outside the request.
    const Case cases[] = {
        {"the first release of each tier represents it",
         rel("a", "3.0", "tags=\"current\"") + rel("b", "2.0") + rel("c", "1.5", "tags=\"stable\""),
         all_tiers,
         {},
         "",
         {"a:current", "b:stable"},
         {}},
        {"a later release takes a tier still open",
         rel("a", "3.0", "tags=\"current\"") + rel("b", "2.0") + rel("c", "1.5", "tags=\"release,stable\""),
         all_tiers,
         {},
         "",
         {"a:current", "b:stable", "c:release"},
         {}},
        {"tiers compare without case",
         rel("a", "1.0", "tags=\"Stable\""),
         {"stable"},
         {},
         "",
         {"a:stable"},
         {}},
        {"a release claims every open tier it carries, shown by the first requested",
         rel("a", "2.0", "tags=\"current,stable\"") + rel("b", "1.0", "tags=\"current\""),
         {"stable", "current"},
         {},
         "",
         {"a:stable"},
         {}},
        {"claiming a tier beats promotion",
         rel("d", "2.0", "tags=\"current\"") + rel("e", "1.0", "promoted_tags=\"current\""),
         {"stable", "current"},
         {},
         "",
         {"d:current", "e:stable"},
         {}},
        {"a promoted tier taken already is closed",
         rel("d", "2.0", "tags=\"current\"") + rel("e", "1.0", "promoted_tags=\"current\""),
         {"current"},
         {},
         "",
         {"d:current"},
         {}},
        {"a release promoted into a free tier is listed apart",
         rel("f", "2.0", "promoted_tags=\"release\"") + rel("g", "1.0", "tags=\"release\""),
         {"release"},
         {},
         "",
         {"g:release"},
         {"f"}},
        {"the installed release stays outside the tiers",
         rel("x", "2.0", "tags=\"testing\"") + rel("y", "3.0"),
         {"stable"},
         {},
         "2.0",
         {"x:currently installed", "y:stable"},
         {}},
        {"releases to keep stay, and still claim their tiers",
         rel("k", "2.0") + rel("l", "3.0", "tags=\"stable\"") + rel("m", "1.0", "tags=\"testing\""),
         {"stable"},
         {"k", "m"},
         "",
         {"k:stable", "m:testing"},
         {}},
        {"no tiers at all (all versions): nothing changes",
         rel("a", "3.0", "tags=\"current\"") + rel("b", "2.0", "tags=\"testing\"") + rel("c", "1.0"),
         {},
         {},
         "",
         {"a:current", "b:testing", "c:stable"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write({{"p", c.releases}});
        std::unique_ptr<BuildManager> manager =
            loadStates(c.installed_version.empty() ? "" : installed("moxeltest-p", c.installed_version));
        manager->cropReleasesByTags(c.tiers, c.keep);
        // With true, ids appends each release's display tag after a colon, the form used in
        // `main`.
        EXPECT_EQ(ids(manager->_releases, true), c.main);
        EXPECT_EQ(ids(manager->_promoted_releases), c.promoted);
    }
}

TEST_F(ReleaseFilterTest, TiersAreClaimedPerProductAndPromotedReleasesComeFirst) {
    write({{"p", rel("p-next", "2.0", "promoted_tags=\"release\"") + rel("p-1", "1.0", "tags=\"release\"")},
           {"q", rel("q-1", "1.0", "tags=\"release\"") + rel("q-2", "2.0", "tags=\"release\"")}});
    std::unique_ptr<BuildManager> manager = loadStates("");
    // Tiers are claimed per product: p-1 and q-1 each take release, and q-2 loses to q-1, which
    // comes first in source order although its version is higher.
    manager->cropReleasesByTags({"release"}, {});
    // With true the promoted releases come before the main list; with false they are left out.
    EXPECT_THAT(ids(manager->getReleases(true)), ElementsAre("p-next", "p-1", "q-1"));
    EXPECT_THAT(ids(manager->getReleases(false)), ElementsAre("p-1", "q-1"));
    EXPECT_NE(logText().find("DEBUG: Cropping releases by tags ( 'release')"), std::string::npos);

    // Without tiers both lists stay as they are; a second cropping starts the promoted list afresh.
    manager->cropReleasesByTags({}, {});
    // An empty tier list leaves both lists, the promoted one included, as the last cropping left
    // them.
    EXPECT_THAT(ids(manager->getReleases(true)), ElementsAre("p-next", "p-1", "q-1"));
    // Cropping to stable with q-1 kept: p-1 is tagged release only and goes, p-next's promotion to
    // release is not asked for so the promoted list is emptied, and q-1 stays as kept.
    manager->cropReleasesByTags({"stable"}, {"q-1"});
    EXPECT_THAT(ids(manager->getReleases(true)), ElementsAre("q-1"));
    EXPECT_NE(logText().find("DEBUG: Keep releases ( 'q-1')"), std::string::npos);
}

TEST_F(ReleaseFilterTest, ReleasesThatCannotBeInstalledAreRemoved) {
    // p-ppc has a build only for another architecture; with q installed at 1.0, q-0.9 is older,
    // q-2 is given 1.0.5 as the version to upgrade from, and r declares itself incompatible with
    // q, so all four go.
    write({{"p", rel("p-ppc", "1.0", "", "1.0", "ppc64le") + rel("p-2", "2.0")},
           {"q", rel("q-0.9", "0.9") + rel("q-1", "1.0") + rel("q-2", "2.0", "", "1.0.5")},
           {"r", rel("r-1", "1.0"), "", "<incompatible_with prod_id=\"q\"/>"}});
    std::unique_ptr<BuildManager> manager = loadStates(installed("moxeltest-q", "1.0"));
    manager->removeNotActualReleases();
    EXPECT_THAT(ids(manager->_releases), ElementsAre("p-2", "q-1"));
    EXPECT_NE(logText().find("DEBUG: Removing not actual releases: done"), std::string::npos);
}

TEST_F(ReleaseFilterTest, CleanInstallationsOfHiddenProductsAreRemoved) {
    write({{"h", rel("h-2", "2.0"), "hidden_to_install=\"true\""},
           {"g", rel("g-2", "2.0"), "hidden_to_install=\"yes\""},
           {"v", rel("v-2", "2.0")}});
    // h is hidden and not installed, so its release would be a clean installation and goes; g is
    // hidden too but installed at 1.5, so g-2 is an upgrade and stays.
    std::unique_ptr<BuildManager> manager = loadStates(installed("moxeltest-g", "1.5"));
    manager->removeNotActualReleases();
    manager->removeHiddenProductsReleases();
    EXPECT_THAT(ids(manager->_releases), ElementsAre("g-2", "v-2"));
}

TEST_F(ReleaseFilterTest, HiddenProductsFilterNeedsActualReleases) {
    write(
        {{"h", rel("h-ppc", "2.0", "", "1.0", "ppc64le") + rel("h-2", "2.0"), "hidden_to_install=\"true\""}});
    std::unique_ptr<BuildManager> manager = loadStates("");
    // Called before removeNotActualReleases, the filter raises an internal error located in
    // BuildManager and leaves both releases in place.
    EXPECT_NE(raised([&manager] {
                  manager->removeHiddenProductsReleases();
              }).find("installer/BuildManager, line 49."),
              std::string::npos);
    EXPECT_THAT(ids(manager->_releases), ElementsAre("h-ppc", "h-2"));
}

TEST_F(ReleaseFilterTest, UpgradeNotices) {
    struct Case {
        const char* what;
        std::string releases;
        std::vector<std::string> tiers;
        std::vector<std::string> warnings;
    };
    const std::string kb =
        "<kb_article_upgrade_from_not_supported_versions src=\"https://kb.moxel.example/1\"/>";
    const std::string notice =
        "You can upgrade Product m 17.0 only to Product m 17.5 or earlier. If you want to "
        "upgrade to the latest version, refer to the following article: "
        "https://kb.moxel.example/1";
    // With m installed at 17.0, m-17.5 can be reached from 17.0 but m-18 only from 17.5, so the
    // notice names 17.5 as the furthest step and quotes the article given in the product. The
    // notice appears only when that reachable release lies inside the requested tiers and has a
    // build for this system.
    const Case cases[] = {
        {"a newer release cannot be reached",
         rel("m-17.5", "17.5", "", "17.0") + rel("m-18", "18.0", "", "17.5"),
         {"stable"},
         {notice}},
        {"the reachable release is outside the tiers",
         rel("m-17.5", "17.5", "", "17.0") + rel("m-18", "18.0", "tags=\"current\"", "17.5"),
         {"current"},
         {}},
        {"the reachable release has no build for this system",
         rel("m-17.5", "17.5", "", "17.0", "ppc64le") + rel("m-18", "18.0", "", "17.5"),
         {"stable"},
         {}},
        {"every newer release can be reached",
         rel("m-17.5", "17.5", "", "17.0") + rel("m-18", "18.0", "", "17.0"),
         {"stable"},
         {}},
        {"no tiers requested", rel("m-17.5", "17.5", "", "17.0") + rel("m-18", "18.0", "", "17.5"), {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The product carries the kb element whose src the notice quotes.
        write({{"m", c.releases, "", "", kb}});
        std::unique_ptr<BuildManager> manager = loadStates(installed("moxeltest-m", "17.0"));
        // A stale warning is added first; every case expects it gone, so collecting starts the
        // list afresh.
        manager->_warnings.push_back("left from before");
        manager->collectUpgradeWarnings(c.tiers);
        EXPECT_EQ(manager->_warnings, c.warnings);
    }
}

// This server's description is made once per process, so each system is tried in a child.
TEST_F(ReleaseFilterTest, OperatingSystemNotices) {
    // Each case gives the system name and version to describe, whether the product is installed at
    // 17.0, and the notices expected in order.
    struct Case {
        const char* name;
        const char* version;
        bool moxel_installed;
        std::vector<std::string> notices;
    };
    const std::string retired =
        " is no longer supported by Moxel. We recommend that you use newer operating system "
        "versions according to our lifecycle policy "
        "(https://www.moxel.example/lifecycle-policy).";
    const std::string guide =
        " Please refer to the Migration Guide (https://kb.moxel.example/migration-guide).";
    // Retired server versions get the retirement notice, with the migration guide added only when
    // the product is installed; a workstation system gets a refusal; server 10.0 and Linux 12 get
    // nothing.
    const Case cases[] = {
        {"Windows-server", "5.2", false, {"Windows Server 2003" + retired}},
        {"Windows-server", "6.0", false, {"Windows Server 2008" + retired}},
        {"Windows-server", "6.0", true, {"Windows Server 2008" + retired + guide}},
        {"Windows-server", "6.1", false, {"Windows Server 2008 R2" + retired}},
        {"Windows-server-core", "6.1", true, {"Windows Server 2008 R2" + retired + guide}},
        {"Windows-workstation",
         "10.0",
         false,
         {"Unable to install Moxel on Windows for personal computers. Download and run Moxel Installer on a "
          "physical or virtual server running a supported Windows Server operating system. The list of "
          "supported Windows Server operating systems can be found in Moxel Lifecycle Policy "
          "(https://www.moxel.example/lifecycle-policy)."}},
        {"Windows-server", "10.0", true, {}},
        {"Linux", "12", true, {}},
    };
    write({{"moxel", rel("moxel-18", "18.0")}});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.version);
        std::string expected;
        for (const std::string& notice : c.notices)
            expected += notice + "|";
        const std::string result = logs.file("warnings");
        // The child describes its server, loads, collects warnings for the stable tier and writes
        // them to a file, since the parent cannot see the child's memory.
        testsupport::ForkedChild child([&](testsupport::ForkedChild&) {
            describeServer(c.name, std::string(c.name) == "Linux" ? "Debian" : "Microsoft", c.version,
                           "x86_64");
            std::unique_ptr<BuildManager> manager =
                loadStates(c.moxel_installed ? installed("moxeltest-moxel", "17.0") : "");
            manager->collectUpgradeWarnings({"stable"});
            testsupport::writeFile(result, boost::algorithm::join(manager->_warnings, "|") +
                                               (manager->_warnings.empty() ? "" : "|"));
            return 0;
        });
        // A nonzero exit means the child failed before writing its result.
        ASSERT_EQ(child.wait(), 0);
        EXPECT_EQ(testsupport::readFile(result), expected);
    }
}

TEST_F(ReleaseFilterTest, SelectingById) {
    write({{"moxel", rel("moxel-18", "18.0") + rel("shared", "18.1")}, {"q", rel("shared", "1.0")}});
    std::unique_ptr<BuildManager> manager = loadStates("");

    // An empty product id with a release id found in both products selects it in each, so two ids
    // come back.
    manager->selectRelease("", "shared");
    EXPECT_THAT(manager->getSelectedReleaseIds(), ElementsAre("shared", "shared"));

    // Naming the product changes only its selection; q keeps shared.
    manager->selectRelease("moxel", "moxel-18");
    EXPECT_THAT(manager->getSelectedReleaseIds(), ElementsAre("moxel-18", "shared"));
    EXPECT_EQ(manager->getSelectedReleaseId("q"), "shared");

    const std::string advice =
        "\nRun Moxel Installer with the --show-releases option or the 'list' command to get the list of "
        "products "
        "and their latest releases available for installation. Use the --show-all-releases option or the "
        "'list-all' command to get the list of all products and their releases from the installation "
        "source.\n";
    // A failed selection raises with the listing advice appended and clears the named product's
    // selection, while q's stays.
    EXPECT_EQ(raised([&manager] { manager->selectRelease("moxel", "nope"); }),
              "2 There is no release with ID 'nope' of product 'moxel' at the installation source." + advice);
    EXPECT_FALSE(manager->isProductSelected("moxel"));
    EXPECT_TRUE(manager->isProductSelected("q"));

    // With an empty product id the message names the default product in angle brackets.
    EXPECT_EQ(
        raised([&manager] { manager->selectRelease("", "nope"); }),
        "2 There is no release with ID 'nope' of product '<default=moxel>' at the installation source." +
            advice);
    EXPECT_EQ(raised([&manager] { manager->selectRelease("absent", "moxel-18"); }),
              "2 There is no product with ID 'absent' at the installation source." + advice);
}

TEST_F(ReleaseFilterTest, PromotedReleasesCanBeSelected) {
    write({{"moxel", rel("moxel-next", "19.0", "tags=\"current\" promoted_tags=\"release\"") +
                         rel("moxel-18", "18.0")}});
    std::unique_ptr<BuildManager> manager = loadStates("");
    // moxel-next's current tag is not asked for, so its promotion to the still free release tier
    // puts it in the promoted list, while moxel-18, untagged, takes stable.
    manager->cropReleasesByTags({"stable", "release"}, {});
    ASSERT_THAT(ids(manager->_promoted_releases), ElementsAre("moxel-next"));
    // A release in the promoted list can still be selected by its id.
    manager->selectRelease("moxel", "moxel-next");
    EXPECT_EQ(manager->getSelectedReleaseId("moxel"), "moxel-next");
}

TEST_F(ReleaseFilterTest, DefaultSelection) {
    struct Case {
        const char* what;
        std::vector<ProductSpec> products;
        std::string cache;
        std::vector<std::string> selected;
        std::string log;
    };
    const std::string prefix = "DEBUG: Selecting release of default product if no releases are current: ";
    // With nothing installed the default product's highest version wins, not its last listed: 18.1
    // beats 18.0 and 17.0. Any installed release, even of another product, stops the default
    // selection, and a default product without releases selects nothing.
    const Case cases[] = {
        {"nothing installed: the latest release of the default product",
         {{"moxel", rel("moxel-18.0", "18.0") + rel("moxel-18.1", "18.1") + rel("moxel-17", "17.0")},
          {"q", rel("q-9", "9.0")}},
         "",
         {"moxel-18.1"},
         prefix + "done, selected moxel/moxel-18.1"},
        {"some release installed",
         {{"moxel", rel("moxel-18.0", "18.0") + rel("moxel-18.1", "18.1")}, {"q", rel("q-9", "9.0")}},
         installed("moxeltest-q", "9.0"),
         {},
         prefix + "nothing to do, there are current releases"},
        {"the default product has no release",
         {{"q", rel("q-9", "9.0")}},
         "",
         {},
         prefix + "nothing to do, cannot select latest release id for moxel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write(c.products);
        std::unique_ptr<BuildManager> manager = loadStates(c.cache);
        manager->selectDefaultProductRelease();
        EXPECT_EQ(manager->getSelectedReleaseIds(), c.selected);
        EXPECT_NE(logText().find(c.log), std::string::npos) << c.log;
    }
}

TEST_F(ReleaseFilterTest, FixtureSourceThroughTheWholeLoadSequence) {
    FileFetcher fetcher(std::string(MOXEL_SOURCE_DIR) + "/tests/fixtures/source/", target.path());
    BuildManager manager(fetcher, "");
    // One fixture product is reported installed at 2.5.0, so its release shows as currently
    // installed and up to date, while the default product's release is to be installed.
    manager.calculateReleaseStates(&system(installed("moxeltest-pagewright", "2.5.0", "", "1")));
    manager.collectUpgradeWarnings({"stable", "release", "current"});
    manager.removeNotActualReleases();
    manager.removeHiddenProductsReleases();
    manager.cropReleasesByTags({"stable", "release", "current"}, {});

    EXPECT_THAT(manager._warnings, IsEmpty());
    EXPECT_THAT(ids(manager.getReleases(true), true),
                ElementsAre("moxel-18.0.1:stable", "pagewright-2.5.0:currently installed"));
    EXPECT_EQ(manager.findRelease("moxel-18.0.1")->getActionName(), "install");
    EXPECT_EQ(manager.findRelease("pagewright-2.5.0")->getUpdateModeName(), "up2date");
    EXPECT_THAT(manager.getInstalledProducts(), ElementsAre("pagewright"));
    // Because a release is installed, the default selection does nothing.
    manager.selectDefaultProductRelease();
    EXPECT_THAT(manager.getSelectedReleaseIds(), IsEmpty());
}

TEST_F(ReleaseFilterTest, DisplayTagText) {
    auto product = boost::make_shared<Product>();
    product->_id = "p";
    Release release(product, "r", "R", "", "2.0", "1.0");
    release._state = 2;
    // With no tags the release shows stable.
    EXPECT_EQ(release.getDisplayTag(), "stable");
    release.addTags("Testing");
    // The tag Testing is shown in lower case.
    EXPECT_EQ(release.getDisplayTag(), "testing");
    release._display_tag = "release";
    // An explicit display tag outranks the release's own tags.
    EXPECT_EQ(release.getDisplayTag(), "release");
    release._installed_version = "2.0";
    // An installed version outranks every tag, the explicit one included.
    EXPECT_EQ(release.getDisplayTag(), "currently installed");
}

} // namespace
