/*
 * Exercises ParamManager in a sandbox where root's home and the panel's var directory can be
 * written. It covers walking the settings tree with a visitor, loading and pre-checking values
 * from options.ini and the command line, expanding defaults that quote other settings, rewriting
 * options.ini when a manager ends, and writing and removing parameters files. The fixture makes
 * components through the shared fixtures and pushes settings straight into topLevelParams. Tests
 * that need options.ini rewritten register the run's components in a ComponentManager and call
 * prepare. Many checks run only after a ParamManager leaves scope, because its destructor saves
 * options.ini and deletes exported files.
 */
#include "installer/components/ParamManager.h"

#include "common/packages/DebPackage.h"
#include "common/packages/Package.h"
#include "common/packages/Repository.h"
#include "common/packages/SourceSysDeb.h"
#include "common/runtime/Log.h"
#include "common/runtime/fileops.h"
#include "installer/components/ComponentManager.h"
#include "installer/components/ParamBool.h"
#include "installer/components/ParamEnum.h"
#include "installer/components/ParamGroup.h"
#include "installer/components/ParamHidden.h"
#include "installer/components/ParamInteger.h"
#include "installer/components/ParamPassword.h"
#include "installer/components/ParamStatic.h"
#include "installer/components/ParamString.h"
#include "installer/components/ParametersFile.h"
#include "installer/settings/Options.h"
#include "tests/installer/components/ComponentFixtures.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testsupport::caught;
using testsupport::ErrorFacts;
using testsupport::makeBuild;
using testsupport::makeComponent;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Fixed path of the options record that loadFromOptions and Options read and that a manager
// rewrites at its end. It only holds because SetUp insists that the home directory is /root.
const std::string optionsIni = "/root/.dizadizezeroz/options.ini";
// Below the panel's directory, where parameters files may go.
const std::string paramsDir = "/usr/local/zeq/var";

// Returns the permission bits, including setuid, setgid and sticky, so a test can compare them
// with an octal literal such as 0600. A failed stat is recorded as a non-fatal failure that names
// the path.
mode_t modeOf(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Writes every call of the walk as a line.
class Recorder : public ParamManager::Visitor {
public:
    void begin() override { events.push_back("begin"); }
    // Every event carries the setting's id, so an expected sequence shows both nesting and order.
    // Branch events also carry the branch name, which is empty for a group's unnamed branch; the
    // expected line then ends in a space.
    void visit(const param_ptr_t& p) override { events.push_back("visit " + p->id); }
    void beginSubParams(const param_ptr_t& p) override { events.push_back("beginSub " + p->id); }
    void beginBranch(const param_ptr_t& p, const std::string& b) override {
        events.push_back("beginBranch " + p->id + " " + b);
    }
    void endBranch(const param_ptr_t& p, const std::string& b) override {
        events.push_back("endBranch " + p->id + " " + b);
    }
    void endSubParams(const param_ptr_t& p) override { events.push_back("endSub " + p->id); }
    void end() override { events.push_back("end"); }

    // Events in the order the walk called them; tests compare the whole list with ElementsAre, so
    // an extra or missing call fails.
    std::vector<std::string> events;
};

// Root's home directory is private to the test: the manager writes options.ini there.
class ParamManagerSandboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every options.ini path below is fixed under /root, so a different home would make the
        // tests read and write somewhere else.
        ASSERT_EQ(fileops::get_home_dir(), "/root");
        // Relative parameters file names resolve below the panel directory, so it must exist
        // before any export or check.
        ASSERT_TRUE(fileops::create_directory(paramsDir));
        Log::open_file(dir.file("installer.log"), true);
        // Several tests look for DEBUG lines in this log, so the file threshold has to let those
        // entries through.
        Log::setFileThreshold(3);
    }

    // A component of a product to be installed; its build hands settings to `parametersFile`.
    comp_ptr_t component(const std::string& product, const std::string& parametersFile = "",
                         int status = AiComponent::INSTALL, request_mode_t request = REQ_INSTALL) {
        // Each call makes a new build, so components share a parameters file only through an equal
        // path, not a shared build object.
        boost::shared_ptr<Build> build = makeBuild(product);
        build->_parameters_file = parametersFile;
        // The component id is the product name with "-base". The defaults INSTALL and REQ_INSTALL
        // give a component whose settings the walk treats as editable.
        return makeComponent(build, product + "-base", status, request);
    }

    template <typename T, typename... Args>
    std::shared_ptr<T> add(ParamManager& manager, const comp_ptr_t& owner, const std::string& id,
                           Args... args) {
        // The remaining arguments are passed on by value to T's constructor, whose meaning differs
        // per type, for example a minimum length or a pattern.
        auto param = std::make_shared<T>(owner, id, args...);
        // Only top-level settings take part in walks, loading, default quoting and saving, and
        // they do so in the order added here.
        manager.topLevelParams.push_back(param);
        return param;
    }

    static std::shared_ptr<ParamString> text(const comp_ptr_t& owner, const std::string& id) {
        // Builds a setting that is not added to the top level; it is reachable only through the
        // parent branch it is put into.
        return std::make_shared<ParamString>(owner, id, "", "", "");
    }

    // Reads the log opened in SetUp, so log checks see everything written since the test began.
    std::string log() const { return readFile(dir.file("installer.log")); }

    // The components make the run's tree, whose products' sections options.ini rewrites.
    void prepareRun(ParamManager& manager, const std::vector<comp_ptr_t>& run) {
        // Appends to the fixture's tree rather than replacing it. A test that loops must clear
        // tree.nodes between cases, or earlier components stay part of the run.
        for (const comp_ptr_t& component : run)
            tree.nodes.push_back(component);
        // Marks the products of the run; only their sections are rewritten when the manager ends,
        // and other sections are kept.
        manager.prepare(tree);
    }

    testsupport::TempDir dir;
    // Lives as long as the test, so components stay alive and counted across several prepareRun
    // calls.
    ComponentManager tree;
};

// ---------------------------------------------------------------------------------------------------------
// Walking

TEST_F(ParamManagerSandboxTest, WalkEntersTheBranchOfTheValueOrAllBranches) {
    // With no values set, an editable-only walk enters every branch of a parent. The enum's branch
    // b was added before a, yet the walk reports a first.
    ParamManager manager;
    comp_ptr_t c = component("moxel");
    auto ssl = add<ParamBool>(manager, c, "ssl");
    ssl->addToBranch("true", text(c, "cert"));
    auto mode = add<ParamEnum>(manager, c, "mode");
    // Choice c has no branch, which the second walk relies on to show a parent whose value leads
    // nowhere.
    mode->setChoices({{"a", "A"}, {"b", "B"}, {"c", "C"}});
    mode->addToBranch("b", text(c, "y"));
    mode->addToBranch("a", text(c, "x"));

    Recorder all;
    // The null start means the whole tree, and true limits the walk to editable settings; every
    // component here is editable.
    manager.accept(all, nullptr, true);
    EXPECT_THAT(all.events,
                ElementsAre("begin", "visit ssl", "beginSub ssl", "beginBranch ssl true", "visit cert",
                            "endBranch ssl true", "endSub ssl", "visit mode", "beginSub mode",
                            "beginBranch mode a", "visit x", "endBranch mode a", "beginBranch mode b",
                            "visit y", "endBranch mode b", "endSub mode", "end"));

    // The bool accepts "no" as false, and false has no branch, so cert must drop out of the walk.
    ASSERT_TRUE(ssl->setValue("no"));
    ASSERT_TRUE(mode->setValue("c"));
    Recorder chosen;
    manager.accept(chosen, nullptr, true);
    // A parent whose value selects no branch still gets beginSub and endSub, but no branch events
    // and no children.
    EXPECT_THAT(chosen.events, ElementsAre("begin", "visit ssl", "beginSub ssl", "endSub ssl", "visit mode",
                                           "beginSub mode", "endSub mode", "end"));
}

TEST_F(ParamManagerSandboxTest, EditableOnlyLeavesOutInstalledAndUnselectedComponents) {
    ParamManager manager;
    // An installed component (UP2DATE) is not editable although it still owns a setting.
    add<ParamString>(manager, component("installed", "", AiComponent::UP2DATE), "a", "", "", "");
    // A component the user left out (REQ_LEAVE) is dropped as well, even though its status is
    // INSTALL.
    add<ParamString>(manager, component("left", "", AiComponent::INSTALL, REQ_LEAVE), "b", "", "", "");

    Recorder editable;
    manager.accept(editable, nullptr, true);
    // With editable-only set, both settings vanish and only begin and end remain.
    EXPECT_THAT(editable.events, ElementsAre("begin", "end"));

    Recorder every;
    manager.accept(every, nullptr, false);
    // Without the filter both are visited, in the order they were added.
    EXPECT_THAT(every.events, ElementsAre("begin", "visit a", "visit b", "end"));
}

TEST_F(ParamManagerSandboxTest, WalkFromASettingReportsNothingBeforeIt) {
    ParamManager manager;
    comp_ptr_t c = component("moxel");
    add<ParamString>(manager, c, "first", "", "", "");
    auto group = add<ParamGroup>(manager, c, "__SUBGROUP");
    auto inner = text(c, "inner");
    group->addToBranch("", text(c, "before"));
    group->addToBranch("", inner);
    add<ParamString>(manager, c, "last", "", "", "");

    Recorder fromInner;
    // Starting at a nested setting skips everything before it, including the beginSub and
    // beginBranch of its group. The walk still closes that branch and group and then goes on to
    // the later top-level settings.
    manager.accept(fromInner, inner, false);
    EXPECT_THAT(fromInner.events, ElementsAre("begin", "visit inner", "endBranch __SUBGROUP ",
                                              "endSub __SUBGROUP", "visit last", "end"));

    Recorder unmet;
    // A start setting that is nowhere in the tree is never met, so nothing between begin and end
    // is reported.
    manager.accept(unmet, text(c, "elsewhere"), false);
    EXPECT_THAT(unmet.events, ElementsAre("begin", "end"));
}

// ---------------------------------------------------------------------------------------------------------
// Values from options

TEST_F(ParamManagerSandboxTest, LoaderFollowsTheBranchOfTheValueItSets) {
    ParamManager manager;
    comp_ptr_t c = component("moxel");
    auto ssl = add<ParamBool>(manager, c, "ssl");
    auto cert = text(c, "cert");
    ssl->addToBranch("true", cert);

    // values_t maps a product name to setting ids and their raw values, like a parsed options.ini.
    ParamManager::values_t values{{"moxel", {{"ssl", "yes"}, {"cert", "/etc/ssl/site.pem"}}}};
    ParamManager::ParamLoader loader(&values);
    // The loader sets ssl from "yes" to its accepted form "true" and then enters that branch. This
    // is why cert, which is only reachable through it, receives its value.
    manager.accept(loader, nullptr, false);
    EXPECT_EQ(ssl->acceptedValue, "true");
    EXPECT_EQ(cert->acceptedValue, "/etc/ssl/site.pem");
    // An empty string means no value was rejected.
    EXPECT_EQ(loader.getErrors(), "");
}

TEST_F(ParamManagerSandboxTest, LoadFromOptionsSetsValidValuesAndReportsTheOthers) {
    mkdir("/root/.dizadizezeroz", 0700);
    // The section for product other belongs to a different component, so loading must match
    // sections by each component's product.
    writeFile(optionsIni, "[moxel]\nport=\"8443\"\nworkers=\"many\"\nname=\"kept\"\n"
                          "[other]\nsecret=\"abc\"\n");
    ParamManager manager;
    comp_ptr_t c = component("moxel");
    auto port = add<ParamInteger>(manager, c, "port", "", "");
    auto workers = add<ParamInteger>(manager, c, "workers", "", "");
    workers->setTexts("Workers", "", "A number is expected");
    // Same product as port, but an installed component, so its value is read-only and must be
    // skipped, not set.
    auto installed =
        add<ParamString>(manager, component("moxel", "", AiComponent::UP2DATE), "name", "", "", "");
    // The "8" is the minimum length the refusal text reports, so "abc" is rejected.
    auto secret = add<ParamPassword>(manager, component("other"), "secret", "8", "", "", "");
    secret->setTexts("Password", "", "Too weak");

    error failure;
    try {
        // Loading goes through every value and throws once at the end with all the refusals, so
        // valid values are already set when it throws.
        manager.loadFromOptions();
        FAIL() << "rejected values were not reported";
    } catch (const error& e) {
        failure = e;
    }
    EXPECT_EQ(port->acceptedValue, "8443");
    EXPECT_FALSE(installed->hasValue());
    // The class and support numbers are pinned as the loader raises them.
    EXPECT_EQ(failure.getClass(), 2);
    EXPECT_EQ(failure.getSupport(), 1);
    // Each rejected value gives one line: the setting's own error text, then the type's message.
    // The password value is masked even in the error.
    EXPECT_EQ(
        failure.getText(),
        "Unable to apply the setting 'workers' because of incorrect value ('many') : A number is expected - "
        "The value must be a whole number.\nUnable to apply the setting 'secret' because of incorrect value "
        "('********') : Too weak - The specified password is too short. The password should be at least 8 "
        "characters long.\n");
    // The skipped read-only value is logged with its section and id, and is not reported as an
    // error.
    EXPECT_THAT(log(), HasSubstr("DEBUG: ParamLoader: skip of set read-only option: [moxel][name]=kept"));
    // The log masks the password value even though that value was rejected.
    EXPECT_THAT(log(), HasSubstr("DEBUG: ParamLoader: set component from option: [other][secret]=********"));
}

TEST_F(ParamManagerSandboxTest, LoadFromOptionsWithOneRejectedValueHasOneLine) {
    mkdir("/root/.dizadizezeroz", 0700);
    writeFile(optionsIni, "[moxel]\nport=\"x\"\nname=\"n\"\n");
    ParamManager manager;
    comp_ptr_t c = component("moxel");
    auto port = add<ParamInteger>(manager, c, "port", "", "");
    port->setTexts("", "", "Bad port");
    auto name = add<ParamString>(manager, c, "name", "", "", "");
    // caught runs the lambda and records the error it throws, so its text and class can be
    // checked.
    ErrorFacts facts = caught([&] { manager.loadFromOptions(); });
    EXPECT_EQ(facts.text,
              "Unable to apply the setting 'port' because of incorrect value ('x') : Bad port - The "
              "value must be a whole number.\n");
    // The valid value after the rejected one is still set, which shows that a rejection does not
    // stop the loading.
    EXPECT_EQ(name->acceptedValue, "n");
}

// The early check takes the values the command line gives, and sets none of them. A stored value is left
// to the loading; so is a given value of a setting whose component the installed packages show installed,
// which the loading skips as read-only: a rule of a newer build that refuses it must not stop a listing or
// a change of other components.
TEST_F(ParamManagerSandboxTest, CheckOfOptionValuesTakesTheValuesTheRunApplies) {
    mkdir("/root/.dizadizezeroz", 0700);
    // A stored value the check must ignore. A check that read options.ini would reject "x" here
    // and fail the first EXPECT_NO_THROW.
    writeFile(optionsIni, "[moxel]\nport=\"x\"\n");
    Repository installed;
    bool listed = false;
    // The generator hands out one package and then returns nullptr to end the list. The repository
    // then shows moxel-core installed.
    installed.addPackages(
        [&listed]() -> std::unique_ptr<Package> {
            if (listed)
                return nullptr;
            listed = true;
            return std::make_unique<Package>("moxel-core", "1.0-1");
        },
        's', Repository::DUPS_APPEND, nullptr);
    ParamManager manager;
    const comp_ptr_t core =
        std::make_shared<AiComponent>(makeBuild("moxel"), "core", "Core", "",
                                      std::vector<Component::keypackages_t>{{{"moxel-core"}, {}, {}}});
    // The last argument is a pattern, so "Bad Label", with its blank and capitals, does not match.
    // It still passes the check, because its component is installed.
    auto label = add<ParamString>(manager, core, "label", "", "", "^[a-z]+$");
    auto port = add<ParamInteger>(manager, component("moxel"), "port", "", "");
    port->setTexts("", "", "Bad port");
    // No value has been given on the command line yet, so nothing is checked and nothing throws.
    EXPECT_NO_THROW(manager.checkOptionValues(installed));

    Options::instance().setComponentSetting("moxel", "label=Bad Label");
    Options::instance().setComponentSetting("moxel", "port=8443");
    EXPECT_NO_THROW(manager.checkOptionValues(installed));
    // The check validates a given value without storing it, so port still has no value afterwards.
    EXPECT_FALSE(port->hasValue());
    Options::instance().setComponentSetting("moxel", "port=80800x");
    EXPECT_EQ(caught([&] { manager.checkOptionValues(installed); }).text,
              "Unable to apply the setting 'port' because of incorrect value ('80800x') : Bad port - The "
              "value must be a whole number.\n");
    // Neither the refused port nor the skipped label is set by the throwing check.
    EXPECT_FALSE(label->hasValue());
    EXPECT_FALSE(port->hasValue());
    // Finding core installed through the repository does not record an install mode on the
    // component.
    EXPECT_EQ(core->installMode, AiComponent::NOT_CHECKED);
}

// The early check refuses a given value where the loading would, and only there: a nested value is checked
// in the branch that the value given to its parent takes (in the form the parent accepts it), else in the
// branch of the parent's stored value, and in every branch where the parent has none.
TEST_F(ParamManagerSandboxTest, CheckOfOptionValuesFollowsTheBranchTheRunTakes) {
    // Each case lists the values given on the command line, the parent's stored value or none, and
    // whether the run refuses. The same expectation is checked against both the early check and
    // the loading, so the two cannot drift apart.
    const struct {
        const char* what;
        std::vector<std::string> given;
        const char* stored;
        bool refused;
    } cases[] = {
        {"the parent given the other branch", {"ssl=no", "port=x"}, nullptr, false},
        {"the parent given the branch", {"ssl=yes", "port=x"}, nullptr, true},
        {"the parent given the branch in another form", {"ssl=YES", "port=x"}, nullptr, true},
        {"the parent's stored value takes the other branch", {"port=x"}, "no", false},
        {"the parent's stored value takes the branch", {"port=x"}, "yes", true},
        {"the parent given the other branch over its stored one", {"ssl=no", "port=x"}, "yes", false},
        {"the parent without a value", {"port=x"}, nullptr, true},
        {"the parent given a refused value", {"ssl=maybe", "port=x"}, nullptr, true},
    };
    Repository installed;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Options is shared across the process, so each case clears both maps to see only its own
        // given values.
        Options::instance().componentSettings.clear();
        Options::instance().commandLineSettings.clear();
        for (const std::string& value : c.given)
            Options::instance().setComponentSetting("moxel", value);
        // Builds a fresh manager for every call, so the check and the load each start from the
        // same stored value. It returns true when the run throws.
        const auto refusedBy = [&](void (*run)(ParamManager&, const Repository&)) {
            ParamManager manager;
            const comp_ptr_t owner = component("moxel");
            auto ssl = add<ParamBool>(manager, owner, "ssl");
            // port sits only in the true branch of ssl, so whether "x" is refused depends on the
            // branch the run takes.
            ssl->addToBranch("true", std::make_shared<ParamInteger>(owner, "port", "", ""));
            if (c.stored) {
                // A stored value here stands for one set earlier in the run, not one read from
                // options.ini.
                EXPECT_TRUE(ssl->setValue(c.stored));
            }
            try {
                run(manager, installed);
            } catch (const error&) {
                return true;
            }
            return false;
        };
        // The captureless lambdas convert to the plain function pointer refusedBy takes.
        EXPECT_EQ(refusedBy([](ParamManager& m, const Repository& r) { m.checkOptionValues(r); }), c.refused);
        EXPECT_EQ(refusedBy([](ParamManager& m, const Repository&) { m.loadFromOptions(); }), c.refused);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Counts

TEST_F(ParamManagerSandboxTest, CountsOfComponentsWithSettings) {
    ParamManager manager;
    // Three components of one product: one with all its settings set, one with an unset setting,
    // and one installed.
    comp_ptr_t complete = component("moxel");
    comp_ptr_t incomplete = component("moxel");
    comp_ptr_t installed = component("moxel", "", AiComponent::UP2DATE);
    ASSERT_TRUE(add<ParamString>(manager, complete, "a", "", "", "")->setValue("1"));
    ASSERT_TRUE(add<ParamString>(manager, incomplete, "b", "", "", "")->setValue("1"));
    ASSERT_TRUE(add<ParamString>(manager, incomplete, "c", "", "", "")->setValue("1"));
    // d stays unset, so incomplete counts as a component with settings but not as one whose
    // settings are all valid.
    add<ParamString>(manager, incomplete, "d", "", "", "");
    // The installed component's setting does not count at all, which keeps the first count at 2
    // rather than 3.
    add<ParamString>(manager, installed, "e", "", "", "");

    EXPECT_EQ(manager.countComponentsWithParams(), 2);
    EXPECT_EQ(manager.countComponentsWithValidParams(), 1);
}

// ---------------------------------------------------------------------------------------------------------
// Defaults

TEST_F(ParamManagerSandboxTest, DefaultsQuoteOtherTopLevelSettings) {
    ParamManager manager;
    comp_ptr_t c = component("moxel");
    ASSERT_TRUE(add<ParamString>(manager, c, "other", "", "", "")->setValue("y"));
    auto empty = add<ParamString>(manager, c, "empty", "", "", "");
    ASSERT_TRUE(empty->setValue(""));
    auto fallback = add<ParamString>(manager, c, "fallback", "", "", "");
    // fallback has no value, so a reference to it expands its default, which in turn quotes other.
    fallback->setDefault("[other]-f");

    // Each case traces one rule. A known reference becomes its value ("[other]-x" to "y-x"), an
    // unknown one is left as it stands, and a reference to fallback goes through its default
    // ("[fallback]+[other]" to "y-f+y"). A value set to empty counts as set and vanishes, and an
    // unclosed bracket stays as text.
    struct {
        std::string text, expanded;
    } cases[] = {
        {"[other]-x", "y-x"},    {"[nobody]-x", "[nobody]-x"}, {"[fallback]+[other]", "y-f+y"},
        {"[empty][other]", "y"}, {"a[empty][other]", "ay"},    {"[empty", "[empty"},
    };
    for (auto& c : cases) {
        std::string text = c.text;
        manager.expandDefault(text);
        EXPECT_EQ(text, c.expanded) << c.text;
    }
}

TEST_F(ParamManagerSandboxTest, DefaultThatRefersToItselfIsAnError) {
    ParamManager manager;
    comp_ptr_t c = component("moxel");
    auto self = add<ParamString>(manager, c, "self", "", "", "");
    // A default that names its own setting must throw rather than recurse without end.
    self->setDefault("x[self]");
    auto a = add<ParamString>(manager, c, "a", "", "", "");
    a->setDefault("[b]");
    auto b = add<ParamString>(manager, c, "b", "", "", "");
    // a and b quote each other, so the cycle is two steps long and is still found.
    b->setDefault("[a]");

    // getValue on a setting without a value goes through its default and reports the cycle from
    // there.
    ErrorFacts direct = caught([&] { self->getValue(); });
    EXPECT_EQ(direct.text, "The default value of the setting 'self' refers to itself\n");
    EXPECT_EQ(direct.e_class, 1);
    // The cycle through b is reported under the setting whose default was asked for.
    EXPECT_EQ(caught([&] { a->getDefault(); }).text,
              "The default value of the setting 'a' refers to itself\n");

    // A value breaks the cycle.
    ASSERT_TRUE(b->setValue("v"));
    // Once b has a value its default is no longer followed, so a's "[b]" expands to "v".
    EXPECT_EQ(a->getDefault(), "v");
}

// ---------------------------------------------------------------------------------------------------------
// options.ini

TEST_F(ParamManagerSandboxTest, OptionsFileHoldsProductsInOrderWithRegularValuesOnly) {
    {
        ParamManager manager;
        comp_ptr_t m = component("m");
        comp_ptr_t a = component("a");
        // Quotes and backslashes are escaped with a backslash when written.
        ASSERT_TRUE(add<ParamString>(manager, m, "greeting", "", "", "")->setValue("say \"hi\" \\ now"));
        // A newline is written as the escape \x0a, so each value stays on one line.
        ASSERT_TRUE(add<ParamString>(manager, m, "lines", "", "", "")->setValue("one\ntwo"));
        // A value set to empty is written as "", while unset below is left out.
        ASSERT_TRUE(add<ParamString>(manager, m, "empty", "", "", "")->setValue(""));
        add<ParamString>(manager, m, "unset", "", "", "");
        auto secure = add<ParamPassword>(manager, m, "secure_pw", "", "", "", "");
        // A password in secure mode is not written to options.ini.
        secure->behaviourMode = Param::secure;
        ASSERT_TRUE(secure->setValue("s3cret"));
        // Neither hidden nor static settings are written to options.ini.
        ASSERT_TRUE(add<ParamHidden>(manager, m, "hidden")->setValue("h"));
        ASSERT_TRUE(add<ParamStatic>(manager, m, "static")->setValue("s"));
        ASSERT_TRUE(add<ParamString>(manager, a, "site", "", "", "")->setValue("example.com"));
        // A value of an installed component, as the wizards never set it.
        comp_ptr_t z = component("z", "", AiComponent::UP2DATE);
        auto old = add<ParamString>(manager, z, "old", "", "", "");
        // Set directly, the way the wizards never set it, so the saver must leave it out because
        // its component is installed. z then gets no section.
        old->acceptedValue = "kept";
        old->valueNotSet = false;
        // The run is m, then a, yet the file lists [a] first. Each section ends with three empty
        // lines.
        prepareRun(manager, {m, a, z});
    }
    EXPECT_EQ(readFile(optionsIni),
              "[a]\nsite=\"example.com\"\n\n\n\n"
              "[m]\ngreeting=\"say \\\"hi\\\" \\\\ now\"\nlines=\"one\\x0atwo\"\nempty=\"\"\n\n\n\n");
    // The saver creates the directory with mode 0700 and the file with mode 0600.
    EXPECT_EQ(modeOf("/root/.dizadizezeroz"), 0700u);
    EXPECT_EQ(modeOf(optionsIni), 0600u);
}

TEST_F(ParamManagerSandboxTest, RunWithoutProductsLeavesTheOptionsFileAsItWas) {
    const std::string saved = "[moxel]\nold=\"value\"\n# a comment\n";
    // The directory here has mode 0755; the test only checks that the file's content stays the
    // same.
    mkdir("/root/.dizadizezeroz", 0755);
    writeFile(optionsIni, saved);
    {
        // A listing: the settings were never prepared for a run.
        ParamManager manager;
        auto listed = add<ParamString>(manager, component("moxel"), "old", "", "", "");
        // The manager was never prepared, so no product belongs to a run and its end leaves the
        // file as it was.
        ASSERT_TRUE(listed->setValue("changed"));
    }
    EXPECT_EQ(readFile(optionsIni), saved);
    { ParamManager nothing; }
    EXPECT_EQ(readFile(optionsIni), saved);
}

// A run the user cancels leaves options.ini byte for byte, its mode too, as a stopped one does; once its
// change began, the end of the manager saves the run's values as they are then, cancelled or not.
TEST_F(ParamManagerSandboxTest, CancelledRunLeavesTheOptionsFileAsItWasUnlessItsChangeBegan) {
    const std::string saved = "[other]\nsite=\"example.com\"\n";
    mkdir("/root/.dizadizezeroz", 0700);
    for (const bool changeBegan : {false, true}) {
        SCOPED_TRACE(changeBegan ? "change began" : "nothing changed");
        writeFile(optionsIni, saved);
        // A mode other than the saver's 0600 shows whether the file was rewritten or left
        // untouched.
        ASSERT_EQ(chmod(optionsIni.c_str(), 0640), 0);
        {
            ParamManager manager;
            comp_ptr_t c = component("moxel");
            auto name = add<ParamString>(manager, c, "name", "", "", "");
            ASSERT_TRUE(name->setValue("given"));
            prepareRun(manager, {c});
            if (changeBegan)
                manager.saveOptionsFileForChange();
            // The value changes after the change began; the saved file must hold this later value.
            ASSERT_TRUE(name->setValue("at the end"));
            // After this call, a run whose change never began leaves the file byte for byte, mode
            // included.
            manager.saveOnlyAfterChange();
        }
        EXPECT_EQ(readFile(optionsIni),
                  changeBegan ? "[moxel]\nname=\"at the end\"\n\n\n\n[other]\nsite=\"example.com\"\n\n\n\n"
                              : saved);
        // A rewrite sets the mode to 0600; untouched, the file keeps the 0640 set above.
        EXPECT_EQ(modeOf(optionsIni), changeBegan ? 0600u : 0640u);
        // Cleared so that the next case's run holds only its own component.
        tree.nodes.clear();
    }
}

// Each product of the run keeps exactly this run's values: what was saved for settings it did not
// set, that became read-only or that its components no longer have, goes with the old values. Products
// that were not part of the run keep their sections.
TEST_F(ParamManagerSandboxTest, OptionsFileHoldsExactlyTheValuesOfTheRunsProducts) {
    mkdir("/root/.dizadizezeroz", 0700);
    writeFile(optionsIni, "[moxel]\nport=\"1\"\nname=\"old\"\nsecret=\"pw\"\ngone=\"x\"\n"
                          "[upgraded]\ntitle=\"stale\"\n"
                          "[other]\nsite=\"example.com\"\n");
    {
        ParamManager manager;
        comp_ptr_t c = component("moxel");
        // name replaces its old value and added is new. port, never set in this run, loses its
        // saved value.
        ASSERT_TRUE(add<ParamString>(manager, c, "name", "", "", "")->setValue("new"));
        ASSERT_TRUE(add<ParamString>(manager, c, "added", "", "", "")->setValue("a"));
        auto secret = add<ParamPassword>(manager, c, "secret", "", "", "", "");
        // The secure password is not written, and its old saved value goes with the section's
        // other old values.
        secret->behaviourMode = Param::secure;
        ASSERT_TRUE(secret->setValue("pw2"));
        // gone exists but has no value, so its saved "x" is dropped.
        add<ParamString>(manager, c, "gone", "", "", "");
        // The settings of an upgraded product are read-only: its section empties and goes.
        comp_ptr_t upgraded = component("upgraded", "", AiComponent::UPGRADE);
        // An upgraded component's settings are read-only, so nothing is written for it and its old
        // section disappears.
        add<ParamString>(manager, upgraded, "title", "", "", "");
        prepareRun(manager, {c, upgraded});
    }
    EXPECT_EQ(readFile(optionsIni), "[moxel]\nname=\"new\"\nadded=\"a\"\n\n\n\n"
                                    "[other]\nsite=\"example.com\"\n\n\n\n");
}

// A run that removes components of a product keeps the saved values of the settings of its components that
// are installed once it has run, in the order of the settings, whether the removal failed or left them; a
// value the run gives replaces the saved one, and the values of components gone and of settings the run
// does not have go. Without a reader of the installed packages, the components the run found installed
// count as installed.
TEST_F(ParamManagerSandboxTest, RemovalKeepsTheSavedValuesOfWhatStaysInstalled) {
    // Restores the process-wide reader at scope end, even when an ASSERT leaves the test early.
    struct ReaderReset {
        ~ReaderReset() { ParamManager::setInstalledPackagesReader(nullptr); }
    } readerReset;
    // Builds a package of type 'b' and keeps it alive for the rest of the process, so the
    // component's package list stays valid.
    const auto buildPackage = [](const std::string& name) {
        auto package = std::make_unique<DebPackage>(name, "1.0");
        package->setType('b');
        return keepForever(std::move(package));
    };
    const struct {
        const char* installedAfter;
        ParamManager::InstalledPackagesReader reader;
        std::string section;
    } cases[] = {
        {"as found", nullptr, "[moxel]\nport=\"2\"\ntitle=\"kept\"\nnote=\"removed\"\n\n\n\n"},
        {"as dpkg tells", [](Repository& packages) { return std::make_unique<SourceSysDeb>(&packages); },
         "[moxel]\nport=\"2\"\ntitle=\"kept\"\n\n\n\n"},
    };
    mkdir("/root/.dizadizezeroz", 0700);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.installedAfter);
        writeFile(optionsIni, "[moxel]\nnote=\"removed\"\norphan=\"x\"\ntitle=\"kept\"\nport=\"1\"\n"
                              "[other]\nsite=\"example.com\"\n");
        // Set before the manager ends, because the reader is consulted while options.ini is
        // rewritten.
        ParamManager::setInstalledPackagesReader(c.reader);
        // The look at the packages is no step of the run: it says nothing on the console.
        ::testing::internal::CaptureStderr();
        {
            ParamManager manager;
            const boost::shared_ptr<Build> build = makeBuild("moxel");
            // Every Debian system has dpkg installed, and none the other package.
            comp_ptr_t stays = makeComponent(build, "stays", AiComponent::UP2DATE, REQ_LEAVE);
            stays->packages = {buildPackage("dpkg")};
            comp_ptr_t removed = makeComponent(build, "removed", AiComponent::UP2DATE, REQ_REMOVE);
            removed->packages = {buildPackage("moxeltest-never-installed")};
            comp_ptr_t added = makeComponent(build, "added", AiComponent::INSTALL, REQ_INSTALL);
            add<ParamString>(manager, stays, "title", "", "", "");
            add<ParamString>(manager, stays, "port", "", "", "");
            add<ParamString>(manager, removed, "note", "", "", "");
            // The value that added gives to port replaces the saved port of the same product,
            // which is why the section shows 2.
            EXPECT_TRUE(add<ParamString>(manager, added, "port", "", "", "")->setValue("2"));
            prepareRun(manager, {stays, removed, added});
        }
        // Nothing may reach the console from the package reading.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(readFile(optionsIni), c.section + "[other]\nsite=\"example.com\"\n\n\n\n");
        // Cleared so the next case starts with an empty run.
        tree.nodes.clear();
    }
}

TEST_F(ParamManagerSandboxTest, OptionsFileIsNotWrittenOverANonDirectory) {
    // A file stands where the options directory would go.
    writeFile("/root/.dizadizezeroz", "not a directory");
    {
        ParamManager manager;
        comp_ptr_t c = component("moxel");
        ASSERT_TRUE(add<ParamString>(manager, c, "a", "", "", "")->setValue("1"));
        prepareRun(manager, {c});
    }
    // The saver must not replace that file; it logs an error and carries on, so the manager's end
    // does not throw.
    EXPECT_EQ(readFile("/root/.dizadizezeroz"), "not a directory");
    EXPECT_THAT(log(), HasSubstr("ERROR: path /root/.dizadizezeroz exists, but it is not directory"));
}

// A product id of the source that holds "]" or a blank, or begins with a quote, keeps a section of its own,
// which no other product reads as its own, also when a later run writes it back as a section of a product
// it leaves out. Any other id stands as it is, as the header's plain form holds it whole.
TEST_F(ParamManagerSandboxTest, EachProductIdKeepsItsOwnSection) {
    mkdir("/root/.dizadizezeroz", 0700);
    writeFile(optionsIni, "[moxel]\nname=\"genuine\"\n\n\n\n");
    // A mix of ids: some hold "]" or a blank or begin with a quote, and some are merely odd but
    // hold none of these.
    const std::vector<std::string> hostile = {"moxel]x", "moxel x",   " moxel",    "moxel\"",
                                              "[moxel]", "\"moxel\"", "moxel+pro", "m\u00f6xel#1"};
    {
        ParamManager manager;
        std::vector<comp_ptr_t> run;
        for (const std::string& product : hostile) {
            run.push_back(component(product));
            // Each value is the product id itself, so reading the file back shows which section
            // each value came from.
            ASSERT_TRUE(add<ParamString>(manager, run.back(), "name", "", "", "")->setValue(product));
        }
        prepareRun(manager, run);
    }
    // Only ids holding "]" or a blank, or beginning with a quote, are quoted in the header;
    // "moxel\"" and the non-ASCII id stay plain. Sections are ordered by the raw bytes of the id.
    // Non-ASCII bytes appear raw in a header but escaped in a value. The untouched [moxel] section
    // keeps "genuine".
    EXPECT_EQ(readFile(optionsIni), "[\" moxel\"]\nname=\" moxel\"\n\n\n\n"
                                    "[\"\\\"moxel\\\"\"]\nname=\"\\\"moxel\\\"\"\n\n\n\n"
                                    "[\"[moxel]\"]\nname=\"[moxel]\"\n\n\n\n"
                                    "[moxel]\nname=\"genuine\"\n\n\n\n"
                                    "[\"moxel x\"]\nname=\"moxel x\"\n\n\n\n"
                                    "[moxel\"]\nname=\"moxel\\\"\"\n\n\n\n"
                                    "[moxel+pro]\nname=\"moxel+pro\"\n\n\n\n"
                                    "[\"moxel]x\"]\nname=\"moxel]x\"\n\n\n\n"
                                    "[m\u00f6xel#1]\nname=\"m\\xc3\\xb6xel#1\"\n\n\n\n");

    // The first pass reads the file this test wrote. Each pass then rewrites it through a run of
    // an unrelated product, so the second pass checks the sections survived a rewrite that left
    // them out.
    for (size_t rewritten = 0; rewritten < 2; ++rewritten) {
        char program[] = "installer";
        char* argv[] = {program, nullptr};
        // Built from a command line holding only the program name, so its componentSettings come
        // only from options.ini.
        Options options(1, argv);
        // No hostile id may be read back as the plain product moxel.
        EXPECT_EQ(options.componentSettings["moxel"]["name"], "genuine");
        for (const std::string& product : hostile)
            EXPECT_EQ(options.componentSettings[product]["name"], product);
        // The product of the run before comes too.
        EXPECT_EQ(options.componentSettings.size(), hostile.size() + 1 + rewritten);

        ParamManager other;
        // Cleared so the unrelated run holds only its own product, and the hostile products count
        // as left out.
        tree.nodes.clear();
        comp_ptr_t c = component("other.product_1");
        ASSERT_TRUE(add<ParamString>(other, c, "name", "", "", "")->setValue("o"));
        prepareRun(other, {c});
    }
    EXPECT_THAT(readFile(optionsIni), HasSubstr("[other.product_1]\nname=\"o\"\n"));
}

// Values the saver writes come back from the reader of the options record unchanged.
TEST_F(ParamManagerSandboxTest, OptionsFileRoundTrip) {
    // Keys and values that stress the format: leading digits and underscores, quotes, backslashes
    // that look like escapes, CR and LF, a tab, control and non-UTF-8 bytes, a hash, blanks at
    // both ends, and an empty value.
    const std::map<std::string, std::string> values = {
        {"plain", "value"},
        {"db-name", "with-dash"},
        {"1st", "leading digit"},
        {"_private", "leading underscore"},
        {"quotes", "say \"hi\""},
        {"backslashes", "C:\\x41\\path\\"},
        {"lines", "one\ntwo\r\n"},
        {"tab", "a\tb"},
        {"bytes", "caf\xc3\xa9 \x01\x7f\xff"},
        {"hash", "a # b"},
        {"blanks", "  padded  "},
        {"empty", ""},
    };
    {
        ParamManager manager;
        comp_ptr_t c = component("moxel");
        comp_ptr_t other = component("pagewright");
        for (const auto& value : values) {
            ASSERT_TRUE(add<ParamString>(manager, c, value.first, "", "", "")->setValue(value.second));
            // The same values under a second product show that sections do not leak into each
            // other.
            ASSERT_TRUE(add<ParamString>(manager, other, value.first, "", "", "")->setValue(value.second));
        }
        prepareRun(manager, {c, other});
    }
    char program[] = "installer";
    char* argv[] = {program, nullptr};
    Options options(1, argv);
    EXPECT_EQ(options.componentSettings["moxel"], values);
    EXPECT_EQ(options.componentSettings["pagewright"], values);
    // Exactly two sections come back, so nothing extra was written.
    EXPECT_EQ(options.componentSettings.size(), 2u);

    // The next run takes them as they were given.
    ParamManager next;
    auto quotes = add<ParamString>(next, component("moxel"), "quotes", "", "", "");
    auto bytes = add<ParamString>(next, component("moxel"), "bytes", "", "", "");
    // A loader fed from the parsed Options, just as a following run reads its values.
    ParamManager::ParamLoader loader(&options);
    next.accept(loader, nullptr, false);
    EXPECT_EQ(quotes->acceptedValue, values.at("quotes"));
    // The loaded value equals what was given, so the escape, save and parse steps give back the
    // original bytes.
    EXPECT_EQ(bytes->acceptedValue, values.at("bytes"));
}

// ---------------------------------------------------------------------------------------------------------
// Parameters files

TEST_F(ParamManagerSandboxTest, ParametersFileHoldsEveryValueOwnerOnlyUntilTheEnd) {
    const std::string path = paramsDir + "/moxel.params";
    const std::string otherPath = paramsDir + "/other.params";
    // With umask 022, a file made with default modes would be 0644. Seeing 0600 shows the writer
    // sets the mode itself.
    const mode_t saved = ::umask(022);
    {
        ParamManager manager;
        comp_ptr_t base = component("moxel", path);
        // Two components of one product name the same path, so their values go into one file.
        comp_ptr_t web = component("moxel", path);
        comp_ptr_t other = component("other", otherPath);
        auto secure = add<ParamPassword>(manager, base, "admin_password", "", "", "", "");
        secure->behaviourMode = Param::secure;
        ASSERT_TRUE(secure->setValue("p\"w"));
        // Unlike options.ini, the parameters file holds secure, hidden and static values too,
        // escaped the same way.
        ASSERT_TRUE(add<ParamHidden>(manager, base, "token")->setValue("t"));
        // An unset setting is left out of the file.
        add<ParamString>(manager, base, "unset", "", "", "");
        ASSERT_TRUE(add<ParamString>(manager, other, "site", "", "", "")->setValue("example.com"));
        ASSERT_TRUE(add<ParamStatic>(manager, web, "note")->setValue("read me"));
        auto old =
            add<ParamString>(manager, component("moxel", path, AiComponent::UP2DATE), "old", "", "", "");
        old->acceptedValue = "kept";
        old->valueNotSet = false;
        prepareRun(manager, {base, web, other});

        manager.exportToFiles();
        // Values appear in the order of the settings: the web component's note follows the base
        // component's values.
        EXPECT_EQ(readFile(path), "admin_password=\"p\\\"w\"\ntoken=\"t\"\nnote=\"read me\"\n");
        EXPECT_EQ(readFile(otherPath), "site=\"example.com\"\n");
        EXPECT_EQ(modeOf(path), 0600u);
        EXPECT_EQ(modeOf(otherPath), 0600u);
        // Each file is listed once, in the order its first setting appears.
        EXPECT_THAT(manager.exportedFiles, ElementsAre(path, otherPath));
    }
    ::umask(saved);
    // The files are removed when the manager ends.
    EXPECT_FALSE(fileops::exists(path));
    EXPECT_FALSE(fileops::exists(otherPath));
    // The secret is neither saved nor logged.
    EXPECT_EQ(readFile(optionsIni), "[other]\nsite=\"example.com\"\n\n\n\n");
    // The export is logged with the password masked, and the value itself never reaches the log.
    EXPECT_THAT(log(), HasSubstr("DEBUG: export to file param admin_password=********"));
    EXPECT_THAT(log(), Not(HasSubstr("p\"w")));
}

TEST_F(ParamManagerSandboxTest, SecondExportRewritesTheFiles) {
    const std::string path = paramsDir + "/moxel.params";
    ParamManager manager;
    auto name = add<ParamString>(manager, component("moxel", path), "name", "", "", "");
    ASSERT_TRUE(name->setValue("first"));
    manager.exportToFiles();
    ASSERT_TRUE(name->setValue("second"));
    manager.exportToFiles();
    // The second export replaces the file's content instead of appending to it.
    EXPECT_EQ(readFile(path), "name=\"second\"\n");
    // A file exported twice is still listed once.
    EXPECT_THAT(manager.exportedFiles, ElementsAre(path));
}

TEST_F(ParamManagerSandboxTest, UnwritableParametersFileStopsTheInstallation) {
    const std::string written = paramsDir + "/first.params";
    // Its directory does not exist, so creating the file fails after the first file was written.
    const std::string missing = paramsDir + "/no-such-dir/second.params";
    {
        ParamManager manager;
        ASSERT_TRUE(add<ParamString>(manager, component("first", written), "a", "", "", "")->setValue("1"));
        ASSERT_TRUE(add<ParamString>(manager, component("second", missing), "b", "", "", "")->setValue("2"));

        ErrorFacts facts = caught([&] { manager.exportToFiles(); });
        // Only the first line of the error is compared; the rest is not pinned.
        EXPECT_EQ(facts.text.substr(0, facts.text.find('\n')), "Unable to create the file " + missing);
        EXPECT_EQ(facts.e_class, 4);
        // The file written before the failure is kept while the manager lives.
        EXPECT_TRUE(fileops::exists(written));
    }
    // What was written is still taken away at the end.
    EXPECT_FALSE(fileops::exists(written));
}

// A directory or a pipe at the path is never the installer's own, not even at a path an interrupted
// run noted: it is refused before anything changes and when the files are written, and stays.
TEST_F(ParamManagerSandboxTest, NonRegularParametersFileIsRefused) {
    const std::string directory = paramsDir + "/params.d";
    const std::string pipe = paramsDir + "/params.fifo";
    // A directory and a fifo stand at the paths the components name.
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    for (const std::string& path : {directory, pipe}) {
        for (const bool left : {false, true}) {
            SCOPED_TRACE(path + (left ? " (left by an interrupted run)" : ""));
            const std::vector<std::string> leftByInterruptedRun =
                left ? std::vector<std::string>{path} : std::vector<std::string>();
            ParamManager manager;
            ASSERT_TRUE(add<ParamString>(manager, component("moxel", path), "a", "", "", "")->setValue("1"));
            // The check, which runs before anything changes, refuses the path.
            ErrorFacts checked = caught([&] { manager.checkParametersFiles(leftByInterruptedRun); });
            EXPECT_THAT(checked.text,
                        HasSubstr("The file " + path + " is in the way of the parameters file of moxel."));
            EXPECT_EQ(checked.e_class, 4);
            // The export refuses the path as well, even after the check threw, and records nothing
            // to remove.
            ErrorFacts exported = caught([&] { manager.exportToFiles(); });
            EXPECT_THAT(exported.text, HasSubstr("is in the way of the parameters file of moxel"));
            EXPECT_THAT(manager.exportedFiles, IsEmpty());
        }
    }
    // Both entries are still there and of the same kind, so neither was replaced or removed.
    EXPECT_TRUE(fileops::is_directory(directory));
    struct stat st;
    ASSERT_EQ(lstat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// What a path holds, as a test can tell: a link and its target, a file and its content.
std::string entryAt(const std::string& path) {
    char target[4096];
    // readlink does not add a terminating NUL, so the string is built from the returned length.
    // Any path that is not a link gives -1 and goes to the file branch.
    const ssize_t length = ::readlink(path.c_str(), target, sizeof(target));
    if (length >= 0)
        return "link to " + std::string(target, length) + ": " + readFile(path);
    return fileops::exists(path) ? "file: " + readFile(path) : "nothing";
}

// The installer makes the parameters file itself and never writes to one it did not make: neither
// before anything is changed nor when it exports.
TEST_F(ParamManagerSandboxTest, ParametersFileIsRefusedWhereItCannotBeMadeSafely) {
    const std::string outside = dir.file("unrelated");
    writeFile(outside, "keep me");
    // A regular file that this run did not make must never be written over.
    writeFile(paramsDir + "/taken.params", "an administrator's file");
    ASSERT_EQ(symlink(outside.c_str(), (paramsDir + "/link.params").c_str()), 0);
    // A dangling link: following it would create the missing target.
    ASSERT_EQ(symlink((paramsDir + "/nowhere").c_str(), (paramsDir + "/dangling.params").c_str()), 0);
    const std::string open = ParametersFile::root + std::string("/open");
    const std::string foreign = ParametersFile::root + std::string("/foreign");
    ASSERT_EQ(mkdir(open.c_str(), 0755), 0);
    // chmod sets 0777 after mkdir, since the umask could have removed the group and other write
    // bits.
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    ASSERT_EQ(mkdir(foreign.c_str(), 0755), 0);
    // Owned by uid 1, not by root.
    ASSERT_EQ(chown(foreign.c_str(), 1, 1), 0);
    // Root's, but writable by a group other than root's.
    const std::string shared = ParametersFile::root + std::string("/shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(chown(shared.c_str(), 0, 1), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0775), 0);

    // The refusal texts, matched as substrings. A path that does not parse gets class 1, and a
    // path in the way or in a directory anyone else can write gets class 4.
    const std::string exists = "is in the way of the parameters file of moxel";
    const std::string unsafe = "cannot be made safely";
    const std::string notAPath = "which is not a file path";
    struct {
        std::string named, refusal;
        int e_class;
    } refused[] = {
        {paramsDir + "/taken.params", exists, 4},
        {outside, exists, 4},
        {paramsDir + "/link.params", exists, 4},
        {paramsDir + "/dangling.params", exists, 4},
        {open + "/moxel.params", unsafe, 4},
        {foreign + "/moxel.params", unsafe, 4},
        {shared + "/moxel.params", unsafe, 4},
        {"var/../../x.params", notAPath, 1},
        {"..", notAPath, 1},
        {"/usr/local/zeq", notAPath, 1},
        {"/usr/local/zeq/var/", notAPath, 1},
        {"var/line\nbreak.params", notAPath, 1},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.named);
        // Only absolute names can be inspected before and after. A relative name gives an empty
        // path and skips those checks.
        const std::string path = c.named[0] == '/' ? c.named : "";
        const std::string before = path.empty() ? "" : entryAt(path);
        ParamManager manager;
        ASSERT_TRUE(add<ParamString>(manager, component("moxel", c.named), "a", "", "", "")->setValue("1"));
        // An empty list: no path counts as left by an interrupted run.
        ErrorFacts checked = caught([&] { manager.checkParametersFiles({}); });
        EXPECT_THAT(checked.text, HasSubstr(c.refusal));
        EXPECT_EQ(checked.e_class, c.e_class);
        ErrorFacts exported = caught([&] { manager.exportToFiles(); });
        EXPECT_THAT(exported.text, HasSubstr(c.refusal));
        EXPECT_THAT(manager.exportedFiles, IsEmpty());
        if (!path.empty()) {
            // The entry must be exactly as it was: the same link target or the same content, or
            // still nothing.
            EXPECT_EQ(entryAt(path), before);
        }
    }
    // The dangling link's target was never created, so no write followed the link.
    EXPECT_FALSE(fileops::exists(paramsDir + "/nowhere"));
    EXPECT_EQ(readFile(outside), "keep me");
}

// A file that an interrupted run left is replaced only when it is a regular file: a link or a pipe put at
// its path since (a reboot empties /tmp) is in the way as any other, and stays as it is.
TEST_F(ParamManagerSandboxTest, OnlyARegularFileLeftByAnInterruptedRunIsReplaced) {
    const std::string outside = dir.file("unrelated");
    writeFile(outside, "keep me");
    const std::string link = paramsDir + "/link.params";
    const std::string pipe = paramsDir + "/pipe.params";
    ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    for (const std::string& left : {link, pipe}) {
        SCOPED_TRACE(left);
        // lstat describes the link itself, not its target, so a replaced link would show up as a
        // new inode.
        struct stat before;
        ASSERT_EQ(lstat(left.c_str(), &before), 0);
        ParamManager manager;
        ASSERT_TRUE(add<ParamString>(manager, component("moxel", left), "a", "", "", "")->setValue("1"));
        // Even when named as left by an interrupted run, a link or a pipe is refused.
        EXPECT_THAT(caught([&] { manager.checkParametersFiles({left}); }).text,
                    HasSubstr("is in the way of the parameters file of moxel"));
        EXPECT_THAT(caught([&] { manager.exportToFiles(); }).text,
                    HasSubstr("is in the way of the parameters file of moxel"));
        EXPECT_THAT(manager.exportedFiles, IsEmpty());
        struct stat after;
        ASSERT_EQ(lstat(left.c_str(), &after), 0);
        // The same inode and mode show the entry was neither replaced nor recreated.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
    EXPECT_EQ(readFile(outside), "keep me");
}

// An absolute path is taken as it is (/tmp is sticky), a relative one below the panel directory, and
// a file that an interrupted run left is replaced. All go at the end.
TEST_F(ParamManagerSandboxTest, ParametersFileIsMadeNewWhereItIsNamed) {
    const std::string left = paramsDir + "/left.params";
    // A regular file with earlier content, standing for one an interrupted run left behind.
    writeFile(left, "a=\"from the interrupted run\"\n");
    struct {
        std::string named, path;
    } cases[] = {
        {"/tmp/moxel.params", "/tmp/moxel.params"},
        {"var/./relative.params", paramsDir + "/relative.params"},
        {left, left},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        {
            ParamManager manager;
            ASSERT_TRUE(
                add<ParamString>(manager, component("moxel", c.named), "a", "", "", "")->setValue("1"));
            // All three cases pass the left file as left by an interrupted run; only the third
            // names it, and that allows it to be replaced.
            manager.checkParametersFiles({left});
            // parametersFilesToWrite returns the resolved paths, so the relative name shows up
            // here in full.
            EXPECT_THAT(manager.parametersFilesToWrite(), ElementsAre(c.path));
            manager.exportToFiles();
            EXPECT_THAT(manager.exportedFiles, ElementsAre(c.path));
            // The file holds only this run's value; the interrupted run's content is gone.
            EXPECT_EQ(entryAt(c.path), "file: a=\"1\"\n");
            EXPECT_EQ(modeOf(c.path), 0600u);
        }
        // Each file is removed when its manager ends, whichever way it was named.
        EXPECT_FALSE(fileops::exists(c.path));
    }
}

TEST_F(ParamManagerSandboxTest, WithoutAParametersFileNameAPrivateTemporaryFile) {
    std::string path;
    {
        ParamManager manager;
        // An empty parameters file name makes the manager choose a file of its own.
        ASSERT_TRUE(add<ParamString>(manager, component("nofile", ""), "c", "", "", "")->setValue("3"));
        manager.exportToFiles();
        ASSERT_EQ(manager.exportedFiles.size(), 1u);
        // The chosen path is known only from exportedFiles, and is kept to check its removal after
        // the manager ends.
        path = manager.exportedFiles[0];
        EXPECT_EQ(readFile(path), "c=\"3\"\n");
        EXPECT_EQ(modeOf(path), 0600u);
    }
    // The chosen file is removed at the end like any named one.
    EXPECT_FALSE(fileops::exists(path));
}

} // namespace
