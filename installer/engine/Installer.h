#pragma once

#include "common/packages/PkgManager.h"
#include "common/packages/PointerMap.h"
#include "common/runtime/checked_pointer.h"

#include <functional>
#include <memory>
#include <string>

class ComponentManager;
class GroupResolutions;
class Package;
class ProductsProgress;
class Repository;
class StageActions;
class SystemSpecificConfigurator;

// The installation back end of one run: it resolves the package plan, refuses downgrades, and
// carries the plan through download, the "prep" stage, the package transaction and the "post" stage.
// The base installs the plan group by group: each group is the next package together with the not
// yet installed packages it needs, run as one rpm transaction.
class Installer {
public:
    // The configurator may be null. `rpmRoot` is the root directory of the rpm transactions.
    Installer(Repository* repository, ComponentManager* componentManager,
              SystemSpecificConfigurator* configurator, StageActions& stages,
              const std::string& rpmRoot = "/");
    Installer(const Installer&) = delete;
    Installer& operator=(const Installer&) = delete;
    virtual ~Installer();

    // Fills the bootstrapper packages and the main list; returns the main list.
    virtual const cpkgs_t& resolveDependencies() = 0;
    // Refuses a plan that would replace an installed package by an older version.
    virtual void checkPackages();
    // Hears the name of each stage of the installation as it starts: "prep", "pkgs", "post".
    using StageListener = std::function<void(const std::string& stage)>;

    // Download, extensions, "prep", the transaction, "post", extensions.
    virtual void install();
    // The installation from the named stage on; the stages before it were done by an earlier run
    // that was interrupted.
    void installFrom(const std::string& stage);
    void setStageListener(StageListener listener);
    // Installs or removes the packages of the list.
    virtual void installPackages(const cpkgs_t& list);

    const cpkgs_t& getPackages() const { return packages; }
    // The configurator keeps its persistent repository changes at the end of the run.
    void setCommitChanges();
    // Whether the installation may have changed the system: it removed an extension package, began a
    // package transaction (the bootstrapper packages' among them), started the first action of its "prep"
    // stage or began its "post" stage, or an earlier run did the stages before the one it went on from.
    // Until then an interruption leaves the system as the run found it, but for what the configurator
    // takes back.
    bool mayHaveChangedSystem() const { return changeBegun; }

protected:
    // One group as one rpm transaction.
    virtual void executeGroup(const cpkgs_t& group);
    virtual void installPrep();
    virtual void installPost();
    // Makes the packages of the main list available locally.
    virtual void download();
    // Before the packages change: what an interrupted run of the package manager left, which it would
    // refuse to go on from, is finished, where the back end can tell.
    virtual void finishInterruptedTransaction() {}

    struct Pending;
    struct Walk;
    // The next group of packages that can be installed together, from `first`, the first package of
    // the install list that is not installed yet; the walk goes on from where the last group left it.
    void prepareInstallStep(cpkgs_t& group, const Package* first, Repository& tiny,
                            GroupResolutions& resolutions, Walk& walk);
    // Records the group as installed in the run's repository: what it obsoletes or upgrades goes.
    // Returns the installed packages it took out.
    cpkgs_t updateSystemRepository(const cpkgs_t& group);
    // Tells the products' progress that the packages reached the stage: 2 while the package manager
    // works on them, 3 once they are installed.
    static void reportStage(const cpkgs_t& packages, int stage);
    // A step that changes the system begins.
    void noteChangeBegun() { changeBegun = true; }

    checked_pointer<Repository> repository;
    checked_pointer<ComponentManager> componentManager;
    checked_pointer<SystemSpecificConfigurator> configurator;
    StageActions& stages;
    StageListener stageListener;
    const std::string rpmRoot;
    cpkgs_t bootstrapperPackages;
    cpkgs_t packages;
    std::unique_ptr<ProductsProgress> productsProgress;

private:
    void enterStage(const std::string& stage);

    bool changeBegun = false;

    // Adds what the current package still needs to the group; when it needs nothing more, the group
    // becomes the package (with its twin) and is final: returns true.
    bool growGroup(cpkgs_t& group, PointerMap<Package, bool>& members, const cpkgs_t& needed,
                   const Package* current, const Package* twin);
    // Grows the group from its packages until one needs nothing more; with `stepReady` a group that
    // does not end so is taken whole.
    void formGroup(cpkgs_t& group, bool stepReady, Repository& tiny, GroupResolutions& resolutions);
    // What the package and its twin need, as kept or resolved now.
    const cpkgs_t& neededBy(const Package* current, const Package* twin, Repository& tiny,
                            GroupResolutions& resolutions);
    // What the package and its twin need, by a fresh resolver over the tiny repository, retried while
    // the resolver black-lists its way to a solution.
    cpkgs_t resolveFor(Repository& tiny, const PkgManager::requested_ptr& requested, const Package* package,
                       const Package* twin);
    // Progress, log and report lines of a group.
    void announceGroup(const cpkgs_t& group);
    void runTransaction(const cpkgs_t& group);
};
