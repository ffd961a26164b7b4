#include "installer/driver/InterruptedRun.h"

#include "common/packages/Repository.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/Progress.h"
#include "common/runtime/error.h"
#include "common/runtime/utf8.h"
#include "common/runtime/util.h"
#include "installer/catalogue/BuildManager.h"
#include "installer/catalogue/Product.h"
#include "installer/catalogue/ProductInf3FileGuard.h"
#include "installer/catalogue/Release.h"
#include "installer/components/AiComponent.h"
#include "installer/components/ComponentManager.h"
#include "installer/components/Param.h"
#include "installer/components/ParamManager.h"
#include "installer/components/ParametersFile.h"
#include "installer/driver/CatalogueSelection.h"
#include "installer/driver/ConfiguratorChoice.h"
#include "installer/driver/InstallationRun.h"
#include "installer/driver/RunJournal.h"
#include "installer/driver/SelectorInterpreter.h"
#include "installer/driver/auto_configurator.h"
#include "installer/engine/Bootstrapper.h"
#include "installer/engine/ComponentsExamine.h"
#include "installer/engine/Installer.h"
#include "installer/engine/RepositoryProcessor.h"
#include "installer/engine/RunStageActions.h"
#include "installer/fetch/FileFetcher.h"
#include "installer/patches/HandedOverArguments.h"
#include "installer/patches/MicroUpdateManager.h"
#include "installer/settings/Options.h"
#include "installer/settings/SourceUrl.h"
#include "installer/sources/SourceManager.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace driver {

namespace {

// The request modes the interrupted run had set: its changes, every other component left as it is.
class RecordedRequests : public ComponentManager::Visitor {
public:
    explicit RecordedRequests(const RunJournal& journal) : journal(journal) {}

    void visit(const comp_ptr_t& component) override {
        component->requestMode = REQ_LEAVE;
        for (const RunJournal::Change& change : journal.changes)
            if (change.product == component->getProductId() && change.component == component->name)
                component->requestMode = change.remove ? REQ_REMOVE : REQ_INSTALL;
    }

private:
    const RunJournal& journal;
};

// The statuses the interrupted run found for the components it changed: its packages may be in place
// or gone by now, and the actions and checks of the change are chosen by what it found.
class StatusesFound : public ComponentManager::Visitor {
public:
    explicit StatusesFound(const RunJournal& journal) : journal(journal) {}

    void visit(const comp_ptr_t& component) override {
        for (const RunJournal::Change& change : journal.changes)
            if (change.statusFound != 0 && change.product == component->getProductId() &&
                change.component == component->name)
                component->installMode = change.statusFound;
    }

private:
    const RunJournal& journal;
};

// The components and the selected releases as the interrupted run found them before its change.
void restoreStatesFound(const RunJournal& journal, BuildManager& catalogue, ComponentManager& components) {
    for (const boost::shared_ptr<Release>& release : catalogue.getReleases(true)) {
        const auto found = journal.installedVersions.find(release->prod()->_id);
        if (release->_selected && found != journal.installedVersions.end())
            release->calculateStateFor(found->second);
    }
    StatusesFound statuses(journal);
    components.accept(statuses);
}

// The releases of the interrupted run, whatever their tiers.
std::unique_ptr<BuildManager> loadReleases(const SourceUrl& source, const RunJournal& journal,
                                           FileFetcher& fetcher, Repository& repository) {
    std::unique_ptr<BuildManager> catalogue;
    restartingForSelfUpgrade(
        source, [&] { catalogue = std::make_unique<BuildManager>(fetcher, locationBaseName(source.str())); });
    catalogue->calculateReleaseStates(&repository);
    catalogue->removeNotActualReleases();
    for (const RunJournal::Release& release : journal.releases)
        catalogue->selectRelease(release.product, release.id);
    return catalogue;
}

// The setting values a run of the interrupted command takes: those of options.ini and of its command line,
// whose products the command style names through selectors that need the catalogue.
ParamManager::values_t valuesOfTheCommand(const Options& options, const BuildManager& catalogue) {
    Options interpreted(options);
    SelectorInterpreter(interpreted).interpret(catalogue);
    return interpreted.componentSettings;
}

// The parameters files of the interrupted run. One that is still as that run made it holds the values it
// was given, passwords and other secure or detectable values among them, which options.ini never keeps: it
// is handed on as it is. One that is gone (a reboot has emptied /tmp) or changed is made again as a fresh run
// makes it: from the values of the interrupted command when this run repeats it, else from options.ini alone,
// where the interrupted run saved its values as its change began, which give them only for a file without
// secure or detectable values. Otherwise the steps wait for the interrupted command. The journal names the
// new files before the stages go on. The values loaded are those the settings keep in options.ini: what the
// steps are done with, nothing of another command line, a listing's or one refused while the steps are left.
void exportSettingsAgain(RunJournal& journal, ComponentManager& components, ParamManager& settings,
                         const ParamManager::values_t* commandValues) {
    settings.prepare(components);
    if (commandValues)
        settings.loadValues(*commandValues);
    else
        settings.loadStoredValues();
    const std::map<std::string, Param::behaviour_t> unsaved = settings.parametersFilesForUnsavedSettings();
    for (const std::string& file : journal.parametersFiles) {
        const auto lost = unsaved.find(file);
        if (journal.isParametersFileAsMade(file))
            settings.keptFiles.insert(file);
        else if (lost != unsaved.end() && !commandValues)
            throw error(error::system, 1, 1, 2) << Messages().format(
                lost->second == Param::secure ? "err_interrupted_run_secure_settings"
                                              : "err_interrupted_run_detectable_settings",
                utf8::one_line_text(file));
    }
    settings.exportToFiles();
    std::vector<std::string> files = journal.parametersFiles;
    for (const std::string& file : settings.exportedFiles)
        if (std::find(files.begin(), files.end(), file) == files.end())
            files.push_back(file);
    journal.noteParametersFiles(files);
}

// A removal rewrites its products' sections of options.ini once its steps are done, as the interrupted run
// would have at its end: the values of the components it removed go, those of the components it leaves
// installed stay. A run that exports takes its values in exportSettingsAgain; this one takes them from
// options.ini, where the interrupted run saved them as its change began.
void saveValuesOfWhatStaysInstalled(const RunJournal& journal, ComponentManager& components,
                                    ParamManager& settings) {
    if (std::none_of(journal.changes.begin(), journal.changes.end(),
                     [](const RunJournal::Change& change) { return change.remove; }))
        return;
    settings.prepare(components);
    settings.loadStoredValues();
}

void finishStages(const Options& options, RunJournal& journal, bool sameCommand) {
    // Journals of earlier versions name no source: the run's own is taken for theirs.
    const SourceUrl source = journal.source.empty() ? options.source : SourceUrl(journal.source);
    Repository repository;
    attachSystemPackageSource(repository, false);
    repository.getBrief();
    FileFetcher fetcher(parentLocation(source.str()), options.target);
    const std::unique_ptr<BuildManager> catalogue = loadReleases(source, journal, fetcher, repository);

    ComponentManager components;
    SourceManager sources(&repository);
    ParamManager settings;
    MicroUpdateManager patches(&fetcher, &components);
    std::vector<boost::shared_ptr<ProductInf3FileGuard>> fileGuards;
    restartingForSelfUpgrade(source, [&] {
        loadComponentTree(*catalogue, repository, components, fetcher, sources, settings, patches,
                          fileGuards);
    });
    sources.addExtensionSource(&components);
    const bool exported = !journal.parametersFiles.empty();
    if (exported)
        settings.checkParametersFiles(journal.parametersFiles);

    auto_configurator configurator(createSystemConfigurator(repository, source.str(), components, sources),
                                   !options.skipCleanup);
    configurator->configureSystem();
    repository.getBrief();
    determineComponentStates(components, repository, configurator.get(), patches);
    RecordedRequests requests(journal);
    components.accept(requests);
    RepositoryProcessor processor(&repository, &fetcher, &sources, configurator.get());
    components.accept(processor);

    // The plan, the actions and the checks as the interrupted run chose them. Of its plan, what is
    // installed already is passed over; the packages of a removal are named to the package manager
    // again, whatever state they were left in (those gone are removed already).
    restoreStatesFound(journal, *catalogue, components);
    if (exported) {
        const ParamManager::values_t commandValues =
            sameCommand ? valuesOfTheCommand(options, *catalogue) : ParamManager::values_t();
        exportSettingsAgain(journal, components, settings, sameCommand ? &commandValues : nullptr);
    } else {
        saveValuesOfWhatStaysInstalled(journal, components, settings);
    }
    RunStageActions stages(components, repository);
    const std::shared_ptr<Installer> installer =
        createInstaller(repository, components, configurator.get(), &sources, stages);
    if (journal.isDue(Bootstrapper::sequencePost)) {
        installer->resolveDependencies();
        installer->checkPackages();
    }
    ComponentsExamine examinations(&components, &fetcher);
    finishInterruptedStages(journal, *catalogue, components, examinations, fetcher, *installer, patches,
                            repository, sources, configurator);
    journal.discard();
}

// Only a listing is sure to be no repetition of the change that was interrupted. The commands "list" and
// "list-all" list whatever they select; the command of another word is known once the catalogue is.
bool isListing(const Options& options) {
    if (options.runMode != Options::mode_command_line)
        return false;
    return options.commandWord == "list" || options.commandWord == "list-all" ||
           (options.command >= Options::cmd_check_updates && options.command <= Options::cmd_show_packages);
}

// A run refused for the record it could not finish made no change of its own: its failure says what the
// record holds and how to give it up, wherever it is shown, and ends as a run that changed nothing.
void refuse(error& failure, const std::string& paragraph) {
    failure.prependLine(0, 0, 0, 0, paragraph);
    failure.setNothingChanged();
}

// A listing goes on while the steps are left. options.ini holds the values the interrupted run saved as
// its change began, which the steps are to be done with: a listing that loads settings of its own (a dry
// run) leaves it as it is.
void keepValuesOfTheStepsLeft() {
    ParamManager::keepOptionsFile();
}

// The journal on disk, or null. What cannot be read cannot be finished: no change is made while it is
// there, and a listing goes on.
std::unique_ptr<RunJournal> findJournal(const Options& options) {
    try {
        return RunJournal::find();
    } catch (error& failure) {
        const std::string unreadable =
            Messages().format("interrupted_run_unreadable", RunJournal::defaultPath);
        if (!isListing(options)) {
            refuse(failure, unreadable);
            throw;
        }
        Log::stream(0, true) << unreadable;
        Log::stream(0, true) << util::rtrim(failure.getText());
        keepValuesOfTheStepsLeft();
        return nullptr;
    }
}

// The notice of the steps this run did for an interrupted run.
std::string& stepsDone() {
    static std::string notice;
    return notice;
}

// The interrupted run that is finished first: a removal is named so; any other change is an
// installation.
void announce(const RunJournal& journal) {
    const bool removal = !journal.changes.empty() &&
                         std::all_of(journal.changes.begin(), journal.changes.end(),
                                     [](const RunJournal::Change& change) { return change.remove; });
    const std::string releases = journal.describeReleases();
    if (removal)
        Log::stream(0, true) << Messages().format("interrupted_removal_found", releases,
                                                  RunJournal::defaultPath);
    else
        Log::stream(0, true) << Messages().format("interrupted_run_found", releases, RunJournal::defaultPath);
}

// The list with the item joined by the text of the key.
std::string joined(const std::string& list, const std::string& item, const char* joinKey) {
    return list.empty() ? item : Messages().format(joinKey, list, item);
}

// The text as a word that bash and sh alike read back as it is: printf's output, with every byte but
// printable ASCII written as an octal escape, and a leading '-' too, which printf would take for an option.
// The command substitution would drop trailing line feeds, which no product id holds.
std::string printfQuoted(const std::string& text) {
    std::string format;
    for (const unsigned char c : text) {
        if (c == '\\' || c == '%')
            format += std::string(2, static_cast<char>(c));
        else if (c >= 0x20 && c < 0x7f && c != '\'' && !(c == '-' && format.empty()))
            format += static_cast<char>(c);
        else
            format += std::string("\\") + static_cast<char>('0' + (c >> 6)) +
                      static_cast<char>('0' + ((c >> 3) & 7)) + static_cast<char>('0' + (c & 7));
    }
    return "\"$(printf '" + format + "')\"";
}

// A product id as one word of a command the administrator may paste into a shell. One that would not
// show as it is is written with escapes the shell reads back, so that the word pasted is the id and not
// the escaped text shown for it.
std::string commandWord(const std::string& id) {
    const bool bare = !id.empty() && std::all_of(id.begin(), id.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '+';
    });
    if (bare)
        return id;
    return utf8::one_line_text(id) == id ? util::shell_quote(id) : printfQuoted(id);
}

// The source option that takes a command to the interrupted run's source, its user information masked;
// none for the default source, or when the journal names no source.
std::string sourceOption(const RunJournal& journal) {
    if (journal.source.empty() || parentLocation(journal.source) == Options::defaultSource)
        return "";
    return " --source " + commandWord(util::without_url_credentials(journal.source));
}

// The interrupted command as words to give again, the values of its settings and its passwords masked.
std::string interruptedCommand(const RunJournal& journal) {
    std::string command;
    for (const std::string& argument : HandedOverArguments::masked(journal.arguments))
        command += (command.empty() ? "" : " ") + commandWord(argument);
    return command;
}

// What is left, and how to give it up: without the journal and the parameters files it names, which
// would stand in the way of the next change of their products, the products are the installer's to
// remove, each with its command, or change as they are. Then the interrupted command, which does the
// steps given again as it was.
std::string stepsLeft(const RunJournal& journal) {
    const std::string releases = journal.describeReleases();
    std::string files;
    for (const std::string& file : journal.parametersFilesOnDisk())
        files = joined(files, file, "interrupted_run_files_and");
    std::string products;
    for (const RunJournal::Release& release : journal.releases)
        products =
            joined(products,
                   Messages().format("interrupted_run_product_removal", utf8::one_line_text(release.product),
                                     commandWord(release.product) + sourceOption(journal)),
                   "interrupted_run_products_and");
    std::string paragraph = files.empty() ? Messages().format("interrupted_run_steps_left", releases,
                                                              RunJournal::defaultPath, products)
                                          : Messages().format("interrupted_run_steps_left_files", releases,
                                                              RunJournal::defaultPath, files, products);
    if (!journal.arguments.empty())
        paragraph += "\n" + Messages().format("interrupted_run_command", interruptedCommand(journal));
    return paragraph;
}

} // namespace

bool finishInterruptedRun(const Options& options) {
    const std::unique_ptr<RunJournal> journal = findJournal(options);
    if (!journal)
        return false;
    if (journal->current().empty()) {
        journal->discard();
        return false;
    }
    announce(*journal);
    const bool sameCommand = !journal->arguments.empty() && journal->arguments == commandArguments();
    try {
        finishStages(options, *journal, sameCommand);
        stepsDone() = Messages().format("interrupted_run_steps_done", journal->describeReleases());
    } catch (const Progress::Interrupted&) {
        // Stopped, the steps stay noted as they are.
        Log::stream(0, true) << journal->stagesNotedNotice();
        throw;
    } catch (error& failure) {
        // The steps stay noted whatever failed. Only a listing goes on: the journal holds the record of
        // one run, whose steps need the system as that run left it and the settings it was given, and any
        // other change would move them or write a record of its own over it. The interrupted command given
        // again is refused so too: what failed are the steps of the run it started before.
        if (!isListing(options)) {
            refuse(failure, stepsLeft(*journal));
            throw;
        }
        Log::stream(0, true) << stepsLeft(*journal);
        Log::stream(0, true) << util::rtrim(failure.getText());
        keepValuesOfTheStepsLeft();
        return false;
    }
    return sameCommand;
}

std::string finishedStepsNotice() {
    return stepsDone();
}

void finishedStepsNoticeSeen() {
    stepsDone().clear();
}

} // namespace driver
