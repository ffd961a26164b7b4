/*
 * Carries a resolved package plan through download, the "prep" actions, the package transactions,
 * the "post" actions and the extension steps, checking for termination between steps. The package
 * stage builds a small repository from the plan and the installed packages. It then repeatedly
 * takes the first list package not installed, grows a group from what that package needs, runs the
 * group as one rpm transaction and records it as installed. Pending and Walk keep their search
 * positions from one group to the next, and GroupResolutions keeps resolver results until a group
 * makes them stale. changeBegun is set before each step that can alter the system.
 */
#include "installer/engine/Installer.h"

#include "common/packages/Package.h"
#include "common/packages/RPMPackage.h"
#include "common/packages/Repository.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/Opsys.h"
#include "common/runtime/Progress.h"
#include "common/runtime/ReportText.h"
#include "common/runtime/error.h"
#include "common/runtime/utf8.h"
#include "installer/catalogue/ProductsProgress.h"
#include "installer/engine/Bootstrapper.h"
#include "installer/engine/GroupResolutions.h"
#include "installer/engine/RpmTransaction.h"
#include "installer/engine/StageActions.h"
#include "installer/engine/SystemSpecificConfigurator.h"
#include "installer/settings/Options.h"

#include <algorithm>
#include <sstream>

namespace {

const char* const installerUnit = "installer/Installer";
// resolveFor retries a failing resolver up to this many times; the failure of the last attempt
// becomes an err_prep_group error.
const int resolverAttempts = 100;

// A dummy whose first requirement names what must be installed.
bool isRequirer(const Package* package) {
    // Such dummies are left out of both the tiny repository and the install list.
    return package->getType() == 'd' && package->getRequire(0) != nullptr;
}

bool isInstalled(const Package* package) {
    // updateSystemRepository sets 's' on each member of a group once its transaction succeeds, and
    // 'z' on the packages that the group takes out.
    return package->getType() == 's';
}

// Whether a package (with its twin) needs packages that are not installed yet.
bool needsMore(const cpkgs_t& needed, const Package* current, const Package* twin) {
    // The package and its twin do not count. For current A, needed {A, B} with B installed gives
    // false; needed {A, C} with C not installed gives true.
    return std::any_of(needed.begin(), needed.end(),
                       [&](const Package* p) { return p != current && p != twin && !isInstalled(p); });
}

// Adds what a package needs and is not installed yet to a group; `add` is false for a package the
// group holds already.
template <class Add> void addNeeded(const cpkgs_t& needed, Add add) {
    Log::stream(3, true) << "DEBUG: prepareInstallStep: nonsystem_found = true;  (type != SYSTEM)";
    Log::stream(3, true) << "DEBUG: prepareInstallStep: there is non-system packages in necessaryList, add "
                            "all non-system packages to installGroup";
    for (const Package* result : needed) {
        if (isInstalled(result))
            continue;
        // A false result from `add` means the package is already held, so each package enters a
        // walk or group once.
        if (!add(result)) {
            Log::stream(3, true) << "DEBUG: prepareInstallStep: " << *result
                                 << " is already in installGroup.";
            continue;
        }
        Log::stream(3, true) << "DEBUG: prepareInstallStep: add " << result->getFileName()
                             << " to installGroup";
    }
}

// Returns "A, B, C" for three packages and separator ", ", and an empty string for an empty group.
std::string joined(const cpkgs_t& group, const std::string& separator) {
    std::ostringstream text;
    for (size_t i = 0; i < group.size(); ++i)
        text << (i ? separator : "") << *group[i];
    return text.str();
}

// The error-report block of a failed rpm step.
void reportRpmFailure(const error& failure, int code, const std::string& output) {
    // executeGroup passes code -1 and empty output when it stops before any rpm run.
    ReportText::Stream(-1) << "Rpm failed to install packages:" << std::endl
                           << "Error: " << failure.getText() << std::endl
                           << "Command line: " << std::endl
                           << "Return code: " << code << std::endl
                           << "Output:\n"
                           << output << std::endl;
}

} // namespace

Installer::Installer(Repository* repository, ComponentManager* componentManager,
                     SystemSpecificConfigurator* configurator, StageActions& stages,
                     const std::string& rpmRoot)
    : repository(repository), componentManager(componentManager), configurator(configurator), stages(stages),
      rpmRoot(rpmRoot) {
    Log::stream(3, true) << "Installer::Installer: create ProductsProgress";
    productsProgress = std::make_unique<ProductsProgress>();
}

Installer::~Installer() = default;

void Installer::setCommitChanges() {
    configurator->setCommitChanges();
}

void Installer::download() {
    // Only the main list is passed; the bootstrapper packages are not part of this call.
    repository->downloadPackages(packages, ProductsProgress::instance());
}

void Installer::checkPackages() {
    Log::stream(1, true) << "Check package set before installation";
    // A null configurator does not skip the check; one that settles versions does.
    if (configurator.raw() && configurator->settlesVersions())
        return;
    for (const Package* package : packages) {
        if (isInstalled(package))
            continue;
        const Package* installed = repository->findInstalled(package->getName());
        // Only a plan version strictly older than the installed one fails. With 1.2 planned and
        // 1.3 installed it throws; with equal versions it passes.
        if (!installed || !(package->getVersion() < installed->getVersion()))
            continue;
        Log::stream(1, true) << "Package " << *package << " is within installation list\nbut newer package "
                             << *installed << " is already installed in system.";
        throw error(error::dependencies, 1, 1, 2)
            << Messages().format("err_downgrade", installed->getName().str());
    }
}

void Installer::install() {
    installFrom(Bootstrapper::sequencePrep);
}

void Installer::installFrom(const std::string& stage) {
    // The stages are ordered prep, pkgs, post, so starting from prep implies the pkgs stage too.
    // Starting from post runs only the post actions and the extension installation.
    const bool fromPrep = stage == Bootstrapper::sequencePrep;
    const bool fromPkgs = fromPrep || stage == Bootstrapper::sequencePkgs;
    // Starting later than prep means an earlier run already did the stages before, so the system
    // may already be changed.
    if (!fromPrep)
        noteChangeBegun();
    Progress::checkTermination();
    // The transaction needs the packages at hand.
    if (fromPkgs)
        download();
    Progress::checkTermination();
    Progress::stage(4, 1);
    stages.reportProgressStep("install_start", Messages().getMessage("installling_pkgs"));
    if (fromPkgs)
        finishInterruptedTransaction();
    if (fromPrep) {
        enterStage(Bootstrapper::sequencePrep);
        // The check comes before the removal, so an interruption during the removal is already
        // counted as a change.
        if (stages.removesExtensions(packages))
            noteChangeBegun();
        stages.removeExtensions(packages);
        Progress::checkTermination();
        installPrep();
    }
    if (fromPkgs) {
        enterStage(Bootstrapper::sequencePkgs);
        try {
            installPackages(packages);
        } catch (const error&) {
            Log::stream(3, true) << "DEBUG: Bootstrapper::performPkgsFailureActions";
            stages.performPkgsFailureActions();
            throw;
        }
    }
    enterStage(Bootstrapper::sequencePost);
    noteChangeBegun();
    installPost();
    Progress::checkTermination();
    stages.installExtensions(packages);
    Progress::checkTermination();
    Log::stream(1, true) << "Install command successfully completed";
}

void Installer::setStageListener(StageListener listener) {
    stageListener = std::move(listener);
}

void Installer::enterStage(const std::string& stage) {
    if (stageListener)
        stageListener(stage);
}

// The bootstrapper packages go through the same group machinery, where each transaction notes the
// change as it begins.
void Installer::installPrep() {
    // The bootstrapper packages are noted as their package transaction begins.
    if (!bootstrapperPackages.empty())
        installPackages(bootstrapperPackages);
    Log::stream(3, true) << "installPrep: Perform PREP actions";
    // A change is noted only when the prep stage has actions to run.
    if (stages.hasActions(Bootstrapper::sequencePrep))
        noteChangeBegun();
    if (!stages.performActions("prep"))
        throw error(error::system, 0, 2, 2) << Messages().getMessage("err_prep_actions_failed");
}

void Installer::installPost() {
    Log::stream(3, true) << "installPost: Perform POST actions";
    if (!stages.performActions("post"))
        throw error(error::system, 0, 2, 2) << Messages().getMessage("err_post_actions_failed");
}

// The install list from its first package not installed. The packages before it stay installed
// unless a group takes them out again, so each search goes on from where the last one stopped.
struct Installer::Pending {
    // Walking from the end lets the earliest index win for duplicates: for [A, B, A],
    // firstPosition[A] ends at 0.
    explicit Pending(const cpkgs_t& list) : list(list) {
        for (size_t at = list.size(); at-- > 0;)
            firstPosition[list[at]] = at;
    }
    // `next` only moves forward here, so the calls of one installPackages cost about one pass over
    // the list, plus whatever reopen moves back.
    const Package* first() {
        while (next < list.size() && isInstalled(list[next]))
            ++next;
        return next < list.size() ? list[next] : nullptr;
    }
    // Installed packages of the list that a group took out are to be installed again.
    void reopen(const cpkgs_t& removed) {
        // A removed package is no longer of type 's', so moving `next` back to it makes first()
        // stop there again.
        for (const Package* package : removed)
            if (const size_t* at = firstPosition.find(package))
                next = std::min(next, *at);
    }

    // A reference to the install list, which must outlive this object; installPackages keeps both
    // as locals.
    const cpkgs_t& list;
    PointerMap<Package, size_t> firstPosition;
    size_t next = 0;
};

// The walk from the first package not installed, kept from one group to the next: the packages in
// the order the walk reached them and, after each visit, how many it had reached. An installed group
// changes the visits of a few packages only; the next walk resumes at the first of them.
struct Installer::Walk {
    // The package the walk began from; prepareInstallStep restarts the walk when the first pending
    // package differs.
    const Package* start = nullptr;
    // order[0] is always the start, since rewind never trims below one entry.
    cpkgs_t order;
    // reached[i] is the size of order right after order[i] was visited, including visits that
    // skipped an installed package.
    std::vector<size_t> reached;
    // Can hold stale indices from earlier walks; holds() checks them against order.
    PointerMap<Package, size_t> position;
    size_t visited = 0;

    // Positions of an earlier walk stay: `holds` tells them from those of this one, and clearing the
    // map for every walk would cost as many steps as the walks have ever reached.
    void restart(const Package* first) {
        start = first;
        order.assign(1, first);
        reached.clear();
        position[first] = 0;
        visited = 0;
    }
    // Example: an earlier walk put X at index 5. In a new walk of three packages, index 5 is out
    // of range, so X is not held.
    bool holds(const Package* package) const {
        const size_t* at = position.find(package);
        return at && *at < order.size() && order[*at] == package;
    }
    // Returning false for a held package makes the walk breadth first without repeats.
    bool add(const Package* package) {
        if (holds(package))
            return false;
        position[package] = order.size();
        order.push_back(package);
        return true;
    }
    // Back to the state before the first visit of a changed package.
    void rewind(const cpkgs_t& changed) {
        size_t from = visited;
        for (const Package* package : changed)
            if (holds(package))
                from = std::min(from, *position.find(package));
        if (from == visited)
            return;
        visited = from;
        reached.resize(from);
        // When from is 0, only the start remains.
        order.resize(from ? reached.back() : 1);
    }
};

void Installer::installPackages(const cpkgs_t& list) {
    Log::stream(2, true) << "Create tiny repository only with resolved list and system packages";
    Repository tiny;
    // Requirer dummies are left out, so resolving inside the tiny repository chooses only among
    // the plan's real packages and the installed ones.
    for (const Package* package : packages)
        if (!isRequirer(package))
            tiny.addPackage(const_cast<Package*>(package), package->getSource());
    for (Package* package : repository->getPackages())
        if (isInstalled(package))
            tiny.addPackage(package, package->getSource());
    tiny.resolveRequires();
    {
        Log::stream listing(3, true);
        listing << "Installer::installPackages: tiny repository following:\n"
                << "Number of packages: " << tiny.getPackages().size() << "\n";
        for (const Package* package : tiny.getPackages())
            listing << "  " << package->getType() << " " << *package << "\n";
    }

    Log::stream(3, true) << "installPackages: find non-system package to installation";
    cpkgs_t installList;
    // The list keeps its order, minus installed packages and requirer dummies.
    for (const Package* package : list) {
        if (isInstalled(package) || isRequirer(package))
            continue;
        installList.push_back(package);
        Log::stream(3, true) << "  add to installList " << *package;
    }

    Progress::stage(4, static_cast<uint32_t>(installList.size()));
    GroupResolutions resolutions(tiny, installList);
    Pending pending(installList);
    Walk walk;
    cpkgs_t group;
    // The loop ends once every list package is installed. Each pass installs one group and marks
    // it only after the transaction succeeds, so a failing transaction throws before the
    // repository records anything.
    while (const Package* first = pending.first()) {
        Progress::checkTermination();
        prepareInstallStep(group, first, tiny, resolutions, walk);
        reportStage(group, 2);
        noteChangeBegun();
        executeGroup(group);
        reportStage(group, 3);
        const cpkgs_t removed = updateSystemRepository(group);
        // Packages of the list that the group took out become pending again.
        pending.reopen(removed);
        // The walk goes back to before the first visit of any package that forget reports.
        walk.rewind(resolutions.forget(group, removed));
    }
}

void Installer::reportStage(const cpkgs_t& packages, int stage) {
    if (ProductsProgress* progress = ProductsProgress::instance())
        for (const Package* package : packages)
            progress->set_progress(stage, package->getName().str());
}

// Walks breadth first from `first` through the uninstalled packages each one needs. A reached
// package that needs nothing more becomes the group, with its twin. If `first` itself needs
// nothing, formGroup starts from it. If the walk runs out without such a package, formGroup takes
// the last uninstalled package reached, with stepReady set.
void Installer::prepareInstallStep(cpkgs_t& group, const Package* first, Repository& tiny,
                                   GroupResolutions& resolutions, Walk& walk) {
    group.clear();
    Log::stream(3, true) << "DEBUG: prepareInstallStep: add init package " << first->getFileName();
    if (walk.start != first)
        walk.restart(first);

    // The packages the first one needs, breadth first, up to the first that needs nothing more.
    bool firstNeedsNothing = false;
    // The increment pushes onto `reached` after each visit, so reached.size() equals visited.
    for (; walk.visited < walk.order.size(); walk.reached.push_back(walk.order.size()), ++walk.visited) {
        const Package* current = walk.order[walk.visited];
        if (isInstalled(current))
            continue; // installed with a group since the walk reached it
        const Package* twin = resolutions.findTwin(current);
        const cpkgs_t& needed = neededBy(current, twin, tiny, resolutions);
        if (needsMore(needed, current, twin)) {
            addNeeded(needed, [&walk](const Package* package) { return walk.add(package); });
            continue;
        }
        // The break skips the increment and leaves visited at 0. Once `first` is installed,
        // pending.first() names another package and the walk restarts.
        if (walk.visited == 0) {
            firstNeedsNothing = true;
            break;
        }
        // Returning skips the increment, so the next walk resumes at this package, which by then
        // is installed and skipped.
        PointerMap<Package, bool> members;
        growGroup(group, members, needed, current, twin);
        return;
    }
    if (firstNeedsNothing) {
        group.push_back(first);
        formGroup(group, false, tiny, resolutions);
        return;
    }
    Log::stream(3, true) << "DEBUG: prepareInstallStep: !groupReady && !stepready: "
                         << "remove all except last from installGroup, set stepReady flag";
    // A match always exists, since order[0] is `first`, which is not installed.
    auto last = std::find_if(walk.order.rbegin(), walk.order.rend(),
                             [](const Package* p) { return !isInstalled(p); });
    group.push_back(*last);
    Log::stream(3, true) << "DEBUG: prepareInstallStep: now in installGroup only " << (*last)->getFileName();
    formGroup(group, true, tiny, resolutions);
}

// Each round rebuilds `members` from the group and grows every member, including members appended
// during the round. A member that needs nothing more collapses the group to itself and its twin
// and ends the round as ready. Otherwise the group is cut to its last member and grown once more
// with stepReady, and what that round gathers is taken whole.
void Installer::formGroup(cpkgs_t& group, bool stepReady, Repository& tiny, GroupResolutions& resolutions) {
    PointerMap<Package, bool> members;
    for (;;) {
        bool groupReady = false;
        members.clear();
        for (const Package* member : group)
            members[member] = true;
        for (size_t index = 0; index < group.size(); ++index) {
            const Package* current = group[index];
            const Package* twin = resolutions.findTwin(current);
            if (growGroup(group, members, neededBy(current, twin, tiny, resolutions), current, twin))
                groupReady = true;
        }
        if (groupReady)
            return;
        if (stepReady) {
            Log::stream(3, true) << "DEBUG: prepareInstallStep: stepReady, set groupReady too";
            return;
        }
        Log::stream(3, true) << "DEBUG: prepareInstallStep: !groupReady && !stepready: "
                             << "remove all except last from installGroup, set stepReady flag";
        // The last member is the one most recently appended while growing.
        group.erase(group.begin(), group.end() - 1);
        Log::stream(3, true) << "DEBUG: prepareInstallStep: now in installGroup only "
                             << group.back()->getFileName();
        stepReady = true;
    }
}

const cpkgs_t& Installer::neededBy(const Package* current, const Package* twin, Repository& tiny,
                                   GroupResolutions& resolutions) {
    Log::stream(3, true) << "DEBUG: prepareInstallStep: currPackage is " << current->getFileName();
    if (twin)
        Log::stream(3, true) << "DEBUG: prepareInstallStep: currPackage2 is " << twin->getFileName();
    // A result that resolutions keeps for this package and twin is reused, so a package revisited
    // by the walk or by formGroup is not resolved again.
    if (const cpkgs_t* kept = resolutions.find(current, twin))
        return *kept;
    return resolutions.keep(current, twin, resolveFor(tiny, resolutions.getRequested(), current, twin));
}

cpkgs_t Installer::resolveFor(Repository& tiny, const PkgManager::requested_ptr& requested,
                              const Package* package, const Package* twin) {
    cpkgs_t needed;
    // The resolver writes its result into `needed`.
    PkgManager resolver(&tiny, &needed, Options::instance().forceRemovePackagesTree);
    resolver.setOsArch(Opsys().getArch());
    resolver.setSolutionLevel(5);
    resolver.setRequested(requested);
    for (int attempt = 1;; ++attempt) {
        try {
            // Clearing first keeps a failed attempt's partial result out of the next attempt.
            resolver.clearNecessary();
            resolver.findRequiredFor(package);
            if (twin)
                resolver.findRequiredFor(twin);
            break;
        } catch (const error&) {
            if (attempt == resolverAttempts)
                throw error(error::dependencies, 1, 1, 3) << Messages().getMessage("err_prep_group");
        } catch (const PkgManager::unhappy&) {
            if (attempt == resolverAttempts)
                throw error(error::dependencies, 1, 1, 3) << Messages().getMessage("err_prep_group");
        }
        Log::stream(1, true) << "In prepareInstallGroup: resolver failed, will try again now";
    }
    Log::stream(3, true) << "DEBUG: prepareInstallStep: resolve results for package(s):";
    for (const Package* result : needed)
        Log::stream(3, true) << "DEBUG: (" << result->getType() << ") " << result->getFileName();
    Log::stream(3, true) << "DEBUG: ----  end of resolving results ---- ";
    return needed;
}

// `members` mirrors the group and blocks duplicates. When current needs nothing more, both are
// reset to current and its twin only.
bool Installer::growGroup(cpkgs_t& group, PointerMap<Package, bool>& members, const cpkgs_t& needed,
                          const Package* current, const Package* twin) {
    if (needsMore(needed, current, twin)) {
        addNeeded(needed, [&](const Package* package) {
            if (!members.emplace(package, true))
                return false;
            group.push_back(package);
            return true;
        });
        return false;
    }
    Log::stream(3, true)
        << "DEBUG: prepareInstallStep: there is no non-system packages in necessaryList, push "
           "only currPackage in installGroup, set groupReady flag";
    group.assign(1, current);
    members.clear();
    members[current] = true;
    if (twin) {
        members[twin] = true;
        Log::stream(3, true) << "DEBUG: prepareInstallStep: add currPackage2 " << *twin << " to installGroup";
        group.push_back(twin);
    }
    Log::stream(3, true)
        << "DEBUG: prepareInstallStep: groupReady = true; ( installGroup.push_back(currPackage2) )";
    return true;
}

cpkgs_t Installer::updateSystemRepository(const cpkgs_t& group) {
    Log::stream(3, true) << "DEBUG: Installer::updateSystemRepository() entry:";
    cpkgs_t removed;
    for (const Package* member : group)
        for (Package* old : repository->getObsoletes(member))
            if (isInstalled(old)) {
                old->setType('z');
                removed.push_back(old);
                Log::stream(3, true)
                    << "DEBUG: The package " << *old
                    << " was removed from the system because it was replaced (obsoleted) with "
                       "package "
                    << *member;
            }
    for (const Package* member : group)
        for (Package* old : repository->getPackagesByName(member->getName()))
            if (isInstalled(old) && old->getVersion() < member->getVersion()) {
                old->setType('z');
                removed.push_back(old);
                Log::stream(3, true) << "DEBUG: The package " << *old
                                     << " was removed from the system because it was replaced with the newer "
                                        "package "
                                     << *member;
            }
    // Members are marked installed only after both loops, so a member that was not installed
    // cannot be taken out by another member's obsoletes or version.
    for (const Package* member : group) {
        const_cast<Package*>(member)->setType('s');
        Log::stream(3, true) << "DEBUG: The package " << *member << " is now installed in the system";
    }
    // Purging walks the whole list: only when the group took something out.
    if (!removed.empty())
        repository->purgeRemoved();
    return removed;
}

// Every member is checked before any rpm run, so an unknown type fails the group without touching
// the system.
void Installer::executeGroup(const cpkgs_t& group) {
    announceGroup(group);
    for (const Package* member : group) {
        if (dynamic_cast<const RPMPackage*>(member) || isRemoverPackage(member))
            continue;
        Log::stream(1, true) << "First package in install group is unknown type, can't install it ("
                             << *member << ")";
        error failure = error(error::internal, 1, 1, 3) << Messages().getMessage("err_unkn_pkgtype");
        reportRpmFailure(failure, -1, "");
        throw failure;
    }
    runTransaction(group);
}

void Installer::announceGroup(const cpkgs_t& group) {
    // There are three cases: a lone remover announces the name in its first obsolete entry; a
    // group with a remover lists all member names; a group without one reports the joined member
    // list.
    const bool hasRemover = std::any_of(group.begin(), group.end(), isRemoverPackage);
    if (hasRemover && group.size() == 1) {
        Log::stream(3, true) << "installPackages: removers found in installGroup, use 'rpm -e'";
        dependency_ptr entry = group.front()->getObsolete(0);
        // A remover must carry an obsolete entry, whose name is what it takes out.
        if (!entry)
            throw internal_error(installerUnit, 534);
        const std::string text =
            Messages().getMessage("install_remove") + utf8::one_line_text(entry->getName());
        Progress::step("removing", text);
        stages.reportProgressStep("install_remove", text);
    } else if (hasRemover) {
        std::string text = Messages().getMessage("install_remove");
        for (const Package* member : group)
            text += utf8::one_line_text(member->getName().str()) + " ";
        Progress::step("removing", text);
        stages.reportProgressStep("installing_pkglist", Messages().getMessage("installing_pkglist"));
        for (const Package* member : group)
            ReportText::Stream(0) << "package " << *member << std::endl;
    } else {
        stages.reportProgressStep("install_install_package",
                                  Messages().getMessage("install_install_package") + joined(group, ", "));
    }
}

void Installer::runTransaction(const cpkgs_t& group) {
    RpmTransaction transaction(rpmRoot);
    for (const Package* member : group) {
        // A remover erases the package named by its first obsolete entry instead of installing
        // anything.
        if (isRemoverPackage(member))
            transaction.erase(member->getObsolete(0)->getName());
        else
            transaction.install(*member);
    }
    try {
        transaction.run(joined(group, ", "));
    } catch (const error& failure) {
        // The rpm result code and output go into the report before the error goes on.
        reportRpmFailure(failure, transaction.getResult(), transaction.getOutput());
        throw;
    }
}
