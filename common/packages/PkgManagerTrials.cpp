/*
 * Runs trial resolutions in nested resolvers to compare alternatives. predict adds one candidate
 * to the current necessary list; resolvesWithout restarts from the start packages with one package
 * black-listed. preResolve and selectBlackPackage then rank the outcomes by the packages removed
 * and installed. All nested resolvers share their creator's TrialBook, which caches outcomes under
 * a digest key and counts work against a bound scaled to the repository size. Trials nest at most
 * maxTrialDepth deep; past the bound a nested resolver throws exhausted up to the outermost one,
 * whose giveUp reports the problem as unsolved.
 */
#include "common/packages/PkgManager.h"

#include "common/packages/Package.h"
#include "common/packages/PkgManagerInternal.h"
#include "common/packages/Repository.h"
#include "common/runtime/Log.h"
#include "common/runtime/error.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace {

// One more level of '#' on the log lines of a trial resolution, also when it fails.
class ResolverDepth {
public:
    // Raising the depth here and lowering it in the destructor keeps the depth balanced even when
    // the trial throws.
    ResolverDepth() { Log::setResolverDepth(Log::getResolverDepth() + 1); }
    ResolverDepth(const ResolverDepth&) = delete;
    ResolverDepth& operator=(const ResolverDepth&) = delete;
    ~ResolverDepth() { Log::setResolverDepth(Log::getResolverDepth() - 1); }
};

// A trial's key: two independent 64-bit digests of its kind, its start list, its black list and
// the package it adds; lists of a thousand packages need not be kept for each trial.
std::pair<uint64_t, uint64_t> trialKey(int kind, const cpkgs_t& start, const PkgManager::black_list_t& black,
                                       const Package* extra) {
    // The two halves use different seeds and multipliers, so equal keys need both digests to
    // collide. The kind seeds both halves, so a prediction and an exclusion over the same lists
    // get different keys.
    uint64_t first = 0xcbf29ce484222325ULL ^ static_cast<uint64_t>(kind);
    uint64_t second = 0x9e3779b97f4a7c15ULL + static_cast<uint64_t>(kind);
    auto mix = [&first, &second](const void* pointer) {
        const uint64_t value = reinterpret_cast<uintptr_t>(pointer);
        first = (first ^ value) * 0x100000001b3ULL;
        second = (second + value) * 0xff51afd7ed558ccdULL;
        second ^= second >> 33;
    };
    for (const Package* package : start)
        mix(package);
    // Null separators between the parts keep a start list {p} with black list {q} apart from a
    // start list {p, q} with an empty black list.
    mix(nullptr);
    for (const auto& entry : black)
        mix(entry.first);
    mix(nullptr);
    mix(extra);
    return {first, second};
}

} // namespace

using namespace resolver;

// Shared by a resolver and every trial beneath it, so the work bound and the outcome cache span
// the whole search. The bound is workPerPackage per repository package and never less than
// minWork.
struct PkgManager::TrialBook {
    explicit TrialBook(size_t packages)
        : maxWork(std::max<uint64_t>(PkgManager::minWork, PkgManager::workPerPackage * packages)) {}

    const uint64_t maxWork;
    uint64_t work = 0;
    // Keyed by digests of the kind of trial and its start list, black list and extra package.
    std::map<std::pair<uint64_t, uint64_t>, TrialOutcome> outcomes;
};

struct PkgManager::Trial {
    Trial(const PkgManager& creator, cpkgs_t start)
        : repository(*creator.repository), list(std::move(start)),
          manager(&repository, &list, creator.removeTree) {
        manager.blackList = creator.blackList;
        manager.os_arch = creator.os_arch;
        manager.installedNames = creator.installedNames;
        manager.book = creator.book;
        manager.trialDepth = creator.trialDepth + 1;
        // A list that goes on from the creator's starts from a copy of its index.
        const cpkgs_t& known = *creator.necessaryList;
        // The index is copied and pointed at the new list only when the creator's necessary list
        // is a prefix of it, as in predict, which appends one package; otherwise no index is
        // copied.
        if (list.size() >= known.size() && std::equal(known.begin(), known.end(), list.begin())) {
            manager.necessaryIndex = std::make_unique<NecessaryIndex>(creator.necessary());
            manager.necessaryIndex->list = &list;
        }
    }

    // False when the resolution ended with a dependency error; other errors pass on.
    bool run(bool predict, Statistics& statistics, std::string* failure) {
        // Only dependency errors become a false result with their text; statistics are filled only
        // on success.
        ResolverDepth depth;
        try {
            manager.findNecessaryPackages(predict);
            manager.getStatistics(statistics);
            return true;
        } catch (const error& e) {
            if (e.getClass() != error::dependencies)
                throw;
            if (failure)
                *failure = e.getText();
            return false;
        }
    }

    // Declared before manager: members are built in declaration order, and manager is handed the
    // addresses of these two.
    Repository repository;
    cpkgs_t list;
    PkgManager manager;
};

// At maxTrialDepth or deeper, no further trial runs, and callers fall back to choices that need
// none.
bool PkgManager::mayTry() const {
    if (trialDepth < maxTrialDepth)
        return true;
    Log::stream(3, true) << "      trials nest " << maxTrialDepth << " deep already: no trial here";
    return false;
}

// Made at the first need and sized by the repository's package count at that moment.
PkgManager::TrialBook& PkgManager::trialBook() {
    if (!book)
        book = std::make_shared<TrialBook>(repository->getPackages().size());
    return *book;
}

// Each call counts one unit against the shared book. Past maxWork a nested resolver throws
// exhausted, and the outermost resolver gives up itself.
void PkgManager::countWork() {
    TrialBook& counted = trialBook();
    if (++counted.work > counted.maxWork) {
        if (trialDepth > 0)
            throw exhausted();
        giveUp();
    }
}

// The message reports the bound, maxWork, as the number of packages examined.
void PkgManager::giveUp() {
    const std::string why = "The resolver examined " + std::to_string(book->maxWork) +
                            " packages without finding a solution; giving up.";
    failUnsolved(why.c_str());
}

// An exhausted from any deeper level arrives here; at depth 0 the bound becomes this resolver's
// own unsolved error.
bool PkgManager::runTrial(Trial& trial, bool predict, TrialOutcome& outcome) {
    try {
        return trial.run(predict, outcome.statistics, &outcome.failure);
    } catch (const exhausted&) {
        // Only the resolver that started the trials turns the bound into its error.
        if (trialDepth > 0)
            throw;
        giveUp();
    }
}

// Resolves the current necessary list plus candidate in prediction mode. The result is stored
// under kind 1 with that list, the black list and candidate, so the same comparison under the same
// state runs only once.
PkgManager::TrialOutcome PkgManager::predict(const Package* candidate) {
    auto& outcomes = trialBook().outcomes;
    const auto key = trialKey(1, *necessaryList, blackList, candidate);
    auto known = outcomes.find(key);
    if (known != outcomes.end())
        return known->second;
    cpkgs_t list = *necessaryList;
    list.push_back(candidate);
    Trial trial(*this, std::move(list));
    TrialOutcome outcome;
    outcome.resolved = runTrial(trial, true, outcome);
    outcomes.emplace(key, outcome);
    return outcome;
}

// Resolves from the start packages with excluded black-listed for reason, cached under kind 2. A
// failure is logged after failedLine on each call, cached or not.
bool PkgManager::resolvesWithout(const Package* excluded, const reason_ptr& reason, Statistics& statistics,
                                 const char* failedLine) {
    auto& outcomes = trialBook().outcomes;
    const auto key = trialKey(2, startPackages, blackList, excluded);
    auto known = outcomes.find(key);
    if (known == outcomes.end()) {
        Trial trial(*this, startPackages);
        trial.manager.addBlackPackage(excluded, reason);
        TrialOutcome outcome;
        outcome.resolved = runTrial(trial, false, outcome);
        known = outcomes.emplace(key, outcome).first;
    }
    statistics = known->second.statistics;
    if (!known->second.resolved)
        Log::stream(3, true) << failedLine << known->second.failure;
    return known->second.resolved;
}

// Returns 1 to prefer currBest, -1 to prefer currTest and 0 for no preference. A non-zero
// soleHolderWins result decides first; when both resolve, fewer updateRemove wins, then fewer
// updateInstall. Example: with removals 2 and 2 and installs 3 and 5, the result is 1.
int PkgManager::preResolve(const Package* currBest, const Package* currTest) {
    if (!mayTry())
        return 0;
    const TrialOutcome best = predict(currBest);
    const TrialOutcome test = predict(currTest);
    if (int v = soleHolderWins(best.resolved, test.resolved,
                               "      select currBest by resolving of currTest branch error.",
                               "      reject currBest by resolving of branch error."))
        return v;
    if (!best.resolved)
        return 0; // neither branch resolves
    const Statistics& bestStatistics = best.statistics;
    const Statistics& testStatistics = test.statistics;
    if (bestStatistics.updateRemove < testStatistics.updateRemove) {
        Log::stream(3, true) << "      select currBest: less packages to remove.";
        return 1;
    }
    if (bestStatistics.updateRemove > testStatistics.updateRemove) {
        Log::stream(3, true) << "      reject currBest: more packages to remove.";
        return -1;
    }
    if (bestStatistics.updateInstall < testStatistics.updateInstall) {
        Log::stream(3, true) << "      select currBest: less packages to install.";
        return 1;
    }
    if (bestStatistics.updateInstall > testStatistics.updateInstall) {
        Log::stream(3, true) << "      reject currBest: more packages to install.";
        return -1;
    }
    return 0;
}

// Returns 1 when a should stay, 0 when b should stay, and 2 when neither can. A requested package
// always stays. Otherwise the branch keeping a (b excluded) is set against the branch keeping b: a
// failing branch loses its package, fewer totalRemove keeps its package, and more totalInstall
// drops its package. Ties go to orderedBefore(b, a). Example: with removals 1 and 1 and installs 4
// and 2, the result is 0.
int PkgManager::selectBlackPackage(const Package* a, const Package* b, const reason_ptr& reason) {
    const bool aRequested = isRequested(a);
    const bool bRequested = isRequested(b);
    if (aRequested && bRequested) {
        Log::stream(1, true) << "selectBlackPackage: both packages is requested to be installed";
        return 2;
    }
    if (aRequested) {
        Log::stream(3, true) << "  selectBlackPackage: package " << *a << " is requested to install";
        return 1;
    }
    if (bRequested) {
        Log::stream(3, true) << "  selectBlackPackage: package " << *b << " is requested to install";
        return 0;
    }
    Log::stream(3, true) << "selectBlackPackage: " << *a << " or " << *b << ": select with pre-resolving";

    // With no room for trials, the choice falls straight to orderedBefore.
    if (!mayTry()) {
        Log::stream(3, true) << "  selectBlackPackage: compare by index.";
        return orderedBefore(b, a) ? 1 : 0;
    }
    Statistics firstStatistics;
    const bool firstFailed =
        !resolvesWithout(b, reason, firstStatistics, "Resolving fake1 ends with error: ");
    Statistics secondStatistics;
    const bool secondFailed =
        !resolvesWithout(a, reason, secondStatistics, "Resolving fake2 ends with error: ");

    if (firstFailed && secondFailed) {
        Log::stream(2, true) << "selectBlackPackage: both branch of resolving ends with error";
        return 2;
    }
    if (firstFailed) {
        Log::stream(3, true) << "  selectBlackPackage: resolving with " << *a << " ends with error.";
        return 0;
    }
    if (secondFailed) {
        Log::stream(3, true) << "  selectBlackPackage: resolving with " << *b << " ends with error.";
        return 1;
    }
    if (firstStatistics.totalRemove < secondStatistics.totalRemove) {
        Log::stream(3, true) << "  selectBlackPackage: with " << *a << " less packages to remove.";
        return 1;
    }
    if (secondStatistics.totalRemove < firstStatistics.totalRemove) {
        Log::stream(3, true) << "  selectBlackPackage: with " << *b << " less packages to remove.";
        return 0;
    }
    if (firstStatistics.totalInstall > secondStatistics.totalInstall) {
        Log::stream(3, true) << "  selectBlackPackage: with " << *a << " great packages to install.";
        return 0;
    }
    if (secondStatistics.totalInstall > firstStatistics.totalInstall) {
        Log::stream(3, true) << "  selectBlackPackage: with " << *b << " great packages to install.";
        return 1;
    }
    Log::stream(3, true) << "  selectBlackPackage: compare by index.";
    return orderedBefore(b, a) ? 1 : 0;
}
