/*
 * Exercises the visitor passes that ComponentManager runs over its component tree: collecting
 * key-package names, collapsing radio groups, marking components by name, pulling in what required
 * components need, requesting upgrades and counting selections. Each test builds a small tree from
 * the fixture helpers into manager.nodes, constructs a pass, runs it through manager.accept and
 * then checks request modes, node order or what the pass collected. Passes that rewrite the tree
 * or read other nodes get the manager by pointer. The upgrade pass needs a separate commit call
 * after the walk to apply its decisions to the manager.
 */
#include "installer/components/ComponentManagerPasses.h"

#include "common/packages/Package.h"
#include "common/runtime/Log.h"
#include "installer/components/AiRadioGroup.h"
#include "installer/components/AiSubGroup.h"
#include "installer/components/ComponentsChangeset.h"
#include "tests/installer/components/ComponentFixtures.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testsupport::caught;
using testsupport::makeBuild;
using testsupport::makeComponent;
using testsupport::makeRadio;
using testsupport::makeSub;
using testsupport::namesOf;

namespace {

using Section = Component::keypackages_t;

// Lists component names in tree order, so ElementsAre can check both which nodes remain and where
// they sit after a pass reorders or renames them.
std::vector<std::string> namesOf(const std::vector<comp_ptr_t>& components) {
    std::vector<std::string> names;
    for (const auto& component : components)
        names.push_back(component->name);
    return names;
}

// Gives every test a fresh, empty ComponentManager and one build with the product id moxel, which
// the marking tests match against the product they are given.
class PassesTest : public ::testing::Test {
protected:
    boost::shared_ptr<Build> build = makeBuild("moxel");
    ComponentManager manager;
};

// -----------------------------------------------------------------------------------------------------------
// Key-package names

TEST_F(PassesTest, PackageNamesAreCollectedFromTheWholeTreeNegativeSetsFirst) {
    // Each Section holds three name lists. The expectation shows a section's second list reported
    // before its first and the third list never reported, so mail's two sections yield
    // moxel-qmail, moxel-mail, then moxel-mail2 and the path entry in the order written.
    auto mail = std::make_shared<AiComponent>(
        build, "mail", "Mail", "",
        std::vector<Section>{{{"moxel-mail"}, {"moxel-qmail"}, {"mta"}},
                             {{"moxel-mail2", "/opt/moxel-mail-common"}, {}, {}}});
    auto dns =
        std::make_shared<AiComponent>(build, "dns", "DNS", "", std::vector<Section>{{{"moxel-dns"}, {}, {}}});
    auto web = std::make_shared<AiComponent>(build, "web", "Web", "",
                                             std::vector<Section>{{{"moxel-web"}, {"moxel-oldweb"}, {}}});
    // DNS sits two levels down, in a radio group inside a sub group, yet its names come out
    // between mail and web, so the pass handles nested groups in place during the walk rather than
    // after the top level.
    manager.nodes = {mail, makeSub(build, "servers", {makeRadio(build, "naming", {dns})}), web};

    // The pass only gathers names while accept walks the tree; getNames reads the collected list
    // afterwards.
    ComponentManager::PreparePackagesList pass;
    manager.accept(pass);
    // Key provides are capabilities, not package names.
    EXPECT_THAT(pass.getNames(),
                ElementsAre("moxel-qmail", "moxel-mail", "moxel-mail2", "/opt/moxel-mail-common", "moxel-dns",
                            "moxel-oldweb", "moxel-web"));
}

// -----------------------------------------------------------------------------------------------------------
// Shrinking radio groups

TEST_F(PassesTest, ARadioGroupLeftWithOneAlternativeIsReplacedByItUnderTheGroupsName) {
    const comp_ptr_t base = makeComponent(build, "base", AiComponent::UP2DATE);
    const comp_ptr_t apache = makeComponent(build, "apache", AiComponent::UP2DATE);
    const comp_ptr_t nginx = makeComponent(build, "nginx", AiComponent::INSTALL);
    auto web = makeRadio(build, "webserver", {apache, nginx}, "nginx");
    // Nothing may be switched to from the installed alternative.
    web->addSwitch("nginx", "apache");
    // A second group with two alternatives and no switch rules stays a group, which is why it
    // moves up to index 1 once webserver's component is placed behind it.
    auto other = makeRadio(build, "spam", {makeComponent(build, "sa"), makeComponent(build, "rspamd")});
    manager.nodes = {base, web, other};

    // The remover gets the manager because it edits manager.nodes itself, replacing and moving
    // entries during the walk.
    ComponentManager::ShriveledRadioGroupsRemover pass(&manager);
    manager.accept(pass);

    // The component takes the group's place, then swaps with the first group left.
    EXPECT_THAT(namesOf(manager.nodes), ElementsAre("base", "spam", "webserver"));
    // The node now named webserver is the apache object itself, so the collapse renames the
    // surviving component instead of creating a new node.
    EXPECT_EQ(apache, manager.nodes[2]);
    // Both alternatives lose their back-pointer to the group, the kept apache and the dropped
    // nginx alike, so neither refers to a group that no longer sits in the tree.
    EXPECT_EQ(nullptr, apache->radioGroup.raw());
    EXPECT_EQ(nullptr, nginx->radioGroup.raw());

    // A request naming the group now reaches the component.
    ComponentManager::MarkSpecifiedNamesComponents marker(&manager, "", {"webserver"}, REQ_REMOVE);
    manager.accept(marker);
    EXPECT_EQ(REQ_REMOVE, apache->requestMode);
}

// Each case builds group g with children a, b and c and checks which survive. With no switch
// rules, or with rules but no installed child, all three stay. Otherwise the first installed child
// in order keeps itself plus the targets of its own rules, rules from other children are ignored,
// and a target that is not a child, like x, adds nothing. In the last row b is the first installed
// child, so b and its target a stay while c goes, in the original child order.
TEST_F(PassesTest, RadioGroupsKeepTheAlternativesTheInstalledStateAllows) {
    struct Case {
        const char* what;
        int statusA, statusB, statusC;
        std::vector<std::pair<std::string, std::string>> rules;
        std::vector<std::string> left;
    } cases[] = {
        {"no rules", AiComponent::UP2DATE, 1, 1, {}, {"a", "b", "c"}},
        {"rules but nothing installed", 1, 1, 1, {{"a", "b"}}, {"a", "b", "c"}},
        {"a rule from the installed child", AiComponent::UPGRADE, 1, 1, {{"a", "c"}}, {"a", "c"}},
        {"a rule from another child keeps nothing",
         AiComponent::UP2DATE,
         1,
         1,
         {{"b", "c"}, {"a", "x"}},
         {"a"}},
        {"the first installed child counts",
         1,
         AiComponent::UP2DATE,
         AiComponent::UP2DATE,
         {{"b", "a"}},
         {"a", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A separate manager per case, because the pass may replace the group inside nodes.
        ComponentManager tree;
        const comp_ptr_t a = makeComponent(build, "a", c.statusA);
        auto group = makeRadio(
            build, "g", {a, makeComponent(build, "b", c.statusB), makeComponent(build, "c", c.statusC)});
        for (const auto& rule : c.rules)
            group->addSwitch(rule.first, rule.second);
        tree.nodes = {group};
        ComponentManager::ShriveledRadioGroupsRemover pass(&tree);
        tree.accept(pass);
        // A single survivor means the group was collapsed, so the top node is a itself carrying
        // the group's name g. Otherwise the group object stays and only its child list shrinks.
        if (c.left.size() == 1) {
            EXPECT_THAT(namesOf(tree.nodes), ElementsAre("g"));
            EXPECT_EQ(a, tree.nodes[0]);
        } else {
            EXPECT_EQ(group, tree.nodes[0]);
            EXPECT_EQ(c.left, namesOf(group->children));
        }
    }
}

// An empty radio group inside a sub group is erased from that sub group's children. The sub group
// itself keeps its place at the top level with its one remaining child.
TEST_F(PassesTest, AnEmptyRadioGroupIsRemovedFromItsParent) {
    auto empty = makeRadio(build, "empty", {});
    const comp_ptr_t tool = makeComponent(build, "tool");
    auto tools = makeSub(build, "tools", {tool, empty});
    manager.nodes = {makeComponent(build, "base"), tools};

    ComponentManager::ShriveledRadioGroupsRemover pass(&manager);
    manager.accept(pass);
    EXPECT_THAT(namesOf(manager.nodes), ElementsAre("base", "tools"));
    EXPECT_THAT(namesOf(tools->children), ElementsAre("tool"));
}

// -----------------------------------------------------------------------------------------------------------
// Marking by name

TEST_F(PassesTest, MarkingByNameUsesTheChecksOfTheRequests) {
    // Each row gives the component's status, its request mode before marking, the mode asked for
    // by name, and the mode it ends with. A request the checks refuse here resets the component to
    // REQ_LEAVE without raising, instead of keeping the earlier mode: an up-to-date component
    // asked for install, a not-installed one asked for removal. Asking for REQ_LEAVE clears an
    // earlier request, and unavailable components are skipped and stay at REQ_LEAVE.
    struct Case {
        int status;
        request_mode_t before, mode, after;
    } cases[] = {
        {AiComponent::INSTALL, REQ_LEAVE, REQ_INSTALL, REQ_INSTALL},
        {AiComponent::UPGRADE, REQ_LEAVE, REQ_INSTALL, REQ_INSTALL},
        // Up to date: nothing to reinstall.
        {AiComponent::UP2DATE, REQ_INSTALL, REQ_INSTALL, REQ_LEAVE},
        {AiComponent::UPGRADE, REQ_LEAVE, REQ_REMOVE, REQ_REMOVE},
        {AiComponent::UP2DATE, REQ_LEAVE, REQ_REMOVE, REQ_REMOVE},
        // Not installed: nothing to remove.
        {AiComponent::INSTALL, REQ_INSTALL, REQ_REMOVE, REQ_LEAVE},
        {AiComponent::INSTALL, REQ_INSTALL, REQ_LEAVE, REQ_LEAVE},
        {AiComponent::UP2DATE, REQ_REMOVE, REQ_LEAVE, REQ_LEAVE},
        // Not available: skipped.
        {AiComponent::NOT_AVAILABLE, REQ_LEAVE, REQ_INSTALL, REQ_LEAVE},
        {AiComponent::NOT_AVAILABLE, REQ_LEAVE, REQ_REMOVE, REQ_LEAVE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "status " << c.status << " " << c.before << " -> " << c.mode);
        ComponentManager tree;
        const comp_ptr_t mail = makeComponent(build, "mail", c.status, c.before);
        // dns is upgradable and not named, so it must stay at REQ_LEAVE whatever mode mail
        // receives.
        const comp_ptr_t dns = makeComponent(build, "dns", AiComponent::UPGRADE);
        tree.nodes = {mail, dns};
        // The product id is given, so only the moxel component named mail can match.
        ComponentManager::MarkSpecifiedNamesComponents marker(&tree, "moxel", {"mail"}, c.mode);
        tree.accept(marker);
        EXPECT_EQ(c.after, mail->requestMode);
        EXPECT_EQ(REQ_LEAVE, dns->requestMode);
    }
}

// Removing a required component raises instead of being reset quietly, and names are handled in
// order: base fails first, so mail, listed after it, is never marked. Base ends at REQ_INSTALL.
TEST_F(PassesTest, MarkingByNameStopsAtARefusedRequest) {
    const comp_ptr_t base = makeComponent(build, "base", AiComponent::UP2DATE);
    base->setRequired();
    const comp_ptr_t mail = makeComponent(build, "mail", AiComponent::UP2DATE);
    manager.nodes = {base, mail};

    ComponentManager::MarkSpecifiedNamesComponents marker(&manager, "", {"base", "mail"}, REQ_REMOVE);
    const auto failure = caught([&] { manager.accept(marker); });
    EXPECT_EQ("Unable to remove the component moxel/base:\nit is required component.\n", failure.text);
    EXPECT_EQ(2, failure.e_class);
    EXPECT_EQ(REQ_INSTALL, base->requestMode);
    EXPECT_EQ(REQ_LEAVE, mail->requestMode);

    // REQ_UNSPECIFIED is not a mode the marker handles; it raises an error of another class that
    // prints the raw enum value.
    ComponentManager::MarkSpecifiedNamesComponents odd(&manager, "", {"mail"}, REQ_UNSPECIFIED);
    const auto unexpected = caught([&] { manager.accept(odd); });
    EXPECT_EQ("MarkSpecifiedNamesComponents::visit: unexpected request_mode_t: 0\n", unexpected.text);
    EXPECT_EQ(3, unexpected.e_class);
}

// Two builds both have a component named mail; only the product id of their build tells them
// apart.
TEST_F(PassesTest, MarkingByNameMatchesTheProductOnlyWhenOneIsGiven) {
    const auto other = makeBuild("sitebuilder");
    const comp_ptr_t ownMail = makeComponent(build, "mail");
    const comp_ptr_t otherMail = makeComponent(other, "mail");
    manager.nodes = {otherMail, ownMail};

    // With a product id given, only the component of that product receives the request, even
    // though the other product's mail comes first in the tree.
    ComponentManager::MarkSpecifiedNamesComponents forOwn(&manager, "moxel", {"mail"}, REQ_INSTALL);
    manager.accept(forOwn);
    EXPECT_EQ(REQ_INSTALL, ownMail->requestMode);
    EXPECT_EQ(REQ_LEAVE, otherMail->requestMode);

    // Without a product the first component of the name takes the request, and only it.
    ownMail->requestMode = REQ_LEAVE;
    // absent matches nothing in the tree and does not affect the request on mail.
    ComponentManager::MarkSpecifiedNamesComponents forAny(&manager, "", {"mail", "absent"}, REQ_INSTALL);
    manager.accept(forAny);
    EXPECT_EQ(REQ_INSTALL, otherMail->requestMode);
    EXPECT_EQ(REQ_LEAVE, ownMail->requestMode);
}

// Names a product's installation type or requirements give that the tree lacks are logged on one line,
// the product's id escaped as they are.
TEST_F(PassesTest, NamesNotFoundAreLoggedEscapedWithTheirProduct) {
    // The log goes to a fresh file in a temporary directory, so the test reads only this pass's
    // output.
    testsupport::TempDir dir;
    Log::open_file(dir.file("installer.log"), true);
    // The tree is empty, so the one name, which holds an embedded newline, is not found and lands
    // in the warning together with a product id that carries a raw multi-byte sequence.
    ComponentManager::MarkSpecifiedNamesComponents marker(&manager, "moxel\xe2\x80\xaelexom", {"web\nDone."},
                                                          REQ_INSTALL);
    manager.accept(marker);
    const std::string log = testsupport::readFile(dir.file("installer.log"));
    // The newline inside the name is written as a backslash escape, keeping the warning on one
    // line, and the product id appears only in escaped form.
    EXPECT_THAT(log, HasSubstr("Warning: following component(s) not found in product moxel\\u202elexom:  "
                               "'web\\nDone.'\n"));
    // Checks that the raw bytes of the product id never reach the log file.
    EXPECT_EQ(log.find("\xe2\x80\xae"), std::string::npos) << log;
}

// Group g holds a and b with b as default. Installing by the group's name touches only the default
// and only when no alternative is installed; if the default is unavailable, nothing else is tried.
// Removing acts on the installed alternative, and REQ_LEAVE changes nothing.
TEST_F(PassesTest, MarkingARadioGroupByNameActsOnItsEffectiveAlternative) {
    struct Case {
        const char* what;
        int statusA, statusB;
        request_mode_t mode;
        request_mode_t afterA, afterB;
    } cases[] = {
        {"install, nothing installed: the default", 1, 1, REQ_INSTALL, REQ_LEAVE, REQ_INSTALL},
        {"install, one installed: nothing", AiComponent::UP2DATE, 1, REQ_INSTALL, REQ_LEAVE, REQ_LEAVE},
        {"install, the default unavailable: nothing", 1, AiComponent::NOT_AVAILABLE, REQ_INSTALL, REQ_LEAVE,
         REQ_LEAVE},
        {"remove: the installed one", AiComponent::UPGRADE, 1, REQ_REMOVE, REQ_REMOVE, REQ_LEAVE},
        {"remove, nothing installed: nothing", 1, 1, REQ_REMOVE, REQ_LEAVE, REQ_LEAVE},
        {"leave: nothing", AiComponent::UPGRADE, 1, REQ_LEAVE, REQ_LEAVE, REQ_LEAVE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComponentManager tree;
        const comp_ptr_t a = makeComponent(build, "a", c.statusA);
        const comp_ptr_t b = makeComponent(build, "b", c.statusB);
        // b is the group's default, so an install aimed at g falls on b.
        tree.nodes = {makeRadio(build, "g", {a, b}, "b")};
        ComponentManager::MarkSpecifiedNamesComponents marker(&tree, "moxel", {"g"}, c.mode);
        tree.accept(marker);
        EXPECT_EQ(c.afterA, a->requestMode);
        EXPECT_EQ(c.afterB, b->requestMode);
    }
}

// -----------------------------------------------------------------------------------------------------------
// Components that required ones need

TEST_F(PassesTest, RequiredComponentsGetWhatTheyNeedDirectlyAndThroughOthers) {
    // Base is required and names db, core and the radio group web; db in turn needs libs.
    const comp_ptr_t base = makeComponent(build, "base", AiComponent::UPGRADE);
    base->setRequired();
    base->requires = {"db", "core", "web"};
    const comp_ptr_t db = makeComponent(build, "db", AiComponent::INSTALL);
    db->requires = {"libs"};
    const comp_ptr_t libs = makeComponent(build, "libs", AiComponent::INSTALL);
    // Up to date: stays installed, needs nothing marked.
    const comp_ptr_t core = makeComponent(build, "core", AiComponent::UP2DATE);
    // A requirement on a radio group that nothing installed satisfies: its default.
    const comp_ptr_t apache = makeComponent(build, "apache", AiComponent::INSTALL);
    const comp_ptr_t nginx = makeComponent(build, "nginx", AiComponent::INSTALL);
    const comp_ptr_t unrelated = makeComponent(build, "dns", AiComponent::INSTALL);
    manager.nodes = {base, makeSub(build, "data", {libs, db}), core, unrelated,
                     makeRadio(build, "web", {apache, nginx}, "nginx")};

    // Direct requirements come first in base's order: db, then nginx as web's default because no
    // web alternative is installed, with core left out because it is up to date. libs, reached
    // through db, follows, although libs comes before db in the tree.
    EXPECT_THAT(manager.getComponentsForCheckWith(base), ElementsAre("db", "nginx", "libs"));

    // The pass requests install for each name the list above produced and leaves apache and the
    // unrelated dns at REQ_LEAVE.
    ComponentManager::MarkNeedForRequired pass(&manager);
    manager.accept(pass);
    EXPECT_EQ(REQ_INSTALL, db->requestMode);
    EXPECT_EQ(REQ_INSTALL, libs->requestMode);
    EXPECT_EQ(REQ_INSTALL, nginx->requestMode);
    EXPECT_EQ(REQ_LEAVE, apache->requestMode);
    EXPECT_EQ(REQ_LEAVE, core->requestMode);
    EXPECT_EQ(REQ_LEAVE, unrelated->requestMode);
    // Already requested: nothing left to name.
    EXPECT_THAT(manager.getComponentsForCheckWith(base), IsEmpty());
}

// -----------------------------------------------------------------------------------------------------------
// Upgrades

TEST_F(PassesTest, UpgradesWithoutAFilterRequestEveryOlderComponent) {
    // Mail needs an upgrade and dns is up to date with a micro-update pending; web is up to date
    // and spam is not installed, so neither has anything to upgrade.
    const comp_ptr_t mail = makeComponent(build, "mail", AiComponent::UPGRADE);
    const comp_ptr_t dns = makeComponent(build, "dns", AiComponent::UP2DATE);
    dns->microUpdateAvailable = true;
    const comp_ptr_t web = makeComponent(build, "web", AiComponent::UP2DATE);
    const comp_ptr_t spam = makeComponent(build, "spam", AiComponent::INSTALL);
    manager.nodes = {mail, dns, web, spam};

    // An empty class filter puts no limit on which components are upgraded. The walk only gathers
    // decisions; commit then applies them to the components and to the manager's
    // additionalUpgradePackages list.
    ComponentManager::MarkComponentsForUpgrade pass({});
    manager.accept(pass);
    pass.commit(manager);
    // A pending micro-update reads as an older state.
    EXPECT_EQ(REQ_INSTALL, mail->requestMode);
    EXPECT_EQ(REQ_INSTALL, dns->requestMode);
    EXPECT_EQ(REQ_LEAVE, web->requestMode);
    EXPECT_EQ(REQ_LEAVE, spam->requestMode);
    EXPECT_THAT(manager.additionalUpgradePackages, IsEmpty());
}

// security carries the class named in the filter below; plain carries none.
TEST_F(PassesTest, UpgradesByClassTakeComponentsOrSinglePackages) {
    Package security("moxel-mail-security", "1.1-1");
    security.addClass("security");
    Package plain("moxel-mail", "1.1-1");
    const comp_ptr_t mail = makeComponent(build, "mail", AiComponent::UPGRADE);
    mail->packages = {&plain, &security};
    const comp_ptr_t kernel = makeComponent(build, "kernel", AiComponent::UPGRADE);
    kernel->classes = {"security", "system"};
    const comp_ptr_t dns = makeComponent(build, "dns", AiComponent::UPGRADE);
    dns->packages = {&plain};
    const comp_ptr_t web = makeComponent(build, "web", AiComponent::UP2DATE);
    web->packages = {&security};
    manager.nodes = {mail, kernel, dns, web};

    // With a filter, a component whose own classes meet it is requested whole, as kernel is.
    // Otherwise an upgradable component gives only its packages of a filtered class: mail stays at
    // REQ_LEAVE but is flagged packagesUpgraded, and security joins the additional list. dns holds
    // only plain and gets nothing, and web, though it holds security, is up to date and skipped,
    // so security is listed once.
    ComponentManager::MarkComponentsForUpgrade pass({"backup", "security"});
    manager.accept(pass);
    pass.commit(manager);
    EXPECT_EQ(REQ_INSTALL, kernel->requestMode);
    EXPECT_EQ(REQ_LEAVE, mail->requestMode);
    EXPECT_TRUE(mail->packagesUpgraded);
    EXPECT_EQ(REQ_LEAVE, dns->requestMode);
    EXPECT_FALSE(dns->packagesUpgraded);
    EXPECT_FALSE(web->packagesUpgraded);
    EXPECT_THAT(manager.additionalUpgradePackages, ElementsAre(&security));
}

// -----------------------------------------------------------------------------------------------------------
// Counting selections

TEST_F(PassesTest, SelectionsAreCountedPerGroupForOneProduct) {
    // Hidden components count only with showInstalledHidden set and when installed. absent has the
    // flag and an install request but is not installed, so it is left out, as the counts below
    // require.
    const comp_ptr_t installed = makeComponent(build, "installed", AiComponent::UP2DATE);
    const comp_ptr_t plain = makeComponent(build, "plain", AiComponent::INSTALL);
    const comp_ptr_t chosen = makeComponent(build, "chosen", AiComponent::INSTALL, REQ_INSTALL);
    const comp_ptr_t hidden = makeComponent(build, "hidden", AiComponent::UP2DATE);
    hidden->hidden = true;
    const comp_ptr_t shown = makeComponent(build, "shown", AiComponent::UP2DATE);
    shown->hidden = shown->showInstalledHidden = true;
    const comp_ptr_t shownButAbsent = makeComponent(build, "absent", AiComponent::INSTALL, REQ_INSTALL);
    shownButAbsent->hidden = shownButAbsent->showInstalledHidden = true;
    const comp_ptr_t foreign = makeComponent(makeBuild("sitebuilder"), "foreign", AiComponent::UP2DATE);
    auto web = makeRadio(
        build, "web", {makeComponent(build, "apache", AiComponent::UPGRADE), makeComponent(build, "nginx")});
    auto dns = makeRadio(build, "dns", {makeComponent(build, "bind"), makeComponent(build, "pdns")});
    const boost::shared_ptr<Build> sitebuilder = makeBuild("sitebuilder");
    auto foreignRadio =
        makeRadio(sitebuilder, "themes", {makeComponent(sitebuilder, "light", AiComponent::UP2DATE)});
    manager.nodes = {
        installed,
        plain,
        foreign,
        makeSub(build, "extras", {chosen, hidden, shown, shownButAbsent, makeSub(build, "inner", {web})}),
        dns,
        foreignRadio};

    // The counter keeps only components of product moxel, so the sitebuilder component and radio
    // group enter no count.
    ComponentManager::SelectedCounter counter("moxel");
    manager.accept(counter);
    const auto& counts = counter.getCounts();
    // Each pair is selected and counted. A radio group counts as one entry, selected when an
    // alternative is installed, so inner, holding web with apache installed, is (1, 1). extras
    // adds chosen, shown and inner's pair into (3, 3). The product level, under the empty name,
    // adds installed (1, 1), plain (0, 1), dns (0, 1) and extras (3, 3) into (4, 6), so each
    // group's pair rolls up into its parent.
    EXPECT_EQ(std::make_pair(1, 1), counts.at("inner"));
    EXPECT_EQ(std::make_pair(3, 3), counts.at("extras"));
    EXPECT_EQ(std::make_pair(4, 6), counts.at(""));
}

// Drives the counter's group stack by hand. Begin and end calls must pair up by name, and the
// bottom level, named by the empty string, belongs to the product. Each misuse raises its own
// internal error, matched here by the error's text.
TEST_F(PassesTest, UnbalancedGroupEndsAreInternalErrors) {
    const auto group = [&](const std::string& name) { return makeSub(build, name, {}); };
    ComponentManager::SelectedCounter counter("moxel");
    counter.beginSubGroup(group("a"));
    const std::string mismatch = caught([&] { counter.endSubGroup(group("b")); }).text;
    EXPECT_EQ(internal_error("installer/ComponentManager", 1422).getText(), mismatch);

    // Closing the group that was begun succeeds and leaves only the product level.
    counter.endSubGroup(group("a"));
    // Ending the product level itself.
    const std::string levelGone = caught([&] { counter.endSubGroup(group("")); }).text;
    EXPECT_EQ(internal_error("installer/ComponentManager", 1426).getText(), levelGone);
    // A second end with the empty name finds nothing left to close and fails with yet another
    // error.
    const std::string empty = caught([&] { counter.endSubGroup(group("")); }).text;
    EXPECT_EQ(internal_error("installer/ComponentManager", 1421).getText(), empty);
}

} // namespace
