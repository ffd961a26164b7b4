#pragma once

#include "installer/driver/auto_configurator.h"

#include <boost/shared_ptr.hpp>

#include <memory>
#include <string>
#include <vector>

class BuildManager;
class ComponentManager;
class ComponentsExamine;
class FileFetcher;
class Installer;
class MicroUpdateManager;
class ParamManager;
class ProductInf3FileGuard;
class Repository;
class RunStageActions;
class SourceManager;

namespace driver {

// The engine objects that a wizard builds step by step from the user's choices: the catalogue, then
// the component tree of the selected releases with its package sources, settings and patches, the
// package-manager configuration, the examinations and the installer of the plan. A changed choice
// drops what was built from it; every object goes before those it refers to. The wizards read the
// objects directly and build them only through these steps.
class WizardEngine {
public:
    // `cleanup`: a configurator that is let go removes its temporary configuration.
    explicit WizardEngine(bool cleanup);
    WizardEngine(const WizardEngine&) = delete;
    WizardEngine& operator=(const WizardEngine&) = delete;
    ~WizardEngine();

    // Reads the catalogue of `source` anew, dropping the tree built from the one before. The repository
    // of installed packages is made (and read) only the first time.
    void loadCatalogue(const std::string& source, const std::string& target);
    // Empty tree objects for the selected releases, then their content; loading may raise
    // InstallerDemand::NeedSelfUpgrade, which the caller serves.
    void startComponentTree();
    void loadComponentTree();
    // Adds the extension source, checks the parameters files and configures the package manager for the
    // tree. Returns the configuration check's findings ("" when there are none).
    std::string configureSystem(const std::string& source);
    // Replaces the held configurator with one configured for the tree; the installer of the old one goes.
    void configurePackageManager(const std::string& source);
    // The state of every component against the installed and the available packages.
    void determineComponentStates();
    // Packages of the selected components from their repositories.
    void processRepositories();
    ComponentsExamine& newExaminations();
    // The settings of the selected components, with the values the settings record gives.
    void prepareSettings();
    // The back end for the selection, with stage actions of its own.
    Installer& newInstaller();

    // The installation steps of the run, on these objects.
    bool installPatchesOnly();
    void installPackages();

    // Drops the tree and everything built from it; the repository keeps only the system packages, for
    // the others came from the tree's sources and configurator.
    void dropTree();
    // The tree, then the catalogue and its fetcher.
    void dropCatalogue();
    // Everything, file guards included.
    void dropAll();

    std::unique_ptr<Repository> repository;
    std::unique_ptr<FileFetcher> fetcher;
    std::unique_ptr<BuildManager> catalogue;
    std::unique_ptr<ComponentManager> components;
    std::unique_ptr<SourceManager> sources;
    std::unique_ptr<ParamManager> settings;
    std::unique_ptr<MicroUpdateManager> patches;
    // One per build description read; each looks again when it goes, at the end of the run.
    std::vector<boost::shared_ptr<ProductInf3FileGuard>> fileGuards;
    auto_configurator configurator;
    std::unique_ptr<ComponentsExamine> examinations;
    std::unique_ptr<RunStageActions> stages;
    std::shared_ptr<Installer> installer;

private:
    void dropInstaller();
};

} // namespace driver
