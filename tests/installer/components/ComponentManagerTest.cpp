/*
 * Exercises ComponentManager on trees built by the fixture helpers, where the top-level nodes hold
 * plain components, sub-groups and radio groups. The Recorder visitor logs every callback, so a
 * test can check the walking order as one list. StrayNode is a node of unknown kind that makes
 * walking and marking fail. The tree-editor fixture shares one build across its helpers, replaces
 * or removes groups in manager.nodes and reads the order back. Later tests cover choosing the base
 * component, spreading request modes through groups, and reading selections, changesets and extra
 * upgrade packages from the tree.
 */
#include "installer/components/ComponentManager.h"

#include "common/packages/Package.h"
#include "installer/components/ComponentsChangeset.h"
#include "tests/installer/components/ComponentFixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::ElementsAre;
using testing::IsEmpty;
using testsupport::caught;
using testsupport::makeBuild;
using testsupport::makeComponent;
using testsupport::makeRadio;
using testsupport::makeSub;
using testsupport::namesOf;

namespace {

// A node of a kind the tree does not know.
class StrayNode : public AiCompNode {
public:
    // Implements only the abstract node interface and is none of the component or group kinds the
    // manager knows how to handle.
    char getStatusChar() const override { return ' '; }
    std::string getDescription() const override { return ""; }
    std::string getProductId() const override { return "moxel"; }
};

// Turns each visitor callback into a text event, so a test can compare the whole walk as one
// ordered list, group openings and closings included.
class Recorder : public ComponentManager::Visitor {
public:
    void visit(const comp_ptr_t& component) override { events.push_back("visit " + component->name); }
    void beginRadioGroup(const std::shared_ptr<AiRadioGroup>& group) override {
        events.push_back("begin radio " + group->name);
    }
    void beginSubGroup(const std::shared_ptr<AiSubGroup>& group) override {
        events.push_back("begin sub " + group->name);
    }
    void endSubGroup(const std::shared_ptr<AiSubGroup>& group) override {
        events.push_back("end sub " + group->name);
    }
    void endRadioGroup(const std::shared_ptr<AiRadioGroup>& group) override {
        events.push_back("end radio " + group->name);
    }
    // Expected once, after the last top-level node has been walked.
    void done() override { events.push_back("done"); }
    std::vector<std::string> events;
};

// ---------------------------------------------------------------------------------------------------------
// Walking

TEST(ComponentManagerTest, WalkVisitsEveryNodeInOrder) {
    const auto build = makeBuild("moxel");
    ComponentManager manager;
    // The tree nests a radio group and a second sub-group inside the "mail" sub-group, so the walk
    // has to go two levels deep and come back out.
    manager.nodes = {makeComponent(build, "base"),
                     makeSub(build, "mail",
                             {makeComponent(build, "smtp"),
                              makeRadio(build, "webmail",
                                        {makeComponent(build, "roundcube"), makeComponent(build, "horde")}),
                              makeSub(build, "lists", {makeComponent(build, "mailman")})}),
                     makeRadio(build, "web", {makeComponent(build, "apache")})};
    Recorder recorder;
    manager.accept(recorder);
    // Each group is announced before its children and closed after them, depth first, so "end sub
    // mail" comes only after the nested "lists" group has closed.
    EXPECT_THAT(recorder.events,
                ElementsAre("visit base", "begin sub mail", "visit smtp", "begin radio webmail",
                            "visit roundcube", "visit horde", "end radio webmail", "begin sub lists",
                            "visit mailman", "end sub lists", "end sub mail", "begin radio web",
                            "visit apache", "end radio web", "done"));
}

TEST(ComponentManagerTest, UnknownNodeKindsAreInternalErrors) {
    const auto build = makeBuild("moxel");
    ComponentManager manager;
    // The stray node sits inside a sub-group, so the failure only shows once the walk goes down
    // into that group.
    manager.nodes = {makeComponent(build, "base"), makeSub(build, "mail", {std::make_shared<StrayNode>()})};
    Recorder recorder;
    // caught runs the lambda and hands back the error it raised; the text names the place in
    // ComponentManager where the unknown kind was found.
    EXPECT_NE(std::string::npos,
              caught([&] { manager.accept(recorder); }).text.find("installer/ComponentManager, line 1046"));
    // Marking goes through its own type dispatch, so it fails at a different place in
    // ComponentManager from the walk.
    EXPECT_NE(std::string::npos, caught([&] {
                                     manager.markComponents(manager.nodes.begin(), manager.nodes.end(),
                                                            REQ_INSTALL, "", false);
                                 }).text.find("installer/ComponentManager, line 1170"));
}

// ---------------------------------------------------------------------------------------------------------
// Tree editor

class TreeEditorTest : public testing::Test {
protected:
    // Both helpers tie new nodes to the fixture's build, so every node in a test shares one
    // product.
    comp_ptr_t component(const std::string& name) { return makeComponent(build, name); }
    // Wraps a single child in a radio group, the smallest group the editor can replace.
    std::shared_ptr<AiRadioGroup> radio(const std::string& name, const comp_ptr_t& child) {
        return makeRadio(build, name, {child});
    }

    boost::shared_ptr<Build> build = makeBuild("moxel");
    ComponentManager manager;
};

TEST_F(TreeEditorTest, ReplacementTakesThePlaceOfTheGroupAndGoesBehindTheFirstGroup) {
    const comp_ptr_t c = component("c");
    const auto g1 = radio("g1", c);
    manager.nodes = {component("a"), component("b"), g1, radio("g2", component("x"))};
    // Traced: replacing g1 in place gives a, b, c, g2; c then trades places with the first group
    // still in the list, g2, which gives a, b, g2, c.
    manager.edit_components_tree_replace(g1, c);
    EXPECT_THAT(namesOf(manager.nodes), ElementsAre("a", "b", "g2", "c"));
    // Once the group is replaced, the component loses its link back to the radio group.
    EXPECT_EQ(nullptr, c->radioGroup.raw());
}

TEST_F(TreeEditorTest, ReplacementSwapsWithAnEarlierGroup) {
    const comp_ptr_t c = component("c");
    const auto g2 = radio("g2", c);
    manager.nodes = {component("a"), radio("g1", component("x")), g2};
    // In place this gives a, g1, c; c then trades places with g1, the first group in the list,
    // which gives a, c, g1.
    manager.edit_components_tree_replace(g2, c);
    EXPECT_THAT(namesOf(manager.nodes), ElementsAre("a", "c", "g1"));
}

TEST_F(TreeEditorTest, ReplacementInsideASubGroupStaysInThatSubGroup) {
    const comp_ptr_t c = component("c");
    const auto inner = radio("inner", c);
    const auto sub = makeSub(build, "sub", {inner, component("d")});
    manager.nodes = {component("a"), sub, radio("g", component("x"))};
    // The edit stays inside the sub-group's own children list: the top-level group g is not
    // swapped with, and sub keeps its place.
    manager.edit_components_tree_replace(inner, c);
    EXPECT_THAT(namesOf(manager.nodes), ElementsAre("a", "sub", "g"));
    EXPECT_THAT(namesOf(sub->children), ElementsAre("c", "d"));
}

TEST_F(TreeEditorTest, RemovalTakesTheGroupOutOfItsOwnList) {
    const auto nested = radio("nested", component("n"));
    const auto sub = makeSub(build, "sub", {component("b"), nested});
    const auto top = radio("top", component("t"));
    manager.nodes = {component("a"), sub, top};

    // A group nested in a sub-group is found and removed from that sub-group's children, and the
    // top level stays as it was.
    manager.edit_components_tree_remove(nested);
    EXPECT_THAT(namesOf(manager.nodes), ElementsAre("a", "sub", "top"));
    EXPECT_THAT(namesOf(sub->children), ElementsAre("b"));

    manager.edit_components_tree_remove(top);
    EXPECT_THAT(namesOf(manager.nodes), ElementsAre("a", "sub"));

    // Sub-groups can be removed as well, together with everything they hold.
    manager.edit_components_tree_remove(sub);
    EXPECT_THAT(namesOf(manager.nodes), ElementsAre("a"));
}

TEST_F(TreeEditorTest, TargetNotInTheTreeChangesNothing) {
    const comp_ptr_t c = component("c");
    const auto stranger = radio("stranger", c);
    manager.nodes = {component("a"), makeSub(build, "sub", {component("b")})};
    // Neither edit finds the stranger group, so the tree is unchanged and c still points back to
    // the stranger group.
    manager.edit_components_tree_remove(stranger);
    manager.edit_components_tree_replace(stranger, c);
    EXPECT_THAT(namesOf(manager.nodes), ElementsAre("a", "sub"));
    EXPECT_EQ(stranger.get(), c->radioGroup.raw());
}

// ---------------------------------------------------------------------------------------------------------
// Base component

TEST(ComponentManagerTest, BaseComponentIsNamedBaseOrComesFirst) {
    const auto moxel = makeBuild("moxel");
    const auto other = makeBuild("other");
    ComponentManager manager;
    manager.nodes = {makeSub(moxel, "group", {makeComponent(moxel, "base")}), makeComponent(moxel, "first"),
                     makeComponent(other, "lead"), makeComponent(other, "base"),
                     makeComponent(moxel, "second")};

    // Any product: a top-level "base" wins over the first component.
    EXPECT_EQ("base", manager.getBaseComponent("")->name);
    // The "base" found for any product belongs to "other", because the moxel "base" sits inside a
    // group and is skipped.
    EXPECT_EQ("other", manager.getBaseComponent("")->getProductId());
    // The "base" inside a group does not count.
    EXPECT_EQ("first", manager.getBaseComponent("moxel")->name);
    // For "other", its top-level "base" wins over "lead", even though "lead" comes first.
    EXPECT_EQ("base", manager.getBaseComponent("other")->name);

    // A product with no component at all is an internal error that names the place in
    // ComponentManager.
    EXPECT_NE(std::string::npos, caught([&] {
                                     manager.getBaseComponent("absent");
                                 }).text.find("installer/ComponentManager, line 86"));

    ComponentManager empty;
    const auto e = caught([&] { empty.getBaseComponent(""); });
    // An empty list gives a plain message rather than a code location, with its own class and
    // support values.
    EXPECT_EQ("The list of product components is empty.\n", e.text);
    EXPECT_EQ(3, e.e_class);
    EXPECT_EQ(3, e.support);
}

TEST(ComponentManagerTest, SelectingTheBaseMakesItRequiredUnlessItCanBeUninstalled) {
    const auto build = makeBuild("moxel");
    ComponentManager manager;
    const comp_ptr_t base = makeComponent(build, "base");
    manager.nodes = {makeComponent(build, "first"), base};

    // When the build supports uninstalling, the base is left at REQ_LEAVE and is not forced.
    build->_uninstall_support = true;
    manager.selectBaseComponent();
    EXPECT_EQ(REQ_LEAVE, base->requestMode);
    EXPECT_FALSE(base->required);

    build->_uninstall_support = false;
    // Without uninstall support the base is requested for install and marked required.
    manager.selectBaseComponent();
    EXPECT_EQ(REQ_INSTALL, base->requestMode);
    EXPECT_TRUE(base->required);

    // A base that is not available cannot be selected; the error names it as product/name.
    base->installMode = AiComponent::NOT_AVAILABLE;
    base->requestMode = REQ_LEAVE;
    EXPECT_EQ("The component moxel/base is not available.\n",
              caught([&] { manager.selectBaseComponent(); }).text);
}

// ---------------------------------------------------------------------------------------------------------
// Marking over subtrees

TEST(ComponentManagerTest, MarkingARadioGroupReachesOnlyItsEffectiveChild) {
    const auto build = makeBuild("moxel");
    const comp_ptr_t apache = makeComponent(build, "apache", AiComponent::INSTALL);
    const comp_ptr_t nginx = makeComponent(build, "nginx", AiComponent::UPGRADE);
    const comp_ptr_t lighttpd = makeComponent(build, "lighttpd", AiComponent::INSTALL);
    ComponentManager manager;
    // The radio group's default child is apache; only nginx, with UPGRADE, counts as already
    // installed.
    manager.nodes = {makeRadio(build, "web", {apache, nginx, lighttpd}, "apache")};

    // First pass: the installed child nginx is the effective child and the only one marked, so the
    // default apache stays untouched.
    manager.markComponents(manager.nodes.begin(), manager.nodes.end(), REQ_REMOVE, "", false);
    EXPECT_EQ(REQ_REMOVE, nginx->requestMode);
    EXPECT_EQ(REQ_LEAVE, apache->requestMode);
    EXPECT_EQ(REQ_LEAVE, lighttpd->requestMode);

    // With nothing to be installed any more, the default child is the one marked.
    manager.markComponents(manager.nodes.begin(), manager.nodes.end(), REQ_REMOVE, "", false);
    EXPECT_EQ(REQ_REMOVE, apache->requestMode);
    EXPECT_EQ(REQ_LEAVE, lighttpd->requestMode);
}

// Each component is given one reason to be skipped, so each expectation below shows one filter at
// work.
TEST(ComponentManagerTest, MarkingSkipsWhatCannotTakeTheMode) {
    const auto moxel = makeBuild("moxel");
    const auto other = makeBuild("other");
    const comp_ptr_t plain = makeComponent(moxel, "plain");
    const comp_ptr_t unavailable = makeComponent(moxel, "unavailable", AiComponent::NOT_AVAILABLE);
    const comp_ptr_t hidden = makeComponent(moxel, "hidden");
    hidden->hidden = true;
    const comp_ptr_t shownInstalled = makeComponent(moxel, "shown", AiComponent::UP2DATE);
    shownInstalled->hidden = true;
    shownInstalled->showInstalledHidden = true;
    const comp_ptr_t shownNotInstalled = makeComponent(moxel, "shown-absent");
    shownNotInstalled->hidden = true;
    shownNotInstalled->showInstalledHidden = true;
    const comp_ptr_t required = makeComponent(moxel, "required", AiComponent::INSTALL, REQ_INSTALL);
    required->required = true;
    const comp_ptr_t foreign = makeComponent(other, "foreign");
    // Inside a sub-group the product is no longer checked.
    const comp_ptr_t nestedForeign = makeComponent(other, "nested-foreign");
    ComponentManager manager;
    manager.nodes = {plain,
                     unavailable,
                     hidden,
                     shownInstalled,
                     shownNotInstalled,
                     required,
                     foreign,
                     makeSub(moxel, "sub", {nestedForeign})};

    // Marking with visible-only on and product moxel. plain is marked; unavailable, hidden and
    // foreign are skipped. The hidden but shown-when-installed UP2DATE component is marked, while
    // its not-installed twin is not.
    manager.markComponents(manager.nodes.begin(), manager.nodes.end(), REQ_INSTALL, "moxel", true);
    EXPECT_EQ(REQ_INSTALL, plain->requestMode);
    EXPECT_EQ(REQ_LEAVE, unavailable->requestMode);
    EXPECT_EQ(REQ_LEAVE, hidden->requestMode);
    EXPECT_EQ(REQ_INSTALL, shownInstalled->requestMode);
    EXPECT_EQ(REQ_LEAVE, shownNotInstalled->requestMode);
    EXPECT_EQ(REQ_LEAVE, foreign->requestMode);
    // The foreign component inside the sub-group is marked, because the product filter applies
    // only at the top level.
    EXPECT_EQ(REQ_INSTALL, nestedForeign->requestMode);

    // REQ_LEAVE does not take the required component off install, but it does clear plain.
    manager.markComponents(manager.nodes.begin(), manager.nodes.end(), REQ_LEAVE, "", false);
    EXPECT_EQ(REQ_LEAVE, plain->requestMode);
    EXPECT_EQ(REQ_INSTALL, required->requestMode);
    EXPECT_EQ(REQ_LEAVE, hidden->requestMode);

    // Without the visible-only flag hidden components are marked too.
    manager.markComponents(manager.nodes.begin(), manager.nodes.end(), REQ_REMOVE, "", false);
    EXPECT_EQ(REQ_REMOVE, hidden->requestMode);
    EXPECT_EQ(REQ_REMOVE, required->requestMode);
    EXPECT_EQ(REQ_LEAVE, unavailable->requestMode);
}

// ---------------------------------------------------------------------------------------------------------
// Questions

TEST(ComponentManagerTest, AllInstalledMeansEveryComponentUpToDate) {
    const auto build = makeBuild("moxel");
    const comp_ptr_t a = makeComponent(build, "a", AiComponent::UP2DATE);
    const comp_ptr_t b = makeComponent(build, "b", AiComponent::UP2DATE);
    ComponentManager manager;
    manager.nodes = {a, makeRadio(build, "web", {b})};
    // Components inside radio groups count as well, so b's state decides the answer just as a's
    // does.
    EXPECT_TRUE(manager.isAllInstalled());
    b->microUpdateAvailable = true;
    // A micro-update counts as not installed, even with UP2DATE.
    EXPECT_FALSE(manager.isAllInstalled());
}

TEST(ComponentManagerTest, SelectionQuestionsReadTheRequestModes) {
    const auto moxel = makeBuild("moxel");
    const auto other = makeBuild("other");
    const comp_ptr_t a = makeComponent(moxel, "a");
    const comp_ptr_t b = makeComponent(other, "b");
    const comp_ptr_t c = makeComponent(moxel, "c");
    a->ezTemplates = {"moxel8-web", "moxel8"};
    b->ezTemplates = {"moxel8"};
    c->ezTemplates = {"unused"};
    ComponentManager manager;
    // b lives in a sub-group of another build and comes before a, so tree order puts it first in
    // the results.
    manager.nodes = {makeSub(other, "sub", {b}), a, c};

    EXPECT_FALSE(manager.isAnySelected());
    // moxel->_parent is the release of the moxel build; with nothing requested, no component is
    // selected from it.
    EXPECT_FALSE(manager.isSelectedFromRelease(moxel->_parent));
    c->requestMode = REQ_REMOVE;
    // A removal request counts even for a component that is not installed.
    EXPECT_TRUE(manager.isAnySelected());
    // getSelection lists only install requests, so c's removal does not appear here.
    EXPECT_THAT(manager.getSelection(), IsEmpty());

    a->requestMode = REQ_INSTALL;
    b->requestMode = REQ_INSTALL;
    // Entries are product/name in tree order: the sub-group's b first, then a.
    EXPECT_THAT(manager.getSelection(), ElementsAre("other/b", "moxel/a"));
    // Only templates of components requested for install count, with duplicates merged: a and b
    // give moxel8 once, plus moxel8-web; c's template is left out.
    EXPECT_THAT(manager.getEZTemplListToInstall(), ElementsAre("moxel8", "moxel8-web"));
    EXPECT_TRUE(manager.isSelectedFromRelease(moxel->_parent));
    EXPECT_TRUE(manager.isSelectedFromRelease(other->_parent));
    // A release from a freshly made build is another release, even with the same product id, so it
    // has no selection.
    EXPECT_FALSE(manager.isSelectedFromRelease(makeBuild("moxel")->_parent));
}

TEST(ComponentManagerTest, CurrentChangesBecomeExplicitEntries) {
    const auto build = makeBuild("moxel");
    // Each component pairs an install state with a request, to show which pairs become real
    // changes.
    const comp_ptr_t toInstall = makeComponent(build, "install", AiComponent::INSTALL, REQ_INSTALL);
    const comp_ptr_t toUpgrade = makeComponent(build, "upgrade", AiComponent::UPGRADE, REQ_INSTALL);
    const comp_ptr_t upToDate = makeComponent(build, "current", AiComponent::UP2DATE, REQ_INSTALL);
    const comp_ptr_t toRemove = makeComponent(build, "remove", AiComponent::UP2DATE, REQ_REMOVE);
    const comp_ptr_t absentRemove = makeComponent(build, "absent", AiComponent::INSTALL, REQ_REMOVE);
    const comp_ptr_t unavailable =
        makeComponent(build, "unavailable", AiComponent::NOT_AVAILABLE, REQ_INSTALL);
    ComponentManager manager;
    manager.nodes = {toInstall, toUpgrade, upToDate, toRemove, absentRemove, unavailable};

    ComponentsChangeset cs;
    manager.getCurrentChanges(&cs);
    // INSTALL and UPGRADE states with an install request go to install; the up-to-date and
    // unavailable ones do not.
    EXPECT_THAT(cs.getNamesToInstall(), ElementsAre("install", "upgrade"));
    // Only an installed component can be removed, so "absent", which is not installed, is dropped.
    EXPECT_THAT(cs.getNamesToRemove(), ElementsAre("remove"));
    // The mode map holds one entry for each of the three changes.
    EXPECT_EQ(3u, cs.getModeMap().size());
    EXPECT_FALSE(cs.hasImplicitChanges());

    // A null changeset is rejected with an error that mentions a NULL pointer.
    EXPECT_NE(std::string::npos,
              caught([&] { manager.getCurrentChanges(nullptr); }).text.find("NULL pointer"));
}

TEST(ComponentManagerTest, AdditionalUpgradePackagesAccumulate) {
    Package first("moxel-mail", "1.0-1");
    Package second("moxel-web", "2.0-1");
    ComponentManager manager;
    // The second call appends to the list and keeps the first call's package.
    manager.markAdditionalPackagesForUpgrade({&first});
    manager.markAdditionalPackagesForUpgrade({&second});
    EXPECT_THAT(manager.additionalUpgradePackages, ElementsAre(&first, &second));
}

} // namespace
