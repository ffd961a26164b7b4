// The resolver on random universes and on the small universes they turned up: every plan it
// returns must hold together, every failure must be a classified dependency error.
#include "common/packages/DependencyLogical.h"
#include "common/packages/PkgManager.h"
#include "common/runtime/Log.h"
#include "common/runtime/error.h"
#include "tests/common/packages/RandomUniverse.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The failure that blames no package of its own.
const char* const dependencyProblems =
    "Unable to install the selected components because of package dependency problems.";

// Directory whose .scenario files fixtureFiles() lists and UniversesOfFoundFaults replays.
const std::string randomFixtures = std::string(MOXEL_SOURCE_DIR) + "/tests/fixtures/resolver/random/";

// failed and failure are set only when resolving threw. found holds either the violations of a
// returned plan or the fault of the failure itself, so an empty found means there is nothing to
// report.
struct Result {
    bool failed = false;
    error failure;
    std::vector<universe::Violation> found;
};

// The caller's sequence on a scenario, and what is wrong with its outcome.
Result resolve(const universe::Scenario& scenario, bool removeTree) {
    // Loaded builds the repository and the start packages from the scenario. plan starts as a copy
    // of the start list and is the list the manager appends to.
    universe::Loaded loaded(scenario);
    Result result;
    cpkgs_t plan = loaded.start;
    // A scenario whose requested names match no package, as minimize can produce by dropping
    // packages, counts as neither a failure nor a fault, so such a reduction is never kept.
    if (plan.empty())
        return result;
    // The third argument allows removals; the caller passes the same value it stored in
    // scenario.allowErasing.
    PkgManager manager(&loaded.repository, &plan, removeTree);
    manager.setOsArch("x86_64");
    // Every start package is also requested, so none of them may be replaced or removed.
    manager.addRequested(loaded.start);
    try {
        // blackListUnresolved runs before findNecessaryPackages, the same order PkgManagerTest's
        // resolve() uses.
        manager.blackListUnresolved();
        manager.findNecessaryPackages(false);
        std::vector<std::string> requested;
        for (const Package* package : loaded.start)
            requested.push_back(package->getName().str());
        // The returned plan is checked against the whole repository and the requested names, not
        // only against the start packages.
        result.found = universe::violations(loaded.repository, plan, requested);
    } catch (const error& e) {
        result.failed = true;
        result.failure = e;
        // Any error class other than dependencies is itself a fault, whatever its text.
        if (e.getClass() != error::dependencies)
            result.found.push_back({"", "unclassified failure: " + e.getText()});
        // Only a failure that names its package may come without a problem report.
        else if (manager.getProblems().empty() && e.getText().find(dependencyProblems) != std::string::npos)
            result.found.push_back({"", "failure without explanation: " + e.getText()});
    }
    return result;
}

// Drops packages, relations and requested names one at a time while the fault stays.
universe::Scenario minimize(universe::Scenario scenario,
                            const std::function<bool(const universe::Scenario&)>& fails) {
    // Greedy reduction to a fixed point. Each round tries every package, then every relation of
    // every package, then every requested name, and keeps any deletion after which fails() still
    // holds. Rounds repeat until one changes nothing.
    for (bool progress = true; progress;) {
        progress = false;
        for (size_t i = 0; i < scenario.packages.size(); ++i) {
            universe::Scenario smaller = scenario;
            smaller.packages.erase(smaller.packages.begin() + i);
            if (fails(smaller)) {
                scenario = smaller;
                progress = true;
                // The erase moved the next element into index i, so i is stepped back to test that
                // index again. At i = 0 the unsigned value wraps and the loop's ++i brings it back
                // to 0. Example: with packages [a, b, c], dropping b leaves [a, c], and index 1 is
                // tried again, now holding c.
                --i;
            }
        }
        for (size_t i = 0; i < scenario.packages.size(); ++i)
            for (size_t r = 0; r < scenario.packages[i].relations.size(); ++r) {
                universe::Scenario smaller = scenario;
                auto& relations = smaller.packages[i].relations;
                relations.erase(relations.begin() + r);
                if (fails(smaller)) {
                    scenario = smaller;
                    progress = true;
                    --r;
                }
            }
        // size() > 1 keeps at least one requested name, so a reduction never ends with nothing
        // asked for.
        for (size_t i = 0; scenario.request.size() > 1 && i < scenario.request.size(); ++i) {
            universe::Scenario smaller = scenario;
            smaller.request.erase(smaller.request.begin() + i);
            if (fails(smaller)) {
                scenario = smaller;
                progress = true;
                --i;
            }
        }
    }
    return scenario;
}

class PkgManagerRandomTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("LC_ALL", "C", 1);
        // The resolver's debug lines would cost more than the resolving.
        Log::setFileThreshold(0);
        Log::open_file(dir.file("log"), true);
    }

    testsupport::TempDir dir;
};

TEST_F(PkgManagerRandomTest, PlansOfRandomUniversesHoldTogether) {
    // Every run counts as a plan or a failure. The final check needs plans × 3 > plans + failures,
    // that is, more than a third of the 600 runs must end in a plan: 201 plans out of 600 pass,
    // 200 do not.
    int plans = 0, failures = 0;
    for (unsigned seed = 1; seed <= 300; ++seed) {
        for (bool removeTree : {false, true}) {
            // The scenario is generated again for each mode, so the allowErasing set here belongs
            // to this run only.
            universe::Scenario scenario = universe::generate(seed);
            scenario.allowErasing = removeTree;
            const Result result = resolve(scenario, removeTree);
            // The conditional picks which counter to increment.
            ++(result.failed ? failures : plans);
            if (result.found.empty())
                continue;
            // The smallest universe that still shows the first fault's kind.
            const std::string kind = result.found.front().text.substr(0, result.found.front().text.find(':'));
            // The predicate keeps a reduction only if its first fault has the same kind. For the
            // text "unclassified failure: …", kind is "unclassified failure", and prefix
            // comparison lets the text after the colon change while the universe shrinks.
            const universe::Scenario smallest =
                minimize(scenario, [removeTree, &kind](const universe::Scenario& s) {
                    // A reduction that universe::installedCulprit flags is refused, whatever the
                    // resolver does on it.
                    if (!universe::installedCulprit(s).empty())
                        return false;
                    const Result smaller = resolve(s, removeTree);
                    return !smaller.found.empty() &&
                           smaller.found.front().text.compare(0, kind.size(), kind) == 0;
                });
            // The smallest universe is resolved once more to print its faults next to its text.
            ADD_FAILURE() << "seed " << seed << (removeTree ? " allowing removals" : "") << ":\n"
                          << universe::describe(resolve(smallest, removeTree).found) << "smallest universe:\n"
                          << universe::render(smallest);
        }
    }
    // A resolver that fails every request would pass the checks above without being checked.
    EXPECT_GT(plans * 3, plans + failures);
}

// app requires c0. Each layer-L provider (for example l1p7) provides cL, and the first two layers
// also require the next capability, so each of the 120 providers is a candidate somewhere in the
// c0 → c1 → c2 chain.
TEST_F(PkgManagerRandomTest, TrialsBeyondTheWorkBoundEndInADependencyError) {
    // Three layers of 40 equal providers: every choice is tried in trials nested three deep.
    universe::Scenario scenario;
    universe::Entry app;
    app.name = "app";
    app.version = "1.0";
    app.relations = {{'R', "c0"}};
    scenario.packages.push_back(app);
    for (int layer = 0; layer < 3; ++layer)
        for (int i = 0; i < 40; ++i) {
            universe::Entry provider;
            provider.name = "l" + std::to_string(layer) + "p" + std::to_string(i);
            provider.version = "1.0";
            provider.relations = {{'P', "c" + std::to_string(layer)}};
            if (layer < 2)
                provider.relations.push_back({'R', "c" + std::to_string(layer + 1)});
            scenario.packages.push_back(provider);
        }
    scenario.request = {"app"};
    const Result result = resolve(scenario, false);
    // The expected result is a dependency error with the general text, not a plan and not another
    // error class.
    ASSERT_TRUE(result.failed);
    EXPECT_EQ(result.failure.getClass(), error::dependencies);
    EXPECT_THAT(result.failure.getText(), ::testing::HasSubstr(dependencyProblems));
}

// One requirement with providers of a few names, versions, types and architectures, some of them
// requested, installed, preferred or already chosen: what the resolver makes of it on each level.
class ProviderChoice {
public:
    // Builds a random universe around one requirement on "cap". There are three libs, each
    // installed or an update. There are three provider names p0 to p2, each with one to three
    // versions drawn from few values, so two versions of one name may coincide. Each provider gets
    // a random provide of cap, up to two lib requirements, and a random type and architecture. top
    // requires cap. All draws come from random in a fixed order, so one seed always gives the same
    // universe.
    explicit ProviderChoice(unsigned seed) : random(seed) {
        static const char* const versions[] = {"1.0", "1.2", "2.0"};
        static const char* const arches[] = {"x86_64", "i686", "i586", "noarch"};
        static const char* const provides[] = {"cap", "cap = 1.0", "cap = 2.0"};
        for (int i = 0; i < 3; ++i)
            add("lib" + std::to_string(i), "1.0", pick(2) ? 'u' : 's', "x86_64");
        for (int name = 0; name < 3; ++name) {
            bool installed = false;
            for (size_t v = 0, count = 1 + pick(3); v < count; ++v) {
                // 's' is only drawn while no version of this name is installed yet, so each name
                // has at most one installed version. Otherwise 'b' has one chance in three, else
                // 'u'.
                const Package::type_t type = !installed && pick(4) == 0 ? 's' : (pick(3) == 0 ? 'b' : 'u');
                installed = installed || type == 's';
                Package* provider = add("p" + std::to_string(name), versions[pick(3)], type, arches[pick(4)]);
                provider->addProvide(provides[pick(3)]);
                for (size_t r = pick(3); r > 0; --r)
                    provider->addRequire("lib" + std::to_string(pick(3)));
                providers.push_back(provider);
            }
        }
        top = add("top", "1.0", 'u', "noarch");
        top->addRequire("cap");
        // Runs once after all packages are added, so the lib requirements of the providers find
        // their providers.
        repository.resolveRequires();
        start = {top};
        // Half the seeds also start with a random provider, which plays a package already chosen
        // by the resolver.
        if (pick(2))
            start.push_back(providers[pick(providers.size())]);
        for (const Package* provider : providers)
            if (pick(4) == 0)
                requested.push_back(provider);
        // Half the seeds prefer a provider name. The other half leave preferred empty, and
        // choose() then sets no preference.
        preferred = pick(2) ? "p" + std::to_string(pick(3)) : "";
    }

    // The package chosen for the requirement with its providers in this order, "undecided", the
    // packages black-listed when the choice clashes with a chosen package, or the failure when the
    // choice clashes with a requested one.
    std::string choose(const std::vector<const Package*>& order, int level) {
        // The preferred set is static and shared with every other manager, so it is reset on each
        // call before this universe's preference goes in.
        PkgManager::preferredPackages().clear();
        if (!preferred.empty())
            PkgManager::preferredPackages().insert(preferred);
        // A fresh requirement whose providers are attached in the given order. This order is the
        // only thing that differs between calls with the same level.
        auto requirement = DependencyLogical::create("cap", top);
        for (const Package* provider : order)
            for (const dependency_ptr& provide : provider->getProvides())
                if (requirement->matches(provide.get()))
                    requirement->addProvider(provide);
        // A copy of start, so each call begins from the same plan and leaves the stored start list
        // unchanged.
        cpkgs_t list = start;
        PkgManager manager(&repository, &list, false);
        manager.setOsArch("x86_64");
        manager.addRequested(requested);
        try {
            if (!manager.selectBestResolvers(requirement, level, false))
                return "undecided";
        } catch (const PkgManager::unhappy&) {
            std::string black = "black-listed";
            for (const auto& entry : manager.getBlackList())
                black += " " + universe::print(entry.first);
            return black;
        } catch (const error& e) {
            return "failed: " + e.getText();
        }
        // The provider the resolver appended is last in the list. If nothing was appended, a
        // package in start already met the requirement.
        return list.size() > start.size() ? universe::print(list.back()) : "already chosen";
    }

    // Draws from the same engine as the construction, so each call gives a new permutation, and
    // the whole test stays determined by the seed.
    std::vector<const Package*> shuffled() {
        std::vector<const Package*> order(providers.begin(), providers.end());
        std::shuffle(order.begin(), order.end(), random);
        return order;
    }

    std::string describe() const {
        std::ostringstream out;
        for (const Package* provider : providers) {
            out << universe::print(provider) << " ~" << provider->getType();
            for (const dependency_ptr& provide : provider->getProvides())
                out << " | P:" << universe::print(*provide);
            for (const dependency_ptr& requirement : provider->getRequires())
                out << " | R:" << universe::print(*requirement);
            out << "\n";
        }
        out << "chosen already:";
        for (const Package* package : start)
            out << " " << universe::print(package);
        out << "\nrequested:";
        for (const Package* package : requested)
            out << " " << universe::print(package);
        out << "\npreferred: " << preferred << "\n";
        return out.str();
    }

private:
    // Uniform in [0, n − 1]. n must be at least 1, and every call here passes 2 or more, since
    // providers holds at least three packages.
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); }

    // Every package gets its self-provide before it joins the repository, as
    // packagetest::makePackage does for packages outside one.
    Package* add(const std::string& name, const char* version, Package::type_t type, const char* arch) {
        owned.push_back(std::make_unique<Package>(name, version));
        Package* package = owned.back().get();
        package->setType(type);
        package->setArch(arch);
        package->addProvide(package->getSelfProvide());
        repository.addPackage(package, nullptr);
        return package;
    }

    // Shared by pick() and shuffled(), so the order of those calls fixes every value drawn.
    std::mt19937 random;
    std::vector<std::unique_ptr<Package>> owned;
    Repository repository;
    std::vector<Package*> providers;
    Package* top = nullptr;
    cpkgs_t start;
    cpkgs_t requested;
    std::string preferred;
};

// For each seed and each level 1 to 5, the result for the first shuffle is the reference, and five
// further shuffles must give the same text. After the first difference the level stops, so one
// universe reports one mismatch per level.
TEST_F(PkgManagerRandomTest, ChosenProviderDoesNotDependOnTheOrderOfCandidates) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        ProviderChoice choice(seed);
        for (int level = 1; level <= 5; ++level) {
            const std::vector<const Package*> first = choice.shuffled();
            const std::string expected = choice.choose(first, level);
            for (int permutation = 0; permutation < 5; ++permutation) {
                const std::vector<const Package*> order = choice.shuffled();
                const std::string chosen = choice.choose(order, level);
                if (chosen == expected)
                    continue;
                ADD_FAILURE() << "seed " << seed << ", level " << level << ": " << expected << " for "
                              << ::testing::PrintToString(universe::printAll(first)) << ", " << chosen
                              << " for " << ::testing::PrintToString(universe::printAll(order)) << "\n"
                              << choice.describe();
                break;
            }
        }
    }
    // Clears the static preference left by the last choose() call, so later tests start without
    // one.
    PkgManager::preferredPackages().clear();
}

// Takes names longer than the 9 characters of ".scenario" that end in it, so a file named only
// ".scenario" is left out. The names are sorted because readdir returns them in no fixed order. A
// missing directory gives an empty list, which the test asserts against.
std::vector<std::string> fixtureFiles() {
    std::vector<std::string> files;
    if (DIR* dir = opendir(randomFixtures.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 9 && name.compare(name.size() - 9, 9, ".scenario") == 0)
                files.push_back(name);
        }
        closedir(dir);
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Each found universe must resolve without faults. A scenario's expect field additionally pins a
// plan or a failure; any other value checks only the faults.
TEST_F(PkgManagerRandomTest, UniversesOfFoundFaults) {
    const std::vector<std::string> files = fixtureFiles();
    ASSERT_FALSE(files.empty());
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const universe::Scenario scenario = universe::parseFile(randomFixtures + file);
        const Result result = resolve(scenario, scenario.allowErasing);
        EXPECT_EQ(universe::describe(result.found), "");
        if (scenario.expect == "plan") {
            EXPECT_FALSE(result.failed) << result.failure.getText();
        } else if (scenario.expect == "failure") {
            EXPECT_TRUE(result.failed);
        }
    }
}

} // namespace
