/*
 * Builds the RPM install plan in-process. The bootstrapper and component packages form the main
 * list. Packages that appear only in components not asked to install are retyped in the repository
 * from 'b' to 't'. PkgManager then blacklists what cannot be resolved and adds the packages still
 * needed. When a resolver failure has recorded problems, the failure carries the resolver's report
 * ahead of its own lines.
 */
#include "installer/engine/InstallRPM.h"

#include "common/packages/Package.h"
#include "common/packages/Repository.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/Opsys.h"
#include "common/runtime/error.h"
#include "installer/engine/StageActions.h"
#include "installer/engine/SystemSpecificConfigurator.h"
#include "installer/settings/Options.h"

InstallRPM::NotCheckedToUpdates::NotCheckedToUpdates(Repository* repository) : repository(repository) {}

// Every package of a visited component goes into `all`, and only those of components asked to
// install go into `selected`. A package shared by such a component and another one therefore
// counts as selected.
void InstallRPM::NotCheckedToUpdates::visit(const comp_ptr_t& component) {
    for (const Package* package : component->packages) {
        all.insert(package);
        if (component->requestMode == REQ_INSTALL)
            selected.insert(package);
    }
}

// Runs after the visit. Packages without a version are skipped, since the repository is searched
// by name, version and architecture. Only an entry of type 'b' changes; any other type is left as
// it is.
void InstallRPM::NotCheckedToUpdates::done() {
    for (const Package* package : all) {
        if (selected.count(package) || !package->hasVersion())
            continue;
        Package* listed =
            repository->findPackage(package->getName(), package->getVersion(), package->getArch().str());
        if (listed && listed->getType() == 'b')
            listed->setType('t');
    }
}

const cpkgs_t& InstallRPM::resolveDependencies() {
    repository->getFull();
    stages.reportProgressStep("searching_need_pkgs", Messages().getMessage("searching_need_pkgs"));
    bootstrapperPackages.clear();
    componentManager->getBootstrapperPackagesToInstall(bootstrapperPackages, repository.get());
    // The main list must be empty on entry, so a second call raises an internal error instead of
    // appending to the first plan.
    if (!packages.empty())
        throw internal_error("installer/InstallRPM", 88);
    packages = bootstrapperPackages;
    componentManager->getPackagesToInstall(packages, repository.get(), configurator.raw());
    if (packages.empty())
        return packages;

    // Every component is visited before requirements are resolved, so the retyping is already in
    // place when resolveRequires and the resolver run.
    NotCheckedToUpdates keepOut(repository.get());
    componentManager->accept(keepOut);
    repository->resolveRequires();

    PkgManager resolver(repository.get(), &packages, Options::instance().forceRemovePackagesTree);
    resolver.setOsArch(Opsys().getArch());
    try {
        resolver.blackListUnresolved();
        resolver.findNecessaryPackages(false);
    } catch (error& failure) {
        // The administrator sees why, not only what: the numbered causes follow every line of the
        // failure after a blank line. On a line of their own, the report's first line break would make
        // that two.
        if (resolver.getProblems().empty())
            throw;
        failure.prependLine(error::dependencies, 1, 1, 3, resolver.getProblemsReport().substr(1));
        failure.setFlag(error::flag_report_logged);
        throw;
    }
    PkgManager::Statistics statistics;
    resolver.getStatistics(statistics);
    return packages;
}
