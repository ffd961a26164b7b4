#pragma once

#include "common/runtime/Progress.h"
#include "common/runtime/error.h"
#include "common/transport/WebUiTransport.h"
#include "installer/driver/WebPages.h"
#include "installer/driver/WizardEngine.h"
#include "installer/web/BackendProtocol.h"
#include "installer/web/ProductIcons.h"

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ComponentsChangeset;
class Installer;
class Options;
class RunStageActions;
class TiXmlElement;
class WebInterface;

namespace driver {

class InstallationThread;
class SourceLoad;
class bg_self_upgrade_task;

// The web wizard's back end: serves the web server's requests one at a time over the transport.
// A command only records what is to be done; the steps of the next pass do the engine work and add
// their outcome to the same answer before it is sent. Loads from the source run on a thread of their
// own: while one runs, the commands that need the engine are answered "loading".
class WebBackend {
public:
    // The command does not fit the pages reached or the state of the installation job.
    struct bad_page {};

    WebBackend(const Options& options, std::chrono::milliseconds idleTimeout);
    WebBackend(const WebBackend&) = delete;
    WebBackend& operator=(const WebBackend&) = delete;
    ~WebBackend();

    // Forks the web server child, which reaches this back end through the socket published in the
    // environment, and announces its address.
    void startWebServer();

    // Returns after the exit command; throws WebUiTransport::timeout when idle without a running job.
    void run();

private:
    struct SavedFailure {
        std::vector<std::string> pages;
        std::string text;
        // Answered to a page that needs the catalogue: the next such page tries the source again.
        bool shown = false;
        bool saved() const { return !text.empty(); }
    };
    struct ReleaseRequest {
        std::string productId;
        std::string releaseId;
        std::string installationType;
        bool customize = false;
    };
    struct ComponentRequest {
        std::string productId;
        std::vector<std::string> idsToInstall;
        std::vector<std::string> idsToRemove;
    };
    // How the wizard's last installation ended.
    struct InstallationOutcome {
        // A stop or an exit the installation ended on, for the main thread to raise.
        std::exception_ptr raised;
        std::optional<error> failure;
    };
    enum class LoadKind { catalogue, builds };
    using Command = void (WebBackend::*)(const TiXmlElement& request);

    void serve();
    bool endRequested();
    void waitForRequest();
    void serveRequest(const std::string& text);
    void dispatch(const TiXmlElement& request, const std::string& command);
    void serveDuringLoad(const TiXmlElement& request, const std::string& command);
    static bool answeredWithoutSource(const std::string& command);
    void answerFromSelfUpgrade(const TiXmlElement& request, const std::string& command);
    void restartIntoNewInstaller();
    void stopWebServer();
    void endWithoutWebServer();
    bool endAsInstallation(const error* closedBy);
    std::optional<InstallationOutcome> installationOutcome() const;

    // Preparation steps, in the order they run.
    void prepare();
    void startCatalogueLoad();
    void finishCatalogueLoad(const std::exception_ptr& outcome);
    bool releaseRequestsStep();
    void startBuildsLoad();
    void finishBuildsLoad(const std::exception_ptr& outcome);
    void presetsStep();
    void releaseListStep();
    void componentListStep();
    bool componentRequestsStep();
    void examinationStep();
    void settingsPageStep();
    void settingsValuesStep();
    void installationStartStep();
    void preselectFromCommandLine();
    bool checkCompatibility();
    bool answerChanges(ComponentsChangeset& changeset);
    std::shared_ptr<Installer> resolvedPlan(std::unique_ptr<RunStageActions>& planStages);
    void installInBackground();
    void startSelfUpgrade();

    // Loads from the source.
    void startLoad(LoadKind kind, std::function<void()> body);
    bool awaitLoad();
    bool answerSaysOk();
    bool collectLoad();

    // Commands.
    void ping(const TiXmlElement&);
    void getCurrentPage(const TiXmlElement&);
    void setLocale(const TiXmlElement& request);
    void getReleasesList(const TiXmlElement& request);
    void getPreferences(const TiXmlElement&);
    void setPreferences(const TiXmlElement& request);
    void productSelection(const TiXmlElement& request);
    void installationTypeSelection(const TiXmlElement& request);
    void getComponentsList(const TiXmlElement&);
    void getComponentsForUpdate(const TiXmlElement&);
    void componentSelection(const TiXmlElement& request);
    void getPreExamine(const TiXmlElement&);
    void setPreExamine(const TiXmlElement& request);
    void getComponentsSettings(const TiXmlElement&);
    void setComponentParams(const TiXmlElement& request);
    void getProgress(const TiXmlElement&);
    void getProgressDelta(const TiXmlElement&);
    void getLog(const TiXmlElement& request);
    void getProductIcon(const TiXmlElement& request);
    void clear(const TiXmlElement&);
    void exit(const TiXmlElement&);
    void anotherCommand(const TiXmlElement&);

    // Refusals shared by the commands.
    void refuseWhileJobExists() const;
    void rethrowSavedFailure() const;
    void requireComponentTree() const;
    void requirePage(const std::string& page) const;

    void answerProgress(bool delta);
    PreferencesRecord currentPreferences() const;
    bool readPreferences(const TiXmlElement& request, PreferencesRecord& record);
    void applyPreferences(const PreferencesRecord& record);
    void readProductRequests(const TiXmlElement& request);
    void saveFailure(const std::string& text);
    void answerFailure(const error& failure);
    void invalidate();
    void dropEngineObjects();
    bool downloadRuns() const;
    void endDownloadsByTheStop(int signal);
    bool jobRunning() const;
    bool stopEndsBackEnd() const;
    bool stopAwaitsFinalStatus() const;
    bool finalStatusOverdue() const;
    std::chrono::milliseconds stopWaitSlice() const;
    bool locked() const;

    const Options& options;
    // From the end of the run as its installation ended to the last of the engine objects.
    std::unique_ptr<Progress::StopsHeld> teardownStopsHeld;
    BackendProtocol protocol;
    std::unique_ptr<WebUiTransport> transport;
    // Destroyed before the transport: the child is stopped while its socket still exists.
    std::unique_ptr<WebInterface> webServer;
    WebPages pages;
    SavedFailure failure;
    std::string source;
    std::string target;
    std::string defaultPage;

    WizardEngine engine;
    // Kept for the run, whatever happens to the engine: an icon that failed is not fetched again.
    ProductIcons productIcons;

    // Goes before the engine objects it fills.
    std::unique_ptr<SourceLoad> load;
    LoadKind loadKind = LoadKind::catalogue;
    // What the builds' load found of the package-manager configuration.
    std::string loadedConfigurationText;
    // Taken while a load runs, applied when it ends.
    std::optional<PreferencesRecord> pendingPreferences;
    std::optional<std::string> pendingLocale;
    std::string currentCommand;
    // The request of this pass was answered without the engine while a load ran.
    bool answeredWithoutEngine = false;
    // No answer is to be sent this pass: no request came, its client gave it up, or it left already.
    bool answerDropped = false;

    std::unique_ptr<InstallationThread> job;
    // Of the last job collected.
    std::optional<InstallationOutcome> lastInstallation;
    std::unique_ptr<bg_self_upgrade_task> selfUpgrade;

    std::vector<ReleaseRequest> releaseRequests;
    std::vector<ComponentRequest> componentRequests;
    std::map<std::string, std::map<std::string, std::string>> settingsValues;
    std::vector<std::string> presetProducts;

    bool sendReleases = false;
    bool productDecision = false;
    bool presetsPending = false;
    bool sendComponents = false;
    bool selectionAccepted = false;
    bool examinationPassed = false;
    bool startPending = false;
    bool oldPatchAnswered = false;
    bool reinstallOldPatch = false;
    bool preselectionDone = false;
    bool exitRequested = false;
    bool timedOut = false;
    bool webServerEnded = false;
    bool restartPass = false;
    // The run ends as the installation did: what that raises leaves the back end as it is.
    bool endingAsInstallation = false;
};

// The web wizard mode of the run body.
void web_ui();

} // namespace driver
