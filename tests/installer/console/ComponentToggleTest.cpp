/*
 * Tests the console components page's toggle, which changes a component's request mode and asks on
 * the console before applying any change to other components that it implies. Each test builds a
 * Tree: an up-to-date base component plus the specified components on one build, all pushed into
 * one ComponentManager. Toggles go through a ComponentsPage over that manager. A Console swaps the
 * standard streams for strings, so answers are fed in and the screen is compared afterwards. Later
 * tests build a ComponentsChangeset by hand and pass it straight to confirmChangeset.
 */
#include "installer/components/ComponentManager.h"
#include "installer/components/ComponentsChangeset.h"
#include "installer/console/ChangeState.h"
#include "installer/console/DlgComponents.h"
#include "tests/installer/components/ComponentFixtures.h"
#include "tests/installer/console/ConsoleTestSupport.h"
#include "tests/support/DebugLog.h"
#include "tests/support/ErrorFacts.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using consoletest::Console;
using testsupport::caught;
using testsupport::ErrorFacts;
using testsupport::makeBuild;
using testsupport::makeComponent;

namespace {

using testsupport::INSTALL;
using testsupport::NOT_AVAILABLE;
using testsupport::UP2DATE;
using testsupport::UPGRADE;

// The components page without its screen.
class ComponentsPage : public DlgComponents {
public:
    using DlgComponents::DlgComponents;
    // run returns NEXT at once, so the tests drive the page only through toggleComponent and its
    // constructor.
    int run() override { return NEXT; }
};

// Defaults describe a removable component with no requirements, conflicts or hardwired partners,
// left as it is. Brace initialisation fills the fields in order, so a spec that sets conflicts
// must also spell out uninstallSupport and denyImplicitRemoval, as the postfix case does.
struct Spec {
    std::string name;
    int status;
    request_mode_t request = REQ_LEAVE;
    std::vector<std::string> requires_ = {};
    bool uninstallSupport = true;
    bool denyImplicitRemoval = false;
    std::vector<std::string> conflicts = {};
    std::vector<std::string> hardwired = {};
};

// One product's tree behind an installed base component, on a build with or without uninstall support.
class Tree {
public:
    // The base component is pushed first and never enters byName, so toggle and mode accept only
    // names from specs; any other name throws std::out_of_range from map::at. With a duplicate
    // name both components reach manager.nodes, but byName keeps the later one.
    Tree(const std::vector<Spec>& specs, bool buildUninstalls = true) : build(makeBuild("moxel")) {
        // Every component shares this build, so clearing uninstall support here affects all of
        // them, as the row 0 '=' case without build uninstall relies on.
        build->_uninstall_support = buildUninstalls;
        manager.nodes.push_back(makeComponent(build, "base", UP2DATE));
        for (const Spec& spec : specs) {
            comp_ptr_t component = makeComponent(build, spec.name, spec.status, spec.request);
            component->requires = spec.requires_;
            component->uninstallSupport = spec.uninstallSupport;
            component->denyImplicitRemoval = spec.denyImplicitRemoval;
            component->conflicts = spec.conflicts;
            component->hardwired_with = spec.hardwired;
            byName[spec.name] = component;
            manager.nodes.push_back(component);
        }
    }

    // Each call makes a new page over the same manager, so a series of toggles carries its state
    // only through the manager and its components.
    void toggle(const std::string& name) {
        ComponentsPage page(&manager);
        page.toggleComponent(byName.at(name));
    }

    request_mode_t mode(const std::string& name) const { return byName.at(name)->requestMode; }

    boost::shared_ptr<Build> build;
    ComponentManager manager;
    std::map<std::string, comp_ptr_t> byName;
};

class ComponentToggleTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::openDebugLog(logs.file("installer.log")); }
    testsupport::TempDir logs;
};

// Every (row, mark) of the cycles: the request the toggle leaves, or the error it raises.
TEST_F(ComponentToggleTest, OneToggleFromEveryStateOfEveryRow) {
    // Built here rather than written out, so the expectation follows whatever text internal_error
    // gives for this file name and 265.
    const std::string internal265 = internal_error("installer/DlgComponents", 265).getText();
    // failure with empty text means the toggle must not throw; otherwise it must throw an error
    // with exactly those facts.
    struct Case {
        const char* what;
        int status;
        request_mode_t before;
        bool buildUninstalls;
        bool componentUninstalls;
        request_mode_t after;
        ErrorFacts failure;
    };
    // Rows follow status: 0 up to date, 1 upgrade, 2 install, 3 not available. For example row 1 '
    // ' goes from REQ_LEAVE to REQ_REMOVE when removable but straight to REQ_INSTALL when the
    // component lacks uninstall support.
    const Case cases[] = {
        {"row 0 '=' removable", UP2DATE, REQ_LEAVE, true, true, REQ_REMOVE, {}},
        {"row 0 '=' build without uninstall",
         UP2DATE,
         REQ_LEAVE,
         false,
         true,
         REQ_LEAVE,
         {"The component web description is already installed.\n", 2, 1, 1, 1}},
        {"row 0 '=' component without uninstall",
         UP2DATE,
         REQ_LEAVE,
         true,
         false,
         REQ_LEAVE,
         {"The component web description cannot be removed.\n", 2, 1, 1, 1}},
        {"row 0 'X' removable", UP2DATE, REQ_REMOVE, true, true, REQ_LEAVE, {}},
        {"row 0 'X' not removable", UP2DATE, REQ_REMOVE, true, false, REQ_LEAVE, {}},
        {"row 1 '*' removable", UPGRADE, REQ_INSTALL, true, true, REQ_LEAVE, {}},
        {"row 1 '*' not removable", UPGRADE, REQ_INSTALL, false, true, REQ_LEAVE, {}},
        {"row 1 ' ' removable", UPGRADE, REQ_LEAVE, true, true, REQ_REMOVE, {}},
        {"row 1 ' ' not removable", UPGRADE, REQ_LEAVE, true, false, REQ_INSTALL, {}},
        {"row 1 'X' removable", UPGRADE, REQ_REMOVE, true, true, REQ_INSTALL, {}},
        {"row 1 'X' not removable", UPGRADE, REQ_REMOVE, false, true, REQ_INSTALL, {}},
        {"row 2 ' ' removable", INSTALL, REQ_LEAVE, true, true, REQ_INSTALL, {}},
        {"row 2 ' ' not removable", INSTALL, REQ_LEAVE, false, false, REQ_INSTALL, {}},
        {"row 2 '*' removable", INSTALL, REQ_INSTALL, true, true, REQ_LEAVE, {}},
        {"row 2 '*' not removable", INSTALL, REQ_INSTALL, false, false, REQ_LEAVE, {}},
        {"row 2 'X' has no entry", INSTALL, REQ_REMOVE, true, true, REQ_REMOVE, {internal265, 3, 1, 1, 3}},
        {"row 3 '!'",
         NOT_AVAILABLE,
         REQ_LEAVE,
         true,
         true,
         REQ_LEAVE,
         {"The component moxel/web is not available.\n", 1, 1, 1, 2}},
        {"row 3 'X'",
         NOT_AVAILABLE,
         REQ_REMOVE,
         true,
         true,
         REQ_REMOVE,
         {"The component moxel/web is not available.\n", 1, 1, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Console console;
        // The one spec gives web its status, the before mode as its request, no requirements, and
        // componentUninstalls as its uninstall support.
        Tree tree({{"web", c.status, c.before, {}, c.componentUninstalls}}, c.buildUninstalls);
        if (c.failure.text.empty()) {
            tree.toggle("web");
        } else {
            // The four numeric facts are compared as one vector, so a mismatch prints all of them
            // together.
            const ErrorFacts raised = caught([&] { tree.toggle("web"); });
            EXPECT_EQ(raised.text, c.failure.text);
            EXPECT_EQ(std::vector<int>({raised.e_class, raised.repeat, raised.system_state, raised.support}),
                      std::vector<int>(
                          {c.failure.e_class, c.failure.repeat, c.failure.system_state, c.failure.support}));
        }
        // Checked on failing cases too: an error leaves the request as it was, so row 3 'X' stays
        // REQ_REMOVE.
        EXPECT_EQ(tree.mode("web"), c.after);
        // A toggle without consequences asks nothing.
        EXPECT_EQ(console.screen(), "");
    }
}

// The page selects a base component that is not installed yet; an installed one stays as it is.
TEST_F(ComponentToggleTest, PageSelectsTheBaseComponentToInstall) {
    // Only constructing the page is needed: an INSTALL base must come out REQ_INSTALL, while an
    // UP2DATE base keeps REQ_LEAVE.
    for (const int status : {INSTALL, UP2DATE}) {
        SCOPED_TRACE(status);
        ComponentManager manager;
        manager.nodes.push_back(makeComponent(makeBuild("moxel"), "base", status));
        const ComponentsPage page(&manager);
        EXPECT_EQ(manager.getBaseComponent("")->requestMode, status == INSTALL ? REQ_INSTALL : REQ_LEAVE);
    }
}

// Four toggles of an upgradable web already requested for install, recording its status character
// after each. A removable one cycles ' ', 'X', '*' and back to ' '; one without uninstall support
// only alternates ' ' and '*'.
TEST_F(ComponentToggleTest, PendingUpdateCyclesThroughItsStates) {
    struct Case {
        bool removable;
        std::vector<char> marks;
    };
    const Case cases[] = {{true, {' ', 'X', '*', ' '}}, {false, {' ', '*', ' ', '*'}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.removable);
        Console console;
        Tree tree({{"web", UPGRADE, REQ_INSTALL, {}, c.removable}});
        std::vector<char> marks;
        for (size_t i = 0; i < c.marks.size(); ++i) {
            tree.toggle("web");
            marks.push_back(tree.byName["web"]->getStatusChar());
        }
        EXPECT_EQ(marks, c.marks);
    }
}

// The implied installs are named in one question whose default is yes. An empty line or "yes"
// applies all three installs, "n" leaves all three alone, and "maybe" is met with a shorter prompt
// before "No" is read.
TEST_F(ComponentToggleTest, ImpliedChangesAreAskedWithDefaultYes) {
    const std::string question = "\nTo toggle this component state you also need to\n"
                                 "install or upgrade the following components: php, sql\n"
                                 "\nDo you want to do this? [Y/n]: ";
    struct Case {
        const char* answer;
        request_mode_t webmail;
        request_mode_t php;
        std::string screen;
    };
    const Case cases[] = {
        {"\n", REQ_INSTALL, REQ_INSTALL, question},
        {"yes\n", REQ_INSTALL, REQ_INSTALL, question},
        {"n\n", REQ_LEAVE, REQ_LEAVE, question},
        {"maybe\nNo\n", REQ_LEAVE, REQ_LEAVE, question + "Type Y for yes or N for no [Y/n]: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        Console console(c.answer);
        // webmail requires php and sql, both installable and left alone, so toggling it implies
        // installing both.
        Tree tree({{"webmail", INSTALL, REQ_LEAVE, {"php", "sql"}}, {"php", INSTALL}, {"sql", INSTALL}});
        tree.toggle("webmail");
        EXPECT_EQ(tree.mode("webmail"), c.webmail);
        EXPECT_EQ(tree.mode("php"), c.php);
        // sql must move exactly like php in every case, so the php column serves for both.
        EXPECT_EQ(tree.mode("sql"), c.php);
        EXPECT_EQ(console.screen(), c.screen);
    }
}

// Removing php, which roundcube requires, lists roundcube for removal; the empty answer accepts
// the default, so roundcube ends REQ_REMOVE.
TEST_F(ComponentToggleTest, RemovalsAndDeselectionsAreListedEach) {
    Console console("\n");
    Tree tree({{"php", UP2DATE}, {"roundcube", UP2DATE, REQ_LEAVE, {"php"}}});
    tree.toggle("php");
    EXPECT_EQ(console.screen(), "\nTo toggle this component state you also need to\n"
                                "remove the following components: roundcube\n"
                                "\nDo you want to do this? [Y/n]: ");
    EXPECT_EQ(tree.mode("roundcube"), REQ_REMOVE);

    // Keeping the panel at its installed version holds back the upgrade of its hardwired skins.
    Tree upgrading(
        {{"panel", UPGRADE, REQ_INSTALL, {}, true, false, {}, {"skins"}}, {"skins", UPGRADE, REQ_INSTALL}});
    // Made while the first Console still lives; it is destroyed first and hands the streams back
    // to the first one, and its screen holds only this toggle's question.
    Console again("\n");
    upgrading.toggle("panel");
    EXPECT_EQ(again.screen(), "\nTo toggle this component state you also need to\n"
                              "deselect the following components: skins\n"
                              "\nDo you want to do this? [Y/n]: ");
    EXPECT_EQ(upgrading.mode("skins"), REQ_LEAVE);
}

// roundcube denies implicit removal, so removing php gets a message instead of a question. The
// empty input only dismisses that message, and both components keep REQ_LEAVE.
TEST_F(ComponentToggleTest, DeniedImplicitRemovalIsRefusedWithAMessage) {
    Console console("\n");
    Tree tree({{"php", UP2DATE}, {"roundcube", UP2DATE, REQ_LEAVE, {"php"}, true, true}});
    tree.toggle("php");
    EXPECT_EQ(
        console.screen(),
        "\n\nTo remove this component or group of components, first you need to remove components that "
        "cannot be implicitly removed: roundcube (roundcube description)\n\n(press Enter to continue) ");
    EXPECT_EQ(tree.mode("php"), REQ_LEAVE);
    EXPECT_EQ(tree.mode("roundcube"), REQ_LEAVE);
}

// php is removed explicitly and roundcube implicitly, with roundcube also recorded as a conflict.
// confirmChangeset must refuse with the conflict screen rather than ask about the removal.
TEST_F(ComponentToggleTest, ConflictsAreShownEvenWithImplicitChanges) {
    Console console("\n");
    Tree tree({{"php", UP2DATE}, {"roundcube", UP2DATE, REQ_LEAVE, {"php"}}});
    ComponentsChangeset changeset;
    changeset.setMode(tree.byName["php"], REQ_REMOVE);
    changeset.setExplicit(tree.byName["php"]);
    changeset.setMode(tree.byName["roundcube"], REQ_REMOVE);
    changeset.addConflict(tree.byName["roundcube"]);
    EXPECT_FALSE(confirmChangeset(changeset));
    EXPECT_EQ(console.screen(), "\n\nIt is not possible to toggle these components state as it will break "
                                "dependencies for the following components: \nroundcube\n"
                                "Try toggling components one by one instead.\n\n(press Enter to continue) ");
}

// a and b are installed explicitly; a requires c, so resolving adds c. With two explicit changes
// the question speaks of "these components", and the "n" answer makes confirmChangeset return
// false.
TEST_F(ComponentToggleTest, SeveralExplicitChangesAskAboutTheGroup) {
    Console console("n\n");
    Tree tree({{"a", INSTALL, REQ_LEAVE, {"c"}}, {"b", INSTALL}, {"c", INSTALL}});
    ComponentsChangeset changeset;
    for (const char* name : {"a", "b"}) {
        changeset.setMode(tree.byName[name], REQ_INSTALL);
        changeset.setExplicit(tree.byName[name]);
    }
    // ASSERT stops the test here if resolution fails, before confirmChangeset is called.
    ASSERT_TRUE(tree.manager.resolveComponents(&changeset));
    EXPECT_FALSE(confirmChangeset(changeset));
    EXPECT_EQ(console.screen(), "\nTo toggle these components state you also need to\n"
                                "install or upgrade the following components: c\n"
                                "\nDo you want to do this? [Y/n]: ");
}

// postfix needs filter and conflicts with qmail, while filter needs qmail, so no set of changes
// satisfies the toggle. It must throw, ask nothing and leave every mode at REQ_LEAVE.
TEST_F(ComponentToggleTest, UnsatisfiableRequestRaisesAndChangesNothing) {
    Console console;
    // Installing postfix brings in its filter and takes out qmail, which the filter needs.
    Tree tree({{"postfix", INSTALL, REQ_LEAVE, {"filter"}, true, false, {"qmail"}},
               {"filter", INSTALL, REQ_LEAVE, {"qmail"}},
               {"qmail", UP2DATE}});
    const ErrorFacts raised = caught([&] { tree.toggle("postfix"); });
    EXPECT_EQ(raised.text, "Unable to change state for moxel/postfix due to inter-component dependencies\n");
    EXPECT_EQ(std::vector<int>({raised.e_class, raised.repeat, raised.system_state, raised.support}),
              std::vector<int>({5, 1, 1, 2}));
    for (const char* name : {"postfix", "filter", "qmail"})
        EXPECT_EQ(tree.mode(name), REQ_LEAVE) << name;
    EXPECT_EQ(console.screen(), "");
}

} // namespace
