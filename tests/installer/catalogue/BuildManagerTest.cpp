/*
 * Tests the catalogue manager that loading an installation source produces. It covers which entry
 * file the load reads and how its failures are reported, and the order in which a visitor walks
 * the catalogue. It also covers lookups, selection and installed-state queries over the release
 * lists, and how long release records live. Each test writes source files with put, loads them
 * with load or loadFailure, and then reads or edits the manager's public lists directly. Several
 * tests move a release from _releases into _promoted_releases to see which queries read that
 * second list. The last test uses to_remove first as a visitor, then as a predicate over the same
 * releases.
 */
#include "tests/installer/catalogue/CatalogueTestSupport.h"

#include <gmock/gmock.h>

#include <boost/smart_ptr/bad_weak_ptr.hpp>

#include <algorithm>

using namespace cataloguetest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// Fixture over CatalogueTest whose helpers build the two-product catalogue most tests start from,
// and set the fields the installed lookups read.
class BuildManagerTest : public CatalogueTest {
protected:
    // Products "moxel" (releases m1 2.0, m2 3.0, m3 3.0) and "web" (w1 1.0), one add-on.
    std::unique_ptr<BuildManager> loadTwoProducts() const {
        // m2 and m3 share version 3.0, so lookups by version and the latest-release query meet a
        // tie; add-on x declares moxel versions 1 to 9 compatible.
        put("products.inf3", productsList("<product id=\"moxel\" name=\"Moxel\" reference=\"moxel.inf3\"/>"
                                          "<product id=\"web\" name=\"Web\" reference=\"web.inf3\"/>"
                                          "<addon id=\"x\" reference=\"x.xml\"/>"));
        put("moxel.inf3",
            productFile(release("m1", "2.0", build("m1.xml")) + release("m2", "3.0", build("m2.xml")) +
                            release("m3", "3.0", build("m3a.xml") + build("m3b.xml")),
                        "moxel"));
        put("web.inf3", productFile(release("w1", "1.0", build("w1.xml")), "web"));
        put("x.xml",
            "<addon><release id=\"x\" version=\"1\"><compatibility_info><compatible product_id=\"moxel\""
            " from_version=\"1\" to_version=\"9\"/></compatibility_info></release></addon>");
        // The tests index the result as m1, m2, m3, w1 in _releases: list order first, then file
        // order within each product.
        return load();
    }

    // Keeps the list's order, so ElementsAre on the result checks the order as well.
    static std::vector<std::string> ids(const std::vector<boost::shared_ptr<Release>>& releases) {
        std::vector<std::string> result;
        for (const auto& r : releases)
            result.push_back(r->_id);
        return result;
    }

    // The text for a file of the source that is not there.
    std::string notFound(const std::string& name) const {
        // Uses the same full path the source reports, so the expected texts follow wherever the
        // source lives.
        return "The file " + source.file(name) + " was not found.";
    }

    // States as the comparison with the installed system leaves them.
    static void setState(Release& release, int state, const std::string& installed) {
        // Sets only the two fields the installed lookups read; everything else keeps what load
        // gave it.
        release._state = state;
        release._installed_version = installed;
    }
};

// With no name given, load tries products.inf3 and then versions.inf3, the order the error text in
// the next test lists.
TEST_F(BuildManagerTest, EntryFileCandidates) {
    // Only versions.inf3: the failed first candidate leaves no trace.
    put("versions.inf3", productsList(""));
    EXPECT_THAT(load()->_releases, IsEmpty());

    // A named entry file is the only candidate.
    put("named.inf3", productsList(""));
    EXPECT_THAT(load("named.inf3")->_releases, IsEmpty());
}

TEST_F(BuildManagerTest, NoEntryFileCollectsEveryFailure) {
    // With neither candidate present, each candidate's failure goes into one error: each "Can't
    // process" part ends with a blank line, and the whole text ends with one more line break.
    const error both = loadFailure();
    // The file named is the first one asked for.
    EXPECT_EQ(both.getText(), "Failed to read product information from the file " +
                                  source.file("products.inf3") + ": " +
                                  "Can't process products.inf3: " + notFound("products.inf3") + "\n\n" +
                                  "Can't process versions.inf3: " + notFound("versions.inf3") + "\n\n\n");
    EXPECT_EQ(both.getClass(), 1);
    // The support value here is 2, unlike the 3 an entry file of an unknown kind gives below.
    EXPECT_EQ(both.getSupport(), 2);

    // products.inf3 now exists, yet naming other.inf3 makes that the only candidate, so the error
    // shows no fallback.
    put("products.inf3", productsList(""));
    const error named = loadFailure("other.inf3");
    EXPECT_EQ(named.getText(), "Failed to read product information from the file " +
                                   source.file("other.inf3") +
                                   ": Can't process other.inf3: " + notFound("other.inf3") + "\n\n\n");
}

TEST_F(BuildManagerTest, EntryFileKinds) {
    // A well-formed file whose root element is catalogue is not a kind of entry file the load
    // accepts.
    put("weird.inf3", "<catalogue/>");
    const error unsupported = loadFailure("weird.inf3");
    EXPECT_EQ(unsupported.getText(), "Unsupported config file\n");
    EXPECT_EQ(unsupported.getClass(), 1);
    EXPECT_EQ(unsupported.getSupport(), 3);

    // Files the list names must all be there.
    put("products.inf3", productsList("<product id=\"p\" reference=\"missing.inf3\"/>"));
    // A referenced product file that is absent fails the whole load with only the not-found text,
    // without the "Can't process" wrapping the entry candidates get.
    EXPECT_EQ(loadFailure().getText(), notFound("missing.inf3") + "\n");
    put("products.inf3", productsList("<addon id=\"a\" reference=\"missing.xml\"/>"));
    // An absent add-on file fails the load too, unlike a present but bad add-on file, which
    // CatalogueFilesTest shows is logged and skipped.
    EXPECT_EQ(loadFailure().getText(), notFound("missing.xml") + "\n");
}

TEST_F(BuildManagerTest, VisitorSeesPromotedReleasesFirstThenAddons) {
    const auto manager = loadTwoProducts();
    // As release cropping leaves it: m1 kept only through a promoted tier.
    manager->_promoted_releases.push_back(manager->_releases[0]);
    manager->_releases.erase(manager->_releases.begin());
    // Per release the walk yields the release, each build in file order and a leave line; one line
    // per add-on follows after all releases.
    EXPECT_THAT(walk(*manager),
                ElementsAre("release m1", "build m1.xml", "leave m1", "release m2", "build m2.xml",
                            "leave m2", "release m3", "build m3a.xml", "build m3b.xml", "leave m3",
                            "release w1", "build w1.xml", "leave w1", "addon x"));
}

TEST_F(BuildManagerTest, VisitorMayChangeTheCatalogueWhileItWalks) {
    const auto manager = loadTwoProducts();
    // Removes each release from the manager while accept is still walking.
    struct Remover : cataloguetest::RecordingVisitor {
        BuildManager* manager;
        void visitRelease(boost::shared_ptr<Release> release) override {
            RecordingVisitor::visitRelease(release);
            manager->removeRelease(release);
        }
    } remover;
    remover.manager = manager.get();
    manager->accept(remover);
    // All four releases are still visited although each is removed when reached, so removal during
    // the walk skips none.
    EXPECT_EQ(std::count_if(remover.seen.begin(), remover.seen.end(),
                            [](const std::string& line) { return line.rfind("release ", 0) == 0; }),
              4);
    EXPECT_THAT(manager->_releases, IsEmpty());
}

TEST_F(BuildManagerTest, LookupsByIdAndVersion) {
    const auto manager = loadTwoProducts();
    // findRelease returns the very pointer held in _releases.
    EXPECT_EQ(manager->findRelease("m2"), manager->_releases[1]);
    EXPECT_FALSE(manager->findRelease("nope"));
    EXPECT_EQ(manager->findProduct("web"), manager->_releases[3]->prod());
    EXPECT_FALSE(manager->findProduct("nope"));
    // m2 and m3 both have 3.0; the first in list order, m2, is returned.
    EXPECT_EQ(manager->findReleaseByVersion("moxel", "3.0"), manager->_releases[1]);
    EXPECT_EQ(manager->findReleaseByVersion("moxel", "2.0"), manager->_releases[0]);
    // "2" does not find the release whose version is written "2.0".
    EXPECT_FALSE(manager->findReleaseByVersion("moxel", "2"));
    // Version 3.0 exists only under moxel, so the product id has to match as well.
    EXPECT_FALSE(manager->findReleaseByVersion("web", "3.0"));
    // Among equal versions the first wins.
    EXPECT_EQ(manager->getLatestReleaseId("moxel"), "m2");
    EXPECT_EQ(manager->getLatestReleaseId("nope"), "");

    // The promoted list counts for products and selections, not for the main lookups.
    manager->_promoted_releases.push_back(manager->_releases[3]);
    manager->_releases.pop_back();
    // findProduct also searches the promoted list, while findRelease on the next line does not.
    EXPECT_EQ(manager->findProduct("web"), manager->_promoted_releases[0]->prod());
    EXPECT_FALSE(manager->findRelease("w1"));
    EXPECT_THAT(ids(manager->getReleases(false)), ElementsAre("m1", "m2", "m3"));
    // getReleases(true) puts the promoted releases before the main ones.
    EXPECT_THAT(ids(manager->getReleases(true)), ElementsAre("w1", "m1", "m2", "m3"));
}

TEST_F(BuildManagerTest, SelectionFlags) {
    const auto manager = loadTwoProducts();
    manager->_promoted_releases.push_back(manager->_releases[3]);
    manager->_releases.pop_back();
    // One selected release in each list: w1 in the promoted list, m3 in the main one.
    manager->_promoted_releases[0]->_selected = true;
    manager->_releases[2]->_selected = true;

    // getSelectedReleaseId reads both lists, while getSelectedReleaseVersion reads only _releases,
    // hence the empty result that follows.
    EXPECT_EQ(manager->getSelectedReleaseId("web"), "w1");
    EXPECT_EQ(manager->getSelectedReleaseVersion("web"), ""); // promoted: not seen
    EXPECT_EQ(manager->getSelectedReleaseId("moxel"), "m3");
    EXPECT_EQ(manager->getSelectedReleaseVersion("moxel"), "3.0");
    // Promoted selections come first, as in getReleases(true).
    EXPECT_THAT(manager->getSelectedReleaseIds(), ElementsAre("w1", "m3"));
    EXPECT_TRUE(manager->isProductSelected("web"));

    // Clears only the selection among web's releases; moxel's selected m3 stays.
    manager->unselectProduct("web");
    EXPECT_FALSE(manager->isProductSelected("web"));
    EXPECT_TRUE(manager->isProductSelected("moxel"));
    // unselectAll also clears the promoted w1.
    manager->unselectAll();
    EXPECT_THAT(manager->getSelectedReleaseIds(), IsEmpty());
}

TEST_F(BuildManagerTest, InstalledLookupsNeedTheStates) {
    const auto manager = loadTwoProducts();
    // Before any state is set, the installed lookups throw; the error names m1, the first moxel
    // release asked.
    try {
        manager->getInstalledReleaseId("moxel");
        ADD_FAILURE() << "states were not computed";
    } catch (const error& e) {
        EXPECT_EQ(e.getText(), "release Release m1 installation state not checked yet\n");
    }
    // Releases of other products are not asked.
    for (const auto& r : manager->_releases)
        if (r->prod()->_id == "moxel")
            setState(*r, 1, "");
    // Every moxel release has state 1 and no installed version, so the product version is empty,
    // and nothing throws even though web's release is still unchecked.
    EXPECT_EQ(manager->getInstalledProductVersion("moxel"), "");

    // m1 carries 3.0 but state 1; m2 and m3 carry 3.0 with state 2, and the lookup picks m2, the
    // first of them.
    setState(*manager->_releases[0], 1, "3.0");
    setState(*manager->_releases[1], 2, "3.0");
    setState(*manager->_releases[2], 2, "3.0");
    setState(*manager->_releases[3], 2, "");
    EXPECT_EQ(manager->getInstalledReleaseId("moxel"), "m2");
    EXPECT_EQ(manager->getInstalledReleaseVersion("moxel"), "3.0");
    EXPECT_EQ(manager->getInstalledProductVersion("moxel"), "3.0");
    // w1 has state 2 but an empty installed version, so web reports no installed release id or
    // version.
    EXPECT_EQ(manager->getInstalledReleaseId("web"), "");
    EXPECT_EQ(manager->getInstalledReleaseVersion("web"), "");
    // One entry per installed release: moxel appears twice, for m2 and m3, and duplicates are not
    // merged.
    EXPECT_THAT(manager->getInstalledProducts(), ElementsAre("moxel", "moxel"));
}

TEST_F(BuildManagerTest, RemoveRelease) {
    const auto manager = loadTwoProducts();
    const boost::weak_ptr<Release> m2 = manager->_releases[1];
    manager->removeRelease(m2);
    // The remaining releases keep their order.
    EXPECT_THAT(ids(manager->_releases), ElementsAre("m1", "m3", "w1"));
    EXPECT_FALSE(m2.expired()); // the catalogue keeps what it read until it goes

    boost::weak_ptr<Release> expired;
    // An expired pointer throws bad_weak_ptr while there is still a release to compare it with.
    EXPECT_THROW(manager->removeRelease(expired), boost::bad_weak_ptr);
    manager->_releases.clear();
    // With the list empty, the same call returns without throwing.
    manager->removeRelease(expired);
}

TEST_F(BuildManagerTest, DestroyingTheCatalogueFreesItsRecords) {
    boost::weak_ptr<Release> kept;
    boost::weak_ptr<Release> removed;
    boost::weak_ptr<Build> build;
    {
        const auto manager = loadTwoProducts();
        kept = manager->_releases[0];
        removed = manager->_releases[1];
        build = manager->_releases[0]->_builds[0];
        manager->removeRelease(removed);
    }
    // Once the manager is gone, no record outlives it: not the releases it kept, not the one it
    // removed, and not a build that points back to its release.
    EXPECT_TRUE(kept.expired());
    EXPECT_TRUE(removed.expired());
    EXPECT_TRUE(build.expired());
}

// An installed product drops the releases of every product it conflicts with, in both directions.
TEST_F(BuildManagerTest, ReleasesConflictingWithAnInstalledProductAreMarked) {
    // P is incompatible with Q, and R is incompatible with P; S names no conflict. With P
    // installed, the releases of both Q and R go, so the declaration works from either side.
    put("products.inf3",
        productsList("<product id=\"P\" reference=\"p.inf3\"><incompatible_with prod_id=\"Q\"/>"
                     "</product>"
                     "<product id=\"Q\" reference=\"q.inf3\"/>"
                     "<product id=\"R\" reference=\"r.inf3\"><incompatible_with prod_id=\"P\"/>"
                     "</product>"
                     "<product id=\"S\" reference=\"s.inf3\"/>"));
    put("p.inf3", productFile(release("p1", "1", build("p1")) + release("p2", "2", build("p2")), "P"));
    put("q.inf3", productFile(release("q1", "1", build("q1")) + release("q2", "2", build("q2")), "Q"));
    put("r.inf3", productFile(release("r1", "1", build("r1")), "R"));
    put("s.inf3", productFile(release("s1", "1", build("s1")), "S"));
    const auto manager = load();
    // Every release gets state 2 and an empty installed version; then only p1 gets version "1",
    // the version the drop messages quote for P.
    for (const auto& r : manager->_releases)
        setState(*r, 2, "");
    manager->_releases[0]->_installed_version = "1"; // P 1 is installed

    // The visitor records its marks during accept; calling it on a release afterwards returns true
    // for a release that is kept.
    to_remove marker(manager.get());
    manager->accept(marker);
    std::vector<std::string> kept;
    for (const auto& r : manager->_releases)
        if (marker(r))
            kept.push_back(r->_id);
    // q1, q2 and r1 are dropped; P's own releases and s1 stay.
    EXPECT_THAT(kept, ElementsAre("p1", "p2", "s1"));
    EXPECT_THAT(
        logText(),
        HasSubstr("DEBUG: drop q1 because version 1 of conflicting product 'P' is already installed.\n"));
    EXPECT_THAT(
        logText(),
        HasSubstr("DEBUG: drop r1 because version 1 of conflicting product 'P' is already installed.\n"));
    EXPECT_THAT(logText(), Not(HasSubstr("DEBUG: drop s1")));
    // A copy used as the predicate keeps the marks.
    const to_remove copy = marker;
    // releases[2] is q1, so the copy still reports it as dropped.
    EXPECT_FALSE(copy(manager->_releases[2]));
}

} // namespace
