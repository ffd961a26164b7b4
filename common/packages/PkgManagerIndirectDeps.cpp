/*
 * Works out what else must change among installed packages when a package joins the necessary
 * list. It covers requirers of an older installed version of its name, requirers of installed
 * packages it obsoletes, and installed packages in conflict with it either way. It also adds the
 * package's other installed architectures. Each problem first tries solutions such as upgrading,
 * replacing or obsoleting the affected package, and falls back to removeModeSolution. Removal
 * errors are logged with context and rethrown. Unresolved cases are explained in the log once per
 * dependency or name through process-wide sets.
 */
#include "common/packages/PkgManager.h"

#include "common/packages/Package.h"
#include "common/packages/PkgManagerInternal.h"
#include "common/packages/Repository.h"
#include "common/runtime/Log.h"
#include "common/runtime/error.h"

#include <set>
#include <string>

namespace {

// Report-once sets of the whole process, trial resolutions included. They only decide whether an
// explanatory line is logged.
PkgManager::dependency_set_t& reportedHardwired() {
    // Allocated on first use and never freed.
    static auto* set = new PkgManager::dependency_set_t;
    return *set;
}
PkgManager::dependency_set_t& reportedObsoletes() {
    static auto* set = new PkgManager::dependency_set_t;
    return *set;
}
std::set<std::string>& reportedConflicts() {
    static auto* set = new std::set<std::string>;
    return *set;
}

} // namespace

using namespace resolver;

// Looks only at installed same-name packages that are older than package and arch-compatible with
// it. Each installed requirer of such a version goes through checkHardwired, whose errors are
// logged and rethrown.
void PkgManager::findIndirectHardwiredDeps(const Package* package) {
    Log::stream(3, true) << "  find indirect hardwired dependencies for " << *package;
    for (const Package* old : repository->getPackagesByName(package->getName())) {
        if (old->getType() != 's' || versionCompare(old, package) >= 0 ||
            !isArchCompatible(old->getArch().str(), package->getArch().str()))
            continue;
        bool handled = false;
        for (const Package* requirer : repository->getRequirers(old)) {
            if (requirer->getType() == 'z' || requirer->getType() != 's')
                continue;
            handled = true;
            try {
                checkHardwired(package, old, requirer);
            } catch (const error&) {
                Log::stream(1, true) << "Failed to check whether it is necessary to upgrade " << *requirer
                                     << " along with upgrade of " << *old << " by " << *package;
                throw;
            }
        }
        if (!handled)
            Log::stream(2, true) << "  No packages that requires older version, skipped";
    }
}

// For each requirement that oldPackage satisfies but newPackage does not, tries in order:
// archModeSolution, then upgrading requirer to a newer non-black version, replaceModeSolution and
// obsoleteModeSolution, and last removeModeSolution. A solution that succeeds returns from the
// whole function, so later requirements of requirer are not examined.
void PkgManager::checkHardwired(const Package* newPackage, const Package* oldPackage,
                                const Package* requirer) {
    for (const dependency_ptr& requirement : requirer->getRequires()) {
        if (!oldPackage->visitProvides(requirement.get()) || newPackage->visitProvides(requirement.get()))
            continue;
        Log::stream(3, true) << "Hardwired package detected: dependency '" << *requirement << "' of package "
                             << *requirer << " is resolved by old " << *oldPackage
                             << " but not resolved by necessary " << *newPackage;
        try {
            if (archModeSolution(requirement, newPackage))
                return;
        } catch (const error&) {
            Log::stream(1, true) << "Upgrade of " << *requirer << " is necessary, but " << *requirement
                                 << " is resolved "
                                 << " only by " << *oldPackage << " package";
            throw;
        }

        if (const Package* newer = findNewerNonBlackPackage(requirer)) {
            Log::stream(3, true) << "  newer non-blacklisted found: " << *newer;
            bool usable = true;
            // The newer requirer is usable only if each of its requirements has a non-black match
            // that is newPackage itself or a provide named other than newPackage. A provide under
            // newPackage's name from another package, such as oldPackage, does not count.
            for (const dependency_ptr& need : newer->getRequires()) {
                bool met = false;
                for (const Match& match : matchesOf(*need)) {
                    if (isBlack(match.package))
                        continue;
                    if (match.package == newPackage ||
                        match.provide->getName() != newPackage->getName().c_str()) {
                        met = true;
                        break;
                    }
                }
                if (!met) {
                    usable = false;
                    break;
                }
            }
            if (usable && upgradeModeSolution(newer))
                return;
        }
        if (replaceModeSolution(requirement, oldPackage, newPackage) || obsoleteModeSolution(requirer))
            return;

        // insert(...).second is true only the first time the process sees this requirement, so the
        // explanation is logged once even across repeated resolutions.
        if (reportedHardwired().insert(requirement).second)
            Log::stream(2, true) << "Unresolved dependency: necessary package " << *newPackage
                                 << " has older version " << *oldPackage
                                 << ". After upgrade we will have unresolved"
                                 << " dependency '" << *requirement << "' of package " << *requirer
                                 << ", add to removable list " << requirer->getName();
        try {
            removeModeSolution(requirer, newPackage);
        } catch (const error&) {
            Log::stream(1, true) << "A dependency problem is found: an older version of required package "
                                 << *newPackage << " is installed (" << *oldPackage << ") "
                                 << ". After upgrade procedure the dependency '" << *requirement
                                 << "' of package " << *requirer
                                 << " will be unresolved. Try to add to removable list "
                                 << requirer->getName();
            throw;
        }
    }
}

// Installed packages are skipped. For each installed package that package obsoletes, an installed
// requirer's matching requirement is repaired unless it is already covered. It counts as covered
// when another necessary package satisfies it, or when a non-installed obsoleter of the requirer
// is necessary.
void PkgManager::findIndirectObsoletes(const Package* package) {
    if (package->getType() == 's')
        return;
    Log::stream(3, true) << "  find indirect obsoletes dependency for " << *package;
    const Repository::packages_t obsoleted = repository->getObsoletes(package);
    if (obsoleted.empty())
        Log::stream(3, true) << "    this package have no obsoletes";

    for (const Package* old : obsoleted) {
        if (old->getType() != 's') {
            Log::stream(3, true) << "    skip not system " << *old;
            continue;
        }
        Log::stream(3, true) << "    fix all requires for " << *old;
        for (const Package* requirer : repository->getRequirers(old)) {
            if (requirer->getType() != 's')
                continue;
            for (const dependency_ptr& requirement : requirer->getRequires()) {
                if (!requirement->matchesPackage(old))
                    continue;

                bool settled = false;
                for (const dependency_ptr& provide : repository->findProvides(*requirement)) {
                    const Package* owner = provide->getMaster();
                    if (owner == old)
                        continue;
                    // old itself is skipped because package obsoletes it. A provide counts only if
                    // it matches and its owner is necessary.
                    if (requirement->matches(provide.get()) && inNecessary(owner)) {
                        settled = true;
                        break;
                    }
                }
                if (settled)
                    continue;

                bool obsoleted = false;
                for (const Package* obsoleter : repository->getObsoleters(requirer)) {
                    if (!inNecessary(obsoleter))
                        continue;
                    if (obsoleter->getType() == 's') {
                        Log::stream(3, true) << " [skip-system]" << *obsoleter;
                        continue;
                    }
                    Log::stream(3, true) << "      There is obsoleter " << *obsoleter << " for " << *requirer
                                         << " in necessaryList";
                    obsoleted = true;
                }
                if (obsoleted) {
                    Log::stream(3, true) << "      so no need to fix " << *requirer;
                    continue;
                }

                Log::stream(3, true) << "      fix obsoleted requires '" << *requirement << "' from "
                                     << *requirer;
                // Unlike checkHardwired, the newer requirer is tried whenever it does not depend
                // only on old. obsoleteModeSolution is also tried before replaceModeSolution here.
                const Package* newer = findNewerNonBlackPackage(requirer);
                if (newer && !dependsOnlyOn(newer, old)) {
                    Log::stream(2, true) << "We also need to install " << *newer << " because " << *package
                                         << " obsoletes " << *old << " which is needed for " << *requirer;
                    if (upgradeModeSolution(newer))
                        continue;
                }
                if (obsoleteModeSolution(requirer) || replaceModeSolution(requirement, old, package))
                    continue;

                if (reportedObsoletes().insert(requirement).second)
                    Log::stream(2, true)
                        << "Unresolved obsoletes: necessary package " << *package << " obsoletes package "
                        << *old << ". After installation of necessary package we will have the dependency '"
                        << *requirement << "' of package " << *requirer << " unresolved, add to removable "
                        << requirer->getName();
                try {
                    removeModeSolution(requirer, package);
                } catch (const error&) {
                    Log::stream(1, true)
                        << "A dependency problem is found: the required package " << *package << " obsoletes "
                        << *old << " package."
                        << ". After installation the dependency '" << *requirement << "' of package "
                        << *requirer << " will be unresolved. Try to add to removable "
                        << requirer->getName();
                    throw;
                }
            }
        }
    }
}

// Skips installed packages. Handles installed packages that package conflicts with: an upgrade or
// obsoleter of the installed side ends the case, otherwise that side is sent to removal.
void PkgManager::findIndirectConflicts(const Package* package) {
    if (package->getType() == 's')
        return;
    Log::stream(3, true) << "  find indirect conflicts dependency for " << *package;
    for (const Package* other : repository->getConflicts(package)) {
        if (other->getType() != 's')
            continue;
        Log::stream(3, true) << "Found conflict with " << *other;
        if (upgradeOrObsoleteInstalled(package, other))
            continue;
        if (reportedConflicts().insert(other->getName().str()).second)
            Log::stream(2, true) << "Unresolved conflict: necessary package " << *package
                                 << " conflicts with " << *other
                                 << ". There is no upgrade solution or obsoleter for " << other->getName()
                                 << ", adding to removable list " << other->getName();
        try {
            removeModeSolution(other, package);
        } catch (const error&) {
            Log::stream(1, true) << "A dependency problem is found: required package " << *package
                                 << " conflicts with " << *other
                                 << ". No upgrade or obsolete solution was found for " << other->getName()
                                 << ". Try to add " << other->getName() << " to removable list.";
            throw;
        }
    }
}

// The reverse direction: installed packages that conflict with package, checked for installed
// packages too. It shares reportedConflicts with findIndirectConflicts, so a name explained by one
// is not explained again by the other.
void PkgManager::findBackConflicts(const Package* package) {
    Log::stream(3, true) << "  find indirect back conflicts for " << *package;
    for (const Package* other : repository->getConflictedBy(package)) {
        if (other->getType() != 's')
            continue;
        if (upgradeOrObsoleteInstalled(package, other))
            continue;
        if (reportedConflicts().insert(other->getName().str()).second)
            Log::stream(2, true) << "Unresolved conflict: the other package " << *other
                                 << " conflicts with necessary package " << *package
                                 << ". There is no upgrade or obsoleter solution,"
                                 << " add to removable list " << other->getName();
        try {
            removeModeSolution(other, package);
        } catch (const error&) {
            Log::stream(1, true) << "A dependency problem was found: the package " << *other
                                 << " conflicts with required package " << *package
                                 << ". No upgrade or obsolete solution was found."
                                 << " Try to add " << other->getName() << " to removable list";
            throw;
        }
    }
}

// Example: adding foo-2 for x86_64 while foo-1 for i686 is installed collects i686. It then adds
// each non-black foo of equal version for i686 to the necessary list. package itself is never
// re-added, since its own arch never enters the set.
void PkgManager::findIndirectArchDeps(const Package* package) {
    Log::stream(3, true) << "  find indirect arch deps for " << *package;
    const Repository::packages_t sameName = repository->getPackagesByName(package->getName());
    std::set<PooledString> architectures;
    for (const Package* other : sameName)
        if (other->getType() == 's' && versionCompare(other, package) < 0 &&
            other->getArch() != package->getArch())
            architectures.insert(other->getArch());
    if (architectures.empty())
        return;
    for (const Package* other : sameName)
        if (!isBlack(other, false) && versionCompare(other, package) == 0 &&
            architectures.count(other->getArch()))
            appendNecessaryPackage(other);
}
