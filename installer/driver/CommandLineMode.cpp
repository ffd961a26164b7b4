/*
 * Drives one command-line run: feedback commands are answered at once, an interrupted run of the
 * same command line is finished, and otherwise runCommand loads the catalogue, selects releases,
 * builds the component tree, configures the system, applies the product requests and installs.
 * Listing commands leave through printListing as soon as their data is ready, so the order of the
 * steps in runCommand decides how much work each listing does. The repository, fetcher and
 * catalogue are made once and shared by every later step. An error from any command but a change
 * is marked as having changed nothing.
 */
#include "installer/driver/CommandLineMode.h"

#include "common/packages/Repository.h"
#include "common/packages/SourceSysRPM.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/Progress.h"
#include "common/runtime/error.h"
#include "common/runtime/hosts.h"
#include "common/runtime/utf8.h"
#include "common/runtime/util.h"
#include "installer/catalogue/BuildManager.h"
#include "installer/catalogue/Product.h"
#include "installer/catalogue/ProductInf3FileGuard.h"
#include "installer/catalogue/Release.h"
#include "installer/catalogue/ReleasesCompatibilityChecker.h"
#include "installer/components/AiComponent.h"
#include "installer/components/ComponentManager.h"
#include "installer/components/ComponentManagerPasses.h"
#include "installer/components/ParamManager.h"
#include "installer/driver/CatalogueSelection.h"
#include "installer/driver/ComponentsReporter.h"
#include "installer/driver/ConfiguratorChoice.h"
#include "installer/driver/Driver.h"
#include "installer/driver/InstallationRun.h"
#include "installer/driver/InstallationTypesReporter.h"
#include "installer/driver/InterruptedRun.h"
#include "installer/driver/OSListReporter.h"
#include "installer/driver/ProductsReporter.h"
#include "installer/driver/ReleasesReporter.h"
#include "installer/driver/ReportError.h"
#include "installer/driver/RequestedNamesCheck.h"
#include "installer/driver/SelectorInterpreter.h"
#include "installer/driver/auto_configurator.h"
#include "installer/engine/ComponentsExamine.h"
#include "installer/engine/Installer.h"
#include "installer/engine/RepositoryProcessor.h"
#include "installer/engine/RunStageActions.h"
#include "installer/fetch/FileFetcher.h"
#include "installer/patches/MicroUpdateManager.h"
#include "installer/reports/PackagesReporter.h"
#include "installer/settings/FeedbackFlags.h"
#include "installer/settings/Options.h"
#include "installer/settings/SourceUrl.h"
#include "installer/sources/SourceManager.h"

#include <boost/algorithm/string/join.hpp>

#include <iostream>
#include <memory>

namespace driver {

namespace {

// Selection refusals are user errors; `support` is the last code, 2 where no release selector or
// no known request mode was given, 1 elsewhere.
error selectionError(int support) {
    return error(error::user, 1, 1, support);
}

// A listing that reports a failure (nothing to list) ends as a failure does.
[[noreturn]] void printListing(const Reporter& listing) {
    std::cout << listing;
    if (listing.printsFailure())
        exitWithError();
    // Both paths exit the process, so a call ends the run whatever the listing printed.
    exitWithSuccess();
}

// Each feedback command changes one feedback setting and ends the run; the default branch serves
// any other command in the range isFeedbackCommand accepts.
[[noreturn]] void serveFeedbackCommand(const Options& options) {
    switch (options.command) {
    case Options::cmd_enable_feedback:
        setFeedbackEnabled(true);
        break;
    case Options::cmd_disable_feedback:
        setFeedbackEnabled(false);
        break;
    case Options::cmd_set_feedback_product:
        writeFeedbackProduct(options.setFeedbackProduct);
        break;
    default:
        writeFeedbackGroupId(options.setFeedbackGroupId);
    }
    exitWithSuccess();
}

// Relies on the feedback commands being consecutive in the command enumeration, from enable to
// set-group-id.
bool isFeedbackCommand(int command) {
    return command >= Options::cmd_enable_feedback && command <= Options::cmd_set_feedback_group_id;
}

// A failed host-name check does not stop the run: its text is logged and the environment variable
// is set before going on.
void checkHostName() {
    try {
        util::check_hostname();
    } catch (const error& e) {
        Log::stream(0, true) << Messages().format("ignored_hostname_chk", e.getText());
        util::set_env("MOXEL_DISABLE_HOSTNAME_CHECKING", "1");
    }
}

// Each selected release's product and version are recorded for error reports. A selection error
// ends a release listing by printing the releases instead of failing; every other command rethrows
// it.
void selectReleases(const Options& options, BuildManager& catalogue) {
    try {
        selectReleasesFromOptions(&catalogue);
        for (const boost::shared_ptr<Release>& release : catalogue.getReleases(true))
            if (release->_selected)
                ReportError::set_product_version(release->prod()->_id, release->_version.toString());
    } catch (const error&) {
        if (options.command != Options::cmd_show_releases)
            throw;
        printListing(ReleasesReporter(&catalogue, nullptr, 0));
    }
}

// Visits the catalogue with the checker: a warning is logged and the run goes on, an error stops
// it before any component work.
void checkReleasesCompatibility(BuildManager& catalogue, Repository& repository) {
    ReleasesCompatibilityChecker checker(catalogue, repository);
    catalogue.accept(checker);
    if (checker.isWarning())
        Log::stream(0, true) << "Warning: " << checker.getWarningText();
    if (checker.isError())
        throw error(error::user, 1, 1, 1) << checker.getErrorText();
}

// `installed` says whether the product already has a version; a preset is refused for an installed
// product. A custom preset is refused in the option style, where commandWord is empty. Any --with
// or --without names then adjust the preset's choice.
void selectByInstallationType(const Options& options, ComponentManager& components,
                              const std::string& product, const ProductRequest& request, bool installed) {
    if (installed)
        throw selectionError(1) << Messages().getMessage("err_no_inst_types");
    Log::stream(3, true) << "Components from preset '" << request.installationType << "' are selected";
    const InstallationType& type = components.getProduct(product).getType(request.installationType);
    if (type.kind == InstallationType::CUSTOM && options.commandWord.empty())
        throw selectionError(1) << Messages().getMessage("err_custom_installation_in_non_interactive_mode");
    selectComponentsByInstallationType(components, request.installationType, product);
    if (!request.installComponents.empty() || !request.removeComponents.empty())
        applyComponentSelection(components, product, request.installComponents, request.removeComponents);
}

// Checks the verb against the installed version: install refuses an installed product, upgrade
// refuses an absent one. Example: installed 12.5.30 and selected release version 12.5.30 with
// upgrade gives the already-installed error; installed 12.5.29 passes.
void checkVerb(const Options& options, const BuildManager& catalogue, const std::string& product,
               const ProductRequest& request) {
    const std::string installed = catalogue.getInstalledProductVersion(product);
    if (options.verb == Options::verb_install && !installed.empty())
        throw selectionError(1) << Messages().format(
            "err_prod_ver_already_installed", utf8::one_line_text(installed), utf8::one_line_text(product));
    // Both styles' upgrade: only what is installed can be upgraded.
    if ((options.verb == Options::verb_upgrade || request.mode == ProductRequest::upgrade_installed) &&
        installed.empty())
        throw selectionError(1) << Messages().format("err_prod_nocurrent", utf8::one_line_text(product));
    if (options.verb == Options::verb_upgrade && installed == catalogue.getSelectedReleaseVersion(product))
        throw selectionError(1) << Messages().format(
            "err_prod_ver_already_installed", utf8::one_line_text(installed), utf8::one_line_text(product));
}

// Refused before the configurator imports keys and writes the package manager's files.
void checkProductRequests(const Options& options, const BuildManager& catalogue) {
    // Only a change or its dry run (cmd_show_packages) plans work, so every other command skips
    // the verb checks.
    if (options.command != Options::cmd_change && options.command != Options::cmd_show_packages)
        return;
    for (const auto& request : options.productRequests)
        checkVerb(options, catalogue, request.first, request.second);
}

// The commands that give the settings the values of the options before they plan.
bool loadsSettingValues(const Options& options) {
    return options.command == Options::cmd_change || options.command == Options::cmd_show_packages ||
           (options.command == Options::cmd_show_components && options.showOptions);
}

// Turns one product's request into requests on the component tree by its mode; an unknown mode is
// reported as a missing command.
void applyProductRequest(const Options& options, BuildManager& catalogue, ComponentManager& components,
                         const std::string& product, const ProductRequest& request) {
    const std::string installed = catalogue.getInstalledProductVersion(product);
    Log::stream(3, true) << "Determining components selection from command line options for product '"
                         << utf8::one_line_text(product) << "'";
    switch (request.mode) {
    case ProductRequest::install_all:
        Log::stream(3, true) << "All components selected to install";
        requestWholeTree(components, REQ_INSTALL);
        break;
    case ProductRequest::remove_all:
        Log::stream(3, true) << "All components selected to remove";
        requestWholeTree(components, REQ_REMOVE);
        break;
    case ProductRequest::upgrade_installed: {
        Log::stream(3, true) << "The following components selected for upgrade: "
                             << boost::algorithm::join(request.componentClasses, " ");
        // The components of the named classes are marked in one visit of the tree, and the marks
        // take effect only with commit.
        ComponentManager::MarkComponentsForUpgrade upgrade(request.componentClasses);
        components.accept(upgrade);
        upgrade.commit(components);
        break;
    }
    case ProductRequest::installation_type:
        selectByInstallationType(options, components, product, request, !installed.empty());
        break;
    case ProductRequest::explicit_components:
        Log::stream(3, true) << "Components selected for installation: "
                             << boost::algorithm::join(request.installComponents, " ");
        Log::stream(3, true) << "Components selected for remove: "
                             << boost::algorithm::join(request.removeComponents, " ");
        applyComponentSelection(components, product, request.installComponents, request.removeComponents);
        break;
    default:
        throw selectionError(2) << Messages().getMessage("err_no_command");
    }
}

// Installing no newer patch while an older one than the installed would go in needs the
// administrator's word.
void guardAgainstOldPatch(const Options& options, MicroUpdateManager& patches) {
    // The force-reinstall flag is reset first. If any product needs a patch, the run goes on
    // without asking. Otherwise an unsafe patch state stops the run unless reinstallPatch or
    // skipPatch is set; the message names the flag of the style in use, --repatch for the command
    // style.
    patches.setForceReinstall(false);
    for (const MicroUpdateManager::ProductPatches& product : patches.getProducts())
        if (patches.needsPatch(product.productId))
            return;
    if (!patches.isPatchUnsafe() || options.reinstallPatch || options.skipPatch)
        return;
    const std::string message =
        Messages().getMessage("warning_old_patch_is_not_reinstalled") + "\n" +
        Messages().format("warning_old_patch_is_not_reinstalled_non_interactive",
                          options.commandWord.empty() ? "--reinstall-patch" : "--repatch");
    std::cout << Reporter(Reporter::failed, message.c_str());
    exitWithError();
}

// Logs the components that the resolved packages add to or remove from the request; removed ones
// are shown as description followed by name in parentheses.
void logComponentsChangedByPackages(ComponentManager& components, const Installer& installer,
                                    Repository& repository) {
    const std::vector<std::string> added = components.needAlsoInstall(installer.getPackages());
    if (!added.empty())
        Log::stream(0, true) << Messages().getMessage("added_comps_by_deps")
                             << utf8::quoted_one_line_texts(added);
    std::vector<std::string> removed;
    for (const comp_cptr_t& component :
         components.needAlsoRemove(installer.getPackages(), &repository, nullptr))
        removed.push_back(component->getDescription() + " (" + component->name + ")");
    if (!removed.empty())
        Log::stream(0, true) << Messages().getMessage("removed_comps_by_deps")
                             << boost::algorithm::join(removed, ", ");
}

void runCommand(const Options& options) {
    auto repository = std::make_unique<Repository>();
    // The system package reader is attached before anything reads the repository; true asks for a
    // warning if one is already there.
    attachSystemPackageSource(*repository, true);
    ReportError::set_source_url(options.source.str());
    auto fetcher = std::make_unique<FileFetcher>(parentLocation(options.source.str()), options.target);
    std::unique_ptr<BuildManager> catalogue;
    // Catalogue loading is wrapped so that a demand for another installer version fetches it and
    // restarts the run there.
    restartingForSelfUpgrade(options.source, [&] {
        catalogue = std::make_unique<BuildManager>(*fetcher, locationBaseName(options.source.str()));
    });

    // The repository is read before release states are computed from it.
    repository->getBrief();
    catalogue->calculateReleaseStates(repository.get());
    SelectorInterpreter(Options::instance()).interpret(*catalogue);
    // The all-releases listing crops with empty tags and kept ids and exits before
    // removeNotActualReleases, which the product listing and all later commands apply.
    if (options.command == Options::cmd_show_all_releases) {
        catalogue->cropReleasesByTags({}, {});
        printListing(ReleasesReporter(catalogue.get(), nullptr, 0));
    }
    if (options.command == Options::cmd_show_products) {
        catalogue->removeNotActualReleases();
        printListing(ProductsReporter(catalogue.get()));
    }
    // The OS listing keeps releases that are not actual or lie outside the tier; every other
    // command drops them here.
    if (options.command != Options::cmd_show_os_list) {
        catalogue->removeNotActualReleases();
        catalogue->cropReleasesByTags(options.tier, options.keptReleaseIds);
    }
    // Every command past this point needs at least one release selector.
    if (options.releaseSelectors.empty())
        throw selectionError(2) << Messages().getMessage("releases_no_selected");
    selectReleases(options, *catalogue);
    // The OS listing exits only after the selectors have picked their releases.
    if (options.command == Options::cmd_show_os_list)
        printListing(OSListReporter(catalogue.get()));
    // Compatibility and verb checks run before the component tree is built and before the
    // configurator touches the system.
    checkReleasesCompatibility(*catalogue, *repository);
    checkProductRequests(options, *catalogue);

    ComponentManager components;
    SourceManager sources(repository.get());
    ParamManager settings;
    MicroUpdateManager patches(fetcher.get(), &components);
    std::vector<boost::shared_ptr<ProductInf3FileGuard>> fileGuards;
    // Building the component tree can also demand another installer version, so it is wrapped the
    // same way.
    restartingForSelfUpgrade(options.source, [&] {
        loadComponentTree(*catalogue, *repository, components, *fetcher, sources, settings, patches,
                          fileGuards);
    });
    // The component and setting names the options give are checked against the built tree and
    // settings.
    checkRequestedNames(options, components, settings);
    // A refused value stops the run before the configurator changes the system.
    if (loadsSettingValues(options))
        settings.checkOptionValues(*repository);
    if (options.command == Options::cmd_show_installation_types)
        printListing(InstallationTypesReporter(&components));
    // The extension source is added only once the tree exists, since it is built from the
    // components.
    sources.addExtensionSource(&components);
    if (options.command == Options::cmd_change)
        settings.checkParametersFiles();

    // The configurator is made after all refusals above, and is given !skipCleanup. The repository
    // is read again after configureSystem so the component states see what it set up.
    auto_configurator configurator(
        createSystemConfigurator(*repository, options.source.str(), components, sources),
        !options.skipCleanup);
    configurator->configureSystem();
    repository->getBrief();
    determineComponentStates(components, *repository, configurator.get(), patches);

    // The component listing loads option values only with --options, after the states are known.
    if (options.command == Options::cmd_show_components) {
        if (options.showOptions)
            settings.loadFromOptions();
        printListing(ComponentsReporter(repository.get(), catalogue.get(), &components, &settings));
    }
    // The update check passes 1 as the reporter's last argument, the plain release listing 0.
    if (options.command == Options::cmd_show_releases || options.command == Options::cmd_check_updates)
        printListing(ReleasesReporter(catalogue.get(), &patches,
                                      options.command == Options::cmd_check_updates ? 1 : 0));

    // Requests apply in the order of productRequests; each name to remove becomes an extra remover
    // package from the repository.
    for (const auto& request : options.productRequests)
        applyProductRequest(options, *catalogue, components, request.first, request.second);
    for (const std::string& name : options.removePackage)
        components.extraPackages.push_back(repository->addRemoverFor(name));
    // The processor visits the tree with the repository, fetcher, sources and configurator before
    // examination.
    RepositoryProcessor processor(repository.get(), fetcher.get(), &sources, configurator.get());
    components.accept(processor);

    ComponentsExamine examinations(&components, fetcher.get());
    // A failed pre-examination stops the run only when its results hold errors; the formatted
    // results go into the error text.
    if (!examinations.doPreExamine(options.skipComponentsCheck) &&
        ComponentsExamine::hasErrors(examinations.getPreResults()))
        throw error(error::packages, 1, 1, 3)
            << Messages().getMessage("examine_unpassed") << "\n"
            << ComponentsExamine::formatResults(ExamineResultFormatter(), examinations.getPreResults());
    // Settings are prepared for the final tree and only then take the option values.
    settings.prepare(components);
    settings.loadFromOptions();
    ReportError::set_components(catalogue.get(), &components);

    Progress::stage(2, 3);
    RunStageActions stages(components, *repository);
    const std::shared_ptr<Installer> installer =
        createInstaller(*repository, components, configurator.get(), &sources, stages);
    // The resolved plan is recorded for error reports; the old-patch guard runs only when packages
    // will change.
    const cpkgs_t& plan = installer->resolveDependencies();
    ReportError::set_packages(plan, repository.get());
    if (!plan.empty())
        guardAgainstOldPatch(options, patches);
    if (options.command == Options::cmd_show_packages) {
        // The listing ends the run as a success, which keeps its values.
        settings.saveOptionsFile();
        printListing(PackagesReporter(plan, repository.get(), Reporter::enableXmlOutput));
    }
    // With no packages to change the run installs only patches and returns.
    if (plan.empty()) {
        installPatchesOnly(*catalogue, components, examinations, *fetcher, *installer, patches, *repository,
                           sources, configurator);
        return;
    }
    // The packages are checked before the dependency-driven additions and removals are logged and
    // installation starts.
    installer->checkPackages();
    logComponentsChangedByPackages(components, *installer, *repository);
    installPackages(*catalogue, components, examinations, *fetcher, *installer, patches, settings,
                    *repository, sources, configurator);
}

} // namespace

void runCommandLine(const Options& options) {
    // Feedback commands exit before command-line mode is set and before the host-name check.
    if (isFeedbackCommand(options.command))
        serveFeedbackCommand(options);
    setCommandLineMode();
    checkHostName();

    // The full package list file is kept when cleanup is skipped.
    SourceSysRPM::keepFullListFile = options.skipCleanup;
    // The interrupted run of this very command line made its change.
    if (finishInterruptedRun(options))
        return;
    // Only a change touches packages; a listing that fails leaves the system as it was.
    try {
        runCommand(options);
    } catch (error& e) {
        if (options.command != Options::cmd_change)
            e.setNothingChanged();
        throw;
    }
}

} // namespace driver
