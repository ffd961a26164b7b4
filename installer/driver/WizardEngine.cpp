/*
 * The wizard's build steps hand the engine's held objects to the driver's free functions, and the
 * drop methods tear those objects down. Each step first drops what depended on its earlier result:
 * loading a catalogue or starting a tree drops the old tree, and configuring the package manager
 * or making an installer drops the installer. dropAll calls dropCatalogue, which calls dropTree,
 * which calls dropInstaller, so dependants always go before what they use.
 */
#include "installer/driver/WizardEngine.h"

#include "common/packages/Repository.h"
#include "installer/catalogue/BuildManager.h"
#include "installer/catalogue/ProductInf3FileGuard.h"
#include "installer/components/ComponentManager.h"
#include "installer/components/ParamManager.h"
#include "installer/driver/CatalogueSelection.h"
#include "installer/driver/ConfiguratorChoice.h"
#include "installer/driver/InstallationRun.h"
#include "installer/engine/ComponentsExamine.h"
#include "installer/engine/Installer.h"
#include "installer/engine/RepositoryProcessor.h"
#include "installer/engine/RunStageActions.h"
#include "installer/fetch/FileFetcher.h"
#include "installer/patches/MicroUpdateManager.h"
#include "installer/sources/SourceManager.h"

namespace driver {

// A null configurator makes auto_configurator hold a DummyConfigurator, so configurator is usable
// before configureSystem.
WizardEngine::WizardEngine(bool cleanup) : configurator(nullptr, cleanup) {}

WizardEngine::~WizardEngine() = default;

void WizardEngine::loadCatalogue(const std::string& source, const std::string& target) {
    dropTree();
    // The owning pointers themselves are passed, so the free function can create the repository,
    // fetcher and catalogue rather than only use them.
    driver::loadCatalogue(source, target, repository, fetcher, catalogue);
}

void WizardEngine::startComponentTree() {
    dropTree();
    // Components must exist before the patch manager, which is given its raw pointer along with
    // the fetcher's.
    components = std::make_unique<ComponentManager>();
    sources = std::make_unique<SourceManager>(repository.get());
    settings = std::make_unique<ParamManager>();
    // The values given in a wizard reach options.ini with the change they are for: not when the user
    // cancels before it, nor when they go as an earlier choice changes.
    settings->saveOnlyAfterChange();
    patches = std::make_unique<MicroUpdateManager>(fetcher.get(), components.get());
}

void WizardEngine::loadComponentTree() {
    // Every pointer is dereferenced, so loadCatalogue and startComponentTree must have run first;
    // the guard vector is handed over as well.
    driver::loadComponentTree(*catalogue, *repository, *components, *fetcher, *sources, *settings, *patches,
                              fileGuards);
}

std::string WizardEngine::configureSystem(const std::string& source) {
    sources->addExtensionSource(components.get());
    settings->checkParametersFiles();
    configurePackageManager(source);
    // The holder never holds null, so this reaches the configurator that configurePackageManager
    // has just installed.
    return cachedConfigurationCheck(*configurator.get());
}

void WizardEngine::configurePackageManager(const std::string& source) {
    // The back end belongs to the configurator that goes.
    dropInstaller();
    // reset takes ownership of what createSystemConfigurator returns; a null result leaves a
    // DummyConfigurator held.
    configurator.reset(createSystemConfigurator(*repository, source, *components, *sources));
    configurator->configureSystem();
}

void WizardEngine::determineComponentStates() {
    repository->getBrief();
    driver::determineComponentStates(*components, *repository, configurator.get(), *patches);
}

void WizardEngine::processRepositories() {
    RepositoryProcessor processor(repository.get(), fetcher.get(), sources.get(), configurator.get());
    components->accept(processor);
}

ComponentsExamine& WizardEngine::newExaminations() {
    // Replacing the object leaves any reference returned by an earlier call dangling.
    examinations = std::make_unique<ComponentsExamine>(components.get(), fetcher.get());
    return *examinations;
}

void WizardEngine::prepareSettings() {
    settings->prepare(*components);
    settings->loadFromOptions();
}

Installer& WizardEngine::newInstaller() {
    dropInstaller();
    stages = std::make_unique<RunStageActions>(*components, *repository);
    // The installer is given the stage actions made just before it, which is why dropInstaller
    // releases the installer ahead of them.
    installer = createInstaller(*repository, *components, configurator.get(), sources.get(), *stages);
    return *installer;
}

bool WizardEngine::installPatchesOnly() {
    // The auto_configurator holder itself is passed, not its raw pointer, so the step can reach
    // reset and takeBack.
    return driver::installPatchesOnly(*catalogue, *components, *examinations, *fetcher, *installer, *patches,
                                      *repository, *sources, configurator);
}

void WizardEngine::installPackages() {
    driver::installPackages(*catalogue, *components, *examinations, *fetcher, *installer, *patches, *settings,
                            *repository, *sources, configurator);
}

void WizardEngine::dropInstaller() {
    installer.reset();
    stages.reset();
}

void WizardEngine::dropTree() {
    // Captured before components is released: without a built tree the repository is left
    // untouched, which also covers a repository that was never created.
    const bool treeBuilt = components != nullptr;
    dropInstaller();
    examinations.reset();
    // reset(nullptr) retires the current configurator and leaves a DummyConfigurator, before the
    // objects it was built from go.
    configurator.reset(nullptr);
    patches.reset();
    settings.reset();
    sources.reset();
    components.reset();
    if (treeBuilt)
        repository->leaveOnlySystemPackages();
}

void WizardEngine::dropCatalogue() {
    dropTree();
    // The catalogue refers to the fetcher.
    catalogue.reset();
    fetcher.reset();
}

void WizardEngine::dropAll() {
    dropCatalogue();
    // Guards are released before the repository they were collected alongside.
    fileGuards.clear();
    repository.reset();
}

} // namespace driver
