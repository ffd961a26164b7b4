// The installation stages and the group-wise installation with a recording back end. The stages
// publish progress to the shared status record, hence the sandbox.

#include "common/packages/Package.h"
#include "common/packages/Repository.h"
#include "common/runtime/ReportText.h"
#include "common/runtime/error.h"
#include "installer/engine/Installer.h"
#include "installer/engine/SystemSpecificConfigurator.h"
#include "tests/installer/engine/InstallerTestSupport.h"
#include "tests/support/DebugLog.h"
#include "tests/support/ErrorFacts.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

using enginetest::PackageStore;
using enginetest::PlannedInstaller;
using enginetest::RecordingStages;
using Trace = std::vector<std::string>;

namespace {

// Each test gets its own temporary log, repository and trace. The stages are declared after the
// trace so that they can record into it.
class InstallerSandboxTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::openDebugLog(work.file("installer.log")); }

    // The trace lines of the groups only.
    Trace groups() const {
        Trace found;
        // rfind with position 0 tests whether a line starts with the prefix: "group a" is kept and
        // "step …" is dropped.
        std::copy_if(trace.begin(), trace.end(), std::back_inserter(found),
                     [](const std::string& line) { return line.rfind("group ", 0) == 0; });
        return found;
    }

    // Names and types of the run's repository, in order.
    std::string repositoryState() const {
        std::string text;
        // Each entry ends in a space, for example "web:s postman:s ".
        for (const Package* package : repository.getPackages())
            text += package->getName().str() + ":" + package->getType() + " ";
        return text;
    }

    testsupport::TempDir work;
    Repository repository;
    PackageStore store;
    Trace trace;
    RecordingStages stages{trace};
};

// PlannedInstaller's resolveDependencies copies the case's plan. installPackages then forms the
// groups, and each executed group is recorded as "group <names>" in the order it runs.
TEST_F(InstallerSandboxTest, GroupsHoldWhatMustBeInstalledTogether) {
    struct Case {
        const char* name;
        // Builds the repository and returns the plan.
        cpkgs_t (*plan)(Repository&, PackageStore&);
        // The expected group lines, in order.
        Trace groups;
    } cases[] = {
        {"independent packages go one by one",
         [](Repository& r, PackageStore& s) -> cpkgs_t {
             return {s.add(r, "a", "1.0", 'b'), s.add(r, "b", "1.0", 'b')};
         },
         {"group a", "group b"}},
        {"a chain is installed from its end",
         [](Repository& r, PackageStore& s) -> cpkgs_t {
             // a needs b and b needs c, so c goes first, then b, then a, each alone.
             return {s.add(r, "a", "1.0", 'b', {"b"}), s.add(r, "b", "1.0", 'b', {"c"}),
                     s.add(r, "c", "1.0", 'b')};
         },
         {"group c", "group b", "group a"}},
        {"requirements met by installed packages need no group",
         [](Repository& r, PackageStore& s) -> cpkgs_t {
             // lib is already on the system ('s'), so a's requirement needs no group.
             s.add(r, "lib", "1.0", 's');
             return {s.add(r, "a", "1.0", 'b', {"lib"})};
         },
         {"group a"}},
        {"packages that need each other share a group",
         [](Repository& r, PackageStore& s) -> cpkgs_t {
             // a and b require each other and are installed in one group, listed as "b a". c is
             // independent and goes after them.
             return {s.add(r, "a", "1.0", 'b', {"b"}), s.add(r, "b", "1.0", 'b', {"a"}),
                     s.add(r, "c", "1.0", 'b')};
         },
         {"group b a", "group c"}},
        {"a cycle below a package is installed before it",
         [](Repository& r, PackageStore& s) -> cpkgs_t {
             return {s.add(r, "top", "1.0", 'b', {"x"}), s.add(r, "x", "1.0", 'b', {"y"}),
                     s.add(r, "y", "1.0", 'b', {"x"})};
         },
         {"group y x", "group top"}},
        {"two architectures of one version go together",
         [](Repository& r, PackageStore& s) -> cpkgs_t {
             // names adds the architecture, so the two lib packages show as lib.i686 and
             // lib.x86_64. They form one group even though a stands between them in the plan.
             return {s.add(r, "lib", "1.0", 'b', {}, "x86_64"), s.add(r, "a", "1.0", 'b'),
                     s.add(r, "lib", "1.0", 'b', {}, "i686")};
         },
         {"group lib.i686 lib.x86_64", "group a"}},
        {"a remover is a group of its own",
         [](Repository& r, PackageStore& s) -> cpkgs_t {
             s.add(r, "old", "1.0", 's');
             // The remover added for "old" is named dummy_obsoleter_old, as the expected trace
             // shows.
             return {s.add(r, "a", "1.0", 'b'), r.addRemoverFor("old")};
         },
         {"group a", "group dummy_obsoleter_old"}},
        {"a remover that a conflicting package needs runs before it",
         [](Repository& r, PackageStore& s) -> cpkgs_t {
             s.add(r, "old", "1.0", 's');
             Package* fresh = s.add(r, "fresh", "1.0", 'b');
             // fresh conflicts with the installed old, so its remover's group has to come first.
             fresh->addConflict("old");
             return {fresh, r.addRemoverFor("old")};
         },
         {"group dummy_obsoleter_old", "group fresh"}},
        {"a package of the plan that a later group takes out is installed again",
         [](Repository& r, PackageStore& s) -> cpkgs_t {
             Package* successor = s.add(r, "successor", "1.0", 'b');
             // successor obsoletes legacy. Installing successor takes legacy out, so legacy is
             // installed once more afterwards.
             successor->addObsolete("legacy");
             return {s.add(r, "legacy", "1.0", 'b'), successor};
         },
         {"group legacy", "group successor", "group legacy"}},
        {"installed packages and requirers are left out",
         [](Repository& r, PackageStore& s) -> cpkgs_t {
             // Type 'd' for the requirer and type 's' for kept: neither of them gets a group, only
             // a does.
             Package* requirer = s.add(r, "wants-a", "0.0", 'd', {"a"});
             return {s.add(r, "kept", "1.0", 's'), requirer, s.add(r, "a", "1.0", 'b')};
         },
         {"group a"}},
    };
    // Each case uses a fresh repository, trace and stages, so cases do not share packages or
    // lines. The store outlives them all.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Repository run;
        Trace lines;
        RecordingStages recording(lines);
        // Records into the case's own trace, not the fixture's.
        PlannedInstaller installer(&run, recording, lines);
        installer.plan = c.plan(run, store);
        installer.resolveDependencies();
        installer.installPackages(installer.getPackages());
        EXPECT_EQ(c.groups, lines);
    }
}

// web 2.0 upgrades the installed 1.0, postman obsoletes mailer, and a remover stands for gone.
TEST_F(InstallerSandboxTest, InstalledGroupsReplaceWhatTheyUpgradeOrObsolete) {
    store.add(repository, "web", "1.0", 's');
    store.add(repository, "mailer", "1.0", 's');
    store.add(repository, "gone", "1.0", 's');
    Package* web = store.add(repository, "web", "2.0", 'b');
    Package* postman = store.add(repository, "postman", "1.0", 'b');
    postman->addObsolete("mailer");
    PlannedInstaller installer(&repository, stages, trace);
    installer.plan = {web, postman, repository.addRemoverFor("gone")};
    installer.resolveDependencies();
    installer.installPackages(installer.getPackages());

    EXPECT_EQ((Trace{"group web", "group postman", "group dummy_obsoleter_gone"}), trace);
    // After the run only the installed groups remain, all with type 's'. The old web, mailer and
    // gone are no longer in the repository.
    EXPECT_EQ("web:s postman:s dummy_obsoleter_gone:s ", repositoryState());
}

TEST_F(InstallerSandboxTest, AGroupThatCannotBeResolvedIsRefused) {
    PlannedInstaller installer(&repository, stages, trace);
    // Nothing provides absent, so the group cannot be resolved.
    installer.plan = {store.add(repository, "a", "1.0", 'b', {"absent >= 2"})};
    installer.resolveDependencies();
    testsupport::ErrorFacts facts =
        testsupport::caught([&] { installer.installPackages(installer.getPackages()); });
    EXPECT_EQ("Unable to install the requested packages because there are package dependency problems.\n",
              facts.text);
    // The four error numbers are compared as one vector, so a single expectation reports every
    // mismatch.
    EXPECT_EQ((std::vector<int>{5, 1, 1, 3}),
              (std::vector<int>{facts.e_class, facts.repeat, facts.system_state, facts.support}));
    // The refusal comes before any group is executed.
    EXPECT_TRUE(groups().empty());
}

// web 1.9-1 is older than the installed 2.0-1, so it is refused. db 1.1-1 is newer than the
// installed 1.0-1. fresh has no installed version.
TEST_F(InstallerSandboxTest, DowngradesAreRefusedUnlessThePackageManagerSettlesVersions) {
    store.add(repository, "web", "2.0-1", 's');
    store.add(repository, "web", "1.5-1", 's');
    store.add(repository, "db", "1.0-1", 's');
    Package* olderWeb = store.add(repository, "web", "1.9-1", 'b');
    Package* newerDb = store.add(repository, "db", "1.1-1", 'b');
    Package* fresh = store.add(repository, "fresh", "1.0-1", 'b');
    // The installed db itself is in the plan, which shows that an installed package does not count
    // as a downgrade.
    Package* installedDb = repository.findInstalled(PooledString("db"));

    PlannedInstaller refusing(&repository, stages, trace);
    refusing.plan = {fresh, newerDb, installedDb, olderWeb};
    refusing.resolveDependencies();
    testsupport::ErrorFacts facts = testsupport::caught([&] { refusing.checkPackages(); });
    EXPECT_EQ("You have a newer version of the web package installed on your system.\n"
              "The installation will not continue.\n",
              facts.text);
    EXPECT_EQ((std::vector<int>{5, 1, 1, 2}),
              (std::vector<int>{facts.e_class, facts.repeat, facts.system_state, facts.support}));

    // PlannedInstaller only copies the plan, so resolving again on the same installer picks up the
    // shortened plan without web.
    refusing.plan = {fresh, newerDb, installedDb};
    refusing.resolveDependencies();
    EXPECT_NO_THROW(refusing.checkPackages());
}

// A configurator whose settlesVersions returns true lets checkPackages pass the older web. The
// install then runs its group and records it as type 's'.
TEST_F(InstallerSandboxTest, DowngradeCheckIsLeftToAPackageManagerThatSettlesVersions) {
    store.add(repository, "web", "2.0-1", 's');
    enginetest::RecordingConfigurator yum;
    yum.settling = true;
    PlannedInstaller installer(&repository, stages, trace, &yum);
    Package* older = store.add(repository, "web", "1.9-1", 'b');
    installer.plan = {older};
    installer.resolveDependencies();
    installer.checkPackages();
    // The older package goes on to the package manager's transaction.
    installer.install();
    EXPECT_THAT(trace, ::testing::Contains("group web"));
    EXPECT_EQ(older->getType(), 's');
}

TEST_F(InstallerSandboxTest, StagesRunInOrderAndAFailureStopsWhereItHappens) {
    // The trace of a run in which nothing fails: download, start step, extension removal, the
    // bootstrapper's group, prep actions, the plan's groups, post actions and extension
    // installation. The "2" is the size of the list that RecordingStages was given.
    const Trace all = {"download",
                       "step install_start: Installing packages",
                       "remove extensions of 2",
                       "group boot",
                       "actions prep",
                       "group a",
                       "group b",
                       "actions post",
                       "install extensions of 2"};
    struct Case {
        const char* name;
        // A sequence of actions, or "download".
        const char* failingSequence;
        // The group that starts with a package of this name throws from executeGroup.
        const char* failingGroup;
        Trace trace;
        std::string error;
        // Packages recorded as installed afterwards.
        std::string state;
    } cases[] = {
        {"success", "", "", all, "", "boot:s a:s b:s "},
        {"the download fails: nothing else runs",
         "download",
         "",
         {},
         "the update server is gone\n",
         "boot:b a:b b:b "},
        {"prep actions fail: no package is touched and nothing is rolled back",
         "prep",
         "",
         {all.begin(), all.begin() + 5},
         "An error occurred during performing of installation PREP actions (see log for details). "
         "Installation "
         "was rolled back.\n",
         "boot:s a:b b:b "},
        {"the transaction fails: the pkgs rollback actions run, post does not",
         "",
         "b",
         {"download", "step install_start: Installing packages", "remove extensions of 2", "group boot",
          "actions prep", "group a", "group b", "actions pkgs rollback"},
         "transaction of b failed\n",
         "boot:s a:s b:b "},
        {"post actions fail: the packages stay installed",
         "post",
         "",
         {all.begin(), all.begin() + 8},
         "An error occurred during performing of installation POST actions (see log for details).\n",
         "boot:s a:s b:s "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Repository run;
        Trace lines;
        RecordingStages recording(lines);
        // An empty string means nothing fails. "download" also lands in failing, but only
        // performActions consults that set; the download failure itself comes from
        // failingDownload.
        if (*c.failingSequence)
            recording.failing.insert(c.failingSequence);
        PlannedInstaller installer(&run, recording, lines);
        // The bootstrapper's group runs before the prep actions, as the trace shows.
        installer.bootstrapper = {store.add(run, "boot", "1.0", 'b')};
        installer.plan = {store.add(run, "a", "1.0", 'b'), store.add(run, "b", "1.0", 'b')};
        installer.failingGroup = c.failingGroup;
        installer.failingDownload = std::string(c.failingSequence) == "download";
        installer.resolveDependencies();
        // An empty expected error means the run must complete.
        if (c.error.empty()) {
            EXPECT_NO_THROW(installer.install());
        } else {
            testsupport::ErrorFacts facts = testsupport::caught([&] { installer.install(); });
            EXPECT_EQ(c.error, facts.text);
        }
        // On failure the trace stops where the failure happened. For example, the prep failure
        // ends at "actions prep", the first five lines.
        EXPECT_EQ(c.trace, lines);
        // Built like repositoryState, but from the case's repository.
        std::string state;
        for (const Package* package : run.getPackages())
            state += package->getName().str() + ":" + package->getType() + " ";
        EXPECT_EQ(c.state, state);
    }
}

// A run that fails or is stopped before a step that changes the system has changed nothing: the download,
// the bootstrapper packages that do not arrive though actions of the "prep" stage would follow, and whatever
// goes before the first package transaction. An extension package removed, the first action of the "prep"
// stage, a transaction begun, the "post" stage, or stages that an earlier run did before the one the
// installation goes on from, may have changed it.
TEST_F(InstallerSandboxTest, ChangesBeginWithTheFirstStepThatChangesTheSystem) {
    const struct {
        const char* name;
        const char* from;
        bool prepActions;
        bool extensionsToRemove;
        bool bootstrapper;
        bool packages;
        bool failingDownload;
        const char* failingArrival;
        const char* failingSequence;
        const char* failingGroup;
        // The value mayHaveChangedSystem is expected to report after installFrom.
        bool changed;
    } cases[] = {
        {"the download fails", "prep", true, false, true, true, true, "", "", "", false},
        {"the bootstrapper's packages do not arrive", "prep", true, false, true, true, false, "boot", "", "",
         false},
        {"the bootstrapper's packages do not arrive after an extension package went", "prep", false, true,
         true, true, false, "boot", "", "", true},
        {"the first transaction fails", "prep", false, false, false, true, false, "", "", "a", true},
        {"the bootstrapper's transaction fails", "prep", false, false, true, true, false, "", "", "boot",
         true},
        {"the prep stage's actions fail", "prep", true, false, false, true, false, "", "prep", "", true},
        {"the post actions of a plan without packages fail", "prep", false, false, false, false, false, "",
         "post", "", true},
        {"the download fails, going on from the packages", "pkgs", false, false, false, true, true, "", "",
         "", true},
    };
    // For example, when the first transaction fails at group a (from "prep", with no
    // bootstrapper), changed is true. When the download fails with the same start, nothing has
    // changed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Repository run;
        Trace lines;
        RecordingStages recording(lines);
        // prepActions decides what hasActions("prep") returns, and extensionsToRemove decides what
        // removesExtensions returns.
        recording.prepActions = c.prepActions;
        recording.extensionsToRemove = c.extensionsToRemove;
        if (*c.failingSequence)
            recording.failing.insert(c.failingSequence);
        PlannedInstaller installer(&run, recording, lines);
        if (c.bootstrapper)
            installer.bootstrapper = {store.add(run, "boot", "1.0", 'b')};
        if (c.packages)
            installer.plan = {store.add(run, "a", "1.0", 'b')};
        installer.failingGroup = c.failingGroup;
        installer.failingDownload = c.failingDownload;
        // installPackages throws before the base class runs when the list starts with this name,
        // for example the bootstrapper's list "boot".
        installer.failingArrival = c.failingArrival;
        installer.resolveDependencies();
        // Resolving alone never counts as a change.
        EXPECT_FALSE(installer.mayHaveChangedSystem());
        // The error is swallowed; only the flag matters here.
        try {
            installer.installFrom(c.from);
        } catch (const error&) {
        }
        EXPECT_EQ(installer.mayHaveChangedSystem(), c.changed);
    }
}

TEST_F(InstallerSandboxTest, AGroupOfAnUnknownPackageKindIsRefusedAndReported) {
    PlannedInstaller installer(&repository, stages, trace);
    // The base class's executeGroup gets the package. PackageStore makes a plain Package, which
    // the base class rejects as an unknown kind.
    installer.recordGroups = false;
    installer.plan = {store.add(repository, "plain", "1.0", 'b')};
    installer.resolveDependencies();
    testsupport::ErrorFacts facts =
        testsupport::caught([&] { installer.installPackages(installer.getPackages()); });
    EXPECT_EQ("Internal error in Installer, line 251: unknown package type.\n", facts.text);
    EXPECT_EQ(3, facts.e_class);
    // The shared report text receives the failure block, with an empty command line and return
    // code -1.
    EXPECT_NE(std::string::npos,
              ReportText::text().find("Rpm failed to install packages:\n"
                                      "Error: Internal error in Installer, line 251: unknown "
                                      "package type.\n\n"
                                      "Command line: \n"
                                      "Return code: -1\n"
                                      "Output:\n"));
    // Only the progress step of the package that was attempted is recorded, and no group line.
    EXPECT_EQ((Trace{"step install_install_package: Installing the package plain-1.0.noarch"}), trace);
}

// A product of `size` packages drawn from a seed: requirements on other packages of the product
// (cycles included), on capabilities that two packages provide, and on installed libraries; the plan
// lists the packages in a shuffled order.
cpkgs_t randomProduct(Repository& repository, PackageStore& store, unsigned seed, int size) {
    // A linear congruential step taken from the high bits, so one seed always yields the same
    // sequence. Two calls with equal seeds build identical products.
    auto next = [&seed](unsigned range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % range;
    };
    // lib0 to lib4 are on the system, so requirements on them are already met.
    for (int i = 0; i < 5; ++i)
        store.add(repository, "lib" + std::to_string(i), "1.0", 's');
    cpkgs_t plan;
    for (int i = 0; i < size; ++i) {
        std::vector<std::string>
        requires;
        // Each package gets between zero and three requirements.
        for (unsigned n = next(4); n > 0; --n) {
            switch (next(3)) {
            case 0:
                // Any package of the product, including itself or one added later, which makes
                // cycles possible.
                requires
                .push_back("p" + std::to_string(next(size)));
                break;
            case 1:
                // A capability index in 0..size/4.
                requires
                .push_back("cap" + std::to_string(next(size / 4 + 1)));
                break;
            default:
                requires
                .push_back("lib" + std::to_string(next(5)));
            }
        }
        // Consecutive pairs share a capability, index i/2 % (size/4+1). For size 40 there are 11
        // capabilities: p0 and p1 provide cap0, and so do p22 and p23.
        Package* package = store.add(repository, "p" + std::to_string(i), "1.0", 'b', requires);
        package->addProvide("cap" + std::to_string(i / 2 % (size / 4 + 1)));
        // Inserting at a random position in 0..plan.size() shuffles the plan.
        plan.insert(plan.begin() + next(plan.size() + 1), package);
    }
    return plan;
}

// The groups as formed with a fresh resolver for every package of every walk, the installation's
// resolver answers kept for none, and every walk from its start.
Trace groupsResolvedAfresh(Repository& run, const cpkgs_t& plan) {
    // A separate repository holding the plan and the installed packages of run, with its
    // requirements resolved, so the resolver sees only these.
    Repository tiny;
    for (const Package* package : plan)
        tiny.addPackage(const_cast<Package*>(package), nullptr);
    for (Package* package : run.getPackages())
        if (package->getType() == 's')
            tiny.addPackage(package, nullptr);
    tiny.resolveRequires();
    // A new PkgManager is built for every query, so no answers are kept between queries. The
    // packages found for the given one are collected in needed.
    auto needs = [&](const Package* package) {
        cpkgs_t needed;
        PkgManager resolver(&tiny, &needed, false);
        resolver.setOsArch("x86_64");
        resolver.setSolutionLevel(5);
        resolver.addRequested(plan);
        resolver.findRequiredFor(package);
        return needed;
    };
    auto installed = [](const Package* p) { return p->getType() == 's'; };
    Trace groups;
    // The loop ends once every plan package is installed ('s'). Otherwise the first outstanding
    // package starts a new walk.
    for (;;) {
        auto first = std::find_if(plan.begin(), plan.end(), [&](const Package* p) { return !installed(p); });
        if (first == plan.end())
            return groups;
        cpkgs_t group{*first};
        for (bool stepReady = false;; stepReady = true) {
            bool ready = false;
            // The index loop also visits members appended during the pass. For the chain a→b→c the
            // group grows {a}, {a,b}, {a,b,c}; c needs nothing outstanding, so the group becomes
            // {c} and is ready.
            for (size_t index = 0; index < group.size(); ++index) {
                const Package* current = group[index];
                const cpkgs_t needed = needs(current);
                bool more = false;
                for (const Package* p : needed)
                    if (p != current && !installed(p)) {
                        more = true;
                        if (std::find(group.begin(), group.end(), p) == group.end())
                            group.push_back(p);
                    }
                if (!more) {
                    group = {current};
                    ready = true;
                }
            }
            // When no member is ready after the first pass, all of them depend on something
            // outstanding. Only the last one added is kept and walked once more, and the set
            // collected on that second pass is the group.
            if (ready || stepReady)
                break;
            group.erase(group.begin(), group.end() - 1);
        }
        groups.push_back("group " + enginetest::names(group));
        for (const Package* member : group)
            const_cast<Package*>(member)->setType('s');
    }
}

// Each seed builds the same product twice: in fresh for the reference groups, and in run for the
// installer. The installer's recorded groups must match the reference. The two traces name the
// seed and size of a failing case.
TEST_F(InstallerSandboxTest, KeptAnswersAndResumedWalksFormTheSameGroupsAsFreshOnes) {
    for (int size : {40, 120})
        for (unsigned seed : {4u, 16u, 32u, 42u}) {
            SCOPED_TRACE(seed);
            SCOPED_TRACE(size);
            Repository fresh;
            const cpkgs_t freshPlan = randomProduct(fresh, store, seed, size);
            const Trace expected = groupsResolvedAfresh(fresh, freshPlan);

            Repository run;
            Trace lines;
            RecordingStages recording(lines);
            PlannedInstaller installer(&run, recording, lines);
            installer.plan = randomProduct(run, store, seed, size);
            installer.resolveDependencies();
            installer.installPackages(installer.getPackages());
            EXPECT_EQ(expected, lines);
        }
}

} // namespace
