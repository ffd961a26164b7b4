/*
 * Tests how ComponentManager resolves a changeset of requested modes against the relations between
 * components and applies the result to the tree. Tree turns rows for one product into a
 * ComponentManager whose top level holds plain components and radio groups, with each component
 * reachable by name. A test sets modes on a ComponentsChangeset, calls resolveComponents,
 * resolveAndApply, changeComponentState or setRequestModes, and compares a sorted summary of the
 * changeset, the conflict names, the tree's request modes or the error raised. A derived fixture
 * adds packages and a repository to check which components the package resolver would also install
 * or remove.
 */
#include "installer/components/ComponentManager.h"

#include "common/packages/Package.h"
#include "common/packages/Repository.h"
#include "common/runtime/Log.h"
#include "installer/components/ComponentsChangeset.h"
#include "tests/installer/components/ComponentFixtures.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testsupport::caught;
using testsupport::makeBuild;
using testsupport::makeComponent;
using testsupport::makeRadio;

namespace {

// One component of a small tree; `group` names the radio group it is an alternative of.
struct Row {
    std::string name;
    int status = AiComponent::INSTALL;
    request_mode_t request = REQ_LEAVE;
    // Names of components this one requires, conflicts with or is hardwired to; they are copied
    // onto the component unchanged.
    std::vector<std::string> requires_ = {};
    std::vector<std::string> conflicts = {};
    std::vector<std::string> hardwired = {};
    std::string group = "";
    // Copied to the component's denyImplicitRemoval flag, which needAlsoRemove reports through its
    // denied flag.
    bool denyImplicitRemoval = false;
};

// A one-product tree built from rows: components at the top level, alternatives in radio groups
// whose default children come from the map.
class Tree {
public:
    // Builds from the rows at once; productId lets a test make a second tree for another product
    // and splice its nodes in.
    explicit Tree(const std::vector<Row>& rows, const std::map<std::string, std::string>& defaults = {},
                  const std::string& productId = "moxel")
        : build(makeBuild(productId)) {
        add(rows, defaults);
    }

    // Rows are added in order. A component with no group goes straight to the top level. The first
    // row of a group creates the radio group at that point in the top-level list, with its default
    // child from defaults or the empty name, and later rows of that group join it. A repeated name
    // replaces the earlier entry in byName, though both components stay in the tree.
    void add(const std::vector<Row>& rows, const std::map<std::string, std::string>& defaults = {}) {
        for (const Row& row : rows) {
            comp_ptr_t component = makeComponent(build, row.name, row.status, row.request);
            component->requires = row.requires_;
            component->conflicts = row.conflicts;
            component->hardwired_with = row.hardwired;
            component->denyImplicitRemoval = row.denyImplicitRemoval;
            byName[row.name] = component;
            if (row.group.empty()) {
                manager.nodes.push_back(component);
                continue;
            }
            auto& group = groups[row.group];
            if (!group) {
                const auto found = defaults.find(row.group);
                group = makeRadio(build, row.group, {}, found == defaults.end() ? "" : found->second);
                manager.nodes.push_back(group);
            }
            group->addChild(component);
        }
    }

    // at throws for a name no row gave, so a misspelt name fails the test instead of yielding a
    // null pointer.
    comp_ptr_t operator[](const std::string& name) const { return byName.at(name); }

    // Sorted by name: name, the mode mark of the entry and "!" when explicit.
    std::vector<std::string> summary(const ComponentsChangeset& changeset) const {
        std::vector<std::string> lines;
        for (const auto& entry : changeset.getModeMap()) {
            // Indexed by the request mode's value: the unspecified mode shows as ?, REQ_LEAVE as
            // =, REQ_INSTALL as + and REQ_REMOVE as ~. An explicit removal of apache therefore
            // reads apache~!.
            const char marks[] = {'?', '=', '+', '~'};
            std::string line = entry.first->name + marks[entry.second];
            if (changeset.isExplicit(entry.first))
                line += "!";
            lines.push_back(line);
        }
        // Sorting makes the comparison independent of the order in which the changeset yields its
        // entries.
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    // Snapshot of each component's request mode by name, used to show that resolving leaves the
    // tree alone and to check what applying wrote.
    std::map<std::string, request_mode_t> requests() const {
        std::map<std::string, request_mode_t> modes;
        for (const auto& entry : byName)
            modes[entry.first] = entry.second->requestMode;
        return modes;
    }

    boost::shared_ptr<Build> build;
    ComponentManager manager;
    std::map<std::string, comp_ptr_t> byName;
    // Keyed by group name, so later rows find the group the first row of that name created.
    std::map<std::string, std::shared_ptr<AiRadioGroup>> groups;
};

using testsupport::INSTALL;
using testsupport::NOT_AVAILABLE;
using testsupport::UP2DATE;
using testsupport::UPGRADE;

class ComponentResolutionTest : public testing::Test {
protected:
    // Each test logs to its own file in a fresh temporary directory, so log() returns only that
    // test's output.
    void SetUp() override { Log::open_file(dir.file("installer.log"), true); }
    std::string log() const { return testsupport::readFile(dir.file("installer.log")); }

    testsupport::TempDir dir;
};

// ---------------------------------------------------------------------------------------------------------
// resolveComponents

TEST_F(ComponentResolutionTest, RulesExtendTheChangeset) {
    struct Case {
        const char* what;
        std::vector<Row> tree;
        std::map<std::string, std::string> defaults;
        std::vector<std::pair<std::string, request_mode_t>> asked;
        bool resolved;
        std::vector<std::string> changes;
        std::vector<std::string> conflicts;
    };
    // Each case lists the tree rows, group defaults, the modes asked for, whether resolution
    // succeeds, the summary and the conflicting names. Entries marked ! are explicit, which
    // includes those asked for; resolution adds the rest. Requirements get installed unless
    // already installed or unavailable; removal spreads to installed components that need the
    // removed one, directly or through others; a conflict declared on either side removes the
    // installed one; hardwired partners follow an upgrade or a hold-back.
    const Case cases[] = {
        {"choosing an alternative removes the installed one, as asked for",
         {{"apache", UP2DATE, REQ_LEAVE, {}, {}, {}, "web"},
          {"nginx", INSTALL, REQ_LEAVE, {}, {}, {}, "web"}},
         {},
         {{"nginx", REQ_INSTALL}},
         true,
         {"apache~!", "nginx+!"},
         {}},
        {"an alternative brought in by a requirement removes the installed one implicitly",
         {{"webmail", INSTALL, REQ_LEAVE, {"nginx"}},
          {"apache", UP2DATE, REQ_LEAVE, {}, {}, {}, "web"},
          {"nginx", INSTALL, REQ_LEAVE, {}, {}, {}, "web"}},
         {},
         {{"webmail", REQ_INSTALL}},
         true,
         {"apache~", "nginx+", "webmail+!"},
         {}},
        {"removing a component removes what requires it",
         {{"php", UP2DATE}, {"roundcube", UP2DATE, REQ_LEAVE, {"php"}}, {"spam", UP2DATE}},
         {},
         {{"php", REQ_REMOVE}},
         true,
         {"php~!", "roundcube~"},
         {}},
        {"removal reaches components that need the removed one only through others",
         {{"php", UP2DATE},
          {"roundcube", UP2DATE, REQ_LEAVE, {"php"}},
          {"plugin", UP2DATE, REQ_LEAVE, {"roundcube"}}},
         {},
         {{"php", REQ_REMOVE}},
         true,
         {"php~!", "plugin~", "roundcube~"},
         {}},
        {"a component that is not installed is not removed along",
         {{"php", UP2DATE}, {"roundcube", INSTALL, REQ_LEAVE, {"php"}}},
         {},
         {{"php", REQ_REMOVE}},
         true,
         {"php~!"},
         {}},
        {"installing a component installs what it requires",
         {{"roundcube", INSTALL, REQ_LEAVE, {"php"}}, {"php", INSTALL}, {"spam", INSTALL}},
         {},
         {{"roundcube", REQ_INSTALL}},
         true,
         {"php+", "roundcube+!"},
         {}},
        {"a required component that is installed already stays as it is",
         {{"roundcube", INSTALL, REQ_LEAVE, {"php"}}, {"php", UPGRADE}},
         {},
         {{"roundcube", REQ_INSTALL}},
         true,
         {"roundcube+!"},
         {}},
        {"an unavailable requirement is no candidate and no conflict",
         {{"roundcube", INSTALL, REQ_LEAVE, {"php"}}, {"php", NOT_AVAILABLE}},
         {},
         {{"roundcube", REQ_INSTALL}},
         true,
         {"roundcube+!"},
         {}},
        {"a requirement on a radio group installs its default alternative",
         {{"webmail", INSTALL, REQ_LEAVE, {"web"}},
          {"apache", INSTALL, REQ_LEAVE, {}, {}, {}, "web"},
          {"nginx", INSTALL, REQ_LEAVE, {}, {}, {}, "web"}},
         {{"web", "nginx"}},
         {{"webmail", REQ_INSTALL}},
         true,
         // An alternative that would not be installed anyway counts as asked to go.
         {"apache~!", "nginx+", "webmail+!"},
         {}},
        {"a requirement on a radio group with an installed alternative changes nothing",
         {{"webmail", INSTALL, REQ_LEAVE, {"web"}},
          {"apache", UP2DATE, REQ_LEAVE, {}, {}, {}, "web"},
          {"nginx", INSTALL, REQ_LEAVE, {}, {}, {}, "web"}},
         {{"web", "nginx"}},
         {{"webmail", REQ_INSTALL}},
         true,
         {"webmail+!"},
         {}},
        {"installing a component removes the installed component it conflicts with",
         {{"postfix", INSTALL, REQ_LEAVE, {}, {"qmail"}}, {"qmail", UP2DATE}},
         {},
         {{"postfix", REQ_INSTALL}},
         true,
         {"postfix+!", "qmail~"},
         {}},
        {"a conflict declared only by the other side counts too",
         {{"postfix", INSTALL}, {"qmail", UP2DATE, REQ_LEAVE, {}, {"postfix"}}},
         {},
         {{"postfix", REQ_INSTALL}},
         true,
         {"postfix+!", "qmail~"},
         {}},
        {"asking for two conflicting components is a conflict",
         {{"postfix", INSTALL, REQ_LEAVE, {}, {"qmail"}}, {"qmail", INSTALL}},
         {},
         {{"postfix", REQ_INSTALL}, {"qmail", REQ_INSTALL}},
         false,
         {"postfix+!", "qmail+!"},
         {"postfix", "qmail"}},
        {"installing a component while removing what it requires is a conflict",
         {{"roundcube", INSTALL, REQ_LEAVE, {"php"}}, {"php", UP2DATE}},
         {},
         {{"roundcube", REQ_INSTALL}, {"php", REQ_REMOVE}},
         false,
         {"php~!", "roundcube+!"},
         {"php", "roundcube"}},
        {"upgrading a component upgrades an older partner hardwired to it",
         {{"panel", UPGRADE, REQ_LEAVE, {}, {}, {"skins"}}, {"skins", UPGRADE}},
         {},
         {{"skins", REQ_INSTALL}},
         true,
         {"panel+", "skins+!"},
         {}},
        {"keeping a component older holds back an upgradable hardwired partner",
         {{"panel", UPGRADE, REQ_LEAVE, {}, {}, {"skins"}}, {"skins", UPGRADE, REQ_INSTALL}},
         {},
         {{"panel", REQ_LEAVE}},
         true,
         {"panel=!", "skins="},
         {}},
        {"keeping a component older takes out a hardwired partner that would be new",
         {{"panel", UPGRADE, REQ_LEAVE, {}, {}, {"skins"}}, {"skins", INSTALL, REQ_INSTALL}},
         {},
         {{"panel", REQ_LEAVE}},
         true,
         {"panel=!", "skins~"},
         {}},
        {"an empty changeset resolves", {{"php", UP2DATE}}, {}, {}, true, {}, {}},
    };
    // Every case gets its own tree, and request modes are captured before the changeset is filled
    // so the last check can show that resolving changed only the changeset.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tree tree(c.tree, c.defaults);
        const auto before = tree.requests();
        ComponentsChangeset changeset;
        for (const auto& request : c.asked)
            changeset.setMode(tree[request.first], request.second);

        EXPECT_EQ(c.resolved, tree.manager.resolveComponents(&changeset));
        EXPECT_EQ(c.changes, tree.summary(changeset));
        EXPECT_EQ(c.conflicts, changeset.getConflictNames());
        EXPECT_EQ(before, tree.requests()) << "resolution must not change the tree";
    }
}

// Webmail requires php and conflicts with nginx, but those names exist only in the sitebuilder
// product spliced into the same tree, so neither relation applies and the changeset keeps just
// webmail.
TEST_F(ComponentResolutionTest, RelationsStayWithinAProduct) {
    Tree moxel({{"webmail", INSTALL, REQ_LEAVE, {"php"}, {"nginx"}}}, {}, "moxel");
    Tree builder({{"php", INSTALL}, {"nginx", UP2DATE}}, {}, "sitebuilder");
    moxel.manager.nodes.insert(moxel.manager.nodes.end(), builder.manager.nodes.begin(),
                               builder.manager.nodes.end());
    ComponentsChangeset changeset;
    changeset.setMode(moxel["webmail"], REQ_INSTALL);
    EXPECT_TRUE(moxel.manager.resolveComponents(&changeset));
    EXPECT_THAT(moxel.summary(changeset), ElementsAre("webmail+!"));
}

// Asking for both alternatives of one group is not a conflict: the one examined first stays an
// install and the other turns into an explicit removal.
TEST_F(ComponentResolutionTest, TwoAlternativesAskedTogetherKeepTheFirstExamined) {
    Tree tree({{"apache", INSTALL, REQ_LEAVE, {}, {}, {}, "web"},
               {"nginx", INSTALL, REQ_LEAVE, {}, {}, {}, "web"}});
    ComponentsChangeset changeset;
    changeset.setMode(tree["apache"], REQ_INSTALL);
    changeset.setMode(tree["nginx"], REQ_INSTALL);
    // The changeset's own order decides which one is examined first.
    const comp_cptr_t first = changeset.getModeMap().begin()->first;
    const comp_cptr_t second = std::next(changeset.getModeMap().begin())->first;

    EXPECT_TRUE(tree.manager.resolveComponents(&changeset));
    EXPECT_EQ(REQ_INSTALL, changeset.getMode(first));
    EXPECT_EQ(REQ_REMOVE, changeset.getMode(second));
    EXPECT_TRUE(changeset.isExplicit(second));
    EXPECT_THAT(changeset.getConflictNames(), IsEmpty());
}

// Both components are asked for and one conflicts with the other. The warning names each side with
// whether it will be installed and its request, then the change being resolved; with two changes
// asked, one is named and the other counted as one more.
TEST_F(ComponentResolutionTest, ConflictIsLoggedWithBothSidesAndTheCause) {
    Tree tree({{"postfix", INSTALL, REQ_LEAVE, {}, {"qmail"}}, {"qmail", INSTALL}});
    ComponentsChangeset changeset;
    changeset.setMode(tree["postfix"], REQ_INSTALL);
    changeset.setMode(tree["qmail"], REQ_INSTALL);

    EXPECT_FALSE(tree.manager.resolveComponents(&changeset));
    const std::string text = log();
    EXPECT_THAT(text, HasSubstr("Warning: found inter-component dependencies conflict between '"));
    EXPECT_THAT(text, HasSubstr("'postfix' (will be installed: 1, request = REQ_INSTALL)"));
    EXPECT_THAT(text, HasSubstr("'qmail' (will be installed: 1, request = REQ_INSTALL)"));
    EXPECT_THAT(text, HasSubstr(") while trying to resolve REQ_INSTALL of component '"));
    EXPECT_THAT(text, HasSubstr("' and 1 more change(s)"));
}

// A null changeset raises an error instead of resolving nothing.
TEST_F(ComponentResolutionTest, NullChangesetIsAnError) {
    Tree tree({{"php", UP2DATE}});
    const auto facts = caught([&] { tree.manager.resolveComponents(nullptr); });
    EXPECT_THAT(facts.text, HasSubstr("Try of use NULL pointer"));
}

// ---------------------------------------------------------------------------------------------------------
// Applying

TEST_F(ComponentResolutionTest, ResolveAndApplySetsTheRequestModesOfTheTree) {
    // Roundcube pulls in php, postfix pushes out the installed qmail, and the REQ_LEAVE asked for
    // spam overrides its earlier REQ_INSTALL, so applying writes the resolved modes into the tree.
    Tree tree({{"roundcube", INSTALL, REQ_LEAVE, {"php"}},
               {"php", INSTALL},
               {"qmail", UP2DATE},
               {"postfix", INSTALL, REQ_LEAVE, {}, {"qmail"}},
               {"spam", UP2DATE, REQ_INSTALL}});
    ComponentsChangeset changeset;
    changeset.setMode(tree["roundcube"], REQ_INSTALL);
    changeset.setMode(tree["postfix"], REQ_INSTALL);
    changeset.setMode(tree["spam"], REQ_LEAVE);

    tree.manager.resolveAndApply(&changeset);
    EXPECT_EQ(REQ_INSTALL, tree["roundcube"]->requestMode);
    EXPECT_EQ(REQ_INSTALL, tree["php"]->requestMode);
    EXPECT_EQ(REQ_INSTALL, tree["postfix"]->requestMode);
    EXPECT_EQ(REQ_REMOVE, tree["qmail"]->requestMode);
    EXPECT_EQ(REQ_LEAVE, tree["spam"]->requestMode);
}

// On conflict resolveAndApply raises with the error fields checked below and a text pointing at
// the log file; the changeset keeps its conflict names and the tree's modes stay as they were.
TEST_F(ComponentResolutionTest, ResolveAndApplyRaisesOnConflictAndLeavesTheTree) {
    Tree tree({{"postfix", INSTALL, REQ_LEAVE, {}, {"qmail"}}, {"qmail", INSTALL}});
    ComponentsChangeset changeset;
    changeset.setMode(tree["postfix"], REQ_INSTALL);
    changeset.setMode(tree["qmail"], REQ_INSTALL);

    const auto facts = caught([&] { tree.manager.resolveAndApply(&changeset); });
    EXPECT_EQ(5, facts.e_class);
    EXPECT_EQ(1, facts.repeat);
    EXPECT_EQ(1, facts.system_state);
    EXPECT_EQ(2, facts.support);
    EXPECT_EQ("Unable to resolve components request mode changeset due to inter-component dependencies. "
              "You possibly need to remove some of the conflicting components. Check '" +
                  Log::get_file_name() + "' for more details.\n",
              facts.text);
    EXPECT_THAT(changeset.getConflictNames(), ElementsAre("postfix", "qmail"));
    EXPECT_EQ(REQ_LEAVE, tree["postfix"]->requestMode);
    EXPECT_EQ(REQ_LEAVE, tree["qmail"]->requestMode);
}

// A single request is resolved and applied like a one-entry changeset: removing php also removes
// roundcube, which requires it, while spam stays.
TEST_F(ComponentResolutionTest, ChangeComponentStateAppliesTheResolvedChange) {
    Tree tree({{"php", UP2DATE}, {"roundcube", UP2DATE, REQ_LEAVE, {"php"}}, {"spam", UP2DATE}});
    tree.manager.changeComponentState(tree["php"], REQ_REMOVE);
    EXPECT_EQ(REQ_REMOVE, tree["php"]->requestMode);
    EXPECT_EQ(REQ_REMOVE, tree["roundcube"]->requestMode);
    EXPECT_EQ(REQ_LEAVE, tree["spam"]->requestMode);
}

TEST_F(ComponentResolutionTest, ChangeComponentStateRaisesOnConflict) {
    // Installing it removes the conflicting component that it also requires.
    Tree tree({{"webmail", INSTALL, REQ_LEAVE, {"php"}, {"php"}}, {"php", UP2DATE}});
    // The error names the component by product and name, and no request mode in the tree changes.
    const auto facts = caught([&] { tree.manager.changeComponentState(tree["webmail"], REQ_INSTALL); });
    EXPECT_EQ(5, facts.e_class);
    EXPECT_EQ(2, facts.support);
    EXPECT_EQ("Unable to change state for moxel/webmail due to inter-component dependencies. Check '" +
                  Log::get_file_name() + "' for more details.\n",
              facts.text);
    EXPECT_EQ(REQ_LEAVE, tree["webmail"]->requestMode);
    EXPECT_EQ(REQ_LEAVE, tree["php"]->requestMode);
}

// Each changeset entry is written to its component through the request checks, and components
// missing from the changeset keep their mode: untouched stays at REQ_INSTALL while the REQ_LEAVE
// asked for kept replaces its REQ_INSTALL.
TEST_F(ComponentResolutionTest, SetRequestModesAppliesEveryModeThroughTheRequests) {
    Tree tree({{"old", UP2DATE},
               {"fresh", INSTALL},
               {"current", UP2DATE},
               {"absent", INSTALL},
               {"kept", UPGRADE, REQ_INSTALL},
               {"untouched", UPGRADE, REQ_INSTALL}});
    ComponentsChangeset changeset;
    changeset.setMode(tree["old"], REQ_REMOVE);
    changeset.setMode(tree["fresh"], REQ_INSTALL);
    changeset.setMode(tree["current"], REQ_INSTALL); // up to date: left as it is
    changeset.setMode(tree["absent"], REQ_REMOVE);   // not installed: left as it is
    changeset.setMode(tree["kept"], REQ_LEAVE);

    tree.manager.setRequestModes(changeset);
    EXPECT_EQ((std::map<std::string, request_mode_t>{{"absent", REQ_LEAVE},
                                                     {"current", REQ_LEAVE},
                                                     {"fresh", REQ_INSTALL},
                                                     {"kept", REQ_LEAVE},
                                                     {"old", REQ_REMOVE},
                                                     {"untouched", REQ_INSTALL}}),
              tree.requests());
}

// Both products have a webmail, and each changeset entry reaches only the component it was set on,
// so modes are not matched by name alone. Neither spam is in the changeset, and both keep
// REQ_LEAVE.
TEST_F(ComponentResolutionTest, SetRequestModesKeepsEachProductToItsOwnComponents) {
    Tree moxel({{"webmail", INSTALL}, {"spam", UP2DATE}}, {}, "moxel");
    Tree builder({{"webmail", UP2DATE}, {"spam", INSTALL}}, {}, "sitebuilder");
    moxel.manager.nodes.insert(moxel.manager.nodes.end(), builder.manager.nodes.begin(),
                               builder.manager.nodes.end());
    ComponentsChangeset changeset;
    changeset.setMode(moxel["webmail"], REQ_INSTALL);
    changeset.setMode(builder["webmail"], REQ_REMOVE);

    moxel.manager.setRequestModes(changeset);
    EXPECT_EQ(REQ_INSTALL, moxel["webmail"]->requestMode);
    EXPECT_EQ(REQ_REMOVE, builder["webmail"]->requestMode);
    EXPECT_EQ(REQ_LEAVE, moxel["spam"]->requestMode);
    EXPECT_EQ(REQ_LEAVE, builder["spam"]->requestMode);
}

// An empty changeset leaves existing modes alone instead of resetting them.
TEST_F(ComponentResolutionTest, SetRequestModesOfAnEmptyChangesetDoesNothing) {
    Tree tree({{"php", UP2DATE, REQ_REMOVE}, {"spam", INSTALL, REQ_INSTALL}});
    tree.manager.setRequestModes(ComponentsChangeset());
    EXPECT_EQ(REQ_REMOVE, tree["php"]->requestMode);
    EXPECT_EQ(REQ_INSTALL, tree["spam"]->requestMode);
}

// required is set directly, so base starts at REQ_LEAVE. The refused removal propagates out of
// setRequestModes, and base's mode is left unchanged.
TEST_F(ComponentResolutionTest, SetRequestModesLetsRequestErrorsThrough) {
    Tree tree({{"base", UP2DATE}});
    tree["base"]->required = true;
    ComponentsChangeset changeset;
    changeset.setMode(tree["base"], REQ_REMOVE);
    const auto facts = caught([&] { tree.manager.setRequestModes(changeset); });
    EXPECT_EQ(2, facts.e_class);
    EXPECT_THAT(facts.text, HasSubstr("moxel/base"));
    EXPECT_EQ(REQ_LEAVE, tree["base"]->requestMode);
}

// ---------------------------------------------------------------------------------------------------------
// Components the package resolver drags in or out

class ComponentsDraggedAlongTest : public ComponentResolutionTest {
protected:
    // Creates a package of the given type with a fixed architecture and keeps ownership in owned,
    // because components and the planned lists hold plain pointers that must stay valid for the
    // whole test.
    Package* make(const std::string& name, Package::type_t type) {
        owned.push_back(std::make_unique<Package>(name, "1.0-1"));
        owned.back()->setType(type);
        owned.back()->setArch("x86_64");
        return owned.back().get();
    }
    // A key-package section with only its key package list filled.
    Component::keypackages_t keys(const std::vector<std::string>& names) {
        Component::keypackages_t section;
        section.keypackages = names;
        return section;
    }

    std::vector<std::unique_ptr<Package>> owned;
};

// Webmail is already requested for install, and its packages, php-common included, bring in
// nothing. spamd belongs to spam and dns and is credited to the later dns; clamd matches the path
// antivirus gives as a key package; unowned has no owner.
TEST_F(ComponentsDraggedAlongTest, NeedAlsoInstallNamesTheOwnersOfPlannedBuildPackages) {
    Tree tree(
        {{"webmail", INSTALL, REQ_INSTALL}, {"spam", INSTALL}, {"antivirus", INSTALL}, {"dns", UP2DATE}});
    tree["webmail"]->packages = {make("roundcube", 'b'), make("php-common", 'b')};
    tree["spam"]->packages = {make("spamd", 'b'), make("php-common", 'b')};
    tree["antivirus"]->keyPackageSets = {keys({"/opt/av/clamd"})};
    tree["dns"]->packages = {make("spamd", 'b')}; // a later component takes the name over

    // The planned packages are separate objects from the components' own, so owners cannot be
    // found by pointer.
    const cpkgs_t planned = {make("roundcube", 'b'), make("php-common", 'b'), make("spamd", 'b'),
                             make("clamd", 'b'),     make("unowned", 'b'),    make("spamd", 'u')};
    EXPECT_THAT(tree.manager.needAlsoInstall(planned), ElementsAre("antivirus", "dns"));
    EXPECT_THAT(log(),
                HasSubstr("The following packages from not selected components will be installed because "
                          "they are required by other components' packages you selected for installation:  "
                          "'spamd' 'clamd'"));
    // When each planned package belongs to a requested component or to none, no component is
    // named.
    EXPECT_THAT(tree.manager.needAlsoInstall({make("roundcube", 'b'), make("unowned", 'b')}), IsEmpty());
}

// Each component owns one key package. dns is upgradable and denies implicit removal, leaving is
// already marked for removal, and absent is not installed.
TEST_F(ComponentsDraggedAlongTest, NeedAlsoRemoveNamesInstalledOwnersOfObsoletedKeyPackages) {
    Tree tree({{"mail", UP2DATE},
               {"dns", UPGRADE, REQ_LEAVE, {}, {}, {}, "", true},
               {"leaving", UP2DATE, REQ_REMOVE},
               {"absent", INSTALL},
               {"web", UP2DATE}});
    tree["mail"]->keyPackageSets = {keys({"postfix"})};
    tree["dns"]->keyPackageSets = {keys({"bind9"})};
    tree["leaving"]->keyPackageSets = {keys({"spamd"})};
    tree["absent"]->keyPackageSets = {keys({"clamd"})};
    tree["web"]->keyPackageSets = {keys({"nginx"})};

    Repository repository;
    for (const char* name : {"postfix", "bind9", "spamd", "clamd", "nginx"})
        repository.addPackage(make(name, 's'), nullptr);
    // Each remover is a repository package that obsoletes the named package; nginx below is an
    // ordinary package and triggers nothing.
    const Package* postfix = repository.addRemoverFor("postfix");
    const Package* bind9 = repository.addRemoverFor("bind9");
    const Package* spamd = repository.addRemoverFor("spamd");
    const Package* clamd = repository.addRemoverFor("clamd");
    const Package* nginx = make("nginx", 'b'); // not a remover

    struct Case {
        const char* what;
        cpkgs_t planned;
        bool askDenied;
        std::vector<std::string> components;
        bool denied;
    };
    // With a flag to fill, a component that denies implicit removal is reported alone and the flag
    // is set, hiding mail; with no flag, both are returned. Components already being removed or
    // not installed are never named.
    const Case cases[] = {
        {"plain removal", {postfix, nginx}, true, {"mail"}, false},
        {"a denied removal hides the others", {postfix, bind9}, true, {"dns"}, true},
        {"without asking, every affected component", {postfix, bind9}, false, {"dns", "mail"}, false},
        {"components marked for removal or not installed do not count", {spamd, clamd}, true, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts at the opposite of the expected value, so the later check proves that the call
        // wrote the flag.
        bool denied = !c.denied;
        const auto result =
            tree.manager.needAlsoRemove(c.planned, &repository, c.askDenied ? &denied : nullptr);
        std::vector<std::string> names;
        for (const comp_cptr_t& component : result)
            names.push_back(component->name);
        // Sorted because these cases check which components are named, not their order.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(c.components, names);
        if (c.askDenied) {
            EXPECT_EQ(c.denied, denied);
        }
    }
}

// postfix is missing from the repository's package list, yet the remover's own obsoletes entry is
// enough to name mail.
TEST_F(ComponentsDraggedAlongTest, NeedAlsoRemoveFollowsObsoletesTheRepositoryDoesNotList) {
    Tree tree({{"mail", UP2DATE}});
    tree["mail"]->keyPackageSets = {keys({"postfix"})};
    Repository repository; // postfix is not listed: only the remover's own entry names it
    const Package* remover = repository.addRemoverFor("postfix");
    const auto result = tree.manager.needAlsoRemove({remover}, &repository, nullptr);
    ASSERT_EQ(1u, result.size());
    EXPECT_EQ("mail", result.front()->name);
}

} // namespace
