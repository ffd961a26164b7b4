#include "installer/driver/InterruptedRun.h"

#include "common/packages/Repository.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/Progress.h"
#include "installer/catalogue/BuildManager.h"
#include "installer/catalogue/ProductInf3FileGuard.h"
#include "installer/components/AiComponent.h"
#include "installer/components/ComponentManager.h"
#include "installer/components/ParamManager.h"
#include "installer/driver/CatalogueSelection.h"
#include "installer/driver/ConfiguratorChoice.h"
#include "installer/driver/InstallationRun.h"
#include "installer/driver/RunJournal.h"
#include "installer/driver/auto_configurator.h"
#include "installer/engine/Bootstrapper.h"
#include "installer/engine/ComponentsExamine.h"
#include "installer/engine/Installer.h"
#include "installer/engine/RepositoryProcessor.h"
#include "installer/engine/RunStageActions.h"
#include "installer/fetch/FileFetcher.h"
#include "installer/patches/MicroUpdateManager.h"
#include "installer/settings/Options.h"
#include "installer/settings/SourceUrl.h"
#include "installer/sources/SourceManager.h"

#include <memory>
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

// The releases of the interrupted run, whatever their tiers.
std::unique_ptr<BuildManager> loadReleases(const Options& options, const RunJournal& journal,
                                           FileFetcher& fetcher, Repository& repository) {
    std::unique_ptr<BuildManager> catalogue;
    restartingForSelfUpgrade(options.source, [&] {
        catalogue = std::make_unique<BuildManager>(fetcher, locationBaseName(options.source.str()));
    });
    catalogue->calculateReleaseStates(&repository);
    catalogue->removeNotActualReleases();
    for (const RunJournal::Release& release : journal.releases)
        catalogue->selectRelease(release.product, release.id);
    return catalogue;
}

} // namespace

void finishInterruptedRun(const Options& options) {
    const std::unique_ptr<RunJournal> journal = RunJournal::find();
    if (!journal)
        return;
    if (journal->current().empty()) {
        journal->discard();
        return;
    }
    Log::stream(0, true) << Messages().format("interrupted_run_found", journal->describeReleases(),
                                              RunJournal::defaultPath);

    Repository repository;
    attachSystemPackageSource(repository, false);
    repository.getBrief();
    FileFetcher fetcher(parentLocation(options.source.str()), options.target);
    const std::unique_ptr<BuildManager> catalogue = loadReleases(options, *journal, fetcher, repository);

    ComponentManager components;
    SourceManager sources(&repository);
    ParamManager settings;
    MicroUpdateManager patches(&fetcher, &components);
    std::vector<boost::shared_ptr<ProductInf3FileGuard>> fileGuards;
    restartingForSelfUpgrade(options.source, [&] {
        loadComponentTree(*catalogue, repository, components, fetcher, sources, settings, patches,
                          fileGuards);
    });
    sources.addExtensionSource(&components);

    auto_configurator configurator(
        createSystemConfigurator(repository, options.source.str(), components, sources),
        !options.skipCleanup);
    configurator->configureSystem();
    repository.getBrief();
    determineComponentStates(components, repository, configurator.get(), patches);
    RecordedRequests requests(*journal);
    components.accept(requests);
    RepositoryProcessor processor(&repository, &fetcher, &sources, configurator.get());
    components.accept(processor);

    ComponentsExamine examinations(&components, &fetcher);
    RunStageActions stages(components, repository);
    const std::shared_ptr<Installer> installer =
        createInstaller(repository, components, configurator.get(), &sources, stages);
    if (journal->isDue(Bootstrapper::sequencePost)) {
        installer->resolveDependencies();
        installer->checkPackages();
    }
    try {
        finishInterruptedStages(*journal, *catalogue, components, examinations, fetcher, *installer, patches,
                                repository, sources, configurator);
    } catch (const Progress::Interrupted&) {
        throw;
    } catch (...) {
        journal->discard();
        throw;
    }
    journal->discard();
}

} // namespace driver
