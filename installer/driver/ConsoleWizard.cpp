/*
 * Runs the text-console installation wizard as numbered pages: welcome, releases, component tree,
 * installation types, components, settings, packages, then installation. The run loop moves
 * forward on NEXT and back on BACK, and ends on QUIT. Any other result, such as YES or NO, shows
 * the same page again. Each page passes the incoming result through when it has nothing to show,
 * so skipped pages keep the direction of travel. The counter reached records how far the
 * underlying work has gone, so revisited pages skip work that is still valid and lower it when a
 * change forces later stages to be redone. Errors during a page may lead to a restart offer that
 * goes back to the releases stage.
 */
#include "installer/driver/ConsoleWizard.h"

#include "common/packages/Repository.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/Progress.h"
#include "common/runtime/ReportText.h"
#include "common/runtime/error.h"
#include "common/runtime/hosts.h"
#include "common/runtime/utf8.h"
#include "common/runtime/util.h"
#include "installer/catalogue/BuildManager.h"
#include "installer/catalogue/Product.h"
#include "installer/catalogue/ProductInf3FileGuard.h"
#include "installer/catalogue/Release.h"
#include "installer/components/AiComponent.h"
#include "installer/components/ComponentManager.h"
#include "installer/components/InstallationType.h"
#include "installer/components/ParamManager.h"
#include "installer/console/DlgAdvSettings.h"
#include "installer/console/DlgComponents.h"
#include "installer/console/DlgHello.h"
#include "installer/console/DlgMaker.h"
#include "installer/console/DlgMessage.h"
#include "installer/console/DlgOptions.h"
#include "installer/console/DlgPackages.h"
#include "installer/console/DlgReleases.h"
#include "installer/console/DlgYesNo.h"
#include "installer/console/PageRecord.h"
#include "installer/driver/CatalogueSelection.h"
#include "installer/driver/InterruptedRun.h"
#include "installer/driver/ReportError.h"
#include "installer/engine/ComponentsExamine.h"
#include "installer/engine/Installer.h"
#include "installer/fetch/Downloader.h"
#include "installer/patches/MicroUpdateManager.h"
#include "installer/patches/SelfUpgrade.h"
#include "installer/settings/Options.h"

#include <boost/algorithm/string/join.hpp>

#include <iostream>

namespace driver {

namespace {

// Short aliases for the dialog results that page functions return and the run loop interprets.
constexpr int NEXT = Dialog::NEXT;
constexpr int BACK = Dialog::BACK;
constexpr int QUIT = Dialog::QUIT;
constexpr int YES = Dialog::YES;
constexpr int NO = Dialog::NO;

std::string textOf(const char* key) {
    return Messages().getMessage(key);
}

// The caution texts of the selected releases, one a line.
class CautionCollector : public BuildManager::Visitor {
public:
    void visitRelease(boost::shared_ptr<Release> release) override {
        if (!release->_selected)
            return;
        const std::string caution = release->getCaution();
        if (!caution.empty())
            cautions += utf8::multi_line_text(caution) + "\n";
    }
    void leaveRelease(boost::shared_ptr<Release>) override {}
    void visitAddon(Addon&) override {}
    void visitBuild(Build&) override {}

    std::string cautions;
};

// Flagged as an expected stop, so a user's refusal is treated differently from a failure.
error stoppedByUser() {
    return error(error::repository, 1, 1, 2).setFlag(error::flag_expected_stop)
           << textOf("err_stopped_by_user");
}

} // namespace

ConsoleWizard::ConsoleWizard(DlgMaker& maker, const Options& options)
    : maker(maker), options(options), engine(!options.skipCleanup) {}

ConsoleWizard::~ConsoleWizard() = default;

// Earlier interrupted work is finished and reported before any page is shown.
void ConsoleWizard::run() {
    finishInterruptedRun(options);
    tellFinishedSteps();
    Progress::stage(1, 10);
    Progress::step("check_system_packages", textOf("check_system_packages"));
    ReportError::set_source_url(options.source.str());
    int page = 1;
    // When the interaction mode was handed over, the welcome page and its hostname check are
    // skipped. With release selectors given on the command line, the releases are chosen at once,
    // and reached is set to 2 so the component tree is built on the first page shown.
    if (options.interactionModeHandedOver) {
        if (options.releaseSelectors.empty()) {
            page = 2;
            reached = 1;
        } else {
            startWithSelectedReleases();
            page = 3;
            reached = 2;
        }
    }
    int result = NEXT;
    for (;;) {
        try {
            // The previous result is passed in so pages that skip themselves can return it
            // unchanged. For example, BACK into an installation-types page with no choices returns
            // BACK, and the loop steps back again.
            result = showPage(page, result);
        } catch (error& failure) {
            // What the run configured before it installs goes at its end.
            if (!installing)
                failure.setNothingChanged();
            if (!offerRestart(failure))
                throw;
            // A restart rewinds page and reached to the state just after the welcome page, so the
            // releases stage and everything after it are worked again.
            page = 2;
            reached = 1;
        }
        if (result == QUIT)
            return;
        if (result == NEXT)
            ++page;
        else if (result == BACK && page > 1)
            --page;
    }
}

// Any page number past 7 means installation; that page always ends the loop with QUIT.
int ConsoleWizard::showPage(int page, int result) {
    switch (page) {
    case 1:
        return welcomePage(result);
    case 2:
        return releasesPage(result);
    case 3:
        return componentTreePage(result);
    case 4:
        return installationTypesPage(result);
    case 5:
        return componentsPage(result);
    case 6:
        return settingsPage(result);
    case 7:
        return packagesPage(result);
    default:
        return installationPage();
    }
}

void ConsoleWizard::tellFinishedSteps() {
    // The welcome page clears the screen: the steps done are told until they are seen.
    const std::string stepsDone = finishedStepsNotice();
    if (stepsDone.empty())
        return;
    try {
        tell(stepsDone);
    } catch (error& failure) {
        // Every step was done, and nothing else begun: no package is missing.
        failure.setNothingChanged();
        throw;
    } catch (const Progress::Interrupted&) {
        // The notice stands on the screen the stop leaves.
        finishedStepsNoticeSeen();
        throw;
    }
}

// The failure is always sent to error reporting. A restart is offered only when a new build is
// available; otherwise the failure is shown through Progress and the caller rethrows.
bool ConsoleWizard::offerRestart(const error& failure) {
    ReportError::sendFailure(failure, "\nERROR: ");
    if (!ProductInf3FileGuard::isNewBuildAvailable()) {
        Progress::fail(failure.getReport());
        return false;
    }
    std::cout << failure.getReport() << "\n";
    if (ask(true, textOf("install_again")) != YES)
        return false;
    Log::stream(2, true) << "The product configuration was changed. This could happen because there is a new "
                            "version available.";
    return true;
}

// Returns the dialog's own result. Callers compare it with YES or NO, and other results, like a
// quit, fall into the "not YES" branches.
int ConsoleWizard::ask(bool defaultYes, const std::string& text) {
    return (defaultYes ? maker.yesNoDefaultYes(text) : maker.yesNoDefaultNo(text))->run();
}

void ConsoleWizard::tell(const std::string& text) {
    maker.message(text)->run();
}

// The hello dialog is kept, so going back to page 1 reuses it. The hostname check runs only on the
// first forward step, while reached is still 0.
int ConsoleWizard::welcomePage(int) {
    if (!helloDialog)
        helloDialog = maker.hello();
    const int result = helloDialog->run();
    if (result != NEXT || reached > 0)
        return result;
    try {
        util::check_hostname();
    } catch (const error& failure) {
        Log::stream(1, true) << "Hostname check failed: " << failure.getText();
        if (ask(false, textOf("hostname_check_failed") + "\n" + textOf("question_continue")) != YES)
            return QUIT;
        // After the user accepts a failed hostname check, this variable is set for the rest of the
        // process.
        util::set_env("MOXEL_DISABLE_HOSTNAME_CHECKING", "1");
    }
    reached = 1;
    return NEXT;
}

// The component tree and the releases dialog are dropped before the catalogue reloads, so the
// releases dialog is rebuilt against the new catalogue.
void ConsoleWizard::loadCatalogue() {
    dropTree();
    releasesDialog.reset();
    engine.loadCatalogue(options.source.str(), options.target);
}

void ConsoleWizard::createSettingsDialog() {
    settingsDialog =
        maker.advSettings(options.source.str(), options.target,
                          {options.proxyHost, options.proxyPort, options.proxyUser, options.proxyPassword});
}

// A fresh settings dialog is built each time and linked to the releases dialog, so both use the
// current source, target and proxy options.
void ConsoleWizard::createReleasesDialog() {
    createSettingsDialog();
    releasesDialog = maker.releases(engine.catalogue.get(), engine.repository.get(), options.allVersions);
    releasesDialog->settingsDialog = settingsDialog.get();
}

// Records the selected ids so a later pass of the releases page sees no change and keeps reached
// at its current value.
void ConsoleWizard::startWithSelectedReleases() {
    loadCatalogue();
    createReleasesDialog();
    selectReleasesFromOptions(engine.catalogue.get());
    selectedReleaseIds = engine.catalogue->getSelectedReleaseIds();
}

// The step runs through the self-upgrade wrapper. The argument builder is passed as a function
// that captures the source, target, proxy and the catalogue's current state for the "textUI"
// restart.
void ConsoleWizard::restartingWithState(const std::function<void()>& step) {
    restartingForSelfUpgrade(options.source, step, [this] {
        return SelfUpgrade::get_arguments_with_state("textUI", options.source, options.target,
                                                     Downloader::getProxy(), engine.catalogue.get());
    });
}

// The configurator is rolled back on every visit, which is why the component-tree page may have to
// configure again.
int ConsoleWizard::releasesPage(int) {
    engine.configurator->rollback();
    // The catalogue is loaded only before the releases stage has been reached, or again after a
    // restart reset reached to 1.
    if (reached < 2) {
        try {
            restartingWithState([this] {
                loadCatalogue();
                engine.catalogue->selectDefaultProductRelease();
            });
            createReleasesDialog();
        } catch (const error& failure) {
            if (ask(true, failure.getText() + "\n" + textOf("question_show_settings")) != YES)
                return QUIT;
            if (!settingsDialog)
                createSettingsDialog();
            // The settings dialog runs in its after-failure mode only for this call. Its NEXT
            // becomes NO, which keeps the loop on this page; because reached is still below 2, the
            // catalogue is loaded again.
            settingsDialog->afterFailure = true;
            const int result = settingsDialog->run();
            settingsDialog->afterFailure = false;
            // Forward from the settings tries the catalogue again.
            return result == NEXT ? NO : result;
        }
    }
    // Catalogue warnings are shown each time this page is shown, not just after a load.
    for (const std::string& warning : engine.catalogue->_warnings)
        tell(warning);
    const int result = releasesDialog->run();
    if (result != NEXT)
        return result;
    const std::vector<std::string> ids = engine.catalogue->getSelectedReleaseIds();
    // A changed selection sets reached back to 2 even from a later stage (for example from 5), so
    // the component tree is rebuilt. The same selection keeps the later work.
    if (ids != selectedReleaseIds || reached < 2) {
        selectedReleaseIds = ids;
        reached = 2;
        Log::stream(2, true) << "Product page: selected releases:" << utf8::quoted_one_line_texts(ids);
        for (const boost::shared_ptr<Release>& release : engine.catalogue->getReleases(true))
            if (release->_selected)
                ReportError::set_product_version(release->prod()->_id, release->_version.toString());
    }
    return result;
}

// The plan and both component dialogs are cleared before the engine drops its tree, which they
// were built from.
void ConsoleWizard::dropTree() {
    plan = nullptr;
    componentsDialog.reset();
    instTypesDialog.reset();
    engine.dropTree();
}

// Once the tree exists (reached above 2), the page only configures again when the configurator is
// finalized, and then passes the result through.
int ConsoleWizard::componentTreePage(int result) {
    if (reached > 2) {
        // Going back to the releases page rolled the configuration back.
        if (engine.configurator->isFinalized())
            configureAgain();
        return result;
    }
    dropTree();
    engine.startComponentTree();
    restartingWithState([this] { engine.loadComponentTree(); });
    CautionCollector cautions;
    engine.catalogue->accept(cautions);
    // A caution answered with anything but YES stops the run with an expected-stop error.
    if (!cautions.cautions.empty() && ask(true, cautions.cautions + textOf("question_continue")) != YES)
        throw stoppedByUser();
    const std::string problems = engine.configureSystem(options.source.str());
    // System problems stop the run only on an explicit NO.
    if (!problems.empty() && ask(true, problems + "\n" + textOf("question_continue")) == NO)
        throw stoppedByUser();
    reached = 3;
    return result;
}

// Lowers reached to at most 4, so the components page plans the packages again. For example, a
// reached of 6 becomes 4.
void ConsoleWizard::configureAgain() {
    // The plan belongs to the configurator that goes.
    plan = nullptr;
    engine.configurePackageManager(options.source.str());
    reached = std::min(reached, 4);
}

// Only selected releases whose update mode is neither 2 nor 3 count. Their product ids start as
// the products offered on the components page.
std::set<std::string> ConsoleWizard::installableProducts() const {
    std::set<std::string> products;
    for (const boost::shared_ptr<Release>& release : engine.catalogue->getReleases(true))
        if (release->_selected && release->_update_mode != 2 && release->_update_mode != 3)
            products.insert(release->prod()->_id);
    return products;
}

// Component states are determined and the types dialog is created only before stage 4. A base
// component in UPGRADE mode is selected first.
int ConsoleWizard::installationTypesPage(int result) {
    if (reached < 4) {
        engine.determineComponentStates();
        const comp_ptr_t base = engine.components->getBaseComponent("");
        if (base && base->getInstallMode() == AiComponent::UPGRADE)
            engine.components->selectBaseComponent();
        instTypesDialog = maker.instTypes(engine.catalogue.get(), engine.components.get());
    }
    // With no type choices the page is skipped. Every installable product is offered for manual
    // component selection, and the result passes through.
    if (instTypesDialog->selections.empty()) {
        offeredProducts = installableProducts();
        reached = std::max(reached, 4);
        return result;
    }
    result = instTypesDialog->run();
    if (result != NEXT)
        return result;
    const bool customize = instTypesDialog->customize;
    // Unchanged choices skip reselection only if customize was not ticked now or on the previous
    // pass. A sticky customize forces one more pass, so its extra offers are recomputed.
    if (instTypesDialog->selections == chosenTypes && !customize && !stickyCustomize && reached >= 4)
        return NEXT;
    chosenTypes = instTypesDialog->selections;
    offeredProducts = installableProducts();
    stickyCustomize = false;
    for (const DlgInstTypes::Selection& chosen : chosenTypes) {
        const std::string& product = chosen.first;
        Log::stream(2, true) << "Installation types page: product: " << utf8::one_line_text(product)
                             << ", installation type: " << chosen.second;
        // Every component node is set to REQ_LEAVE for this product before its installation type
        // selects components, so an earlier type's selection does not remain.
        engine.components->markComponents(engine.components->nodes.begin(), engine.components->nodes.end(),
                                          REQ_LEAVE, product, false);
        selectComponentsByInstallationType(*engine.components, chosen.second, product);
        // Only custom types leave the product on the components page, unless customize offers
        // every chosen product.
        if (engine.components->getProduct(product).getType(chosen.second).kind == InstallationType::CUSTOM)
            offeredProducts.insert(product);
        else
            offeredProducts.erase(product);
        if (customize) {
            offeredProducts.insert(product);
            stickyCustomize = true;
        }
    }
    ReportError::set_components(engine.catalogue.get(), engine.components.get());
    reached = 4;
    return NEXT;
}

// The dialog is created once per tree; dropTree resets it.
int ConsoleWizard::componentsPage(int result) {
    if (!componentsDialog)
        componentsDialog = maker.components(engine.components.get(), engine.catalogue.get());
    if (!offeredProducts.empty()) {
        componentsDialog->productIds = offeredProducts;
        result = componentsDialog->run();
        if (result != NEXT)
            return result;
        // A changed selection sets reached back to 4 so packages are planned again. An unchanged
        // selection past stage 4 skips planning and moves on.
        if (engine.components->getSelection() != selectedComponents)
            reached = 4;
        else if (reached > 4)
            return NEXT;
    } else if (reached > 4) {
        return result;
    }
    selectedComponents = engine.components->getSelection();
    Log::stream(2, true) << "The following components were selected:"
                         << utf8::quoted_one_line_texts(selectedComponents);
    result = planPackages(result);
    if (result == NEXT)
        reached = 5;
    return result;
}

// The plan from any earlier installer is cleared before a new installer resolves dependencies.
int ConsoleWizard::planPackages(int result) {
    engine.processRepositories();
    confirmPreExamination();
    engine.prepareSettings();
    ReportError::set_components(engine.catalogue.get(), engine.components.get());

    // The plan of the installer that goes.
    plan = nullptr;
    plan = &engine.newInstaller().resolveDependencies();
    ReportError::set_packages(*plan, engine.repository.get());
    // An empty plan means only patches remain. They are installed at once, and the wizard ends
    // without the later pages.
    if (plan->empty()) {
        installing = true;
        engine.installPatchesOnly();
        return QUIT;
    }
    // The old-patch question can change the result to YES or NO. confirmImplicitChanges turns YES
    // into NEXT, while a NO keeps the loop on the components page.
    result = confirmOldPatch(result);
    engine.installer->checkPackages();
    const std::vector<std::string> added =
        engine.components->needAlsoInstall(engine.installer->getPackages());
    if (!added.empty())
        tell(textOf("need_also_message") + boost::algorithm::join(added, ", "));
    return confirmImplicitChanges(result);
}

// Returns quietly when the pre-examination passes or is skipped. Otherwise the user is asked, with
// "no" as the default, the results are written to the report text and sent as a warning, and NO
// stops the run as an expected stop.
void ConsoleWizard::confirmPreExamination() {
    if (engine.newExaminations().doPreExamine(options.skipComponentsCheck))
        return;
    const std::string results =
        ComponentsExamine::formatResults(ExamineResultFormatter(), engine.examinations->getPreResults());
    const std::string unpassed = textOf("examine_unpassed");
    const int answer = ask(false, unpassed + "\n" + results + "\n" + textOf("examine_skip_yesno") + "\n" +
                                      textOf("question_continue"));
    ReportText::Stream(-1) << unpassed << "\n"
                           << results << "\n"
                           << "User continued installation: " << (answer == NO ? "No" : "Yes") << "\n";
    ReportError::Info info;
    info.warning = true;
    info.component = "precheck";
    info.userContinued = answer == NO ? 1 : 0;
    info.summary = unpassed;
    ReportError::send(info);
    if (answer == NO)
        throw error(error::system, 1, 1, 2).setFlag(error::flag_expected_stop)
            << textOf("err_stopped_by_user") << textOf("err_examine_stopped");
}

int ConsoleWizard::confirmOldPatch(int result) {
    // Forced reinstallation is cleared on every planning pass, so it stays on only if the user
    // confirms again.
    engine.patches->setForceReinstall(false);
    // The question is asked only when no product needs a patch and the installed patch is marked
    // unsafe.
    for (const MicroUpdateManager::ProductPatches& product : engine.patches->getProducts())
        if (engine.patches->needsPatch(product.productId))
            return result;
    if (!engine.patches->isPatchUnsafe())
        return result;
    result = ask(false, textOf("warning_old_patch_is_not_reinstalled") + "\n" +
                            textOf("confirm_reinstallation_of_old_patch"));
    if (result == YES) {
        Log::stream(3, true) << "DEBUG: old patch reinstallation is confirmed";
        engine.patches->setForceReinstall(true);
    } else {
        Log::stream(3, true) << "DEBUG: old patch reinstallation is cancelled";
    }
    return result;
}

int ConsoleWizard::confirmImplicitChanges(int result) {
    bool denied = false;
    const std::vector<comp_cptr_t> removed =
        engine.components->needAlsoRemove(engine.installer->getPackages(), engine.repository.get(), &denied);
    // Nothing to remove: YES from the old-patch question counts as NEXT, and any other result
    // passes through.
    if (removed.empty())
        return result == YES ? NEXT : result;
    std::vector<std::string> names;
    for (const comp_cptr_t& component : removed)
        names.push_back(component->getDescription() + " (" + component->name + ")");
    const std::string text = textOf(denied ? "components_deny_implicit_remove" : "need_also_remove_message") +
                             "\n" + boost::algorithm::join(names, ", ");
    // Removals that are denied are only reported, and NO keeps the user on the components page.
    // Allowed removals need a YES to go forward.
    if (denied) {
        tell(text);
        return NO;
    }
    return ask(true, text + "\n" + textOf("question_continue")) == YES ? NEXT : NO;
}

// With no component parameters the page is skipped, and the incoming result keeps the direction.
int ConsoleWizard::settingsPage(int result) {
    if (engine.settings->countComponentsWithParams() == 0) {
        Log::stream(3, true)
            << "DEBUG: Skipping the component options page because no components need to be set up";
        return result;
    }
    Log::stream(2, true) << "Custom configuration page: create";
    result = maker.options(engine.settings.get(), engine.repository.get())->run();
    Log::stream(2, true) << "Custom configuration page: close";
    return result;
}

int ConsoleWizard::packagesPage(int) {
    return maker.packages(plan, engine.repository.get())->run();
}

// The installing flag is set before packages install, so a failure from here on is no longer
// marked as having changed nothing.
int ConsoleWizard::installationPage() {
    installing = true;
    engine.installPackages();
    return QUIT;
}

// Page recording is installed before any dialog is made. The wizard uses the process-wide options.
void work_interactive() {
    PageRecord::install();
    const std::unique_ptr<DlgMaker> maker = DlgMaker::create();
    ConsoleWizard(*maker, Options::instance()).run();
}

} // namespace driver
