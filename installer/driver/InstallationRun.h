#pragma once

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
class Repository;
class RunJournal;
class SourceManager;
class StageActions;
class SystemSpecificConfigurator;

namespace driver {

class auto_configurator;

// The configurator's own back end, else InstallRPM when the base component's packages are RPM
// packages. Raises err_unkn_pkgsys (class 4) when there is none, so that no front end goes on
// without one.
std::shared_ptr<Installer> createInstaller(Repository& repository, ComponentManager& components,
                                           SystemSpecificConfigurator* configurator, SourceManager* sources,
                                           StageActions& stages);

// For an empty package plan: brings the repositories in line with the selection and installs the
// due patches. True when patches were installed. Both this and installPackages keep the run journal
// (RunJournal) of their unsafe phase and save options.ini when it starts; a journal that cannot be
// written refuses the run, options.ini as it was. A stop signal that comes before the installer may have
// changed the system takes back what the configurator set up, and the journal is closed as that of a
// cancelled change; a failure then refuses the change as a whole; either way options.ini
// holds again what it held. After, a stop leaves the journal, with the parameters files and the values of
// options.ini its steps need, for the next run, and the run says so.
bool installPatchesOnly(BuildManager& catalogue, ComponentManager& components,
                        ComponentsExamine& examinations, FileFetcher& fetcher, Installer& installer,
                        MicroUpdateManager& patches, Repository& repository, SourceManager& sources,
                        auto_configurator& configurator);

// For a non-empty plan: runs the package transaction, then the due patches.
void installPackages(BuildManager& catalogue, ComponentManager& components, ComponentsExamine& examinations,
                     FileFetcher& fetcher, Installer& installer, MicroUpdateManager& patches,
                     ParamManager& settings, Repository& repository, SourceManager& sources,
                     auto_configurator& configurator);

// Keeps the repository configuration, then runs the examinations after the change; a hard failure
// among them raises, and so does a stop signal that came while they ran.
void postExamine(Installer& installer, ComponentsExamine& examinations);

// The stages that the journal of an interrupted run still lists, on objects made again for its
// selection: from the installer's stage on, or from the patches. A failure leaves the journal with the
// stages still to do, for the next run.
void finishInterruptedStages(RunJournal& journal, BuildManager& catalogue, ComponentManager& components,
                             ComponentsExamine& examinations, FileFetcher& fetcher, Installer& installer,
                             MicroUpdateManager& patches, Repository& repository, SourceManager& sources,
                             auto_configurator& configurator);

// The arguments of the process's command line, less the program.
std::vector<std::string> commandArguments();

} // namespace driver
