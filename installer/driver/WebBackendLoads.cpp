#include "installer/driver/WebBackend.h"

#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "installer/driver/SourceLoad.h"

#include <tinyxml.h>

#include <cstring>
#include <set>

namespace driver {

namespace {

// A source that answers normally is loaded within this; the pass that starts a load waits that long
// before it answers "loading".
const std::chrono::seconds loadGrace(3);

} // namespace

void WebBackend::startLoad(LoadKind kind, std::function<void()> body) {
    loadKind = kind;
    load = std::make_unique<SourceLoad>(std::move(body));
    load->start();
}

// True once the load's outcome is taken. A load that outlasts the wait leaves this pass's answer to a
// command that needs the engine saying "loading"; what the command asked for stays recorded.
bool WebBackend::awaitLoad() {
    if (load->waitFor(loadGrace))
        return collectLoad();
    Log::stream(3, true) << "DEBUG: web_ui: the load goes on in the background";
    if (answerSaysOk() && !answeredWithoutSource(currentCommand))
        protocol.sendLoading();
    sendReleases = false;
    sendComponents = false;
    return false;
}

// Takes the outcome of a finished load; false while it runs. After an answer given without the engine
// the outcome waits for a request that can carry it. Preferences saved meanwhile drop the outcome: the
// changed source is loaded instead.
bool WebBackend::collectLoad() {
    if (!load->finished() || answeredWithoutEngine)
        return false;
    const std::exception_ptr outcome = load->failure();
    load.reset();
    if (pendingLocale) {
        Log::stream(3, true) << "DEBUG: web_ui: set the locale asked for during the load: " << *pendingLocale;
        Messages::setLocale(*pendingLocale);
        pendingLocale.reset();
    }
    if (pendingPreferences) {
        Log::stream(3, true) << "DEBUG: web_ui: preferences changed during the load, its outcome is dropped";
        const PreferencesRecord record = *pendingPreferences;
        pendingPreferences.reset();
        invalidate();
        engine.dropCatalogue();
        failure = SavedFailure();
        applyPreferences(record);
        return true;
    }
    if (loadKind == LoadKind::catalogue)
        finishCatalogueLoad(outcome);
    else
        finishBuildsLoad(outcome);
    return true;
}

// False before the first request, whose pass has no answer.
bool WebBackend::answerSaysOk() {
    if (currentCommand.empty())
        return false;
    const char* status = protocol.getRoot().Attribute("status");
    return status && std::strcmp(status, "ok") == 0;
}

bool WebBackend::answeredWithoutSource(const std::string& command) {
    static const std::set<std::string> commands = {
        "ping", "get_current_page", "get_preferences", "get_progress", "get_progress_delta", "get_log",
        "exit", "set_preferences",  "set_locale",
    };
    return commands.count(command) != 0;
}

// The engine belongs to the load: preferences and locale are taken now and applied when it ends.
void WebBackend::serveDuringLoad(const TiXmlElement& request, const std::string& command) {
    if (!answeredWithoutSource(command)) {
        protocol.sendLoading();
        return;
    }
    answeredWithoutEngine = true;
    if (command == "set_preferences") {
        PreferencesRecord record;
        if (readPreferences(request, record))
            pendingPreferences = record;
    } else if (command == "set_locale") {
        refuseWhileJobExists();
        pendingLocale = protocol.parseSetLocale(&request);
    } else {
        dispatch(request, command);
    }
}

} // namespace driver
