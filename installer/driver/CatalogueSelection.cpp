/*
 * Free driver functions that prepare and steer the catalogue and component selection. They build
 * the repository, fetcher and catalogue; turn command-line release selectors into catalogue
 * selections; load the component tree; and mark components by installation type or by explicit
 * name lists. A single system package reader is kept in a function-local static and is replaced
 * when a new repository needs one. Name-based marking gathers requests in a ComponentsChangeset,
 * which is resolved and checked for denied removals and conflicts before any request mode reaches
 * the tree.
 */
#include "installer/driver/CatalogueSelection.h"

#include "common/packages/Repository.h"
#include "common/packages/SourceSysDeb.h"
#include "common/packages/SourceSysRPM.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/Opsys.h"
#include "common/runtime/error.h"
#include "common/runtime/utf8.h"
#include "installer/catalogue/BuildManager.h"
#include "installer/catalogue/InstallerDemand.h"
#include "installer/catalogue/ProductInf3FileGuard.h"
#include "installer/components/AiComponent.h"
#include "installer/components/BuildLoader.h"
#include "installer/components/ComponentManager.h"
#include "installer/components/ComponentManagerPasses.h"
#include "installer/components/ComponentsChangeset.h"
#include "installer/components/ComponentsChangesetOps.h"
#include "installer/engine/Bootstrapper.h"
#include "installer/engine/SystemSpecificConfigurator.h"
#include "installer/fetch/FileFetcher.h"
#include "installer/patches/MicroUpdateManager.h"
#include "installer/patches/SelfUpgrade.h"
#include "installer/settings/Options.h"
#include "installer/settings/SourceUrl.h"

#include <boost/algorithm/string/join.hpp>

namespace driver {

namespace {

std::unique_ptr<Source>& systemPackageSource() {
    // The reader is a function-local static, so it outlives each call and is made on first use;
    // attachSystemPackageSource is the function that fills it.
    static std::unique_ptr<Source> reader;
    return reader;
}

void markByName(ComponentManager& tree, ComponentsChangeset& changeset, const std::string& product,
                const std::vector<std::string>& names, request_mode_t mode) {
    ComponentsChangeset::MarkComponentsByName marker(&changeset, product, names, mode, true);
    tree.accept(marker);
}

} // namespace

void requestWholeTree(ComponentManager& tree, request_mode_t mode) {
    tree.markComponents(tree.nodes.begin(), tree.nodes.end(), mode, "", false);
}

void restartingForSelfUpgrade(const SourceUrl& source, const std::function<void()>& step,
                              const std::function<char**()>& restartArguments) {
    try {
        // Only NeedSelfUpgrade is caught; any other exception propagates.
        step();
    } catch (const InstallerDemand::NeedSelfUpgrade&) {
        SelfUpgrade::download_new_version(source);
        // Restarts with the arguments from restartArguments, or with the saved command line when
        // no function is given.
        SelfUpgrade::do_restart(restartArguments ? restartArguments() : Options::savedArgv());
    }
}

void loadComponentTree(BuildManager& catalogue, Repository& repository, ComponentManager& components,
                       FileFetcher& fetcher, SourceManager& sources, ParamManager& settings,
                       MicroUpdateManager& patches,
                       std::vector<boost::shared_ptr<ProductInf3FileGuard>>& fileGuards) {
    BuildLoader loader(&repository, &components, &fetcher, &sources, &settings, &patches,
                       Bootstrapper::loadActions, &fileGuards);
    // The pagewright component is skipped when the pagewright product is selected.
    loader.skipPagewrightComponent = catalogue.isProductSelected("pagewright");
    catalogue.accept(loader);
    loader.commit();
}

std::unique_ptr<Source> makeSystemPackageSource(Repository& repository, bool whatAChangeLeft) {
    const Opsys system;
    // Apple systems get no system package reader.
    if (system.getVendor() == "Apple")
        return nullptr;
    // Debian and Ubuntu get a deb reader; every other vendor gets an RPM reader.
    if (system.getVendor() == "Debian" || system.getVendor() == "Ubuntu") {
        auto deb = std::make_unique<SourceSysDeb>(&repository);
        // When whatAChangeLeft is set, every package on the system is read; otherwise the
        // installed-packages cache in the self-upgrade cache directory is used.
        if (whatAChangeLeft)
            deb->readEveryPackageOnTheSystem();
        else
            deb->useInstalledCache(SelfUpgrade::cache_dir() + "installed-packages.cache");
        return deb;
    }
    return std::make_unique<SourceSysRPM>(&repository);
}

void attachSystemPackageSource(Repository& repository, bool warnIfPresent) {
    std::unique_ptr<Source>& reader = systemPackageSource();
    // A reader whose repository is gone (that of a finished run) is replaced.
    if (warnIfPresent && reader && reader->getRepository()) {
        // With warnIfPresent, a live reader is kept and only a warning is logged.
        Log::stream(0, true) << "Warning: system reader Source is already allocated";
        return;
    }
    std::unique_ptr<Source> made = makeSystemPackageSource(repository);
    // A null result, as on Apple, leaves any earlier reader in place.
    if (made)
        reader = std::move(made);
}

void loadCatalogue(const std::string& source, const std::string& target,
                   std::unique_ptr<Repository>& repository, std::unique_ptr<FileFetcher>& fetcher,
                   std::unique_ptr<BuildManager>& catalogue) {
    // An existing repository is reused; only a newly made one gets the system reader and getBrief.
    if (!repository) {
        repository = std::make_unique<Repository>();
        attachSystemPackageSource(*repository, false);
        repository->getBrief();
    }
    // The catalogue refers to the fetcher: it goes first.
    catalogue.reset();
    // The fetcher reads from the source's parent location into target, and the catalogue is opened
    // by the source's base name.
    fetcher = std::make_unique<FileFetcher>(parentLocation(source), target);
    catalogue = std::make_unique<BuildManager>(*fetcher, locationBaseName(source));
    const Options& options = Options::instance();
    // Release states are computed against the repository before any release is removed, and the
    // crop by tier and kept release ids runs last.
    catalogue->calculateReleaseStates(repository.get());
    catalogue->collectUpgradeWarnings(options.tier);
    catalogue->removeNotActualReleases();
    catalogue->removeHiddenProductsReleases();
    catalogue->cropReleasesByTags(options.tier, options.keptReleaseIds);
}

std::string selectProductRelease(const ReleaseSelector& selector, const BuildManager& catalogue) {
    switch (selector.kind) {
    case ReleaseSelector::latest:
        return catalogue.getLatestReleaseId(selector.productId);
    case ReleaseSelector::current: {
        // current needs both an installed product version and an installed release id, and each
        // one that is missing gives its own user error.
        if (catalogue.getInstalledProductVersion(selector.productId).empty())
            throw error(error::user, 1, 1, 2) << Messages().format("err_prod_nocurrent", selector.productId);
        const std::string installed = catalogue.getInstalledReleaseId(selector.productId);
        if (installed.empty())
            throw error(error::user, 1, 1, 2) << Messages().format("err_rel_nocurrent", selector.productId);
        return installed;
    }
    case ReleaseSelector::by_id:
        // by_id passes the given release id through as it is.
        return selector.releaseId;
    default:
        throw internal_error("installer/main", 937);
    }
}

void selectReleasesFromOptions(BuildManager* catalogue) {
    if (!catalogue)
        throw internal_error("installer/main", 950);
    // Each selector's resolved id goes to selectRelease in the order the options hold them; an
    // error from one selector stops the rest.
    for (const ReleaseSelector& selector : Options::instance().releaseSelectors)
        catalogue->selectRelease(selector.productId, selectProductRelease(selector, *catalogue));
}

void selectComponentsByInstallationType(ComponentManager& tree, const std::string& typeName,
                                        const std::string& product) {
    Log::stream(2, true) << "Select components by installation type: product = "
                         << utf8::one_line_text(product) << ", installation type = " << typeName;
    const InstTypes::Product& types = tree.getProduct(product);
    const InstallationType& type = types.getType(typeName);
    if (type.kind == InstallationType::FULL) {
        // Another product's components stay as they are: they may conflict with this product's.
        tree.markComponents(tree.nodes.begin(), tree.nodes.end(), REQ_INSTALL, product, false);
        return;
    }
    const std::vector<std::string>& names =
        type.kind == InstallationType::CUSTOM ? types.types.front().components : type.components;
    if (names.empty()) {
        // An empty list installs only the product's base component.
        tree.changeComponentState(tree.getBaseComponent(product), REQ_INSTALL);
        return;
    }
    ComponentsChangeset changeset;
    // The named components are marked in one changeset, then resolved and applied together.
    markByName(tree, changeset, product, names, REQ_INSTALL);
    tree.resolveAndApply(&changeset);
}

void applyComponentSelection(ComponentManager& tree, const std::string& product,
                             const std::vector<std::string>& install,
                             const std::vector<std::string>& remove) {
    // Install and remove names share one changeset, so both sets of requests are resolved
    // together.
    ComponentsChangeset changeset;
    markByName(tree, changeset, product, install, REQ_INSTALL);
    markByName(tree, changeset, product, remove, REQ_REMOVE);
    tree.resolveComponents(&changeset);

    // Denied implicit removals abort before any request mode is set. Each component is listed as
    // its description followed by its name in parentheses.
    const std::vector<comp_cptr_t> denied = changeset.getDeniedImplicitRemovals();
    if (!denied.empty()) {
        std::vector<std::string> described;
        for (const comp_cptr_t& component : denied)
            described.push_back(component->getDescription() + " (" + component->name + ")");
        throw error(error::dependencies, 1, 1, 2) << Messages().getMessage("err_deps_deny_implicit_remove")
                                                  << boost::algorithm::join(described, ", ");
    }
    const std::vector<std::string> conflicts = changeset.getConflictNames();
    // Conflicts also abort before the tree is changed.
    if (!conflicts.empty())
        throw error(error::dependencies, 1, 1, 2)
            << Messages().getMessage("err_deps_conflict") << boost::algorithm::join(conflicts, ", ");

    // Components added or removed by dependencies are only logged.
    const std::vector<std::string> added = changeset.getImplicitNamesToInstall();
    if (!added.empty())
        Log::stream(0, true) << Messages().getMessage("added_comps_by_deps")
                             << utf8::quoted_one_line_texts(added);
    const std::vector<std::string> removed = changeset.getImplicitNamesToRemove();
    if (!removed.empty())
        Log::stream(0, true) << Messages().getMessage("removed_comps_by_deps")
                             << utf8::quoted_one_line_texts(removed);
    // Request modes reach the tree only after both checks have passed.
    tree.setRequestModes(changeset);
}

void determineComponentStates(ComponentManager& tree, Repository& repository,
                              SystemSpecificConfigurator* configurator, MicroUpdateManager& patches) {
    ComponentManager::PreparePackagesList packages;
    tree.accept(packages);
    // The tree's package names are collected first, so the configurator can prepare them before
    // the installed state is checked.
    if (configurator)
        configurator->prepareAvailablePackagesList(packages.getNames().begin(), packages.getNames().end());
    ComponentManager::CheckInstalled status(&repository, configurator);
    tree.accept(status);
    ComponentManager::ShriveledRadioGroupsRemover shriveled(&tree);
    // The shriveled radio groups pass runs once installed states are known, and micro-update
    // marking comes last.
    tree.accept(shriveled);
    patches.markComponentsWithMicroUpdates();
}

} // namespace driver
