/*
 * Drives dependency resolution for a list of start packages. The constructor copies the caller's
 * list, which then fills with the plan. findNecessaryPackages runs passes: each walks the
 * necessary list through findRequiredFor, decides deferred requirements one at a time, and,
 * outside predictions, checks the plan. A pass that throws unhappy after black-listing restarts
 * from the start packages with the black list kept, bounded by the repository's package count.
 * Deferred requirements live in a list plus a by-hash index that must change together, and the
 * installed-name answers are cached and shared with trials. getStatistics and printPackages read
 * the finished list.
 */
#include "common/packages/PkgManager.h"

#include "common/packages/FunctionTracer.h"
#include "common/packages/Package.h"
#include "common/packages/PkgManagerInternal.h"
#include "common/packages/Repository.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/Progress.h"
#include "common/runtime/error.h"

#include <algorithm>

using namespace resolver;

// Paired with DependencyEqual, this makes resolvedDeps treat distinct dependency objects that
// compare equal as one entry.
size_t PkgManager::DependencyHash::operator()(const dependency_ptr& d) const {
    return static_cast<size_t>(d->hash());
}

bool PkgManager::DependencyEqual::operator()(const dependency_ptr& a, const dependency_ptr& b) const {
    return a->equals(b.get());
}

PkgManager::PkgManager(Repository* repository, cpkgs_t* necessaryList, bool removeTree)
    : repository(repository), necessaryList(necessaryList), removeTree(removeTree) {
    // startPackages stays untouched so that every restart can refill the list from it; startSet
    // lets isRequested find start packages without a scan.
    startPackages = *necessaryList;
    for (const Package* package : startPackages)
        startSet[package] = true;
}

PkgManager::~PkgManager() = default;

std::set<std::string, std::less<>>& PkgManager::preferredPackages() {
    // Allocated once and never deleted, so the same set serves every resolver for the life of the
    // process.
    static auto* names = new std::set<std::string, std::less<>>;
    return *names;
}

PkgManager::requested_ptr PkgManager::makeRequested(const cpkgs_t& packages) {
    auto made = std::make_shared<Requested>();
    made->packages = packages;
    for (const Package* package : packages)
        made->index[package] = true;
    return made;
}

void PkgManager::addRequested(const cpkgs_t& packages) {
    // A new Requested is built instead of changing the old one, which is const and may be shared
    // with other resolvers through setRequested; {a,b} plus {b} gives {a,b,b}, duplicates kept.
    cpkgs_t all = requested ? requested->packages : cpkgs_t();
    all.insert(all.end(), packages.begin(), packages.end());
    requested = makeRequested(all);
}

void PkgManager::clearNecessary() {
    necessaryList->clear();
    if (necessaryIndex)
        necessaryIndex->reset();
    resolvedDeps.clear();
}

bool PkgManager::isRequested(const Package* package) const {
    return (requested && requested->index.contains(package)) || startSet.contains(package);
}

bool PkgManager::hasInstalled(PooledString name) const {
    // Resolving adds only dummy packages to the repository, so what is installed stays put; trials
    // share the answers of the resolver that started them.
    if (!installedNames)
        installedNames = std::make_shared<std::unordered_map<const char*, bool>>();
    // Keyed by the pointer of the name's text, not its characters; the first answer for a pointer
    // is kept and reused.
    auto known = installedNames->find(name.c_str());
    if (known != installedNames->end())
        return known->second;
    bool installed = false;
    for (const Package* package : repository->getPackagesByName(name))
        if (package->getType() == 's') {
            installed = true;
            break;
        }
    installedNames->emplace(name.c_str(), installed);
    return installed;
}

bool PkgManager::orderedBefore(const Package* a, const Package* b) const {
    const size_t pa = repository->positionOf(a);
    const size_t pb = repository->positionOf(b);
    if (pa != pb)
        return pa < pb;
    // Packages at the same repository position fall back to address order, so the order stays
    // strict.
    return std::less<const Package*>()(a, b);
}

std::vector<PkgManager::Match> PkgManager::matchesOf(const Dependency& dependency) const {
    std::vector<Match> matches;
    const size_t count = repository->getProviderCount(dependency);
    matches.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        dependency_ptr provide = repository->getProvider(dependency, i);
        // Null providers are skipped, so the result can hold fewer than `count` entries.
        if (provide)
            matches.push_back({provide, provide->getMaster()});
    }
    return matches;
}

// The black list is deliberately left alone: it is what makes the next pass differ from the last
// one.
void PkgManager::restartFromStart(const Package* trialPackage) {
    *necessaryList = startPackages;
    if (necessaryIndex)
        necessaryIndex->reset();
    if (trialPackage)
        pushNecessary(trialPackage);
    deferred.clear();
    deferredNames.clear();
    resolvedDeps.clear();
}

void PkgManager::findNecessaryPackages(bool predict) {
    FunctionTracer trace("findNecessaryPackages");
    if (necessaryList->empty())
        throw error(3, 0, 0, 2) << "start packages list for resolver is empty";
    Log::stream(progressLevel(), true) << "PkgManager: start resolving packages";

    const Package* trialPackage = nullptr;
    // Each restart black-lists a package or makes a remover, so the passes are bounded by the
    // packages the repository holds, removers made meanwhile included.
    size_t passCount = 0;
    // At least three passes even for a tiny repository: a repository of one package still gets
    // passes 0, 1 and 2.
    while (passCount < std::max<size_t>(repository->getPackages().size(), 3)) {
        Progress::checkTermination();
        const size_t blackBefore = blackList.size();
        const size_t packagesBefore = repository->getPackages().size();
        Log::stream(progressLevel(), true) << "findNecessaryPackages(): start pass " << passCount;
        size_t i = 0;
        if (predict && passCount == 0) {
            // The packages before the trial package were resolved by the resolver that started it.
            i = necessaryList->size() - 1;
            trialPackage = necessaryList->back();
        }
        try {
            // resolveDefferedDependencies decides at most one deferred requirement and may append
            // packages, so the walk repeats until nothing new was appended and nothing is
            // deferred.
            for (;;) {
                while (i < necessaryList->size()) {
                    findRequiredFor((*necessaryList)[i]);
                    ++i;
                }
                resolveDefferedDependencies();
                if (i < necessaryList->size() || !deferred.empty())
                    continue;
                // A plan that breaks its own rules is mended like any other fault: packages are
                // black-listed or removed, and the sweep goes on. A prediction covers only part
                // of the list: the resolver that started it checks the whole.
                if (!predict)
                    checkPlan();
                // checkPlan may append packages, so the loop ends only when after it the list is
                // fully walked and nothing is deferred.
                if (i >= necessaryList->size() && deferred.empty())
                    break;
            }
            Log::stream(progressLevel(), true) << "=== Package resolving sucessfuly ends ===";
            // A trial's plan is the creator's plan and a few more: at the default level only the
            // resolver that was asked shows its plan, or the log grows with trials times the plan.
            printPackages(progressLevel(), *necessaryList);
            return;
        } catch (const unhappy&) {
            Log::stream(1, true) << "Unhappy caught; try to resolve again.";
            restartFromStart(trialPackage);
            if (trialPackage && isBlack(trialPackage)) {
                Log::stream(2, true) << "Can't find solution with predictionally for package "
                                     << *trialPackage << ": it was added to blacklist";
                throw error(5, 1, 1, 3) << Messages().getMessage("err_deps_nochance");
            }
            // The same state would only run the same pass again.
            if (blackList.size() == blackBefore && repository->getPackages().size() == packagesBefore)
                failUnsolved("The pass changed nothing that the next one could do otherwise");
            ++passCount;
        }
    }
    failUnsolved("passCount is reached passLimit");
}

int PkgManager::progressLevel() const {
    return trialDepth > 0 ? 3 : 2;
}

void PkgManager::findRequiredFor(const Package* package) {
    FunctionTracer trace([&] { return "findRequiredFor " + text(package); });
    // Packages of type 's' (installed ones, as hasInstalled counts them) need no requirements
    // resolved here.
    if (package->getType() == 's')
        return;
    countWork();
    Log::stream(progressLevel(), true) << "Find directly required packages for " + text(package);

    for (size_t index = 0;; ++index) {
        dependency_ptr requirement = package->getRequire(index);
        if (!requirement)
            break;
        try {
            // A requirement no candidate settles at the current level is deferred; from level 5
            // on, its package is black-listed and unhappy restarts the pass.
            if (!selectBestResolvers(requirement, solutionLevel, false)) {
                if (solutionLevel >= 5)
                    blackListMasterAndThrowUnhappy(requirement);
                Log::stream(3, true) << "Will try to resolve it later, put to deffered list";
                addDeferred(requirement);
            }
        } catch (const error&) {
            Log::stream(1, true) << "Problem occured during searching directly resolved dependencies for '"
                                 << *requirement << "' of package " << *package << " ";
            throw;
        }
    }

    struct Check {
        void (PkgManager::*run)(const Package*);
        const char* before;
        const char* after;
    };
    // The checks run in this order for each package; on an error each logs its own context line
    // and rethrows.
    static const Check checks[] = {
        {&PkgManager::findIndirectHardwiredDeps,
         "Problem occured during searching indirect dependencies for package ", ""},
        {&PkgManager::findIndirectObsoletes,
         "Problem occured during search indirect dependencies produced by obsolete tags for package ", ""},
        {&PkgManager::findIndirectConflicts, "Problem occured during searching conflicts for package ", " "},
        {&PkgManager::findBackConflicts, "Problem occured during searching reverse-conflicts for package ",
         ""},
        {&PkgManager::findIndirectArchDeps, "Problem occured during searching other arch for package ", ""},
    };
    for (const Check& check : checks) {
        try {
            (this->*check.run)(package);
        } catch (const error&) {
            Log::stream(1, true) << check.before << *package << check.after;
            throw;
        }
    }
}

// deferredNames holds raw pointers into `deferred`, so the entry is dropped from its hash bucket,
// and an empty bucket removed, before the list element goes.
void PkgManager::eraseDeferred(std::list<dependency_ptr>::iterator position) {
    auto names = deferredNames.find((*position)->hash());
    if (names != deferredNames.end()) {
        auto& list = names->second;
        auto same = std::find(list.begin(), list.end(), position->get());
        if (same != list.end())
            list.erase(same);
        if (list.empty())
            deferredNames.erase(names);
    }
    deferred.erase(position);
}

void PkgManager::resolveDefferedDependencies() {
    FunctionTracer trace("resolveDefferedDependencies");
    Log::stream(3, true) << "Resolve deffered dependencies.";
    if (deferred.empty())
        return;
    // Every deferred requirement is tried at a level before the level rises; the first one settled
    // is erased and ends the call. At level 5 the first one that fails black-lists its master and
    // throws, so later entries are not tried.
    for (int level = 1; level <= 5; ++level) {
        for (auto position = deferred.begin(); position != deferred.end(); ++position) {
            dependency_ptr dependency = *position;
            if (selectBestResolvers(dependency, level, false)) {
                // The list may have grown meanwhile; the iterator stays valid for a std::list.
                eraseDeferred(position);
                return;
            }
            if (level == 5)
                blackListMasterAndThrowUnhappy(dependency);
        }
    }
}

void PkgManager::addDeferred(const dependency_ptr& dependency) {
    // Buckets are by hash only, so sameName still tells the names apart when two hashes collide.
    std::vector<const Dependency*>& sameHash = deferredNames[dependency->hash()];
    for (const Dependency* other : sameHash)
        if (other->sameName(dependency.get())) {
            Log::stream(3, true) << " is already in deffered list, skip";
            return;
        }
    deferred.push_back(dependency);
    sameHash.push_back(dependency.get());
}

void PkgManager::getStatistics(Statistics& s) const {
    // Type 's' packages are not counted and removers count only as updateRemove; a 'd' package
    // never counts as an upgrade. One installed-name 'u' package of size 10 gives updateUpgrade 1,
    // updateSize 10, totalUpgrade 1, totalSize 10.
    s = Statistics();
    for (const Package* package : *necessaryList) {
        const Package::type_t type = package->getType();
        if (type == 's')
            continue;
        if (isRemoverPackage(package)) {
            ++s.updateRemove;
            continue;
        }
        const bool installed = type != 'd' && hasInstalled(package->getName());
        if (type == 'b') {
            ++(installed ? s.buildUpgrade : s.buildInstall);
            s.buildSize += package->getSize();
        } else if (type == 'u') {
            ++(installed ? s.updateUpgrade : s.updateInstall);
            s.updateSize += package->getSize();
        }
    }
    s.totalInstall = s.buildInstall + s.updateInstall;
    s.totalUpgrade = s.buildUpgrade + s.updateUpgrade;
    s.totalRemove = s.buildRemove + s.updateRemove;
    s.totalSize = s.buildSize + s.updateSize;
}

void PkgManager::printPackages(int level, const cpkgs_t& packages) {
    if (packages.empty())
        return;
    // One log entry with a line per package, so the plan stays together in the log.
    Log::stream out(level, true);
    std::string line;
    for (size_t i = 0; i < packages.size(); ++i) {
        if (i > 0)
            out.nextLine();
        // A 'u' package with file name foo-1.0.rpm prints as " (u) foo-1.0.rpm"; the buffer is
        // reused across packages.
        line.assign(" (").append(1, packages[i]->getType()).append(") ").append(packages[i]->getFileName());
        out << line;
    }
}
