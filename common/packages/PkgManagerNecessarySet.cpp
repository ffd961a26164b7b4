/*
 * Adds packages to the necessary list while settling clashes with what it already holds, and
 * answers membership questions through a NecessaryIndex. Every query and append goes through
 * necessary(), which creates the index on first use and brings it up to date with whatever was
 * appended since. appendNecessaryPackage collects only the list positions that can matter and
 * walks them in list order. It hands a same-name pair to resolveSameName and a conflicting or
 * obsoleting pair to resolveClash, which settle the pair by black-listing, and then pushes the
 * package.
 */
#include "common/packages/PkgManager.h"

#include "common/packages/FunctionTracer.h"
#include "common/packages/Package.h"
#include "common/packages/PkgManagerInternal.h"
#include "common/packages/Reason.h"
#include "common/packages/Repository.h"
#include "common/runtime/Log.h"
#include "common/runtime/error.h"

#include <algorithm>
#include <vector>

using namespace resolver;

// The index is created over necessaryList on first use and synced on every call, so the lookups
// below see the current list without a separate update step.
PkgManager::NecessaryIndex& PkgManager::necessary() const {
    if (!necessaryIndex)
        necessaryIndex = std::make_unique<NecessaryIndex>(necessaryList);
    necessaryIndex->sync();
    return *necessaryIndex;
}

bool PkgManager::inNecessary(const Package* package) const {
    return necessary().position.contains(package);
}

bool PkgManager::nameInNecessary(PooledString name) const {
    return necessary().byName.contains(name.c_str());
}

bool PkgManager::removerInNecessary(PooledString name) const {
    return necessary().removers.contains(name.c_str());
}

// Duplicates are judged by name, version and arch, not by pointer, so a second object with the
// same triple is not appended. Only entries of the package's own name are compared, reached
// through the index's chain for that name.
void PkgManager::pushNecessary(const Package* package) {
    bool listed = false;
    necessary().forEachOfName(package->getName().c_str(), [&](size_t position) {
        listed = listed || sameNameVersionArch((*necessaryList)[position], package);
    });
    if (!listed)
        necessaryList->push_back(package);
}

void PkgManager::appendNecessaryPackage(const Package* package) {
    FunctionTracer trace(
        [&] { return "appendNecessaryPackage: " + text(package) + " ~" + package->getType(); });

    // Only entries of the same name, the package itself and its conflict and obsoletes partners
    // can stop the walk; visit them in list order.
    std::vector<size_t> positions;
    {
        NecessaryIndex& index = necessary();
        if (const size_t* self = index.position.find(package))
            positions.push_back(*self);
        index.forEachOfName(package->getName().c_str(),
                            [&](size_t position) { positions.push_back(position); });
        auto addPartners = [&](const Repository::packages_t& partners) {
            for (const Package* partner : partners)
                if (const size_t* found = index.position.find(partner))
                    positions.push_back(*found);
        };
        addPartners(repository->getConflicts(package));
        addPartners(repository->getConflictedBy(package));
        addPartners(repository->getObsoletes(package));
        addPartners(repository->getObsoleters(package));
        // The package itself can be gathered both by its position and as an entry of its own name.
        // Sorting and removing duplicates visits each entry once, in list order.
        std::sort(positions.begin(), positions.end());
        positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    }

    for (size_t position : positions) {
        const Package* entry = (*necessaryList)[position];
        if (entry == package) {
            Log::stream(3, true) << " is already in list, skip.";
            return;
        }
        if (entry->getName() == package->getName()) {
            // The same version in another arch may sit beside the package, so the walk goes on;
            // only a different version is a same-name clash.
            if (versionCompare(package, entry) == 0) {
                if (entry->getArch() == package->getArch()) {
                    Log::stream(3, true) << " skipped, same name-ver-arch is already in list.";
                    return;
                }
                continue;
            }
            Log::stream(2, true) << " - there is another package '" << *entry << "'"
                                 << " with same name in necessaryList";
            resolveSameName(entry, package);
            continue;
        }
        // Two installed packages already live side by side, whatever their metadata says.
        if (entry->getType() == 's' && package->getType() == 's')
            continue;
        if (repository->isConflicting(entry, package) || repository->isConflicting(package, entry) ||
            obsoletesOther(entry, package)) {
            Log::stream(2, true) << " - conflicts with " << *entry << " which is already in necessaryList";
            resolveClash(entry, package);
        }
    }
    Log::stream(3, true) << " added.";
    pushNecessary(package);
}

// An obsoletes relation counts in either direction, but never against an installed ('s') package.
bool PkgManager::obsoletesOther(const Package* a, const Package* b) const {
    auto obsoletes = [this](const Package* obsoleter, const Package* obsoleted) {
        if (obsoleted->getType() == 's')
            return false; // an installed package obsoleted by a new one simply leaves
        const Repository::packages_t list = repository->getObsoletes(obsoleter);
        return std::find(list.begin(), list.end(), obsoleted) != list.end();
    };
    return obsoletes(a, b) || obsoletes(b, a);
}

void PkgManager::resolveSameName(const Package* entry, const Package* package) {
    // For versions 1.2 and 1.3 the 1.2 package is older whichever side it came in on. On equal
    // versions entry counts as older, but both callers here pass only differing versions.
    const Package* older = versionCompare(package, entry) < 0 ? package : entry;
    const Package* newer = older == package ? entry : package;
    // The older one gives way, unless only it leads to a solution: a versioned requirement that
    // only an older version from a repository meets.
    if (older->getType() != 's' && newer->getType() != 's' && !isRequested(older) && !isRequested(newer) &&
        mayTry()) {
        // The trial runs only for two packages from repositories that nobody requested, and only
        // when mayTry() allows; the statistics of both trial runs are discarded. When dropping the
        // older fails and dropping the newer succeeds, the newer is black-listed before the older
        // is black-listed below.
        reason_ptr reason(new ReasonClash(newer, older));
        Statistics ignored;
        if (!resolvesWithout(older, reason, ignored,
                             "Resolving without the older version ends with error: ") &&
            resolvesWithout(newer, reason, ignored,
                            "Resolving without the newer version ends with error: ")) {
            Log::stream(2, true) << "Only the older version " << *older << " leads to a solution";
            appendBlackPackage(newer, reason);
        }
    }
    appendBlackPackage(older, reason_ptr(new ReasonClash(older, newer)));
}

void PkgManager::resolveClash(const Package* entry, const Package* package) {
    try {
        reason_ptr reason(new ReasonClash(entry, package));
        // selectBlackPackage picks the side that goes: 0 is entry, 1 is package, and any other
        // result black-lists both with the same reason.
        switch (selectBlackPackage(entry, package, reason)) {
        case 0:
            Log::stream(2, true) << "appendNecessaryPackage(): add to black list " << *entry
                                 << " by selectBlackPackage().";
            appendBlackPackage(entry, reason);
            break;
        case 1:
            Log::stream(2, true) << "appendNecessaryPackage(): add to black list " << *package
                                 << " by selectBlackPackage().";
            appendBlackPackage(package, reason);
            break;
        default:
            Log::stream(1, true) << "Can't select which of conflicting packages add to blacklist: " << *entry
                                 << " or " << *package << ": adding them both.";
            appendBlackPackage(entry, reason);
            appendBlackPackage(package, reason);
            break;
        }
    } catch (const error&) {
        Log::stream(1, true) << "Unable to install both " << *entry << " and " << *package
                             << " because they conflict with each other.";
        throw;
    }
}
