/*
 * Answers the browser's XML requests one command at a time. Most handlers read their request
 * through `protocol` and either write an answer into it or throw `bad_page`. Choices are not
 * applied here: handlers record them in flags and request lists such as `sendReleases`,
 * `releaseRequests`, `componentRequests` and `settingsValues`, and the step pass acts on them
 * later. Handlers that change choices call `refuseWhileJobExists` first, and handlers that need
 * loaded data call `rethrowSavedFailure` and `requireComponentTree`, so a saved failure is
 * reported before anything else. The installation job, the engine objects and `pages` are shared
 * with the step code, and `getReleasesList` is where a finished job is torn down.
 */
#include "installer/driver/WebBackend.h"

#include "common/packages/Repository.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/Progress.h"
#include "common/runtime/error.h"
#include "common/runtime/tinybind.h"
#include "common/runtime/utf8.h"
#include "common/runtime/util.h"
#include "installer/catalogue/BuildManager.h"
#include "installer/catalogue/Product.h"
#include "installer/catalogue/Release.h"
#include "installer/components/ComponentManager.h"
#include "installer/components/ParamManager.h"
#include "installer/driver/Driver.h"
#include "installer/driver/InstallationThread.h"
#include "installer/driver/ReportError.h"
#include "installer/engine/ComponentsExamine.h"
#include "installer/engine/Installer.h"
#include "installer/engine/RunStageActions.h"
#include "installer/fetch/Downloader.h"
#include "installer/fetch/FileFetcher.h"
#include "installer/patches/MicroUpdateManager.h"
#include "installer/settings/Options.h"
#include "installer/settings/SourceUrl.h"
#include "installer/sources/SourceManager.h"
#include "installer/web/ProductIcons.h"

#include <tinyxml.h>

#include <mutex>

namespace driver {

namespace {

// Builds an internal-class error whose text is the given message; it is used for requests the back
// end has no way to serve.
error internalFailure(const std::string& text) {
    return error(error::internal, 1, 1, 3) << text;
}

} // namespace

// Touches no state, which is why it is among the commands answered while a load runs.
void WebBackend::ping(const TiXmlElement&) {
    protocol.sendOk();
}

void WebBackend::getCurrentPage(const TiXmlElement&) {
    protocol.sendPage(pages.current());
}

// The locale name comes from the browser, so it is logged on one line; messages produced after
// this call use the new locale.
void WebBackend::setLocale(const TiXmlElement& request) {
    refuseWhileJobExists();
    const std::string name = protocol.parseSetLocale(&request);
    Log::stream(3, true) << "DEBUG: web_ui: set locale command. Try to set new locale: "
                         << utf8::one_line_text(name);
    Messages::setLocale(name);
}

void WebBackend::getReleasesList(const TiXmlElement&) {
    Log::stream(3, true) << "DEBUG: web_ui: get_releases_list command arrives.";
    // With no fetcher or catalogue, a failure that was not yet shown is rethrown once and marked
    // shown. A failure that was already shown is cleared, and prepare then starts a new catalogue
    // load, because it only loads while no failure is saved.
    if (!engine.fetcher || !engine.catalogue) {
        // A failure not shown yet is answered at once; once shown, asking again reads the source again.
        if (failure.saved() && !failure.shown) {
            failure.shown = true;
            rethrowSavedFailure();
        }
        failure = SavedFailure();
    }
    if (jobRunning())
        throw bad_page();
    // After a job ends, the first release-list request only marks its final status as asked and is
    // refused. The next request tears the job down, so the browser cannot skip past the outcome.
    if (job && !job->finalStatusAsked()) {
        job->setFinalStatusAsked();
        throw bad_page();
    }
    if (job) {
        Log::stream(3, true) << "DEBUG: web_ui: clean-up bg_installation_job and all objects.";
        // Resets pages, presets, the last outcome, the job and every engine object, so the next
        // pass loads the catalogue again from scratch.
        pages.reset();
        presetProducts.clear();
        lastInstallation = installationOutcome();
        job.reset();
        dropEngineObjects();
    }
    // The list itself is written later, by releaseListStep in the same pass.
    sendReleases = true;
}

// The source is locked when the command line named one other than the default update server.
bool WebBackend::locked() const {
    // For example, when the command line names a mirror and `source` still equals it, the source
    // is locked. A command-line source equal to the default is never locked.
    return source == options.source.str() && source != Options::defaultSource;
}

PreferencesRecord WebBackend::currentPreferences() const {
    const Downloader::Proxy proxy = Downloader::getProxy();
    // The proxy fields are read from the downloader's current settings, so they reflect the last
    // setProxyEnvironment call.
    return {source, target, proxy.host, proxy.port, proxy.user, proxy.password, locked()};
}

// Preferences saved while a load runs are shown as saved.
void WebBackend::getPreferences(const TiXmlElement&) {
    const PreferencesRecord shown = pendingPreferences ? *pendingPreferences : currentPreferences();
    protocol.sendPreferences(shown.source, shown.sourceLocked, shown.target,
                             {shown.proxyHost, shown.proxyPort, shown.proxyUser, shown.proxyPassword});
}

// False when the request is refused; the answer then says why.
bool WebBackend::readPreferences(const TiXmlElement& request, PreferencesRecord& record) {
    refuseWhileJobExists();
    // The record is seeded with the pending or current values before the request's preferences
    // element is parsed into it.
    record = pendingPreferences ? *pendingPreferences : currentPreferences();
    return protocol.parsePreferences(record, tinybind::Element(&request).child("preferences"));
}

void WebBackend::setPreferences(const TiXmlElement& request) {
    PreferencesRecord record;
    if (readPreferences(request, record))
        applyPreferences(record);
}

void WebBackend::applyPreferences(const PreferencesRecord& record) {
    const Downloader::Proxy proxy = Downloader::getProxy();
    bool changed = false;
    // An empty source or target means "keep the current one". A locked source is never replaced. A
    // new source is normalised through SourceUrl and handed to error reporting.
    if (!record.source.empty() && record.source != source && !locked()) {
        source = SourceUrl(record.source).str();
        ReportError::set_source_url(source);
        changed = true;
    }
    if (!record.target.empty() && record.target != target) {
        target = record.target;
        changed = true;
    }
    // Compared with the proxy read before any change, so a change to the proxy alone still drops
    // the tree, the catalogue and the saved failure, and the next pass loads again with the new
    // settings.
    if (changed || record.proxyHost != proxy.host || record.proxyPort != proxy.port ||
        record.proxyUser != proxy.user || record.proxyPassword != proxy.password) {
        invalidate();
        engine.dropCatalogue();
        failure = SavedFailure();
        reinstallOldPatch = false;
    }
    // The icons under way read the proxy settings.
    productIcons.settle();
    setProxyEnvironment(record.proxyHost, record.proxyPort, record.proxyUser, record.proxyPassword);
    // Pages are reset even when nothing changed.
    pages.reset();
}

void WebBackend::readProductRequests(const TiXmlElement& request) {
    refuseWhileJobExists();
    // Refused while a job exists or a failure is saved. The previous requests are replaced as a
    // whole, not merged.
    rethrowSavedFailure();
    releaseRequests.clear();
    for (const ProductSelection& selection : protocol.parseProductSelection(&request))
        releaseRequests.push_back(
            {selection.productId, selection.releaseId, selection.installationType, selection.customize});
    pages.reset();
}

void WebBackend::productSelection(const TiXmlElement& request) {
    readProductRequests(request);
    // Lets releaseRequestsStep choose the next page between installation types and releases.
    productDecision = true;
}

void WebBackend::installationTypeSelection(const TiXmlElement& request) {
    readProductRequests(request);
    // Makes presetsStep apply the requested installation types once the component tree exists.
    presetsPending = true;
}

void WebBackend::getComponentsList(const TiXmlElement&) {
    rethrowSavedFailure();
    requireComponentTree();
    {
        // Each product shows its release's action, which a running job computes again at its end.
        const std::unique_lock<std::mutex> states = engine.catalogue->lockReleaseStates();
        protocol.sendComponents(engine.components.get(), presetProducts, nullptr);
    }
    // While a job exists, the page history is left as it is.
    if (!job) {
        pages.reset();
        pages.setCurrent("components");
    }
}

void WebBackend::getComponentsForUpdate(const TiXmlElement&) {
    rethrowSavedFailure();
    if (job)
        throw bad_page();
    if (!engine.catalogue)
        throw internalFailure("releases not selected yet");
    // Selects exactly the installed releases. The tree is dropped only when this changes the
    // selection. For example, with A and B installed and A and C selected, C is dropped and B is
    // added, so the tree is rebuilt; otherwise the loaded tree and its choices stay.
    const std::vector<std::string> before = engine.catalogue->getSelectedReleaseIds();
    engine.catalogue->unselectAll();
    for (const boost::shared_ptr<Release>& release : engine.catalogue->getReleases(true))
        if (release->isCurrentlyInstalled())
            engine.catalogue->selectRelease(release->prod()->_id, release->_id);
    if (engine.catalogue->getSelectedReleaseIds() != before) {
        invalidate();
        reinstallOldPatch = false;
    }
    sendComponents = true;
}

void WebBackend::componentSelection(const TiXmlElement& request) {
    refuseWhileJobExists();
    // Accepted only once the components or params page has been visited.
    if (!pages.contains("components") && !pages.contains("params"))
        throw bad_page();
    Log::stream(3, true) << "DEBUG: web_ui: component_select = wur.parseComponentSelection(root)  - before";
    componentRequests.clear();
    for (const ComponentSelection& selection : protocol.parseComponentSelection(&request))
        componentRequests.push_back({selection.productId, selection.idsToInstall, selection.idsToRemove});
    Log::stream(3, true) << "DEBUG: web_ui: component_select = wur.parseComponentSelection(root)  - after";
    bool confirm = false;
    // The answer is recorded only when the request carries one. oldPatchAnswered then makes
    // componentRequestsStep skip its patch question.
    if (protocol.parseConfirmReinstallOldPatch(&request, confirm)) {
        reinstallOldPatch = confirm;
        oldPatchAnswered = true;
    }
    // A selection sent from the params page takes the history back to the components page.
    if (pages.contains("params")) {
        pages.reset();
        pages.setCurrent("components");
    }
}

void WebBackend::getPreExamine(const TiXmlElement&) {
    rethrowSavedFailure();
    requireComponentTree();
    requirePage("examine");
    // Examinations exist only after examinationStep has created them.
    if (!engine.examinations)
        throw internal_error("installer/main", 3448);
    protocol.sendPreExamine(*engine.examinations);
}

// Passed checks lead on to the settings, which the installation uses while it runs.
void WebBackend::setPreExamine(const TiXmlElement& request) {
    refuseWhileJobExists();
    rethrowSavedFailure();
    requireComponentTree();
    requirePage("examine");
    if (!engine.examinations)
        throw internal_error("installer/main", 3448);
    // A true result makes the next pass run settingsPageStep.
    examinationPassed = protocol.parsePreExamine(&request, *engine.examinations);
}

void WebBackend::getComponentsSettings(const TiXmlElement&) {
    rethrowSavedFailure();
    requireComponentTree();
    protocol.sendComponentParams(engine.settings.get());
    if (!job) {
        // Rebuilds the history as components then params, the order that saveFailure later records
        // through pages.visited.
        pages.reset();
        pages.setCurrent("components");
        pages.setCurrent("params");
    }
}

void WebBackend::setComponentParams(const TiXmlElement& request) {
    refuseWhileJobExists();
    requirePage("params");
    // Kept until settingsValuesStep applies them in the step pass.
    settingsValues = protocol.parseComponentParams(&request);
}

void WebBackend::getProgress(const TiXmlElement&) {
    // The full answer sends all console messages with HTML line breaks. The delta variant sends
    // only the new lines, as a JavaScript string.
    answerProgress(false);
}

void WebBackend::getProgressDelta(const TiXmlElement&) {
    answerProgress(true);
}

// The final status counts as given only with the answer that says "finished": an answer that still
// carries output says "not finished", and a stop waiting for the final status must not drop it. That
// answer is written before a kept exception is raised or a kept stop ends the back end, so that the
// browser learns the outcome even when the back end then ends.
void WebBackend::answerProgress(bool delta) {
    if (!job)
        throw bad_page();
    Log::stream(3, true) << "DEBUG: web_ui: begin of 'get_progress' command processing.";
    const bool jobFinished = job->finished();
    const std::string text =
        delta ? util::js_string(job->console.get_new_lines()) : util::nl2br(job->console.get_messages());
    // For example, a job that has finished but still returns a long delta answers "not finished".
    // Only an answer whose text is at most two characters reports "finished".
    const bool finished = jobFinished && text.size() <= 2;
    {
        // The products show their releases' actions, which the job computes again at its end.
        const std::unique_lock<std::mutex> states = engine.catalogue->lockReleaseStates();
        protocol.sendProgress(text, finished, job->completed(), *engine.catalogue);
    }
    Log::stream(3, true) << "DEBUG: web_ui: bg_installation_job: finished = "
                         << (finished ? "true" : "false");
    if (finished) {
        job->setFinalStatusAsked();
        Log::stream(3, true)
            << "DEBUG: web_ui: bg_installation_job->final_status_asked = true in get_progress.";
        // The answer is sent here because the exception or the stop may end the processing.
        // answerDropped records that the usual path must not answer this request.
        if (job->savedException() || Progress::terminationSignal() != 0) {
            transport->sendAnswer(protocol.getAnswer());
            answerDropped = true;
        }
        if (job->savedException()) {
            Log::stream(3, true) << "DEBUG: web_ui: re-throwing exception that occurred in background thread";
            std::rethrow_exception(job->savedException());
        }
    }
    Log::stream(3, true) << "DEBUG: web_ui: end of 'get_progress' command processing.";
}

void WebBackend::getLog(const TiXmlElement& request) {
    if (!job)
        throw bad_page();
    const long size = protocol.parseGetLog(&request);
    // A size of zero or less is passed to get_log as 0.
    protocol.sendLog(job->console.get_log(size > 0 ? static_cast<size_t>(size) : 0));
}

// The browser gives up the icons of a page it leaves: the next page is not kept waiting behind them.
void WebBackend::getProductIcon(const TiXmlElement& request) {
    if (!engine.catalogue)
        throw internal_error("installer/main", 3524);
    try {
        // The transport callback lets the fetch give up when the browser leaves. In that case
        // Abandoned is caught and no answer is written.
        protocol.sendData(productIcons.fetch(*engine.catalogue, *engine.fetcher,
                                             protocol.parseGetProductIcon(&request),
                                             [this] { return transport->clientLeft(); }));
    } catch (const ProductIcons::Abandoned&) {
        Log::stream(3, true) << "DEBUG: web_ui: the product icon was given up before it came; no answer.";
        answerDropped = true;
    }
}

void WebBackend::clear(const TiXmlElement&) {
    // Refused while a job exists. Dropping the engine and the failure makes the next pass load the
    // catalogue again.
    if (job)
        throw bad_page();
    dropEngineObjects();
    failure = SavedFailure();
    pages.reset();
    presetProducts.clear();
}

void WebBackend::exit(const TiXmlElement&) {
    // Only sets the flag; the back end acts on it elsewhere.
    exitRequested = true;
}

void WebBackend::anotherCommand(const TiXmlElement&) {
    // Answers any command with no handler of its own with an internal failure.
    throw internalFailure("not implemented yet");
}

} // namespace driver
