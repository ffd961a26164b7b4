/*
 * Exercises the changeset marking visitors against a ComponentManager that holds fixture
 * components. MarkComponentsByName is driven through manager.accept and records modes for named
 * components and radio-group children, while MarkAllComponents.mark walks a node range directly.
 * Each test builds the node list, runs a marker into a ComponentsChangeset, then checks recorded
 * modes, explicit flags, name lists, the installer log, or the error thrown when
 * Options::instance().strict is set or input is refused. The fixture points the log at a file in
 * its own temporary directory, so log() reads back what the markers wrote.
 */
#include "installer/components/ComponentsChangesetOps.h"

#include "common/runtime/Log.h"
#include "installer/components/ComponentManager.h"
#include "installer/settings/Options.h"
#include "tests/installer/components/ComponentFixtures.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testsupport::caught;
using testsupport::makeBuild;
using testsupport::makeComponent;
using testsupport::makeRadio;
using testsupport::makeSub;
using testsupport::readFile;

namespace {

// The run's options are read from root's home, which is private to the test.
class ChangesetOpsTest : public testing::Test {
protected:
    // Redirects the installer log into the test's temporary directory before any marking runs, so
    // warnings about missing names can be read back through log().
    void SetUp() override { Log::open_file(dir.file("installer.log"), true); }

    std::string log() const { return readFile(dir.file("installer.log")); }

    // Binds a by-name marker to the fixture changeset and lets the manager drive it over its
    // nodes. explicitMark defaults to true, so most tests record explicit marks. An empty
    // productId matches components of any product, as the tests below show.
    void markByName(const std::string& productId, const std::vector<std::string>& names, request_mode_t mode,
                    bool explicitMark = true) {
        ComponentsChangeset::MarkComponentsByName marker(&cs, productId, names, mode, explicitMark);
        manager.accept(marker);
    }

    testsupport::TempDir dir;
    boost::shared_ptr<Build> moxel = makeBuild("moxel");
    boost::shared_ptr<Build> other = makeBuild("other");
    ComponentManager manager;
    ComponentsChangeset cs;
};

// ---------------------------------------------------------------------------------------------------------
// Marking by name

TEST_F(ChangesetOpsTest, NamesAreRecordedOnceAndMissingOnesWarned) {
    const comp_ptr_t a = makeComponent(moxel, "a", AiComponent::NOT_AVAILABLE);
    manager.nodes = {a, makeComponent(moxel, "b")};
    // "a" is named twice but yields one entry, and "x" matches nothing, so it only reaches the
    // warning. "b" is not named and stays unrecorded. The NOT_AVAILABLE status of "a" does not
    // stop it being marked.
    markByName("", {"a", "a", "x"}, REQ_INSTALL);

    ASSERT_EQ(1u, cs.getModeMap().size());
    EXPECT_EQ(REQ_INSTALL, cs.getMode(a));
    EXPECT_TRUE(cs.isExplicit(a));
    // The status is not consulted, nor changed.
    EXPECT_EQ(REQ_LEAVE, a->requestMode);
    // The warning lists only the missing names; the found "a" never appears quoted in the log.
    EXPECT_THAT(log(), HasSubstr("Warning: the following component(s) were not found:  'x'\n"));
    EXPECT_THAT(log(), Not(HasSubstr("'a'")));
}

TEST_F(ChangesetOpsTest, WithoutTheExplicitFlagNamesStayImplicit) {
    const comp_ptr_t a = makeComponent(moxel, "a");
    manager.nodes = {a};
    // With explicitMark false, the mode is still recorded but the component is not flagged
    // explicit.
    markByName("", {"a"}, REQ_REMOVE, false);
    EXPECT_EQ(REQ_REMOVE, cs.getMode(a));
    EXPECT_FALSE(cs.isExplicit(a));
}

TEST_F(ChangesetOpsTest, RadioGroupNameInstallsOnlyTheEffectiveChild) {
    const comp_ptr_t apache = makeComponent(moxel, "apache");
    const comp_ptr_t nginx = makeComponent(moxel, "nginx");
    // Group "web" has default child nginx. Naming the group for install, with no child already
    // chosen, marks just that default.
    manager.nodes = {makeRadio(moxel, "web", {apache, nginx}, "nginx")};
    markByName("moxel", {"web"}, REQ_INSTALL);
    EXPECT_FALSE(cs.contains(apache));
    EXPECT_EQ(REQ_INSTALL, cs.getMode(nginx));
    EXPECT_TRUE(cs.isExplicit(nginx));
}

TEST_F(ChangesetOpsTest, RadioGroupNameInstallKeepsTheChildToBeInstalled) {
    const comp_ptr_t apache = makeComponent(moxel, "apache");
    const comp_ptr_t nginx = makeComponent(moxel, "nginx");
    manager.nodes = {makeRadio(moxel, "web", {apache, nginx}, "nginx")};
    // A child already set to install in the changeset takes precedence over the group's default,
    // so nginx stays unrecorded.
    cs.setMode(apache, REQ_INSTALL);
    markByName("moxel", {"web"}, REQ_INSTALL);
    EXPECT_EQ(REQ_INSTALL, cs.getMode(apache));
    EXPECT_FALSE(cs.contains(nginx));
}

TEST_F(ChangesetOpsTest, RadioGroupNameRemovesEveryChild) {
    const comp_ptr_t apache = makeComponent(moxel, "apache", AiComponent::UP2DATE);
    const comp_ptr_t nginx = makeComponent(moxel, "nginx");
    manager.nodes = {makeRadio(moxel, "web", {apache, nginx}, "nginx")};
    // Removing by group name marks every child, the installed apache (UP2DATE) and the absent
    // nginx alike, each explicitly.
    markByName("", {"web"}, REQ_REMOVE);
    EXPECT_EQ(REQ_REMOVE, cs.getMode(apache));
    EXPECT_EQ(REQ_REMOVE, cs.getMode(nginx));
    EXPECT_TRUE(cs.isExplicit(apache));
}

TEST_F(ChangesetOpsTest, NamesOfAnotherProductAreNotFound) {
    const comp_ptr_t theirs = makeComponent(other, "mail");
    const comp_ptr_t theirRadioChild = makeComponent(other, "apache");
    manager.nodes = {theirs, makeRadio(other, "web", {theirRadioChild})};
    // The product filter "moxel" hides both the plain component and the radio group of product
    // "other". Nothing is recorded, and both names land in the product-specific warning.
    markByName("moxel", {"mail", "web"}, REQ_INSTALL);
    EXPECT_TRUE(cs.empty());
    EXPECT_THAT(
        log(),
        HasSubstr("Warning: the following component(s) were not found in product moxel:  'mail' 'web'\n"));
}

TEST_F(ChangesetOpsTest, StrictRunRefusesUnknownNamesAfterRecordingTheKnownOnes) {
    // Strict mode turns missing names into a thrown error instead of a warning.
    Options::instance().strict = true;
    const comp_ptr_t a = makeComponent(moxel, "known");
    manager.nodes = {a};

    // The known name is recorded before the throw, as checked below. Missing names are listed
    // sorted: "a, b", though they were given as b then a.
    const auto e = caught([&] { markByName("", {"b", "known", "a"}, REQ_INSTALL); });
    EXPECT_EQ("The following product component(s) were not found: a, b. "
              "Use the 'list' command to check the names of available components.\n",
              e.text);
    // Pins the classification fields of the error for the lookup without a product filter.
    EXPECT_EQ(2, e.e_class);
    EXPECT_EQ(1, e.repeat);
    EXPECT_EQ(1, e.system_state);
    EXPECT_EQ(2, e.support);
    EXPECT_EQ(REQ_INSTALL, cs.getMode(a));

    // With a product id, the error text names the product instead.
    const auto inProduct = caught([&] { markByName("moxel", {"gone"}, REQ_REMOVE); });
    EXPECT_EQ("The following component(s) were not found in the product 'moxel': gone. "
              "Use the 'list' command to check the names of available components.\n",
              inProduct.text);
}

// Names an installation type of the source gives reach the warning and the error on one line each, their
// line breaks and direction controls escaped.
TEST_F(ChangesetOpsTest, NamesNotFoundAreShownEscaped) {
    Options::instance().strict = true;
    // The first name hides a line break in front of text that would read as a separate status
    // line. The expected texts below show both names escaped.
    const std::vector<std::string> names = {"web\nThe changes were applied successfully.", "\xe2\x80\xae"
                                                                                           "bew"};
    const auto e = caught([&] { markByName("moxel", names, REQ_INSTALL); });
    EXPECT_EQ(
        "The following component(s) were not found in the product 'moxel': web\\nThe changes were applied "
        "successfully., \\u202ebew. Use the 'list' command to check the names of available components.\n",
        e.text);
    EXPECT_THAT(log(),
                HasSubstr("not found in product moxel:  'web\\nThe changes were applied successfully.' "
                          "'\\u202ebew'\n"));
    // Neither the thrown text nor the log may contain the raw line break or the raw bytes of the
    // second name.
    for (const std::string& shown : {e.text, log()}) {
        EXPECT_EQ(shown.find("\nThe changes"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("\xe2\x80\xae"), std::string::npos) << shown;
    }
}

TEST_F(ChangesetOpsTest, StrictRunWithEveryNameFoundPasses) {
    Options::instance().strict = true;
    const comp_ptr_t a = makeComponent(moxel, "a");
    manager.nodes = {a};
    markByName("moxel", {"a"}, REQ_INSTALL);
    EXPECT_EQ(REQ_INSTALL, cs.getMode(a));
}

TEST_F(ChangesetOpsTest, MarkingIntoNoChangesetFailsOnTheFirstRecord) {
    manager.nodes = {makeComponent(moxel, "a")};
    // With a null changeset, a marker that finds nothing never records, so accept returns
    // normally. Only a name that is found and must be recorded fails with the null-pointer error.
    ComponentsChangeset::MarkComponentsByName nothingFound(nullptr, "", {"x"}, REQ_INSTALL, true);
    manager.accept(nothingFound);
    ComponentsChangeset::MarkComponentsByName found(nullptr, "", {"a"}, REQ_INSTALL, true);
    EXPECT_THAT(caught([&] { manager.accept(found); }).text, HasSubstr("Try of use NULL pointer"));
}

// ---------------------------------------------------------------------------------------------------------
// Marking everything under a part of the tree

TEST_F(ChangesetOpsTest, SelectAllSkipsHiddenComponentsUnlessShownInstalled) {
    const comp_ptr_t plain = makeComponent(moxel, "plain");
    const comp_ptr_t shown = makeComponent(moxel, "shown", AiComponent::UP2DATE);
    shown->hidden = true;
    shown->showInstalledHidden = true;
    const comp_ptr_t hiddenInstalled = makeComponent(moxel, "hidden-installed", AiComponent::UP2DATE);
    hiddenInstalled->hidden = true;
    const comp_ptr_t hiddenAbsent = makeComponent(moxel, "hidden-absent");
    hiddenAbsent->hidden = true;
    hiddenAbsent->showInstalledHidden = true;
    const comp_ptr_t foreign = makeComponent(other, "foreign");
    const comp_ptr_t nested = makeComponent(moxel, "nested");
    // Hidden components are skipped unless they are both installed and showInstalledHidden. So
    // "shown" is kept, while "hidden-installed" and "hidden-absent" are not. "foreign" falls
    // outside the "moxel" filter, and "nested" is reached through the sub node.
    manager.nodes = {plain, shown, hiddenInstalled, hiddenAbsent, foreign, makeSub(moxel, "sub", {nested})};

    ComponentsChangeset::MarkAllComponents(&cs, "moxel", REQ_INSTALL, true, true)
        .mark(manager.nodes.begin(), manager.nodes.end());
    // Names come back in name order, not in tree order.
    EXPECT_THAT(cs.getNamesToInstall(), ElementsAre("nested", "plain", "shown"));
    EXPECT_THAT(cs.getImplicitNamesToInstall(), IsEmpty());

    ComponentsChangeset all;
    // With no product filter and both flags false, all six leaf components are recorded (plain,
    // shown, hidden-installed, hidden-absent, foreign, nested), every one as implicit.
    ComponentsChangeset::MarkAllComponents(&all, "", REQ_LEAVE, false, false)
        .mark(manager.nodes.begin(), manager.nodes.end());
    EXPECT_EQ(6u, all.getNamesToLeave().size());
    EXPECT_EQ(6u, all.getImplicitNamesToLeave().size());
}

TEST_F(ChangesetOpsTest, SelectAllOnARadioGroupRecordsOnlyWhatChanges) {
    const comp_ptr_t apache = makeComponent(moxel, "apache", AiComponent::UP2DATE);
    const comp_ptr_t nginx = makeComponent(moxel, "nginx");
    const auto current = makeRadio(moxel, "web", {apache, nginx}, "nginx");
    const comp_ptr_t postfix = makeComponent(moxel, "postfix", AiComponent::UPGRADE);
    const comp_ptr_t exim = makeComponent(moxel, "exim");
    const auto older = makeRadio(moxel, "mta", {exim, postfix}, "exim");
    const comp_ptr_t bind = makeComponent(moxel, "bind");
    const comp_ptr_t unbound = makeComponent(moxel, "unbound");
    const auto fresh = makeRadio(moxel, "dns", {bind, unbound}, "unbound");
    manager.nodes = {current, older, fresh};

    // web already has apache installed UP2DATE, so nothing is recorded for it. In mta, the UPGRADE
    // child postfix is chosen over the default exim. dns has nothing installed, so it gets its
    // default, unbound.
    ComponentsChangeset::MarkAllComponents(&cs, "", REQ_INSTALL, true, true)
        .mark(manager.nodes.begin(), manager.nodes.end());
    // apache is installed in its newest state already; postfix is upgraded; dns gets its default.
    EXPECT_THAT(cs.getNamesToInstall(), ElementsAre("postfix", "unbound"));

    ComponentsChangeset deselect;
    // Deselecting with REQ_LEAVE records every child of every group whatever its status, sorted by
    // name.
    ComponentsChangeset::MarkAllComponents(&deselect, "", REQ_LEAVE, true, true)
        .mark(manager.nodes.begin(), manager.nodes.end());
    EXPECT_THAT(deselect.getNamesToLeave(),
                ElementsAre("apache", "bind", "exim", "nginx", "postfix", "unbound"));
}

TEST_F(ChangesetOpsTest, MarkAllRejectsUnknownNodeKinds) {
    class StrayNode : public AiCompNode {
    public:
        char getStatusChar() const override { return ' '; }
        std::string getDescription() const override { return ""; }
        std::string getProductId() const override { return ""; }
    };
    // A node type that is neither a component nor a group reaches the rejecting branch of mark.
    manager.nodes = {std::make_shared<StrayNode>()};
    const auto e = caught([&] {
        ComponentsChangeset::MarkAllComponents(&cs, "", REQ_INSTALL, false, false)
            .mark(manager.nodes.begin(), manager.nodes.end());
    });
    // The error text cites the source location of the branch that rejects the node.
    EXPECT_THAT(e.text, HasSubstr("installer/ComponentsChangesetOps, line 141"));
}

} // namespace
