/*
 * Checks a finished plan against its rules and mends it one fault at a time. checkPlan works out
 * which installed packages leave, each with the planned package that takes it out, then walks the
 * planned packages in list order. An unmet requirement goes to blackListMasterAndThrowUnhappy, a
 * same-name pair to resolveSameName, and the first conflict or obsoletes clash to dropInstalled or
 * resolveClash, after which checkPlan returns. Installed packages that stay must then keep their
 * requirements met. requireProgress demands that each mending step grow the necessary list or
 * leave work deferred, and fails the run otherwise.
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

#include <unordered_map>
#include <unordered_set>

using namespace resolver;

// A requested installed package cannot go, so the planned package is black-listed instead and the
// attempt ends with unhappy.
void PkgManager::dropInstalled(const Package* installed, const Package* planned) {
    if (isRequested(installed)) {
        appendBlackPackage(planned, reason_ptr(new ReasonClash(planned, installed)));
        throw unhappy();
    }
    // An upgrade or obsolete counts only if it did something: the list grew or work was deferred.
    // Otherwise the installed package goes through removeModeSolution.
    const size_t before = necessaryList->size();
    if (upgradeOrObsoleteInstalled(planned, installed) &&
        (necessaryList->size() > before || !deferred.empty()))
        return;
    removeModeSolution(installed, planned);
}

// Without a longer list or deferred work, the next check would find the same fault again, so the
// caller's explanation is recorded and failUnsolved throws.
void PkgManager::requireProgress(size_t listSize, const std::function<void()>& explain) {
    if (necessaryList->size() > listSize || !deferred.empty())
        return;
    // Nothing the rules can do mends the plan; never return it broken.
    explain();
    failUnsolved("checkPlan: the plan still breaks its rules");
}

void PkgManager::checkPlan() {
    FunctionTracer trace("checkPlan");
    // What leaves the system, each with the package of the plan that takes it out (the first in list
    // order): installed packages replaced by a planned one of their name, taken out by a remover, or
    // obsoleted by a planned package.
    std::unordered_set<const Package*> planned;
    // emplace keeps the first insert, so each name maps to its first planned package or remover in
    // list order. Installed ('s') and 'd' entries are not planned, and removers count only by the
    // name they take out.
    std::unordered_map<const char*, const Package*> plannedNames, removedNames;
    leaving_t leaving;
    for (const Package* package : *necessaryList) {
        if (const char* name = removedName(package))
            removedNames.emplace(name, package);
        else if (package->getType() != 's' && package->getType() != 'd') {
            planned.insert(package);
            plannedNames.emplace(package->getName().c_str(), package);
        }
    }
    for (const Package* package : *necessaryList)
        if (planned.count(package))
            for (const Package* old : repository->getObsoletes(package))
                if (old->getType() == 's')
                    leaving.emplace(old, package);
    auto installedStays = [&](const Package* package) {
        return package->getType() == 's' && !leaving.count(package) &&
               !plannedNames.count(package->getName().c_str()) &&
               !removedNames.count(package->getName().c_str());
    };
    // An installed package that neither stays nor is already leaving has its name planned or
    // removed. A planned package of that name is preferred as taker; otherwise removedNames.at
    // finds the remover.
    for (const Package* package : repository->getPackages())
        if (package->getType() == 's' && !leaving.count(package) && !installedStays(package)) {
            auto taker = plannedNames.find(package->getName().c_str());
            leaving.emplace(package, taker != plannedNames.end()
                                         ? taker->second
                                         : removedNames.at(package->getName().c_str()));
        }
    // The plan's members are the planned packages plus the installed ones that stay. A requirement
    // is met when its text is ignored or when any provider's package is a member.
    auto member = [&](const Package* package) { return planned.count(package) || installedStays(package); };
    auto met = [&](const Dependency& requirement) {
        return isIgnoredRequirement(text(requirement)) ||
               anyProviderPackage(*repository, requirement, member);
    };

    // In list order, so that the first fault found does not depend on addresses.
    for (const Package* package : *necessaryList) {
        if (!planned.count(package))
            continue;
        for (const dependency_ptr& requirement : package->getRequires())
            if (!met(*requirement)) {
                Log::stream(2, true) << "checkPlan: '" << *requirement << "' of " << *package
                                     << " is not met by the plan";
                // An installed provider that is leaving is black-listed first, before
                // blackListMasterAndThrowUnhappy is called.
                dropLeavingProvider(*requirement, leaving);
                blackListMasterAndThrowUnhappy(requirement);
            }
        // Settling a pair may change the list: the packages of the name are taken first.
        cpkgs_t sameName;
        necessary().forEachOfName(package->getName().c_str(),
                                  [&](size_t position) { sameName.push_back((*necessaryList)[position]); });
        for (const Package* other : sameName)
            if (other != package && planned.count(other) && other->getArch() == package->getArch() &&
                versionCompare(other, package) != 0)
                resolveSameName(other, package);
        // Settles the first partner that is a member, sending an installed one to dropInstalled
        // and a planned one to resolveClash, and returns it; returns null when no partner is a
        // member.
        auto clashing = [&](const Repository::packages_t& partners, bool obsoleted) -> const Package* {
            for (const Package* other : partners) {
                if (!member(other) || other == package)
                    continue;
                Log::stream(2, true) << "checkPlan: " << *package << " and " << *other
                                     << (obsoleted ? " obsolete one another" : " conflict");
                if (other->getType() == 's')
                    dropInstalled(other, package);
                else
                    resolveClash(other, package);
                return other;
            }
            return nullptr;
        };
        // Measured after the same-name pairs were settled, so only the clash counts as progress.
        // Conflicts, then conflicted-by, then obsoleters are searched, and at most one clash is
        // settled per call.
        const size_t before = necessaryList->size();
        const Package* other = clashing(repository->getConflicts(package), false);
        if (!other)
            other = clashing(repository->getConflictedBy(package), false);
        if (!other)
            other = clashing(repository->getObsoleters(package), true);
        // A remover or an upgrade joined: the sweep goes on.
        if (other)
            return requireProgress(before, [&] { explainClash(package, other); });
    }
    // Installed packages that stay must keep their requirements met.
    for (const Package* gone : repository->getPackages()) {
        if (!leaving.count(gone))
            continue;
        // Only requirers that stay matter. An unmet requirement that matched the leaving package
        // is fatal when its requirer was requested; otherwise the requirer goes to
        // removeModeSolution with the package that takes the leaving one out.
        for (const Package* requirer : repository->getRequirers(gone)) {
            if (!installedStays(requirer))
                continue;
            for (const dependency_ptr& requirement : requirer->getRequires())
                if (requirement->matchesPackage(gone) && !met(*requirement)) {
                    Log::stream(2, true) << "checkPlan: '" << *requirement << "' of installed " << *requirer
                                         << " is not met by the plan";
                    if (isRequested(requirer))
                        throw error(5, 1, 1, 2) << Messages().format("err_deps_badpkg", text(requirer));
                    const size_t before = necessaryList->size();
                    removeModeSolution(requirer, leaving.at(gone));
                    return requireProgress(before, [&] {
                        problems.push_back(Messages().format("err_dep_from_pkg_unresolved", text(requirer),
                                                             text(*requirement)));
                    });
                }
        }
    }
}

// Given providers A (leaving, not requested) and B, A is black-listed by a clash with its taker,
// so the requirement falls to B; with A alone nothing happens. Black-listed providers are skipped,
// only the first leaving, unrequested owner becomes gone, and any other owner counts as another
// provider, whether it leaves or not.
void PkgManager::dropLeavingProvider(const Dependency& requirement, const leaving_t& leaving) {
    // An installed provider that the plan takes out goes, so that the requirement takes another
    // provider; its requirer only follows when no other one is left.
    const Package* gone = nullptr;
    bool others = false;
    const size_t count = repository->getProviderCount(requirement);
    for (size_t i = 0; i < count; ++i) {
        dependency_ptr provide = repository->getProvider(requirement, i);
        if (!provide || isBlack(provide->getMaster(), true))
            continue;
        const Package* owner = provide->getMaster();
        if (!gone && leaving.count(owner) && !isRequested(owner))
            gone = owner;
        else if (owner != gone)
            others = true;
    }
    if (!gone || !others)
        return;
    const Package* taker = leaving.at(gone);
    Log::stream(2, true) << "checkPlan: " << *gone << " leaves with " << *taker << ", another provider of '"
                         << requirement << "' takes its place";
    appendBlackPackage(gone, reason_ptr(new ReasonClash(gone, taker)));
}
