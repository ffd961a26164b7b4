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
#include "installer/components/ComponentManager.h"
#include "installer/components/ParamManager.h"
#include "installer/driver/Driver.h"
#include "installer/driver/InstallationThread.h"
#include "installer/driver/InterruptedRun.h"
#include "installer/driver/ReportError.h"
#include "installer/driver/RunJournal.h"
#include "installer/driver/SourceLoad.h"
#include "installer/driver/bg_self_upgrade_task.h"
#include "installer/engine/ComponentsExamine.h"
#include "installer/engine/Installer.h"
#include "installer/engine/RunStageActions.h"
#include "installer/fetch/DownloadUrl.h"
#include "installer/fetch/Downloader.h"
#include "installer/fetch/FileFetcher.h"
#include "installer/patches/MicroUpdateManager.h"
#include "installer/patches/SelfUpgrade.h"
#include "installer/settings/Options.h"
#include "installer/settings/SourceUrl.h"
#include "installer/sources/SourceManager.h"
#include "installer/web/WebInterface.h"

#include <tinyxml.h>

#include <algorithm>
#include <iostream>
#include <thread>

namespace driver {

namespace {

// Passwords and setting values (some of them passwords) of the elements and their descendants.
void maskSecrets(TiXmlElement* element) {
    for (; element; element = element->NextSiblingElement()) {
        if (element->Attribute("password"))
            element->SetAttribute("password", "********");
        if (element->ValueStr() == "setting" && element->Attribute("value"))
            element->SetAttribute("value", "********");
        maskSecrets(element->FirstChildElement());
    }
}

// The request as the log shows it, with its secrets masked and its direction controls escaped.
std::string loggableRequest(const TiXmlDocument& document) {
    TiXmlDocument copy(document);
    maskSecrets(copy.RootElement());
    TiXmlPrinter printer;
    copy.Accept(&printer);
    return utf8::multi_line_text(printer.Str());
}

error internalFailure(const std::string& text) {
    return error(error::internal, 1, 1, 3) << text;
}

// After a stop, how long the browser has to fetch the final status of the installation it stopped, and
// how often the back end looks whether that time is over.
const std::chrono::seconds finalStatusGrace(10);
const std::chrono::milliseconds stopSlice(500);

// The steps an interrupted installation left stay noted: the terminal, which shows nothing of the log in
// the web mode, and the status record say so too.
void tellStepsNoted() {
    if (!RunJournal::keepsSteps())
        return;
    try {
        if (const std::unique_ptr<RunJournal> journal = RunJournal::find()) {
            const std::string notice = journal->stagesNotedNotice();
            std::cerr << notice << std::endl;
            Progress::fail(Progress::getCanceledMessage() + "\n" + notice);
        }
    } catch (const error& unreadable) {
        Log::stream(1, true) << util::rtrim(unreadable.getText());
    }
}

} // namespace

WebBackend::WebBackend(const Options& options, std::chrono::milliseconds idleTimeout)
    : options(options), protocol(options.allVersions),
      transport(std::make_unique<WebUiTransport>(WebUiTransport::server, idleTimeout)),
      source(options.source.str()), target(options.target), defaultPage(options.webDefaultPage),
      engine(!options.skipCleanup) {
    ReportError::set_source_url(source);
}

// The job and a load go first: they use the engine objects until they end.
WebBackend::~WebBackend() {
    job.reset();
    load.reset();
}

void WebBackend::startWebServer() {
    webServer = std::make_unique<WebInterface>();
}

// A stop ends the run as the installation it stopped, or let run to its end, ended.
void WebBackend::run() {
    try {
        serve();
    } catch (const Progress::Interrupted& interruption) {
        if (downloadRuns())
            endDownloadsByTheStop(interruption.signal);
        if (endingAsInstallation || !endAsInstallation(nullptr))
            throw;
    }
}

// A stop that ends the back end while a load or the installer's download runs is handed to it too, which
// stops at its next check. Its end is waited for, so that it writes no status record after the run's,
// and the stop it leaves is taken: what goes after takes back what the run set up.
void WebBackend::endDownloadsByTheStop(int signal) {
    Progress::setTermination(signal);
    load.reset();
    selfUpgrade.reset();
    Progress::takeStop();
}

void WebBackend::serve() {
    bool answerReady = false;
    for (;;) {
        if (webServerEnded) {
            endWithoutWebServer();
            return;
        }
        if (finalStatusOverdue()) {
            Log::stream(2, true) << "The final status of the stopped installation was not asked for";
            // The stop ends the back end as once the browser has the final status.
            Progress::checkTermination();
            endAsInstallation(nullptr);
            return;
        }
        if (stopEndsBackEnd())
            Progress::checkTermination();
        if (timedOut) {
            timedOut = false;
            if (!jobRunning() && !load)
                throw WebUiTransport::timeout();
        }
        if (endRequested())
            return;
        restartPass = false;
        prepare();
        if (restartPass)
            continue;
        if (answerReady && !answerDropped)
            transport->sendAnswer(protocol.getAnswer());
        protocol.reset();
        answerReady = true;
        waitForRequest();
    }
}

bool WebBackend::endRequested() {
    if (!exitRequested)
        return false;
    if (jobRunning()) {
        protocol.sendError("Unable to exit now. Background job is active", "user");
        exitRequested = false;
        return false;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    job.reset();
    load.reset();
    dropEngineObjects();
    webServer.reset();
    transport.reset();
    return true;
}

// A stop is kept for the running installation until the browser has asked for its final status.
bool WebBackend::stopEndsBackEnd() const {
    return !job || job->finalStatusAsked();
}

bool WebBackend::stopAwaitsFinalStatus() const {
    return job && !job->finalStatusAsked() && Progress::terminationSignal() != 0;
}

// A browser that polls fetches the final status within seconds; without one the stop does not wait.
bool WebBackend::finalStatusOverdue() const {
    return stopAwaitsFinalStatus() && job->finished() && job->sinceFinished() >= finalStatusGrace;
}

// The last slice ends when the final status is overdue.
std::chrono::milliseconds WebBackend::stopWaitSlice() const {
    if (!job->finished())
        return stopSlice;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(finalStatusGrace - job->sinceFinished());
    return std::clamp(left, std::chrono::milliseconds(1), stopSlice);
}

void WebBackend::waitForRequest() {
    currentCommand.clear();
    answeredWithoutEngine = false;
    answerDropped = false;
    const bool sliced = stopAwaitsFinalStatus();
    try {
        transport->waitCommand(
            stopEndsBackEnd() ? WebUiTransport::RecordedStop::ends : WebUiTransport::RecordedStop::kept,
            webServer ? webServer->endWatch() : -1, sliced ? stopWaitSlice() : std::chrono::milliseconds(0));
    } catch (const WebUiTransport::timeout&) {
        // No request came: no answer is sent.
        answerDropped = true;
        timedOut = !sliced;
        return;
    } catch (const WebUiTransport::stopCame&) {
        // The installation stops, or runs to its end: its final status is waited for in slices now.
        answerDropped = true;
        return;
    } catch (const WebUiTransport::clientProcessEnded&) {
        webServerEnded = true;
        return;
    } catch (const Progress::Interrupted& interruption) {
        if (!jobRunning())
            throw;
        Log::stream(3, true) << "DEBUG: web_ui: swallowing interruption exception in main thread "
                             << "and reinjecting it to be thrown in background installation thread instead "
                             << "(signal=" << interruption.signal << ")";
        Progress::setTermination(interruption.signal);
        return;
    }
    serveRequest(transport->getCommand());
}

void WebBackend::serveRequest(const std::string& text) {
    try {
        TiXmlDocument document;
        tinybind::parseText(document, text);
        Log::stream(3, true) << "DEBUG: web_ui: command arrives:\n"
                             << (document.Error() ? std::string("(not XML)") : loggableRequest(document))
                             << "\n  =======";
        const TiXmlElement* root = document.RootElement();
        if (!root)
            throw internalFailure("no XML root node in request package");
        if (root->ValueStr() != "request")
            throw internalFailure("XML root node in request must have named 'request'.");
        const std::string command = tinybind::Element(root).child("command").attribute("value");
        currentCommand = command;
        // A running load may read the environment.
        if (command == "get_releases_list" && !load)
            util::set_env("AI_WEB_UI_SESSION_ID",
                          tinybind::Element(root).child("command").attribute("session_id"));
        if (selfUpgrade)
            answerFromSelfUpgrade(*root, command);
        else if (load)
            serveDuringLoad(*root, command);
        else
            dispatch(*root, command);
    } catch (const bad_page&) {
        protocol.sendBadPage(pages.current());
    } catch (const tinybind::err& malformed) {
        protocol.sendError(malformed.text, "user");
    } catch (const error& failure) {
        protocol.sendError(failure.getText(), failure.getClassName());
    }
}

void WebBackend::dispatch(const TiXmlElement& request, const std::string& command) {
    static const std::map<std::string, Command> table = {
        {"ping", &WebBackend::ping},
        {"get_current_page", &WebBackend::getCurrentPage},
        {"set_locale", &WebBackend::setLocale},
        {"get_releases_list", &WebBackend::getReleasesList},
        {"get_preferences", &WebBackend::getPreferences},
        {"set_preferences", &WebBackend::setPreferences},
        {"product_selection", &WebBackend::productSelection},
        {"installation_type_selection", &WebBackend::installationTypeSelection},
        {"get_components_list", &WebBackend::getComponentsList},
        {"get_components_for_update", &WebBackend::getComponentsForUpdate},
        {"component_selection", &WebBackend::componentSelection},
        {"get_pre_examine", &WebBackend::getPreExamine},
        {"set_pre_examine", &WebBackend::setPreExamine},
        {"get_components_settings", &WebBackend::getComponentsSettings},
        {"set_component_params", &WebBackend::setComponentParams},
        {"get_progress", &WebBackend::getProgress},
        {"get_progress_delta", &WebBackend::getProgressDelta},
        {"get_log", &WebBackend::getLog},
        {"get_product_icon", &WebBackend::getProductIcon},
        {"clear", &WebBackend::clear},
        {"exit", &WebBackend::exit},
        {"another_command", &WebBackend::anotherCommand},
    };
    const auto found = table.find(command);
    if (found == table.end())
        throw internalFailure("Unknown command '" + command + "'");
    (this->*found->second)(request);
}

void WebBackend::answerFromSelfUpgrade(const TiXmlElement& request, const std::string& command) {
    if (command == "set_locale") {
        const std::string name = protocol.parseSetLocale(&request);
        Log::stream(3, true)
            << "DEBUG: web_ui: set locale command (during bg_prepareselfupgrade_job). Try to set new locale: "
            << name;
        Messages::setLocale(name);
        return;
    }
    switch (selfUpgrade->state()) {
    case bg_self_upgrade_task::downloading:
        protocol.sendPrepareSelfUpgrade();
        break;
    case bg_self_upgrade_task::done:
        restartIntoNewInstaller();
        break;
    default:
        protocol.sendError(Messages().getMessage("err_self_upgrade_failed") + selfUpgrade->message(),
                           selfUpgrade->errorClass());
    }
}

void WebBackend::restartIntoNewInstaller() {
    protocol.sendStartSelfUpgrade();
    transport->sendAnswer(protocol.getAnswer());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    stopWebServer();
    job.reset();
    // The new installer makes a socket of its own.
    transport.reset();
    SelfUpgrade::do_restart(SelfUpgrade::get_arguments_with_state(
        "webUI", SourceUrl(source), target, Downloader::getProxy(), engine.catalogue.get()));
}

void WebBackend::stopWebServer() {
    const int tries = 5;
    for (int attempt = 0; webServer && attempt < tries; ++attempt) {
        Log::stream(3, true) << "DEBUG: web_ui: attempting to shut down WebInterface";
        if (webServer->shutdown(500))
            break;
        Log::stream(3, true) << "DEBUG: web_ui: WebInterface has not shut down yet";
        protocol.reset();
        protocol.sendStartSelfUpgrade();
        transport->sendAnswer(protocol.getAnswer());
    }
    webServer.reset();
}

// Nobody reaches the back end once its web server has gone: it ends, after the installation that runs,
// leaving the instance lock and the port to the next launch. The run ends as its installation did; the
// web server's end is why the wizard closed, and the run's failure only where the wizard ran none.
void WebBackend::endWithoutWebServer() {
    error ended = webServer->ended();
    if (jobRunning()) {
        Log::stream(1, true) << util::rtrim(ended.getText());
        Log::stream(1, true) << "The installation goes on to its end before the back end ends.";
    }
    if (endAsInstallation(&ended))
        return;
    ended.setNothingChanged();
    Progress::fail(ended.getReport());
    throw ended;
}

// The back end ends without the exit command: once the wizard's installation has ended, the run ends as
// it did, and the terminal says why the wizard closed. False when the wizard ran no installation.
bool WebBackend::endAsInstallation(const error* closedBy) {
    if (job)
        job->waitForEnd();
    // As on exit, the web server is given a second to pass the final status it was just answered on.
    if (webServer && job && job->finalStatusAsked())
        std::this_thread::sleep_for(std::chrono::seconds(1));
    Log::setStderrThreshold(0);
    const std::optional<InstallationOutcome> outcome = installationOutcome();
    if (!outcome)
        return false;
    endingAsInstallation = true;
    // A stop that came after the installation took one belongs to that one, and what goes after takes back
    // what the run set up: no stop cuts that short. A download still running (the web server ended) is left
    // the stops that come, which end it.
    if (!downloadRuns()) {
        teardownStopsHeld = std::make_unique<Progress::StopsHeld>();
        Progress::takeStop();
    }
    if (closedBy)
        Log::stream(0, true) << util::rtrim(closedBy->getText());
    if (outcome->raised) {
        tellStepsNoted();
        std::rethrow_exception(outcome->raised);
    }
    if (outcome->failure) {
        Progress::fail(outcome->failure->getReport());
        throw *outcome->failure;
    }
    Progress::finish();
    return true;
}

std::optional<WebBackend::InstallationOutcome> WebBackend::installationOutcome() const {
    if (!job)
        return lastInstallation;
    return InstallationOutcome{job->savedException(), job->failure()};
}

// A command that would change what an installation works with.
void WebBackend::refuseWhileJobExists() const {
    if (job)
        throw internalFailure("background installation task in progress");
}

void WebBackend::rethrowSavedFailure() const {
    if (failure.saved())
        throw internalFailure(failure.text);
}

void WebBackend::requireComponentTree() const {
    if (!engine.components)
        throw internalFailure("releases not selected yet");
}

void WebBackend::requirePage(const std::string& page) const {
    if (!pages.contains(page))
        throw bad_page();
}

// A load from the source, or the download of the installer it demands, runs on its thread.
bool WebBackend::downloadRuns() const {
    return (load && !load->finished()) ||
           (selfUpgrade && selfUpgrade->state() == bg_self_upgrade_task::downloading);
}

bool WebBackend::jobRunning() const {
    return job && !job->finished();
}

} // namespace driver

namespace driver {

void web_ui() {
    finishInterruptedRun(Options::instance());
    std::unique_ptr<WebBackend> backend;
    try {
        backend = std::make_unique<WebBackend>(Options::instance(), WebUiTransport::defaultIdleTimeout);
        backend->startWebServer();
    } catch (error& e) {
        e.setNothingChanged();
        throw;
    }
    backend->run();
}

} // namespace driver
