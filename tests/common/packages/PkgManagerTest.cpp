/*
 * Unit tests of PkgManager, the package resolver. Fixture universes are read from cache texts
 * under tests/fixtures/resolver/<name>/ into a Repository. Each test builds a PkgManager over a
 * start list that the manager extends in place, then runs either the sequence resolve() below runs
 * (setOsArch, addRequested, blackListUnresolved, findNecessaryPackages) or a single step such as
 * selectBestResolvers, appendBlackPackage, appendNecessaryPackage or explainClash. Plans and
 * black-lists are compared as printed package texts, failures as error class, support value and
 * text, and problem reports as exact text. The log in the test's temporary directory is read back
 * to check what the resolver wrote, and the static PkgManager::preferredPackages set is filled and
 * cleared by the tests themselves.
 */
#include "common/packages/PkgManager.h"

#include "common/packages/Dependency.h"
#include "common/packages/DependencyFile.h"
#include "common/packages/DependencyLogical.h"
#include "common/packages/Package.h"
#include "common/packages/Repository.h"
#include "common/runtime/Log.h"
#include "common/runtime/error.h"
#include "tests/common/packages/PackageTestSupport.h"
#include "tests/support/Occurrences.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/regex.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using packagetest::print;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::occurrences;

namespace {

// Each fixture is a directory below this one, named by the Universe constructor's argument.
const std::string fixtures = std::string(MOXEL_SOURCE_DIR) + "/tests/fixtures/resolver/";

// A repository read from the cache texts of one fixture directory, with its requirements resolved.
class Universe {
public:
    // The three caches are read as installed ('s'), build ('b') and update ('u') packages. A
    // missing file is skipped, so a fixture holds only the caches it needs. resolveRequires runs
    // once after every file is loaded, so a requirement in one cache can be linked to a provider
    // in another.
    explicit Universe(const std::string& scenario) {
        const std::pair<const char*, Package::type_t> files[] = {
            {"installed.cache", 's'}, {"build.cache", 'b'}, {"update.cache", 'u'}};
        for (const auto& file : files) {
            FILE* in = fopen((fixtures + scenario + "/" + file.first).c_str(), "re");
            if (!in)
                continue;
            repository.addFromCache(in, file.second, Repository::DUPS_APPEND, nullptr);
            fclose(in);
        }
        repository.resolveRequires();
    }

    // A package by its printed text, e.g. "lib-2.0-1.x86_64".
    const Package* find(const std::string& printed) const {
        // The same printed text can belong to an installed package and to one from a cache. The
        // first loop prefers the non-installed one, and the second falls back to the installed
        // one. An unknown text records a test failure and returns nullptr, which list() then
        // places in the start list as it stands.
        for (const Package* package : repository.getPackages())
            if (print(package) == printed && package->getType() != 's')
                return package;
        for (const Package* package : repository.getPackages())
            if (print(package) == printed)
                return package;
        ADD_FAILURE() << "no package " << printed;
        return nullptr;
    }

    // Keeps the order of the texts, so the first text becomes the first entry of the start list.
    cpkgs_t list(const std::vector<std::string>& printed) const {
        cpkgs_t packages;
        for (const std::string& text : printed)
            packages.push_back(find(text));
        return packages;
    }

    Repository repository;
};

// Runs the caller's sequence: black-list the unresolved packages, resolve.
struct Outcome {
    // The printed start list after resolving, with start packages first and then what the resolver
    // appended. It is filled after a failure too, with the list as the throw left it.
    std::vector<std::string> necessary;
    bool failed = false;
    error failure;
    // Only set when the manager collected problems, so an empty report means there were none, not
    // that the report was empty.
    std::string report;
    // Printed keys of the manager's black-list, in the order the black-list yields them.
    std::vector<std::string> black;
};

// Unlike the random test, the requested packages are passed apart from the start list and default
// to none, so start packages are not automatically requested.
Outcome resolve(Universe& universe, const std::vector<std::string>& start, bool removeTree,
                const std::vector<std::string>& requested = {}) {
    cpkgs_t list = universe.list(start);
    PkgManager manager(&universe.repository, &list, removeTree);
    manager.setOsArch("x86_64");
    manager.addRequested(universe.list(requested));
    Outcome outcome;
    try {
        manager.blackListUnresolved();
        manager.findNecessaryPackages(false);
    } catch (const error& e) {
        outcome.failed = true;
        outcome.failure = e;
        if (!manager.getProblems().empty())
            outcome.report = manager.getProblemsReport();
    }
    // Printed after the try block so that a failed resolution still shows how far the plan got.
    outcome.necessary = print(list);
    for (const auto& entry : manager.getBlackList())
        outcome.black.push_back(print(entry.first));
    return outcome;
}

// Expected text of a clash problem. Callers append the reason line or a bare ".", as
// ClashExplanations shows.
std::string clashText(const std::string& first, const std::string& second) {
    return "Packages \"" + first + "\" and \"" + second + "\" cannot be installed at the same time";
}

std::string notInstallable(const std::string& package) {
    return "Unable to install the \"" + package + "\" package.";
}

// Every test logs to its own temporary directory, and log() rereads the whole file, so assertions
// see everything written since SetUp.
class PkgManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("LC_ALL", "C", 1);
        Log::setFileThreshold(3);
        Log::open_file(dir.file("log"), true);
    }
    // Used by tests that assert on messages only the log carries, such as the restart notice and
    // the deferred-list notice.
    std::string log() const { return testsupport::readFile(dir.file("log")); }

    testsupport::TempDir dir;
};

// preferred is nullptr when no name is preferred. expected is the complete start list in order
// after resolving.
struct Scenario {
    const char* title;
    const char* fixture;
    std::vector<std::string> start;
    bool removeTree;
    const char* preferred;
    std::vector<std::string> expected;
};

TEST_F(PkgManagerTest, ResolvesScenarios) {
    // In every entry the start package comes first in expected and the resolver's additions follow
    // in the order it appended them, because ElementsAreArray checks the order.
    const Scenario scenarios[] = {
        {"a plain chain",
         "chain",
         {"a-1.0-1.noarch"},
         false,
         nullptr,
         {"a-1.0-1.noarch", "b-1.0-1.noarch", "c-1.0-1.noarch"}},
        // Same name: the higher version, the system architecture, the installed package.
        {"priority",
         "priority",
         {"app-1.0-1.noarch"},
         false,
         nullptr,
         {"app-1.0-1.noarch", "lib-2.0-1.x86_64", "libarch-1.0-1.x86_64", "libinst-1.0-1.x86_64"}},
        {"gravity 1: already chosen",
         "gravity",
         {"app1-1.0-1.noarch"},
         false,
         nullptr,
         {"app1-1.0-1.noarch", "postfix-1.0-1.x86_64"}},
        {"gravity 2: installed",
         "gravity",
         {"app2-1.0-1.noarch"},
         false,
         nullptr,
         {"app2-1.0-1.noarch", "sendmail-1.0-1.x86_64"}},
        {"gravity 2: nothing new needed",
         "gravity",
         {"app3-1.0-1.noarch"},
         false,
         nullptr,
         {"app3-1.0-1.noarch", "msmtp-1.0-1.x86_64"}},
        {"gravity 3: preferred",
         "gravity",
         {"app4-1.0-1.noarch"},
         false,
         "prefb",
         {"app4-1.0-1.noarch", "prefb-1.0-1.x86_64"}},
        {"gravity 4: fewer installs in a trial",
         "gravity",
         {"app5-1.0-1.noarch"},
         false,
         nullptr,
         {"app5-1.0-1.noarch", "small-1.0-1.x86_64", "dep1-1.0-1.x86_64", "dep2-1.0-1.x86_64"}},
        {"gravity 5: higher versioned provide",
         "gravity",
         {"app6-1.0-1.noarch"},
         false,
         nullptr,
         {"app6-1.0-1.noarch", "highprov-1.0-1.x86_64"}},
        {"black-listing restart",
         "restart",
         {"a-1.0-1.noarch"},
         false,
         nullptr,
         {"a-1.0-1.noarch", "lib-1.0-1.x86_64"}},
        {"obsoleted requirement fixed by upgrade",
         "obsoletes",
         {"newx-2.0-1.x86_64"},
         false,
         nullptr,
         {"newx-2.0-1.x86_64", "app-2.0-1.x86_64"}},
        {"conflict solved by upgrade",
         "upgrade",
         {"newpkg-1.0-1.x86_64"},
         false,
         nullptr,
         {"newpkg-1.0-1.x86_64", "tool-2.0-1.x86_64"}},
        {"conflict solved by replace",
         "replace",
         {"lib-2.0-1.x86_64"},
         false,
         nullptr,
         {"lib-2.0-1.x86_64", "compat-lib-1.0-1.x86_64"}},
        {"removal allowed: broken requirer",
         "removal",
         {"lib-2.0-1.x86_64"},
         true,
         nullptr,
         {"lib-2.0-1.x86_64", "dummy_obsoleter_app-0.0"}},
        {"removal allowed: conflicting package",
         "removal",
         {"newpkg-1.0-1.x86_64"},
         true,
         nullptr,
         {"newpkg-1.0-1.x86_64", "dummy_obsoleter_tool-0.0"}},
        {"multiarch upgrade",
         "multiarch",
         {"libm-2.0-1.x86_64"},
         false,
         nullptr,
         {"libm-2.0-1.x86_64", "libm-2.0-1.i686"}},
        // Providers that nothing tells apart: the first one, rather than giving up the requirement.
        {"equal providers",
         "unsolvable",
         {"tie-1.0-1.noarch"},
         false,
         nullptr,
         {"tie-1.0-1.noarch", "t1-1.0-1.noarch"}},
        // The system already holds them together, whatever their metadata says.
        {"two installed packages that conflict",
         "installedpair",
         {"app-1.0-1.noarch"},
         false,
         nullptr,
         {"app-1.0-1.noarch", "x-1.0-1.noarch", "y-1.0-1.noarch"}},
    };
    // Each scenario gets a fresh Universe and fresh preferences. A removal scenario adds a remover
    // package to its repository (see TrialsDoNotChangeTheRepository), so a shared repository would
    // carry it into later scenarios.
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.title);
        PkgManager::preferredPackages().clear();
        if (scenario.preferred)
            PkgManager::preferredPackages().insert(scenario.preferred);
        Universe universe(scenario.fixture);
        Outcome outcome = resolve(universe, scenario.start, scenario.removeTree);
        EXPECT_FALSE(outcome.failed) << outcome.failure.getText();
        EXPECT_THAT(outcome.necessary, ElementsAreArray(scenario.expected));
    }
    // preferredPackages is static, so it is cleared again so that later tests start without a
    // preferred name.
    PkgManager::preferredPackages().clear();
}

// After the resolver restarts on an unhappy exception, the black-list must still hold both entries
// from the run, not only those of the last pass.
TEST_F(PkgManagerTest, RestartKeepsTheBlackList) {
    Universe universe("restart");
    Outcome outcome = resolve(universe, {"a-1.0-1.noarch"}, false);
    EXPECT_THAT(outcome.black, ::testing::UnorderedElementsAre("lib-2.0-1.x86_64", "z-1.0-1.x86_64"));
    EXPECT_THAT(log(), HasSubstr("Unhappy caught; try to resolve again."));
}

// With removals not allowed, both ways into the "removal" fixture must fail with class 5 and
// support 2, naming the installed package that stands in the way: a requirer broken by the new
// lib, and a package conflicting with newpkg.
TEST_F(PkgManagerTest, RemovalWithoutRemoveTreeFails) {
    struct Case {
        const char* start;
        const char* victim;
    };
    const Case cases[] = {{"lib-2.0-1.x86_64", "app-1.0-1.x86_64"},
                          {"newpkg-1.0-1.x86_64", "tool-1.0-1.x86_64"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        Universe universe("removal");
        Outcome outcome = resolve(universe, {c.start}, false);
        ASSERT_TRUE(outcome.failed);
        EXPECT_EQ(outcome.failure.getClass(), 5);
        EXPECT_EQ(outcome.failure.getSupport(), 2);
        EXPECT_THAT(outcome.failure.getText(),
                    HasSubstr("Unable to proceed with the installation until the package " +
                              std::string(c.victim) + " is removed from the system."));
    }
}

// removeTree is true here, so only the request for tool-1.0-1 stops the resolver from removing it.
// The check on "dummy_obsoleter" confirms that no remover entered the plan.
TEST_F(PkgManagerTest, RequestedPackageIsNeverRemoved) {
    // The requested installed package stays, so the package that conflicts with it cannot come.
    Universe universe("removal");
    Outcome outcome = resolve(universe, {"newpkg-1.0-1.x86_64"}, true, {"tool-1.0-1.x86_64"});
    ASSERT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.failure.getClass(), 5);
    EXPECT_THAT(outcome.failure.getText(), HasSubstr(notInstallable("newpkg-1.0-1.x86_64")));
    EXPECT_THAT(outcome.report, HasSubstr(clashText("newpkg-1.0-1.x86_64", "tool-1.0-1.x86_64")));
    for (const std::string& package : outcome.necessary)
        EXPECT_THAT(package, ::testing::Not(HasSubstr("dummy_obsoleter")));
}

// Text of one problem for a requirement with no usable solution, ending in a newline as the report
// expects.
std::string unresolvedText(const std::string& package, const std::string& dependency) {
    return package + ": No suitable solutions were found\nfor the \"" + dependency + "\" dependency.\n";
}

// Text of the deepest problem, for a dependency that has no provider at all.
std::string missingText(const std::string& dependency, const std::string& package) {
    return "The dependency for \"" + dependency + "\" required\n by the \"" + package +
           "\" package could not be resolved.\n";
}

// Why a package came into the solution: the dependency that chose it and the package that has it.
std::string chosenText(const std::string& chosen, const std::string& dependency, const std::string& owner) {
    return "The package \"" + chosen + "\" was chosen because of the following dependencies:\n    \"" +
           dependency + "\" from \"" + owner + "\"\n";
}

// Each case checks the full problem list and the exact report. In the second "unsolvable" case the
// chain c→d→e→missing gives four problems, but the report numbers only the first three and then
// points at the log file. In the first case exactly three problems are all numbered and no such
// note appears.
TEST_F(PkgManagerTest, ProblemReportsOfUnsolvableRequests) {
    const std::string head = "\n\nThe following could cause the installation failure:\n";
    const std::string a = "a-1.0-1.noarch", b = "b-1.0-1.noarch", c = "c-1.0-1.noarch", d = "d-1.0-1.noarch",
                      e = "e-1.0-1.noarch", first = "first-1.0-1.noarch", front = "front-1.0-1.noarch",
                      second = "second-1.0-1.noarch";
    // Two requested packages that conflict: one problem of several lines, telling why each was chosen.
    const std::string clash = clashText(first, second) + "\nbecause \"" + second +
                              "\" conflicts with \"first\".\n" + chosenText(second, "second", front);
    struct Case {
        const char* fixture;
        std::vector<std::string> start;
        std::vector<std::string> requested;
        std::string failing;
        std::vector<std::string> problems;
        std::string report;
    };
    // A requested version that a dependency needs in another version: never swapped for it.
    const std::string lib1 = "lib-1.0-1.x86_64", lib2 = "lib-2.0-1.x86_64", app = "app-1.0-1.noarch";
    const std::string versions = clashText(lib1, lib2) + "\n" + chosenText(lib2, "lib >= 2.0", app);
    // The "clash" case asks for second while first is in the start list. The "replaced" case
    // starts with lib-1.0 beside app, which needs lib >= 2.0, and the resolver reports the clash
    // instead of swapping the start package.
    const Case cases[] = {
        {"clash", {first, front}, {second}, first, {clash}, head + clash + "\n"},
        {"replaced", {lib1, app}, {}, lib1, {versions}, head + versions + "\n"},
        {"unsolvable",
         {a},
         {},
         a,
         {unresolvedText(a, "b"), unresolvedText(b, "missing"), missingText("missing", b)},
         head + "1) " + unresolvedText(a, "b") + "\n" + "2) " + unresolvedText(b, "missing") + "\n" + "3) " +
             missingText("missing", b) + "\n"},
        {"unsolvable",
         {c},
         {},
         c,
         {unresolvedText(c, "d"), unresolvedText(d, "e"), unresolvedText(e, "missing"),
          missingText("missing", e)},
         head + "1) " + unresolvedText(c, "d") + "\n" + "2) " + unresolvedText(d, "e") + "\n" + "3) " +
             unresolvedText(e, "missing") + "\n" +
             "There were also other problems encountered. For details,\nrefer to the log file: " +
             dir.file("log") + ".\n\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.failing);
        Universe universe(test.fixture);
        cpkgs_t list = universe.list(test.start);
        PkgManager manager(&universe.repository, &list, false);
        manager.setOsArch("x86_64");
        manager.addRequested(universe.list(test.requested));
        try {
            manager.blackListUnresolved();
            manager.findNecessaryPackages(false);
            // Reached only if no exception was thrown, which every case here counts as wrong.
            ADD_FAILURE() << "resolved";
        } catch (const error& failure) {
            EXPECT_EQ(failure.getClass(), 5);
            EXPECT_THAT(failure.getText(), HasSubstr(notInstallable(test.failing)));
        }
        // Checked outside the try block so that the problems are compared even when the expected
        // exception was not thrown.
        EXPECT_THAT(manager.getProblems(), ElementsAreArray(test.problems));
        EXPECT_EQ(manager.getProblemsReport(), test.report);
    }
}

// Every lambda must end in a class 5 error. The support value and a part of the text tell the
// exits apart.
TEST_F(PkgManagerTest, FailureExitsOfTheMainLoop) {
    struct Case {
        const char* title;
        std::function<void()> run;
        int support;
        std::string text;
    };
    // Packages made inside the lambdas are kept here, outside them, so they outlive every
    // repository and manager that points at them during the loop below.
    std::vector<std::unique_ptr<Package>> owned;
    const Case cases[] = {
        // Each pass black-lists the newest provider of "x"; the third pass reaches the limit of three.
        {"pass limit",
         [&owned] {
             Repository repository;
             std::vector<Package*> providers;
             // Three versions of x that each require y, which no package provides.
             for (const char* version : {"1.0", "1.1", "1.2"}) {
                 providers.push_back(packagetest::makePackage(owned, "x", version, 'u', "noarch"));
                 providers.back()->addRequire("y");
                 repository.addPackage(providers.back(), nullptr);
             }
             repository.resolveRequires();
             Package* top = packagetest::makePackage(owned, "top", "1.0", 'u', "noarch");
             top->addRequire("x");
             // top is never added to the repository, so the providers of its requirement on x are
             // attached by hand after resolveRequires.
             for (Package* provider : providers)
                 top->getRequire(0)->addProvider(provider->getSelfProvide());
             cpkgs_t list = {top};
             PkgManager manager(&repository, &list, false);
             manager.setOsArch("x86_64");
             // blackListUnresolved is not called, so the unresolved providers are left for the
             // main loop's passes to black-list one by one.
             manager.findNecessaryPackages(false);
         },
         3, "Unable to install the selected components because of package dependency problems."},
        // The trial package needs a newer version of itself: it is never swapped for it.
        {"trial package that needs another version of itself",
         [] {
             Universe universe("nochance");
             cpkgs_t list = {universe.find("lib-1.0-1.noarch")};
             PkgManager manager(&universe.repository, &list, false);
             manager.setOsArch("x86_64");
             manager.findNecessaryPackages(true);
         },
         3, notInstallable("lib-1.0-1.noarch")},
        {"dummy owner without candidates",
         [] {
             Universe universe("chain");
             cpkgs_t list = {universe.find("a-1.0-1.noarch")};
             PkgManager manager(&universe.repository, &list, false);
             // A requirement with a null owner and no providers. The expected text shows the
             // resolver reporting it under a dummy owner package.
             manager.selectBestResolvers(DependencyLogical::create("nothing", nullptr), 1, false);
         },
         2, "Can't find solution for 'nothing' of dummy_masterpackage_for_dependency-1.2.3."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        try {
            c.run();
            ADD_FAILURE() << "resolved";
        } catch (const error& e) {
            EXPECT_EQ(e.getClass(), 5);
            EXPECT_EQ(e.getSupport(), c.support);
            EXPECT_THAT(e.getText(), HasSubstr(c.text));
        }
    }
}

TEST_F(PkgManagerTest, ClashExplanations) {
    std::vector<std::unique_ptr<Package>> owned;
    // Every package here is noarch and kept in owned, so its lifetime covers the repository and
    // every manager of the test.
    auto make = [&owned](const char* name, const char* version, Package::type_t type) {
        return packagetest::makePackage(owned, name, version, type, "noarch");
    };
    // Gives the package the same file path and mode (regular file, permissions 0644) as any other
    // package this is applied to. Only the digest differs between packages.
    auto file = [](Package* package, const char* digest) {
        package->addProvide(DependencyFile::create("/etc/shared.conf", 0100644, digest, package));
    };
    // installedLib and newLib have the same name and version and differ only in type, which is
    // what separates a downgrade from a plain clash below.
    Package* installedLib = make("lib", "2.0", 's');
    Package* newLib = make("lib", "2.0", 'u');
    Package* oldLib = make("lib", "1.0", 'u');
    Package* one = make("one", "1.0", 'u');
    Package* two = make("two", "1.0", 'u');
    Package* plain = make("plain", "1.0", 'u');
    // one and two get different digests for the same path, so they clash over that file. plain
    // gets no file at all.
    file(one, "0123456789abcdef0123456789abcdef");
    file(two, "fedcba9876543210fedcba9876543210");
    Repository repository;
    for (Package* package : {installedLib, newLib, oldLib, one, two, plain})
        repository.addPackage(package, nullptr);
    repository.resolveRequires();
    const std::string clashOfOneAndTwo = clashText(print(one), print(two)) + "\n";
    struct Case {
        const Package* first;
        const Package* second;
        std::string text;
    };
    // Expected texts: a downgrade message only against the installed version, a file reason only
    // for the pair with different digests, and a bare "." in place of a reason otherwise.
    const Case cases[] = {
        {oldLib, installedLib,
         "Unable to downgrade the 'lib' package to version 1.0:\n  version 2.0 is currently installed.\n"},
        // Only an installed version makes it a downgrade.
        {oldLib, newLib, clashText(print(oldLib), print(newLib)) + "\n.\n"},
        {one, two, clashOfOneAndTwo + "because of the conflict with the file \"/etc/shared.conf\"\n"},
        {one, plain, clashText(print(one), print(plain)) + "\n.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(print(c.first) + " " + print(c.second));
        // A new manager for each case, so getProblems holds the one problem of that call and
        // nothing from earlier cases.
        cpkgs_t list = {c.first};
        PkgManager manager(&repository, &list, false);
        manager.explainClash(c.first, c.second);
        ASSERT_EQ(manager.getProblems().size(), 1u);
        EXPECT_EQ(manager.getProblems().back(), c.text);
    }
}

// Black-listing c because it clashes with d spreads upward through requirements that c alone
// satisfies: b, which had only c, and a, which had only b. d is left out because another provider
// still covers its requirement. The unhappy exception signals that the black-list changed.
TEST_F(PkgManagerTest, BlackListingSpreadsThroughSoleProviders) {
    Universe universe("spread");
    cpkgs_t list = {universe.find("d-1.0-1.noarch")};
    PkgManager manager(&universe.repository, &list, false);
    const Package* c = universe.find("c-1.0-1.noarch");
    EXPECT_THROW(manager.appendBlackPackage(c, reason_ptr(new ReasonClash(c, list[0]))), PkgManager::unhappy);
    // b had only c, a only b; d keeps e for its capability.
    std::vector<std::string> black;
    for (const auto& entry : manager.getBlackList())
        black.push_back(print(entry.first));
    EXPECT_THAT(black, ::testing::UnorderedElementsAre("a-1.0-1.noarch", "b-1.0-1.noarch", "c-1.0-1.noarch"));
}

// The fixture holds exactly two packages, the same package read from two sources. Black-listing
// one must black-list both, each with a reason naming its own first requirement.
TEST_F(PkgManagerTest, TwinsFromTwoSourcesAreBlackListedTogether) {
    Universe universe("twins");
    std::vector<const Package*> twins;
    for (const Package* package : universe.repository.getPackages())
        twins.push_back(package);
    ASSERT_EQ(twins.size(), 2u);
    // A stack package outside the repository, used only so that the manager has a start list.
    Package top("top", "1.0");
    top.setType('u');
    cpkgs_t list = {&top};
    PkgManager manager(&universe.repository, &list, false);
    EXPECT_THROW(
        manager.appendBlackPackage(twins[1], reason_ptr(new ReasonUnresolved(twins[1]->getRequire(0)))),
        PkgManager::unhappy);
    ASSERT_EQ(manager.getBlackList().size(), 2u);
    for (const Package* twin : twins) {
        // A black-list entry's reason is stored as a base reason pointer. The cast must give a
        // ReasonUnresolved for both twins.
        auto* reason = dynamic_cast<const ReasonUnresolved*>(manager.getBlackList().at(twin).get());
        ASSERT_NE(reason, nullptr);
        // Each twin's reason names its own requirement.
        EXPECT_EQ(reason->getDependency(), twin->getRequire(0));
    }
}

// With first and second both reachable from front and conflicting, the plan keeps second, and the
// run must not fail.
TEST_F(PkgManagerTest, ConflictOfChosenPackagesBlackListsTheLoserOfTheTrials) {
    Universe universe("clash");
    // Neither is requested: the trials decide; blacking "first" breaks nothing that was asked for.
    Outcome outcome = resolve(universe, {"front-1.0-1.noarch"}, false);
    EXPECT_FALSE(outcome.failed) << outcome.failure.getText();
    EXPECT_THAT(outcome.necessary, ElementsAreArray({"front-1.0-1.noarch", "second-1.0-1.noarch"}));
}

// Trials raise the nesting depth; the log still has one time stamp and one depth mark per line.
TEST_F(PkgManagerTest, LogOfTrialsHasNoStrayDepthMarks) {
    // One log line is a bracketed time stamp, any run of '#' depth marks, and then text with no
    // further '#'. A stray mark later in a line breaks the match. Both thresholds 2 and 3 are
    // checked, each with a freshly opened log.
    const boost::regex line("\\[[-0-9]+ [:.0-9]+\\] #*[^#\\n]*");
    for (int threshold : {2, 3}) {
        Log::open_file(dir.file("log"), true);
        Log::setFileThreshold(threshold);
        Universe universe("clash");
        ASSERT_FALSE(resolve(universe, {"front-1.0-1.noarch"}, false).failed);
        std::istringstream text(log());
        for (std::string entry; std::getline(text, entry);) {
            ASSERT_TRUE(boost::regex_match(entry, line)) << threshold << ": " << entry;
        }
    }
}

// "app" needs cap-1 .. cap-N; each has two providers that tie until a pair of trials decides for the
// one that pulls in fewer packages (alpha-K with base-K against beta-K with extra-K and deeper-K).
std::string manyTrialsCache(int count) {
    // Writes one cache record per package: name, version and noarch architecture, the given
    // requirement and provide lines, and a self-provide "name = 1.0-1". For count = 2 this gives 1
    // + 5 × 2 = 11 records, and app requires cap-1 and cap-2.
    std::ostringstream text;
    auto record = [&text](const std::string& name, const std::vector<std::string>& lines) {
        text << "N:" << name << "\nV:1.0\nL:1\nA:noarch\n";
        for (const std::string& line : lines)
            text << line << "\n";
        text << "P:" << name << " = 1.0-1\nX:\n\n";
    };
    std::vector<std::string> app;
    for (int k = 1; k <= count; ++k)
        app.push_back("R:cap-" + std::to_string(k));
    record("app", app);
    for (int k = 1; k <= count; ++k) {
        const std::string n = std::to_string(k);
        // alpha-K pulls in one package (base-K), while beta-K pulls in extra-K and, through it,
        // deeper-K. That is the difference only a trial can see.
        record("alpha-" + n, {"R:base-" + n, "P:cap-" + n});
        record("base-" + n, {});
        record("beta-" + n, {"R:extra-" + n, "P:cap-" + n});
        record("extra-" + n, {"R:deeper-" + n});
        record("deeper-" + n, {});
    }
    return text.str();
}

// Every trial resolves passes of its own and ends with a plan as long as the creator's; at the
// default level the log must show neither, or it grows with trials times the plan. The plan itself
// stays the same.
TEST_F(PkgManagerTest, DefaultLogOfManyTrialsGrowsWithThePlanOnly) {
    // 120 requirements give 601 packages in the cache and an expected plan of 1 + 2 × 120 = 241
    // entries.
    const int count = 120;
    testsupport::writeFile(dir.file("update.cache"), manyTrialsCache(count));
    Log::open_file(dir.file("log"), true);
    Log::setFileThreshold(2);
    Repository repository;
    FILE* in = fopen(dir.file("update.cache").c_str(), "re");
    ASSERT_NE(in, nullptr);
    repository.addFromCache(in, 'u', Repository::DUPS_APPEND, nullptr);
    fclose(in);
    repository.resolveRequires();
    // app is the first record written, so it comes first in getPackages(); the assertion confirms
    // this before anything relies on it.
    cpkgs_t list = {repository.getPackages()[0]};
    ASSERT_EQ(print(list.front()), "app-1.0-1.noarch");
    PkgManager manager(&repository, &list, false);
    manager.setOsArch("x86_64");
    manager.findNecessaryPackages(false);

    // Only the trials choose alpha-K over beta-K.
    std::vector<std::string> expected = {"app-1.0-1.noarch"};
    for (int k = 1; k <= count; ++k) {
        expected.push_back("alpha-" + std::to_string(k) + "-1.0-1.noarch");
        expected.push_back("base-" + std::to_string(k) + "-1.0-1.noarch");
    }
    EXPECT_THAT(print(list), ElementsAreArray(expected));

    // The final bound for count = 120 is 40 × 120 = 4800 lines, which fails as soon as the trials'
    // passes or plans reach the default level.
    const std::string text = log();
    // The resolver that was asked shows its one pass over the plan and the plan once; the trials
    // raise the nesting depth, which marks their lines with a '#', and show nothing here.
    EXPECT_EQ(occurrences(text, "PkgManager: start resolving packages"), 1u);
    EXPECT_EQ(occurrences(text, "findNecessaryPackages(): start pass "), 1u);
    // One such line per planned package, that is 241 here, so the count tracks the plan and not
    // the number of trials.
    EXPECT_EQ(occurrences(text, "Find directly required packages for "), list.size());
    EXPECT_EQ(occurrences(text, "=== Package resolving sucessfuly ends ==="), 1u);
    // The plan is listed once, each entry ending with " (u) " and its file name, so app's line
    // must appear exactly once.
    EXPECT_EQ(occurrences(text, " (u) " + std::string(list.front()->getFileName()) + "\n"), 1u);
    EXPECT_THAT(text, Not(HasSubstr("] #")));
    // Far below the trials times the plan (about 250 lines a requirement here).
    EXPECT_LT(std::count(text.begin(), text.end(), '\n'), 40 * count);
}

// Appending the start package again and appending i686 twice must leave one entry each. Same name
// and version on another architecture is added beside x86_64 rather than treated as another
// version.
TEST_F(PkgManagerTest, AppendingSameNameAndVersion) {
    Universe universe("multiarch");
    const Package* x86 = universe.find("libm-2.0-1.x86_64");
    const Package* i686 = universe.find("libm-2.0-1.i686");
    cpkgs_t list = {x86};
    PkgManager manager(&universe.repository, &list, false);
    manager.appendNecessaryPackage(x86);
    manager.appendNecessaryPackage(i686);
    manager.appendNecessaryPackage(i686);
    EXPECT_THAT(print(list), ElementsAreArray({"libm-2.0-1.x86_64", "libm-2.0-1.i686"}));
}

// Appending a second version of lib does not replace the first in place. It throws unhappy after
// black-listing the older, already appended lib-1.0.
TEST_F(PkgManagerTest, AppendingAnotherVersionBlackListsTheOlder) {
    Universe universe("priority");
    cpkgs_t list = {universe.find("app-1.0-1.noarch")};
    PkgManager manager(&universe.repository, &list, false);
    manager.setOsArch("x86_64");
    manager.appendNecessaryPackage(universe.find("lib-1.0-1.x86_64"));
    EXPECT_THROW(manager.appendNecessaryPackage(universe.find("lib-2.0-1.x86_64")), PkgManager::unhappy);
    ASSERT_EQ(manager.getBlackList().size(), 1u);
    EXPECT_EQ(print(manager.getBlackList().begin()->first), "lib-1.0-1.x86_64");
}

TEST_F(PkgManagerTest, ArchitectureOrder) {
    Universe universe("multiarch");
    // These packages never enter the repository. Only their architecture matters to
    // cmpArchPriority.
    auto make = [](const char* arch) {
        auto package = std::make_unique<Package>("x", "1.0");
        package->setArch(arch);
        package->setType('u');
        return package;
    };
    auto i386 = make("i386"), i586 = make("i586"), i686 = make("i686"), x86 = make("x86_64"),
         noarch = make("noarch");
    // The start list only serves to construct the managers.
    cpkgs_t list = {i686.get()};
    struct Case {
        const char* os;
        const Package* a;
        const Package* b;
        int expected;
    };
    // Results are 1 when a ranks above b, -1 when below, and 0 when the system architecture gives
    // no order, as with "powerpc" or identical architectures.
    const Case cases[] = {
        {"i386", i686.get(), i586.get(), 1}, // "i386" stands for "i686"
        {"i386", i586.get(), i686.get(), -1},
        {"x86_64", i686.get(), i586.get(), 1}, // by the text
        {"x86_64", i386.get(), i586.get(), -1},
        {"x86_64", x86.get(), i686.get(), 1},
        {"powerpc", i686.get(), i586.get(), 0},
        {"x86_64", x86.get(), x86.get(), 0},
        // Between the system's own and the x86 family, so that the order stays transitive.
        {"x86_64", noarch.get(), i686.get(), 1},
        {"x86_64", noarch.get(), x86.get(), -1},
    };
    for (const Case& c : cases) {
        // A new manager for each case, so one case's setOsArch cannot carry over into the next.
        PkgManager manager(&universe.repository, &list, false);
        manager.setOsArch(c.os);
        EXPECT_EQ(manager.cmpArchPriority(c.a, c.b), c.expected)
            << c.os << " " << print(c.a) << " " << print(c.b);
    }
    // This manager never gets setOsArch, so comparing architectures must raise an error naming
    // os_arch.
    PkgManager manager(&universe.repository, &list, false);
    try {
        manager.cmpArchPriority(x86.get(), i686.get());
        ADD_FAILURE() << "no error without os_arch";
    } catch (const error& e) {
        EXPECT_THAT(e.getText(), HasSubstr("os_arch is not defined in packages resolver"));
    }
    // i386 accepts i686, but i686 does not accept x86_64; the relation is not symmetric across the
    // family.
    EXPECT_TRUE(PkgManager::isArchCompatible("i386", "i686"));
    EXPECT_FALSE(PkgManager::isArchCompatible("i686", "x86_64"));
}

// Types 'd' and 'z' must make cmpDirPriority throw, whichever side they are on.
TEST_F(PkgManagerTest, DummiesAreNeverComparedByType) {
    Universe universe("chain");
    cpkgs_t list = {universe.find("a-1.0-1.noarch")};
    PkgManager manager(&universe.repository, &list, false);
    Package dummy("d", "1.0"), purged("z", "1.0"), plain("p", "1.0");
    dummy.setType('d');
    purged.setType('z');
    plain.setType('u');
    const std::pair<const Package*, const Package*> pairs[] = {
        {&dummy, &plain}, {&plain, &dummy}, {&purged, &plain}, {&plain, &purged}};
    // Each pair's error text must carry its own number after "line ", so the four pairs are told
    // apart.
    const int lines[] = {2357, 2358, 2360, 2361};
    for (int i = 0; i < 4; ++i) {
        try {
            manager.cmpDirPriority(pairs[i].first, pairs[i].second);
            ADD_FAILURE() << "compared";
        } catch (const error& e) {
            EXPECT_THAT(e.getText(), HasSubstr("line " + std::to_string(lines[i])));
        }
    }
}

// The list mixes a build package (size 100), an update of lib (size 20), an installed package and
// a remover. Neither the installed package nor the remover adds to the sizes, so totalSize is 100
// + 20 = 120. The remover counts as one update removal.
TEST_F(PkgManagerTest, StatisticsCountRemoversAndSkipInstalled) {
    Universe universe("removal");
    Package build("fresh", "1.0");
    build.setType('b');
    build.setSize(100);
    Package update("lib", "3.0");
    update.setType('u');
    update.setSize(20);
    const Package* installed = universe.find("tool-1.0-1.x86_64");
    // The remover is added to the fixture's repository, as TrialsDoNotChangeTheRepository relies
    // on.
    const Package* remover = universe.repository.addRemoverFor("tool");
    cpkgs_t list = {&build, &update, installed, remover};
    PkgManager manager(&universe.repository, &list, true);
    PkgManager::Statistics s;
    manager.getStatistics(s);
    EXPECT_EQ(s.buildInstall, 1);
    EXPECT_EQ(s.buildSize, 100);
    EXPECT_EQ(s.updateUpgrade, 1); // lib is installed
    EXPECT_EQ(s.updateInstall, 0);
    EXPECT_EQ(s.updateRemove, 1);
    EXPECT_EQ(s.updateSize, 20);
    EXPECT_EQ(s.buildRemove, 0);
    EXPECT_EQ(s.totalInstall, 1);
    EXPECT_EQ(s.totalUpgrade, 1);
    EXPECT_EQ(s.totalRemove, 1);
    EXPECT_EQ(s.totalSize, 120);
}

// An empty start list is rejected before any resolving, with class 3, not the class 5 of
// dependency failures.
TEST_F(PkgManagerTest, EmptyStartListFails) {
    Universe universe("chain");
    cpkgs_t list;
    PkgManager manager(&universe.repository, &list, false);
    try {
        manager.findNecessaryPackages(false);
        ADD_FAILURE() << "resolved";
    } catch (const error& e) {
        EXPECT_EQ(e.getClass(), 3);
        EXPECT_THAT(e.getText(), HasSubstr("start packages list for resolver is empty"));
    }
}

// The twins are not in the repository; only their self-provides are attached to the requirement,
// two first and then one.
TEST_F(PkgManagerTest, CandidatesOfOneNameTieByIndexAndIgnoredRequirementsResolve) {
    Universe universe("chain");
    const Package* owner = universe.find("a-1.0-1.noarch");
    cpkgs_t list = {owner};
    PkgManager manager(&universe.repository, &list, false);
    manager.setOsArch("x86_64");

    // Two equal packages of one name: the lower index wins.
    Package one("twin", "1.0"), two("twin", "1.0");
    one.setType('u');
    two.setType('u');
    auto requirement = DependencyLogical::create("twin", owner);
    requirement->addProvider(two.getSelfProvide());
    requirement->addProvider(one.getSelfProvide());
    EXPECT_TRUE(manager.selectBestResolvers(requirement, 1, false));
    EXPECT_EQ(list.back(), &two);
    // Already resolved: nothing happens the second time.
    EXPECT_TRUE(manager.selectBestResolvers(requirement, 1, false));
    EXPECT_EQ(list.size(), 2u);

    // This requirement has no providers at all, yet the call reports success and appends nothing,
    // because requirements of this kind are skipped.
    auto ignored = DependencyLogical::create("rpmlib(PayloadIsXz) <= 5.2-1", owner);
    EXPECT_TRUE(manager.selectBestResolvers(ignored, 1, false));
    EXPECT_EQ(list.size(), 2u);
}

// Removals are allowed and the resolver needs one remover. The repository grows by exactly that
// one package, so removers made inside trials must not have stayed in it.
TEST_F(PkgManagerTest, TrialsDoNotChangeTheRepository) {
    Universe universe("removal");
    const size_t before = universe.repository.getPackages().size();
    Outcome outcome = resolve(universe, {"lib-2.0-1.x86_64"}, true);
    ASSERT_FALSE(outcome.failed);
    // The remover joined this repository; a trial's removers would not have.
    EXPECT_EQ(universe.repository.getPackages().size(), before + 1);
}

// "x >= 1" and "x < 3" share the name x, so only one of them is kept. "y" adds a second entry,
// giving two, and the skipped one is reported in the log.
TEST_F(PkgManagerTest, DeferredListKeepsOneDependencyPerName) {
    Universe universe("chain");
    cpkgs_t list = {universe.find("a-1.0-1.noarch")};
    PkgManager manager(&universe.repository, &list, false);
    manager.addDeferred(DependencyLogical::create("x >= 1", nullptr));
    manager.addDeferred(DependencyLogical::create("x < 3", nullptr));
    manager.addDeferred(DependencyLogical::create("y", nullptr));
    EXPECT_EQ(manager.getDeferred().size(), 2u);
    EXPECT_THAT(log(), HasSubstr(" is already in deffered list, skip"));
}

} // namespace
