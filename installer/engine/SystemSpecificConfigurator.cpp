/*
 * Keeps the calling order of the configurator and caches the check result, leaving the
 * package-manager work to the derived class's do* hooks. `configured` gates the queries and
 * cleanup, `finalized` makes finalize run its hook at most once, and `commitChanges` tells
 * doFinalize whether to keep the persistent changes.
 */
#include "installer/engine/SystemSpecificConfigurator.h"

#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/error.h"
#include "common/runtime/fileops.h"
#include "common/runtime/util.h"

namespace {

const char* const systemSpecificConfiguratorUnit = "installer/SystemSpecificConfigurator";

} // namespace

SystemSpecificConfigurator::~SystemSpecificConfigurator() = default;

void SystemSpecificConfigurator::writeRepositoryFile(const std::string& path, const std::string& text) {
    // A text that changes when URL credentials are stripped from it holds credentials, so it is
    // written owner-only (0600); any other text is written 0644.
    const bool holdsCredentials = util::without_url_credentials(text) != text;
    fileops::write_file(path, text, holdsCredentials ? 0600 : 0644);
}

void SystemSpecificConfigurator::configureSystem() {
    if (configured)
        throw internal_error(systemSpecificConfiguratorUnit, 31);
    doConfigureSystem();
    // Set only after the hook returns, so a hook that throws leaves it false unless the derived
    // class set it earlier.
    configured = true;
}

std::string SystemSpecificConfigurator::checkConfiguration() {
    if (!configured)
        throw internal_error(systemSpecificConfiguratorUnit, 45);
    // The result is cached even when empty, so a later reconfiguration does not run the check
    // again.
    if (!checkCached) {
        checkText = doCheckConfiguration();
        checkCached = true;
    }
    return checkText;
}

const Package* SystemSpecificConfigurator::getAvailablePackage(const std::string& name) {
    if (!configured)
        throw error(3, 1, 1, 3) << Messages().getMessage("err_sysconf_init");
    return doGetAvailablePackage(name);
}

void SystemSpecificConfigurator::cleanup() {
    if (configured)
        doCleanup();
}

void SystemSpecificConfigurator::finalize() {
    if (!configured || finalized)
        return;
    // Set before the hook runs, so a hook that throws is not run a second time.
    finalized = true;
    doFinalize();
}

void SystemSpecificConfigurator::rollback() {
    Log::stream(3, true) << "SystemSpecificConfigurator: rollback";
    // Clears a commit request made earlier. If the configurator is already finalized, finalize()
    // does nothing and the earlier outcome stands.
    commitChanges = false;
    finalize();
}

void SystemSpecificConfigurator::setCommitChanges() {
    Log::stream(3, true) << "SystemSpecificConfigurator: set commitChanges flag = true";
    commitChanges = true;
}

// The default check finds no problems.
std::string SystemSpecificConfigurator::doCheckConfiguration() {
    return "";
}
