/*
 * Holds the loaded patches grouped by product release in `products` and drives them through
 * visitors. accept() keeps only the release whose components are loaded and classifies each patch
 * against the installed-patches database as new, reinstall or older reinstall. It then hands the
 * patch to a visitor, and Mark, Check, Prepare, Apply and PatchesCheck are such visitors.
 * installPatches() decides per release through shouldInstall(), using a ProductChanges gathered
 * from the component manager. It then applies the patches, runs post-patch actions, saves the
 * database and restarts the init script. The destructor flushes the database once more.
 */
#include "installer/patches/MicroUpdateManager.h"

#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/PatchingProgressRenderer.h"
#include "common/runtime/error.h"
#include "common/runtime/exec.h"
#include "common/runtime/fileops.h"
#include "common/runtime/tinybind.h"
#include "common/runtime/utf8.h"
#include "common/runtime/util.h"
#include "installer/catalogue/Build.h"
#include "installer/catalogue/BuildManager.h"
#include "installer/catalogue/Product.h"
#include "installer/catalogue/ProductsProgress.h"
#include "installer/catalogue/Release.h"
#include "installer/components/AiComponent.h"
#include "installer/components/ComponentManager.h"
#include "installer/engine/Bootstrapper.h"
#include "installer/patches/MUInstalledDB.h"
#include "installer/settings/Options.h"

#include <map>
#include <string>

namespace {

const char* const panelInitScript = "/etc/init.d/zeq";

using comp_ptr = std::shared_ptr<AiComponent>;
using patch_ptr = MicroUpdateManager::patch_ptr;

// Flags the product's base component for each accepted patch, so a product with several patches is
// flagged several times with the same result.
class Mark : public MicroUpdateManager::Visitor {
public:
    void visit(const patch_ptr&, const comp_ptr& base, int) override {
        Log::stream(3, true) << "DEBUG: MicroUpdateManager::markComponentsWithMicroUpdates: mark "
                             << utf8::one_line_text(base->name) << " "
                             << utf8::one_line_text(base->getDescription());
        base->setMicroUpdateAvailable();
    }
};

class Check : public MicroUpdateManager::Visitor {
public:
    void visit(const patch_ptr& patch, const comp_ptr&, int) override { patch->check(); }
};

class Prepare : public MicroUpdateManager::Visitor {
public:
    void visit(const patch_ptr& patch, const comp_ptr&, int) override { patch->prepare(); }
};

class Apply : public MicroUpdateManager::Visitor {
public:
    // The progress entry is named after the base component and added to its release before the
    // patch runs, then advanced after it. Without a ProductsProgress instance the patch is applied
    // with no reporting.
    void visit(const patch_ptr& patch, const comp_ptr& base, int) override {
        const std::string name = base->name + " patches";
        ProductsProgress* progress = ProductsProgress::instance();
        if (progress)
            progress->add_product_package(base->getRelease(), name);
        patch->apply();
        if (progress)
            progress->set_progress(3, name);
    }
};

// Registers the installed releases selected for the run.
class V : public BuildManager::Visitor {
public:
    explicit V(MUInstalledDB& database) : database(database) {}
    // A release that is selected but not installed, or installed but not selected, is left out.
    void visitRelease(boost::shared_ptr<Release> release) override {
        if (release->_selected && release->isCurrentlyInstalled())
            database.registerProduct(release->prod()->_id, release->_version.toString());
    }
    void leaveRelease(boost::shared_ptr<Release>) override {}
    void visitAddon(Addon&) override {}
    void visitBuild(Build&) override {}

private:
    MUInstalledDB& database;
};

// The patch is not the newest of its entry and has items.
bool isNonEmptyOlder(const patch_ptr& patch, const MicroUpdateManager::ProductPatches& entry) {
    return !patch->getItems().empty() && patch != *entry.patches.rbegin();
}

} // namespace

// Folds the components into one Change per product id by OR-ing their flags, so a single component
// is enough to set each flag. For example, a product with one component marked for removal and
// another that stays installed has removes and keeps set: onlyRemoves() is true and removesAll()
// is false.
class MicroUpdateManager::ProductChanges : public ComponentManager::Visitor {
public:
    struct Change {
        bool installs = false;
        bool removes = false;
        bool keeps = false;
    };

    void visit(const comp_ptr_t& component) override {
        Change& change = products[component->getProductId()];
        change.installs = change.installs || component->isMarkedForInstall();
        change.removes = change.removes || component->isMarkedForRemove();
        change.keeps = change.keeps || !component->willBeNotInstalled();
    }

    // The run removes components of the product and installs none.
    bool onlyRemoves(const std::string& productId) const {
        const auto found = products.find(productId);
        return found != products.end() && found->second.removes && !found->second.installs;
    }
    // The run removes the product: none of its components stays.
    bool removesAll(const std::string& productId) const {
        const auto found = products.find(productId);
        return found != products.end() && found->second.removes && !found->second.keeps;
    }

    std::map<std::string, Change> products;
};

// Kinds outside 0..2 are ignored, so any() reports only the three known kinds.
void MicroUpdateManager::PatchesCheck::visit(const patch_ptr&, const comp_ptr&, int kind) {
    if (kind >= 0 && kind < 3)
        visited[kind] = true;
}

// *fetcher is copied into patchFetcher here, so fetcher must not be null. setForceReinstall(true)
// raises both flags, so older patches are accepted too.
MicroUpdateManager::MicroUpdateManager(FileFetcher* fetcher, ComponentManager* components)
    : fetcher(fetcher), patchFetcher(*fetcher), steps(std::make_shared<ProgressValue<unsigned long>>()),
      files(std::make_shared<ProgressValue<unsigned long>>()), components(components) {
    if (Options::instance().reinstallPatch)
        setForceReinstall(true);
}

MicroUpdateManager::~MicroUpdateManager() {
    Log::stream(3, true) << "MicroUpdateManager::~MicroUpdateManager entry";
    const char* const failed = "Error: failed to read or save microupdates.xml: ";
    // An exception leaving a destructor would call std::terminate, so every failure of the flush
    // is logged instead.
    try {
        MUInstalledDB::instance().flush();
    } catch (const error& e) {
        Log::stream(1, true) << failed << e.getText();
    } catch (const tinybind::err& e) {
        Log::stream(1, true) << failed << e.text;
    } catch (...) {
        Log::stream(1, true) << failed << "unexpected error";
    }
}

void MicroUpdateManager::loadPatches(const boost::weak_ptr<Build>& build) {
    const boost::shared_ptr<Build> loaded = build.lock();
    if (!loaded)
        return;
    for (const std::string& path : loaded->_patches)
        parseUrl(loaded, path);
}

// Entries are matched by the exact id and version texts. An entry is created only together with
// its first patch, which keeps every entry non-empty. The set treats patches of equal version as
// one, so a later patch whose version is already present is dropped by insert.
void MicroUpdateManager::addPatch(const patch_ptr& patch) {
    for (ProductPatches& entry : products) {
        if (entry.productId == patch->getProductId() && entry.productVersion == patch->getProductVersion()) {
            entry.patches.insert(patch);
            return;
        }
    }
    products.push_back(ProductPatches{patch->getProductId(), patch->getProductVersion(), {patch}});
}

bool MicroUpdateManager::isLoadedRelease(const ProductPatches& entry, const comp_ptr& base) {
    // Compares Version values, not texts, against the release of the loaded base component.
    return base->getRelease()->_version == Version(entry.productVersion);
}

void MicroUpdateManager::accept(Visitor& visitor, const std::string& productId) {
    Log::stream(3, true) << "DEBUG: MicroUpdateManager::accept entry: iterate patches";
    MUInstalledDB& database = MUInstalledDB::instance();
    for (const ProductPatches& entry : products) {
        // An empty productId visits every product.
        if (!productId.empty() && entry.productId != productId)
            continue;
        const comp_ptr base = components->getBaseComponent(entry.productId);
        if (!isLoadedRelease(entry, base)) {
            Log::stream(2, true) << "Skip patches for product " << utf8::one_line_text(entry.productId) << "-"
                                 << utf8::one_line_text(entry.productVersion)
                                 << "because loaded components for release version "
                                 << base->getRelease()->_version;
            continue;
        }
        Log::stream(3, true) << "DEBUG: MicroUpdateManager::accept: iterate patches for "
                             << utf8::one_line_text(entry.productId) << "-"
                             << utf8::one_line_text(entry.productVersion);
        // Patches come in ascending version order. Take a database holding patch 5 and patches 3,
        // 5 and 6. Without forcing, only 6 is visited (kind_new). With forceReinstall, 5 is
        // visited as kind_reinstall and 6 as kind_new, while 3 is skipped. With forceOld as well,
        // 3 is visited as kind_reinstall_older.
        for (const patch_ptr& patch : entry.patches) {
            const std::string text = patch->toString();
            int kind = kind_new;
            if (!database.isInstalledOrNewer(*patch)) {
                Log::stream(3, true) << "DEBUG: patch " << text << " not installed, accept.";
            } else if (forceReinstall && database.isInstalled(*patch)) {
                Log::stream(3, true) << "DEBUG: accept patch " << text << " because force_reinstall.";
                kind = kind_reinstall;
            } else if (forceReinstall && forceOld) {
                Log::stream(3, true) << "DEBUG: accept patch " << text
                                     << " because --reinstall-patch forces reinstallation of old patches";
                kind = kind_reinstall_older;
            } else if (forceReinstall) {
                Log::stream(3, true) << "DEBUG: patch " << text
                                     << " is older than already installed, skip it";
                continue;
            } else {
                Log::stream(3, true) << "DEBUG: patch " << text << " is already installed, skip it.";
                continue;
            }
            // Only logged: the older patch is still visited.
            if (isNonEmptyOlder(patch, entry))
                Log::stream(3, true) << "DEBUG: Warning: product " << utf8::one_line_text(entry.productId)
                                     << "-" << utf8::one_line_text(entry.productVersion)
                                     << " contains non-empty patch "
                                     << utf8::one_line_text(patch->getVersion().getVersionWithEpoch())
                                     << " that is not last (among " << entry.patches.size()
                                     << " patches). Will process it anyway.";
            visitor.visit(patch, base, kind);
        }
    }
}

void MicroUpdateManager::markComponentsWithMicroUpdates() {
    Log::stream(3, true) << "DEBUG: MicroUpdateManager::markComponentsWithMicroUpdates entry";
    if (products.empty())
        Log::stream(3, true) << "No any patches";
    Mark mark;
    accept(mark, "");
    Log::stream(3, true) << "DEBUG: MicroUpdateManager::markComponentsWithMicroUpdates exit";
}

// True when at least one patch of the product would be accepted, of any kind.
bool MicroUpdateManager::needsPatch(const std::string& productId) {
    Log::stream(3, true) << "DEBUG: MicroUpdateManager::needsPatch entry";
    PatchesCheck check;
    accept(check, productId);
    Log::stream(3, true) << "DEBUG: MicroUpdateManager::needsPatch(" << utf8::one_line_text(productId)
                         << "): exited with " << check.any();
    return check.any();
}

bool MicroUpdateManager::isPatchUnsafe() {
    // forceOld is raised only for this scan and restored on both the normal and the exception
    // path.
    const bool previous = forceOld;
    forceOld = true;
    PatchesCheck check;
    try {
        accept(check, "");
    } catch (...) {
        forceOld = previous;
        throw;
    }
    forceOld = previous;
    Log::stream(3, true) << "DEBUG: MicroUpdateManager::isPatchUnsafe: exited with " << check.visited[2];
    // visited[2] marks kind_reinstall_older, which accept yields only when forceReinstall is also
    // set, so without it this is false.
    return check.visited[2];
}

// The flags are only ever raised: a call with false leaves an earlier forceOld in place.
void MicroUpdateManager::setForceReinstall(bool old) {
    Log::stream(3, true) << "DEBUG: set force reinstall patches flag" << (old ? " (force_old)" : "");
    forceReinstall = true;
    if (old)
        forceOld = true;
}

void MicroUpdateManager::warnNotCumulative(const ProductPatches& entry) {
    for (const patch_ptr& patch : entry.patches) {
        // At most one warning per entry, on the first patch other than the newest that has items.
        if (isNonEmptyOlder(patch, entry)) {
            Log::stream(2, true) << "Warning: patch for product " << utf8::one_line_text(entry.productId)
                                 << "-" << utf8::one_line_text(entry.productVersion) << " is not cumulative";
            return;
        }
    }
}

void MicroUpdateManager::apply(const Installer*, const Repository*, const std::string& productId) {
    for (const ProductPatches& entry : products)
        warnNotCumulative(entry);

    // The patch fetcher reports into `files`, and the renderer shows `steps`. The renderer is held
    // until the passes end.
    patchFetcher.addProgressObserver(files);
    const std::shared_ptr<PatchingProgressRenderer> renderer = PatchingProgressRenderer::create();
    renderer->setProgress(steps);

    // Each pass goes over every accepted patch of the product before the next pass starts. So
    // every patch is checked, then every patch prepared, before any item is applied, and an error
    // in an earlier pass stops the run before anything is applied.
    Check check;
    accept(check, productId);
    Prepare prepare;
    accept(prepare, productId);
    Apply apply;
    accept(apply, productId);
}

bool MicroUpdateManager::shouldInstall(const ProductPatches& entry, const comp_ptr& base,
                                       const ProductChanges& changes) {
    const std::string installed = base->getLocalVersion();
    const std::string server = base->getServerVersion();
    const bool upgraded = base->isMarkedForInstall();
    Log::stream(3, true) << "DEBUG: " << utf8::one_line_text(base->name) << " v." << installed
                         << " was installed, and we " << (upgraded ? "did" : "did not") << " upgrade to v."
                         << server;

    // The reasons are tried in order and only the first is logged. For example, installed
    // "18.0.1", server "18.0.2" and not marked for install gives the not-up-to-date reason.
    // needsPatch runs last because it walks the patches through accept.
    const char* reason = nullptr;
    // The installed packages are not read again after the transaction: a release whose packages apt
    // has just removed still reads as installed.
    if (changes.onlyRemoves(entry.productId))
        reason = " will not be installed since components of the product are being removed.";
    else if (!base->getRelease()->isCurrentlyInstalled())
        reason = " will not be installed since the product is not installed.";
    else if (!upgraded && installed != server)
        reason = " will not be installed since the product is not up-to-date.";
    else if (!needsPatch(entry.productId))
        reason = " will not be installed since it is already applied.";
    if (reason)
        Log::stream(1, true) << "Patch for " << utf8::one_line_text(entry.productId) << " "
                             << utf8::one_line_text(entry.productVersion) << reason;
    return !reason;
}

bool MicroUpdateManager::installPatches(const Installer* installer, const Repository* repository) {
    if (Options::instance().skipPatch) {
        Log::stream(1, true) << "Patches will not be installed since --skip-patch option was specified.";
        return false;
    }
    // Gathered once, before the loop, and shared by every product's decision.
    ProductChanges changes;
    components->accept(changes);
    bool installed = false;
    for (const ProductPatches& entry : products) {
        const comp_ptr base = components->getBaseComponent(entry.productId);
        if (!isLoadedRelease(entry, base)) {
            Log::stream(2, true)
                << "Skip patches for product " << utf8::one_line_text(entry.productId) << "-"
                << utf8::one_line_text(entry.productVersion)
                << "because components were loaded for other product version or not loaded at all.";
            continue;
        }
        if (!shouldInstall(entry, base, changes))
            continue;
        Log::stream(1, true) << "Patch for " << utf8::one_line_text(entry.productId) << " "
                             << utf8::one_line_text(entry.productVersion) << " will be installed.";
        // The start message is printed once, before the first patched product.
        if (!installed)
            Log::stream(0, true) << Messages().getMessage("process_install_patches");
        installed = true;
        apply(installer, repository, entry.productId);
        applyPostPatchActions(entry.productId, base->build);
    }
    // The database is saved and the init script restarted once, after all products, and only when
    // something was patched.
    if (installed) {
        MUInstalledDB::instance().flush();
        restartPanel();
        Log::stream(0, true) << "\n" << Messages().getMessage("process_patches_installed");
    }
    return installed;
}

void MicroUpdateManager::applyPostPatchActions(const std::string& productId,
                                               const boost::shared_ptr<Build>& build) {
    const std::string version = build->_parent->_version.toString();
    // Looked up after apply() recorded the patch. Without a record the actions still run, with the
    // placeholder left in their commands.
    const MUInstalledDB::PatchRecord* last = MUInstalledDB::instance().lastPatch(productId, version);
    if (!last)
        Log::stream(2, true) << "Warning: apply post-mu actions for product "
                             << utf8::one_line_text(productId) << " but patch was not found";
    // Copies the vector of pointers, not the actions themselves.
    const std::vector<boost::shared_ptr<Bootstrapper::Action>> actions = build->_bootstrapper_actions;
    for (const boost::shared_ptr<Bootstrapper::Action>& action : actions) {
        if (action->sequence != Bootstrapper::sequencePostPatch)
            continue;
        // The clone keeps the build's own action unchanged, so its command still holds
        // $MICROUPDATE_VERSION for any later run.
        const boost::shared_ptr<Bootstrapper::Action> copy = action->clone();
        if (last)
            copy->replaceInCommand("$MICROUPDATE_VERSION",
                                   util::shell_quote(last->version.getVersionWithEpoch()));
        copy->execute();
    }
}

void MicroUpdateManager::restartPanel() {
    // Runs the script with "restart" only when it exists.
    if (fileops::exists(panelInitScript))
        exec::run_command(std::string(panelInitScript) + " restart", false, false, nullptr, nullptr);
}

void MicroUpdateManager::cleanInstalledMUDB(BuildManager* catalogue) {
    MUInstalledDB& database = MUInstalledDB::instance();
    V registrar(database);
    // Registration comes before removal: a removed product's release can still read as installed
    // here, and registering it afterwards would bring its records back. flush() then saves only
    // when either step changed something.
    catalogue->accept(registrar);
    ProductChanges changes;
    components->accept(changes);
    for (const auto& product : changes.products)
        if (changes.removesAll(product.first))
            database.removeProduct(product.first);
    database.flush();
}

MicroUpdateManager::patch_ptr MicroUpdateManager::getLastPatch(const std::string& productId,
                                                               const std::string& productVersion) const {
    const patch_set found = getPatches(productId, productVersion);
    // The set is ordered by ascending version, so rbegin() is the newest patch.
    return found.empty() ? patch_ptr() : *found.rbegin();
}

// Returns a copy of the set; the patches themselves are shared through their pointers.
MicroUpdateManager::patch_set MicroUpdateManager::getPatches(const std::string& productId,
                                                             const std::string& productVersion) const {
    for (const ProductPatches& entry : products)
        if (entry.productId == productId && entry.productVersion == productVersion)
            return entry.patches;
    return {};
}
