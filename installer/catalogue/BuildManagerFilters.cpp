// Release states, the filters that run right after the catalogue is read, and release selection.

#include "installer/catalogue/BuildManager.h"

#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/Opsys.h"
#include "common/runtime/error.h"
#include "common/runtime/utf8.h"
#include "installer/catalogue/Product.h"
#include "installer/catalogue/Release.h"
#include "installer/settings/Options.h"

#include <boost/format.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace {

using release_ptr = boost::shared_ptr<Release>;
using release_list = std::vector<release_ptr>;

// False when `tiers` is empty.
bool carriesAny(const Release& release, const std::vector<std::string>& tiers) {
    return std::any_of(tiers.begin(), tiers.end(),
                       [&release](const std::string& tier) { return release._tags.contains(tier); });
}

// Keeps the order of the releases that stay.
template <typename Predicate> void eraseIf(release_list& releases, Predicate drop) {
    releases.erase(std::remove_if(releases.begin(), releases.end(), drop), releases.end());
}

void logList(const char* title, const std::vector<std::string>& words) {
    // One text: the log writes an empty piece as "~empty".
    Log::stream(3, true) << "DEBUG: " + std::string(title) + " (" + utf8::quoted_one_line_texts(words) + ")";
}

} // namespace

void BuildManager::calculateReleaseStates(const Repository* installed) {
    // Readers that hold lockReleaseStates never see a partly updated set of states. Only the main
    // list is updated.
    const std::lock_guard<std::mutex> held(releaseStatesMutex);
    for (const release_ptr& release : _releases)
        release->calculateState(installed);
}

std::unique_lock<std::mutex> BuildManager::lockReleaseStates() const {
    // The caller holds the lock until the returned object goes out of scope, and waits while
    // calculateReleaseStates runs.
    return std::unique_lock<std::mutex>(releaseStatesMutex);
}

void BuildManager::collectUpgradeWarnings(const std::vector<std::string>& tiers) {
    _warnings.clear();
    const Version none("0");
    std::set<std::string> handled;
    for (const release_ptr& release : _releases) {
        const Product& product = *release->_product;
        // Each product is handled once, at its first release that has an installed version.
        if (release->_installed_version.empty() || !handled.insert(product._id).second)
            continue;
        const Version installed(release->_installed_version);
        Version best = none;
        bool all_reachable = true;
        // Only newer releases that carry a requested tier count, so empty `tiers` gives no upgrade
        // notices. Example: installed 17.0; 18.0 may be upgraded to only from 17.5, and 18.5 is
        // actual. Then 17.0 < 17.5 makes the set unreachable, best is 18.5, and the notice names
        // 17.0 and 18.5.
        for (const release_ptr& newer : _releases) {
            if (newer->_product->_id != product._id || !carriesAny(*newer, tiers) ||
                !(newer->_version > installed))
                continue;
            if (installed < newer->_upgrade_allowed_from)
                all_reachable = false;
            if (newer->isActual() && newer->_version > best)
                best = newer->_version;
        }
        if (!all_reachable && best > none)
            _warnings.push_back(
                Messages().format("upgrade_from_not_supported_versions",
                                  utf8::one_line_text(product._name + " " + release->_installed_version),
                                  utf8::one_line_text(product._name + " " + best.version.str()),
                                  utf8::one_line_text(product._kb_article)));
    }

    const Opsys current;
    const auto runsOn = [&current](const char* name, const char* version) {
        return Opsys(name, "Microsoft", version, "", "").matches(current, true);
    };
    // `handled` holds exactly the products found with an installed version.
    const bool default_installed = handled.count(Options::defaultProductId) != 0;
    if (runsOn("Windows-server", "5.2"))
        _warnings.push_back(Messages().getMessage("os_win2003_not_supported"));
    if (runsOn("Windows-server", "6.0"))
        _warnings.push_back(Messages().getMessage(default_installed
                                                      ? "os_win2008_not_supported_product_installed"
                                                      : "os_win2008_not_supported_product_not_installed"));
    if (runsOn("Windows-server", "6.1") || runsOn("Windows-server-core", "6.1"))
        _warnings.push_back(Messages().getMessage(default_installed
                                                      ? "os_win2008r2_not_supported_product_installed"
                                                      : "os_win2008r2_not_supported_product_not_installed"));
    if (runsOn("Windows-workstation", ""))
        _warnings.push_back(Messages().getMessage("os_win_workstation_not_supported"));
}

void BuildManager::removeNotActualReleases() {
    Log::stream(3, true) << "DEBUG: Removing not actual releases...";
    // The conflict walk runs after the releases that are not actual have been erased, so only
    // those that remain are visited and compared.
    eraseIf(_releases, [](const release_ptr& release) { return !release->isActual(); });
    to_remove conflicting(this);
    accept(conflicting);
    // The predicate is true for releases to keep, so it is negated to erase the marked ones.
    eraseIf(_releases, [&conflicting](const release_ptr& release) { return !conflicting(release); });
    Log::stream(3, true) << "DEBUG: Removing not actual releases: done";
}

void BuildManager::removeHiddenProductsReleases() {
    Log::stream(3, true) << "DEBUG: Removing releases of products that are hidden for clean installation...";
    // Checked before anything is removed, so a failure leaves the list whole.
    for (const release_ptr& release : _releases)
        if (release->_update_mode == 0)
            throw internal_error("installer/BuildManager", 49);
    eraseIf(_releases, [](const release_ptr& release) {
        // Only releases with update mode 1 whose product is hidden for clean installation are
        // erased.
        return release->_update_mode == 1 && release->_product->_hidden_to_install;
    });
    Log::stream(3, true)
        << "DEBUG: Removing releases of products that are hidden for clean installation: done";
}

void BuildManager::cropReleasesByTags(const std::vector<std::string>& tiers,
                                      const std::vector<std::string>& keep_ids) {
    logList("Cropping releases by tags", tiers);
    if (!keep_ids.empty())
        logList("Keep releases", keep_ids);
    if (tiers.empty())
        return;

    // The promoted list is rebuilt from scratch on each call that has tiers.
    _promoted_releases.clear();
    // Per product: the tiers no release has claimed yet, and those still open for promotion.
    std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> open;
    release_list kept;
    for (const release_ptr& release : _releases) {
        // The entry is created at a product's first release, with both lists set to all tiers.
        // Later releases of the same product reuse it.
        auto& product_open = open.emplace(release->_product->_id, std::make_pair(tiers, tiers)).first->second;
        std::vector<std::string>& tiers_open = product_open.first;
        std::vector<std::string>& promoted_open = product_open.second;

        bool claimed = false;
        // A release claims every open tier it carries. Each claimed tier is removed from both
        // lists, so no later release of the product can claim it or be promoted for it. The
        // display tag is the first claimed tier in priority order. Example: with tiers stable then
        // beta, release A with beta claims beta; then release B with stable and beta claims only
        // stable and shows stable.
        for (auto tier = tiers_open.begin(); tier != tiers_open.end();) {
            if (!release->_tags.contains(*tier)) {
                ++tier;
                continue;
            }
            if (!claimed)
                release->_display_tag = *tier;
            claimed = true;
            promoted_open.erase(std::remove(promoted_open.begin(), promoted_open.end(), *tier),
                                promoted_open.end());
            tier = tiers_open.erase(tier);
        }

        bool promoted = false;
        if (!claimed) {
            // Only a release that claimed nothing can be promoted, and only for a tier that is
            // still open. That tier is then removed, so at most one release per product is
            // promoted for it.
            for (auto tier = promoted_open.begin(); tier != promoted_open.end();) {
                if (release->_promoted_tags.contains(*tier)) {
                    tier = promoted_open.erase(tier);
                    promoted = true;
                } else {
                    ++tier;
                }
            }
        }

        const bool keep = std::find(keep_ids.begin(), keep_ids.end(), release->_id) != keep_ids.end();
        // Releases kept by id, installed releases and claiming releases stay in the main list. A
        // promoted release stays only in the promoted list. Every other release is dropped.
        if (keep || release->isCurrentlyInstalled() || claimed)
            kept.push_back(release);
        else if (promoted)
            _promoted_releases.push_back(release);
    }
    _releases = kept;
}

void BuildManager::selectRelease(const std::string& product_id, const std::string& release_id) {
    release_list all(_promoted_releases);
    all.insert(all.end(), _releases.begin(), _releases.end());
    bool walked = false;
    bool matched = false;
    // Each walked release is set to selected or unselected by its id. When raising, every walked
    // release has therefore already been unselected.
    for (const release_ptr& release : all) {
        if (!product_id.empty() && release->_product->_id != product_id)
            continue;
        walked = true;
        release->_selected = release->_id == release_id;
        matched = matched || release->_selected;
    }
    if (matched)
        return;

    // An empty product id is reported as "<default=ID>", where ID is the default product id.
    const std::string product =
        product_id.empty() ? (boost::format("<default=%s>") % Options::defaultProductId).str() : product_id;
    error failure(2, 1, 1, 2);
    // `walked` tells an unknown release of a known product apart from a product that has no
    // releases at all.
    if (walked)
        failure << Messages().format("err_no_release_id", utf8::one_line_text(release_id),
                                     utf8::one_line_text(product));
    else
        failure << Messages().format("err_no_product_id", utf8::one_line_text(product));
    failure << "\n" << Messages().getMessage("err_no_prod_rel_id_advice");
    throw failure;
}

void BuildManager::selectDefaultProductRelease() {
    const std::string prefix = "DEBUG: Selecting release of default product if no releases are current";
    Log::stream(3, true) << prefix << "...";
    // Any installed release in the main list stops the default selection.
    for (const release_ptr& release : _releases) {
        if (release->isCurrentlyInstalled()) {
            Log::stream(3, true) << prefix << ": nothing to do, there are current releases";
            return;
        }
    }
    const std::string product_id = Options::defaultProductId;
    // Only the main list is searched. An empty id, meaning no release with a version above 0,
    // leaves the selection as it is.
    const std::string release_id = getLatestReleaseId(product_id);
    if (release_id.empty()) {
        Log::stream(3, true) << prefix << ": nothing to do, cannot select latest release id for "
                             << utf8::one_line_text(product_id);
        return;
    }
    selectRelease(product_id, release_id);
    Log::stream(3, true) << prefix << ": done, selected " << utf8::one_line_text(product_id) << "/"
                         << utf8::one_line_text(release_id);
}
