/*
 * Builds the alternative ways to satisfy a dependency or to get an installed package out of the
 * way: another architecture of the same version, a newer version, a replacing package, an
 * obsoleting package, or removal. Each mode gathers matching providers from packages that are not
 * black-listed into a fresh logical dependency and hands it to chooseSolution. chooseSolution lets
 * selectBestResolvers pick among them at the current solutionLevel, or defers the dependency. A
 * mode returns false when nothing qualifies, so callers can go on to the next mode;
 * upgradeOrObsoleteInstalled tries the upgrade mode first and then the obsolete mode. Removal
 * instead asks the repository for a remover package, and black-lists the causing package when that
 * remover is black.
 */
#include "common/packages/PkgManager.h"

#include "common/packages/DependencyLogical.h"
#include "common/packages/Package.h"
#include "common/packages/PkgManagerInternal.h"
#include "common/packages/Reason.h"
#include "common/packages/Repository.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/error.h"

#include <string>

using namespace resolver;

// Equal texts always match. Otherwise both must be four characters of the form i?86, so i386 and
// i686 match while x86_64 matches only itself; the second character is not compared.
bool PkgManager::isArchCompatible(const std::string& a, const std::string& b) {
    if (a == b)
        return true;
    return a.size() == 4 && b.size() == 4 && a[0] == 'i' && b[0] == 'i' && a[2] == '8' && a[3] == '6' &&
           b[2] == '8' && b[3] == '6';
}

// Scans every package of the same name, skips black ones and keeps the highest version by
// versionCompare. Ties keep the earlier pick, so a version equal to the package never replaces it,
// and null comes back when nothing is strictly newer.
const Package* PkgManager::findNewerNonBlackPackage(const Package* package) const {
    Log::stream(3, true) << "findNewerNonBlackPackage: for " << *package;
    const Package* best = package;
    for (const Package* candidate : repository->getPackagesByName(package->getName())) {
        if (isBlack(candidate, false))
            continue;
        if (versionCompare(candidate, best) > 0)
            best = candidate;
    }
    return best == package ? nullptr : best;
}

// Requires the repository to report that a requires b, and then every match of every requirement
// of a must have b's name, version and architecture; one match of anything else gives false.
bool PkgManager::dependsOnlyOn(const Package* a, const Package* b) const {
    if (!repository->requiresPackage(a, b))
        return false;
    for (const dependency_ptr& requirement : a->getRequires()) {
        for (const Match& match : matchesOf(*requirement))
            if (match.package->getName() != b->getName() || versionCompare(match.package, b) != 0 ||
                match.package->getArch() != b->getArch())
                return false;
    }
    return true;
}

// Always returns true: when selectBestResolvers picks nothing at the current solutionLevel, the
// candidate goes to addDeferred instead of failing. A false result from a mode therefore only
// means that no providers were found.
bool PkgManager::chooseSolution(const dependency_ptr& candidate) {
    if (!selectBestResolvers(candidate, solutionLevel, true))
        addDeferred(candidate);
    return true;
}

// Moves the installed package to a newer non-black version only when that version does not
// conflict with package and the upgrade mode finds providers; otherwise it falls back to an
// obsoleting package.
bool PkgManager::upgradeOrObsoleteInstalled(const Package* package, const Package* installed) {
    const Package* newer = findNewerNonBlackPackage(installed);
    if (newer && !repository->isConflicting(package, newer) && upgradeModeSolution(newer))
        return true;
    return obsoleteModeSolution(installed);
}

bool PkgManager::archModeSolution(const dependency_ptr& dependency, const Package* package) {
    auto candidate = DependencyLogical::create(
        text(*dependency) + " of " + text(package) + " for arch_mode_solution", nullptr);
    bool any = false;
    for (const Match& match : matchesOf(*dependency)) {
        const Package* owner = match.package;
        if (isBlack(owner) || owner->getName() != package->getName() || versionCompare(owner, package) != 0 ||
            owner->getArch() == package->getArch())
            continue;
        candidate->addProvider(match.provide);
        any = true;
    }
    return any && chooseSolution(candidate);
}

// Offers every non-black package of this name whose version equals package's, through its self
// provide, so the builds of that exact version compete in selectBestResolvers.
bool PkgManager::upgradeModeSolution(const Package* package) {
    auto candidate = DependencyLogical::create(
        package->getName().str() + " >= " + package->getVersion().toString() + " for upgrade_mode_solution",
        nullptr);
    Log::stream(3, true) << "Upgrade mode solution: select from packages:";
    bool any = false;
    for (const Package* other : repository->getPackagesByName(package->getName())) {
        if (isBlack(other))
            continue;
        Log::stream(3, true) << " " << *other;
        if (versionCompare(other, package) == 0) {
            candidate->addProvider(other->getSelfProvide());
            any = true;
        }
    }
    return any && chooseSolution(candidate);
}

bool PkgManager::replaceModeSolution(const dependency_ptr& dependency, const Package* oldPackage,
                                     const Package* newPackage) {
    dependency_ptr candidate = dependency->clone();
    Log::stream(3, true) << "   try search replace mode solution. select from:";
    bool any = false;
    for (const Match& match : matchesOf(*dependency)) {
        const Package* owner = match.package;
        if (isBlack(owner))
            continue;
        bool accepted;
        if (owner->getName() == oldPackage->getName()) {
            if (versionCompare(owner, newPackage) == 0 && owner->getArch() != newPackage->getArch())
                accepted = true;
            else
                accepted = versionCompare(owner, oldPackage) > 0 &&
                           isArchCompatible(owner->getArch().str(), oldPackage->getArch().str());
        } else {
            accepted = true;
        }
        if (!accepted)
            continue;
        Log::stream(3, true) << "     " << *match.provide;
        candidate->addProvider(match.provide);
        any = true;
    }
    if (!any) {
        Log::stream(3, true) << "<nothing>, return false";
        return false;
    }
    return chooseSolution(candidate);
}

// Takes from each obsoleter that is neither black nor of type 's' the first of its obsoletes that
// matches package, so each obsoleter adds at most one provider. An empty obsoleter list and a list
// whose members are all skipped both give false, each with its own log line.
bool PkgManager::obsoleteModeSolution(const Package* package) {
    Log::stream(3, true) << "   try obsoleteModeSolution, select from:";
    auto candidate =
        DependencyLogical::create("obsolete_mode_solution for " + package->getName().str(), nullptr);
    const Repository::packages_t obsoleters = repository->getObsoleters(package);
    if (obsoleters.empty()) {
        Log::stream(3, true) << "<nothing>, return false";
        return false;
    }
    bool any = false;
    for (const Package* obsoleter : obsoleters) {
        if (isBlack(obsoleter))
            continue;
        if (obsoleter->getType() == 's') {
            Log::stream(3, true) << " [skip_system]" << *obsoleter;
            continue;
        }
        Log::stream(3, true) << "  " << *obsoleter;
        for (const dependency_ptr& obsolete : obsoleter->getObsoletes())
            if (obsolete->matchesPackage(package)) {
                candidate->addProvider(obsolete);
                any = true;
                break;
            }
    }
    if (!any) {
        Log::stream(3, true) << "   obsoleteModeSolution- none obsoleters found, false.";
        return false;
    }
    Log::stream(3, true) << " with selectBestResolvers.";
    return chooseSolution(candidate);
}

// Removal is only allowed when removeTree is set and otherwise raises a bad-package error. A
// requested package is never removed, and the call does nothing for it.
void PkgManager::removeModeSolution(const Package* package, const Package* cause) {
    if (!removeTree)
        throw error(5, 1, 1, 2) << Messages().format("err_deps_badpkg", text(package));
    if (isRequested(package))
        return;
    addRemover(package, cause);
}

// Asks the repository for a remover package for the name and appends it to the necessary packages.
// An error from creating the remover is logged and rethrown unchanged.
void PkgManager::addRemover(const Package* package, const Package* cause) {
    const std::string name = package->getName().str();
    try {
        const Package* remover = repository->addRemoverFor(name);
        if (!isBlack(remover)) {
            appendNecessaryPackage(remover);
            return;
        }
        // The name cannot go, as its remover would take a package of the plan with it: the package
        // that needs the removal goes instead.
        Log::stream(2, true) << "The remover of " << name << " is black-listed: " << *cause << " goes";
        appendBlackPackage(cause, reason_ptr(new ReasonClash(cause, package)));
    } catch (const error&) {
        Log::stream(1, true) << "Could not create remover for " << name;
        throw;
    }
}
