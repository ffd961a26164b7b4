/*
 * Keeps the blacklist of packages the resolver has ruled out, each with the reason it was ruled
 * out. isBlack counts a package as black when it has a blackList entry or has type 'z'.
 * appendBlackPackage spreads a ban. blackSamePackages first queues the same name, version and arch
 * packages that are not black yet. A worklist then blacks each queued package through
 * addBlackPackage and queues every requirer left with no other provider. Blacking a requested
 * package ends resolution with an explained error. Otherwise appendBlackPackage ends by throwing
 * unhappy.
 */
#include "common/packages/PkgManager.h"

#include "common/packages/FunctionTracer.h"
#include "common/packages/Package.h"
#include "common/packages/PkgManagerInternal.h"
#include "common/packages/Reason.h"
#include "common/packages/Repository.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/error.h"

#include <set>

using namespace resolver;

// quiet only silences the two black-case log lines. The unresolved check logs regardless of quiet,
// for a package the repository lists as unresolved that is not black.
bool PkgManager::isBlack(const Package* package, bool quiet) const {
    if (blackList.count(package)) {
        if (!quiet)
            Log::stream(3, true) << " [black blacklisted] " << *package;
        return true;
    }
    if (package->getType() == 'z') {
        if (!quiet)
            Log::stream(3, true) << " [black REMOVED] " << *package;
        return true;
    }
    if (repository->isUnresolved(package))
        Log::stream(3, true) << " [error: non black but unresolved] " << *package;
    return false;
}

// Records one package with its reason. An existing entry or type 'z' keeps the first reason. For a
// package that isRequested reports, the entry is still recorded, but the call then logs, runs
// explainProblem with a fresh visited set and throws the build-resolution error instead of
// returning.
void PkgManager::addBlackPackage(const Package* package, const reason_ptr& reason) {
    FunctionTracer trace([&] { return "addBlackPackage " + text(package); });
    if (isBlack(package, false)) {
        Log::stream(3, true) << "already in blacklisted, skip";
        return;
    }
    blackList[package] = reason;
    Log::stream(3, true) << "addBlackPackage: " << package->getFileName() << " ("
                         << static_cast<const void*>(package) << ")";
    if (!isRequested(package))
        return;

    Log::stream(1, true) << "The requested package \"" << package->getName()
                         << "\" could not be installed: " << *reason;
    // A clash reason naming the requested package as its second side throws internal_error instead
    // of the explained error.
    if (auto* clash = dynamic_cast<const ReasonClash*>(reason.get()))
        if (clash->getSecond() == package)
            throw internal_error("common/PkgManager", 2835);
    // Not even another version of its name stands in for a requested package, whatever the version
    // order says: the request fails with its explanation.
    Log::stream(2, true) << "    ---- start dependency problems explanation -----";
    std::set<const Package*> visited;
    explainProblem(package, visited);
    Log::stream(2, true) << "    ---- end dependency problems explanation -----";
    throw error(5, 1, 1, 3) << Messages().format("err_deps_resolve_build", text(package));
}

// Returns normally only when the package is already black. Otherwise it always throws: unhappy
// once the worklist drains, or the error addBlackPackage raises on a requested package.
// lastBlacked then lists, in order, every package this call blacked.
void PkgManager::appendBlackPackage(const Package* package, const reason_ptr& reason) {
    FunctionTracer trace([&] { return "appendBlackPackage " + text(package); });
    if (isBlack(package, true)) {
        Log::stream(3, true) << " DEBUG: something wrong happened. " << *package
                             << " is already in black list!";
        return;
    }
    // Keyed by package and ordered by orderedBefore, so the loop always takes the smallest queued
    // package next. A package queued twice keeps one entry, with the reason written last.
    new_blacks_t newBlacks([this](const Package* a, const Package* b) { return orderedBefore(a, b); });
    blackSamePackages(newBlacks, package, reason);
    for (const auto& entry : newBlacks)
        if (entry.first != package)
            Log::stream(2, true) << "Black list package " << *entry.first << " too (same name,ver,arch)";

    lastBlacked.clear();
    while (!newBlacks.empty()) {
        const Package* blacked = newBlacks.begin()->first;
        reason_ptr blackedReason = newBlacks.begin()->second;
        Log::stream(2, true) << "Migrating " << *blacked << " to blacklist ";
        lastBlacked.push_back(blacked);
        addBlackPackage(blacked, blackedReason);
        newBlacks.erase(newBlacks.begin());

        // A requirer is queued only when the matching requirement has no provider that is neither
        // black nor a twin of blacked. Twins count as gone because they are queued or already
        // blacked. Example: if app requires libx, and libx is provided by the blacked package and
        // by a non-black compat package of another name, app stays. If that compat package is
        // black, app is queued with ReasonUnresolved, and its own pass spreads the ban further.
        for (const Package* requirer : repository->getRequirers(blacked)) {
            for (const dependency_ptr& requirement : requirer->getRequires()) {
                if (!requirement->matchesPackage(blacked))
                    continue;
                const bool keeps = anyProviderPackage(*repository, *requirement, [&](const Package* owner) {
                    return !isBlack(owner, true) && !sameNameVersionArch(owner, blacked);
                });
                if (keeps || isBlack(requirer, true))
                    continue;
                Log::stream(2, true) << "Add package " << *requirer << " to black list"
                                     << " because its dependency '" << *requirement
                                     << "' resolved only by black-listed package " << *blacked << ".";
                newBlacks[requirer] = reason_ptr(new ReasonUnresolved(requirement));
            }
        }
    }
    Log::stream(2, true) << "appendBlackPackage: throw unhappy exception";
    printPackages(3, *necessaryList);
    throw unhappy();
}

// Queues each package with package's name, arch and an equal version that is neither queued nor
// black, giving it a reason rebuilt for it. An unresolved reason reaches only twins holding an
// equal requirement, and uses the twin's own dependency object; a twin without one stays allowed.
// Any other reason type queues nothing.
void PkgManager::blackSamePackages(new_blacks_t& newBlacks, const Package* package,
                                   const reason_ptr& reason) {
    FunctionTracer trace([&] { return "blackSamePackages for " + text(package); });
    Log::stream(3, true) << "DEBUG: blackSamePackages " << *package << " because \"" << *reason << "\"";
    for (const Package* twin : repository->getPackagesByName(package->getName())) {
        if (versionCompare(twin, package) != 0 || twin->getArch() != package->getArch())
            continue;
        if (newBlacks.count(twin)) {
            Log::stream(3, true) << "it is already in newBlacks list, skipping.";
            continue;
        }
        if (isBlack(twin, false)) {
            Log::stream(3, true) << "it is already in blackList, skipping.";
            continue;
        }
        if (auto* unresolved = dynamic_cast<const ReasonUnresolved*>(reason.get())) {
            const dependency_ptr& dependency = unresolved->getDependency();
            Log::stream(3, true) << "Debug: PkgManager::blackSamePackages: find " << *dependency << " in "
                                 << *twin;
            dependency_ptr own;
            for (const dependency_ptr& requirement : twin->getRequires())
                if (requirement->equals(dependency.get())) {
                    own = requirement;
                    break;
                }
            if (own)
                newBlacks[twin] = reason_ptr(new ReasonUnresolved(own));
            else
                Log::stream(3, true) << "Debug: package " << *twin << " not black listed!";
        } else if (auto* clash = dynamic_cast<const ReasonClash*>(reason.get())) {
            // Example: for ReasonClash(A, B) with package A, twin A2 gets ReasonClash(A2, B). If
            // package is not the first side, the first side is taken as partner.
            const Package* partner = clash->getFirst() == package ? clash->getSecond() : clash->getFirst();
            newBlacks[twin] = reason_ptr(new ReasonClash(twin, partner));
        } else {
            Log::stream(2, true) << "DEBUG: reason is undefined type";
        }
    }
}

// Uses addBlackPackage, so no twins or requirers are blacked along with these. It throws at the
// first requested package, leaving later entries unblacked.
void PkgManager::blackListUnresolved() {
    Log::stream(2, true) << "Add packages with unresolved deps to blacklist";
    // A copy: black-listing must not depend on the table staying put.
    const Repository::unresolved_t unresolved = repository->getUnresolved();
    for (const auto& entry : unresolved)
        addBlackPackage(entry.first, reason_ptr(new ReasonUnresolved(entry.second)));
}

// Never returns normally. A master of type 'd' is not blacklisted and goes straight to the final
// error. Any other master goes to appendBlackPackage, which throws unless the master is already
// black; in that case the final error is thrown too. Errors from blacking are logged with the
// dependency and rethrown.
void PkgManager::blackListMasterAndThrowUnhappy(const dependency_ptr& dependency) {
    FunctionTracer trace("blackListMasterAndThrowUnhappy");
    const Package* master = dependency->getMaster();
    Log::stream(2, true) << "selectBestResolvers(): Can't find solution for '" << *dependency << "' of "
                         << *master << ".";
    if (master->getType() != 'd') {
        Log::stream(2, true) << "Add " << *master << " to black list";
        try {
            appendBlackPackage(master, reason_ptr(new ReasonUnresolved(dependency)));
        } catch (const error&) {
            Log::stream(1, true) << "Solution for dependency '" << *dependency << "' is not available.";
            throw;
        }
    }
    throw error(5, 1, 1, 2) << "Can't find solution for '" << text(*dependency) << "' of " << text(master)
                            << ".";
}
