/*
 * Runs the step pass, which acts on what the command handlers recorded, after each request.
 * prepare first collects or awaits a background load, then loads the catalogue when it is missing.
 * It then applies release requests and loads the component builds of the selected releases. After
 * that it applies installation-type presets, writes release or component lists, applies component
 * choices, runs the pre-examination, prepares settings, applies settings values and starts the
 * installation job, in that order. Each step is guarded by flags or request lists that it clears
 * itself, and most steps catch `error`, saving its text with the visited pages in `failure` and
 * writing an error answer, which the later steps check. A step whose answer needs the browser's
 * confirmation sets `restartPass`; the installation body runs on the job's own thread.
 */
#include "installer/driver/WebBackend.h"

#include "common/packages/Repository.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/Progress.h"
#include "common/runtime/ReportText.h"
#include "common/runtime/error.h"
#include "common/runtime/utf8.h"
#include "installer/catalogue/BuildManager.h"
#include "installer/catalogue/InstallerDemand.h"
#include "installer/catalogue/Product.h"
#include "installer/catalogue/Release.h"
#include "installer/catalogue/ReleasesCompatibilityChecker.h"
#include "installer/components/BuildLoader.h"
#include "installer/components/ComponentManager.h"
#include "installer/components/ComponentManagerPasses.h"
#include "installer/components/ComponentsChangeset.h"
#include "installer/components/ComponentsChangesetOps.h"
#include "installer/components/ParamManager.h"
#include "installer/driver/CatalogueSelection.h"
#include "installer/driver/InstallationRun.h"
#include "installer/driver/InstallationThread.h"
#include "installer/driver/ReportError.h"
#include "installer/driver/bg_self_upgrade_task.h"
#include "installer/engine/ComponentsExamine.h"
#include "installer/engine/Installer.h"
#include "installer/engine/RunStageActions.h"
#include "installer/patches/MicroUpdateManager.h"
#include "installer/patches/SelfUpgrade.h"
#include "installer/settings/Options.h"
#include "installer/settings/SourceUrl.h"

#include <algorithm>
#include <set>

namespace driver {

namespace {

// The request mode of every component. A choice that goes back to the browser for confirmation is
// not the back end's selection yet: the modes are put back, so that loading a page again shows the
// selection as it was.
class RequestModes : public ComponentManager::Visitor {
public:
    // The constructor takes its snapshot by visiting every component of the manager.
    explicit RequestModes(ComponentManager& components) { components.accept(*this); }
    void visit(const comp_ptr_t& component) override {
        modes.emplace_back(component, component->requestMode);
    }
    // Puts back each component's request mode as it was at construction.
    void restore() const {
        for (const auto& mode : modes)
            mode.first->requestMode = mode.second;
    }

private:
    std::vector<std::pair<comp_ptr_t, request_mode_t>> modes;
};

// The caution texts of the selected releases.
class CautionCollector : public BuildManager::Visitor {
public:
    // Collects only selected releases that have a non-empty caution. The other visits do nothing.
    void visitRelease(boost::shared_ptr<Release> release) override {
        if (release->_selected && !release->getCaution().empty())
            cautions.push_back(release->getCaution());
    }
    void leaveRelease(boost::shared_ptr<Release>) override {}
    void visitAddon(Addon&) override {}
    void visitBuild(Build&) override {}

    std::vector<std::string> cautions;
};

// The configuration check of the first configurator, reported once per process.
std::string& reportedConfigurationText() {
    // A function-local static, so the text lasts for the whole process. A build load that yields
    // the same configuration text again adds no second warning.
    static std::string text;
    return text;
}

} // namespace

// A step that answers the browser starts the pass again. A catalogue that failed to load is not
// loaded again before every answer: pages that do not need the source must not wait for it. While a
// load runs, no step touches the engine.
void WebBackend::prepare() {
    // A load that is still running blocks the whole pass. A finished load is taken before anything
    // else.
    if (load && !collectLoad())
        return;
    // The catalogue is not loaded while a failure is saved or a self-upgrade exists.
    if ((!engine.repository || !engine.fetcher || !engine.catalogue) && !failure.saved() && !selfUpgrade) {
        startCatalogueLoad();
        if (!awaitLoad())
            return;
    }
    // A changed selection whose answer already went to the browser ends the pass here.
    if (!failure.saved() && engine.catalogue && !releaseRequests.empty() && releaseRequestsStep()) {
        restartPass = true;
        return;
    }
    // Builds are loaded only when releases are selected and no component tree exists yet.
    if (!failure.saved() && !selfUpgrade && engine.catalogue && !engine.components &&
        !engine.catalogue->getSelectedReleaseIds().empty()) {
        startBuildsLoad();
        if (!awaitLoad())
            return;
    }
    if (!failure.saved() && engine.components && !releaseRequests.empty() && presetsPending)
        presetsStep();
    if (!failure.saved() && sendReleases)
        releaseListStep();
    // Not guarded by the saved failure: componentListStep refuses the request itself in that case.
    if (sendComponents)
        componentListStep();
    // Also not guarded: componentRequestsStep decides from the saved failure's pages whether to
    // retry.
    if (engine.components && !componentRequests.empty() && componentRequestsStep()) {
        restartPass = true;
        return;
    }
    if (!failure.saved() && engine.components && selectionAccepted)
        examinationStep();
    if (!failure.saved() && engine.components && examinationPassed)
        settingsPageStep();
    if (!failure.saved() && engine.components && !settingsValues.empty())
        settingsValuesStep();
    // Runs in the same pass when settingsPageStep or settingsValuesStep has just set startPending.
    if (!failure.saved() && startPending && !job)
        installationStartStep();
}

void WebBackend::saveFailure(const std::string& text) {
    // The visited pages let componentRequestsStep tell whether the failure came after the
    // components page.
    failure.pages = pages.visited();
    failure.text = text;
}

void WebBackend::answerFailure(const error& failed) {
    Log::stream(0, true) << "Error: " << failed.getText();
    saveFailure(failed.getText());
    protocol.sendError(failed.getText(), failed.getClassName());
}

void WebBackend::startSelfUpgrade() {
    // Once created, the task stays: a failed download answers every later request, never retried.
    if (selfUpgrade)
        return;
    selfUpgrade = std::make_unique<bg_self_upgrade_task>(
        [source = source] { SelfUpgrade::download_new_version(SourceUrl(source)); });
    startSelfUpgradeThread(*selfUpgrade);
}

void WebBackend::invalidate() {
    // Dropping the tree also clears the examination and patch answers, so any new selection goes
    // through the pre-examination and the patch question again.
    engine.dropTree();
    examinationPassed = false;
    oldPatchAnswered = false;
    reinstallOldPatch = false;
}

void WebBackend::dropEngineObjects() {
    invalidate();
    engine.dropAll();
}

void WebBackend::startCatalogueLoad() {
    // A new catalogue invalidates every request, preset and page recorded against the old one.
    failure = SavedFailure();
    componentRequests.clear();
    settingsValues.clear();
    releaseRequests.clear();
    presetProducts.clear();
    pages.reset();
    Progress::stage(0, 0);
    // The default page is applied only once, then cleared.
    if (!defaultPage.empty()) {
        pages.setCurrent(defaultPage);
        defaultPage.clear();
    }
    invalidate();
    // Source and target are copied into the body, so preferences changed during the load do not
    // alter what it loads. After loading, the installed releases are selected.
    startLoad(LoadKind::catalogue, [this, source = source, target = target] {
        Log::stream(3, true) << "DEBUG: web_ui: create Repository and FileFetcher, source=" << source;
        engine.loadCatalogue(source, target);
        Log::stream(3, true) << "DEBUG: web_ui: select current releases";
        for (const boost::shared_ptr<Release>& release : engine.catalogue->getReleases(true))
            if (release->isCurrentlyInstalled())
                engine.catalogue->selectRelease(release->prod()->_id, release->_id);
    });
}

void WebBackend::finishCatalogueLoad(const std::exception_ptr& outcome) {
    // A self-upgrade demand saves no failure. Any other error is saved, but it is answered at once
    // only when the release list was asked for. It is then marked shown; otherwise the next
    // release-list request rethrows it.
    try {
        if (outcome)
            std::rethrow_exception(outcome);
        preselectFromCommandLine();
    } catch (const InstallerDemand::NeedSelfUpgrade&) {
        startSelfUpgrade();
    } catch (const error& failed) {
        Log::stream(0, true) << "Error: " << failed.getText();
        saveFailure(failed.getText());
        if (sendReleases) {
            failure.shown = true;
            sendReleases = false;
            protocol.sendError(failed.getText(), failed.getClassName());
        }
    }
}

void WebBackend::preselectFromCommandLine() {
    // Runs only once, only when release selectors were given, and only when the default page is
    // installation-types or releases.
    if (options.releaseSelectors.empty() || preselectionDone ||
        (options.webDefaultPage != "installation-types" && options.webDefaultPage != "releases"))
        return;
    Log::stream(3, true) << "DEBUG: web_ui: select releases based on command line options";
    std::map<std::string, ReleaseRequest> byProduct;
    for (const ReleaseSelector& selector : options.releaseSelectors) {
        const std::string releaseId = selectProductRelease(selector, *engine.catalogue);
        std::string productId = selector.productId;
        if (productId.empty()) {
            const boost::shared_ptr<Release> release = engine.catalogue->findRelease(releaseId);
            if (!release) {
                Log::stream(1, true) << "Error: Unable to get information about release "
                                     << utf8::one_line_text(releaseId);
                continue;
            }
            productId = release->prod()->_id;
        }
        // Keyed by product: when two selectors name the same product, the later one wins. The
        // requests therefore come out in product-id order, one per product.
        byProduct[productId] = {productId, releaseId, "", false};
    }
    for (const auto& request : byProduct)
        releaseRequests.push_back(request.second);
    preselectionDone = true;
}

bool WebBackend::releaseRequestsStep() {
    try {
        Log::stream(3, true) << "DEBUG: web_ui: select requested releases";
        // The selection is replaced by exactly the requested releases. someNotInstalled is set
        // when any requested product has no installed version.
        const std::vector<std::string> before = engine.catalogue->getSelectedReleaseIds();
        engine.catalogue->unselectAll();
        bool someNotInstalled = false;
        for (const ReleaseRequest& request : releaseRequests) {
            engine.catalogue->selectRelease(request.productId, request.releaseId);
            if (engine.catalogue->getInstalledProductVersion(request.productId).empty())
                someNotInstalled = true;
        }
        if (productDecision) {
            // For example, requests for an installed product P and a new product Q lead to the
            // installation-types page. Requests for installed products only lead to the releases
            // page and also make the presets pending.
            pages.setCurrent(someNotInstalled ? "installation-types" : "releases");
            presetsPending = presetsPending || !someNotInstalled;
        } else if (!someNotInstalled) {
            presetsPending = true;
        }
        productDecision = false;
        const std::vector<std::string> selected = engine.catalogue->getSelectedReleaseIds();
        // An unchanged selection keeps the loaded tree, and the pass goes on.
        if (selected == before) {
            Log::stream(3, true) << "DEBUG: web_ui:  builds selection not changed";
            return false;
        }
        Log::stream(3, true) << "DEBUG: web_ui: builds selection changed: new selection is "
                             << utf8::quoted_one_line_texts(selected) << ", re-create objects";
        invalidate();
        return checkCompatibility();
    } catch (const error& failed) {
        // The error is answered but not saved. Dropping the requests keeps the next pass from
        // applying them again.
        protocol.sendError(failed.getText(), failed.getClassName());
        releaseRequests.clear();
        return false;
    }
}

// True when the answer already tells the browser about the selection.
bool WebBackend::checkCompatibility() {
    // A warning keeps the selection and adds best-with information. An error unselects everything.
    // Cautions of selected releases are sent as warnings. Every true case clears the release
    // requests, so presetsStep does not run on them; a false return keeps them for the builds load
    // and the presets.
    ReleasesCompatibilityChecker checker(*engine.catalogue, *engine.repository);
    engine.catalogue->accept(checker);
    if (checker.isWarning()) {
        protocol.sendReleases(*engine.catalogue, nullptr);
        protocol.sendBestwithInfo(checker.getBestWith());
        releaseRequests.clear();
        return true;
    }
    if (checker.isError()) {
        releaseRequests.clear();
        engine.catalogue->unselectAll();
        protocol.sendReleases(*engine.catalogue, nullptr);
        protocol.sendWarning(checker.getErrorText());
        return true;
    }
    CautionCollector cautions;
    engine.catalogue->accept(cautions);
    if (cautions.cautions.empty())
        return false;
    protocol.sendReleases(*engine.catalogue, nullptr);
    for (const std::string& text : cautions.cautions)
        protocol.sendWarning(text);
    releaseRequests.clear();
    return true;
}

void WebBackend::startBuildsLoad() {
    Log::stream(3, true) << "DEBUG: web_ui: load builds from selected releases: "
                         << utf8::quoted_one_line_texts(engine.catalogue->getSelectedReleaseIds());
    // Product versions are handed to error reporting before the load, so a failing load already
    // reports them.
    for (const boost::shared_ptr<Release>& release : engine.catalogue->getReleases(true))
        if (release->_selected)
            ReportError::set_product_version(release->prod()->_id, release->_version.getVersionWithEpoch());
    loadedConfigurationText.clear();
    // The body builds the tree, loads it and configures the system against the copied source. It
    // then determines component states, selects the base component, marks upgrades and marks the
    // needs of required components.
    startLoad(LoadKind::builds, [this, source = source] {
        engine.startComponentTree();
        engine.loadComponentTree();
        loadedConfigurationText = engine.configureSystem(source);
        engine.determineComponentStates();
        engine.components->selectBaseComponent();
        ComponentManager::MarkComponentsForUpgrade upgrade({});
        engine.components->accept(upgrade);
        upgrade.commit(*engine.components);
        ComponentManager::MarkNeedForRequired required(engine.components.get());
        engine.components->accept(required);
    });
}

void WebBackend::finishBuildsLoad(const std::exception_ptr& outcome) {
    try {
        // Checked before the outcome is rethrown, so a configuration warning is shown even when
        // the load failed.
        if (!loadedConfigurationText.empty() && loadedConfigurationText != reportedConfigurationText()) {
            protocol.addWarning(loadedConfigurationText);
            reportedConfigurationText() = loadedConfigurationText;
        }
        if (outcome)
            std::rethrow_exception(outcome);
        ReportError::set_components(engine.catalogue.get(), engine.components.get());
    } catch (const InstallerDemand::NeedSelfUpgrade&) {
        releaseRequests.clear();
        // The current page is stored as the web default page in the options before the
        // self-upgrade starts.
        Options::instance().setWebDefaultPage(pages.current());
        startSelfUpgrade();
    } catch (const BuildLoader::ErrLoadRelease& failed) {
        const boost::shared_ptr<Release> release = failed.getRelease().lock();
        // With a non-default source, a currently installed release whose builds fail to load is
        // removed from the catalogue and no failure is saved. In every other case the error is
        // answered and saved.
        if (source != Options::defaultSource && release && release->isCurrentlyInstalled()) {
            Log::stream(2, true)
                << "Info: Recover on error during working without current release in repository."
                << "(Error was: " << failed.getText() << ")";
            engine.catalogue->removeRelease(release);
        } else {
            answerFailure(failed);
        }
    } catch (const error& failed) {
        Log::stream(0, true) << "Error: " << failed.getText();
        // Other errors also go to error reporting.
        ReportError::sendFailure(failed, "ERROR: ");
        saveFailure(failed.getText());
        protocol.sendError(failed.getText(), failed.getClassName());
    }
}

void WebBackend::presetsStep() {
    try {
        Log::stream(3, true) << "DEBUG: web_ui: select components by product install types preset";
        presetProducts.clear();
        bool customising = false;
        for (const ReleaseRequest& request : releaseRequests) {
            if (!request.installationType.empty()) {
                // The product's components are first reset to REQ_LEAVE, and then selected by the
                // installation type.
                engine.components->markComponents(engine.components->nodes.begin(),
                                                  engine.components->nodes.end(), REQ_LEAVE,
                                                  request.productId, false);
                selectComponentsByInstallationType(*engine.components, request.installationType,
                                                   request.productId);
            }
            // For example, requests for P with "Typical" and Q with "Custom" leave only P in
            // presetProducts and keep the selection unaccepted, so the browser is shown the
            // components page. With no customised product, the repositories are processed and the
            // examination runs in this same pass.
            if (request.customize || request.installationType == "Custom")
                customising = true;
            else
                presetProducts.push_back(request.productId);
        }
        pages.setCurrent("components");
        if (!customising) {
            engine.processRepositories();
            selectionAccepted = true;
        }
        ReportError::set_components(engine.catalogue.get(), engine.components.get());
        releaseRequests.clear();
        presetsPending = false;
    } catch (const error& failed) {
        saveFailure(failed.getText());
        protocol.sendError(failed.getText(), failed.getClassName());
    }
}

void WebBackend::releaseListStep() {
    try {
        Log::stream(3, true) << "DEBUG: web_ui: cmd_get_releases, send release list.";
        if (!engine.catalogue)
            throw internal_error("installer/main", 2839);
        // The components are passed when loaded, and the catalogue's warnings follow the list.
        protocol.sendReleases(*engine.catalogue, engine.components.get());
        for (const std::string& warning : engine.catalogue->_warnings)
            protocol.sendWarning(warning);
        sendReleases = false;
    } catch (const InstallerDemand::NeedSelfUpgrade&) {
        startSelfUpgrade();
        protocol.sendPrepareSelfUpgrade();
    } catch (const error& failed) {
        saveFailure(failed.getText());
        protocol.sendError(failed.getText(), failed.getClassName());
    }
}

// A page that asks for the components before any release is selected, or while a failure is saved, is
// refused without saving anything: the pages after it go on as if it had not been asked for.
void WebBackend::componentListStep() {
    sendComponents = false;
    try {
        rethrowSavedFailure();
        requireComponentTree();
    } catch (const error& refused) {
        protocol.sendError(refused.getText(), refused.getClassName());
        return;
    }
    try {
        protocol.sendComponents(engine.components.get(), presetProducts, nullptr);
        if (!job) {
            pages.reset();
            pages.setCurrent("components");
        }
    } catch (const error& failed) {
        saveFailure(failed.getText());
        protocol.sendError(failed.getText(), failed.getClassName());
    }
}

// Conflicts or implicit changes go back to the browser for confirmation.
bool WebBackend::answerChanges(ComponentsChangeset& changeset) {
    if (changeset.getConflictNames().empty() && !changeset.hasImplicitChanges())
        return false;
    protocol.sendComponents(engine.components.get(), presetProducts, &changeset);
    protocol.sendComponentsDependenciesInfo(engine.components.get(), changeset);
    return true;
}

std::shared_ptr<Installer> WebBackend::resolvedPlan(std::unique_ptr<RunStageActions>& planStages) {
    // The stage actions are created here and handed back through planStages, together with the
    // planner built on them.
    planStages = std::make_unique<RunStageActions>(*engine.components, *engine.repository);
    std::shared_ptr<Installer> planner = createInstaller(
        *engine.repository, *engine.components, engine.configurator.get(), engine.sources.get(), *planStages);
    planner->resolveDependencies();
    return planner;
}

bool WebBackend::componentRequestsStep() {
    // A saved failure from before the components page was visited leaves the requests waiting. A
    // failure after it is cleared, and the choice is tried again.
    if (failure.saved()) {
        if (std::find(failure.pages.begin(), failure.pages.end(), "components") == failure.pages.end())
            return false;
        failure = SavedFailure();
    }
    try {
        Log::stream(3, true) << "DEBUG: web_ui: select specified components";
        const RequestModes selection(*engine.components);
        // Each time the browser must confirm, the request modes are put back to the snapshot and
        // the step answers true.
        const auto confirmationNeeded = [&](ComponentsChangeset& changes) {
            if (!answerChanges(changes))
                return false;
            selection.restore();
            return true;
        };
        ComponentsChangeset changeset;
        for (const ComponentRequest& request : componentRequests) {
            // Each requested product's components are reset to REQ_LEAVE before its install and
            // remove lists are marked.
            engine.components->markComponents(engine.components->nodes.begin(),
                                              engine.components->nodes.end(), REQ_LEAVE, request.productId,
                                              true);
            ComponentsChangeset::MarkComponentsByName install(&changeset, request.productId,
                                                              request.idsToInstall, REQ_INSTALL, true);
            ComponentsChangeset::MarkComponentsByName remove(&changeset, request.productId,
                                                             request.idsToRemove, REQ_REMOVE, true);
            engine.components->accept(install);
            engine.components->accept(remove);
        }
        // Cleared before resolving, so a choice that goes back for confirmation is not applied
        // again on the next pass.
        componentRequests.clear();
        engine.components->resolveComponents(&changeset);
        if (confirmationNeeded(changeset))
            return true;
        engine.components->setRequestModes(changeset);
        engine.processRepositories();
        {
            std::unique_ptr<RunStageActions> planStages;
            const std::shared_ptr<Installer> planner = resolvedPlan(planStages);
            // Components that the resolved package plan forces out are added as removals and
            // resolved again. They then go through the second confirmation.
            const std::vector<comp_cptr_t> forcedOut =
                engine.components->needAlsoRemove(planner->getPackages(), engine.repository.get(), nullptr);
            if (!forcedOut.empty()) {
                for (const comp_cptr_t& component : forcedOut)
                    changeset.setMode(component, REQ_REMOVE);
                engine.components->resolveComponents(&changeset);
            }
        }
        if (confirmationNeeded(changeset))
            return true;
        engine.components->setRequestModes(changeset);
        // A third round resolves the components' current changes as a whole.
        ComponentsChangeset current;
        engine.components->getCurrentChanges(&current);
        engine.components->resolveComponents(&current);
        if (confirmationNeeded(current))
            return true;
        engine.components->setRequestModes(current);
        // The patch question is asked only until the browser answers it; invalidate makes it
        // pending again.
        if (!oldPatchAnswered) {
            Log::stream(3, true)
                << "DEBUG: web_ui: pre-resolve packages to check for conflicts and whether patch is needed";
            std::unique_ptr<RunStageActions> planStages;
            const std::shared_ptr<Installer> planner = resolvedPlan(planStages);
            if (!planner->getPackages().empty()) {
                engine.patches->setForceReinstall(false);
                // Asked only when the plan has packages, no patch is needed without forcing, and
                // the patch is reported unsafe.
                if (!engine.patches->needsPatch("") && engine.patches->isPatchUnsafe()) {
                    protocol.sendConfirmReinstallOldPatch(true);
                    return true;
                }
            }
        }
        selectionAccepted = true;
        return false;
    } catch (const error& failed) {
        answerFailure(failed);
        return false;
    }
}

// A choice that changes nothing (the update page sent when there is nothing to update) is refused
// without saving anything, as a page asked for before its turn is.
void WebBackend::examinationStep() {
    selectionAccepted = false;
    // An empty selection is answered with an expected-stop user error, and nothing is saved.
    if (!engine.components->isAnySelected()) {
        const error nothingToDo = error(error::user, 1, 1, 1).setFlag(error::flag_expected_stop)
                                  << Messages().getMessage("components_allready_installed");
        Log::stream(0, true) << "Error: " << nothingToDo.getText();
        protocol.sendError(nothingToDo.getText(), nothingToDo.getClassName());
        return;
    }
    try {
        ComponentsExamine& examinations = engine.newExaminations();
        pages.setCurrent("examine");
        // A passed check makes settingsPageStep run in the same pass. A failed check stays on the
        // examine page and is written to the report and sent as a warning; the browser then reads
        // it through getPreExamine and answers through setPreExamine.
        if (examinations.doPreExamine(options.skipComponentsCheck)) {
            examinationPassed = true;
            return;
        }
        const std::string unpassed = Messages().getMessage("examine_unpassed");
        ReportText::Stream(-1) << unpassed << std::endl
                               << ComponentsExamine::formatResults(ExamineResultFormatter(),
                                                                   examinations.getPreResults())
                               << std::endl;
        ReportError::Info info;
        info.warning = true;
        info.component = "precheck";
        info.summary = unpassed;
        info.userContinued = 2;
        ReportError::send(info);
    } catch (const error& failed) {
        answerFailure(failed);
    }
}

void WebBackend::settingsPageStep() {
    examinationPassed = false;
    try {
        Log::stream(3, true) << "DEBUG: web_ui: pre examine passed, go to params page.";
        engine.prepareSettings();
        // When no component has settings, the installation starts in this same pass.
        if (engine.settings->countComponentsWithParams() < 1) {
            Log::stream(3, true) << "DEBUG: web_ui: all comp params have answer, jump to installation.";
            startPending = true;
        } else {
            pages.setCurrent("params");
        }
    } catch (const error& failed) {
        answerFailure(failed);
    }
}

void WebBackend::settingsValuesStep() {
    try {
        Log::stream(3, true) << "DEBUG: web_ui: apply 'component_params' values from user.";
        // The values are taken and cleared first, so a failing set is not applied again. Loader
        // errors send the params page back without starting.
        const ParamManager::values_t values = settingsValues;
        settingsValues.clear();
        ParamManager::ParamLoader loader(&values, true);
        engine.settings->accept(loader, nullptr, true);
        if (!loader.getErrors().empty()) {
            Log::stream(3, true)
                << "DEBUG: web_ui: error while processing component_params, stay on params page.";
            protocol.sendComponentParams(engine.settings.get());
        } else {
            startPending = true;
        }
    } catch (const error& failed) {
        settingsValues.clear();
        answerFailure(failed);
    }
}

void WebBackend::installationStartStep() {
    try {
        Log::stream(3, true) << "DEBUG: web_ui: start background installation job here.";
        ReportError::set_components(engine.catalogue.get(), engine.components.get());
        Progress::stage(2, 3);
        // A confirmed reinstall of the old patch is passed on as forced reinstall.
        if (reinstallOldPatch)
            engine.patches->setForceReinstall(true);
        engine.newInstaller();
        // The previous job is destroyed before the new one is created.
        job.reset();
        job = std::make_unique<InstallationThread>([this] { installInBackground(); });
        startInstallationThread(*job);
        Log::stream(0, true) << "Installation started in background";
        pages.setCurrent("installation");
        startPending = false;
    } catch (const error& failed) {
        Log::stream(0, true) << "Error: " << failed.getText();
        // The failure is saved, but no error answer is written here.
        saveFailure(failed.getText());
    }
}

// The body of the installation job, on its own thread.
void WebBackend::installInBackground() {
    // Runs on the job's thread. An empty plan ends quietly when only patches are installed;
    // otherwise it throws an expected-stop user error.
    const cpkgs_t& plan = engine.installer->resolveDependencies();
    ReportError::set_packages(plan, engine.repository.get());
    if (plan.empty()) {
        if (!engine.installPatchesOnly())
            throw error(error::user, 1, 1, 1).setFlag(error::flag_expected_stop)
                << Messages().getMessage("components_allready_installed");
        return;
    }
    // Forced reinstall is cleared once the plan has been resolved, before the packages are
    // checked.
    engine.patches->setForceReinstall(false);
    engine.installer->checkPackages();
    // Components added to satisfy package dependencies are only logged before installation.
    const std::vector<std::string> added =
        engine.components->needAlsoInstall(engine.installer->getPackages());
    if (!added.empty())
        Log::stream(0, true) << Messages().getMessage("added_comps_by_deps")
                             << utf8::quoted_one_line_texts(added);
    engine.installPackages();
}

} // namespace driver
