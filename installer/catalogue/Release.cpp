/*
 * Holds one catalogue release and decides, against the installed packages and the running OS,
 * whether it can be offered and how. calculateState takes the installed product version from the
 * product's key packages, then calculateStateFor sets _state to 1 (not fit) or 2 (actual) and, for
 * an actual release, picks _update_mode. isActual, isCurrentlyInstalled and getUpdateMode raise
 * until that has run, so the mode words, display tags and update marks all need the state computed
 * first. Component and micro-update marks stick only to the installed, up-to-date release, and
 * they turn its mode word from "up2date" into "update".
 */
#include "installer/catalogue/Release.h"

#include "common/packages/Package.h"
#include "common/packages/Repository.h"
#include "common/runtime/Log.h"
#include "common/runtime/Opsys.h"
#include "common/runtime/TextMacros.h"
#include "common/runtime/error.h"
#include "common/runtime/utf8.h"
#include "installer/catalogue/Build.h"
#include "installer/catalogue/Product.h"
#include "installer/settings/Options.h"

#include <algorithm>

Release::Release(const boost::shared_ptr<Product>& product, const std::string& id, const std::string& name,
                 const std::string& codename, const std::string& version,
                 const std::string& upgrade_allowed_from)
    : _product(product), _id(id), _name(name), _codename(codename), _version(version),
      _upgrade_allowed_from(upgrade_allowed_from) {}

void Release::addBuild(const boost::shared_ptr<Build>& build) {
    _builds.add(build);
}

void Release::addTags(const std::string& list) {
    _tags.parse(list);
}

void Release::addPromotedTags(const std::string& list) {
    _promoted_tags.parse(list);
}

bool Release::isIncompatibleWith(const Release& other) const {
    const std::vector<std::string>& names = _product->_incompatible_with;
    // Matched by product id, so every release of a listed product counts as incompatible, whatever
    // its version.
    return std::find(names.begin(), names.end(), other._product->_id) != names.end();
}

std::string Release::getDetailsUrl() const {
    std::string url = _details_url;
    TextMacros::expandMacros(url);
    return url;
}

// Groups and names are tried in catalogue order and the first name the repository finds decides:
// with groups {{a,b},{c}}, when a is not found but b is, b's version is returned and c is never
// looked at.
std::string Release::calculate_current_release(const Repository* rep) const {
    if (!rep)
        throw internal_error("installer/Release", __LINE__);
    // A product without key packages (a catalogue made of one build description may have none)
    // cannot be told installed: it counts as not installed.
    for (const std::vector<std::string>& group : _product->keypackages()) {
        for (const std::string& name : group) {
            if (const Package* package = rep->findLatest(name))
                return package->getVersion().getVersionWithEpoch();
        }
    }
    return "";
}

void Release::calculateState(const Repository* rep) {
    calculateStateFor(calculate_current_release(rep));
}

void Release::calculateStateFor(const std::string& installedVersion) {
    _installed_version = installedVersion;
    // A second computation must not keep the mode of the first one.
    _update_mode = 0;
    if (!_installed_version.empty()) {
        const Version installed(_installed_version);
        // The installed product is newer than this release: for release 18.0 with 18.1 installed,
        // the release is not fit.
        if (_version < installed) {
            Log::stream(3, true) << "Release " << utf8::one_line_text(_id)
                                 << " too old: " << utf8::one_line_text(_installed_version)
                                 << " is installed.";
            _state = 1;
            return;
        }
        // The installed version is below the allowed upgrade floor: with a floor of 17.8 and 17.5
        // installed, the release is not fit.
        if (installed < _upgrade_allowed_from) {
            Log::stream(2, true) << "Release " << utf8::one_line_text(_id) << " not fit because too new: "
                                 << "upgrade are allowed only begins from "
                                 << _upgrade_allowed_from.toString() << " version";
            _state = 1;
            return;
        }
    }

    // A default-constructed Opsys describes the running system; a single compatible build is
    // enough for the release to fit.
    const Opsys current;
    const bool fits =
        std::any_of(_builds.begin(), _builds.end(), [&current](const boost::shared_ptr<Build>& build) {
            return build->isCompatible(current);
        });
    if (!fits) {
        Log::stream(2, true) << "Release " << utf8::one_line_text(_id)
                             << " contains no any build for this OS";
        _state = 1;
        return;
    }
    Log::stream(2, true) << "Release " << utf8::one_line_text(_id) << " is actual";
    // _state is set before the mode is chosen because isCurrentlyInstalled below raises while
    // _state is still 0.
    _state = 2;

    if (_installed_version.empty()) {
        _update_mode = 1;
        Log::stream(2, true) << "Release " << utf8::one_line_text(_id) << " no previously installed";
    } else if (isCurrentlyInstalled()) {
        // Installed version equals this release's version.
        _update_mode = 4;
        Log::stream(2, true) << "Release " << utf8::one_line_text(_id) << " is currently installed";
    } else {
        _update_mode = 2;
        Log::stream(2, true) << "Release " << utf8::one_line_text(_id)
                             << " is an upgrade of the installed version "
                             << utf8::one_line_text(_installed_version);
    }
}

bool Release::isActual() const {
    // 0 means calculateState or calculateStateFor has not run yet for this release.
    if (_state == 0)
        throw error(3, 1, 1, 3) << "release " << utf8::one_line_text(_name)
                                << " installation state not checked yet";
    return _state == 2;
}

bool Release::isCurrentlyInstalled() const {
    if (_state == 0)
        throw error(3, 1, 1, 3) << "release " << utf8::one_line_text(_name)
                                << " installation state not checked yet";
    // Compared as parsed versions rather than as text.
    return !_installed_version.empty() && Version(_installed_version) == _version;
}

int Release::getUpdateMode() const {
    if (!isActual())
        throw internal_error("installer/Release", 333);
    return _update_mode;
}

namespace {

std::string modeWord(const Release& release, const char* upgrade_word) {
    switch (release._update_mode) {
    case 0:
        throw error(3, 1, 1, 3) << "release " << utf8::one_line_text(release._name)
                                << ": update mode is not calculated.";
    case 1:
        return "install";
    case 2:
        return upgrade_word;
    case 4:
        // An installed, up-to-date release with pending component upgrades or micro-updates is
        // named "update" rather than "up2date".
        return release.getUpdatesAvailability() != 0 ? "update" : "up2date";
    default:
        throw error(3, 1, 1, 3) << "release " << utf8::one_line_text(release._name)
                                << ": update mode have invalid value: " << release._update_mode;
    }
}

// TagSet answers like "stable" for an empty set; an added empty word shows whether anything else is in it.
bool hasOwnTags(const TagSet& tags) {
    // The probe is a copy, so the release's own tag set is left unchanged.
    TagSet probe(tags);
    probe.insert("");
    return !probe.toString().empty();
}

} // namespace

std::string Release::getUpdateModeName() const {
    return modeWord(*this, "update");
}

std::string Release::getActionName() const {
    return modeWord(*this, "upgrade");
}

boost::shared_ptr<Build> Release::SelectBestBuild(const Opsys& os) const {
    Log::stream(3, true) << "Select best build of " << utf8::one_line_text(_id) << " for current OS";
    // An empty pointer means that no build of the release fits `os`.
    boost::shared_ptr<Build> best = _builds.getBestBuild(os);
    if (best)
        Log::stream(2, true) << "The SelectBestBuild function has selected the build " << best->_config
                             << " for installation.";
    else
        Log::stream(2, true) << "The SelectBestBuild function has found no build of "
                             << utf8::one_line_text(_id) << " for " << os;
    return best;
}

bool Release::hasUsableBuild(const Opsys& os) const {
    const boost::shared_ptr<Build> best = SelectBestBuild(os);
    // Only the best build is judged: when it is deprecated the result is false, even if a less
    // preferred build is not.
    return best && !best->_deprecated;
}

std::string Release::getCaution() const {
    // The installed release never shows its caution.
    return isCurrentlyInstalled() ? "" : _caution;
}

std::string Release::getDisplayTag() const {
    if (isCurrentlyInstalled())
        return "currently installed";
    if (!_display_tag.empty())
        return _display_tag;
    return _tags.toString();
}

bool Release::isDisplayTagShown(int ui) const {
    if (isCurrentlyInstalled())
        return true;
    // The low four bits of _hide_policy name the interfaces hiding may apply to; when `ui`'s bit
    // is not among them the tag is shown. For a policy of 258 (2 and 256), ui 1 is always shown
    // while ui 2 goes on to the checks below.
    if ((_hide_policy & static_cast<uint32_t>(ui) & 15u) == 0)
        return true;
    const Options& options = Options::instance();
    // Unfiltered means no tier was requested or the command lists all releases; then bit 512 hides
    // the tag, otherwise bit 256 does.
    const bool unfiltered = options.tier.empty() || options.command == Options::cmd_show_all_releases;
    if (unfiltered ? (_hide_policy & 512u) != 0 : (_hide_policy & 256u) != 0)
        return false;
    // Bit 1024 hides a release whose tag set is empty, which shows only as the implied "stable".
    return hasOwnTags(_tags) || (_hide_policy & 1024u) == 0;
}

void Release::setComponentUpgradeAvailable() {
    // Only the installed release whose mode is "up to date" (4) takes the mark.
    if (isCurrentlyInstalled() && _update_mode == 4)
        _component_upgrade_available = true;
}

void Release::setMicroUpdateAvailable() {
    if (isCurrentlyInstalled() && _update_mode == 4)
        _micro_update_available = true;
}

void Release::addNotInstalledComponent(const std::string& name) {
    // Recorded only for the installed release; unlike the marks above, the update mode is not
    // checked.
    if (isCurrentlyInstalled())
        _not_installed_components.push_back(name);
}

int Release::getUpdatesAvailability() const {
    // Component upgrades outrank micro-updates when both are marked.
    if (_component_upgrade_available)
        return 2;
    return _micro_update_available ? 1 : 0;
}

std::ostream& operator<<(std::ostream& out, const Release& release) {
    return out << utf8::one_line_text(release._name.empty() ? release._id : release._name);
}
