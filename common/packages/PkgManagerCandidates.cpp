/*
 * Chooses which package satisfies a dependency and adds it to the necessary list.
 * selectBestResolvers drops black matches, then bestProvider picks in two stages. Within each
 * package name, cmpPriority ranks by request status, version, directory type, architecture and
 * remote source. Across names, smartGravity applies the criteria of the given level. Below level 5
 * a tie across names yields no choice, so the dependency stays unresolved at that level; from
 * level 5 ties go to the earliest in repository order. Comparisons return positive to keep the
 * current best and negative to take the tested package.
 */
#include "common/packages/PkgManager.h"

#include "common/packages/DependencyLogical.h"
#include "common/packages/FunctionTracer.h"
#include "common/packages/Package.h"
#include "common/packages/PkgManagerInternal.h"
#include "common/packages/Repository.h"
#include "common/packages/Source.h"
#include "common/runtime/Log.h"
#include "common/runtime/error.h"

#include <cstring>
#include <vector>

namespace {

// Reduces versionCompare results to -1, 0 or 1 so they can be returned directly as verdicts.
int sign(int value) {
    return value > 0 ? 1 : (value < 0 ? -1 : 0);
}

} // namespace

using namespace resolver;

// Returns true when the dependency is settled: already resolved (unless force), ignored, or given
// a provider that was added. Returns false when bestProvider leaves it undecided at this level.
// With no non-black match and no ignore rule, it never returns, because
// blackListMasterAndThrowUnhappy always throws.
bool PkgManager::selectBestResolvers(const dependency_ptr& dependency, int level, bool force) {
    FunctionTracer trace([&] { return "selectBestResolvers: resolve '" + text(*dependency) + "'"; });
    if (!force && resolvedDeps.count(dependency)) {
        Log::stream(3, true) << "selectBestResolvers: resolve '" << *dependency
                             << "': is already resolved, skipped.";
        return true;
    }
    const Package* owner = dependency->getMaster();
    Log::stream(3, true) << "selectBestResolvers: resolve '" << *dependency << "' from "
                         << owner->getFileName() << " ~" << owner->getType() << " on level " << level << ":";

    std::vector<Candidate> candidates;
    const std::vector<Match> matches = matchesOf(*dependency);
    // index keeps the position in matches, so earlier can still order candidates that share a
    // repository position.
    for (size_t index = 0; index < matches.size(); ++index) {
        if (isBlack(matches[index].package)) {
            Log::stream(3, true) << " skip.";
            continue;
        }
        candidates.push_back({matches[index].package, matches[index].provide.get(), index});
    }
    if (candidates.empty()) {
        if (isIgnoredRequirement(text(*dependency)))
            return true;
        blackListMasterAndThrowUnhappy(dependency);
    }
    const Package* chosen = bestProvider(dependency, candidates, level);
    if (!chosen) {
        Log::stream(3, true) << "selectBestResolvers: can't resolve '" << *dependency << "' on this level ("
                             << level << ")";
        return false;
    }
    Log::stream(3, true) << "  package " << *chosen << " is scheduled for addition to necessaryList";
    // Marked resolved before the package is added, so the mark stays if appendNecessaryPackage
    // throws.
    resolvedDeps.insert(dependency);
    try {
        appendNecessaryPackage(chosen);
    } catch (const error&) {
        Log::stream(1, true) << "Could not add package " << *chosen << "to the list of required packages.";
        throw;
    }
    return true;
}

// Compares repository position, then position among the matches. Every candidate has its own
// index, so no two candidates compare equal and the tie-break is total.
bool PkgManager::earlier(const Candidate& a, const Candidate& b) const {
    const size_t pa = repository->positionOf(a.package);
    const size_t pb = repository->positionOf(b.package);
    return pa != pb ? pa < pb : a.index < b.index;
}

void PkgManager::logPair(const Candidate& best, const Candidate& test) {
    Log::stream(3, true) << "  currBest: " << *best.package << " ~" << best.package->getType()
                         << " (provides '" << *best.provide << "')";
    Log::stream(3, true) << "    currTest: " << *test.package << " ~" << test.package->getType()
                         << " (provides '" << *test.provide << "')";
}

const Package* PkgManager::bestProvider(const dependency_ptr& dependency,
                                        const std::vector<Candidate>& candidates, int level) {
    // The best of each name first, so that the newest of a name wins whatever other names offer;
    // each choice below is a strict weak order, and equal candidates are told apart by their place
    // in the repository: the best does not depend on the order of the candidates.
    struct Name {
        PooledString name;
        bool withBuild;
        Candidate best;
    };
    std::vector<Name> names;
    // Linear lookup by name. The first loop below creates an entry for every name, so the second
    // loop's dereference always finds one.
    auto nameOf = [&names](const Package* package) -> Name* {
        for (Name& name : names)
            if (name.name == package->getName())
                return &name;
        return nullptr;
    };
    // withBuild turns true when any candidate of the name has type 'b'. cmpPriority then compares
    // versions before directory type for every candidate of that name.
    for (const Candidate& candidate : candidates) {
        if (Name* name = nameOf(candidate.package))
            name->withBuild = name->withBuild || candidate.package->getType() == 'b';
        else
            names.push_back({candidate.package->getName(), candidate.package->getType() == 'b', candidate});
    }
    // Each name's first candidate starts as its best. A later one replaces it when cmpPriority
    // prefers it, or on a tie when it comes earlier.
    for (const Candidate& candidate : candidates) {
        Name& name = *nameOf(candidate.package);
        if (candidate.package == name.best.package)
            continue;
        logPair(name.best, candidate);
        const int r = cmpPriority(name.best.package, candidate.package, name.withBuild);
        if (r < 0 || (r == 0 && earlier(candidate, name.best))) {
            if (r == 0)
                Log::stream(3, true) << "      reject currBest by index.";
            name.best = candidate;
        } else if (r == 0) {
            Log::stream(3, true) << "      select currBest by index.";
        }
    }
    if (names.size() == 1)
        return names.front().best.package;

    // Left fold across names: the running best changes only when smartGravity prefers the tested
    // name's best.
    Candidate best = names.front().best;
    for (size_t i = 1; i < names.size(); ++i) {
        logPair(best, names[i].best);
        if (smartGravity(dependency, best.package, names[i].best.package, level) < 0) {
            Log::stream(3, true) << "      reject currBest by smartGravity().";
            best = names[i].best;
        } else {
            Log::stream(3, true) << "      select currBest by smartGravity().";
        }
    }
    // The others that are as good: undecided on this level, or on the last one the first of them.
    const Candidate found = best;
    // Ties are checked against the fold's winner only. Example: names A and B equally good returns
    // nullptr at level 3; at level 5 the one earlier in repository order wins.
    for (const Name& name : names) {
        if (name.best.package == found.package ||
            smartGravity(dependency, found.package, name.best.package, level) != 0)
            continue;
        Log::stream(3, true) << "      packages are equal on this level";
        if (level < 5)
            return nullptr;
        if (earlier(name.best, best))
            best = name.best;
    }
    return best.package;
}

// Positive keeps currBest, negative takes currTest, zero ties. The order is: a requested package
// over an unrequested one; then version, when currBest is requested or versionFirst is set (a tie
// in the first check means both or neither are requested). After that come directory type,
// version, architecture, and a remote source over a non-remote one.
int PkgManager::cmpPriority(const Package* currBest, const Package* currTest, bool versionFirst) const {
    const bool bestRequested = isRequested(currBest);
    if (int v = soleHolderWins(bestRequested, isRequested(currTest),
                               "      select currBest by cmpPriority (requested)",
                               "      reject currBest by cmpPriority (requested)"))
        return v;
    auto decided = [](int result, const char* label) {
        Log::stream(3, true) << "      " << (result > 0 ? "select" : "reject") << " currBest by cmpPriority ("
                             << label << ")";
        return result;
    };
    if (bestRequested || versionFirst) {
        if (int v = sign(versionCompare(currBest, currTest)))
            return decided(v, "requested version");
    }
    if (int v = cmpDirPriority(currBest, currTest))
        return decided(v, "dir priority (1)");
    if (int v = sign(versionCompare(currBest, currTest)))
        return decided(v, "version (2)");
    if (int v = cmpArchPriority(currBest, currTest))
        return decided(v, "arch priority (3)");

    auto remote = [](const Package* p) { return p->getSource() && p->getSource()->isRemote(); };
    return soleHolderWins(remote(currBest), remote(currTest),
                          "      select currBest by cmpPriority (source downloadable)",
                          "      select currTest by cmpPriority (source downloadable)");
}

// Types 'd' and 'z' must not reach here. Of two different types, the one listed earlier in s, b,
// r, u, t wins: a = 'b', b = 'u' returns 1 at 'b'. An unlisted type loses to any listed one, and
// two unlisted types tie.
int PkgManager::cmpDirPriority(const Package* a, const Package* b) const {
    if (a->getType() == 'd')
        throw internal_error("common/PkgManager", 2357);
    if (b->getType() == 'd')
        throw internal_error("common/PkgManager", 2358);
    if (a->getType() == 'z')
        throw internal_error("common/PkgManager", 2360);
    if (b->getType() == 'z')
        throw internal_error("common/PkgManager", 2361);
    if (a->getType() == b->getType())
        return 0;
    static const char priority[] = {'s', 'b', 'r', 'u', 't'};
    for (char type : priority) {
        if (type == a->getType())
            return 1;
        if (type == b->getType())
            return -1;
    }
    return 0;
}

std::string PkgManager::getOsArch() const {
    if (os_arch.empty())
        throw error(3, 1, 1, 3) << "os_arch is not defined in packages resolver";
    if (os_arch == "i386")
        return "i686";
    return os_arch;
}

// Scores 3 for the system architecture, 2 for noarch, and 1 for any arch beginning with 'i' unless
// the system is powerpc, else 0. On x86_64: x86_64 is 3, noarch 2, i586 1, aarch64 0.
int PkgManager::archRank(const PooledString& arch) const {
    const std::string system = getOsArch();
    if (system == arch.c_str())
        return 3;
    if (strcmp(arch.c_str(), "noarch") == 0)
        return 2;
    // The x86 family ranks by its text ("i686" above "i586"), below the system's own architecture.
    if (system != "powerpc" && arch.c_str()[0] == 'i')
        return 1;
    return 0;
}

int PkgManager::cmpArchPriority(const Package* a, const Package* b) const {
    if (a->getArch() == b->getArch())
        return 0;
    const int rankA = archRank(a->getArch());
    const int rankB = archRank(b->getArch());
    if (rankA != rankB)
        return rankA > rankB ? 1 : -1;
    // Two rank-1 arches compare by strcmp, so 'i686' against 'i586' gives 1. Two different rank-0
    // arches tie.
    if (rankA == 1)
        return sign(strcmp(a->getArch().c_str(), b->getArch().c_str()));
    return 0;
}

// At every level, a name already in the necessary list wins over one that isn't. Level 1 and below
// add nothing more. Level 2 weighs installed state, conflicts and new requirements. Level 3 checks
// the preferred set. Level 4 defers to preResolve. Level 5 and above weigh versioned logical
// provides, then requirement counts.
int PkgManager::smartGravity(const dependency_ptr& dependency, const Package* currBest,
                             const Package* currTest, int level) {
    if (int v = soleHolderWins(nameInNecessary(currBest->getName()), nameInNecessary(currTest->getName()),
                               "      select currBest: it is already in necessaryList.",
                               "      reject currBest: currTest is already in necessaryList."))
        return v;
    auto decided = [](int result, const char* line) {
        Log::stream(3, true) << line;
        return result;
    };
    if (level <= 1)
        return 0;
    if (level == 2) {
        // An installed name that stays ranks above one that is not installed, and that one above an
        // installed name that a remover takes out.
        auto installedRank = [this](PooledString name) {
            if (!hasInstalled(name))
                return 1;
            return removerInNecessary(name) ? 0 : 2;
        };
        const int rankBest = installedRank(currBest->getName());
        const int rankTest = installedRank(currTest->getName());
        // Example: currBest installed and not taken out (2) against an uninstalled currTest (1)
        // returns 1. Against an installed currTest that a remover takes out (0), it also returns 1
        // but logs the obsoleted line.
        if (rankBest > rankTest)
            return decided(1, rankTest == 0
                                  ? "      select currBest: currTest is obsoleted and installed."
                                  : "      select currBest: it has some version already installed.");
        if (rankBest < rankTest)
            return decided(-1, rankBest == 0
                                   ? "      reject currBest: currBest is obsoleted and installed."
                                   : "      reject currBest: currTest has some version already installed.");
        // A package free of conflicts wins over one that conflicts. Then one that needs nothing
        // new wins over one that does.
        const bool conflictBest = conflictsWithSystemOrNecessary(currBest);
        const bool conflictTest = conflictsWithSystemOrNecessary(currTest);
        if (int v =
                soleHolderWins(!conflictBest, !conflictTest,
                               "      select currBest: currTest conflicts with system or necessary package.",
                               "      reject currBest: currBest conflicts with system or necessary package."))
            return v;
        const int newBest = countNewRequirements(currBest);
        const int newTest = countNewRequirements(currTest);
        return soleHolderWins(newBest == 0, newTest == 0,
                              "      select currBest: we can install it without any packages.",
                              "      reject currBest: we can install currTest without any packages.");
    }
    if (level == 3) {
        const auto& preferred = preferredPackages();
        return soleHolderWins(preferred.count(currBest->getName().c_str()) != 0,
                              preferred.count(currTest->getName().c_str()) != 0,
                              "      select currBest: it is a preferred package.",
                              "      reject currBest: currTest is a preferred package.");
    }
    if (level == 4)
        return preResolve(currBest, currTest);

    // Only for LOGICAL_ENTRY dependencies. A package whose matching provide carries a version
    // beats one whose provide does not, and between two such packages the higher provide version
    // wins.
    if (dependency->getKind() == Dependency::LOGICAL_ENTRY) {
        // Takes the first provide for the dependency that is logical, versioned and matching;
        // later provides are not weighed.
        auto versionedProvide = [&dependency](const Package* package) -> const DependencyLogical* {
            for (const dependency_ptr& provide : package->getProvidesFor(*dependency)) {
                auto* logical = provide->asLogical();
                if (logical && logical->getVersion() && dependency->matches(provide.get()))
                    return logical;
            }
            return nullptr;
        };
        const DependencyLogical* bestProvide = versionedProvide(currBest);
        const DependencyLogical* testProvide = versionedProvide(currTest);
        static const char* const higherBest =
            "      select currBest: satisfying logical provide has higher version.";
        static const char* const higherTest =
            "      reject currBest: satisfying logical provide of currTest has higher version.";
        if (int v = soleHolderWins(bestProvide != nullptr, testProvide != nullptr, higherBest, higherTest))
            return v;
        if (bestProvide && testProvide) {
            const int v = bestProvide->getVersion()->compare(*testProvide->getVersion());
            if (v > 0)
                return decided(1, higherBest);
            if (v < 0)
                return decided(-1, higherTest);
        }
    }
    // Last criterion: fewer requirements wins. Equal counts tie, and bestProvider then settles the
    // tie by repository order.
    const size_t bestCount = currBest->getRequires().size();
    const size_t testCount = currTest->getRequires().size();
    if (bestCount < testCount)
        return decided(1, "      select currBest: currTest has more dependencies.");
    if (testCount < bestCount)
        return decided(-1, "      reject currBest: currTest has less dependencies.");
    return 0;
}

// True when any conflict partner, in either direction, is in the necessary list; failing that,
// when any partner is installed (type 's'). Scanning stops at the first necessary partner.
bool PkgManager::conflictsWithSystemOrNecessary(const Package* package) {
    bool installedPartner = false;
    auto check = [&](const Repository::packages_t& partners) {
        for (const Package* partner : partners) {
            if (inNecessary(partner))
                return true;
            if (partner->getType() == 's')
                installedPartner = true;
        }
        return false;
    };
    if (check(repository->getConflicts(package)) || check(repository->getConflictedBy(package)))
        return true;
    return installedPartner;
}

// Counts requirements that no installed or already necessary package provides. 0 means choosing
// this package pulls in nothing else.
int PkgManager::countNewRequirements(const Package* package) {
    int unmet = 0;
    auto installedOrNecessary = [this](const Package* owner) {
        return owner->getType() == 's' || inNecessary(owner);
    };
    for (const dependency_ptr& requirement : package->getRequires())
        if (!anyProviderPackage(*repository, *requirement, installedOrNecessary))
            ++unmet;
    return unmet;
}
