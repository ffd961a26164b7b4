#include "installer/driver/InstallationRun.h"

#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/Progress.h"
#include "common/runtime/error.h"
#include "common/runtime/util.h"
#include "installer/catalogue/BuildManager.h"
#include "installer/catalogue/Product.h"
#include "installer/catalogue/Release.h"
#include "installer/components/ComponentManager.h"
#include "installer/components/ParamManager.h"
#include "installer/driver/ReportError.h"
#include "installer/driver/RunJournal.h"
#include "installer/driver/TimeReport.h"
#include "installer/driver/auto_configurator.h"
#include "installer/engine/Bootstrapper.h"
#include "installer/engine/ComponentsExamine.h"
#include "installer/engine/InstallRPM.h"
#include "installer/engine/RepositoryProcessor.h"
#include "installer/engine/SystemSpecificConfigurator.h"
#include "installer/patches/MicroUpdateManager.h"
#include "installer/settings/Options.h"

#include <algorithm>
#include <functional>

namespace driver {

namespace {

// A stop command's SIGHUP waits until the phase is over; SIGINT and SIGTERM do not.
class UnsafePhase {
public:
    UnsafePhase() { Progress::markUnsafe(); }
    UnsafePhase(const UnsafePhase&) = delete;
    UnsafePhase& operator=(const UnsafePhase&) = delete;
    ~UnsafePhase() { Progress::markSafe(); }
};

void alignRepositories(ComponentManager& components, FileFetcher& fetcher, Repository& repository,
                       SourceManager& sources, auto_configurator& configurator) {
    RepositoryProcessor processor(&repository, &fetcher, &sources, configurator.get());
    components.accept(processor);
}

// After a failed change: the examinations that run whatever happened, their findings logged. A stop
// signal cuts them short, and the journal is settled after them all the same.
void examineFailure(ComponentsExamine& examinations) {
    try {
        if (!examinations.doFailurePostExamine())
            Log::stream(0, true) << Messages().getMessage("examine_post_results") << "\n"
                                 << ComponentsExamine::formatResults(ExamineResultFormatter(),
                                                                     examinations.getPostResults());
    } catch (const Progress::Interrupted&) {
        Log::stream(1, true) << "The examinations after the failure were interrupted";
    }
}

void logInstallationTime(Timer& stopwatch) {
    Log::stream(2, true) << Messages().getMessage("Dizadizezeroz") << ": installation time "
                         << stopwatch.elapsed() << " sec.";
}

// The command line and the source, the selected releases with the versions installed before, and the
// requested component changes of the run with the statuses the run found.
void recordSelection(RunJournal& journal, BuildManager& catalogue, ComponentManager& components) {
    journal.arguments = commandArguments();
    journal.source = catalogue.getSourceLocation();
    for (const boost::shared_ptr<Release>& release : catalogue.getReleases(true)) {
        const std::string product = release->prod()->_id;
        const bool known = std::any_of(journal.releases.begin(), journal.releases.end(),
                                       [&](const RunJournal::Release& recorded) {
                                           return recorded.product == product && recorded.id == release->_id;
                                       });
        if (release->_selected && !known) {
            journal.releases.push_back({product, release->_id});
            journal.installedVersions[product] = release->_installed_version;
        }
    }
    class Changes : public ComponentManager::Visitor {
    public:
        explicit Changes(std::vector<RunJournal::Change>& changes) : changes(changes) {}
        void visit(const comp_ptr_t& component) override {
            if (component->requestMode == REQ_INSTALL || component->requestMode == REQ_REMOVE)
                changes.push_back({component->getProductId(), component->name,
                                   component->requestMode == REQ_REMOVE, component->getInstallMode()});
        }

    private:
        std::vector<RunJournal::Change>& changes;
    } changes(journal.changes);
    components.accept(changes);
}

// The journal of a run from the start of its unsafe phase on, naming the parameters files before
// they are made. The values of the settings are saved at once, so that a run killed later on leaves
// options.ini as a run that ends would; a journal that cannot be written refuses the change, and takes
// them back.
RunJournal startJournal(BuildManager& catalogue, ComponentManager& components, ParamManager* settings,
                        const std::vector<std::string>& parametersFiles, const std::string& firstStage) {
    RunJournal journal;
    recordSelection(journal, catalogue, components);
    journal.parametersFiles = parametersFiles;
    if (settings)
        settings->saveOptionsFileForChange();
    try {
        journal.enter(firstStage);
    } catch (...) {
        if (settings)
            settings->takeBackOptionsFile();
        try {
            throw;
        } catch (error& failure) {
            // Refused before the installer ran: no package is missing.
            failure.setNothingChanged();
            throw;
        }
    }
    return journal;
}

// What a failure of the stages does to the journal. A run of its own closes it: its change is over, and
// its failure is said. One that finishes an interrupted run keeps it: the stages that run left are not
// done, and the next run tries them again.
enum class OnFailure { closeJournal, keepJournal };

// Whether what the run set up is taken back now, which no further stop signal cuts short. A failure to
// leaves it to the run's end.
bool takenBack(auto_configurator& configurator) {
    const Progress::StopsHeld held;
    try {
        configurator.takeBack();
        return true;
    } catch (const error& failure) {
        Log::stream(1, true) << util::rtrim(failure.getText());
    } catch (...) {
    }
    return false;
}

// The change of a run, from the start of its journal to its end, and the one rule for how it ends after a
// failure or a stop. A run of its own that had not changed the system yet leaves it as it found it: stopped,
// its change is cancelled once what it set up is taken back; failed, it is refused; either way options.ini
// holds again what it held, and the journal closes, with the parameters files it names. Otherwise a stop
// leaves the journal for the next run, which finishes the stages with the parameters files and the values
// of options.ini that stay with it, and says so; a failure closes the journal, and is said. A run that
// finishes the stages of an interrupted one keeps the journal whatever ended it.
class RunChange {
public:
    RunChange(RunJournal& journal, const Installer& installer, auto_configurator& configurator,
              ParamManager* settings, OnFailure onFailure)
        : journal(journal), installer(installer), configurator(configurator), settings(settings),
          onFailure(onFailure) {}

    // In a handler of the failure or the stop that ended the change.
    void end() {
        if (onFailure == OnFailure::keepJournal)
            return;
        try {
            throw;
        } catch (const Progress::Interrupted&) {
            endAfterStop();
        } catch (...) {
            if (!mayHaveChangedSystem())
                leaveSystemAsFound();
            else
                journal.close();
        }
    }

private:
    // Its installer began a change, or the run had gone past the package transaction (a run without
    // packages starts at its patches).
    bool mayHaveChangedSystem() const {
        return installer.mayHaveChangedSystem() || !journal.isDue(Bootstrapper::sequencePkgs);
    }

    void endAfterStop() {
        if (!mayHaveChangedSystem() && takenBack(configurator)) {
            Log::stream(2, true)
                << "The run was interrupted before it changed the system: its change is cancelled";
            leaveSystemAsFound();
            return;
        }
        Log::stream(0, true) << journal.stagesNotedNotice();
    }

    void leaveSystemAsFound() {
        if (settings)
            settings->takeBackOptionsFile();
        journal.close();
    }

    RunJournal& journal;
    const Installer& installer;
    auto_configurator& configurator;
    ParamManager* settings;
    OnFailure onFailure;
};

// Runs a change and the examinations after it, then closes the journal. After a failure the failure
// examinations run, then the change ends as RunChange says.
void changeAndExamine(RunJournal& journal, Installer& installer, ComponentsExamine& examinations,
                      RunChange& runChange, const std::function<void()>& change) {
    Timer stopwatch;
    stopwatch.start();
    try {
        change();
        journal.enter(RunJournal::examineStage);
        postExamine(installer, examinations);
    } catch (...) {
        examineFailure(examinations);
        runChange.end();
        throw;
    }
    journal.close();
    logInstallationTime(stopwatch);
}

// The parameters files, named in the journal before they are made.
void exportSettings(ParamManager& settings, RunJournal& journal, RunChange& runChange) {
    try {
        settings.exportToFiles();
    } catch (...) {
        runChange.end();
        throw;
    }
    if (!settings.exportedFiles.empty() || !journal.parametersFiles.empty())
        journal.noteParametersFiles(settings.exportedFiles);
}

// While it lives, the installer enters each stage it starts in the journal.
class JournaledStages {
public:
    JournaledStages(Installer& installer, RunJournal& journal) : installer(installer) {
        installer.setStageListener([&journal](const std::string& stage) { journal.enter(stage); });
    }
    JournaledStages(const JournaledStages&) = delete;
    JournaledStages& operator=(const JournaledStages&) = delete;
    ~JournaledStages() { installer.setStageListener(nullptr); }

private:
    Installer& installer;
};

// The stages from the journal's current one on: the installer's, the registration of the installed
// products, the patches and the examinations after the change.
void runStages(RunJournal& journal, RunChange& runChange, BuildManager& catalogue,
               ComponentManager& components, ComponentsExamine& examinations, FileFetcher& fetcher,
               Installer& installer, MicroUpdateManager& patches, Repository& repository,
               SourceManager& sources, auto_configurator& configurator) {
    ReportError::prepareUtility();
    TimeReport action;
    changeAndExamine(journal, installer, examinations, runChange, [&] {
        alignRepositories(components, fetcher, repository, sources, configurator);
        const bool installing = journal.isDue(Bootstrapper::sequencePost);
        if (installing) {
            const JournaledStages journaled(installer, journal);
            try {
                installer.installFrom(journal.current());
            } catch (...) {
                action.report(&catalogue, &components, false);
                throw;
            }
            action.report(&catalogue, &components, true);
        }
        // The releases as installed now, also where an interrupted run goes on from its patches with the
        // states it found before its change.
        catalogue.calculateReleaseStates(&repository);
        if (installing)
            patches.cleanInstalledMUDB(&catalogue);
        journal.enter(RunJournal::patchesStage);
        TimeReport patchAction;
        if (patches.installPatches(&installer, &repository))
            patchAction.report(&catalogue, nullptr, true);
    });
    Log::stream(0, true) << "\n" << Messages().getMessage("install_ok");
}

} // namespace

std::shared_ptr<Installer> createInstaller(Repository& repository, ComponentManager& components,
                                           SystemSpecificConfigurator* configurator, SourceManager*,
                                           StageActions& stages) {
    if (configurator)
        if (std::shared_ptr<Installer> own = configurator->createInstaller(components, stages))
            return own;
    if (components.getBaseComponent("")->isRPMBased())
        return std::make_shared<InstallRPM>(&repository, &components, configurator, stages);
    Log::stream(1, true) << "no installation back end for this system";
    throw error(error::system, 1, 1, 2) << Messages().getMessage("err_unkn_pkgsys");
}

bool installPatchesOnly(BuildManager& catalogue, ComponentManager& components,
                        ComponentsExamine& examinations, FileFetcher& fetcher, Installer& installer,
                        MicroUpdateManager& patches, Repository& repository, SourceManager& sources,
                        auto_configurator& configurator) {
    const UnsafePhase unsafe;
    ParamManager* settings = ParamManager::instance();
    RunJournal journal = startJournal(catalogue, components, settings, {}, RunJournal::patchesStage);
    RunChange runChange(journal, installer, configurator, settings, OnFailure::closeJournal);
    TimeReport action;
    bool patched = false;
    changeAndExamine(journal, installer, examinations, runChange, [&] {
        alignRepositories(components, fetcher, repository, sources, configurator);
        patched = patches.installPatches(&installer, &repository);
        if (patched) {
            action.report(&catalogue, nullptr, true);
            Log::stream(0, true) << "\n" << Messages().getMessage("install_ok");
        } else {
            Log::stream(0, true) << Messages().getMessage("components_allready_installed");
        }
    });
    return patched;
}

void installPackages(BuildManager& catalogue, ComponentManager& components, ComponentsExamine& examinations,
                     FileFetcher& fetcher, Installer& installer, MicroUpdateManager& patches,
                     ParamManager& settings, Repository& repository, SourceManager& sources,
                     auto_configurator& configurator) {
    const UnsafePhase unsafe;
    RunJournal journal = startJournal(catalogue, components, &settings, settings.parametersFilesToWrite(),
                                      Bootstrapper::sequencePrep);
    RunChange runChange(journal, installer, configurator, &settings, OnFailure::closeJournal);
    exportSettings(settings, journal, runChange);
    runStages(journal, runChange, catalogue, components, examinations, fetcher, installer, patches,
              repository, sources, configurator);
}

void finishInterruptedStages(RunJournal& journal, BuildManager& catalogue, ComponentManager& components,
                             ComponentsExamine& examinations, FileFetcher& fetcher, Installer& installer,
                             MicroUpdateManager& patches, Repository& repository, SourceManager& sources,
                             auto_configurator& configurator) {
    const UnsafePhase unsafe;
    RunChange runChange(journal, installer, configurator, nullptr, OnFailure::keepJournal);
    runStages(journal, runChange, catalogue, components, examinations, fetcher, installer, patches,
              repository, sources, configurator);
}

std::vector<std::string> commandArguments() {
    if (Options::savedArgc() < 2)
        return {};
    return std::vector<std::string>(Options::savedArgv() + 1, Options::savedArgv() + Options::savedArgc());
}

void postExamine(Installer& installer, ComponentsExamine& examinations) {
    installer.setCommitChanges();
    const bool passed = examinations.doPostExamine(Options::instance().skipComponentsCheck);
    // A stop that came during the checks, or ended one, leaves them to the next run.
    Progress::checkTermination();
    if (!passed) {
        const std::string results =
            ComponentsExamine::formatResults(ExamineResultFormatter(), examinations.getPostResults());
        if (ComponentsExamine::hasErrors(examinations.getPostResults()))
            throw error(error::packages, 1, 1, 2) << Messages().getMessage("examine_unpassed") << "\n"
                                                  << results;
        Log::stream(0, true) << Messages().getMessage("examine_post_results") << "\n" << results;
    }
}

} // namespace driver
