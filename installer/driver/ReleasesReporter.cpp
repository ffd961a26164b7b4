/*
 * Prints the catalogue's releases either as a padded text table or as one releases XML element.
 * When some product is selected, only that product's releases are listed; in updates mode,
 * up-to-date releases are dropped. put chooses between an empty-catalogue message, text and XML,
 * and listed applies the product filter for both formats. addInstalledState adds install and patch
 * times from the installed database to XML entries of installed releases, plus their patches when
 * a micro-update manager was given.
 */
#include "installer/driver/ReleasesReporter.h"

#include "common/runtime/Messages.h"
#include "common/runtime/error.h"
#include "common/runtime/tinybind.h"
#include "common/runtime/utf8.h"
#include "installer/catalogue/BuildManager.h"
#include "installer/catalogue/Product.h"
#include "installer/catalogue/Release.h"
#include "installer/patches/MUInstalledDB.h"
#include "installer/patches/MicroUpdateManager.h"
#include "installer/settings/Options.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <tinyxml.h>

namespace {

// Releases shown to status queries and reports.
constexpr int queryInterface = 4;

// True as soon as one selector names a product; selectors whose product id is empty leave the
// listing unfiltered.
bool someProductSelected(const Options& options) {
    for (const ReleaseSelector& selector : options.releaseSelectors)
        if (!selector.productId.empty())
            return true;
    return false;
}

// The later of the two, each only when it is a real time; a special value when neither is.
boost::posix_time::ptime later(const boost::posix_time::ptime& a, const boost::posix_time::ptime& b) {
    // Example: with no patch, b is a default ptime, which is special, so the install time a comes
    // back; if both are special the result is special and the caller writes no last_update.
    if (a.is_special())
        return b;
    if (b.is_special())
        return a;
    return a > b ? a : b;
}

// Only the version is always written: timestamp, type and revision appear when non-empty, security
// and forced only when true, so a plain patch yields just a version attribute.
TiXmlElement patchElement(const MUPatch& patch) {
    TiXmlElement element("patch");
    element.SetAttribute("version", patch.getVersion().toString());
    if (!patch.getTimestamp().empty())
        element.SetAttribute("timestamp", patch.getTimestamp());
    if (!patch.getType().empty())
        element.SetAttribute("type", patch.getType());
    if (patch.isSecurity())
        element.SetAttribute("security", "true");
    if (patch.isForced())
        element.SetAttribute("forced", "true");
    if (!patch.getRevision().empty())
        element.SetAttribute("revision", patch.getRevision());
    return element;
}

} // namespace

ReleasesReporter::ReleasesReporter(BuildManager* catalogue, MicroUpdateManager* patches, int mode)
    : Reporter(ok, ""), catalogue(catalogue), patches(patches), mode(mode) {}

// Both output formats list through here, so the product filter applies equally to text and XML;
// with no product selected, every release the catalogue returns is kept.
std::vector<boost::shared_ptr<Release>> ReleasesReporter::listed() const {
    const Options& options = Options::instance();
    const bool filtered = someProductSelected(options);
    std::vector<boost::shared_ptr<Release>> releases;
    for (const boost::shared_ptr<Release>& release : catalogue->getReleases(true))
        if (!filtered || options.isProdIDSelected(release->prod()->_id))
            releases.push_back(release);
    return releases;
}

// Mirrors the branch in put that reports an empty catalogue as failed: true only outside updates
// mode and when no release exists.
bool ReleasesReporter::printsFailure() const {
    return mode != updates_only && catalogue->getReleases(true).empty();
}

std::ostream& ReleasesReporter::put(std::ostream& out) const {
    // An empty catalogue prints one message instead of a table: success with a no-updates message
    // in updates mode, a failure otherwise.
    if (catalogue->getReleases(true).empty()) {
        if (mode == updates_only)
            return Reporter(ok, Messages().getMessage("releases_reporter_no_updates"), "").put(out);
        return Reporter(failed, Messages().getMessage("releases_reporter_list_empty"), "").put(out);
    }
    // For the upgrade verb the table is printed only as text, never as XML, and the throw after it
    // turns the listing into a user error while the printed ids stay visible.
    const bool upgrade = Options::instance().verb == Options::verb_upgrade;
    if (!Reporter::enableXmlOutput)
        putText(out);
    else if (!upgrade)
        putXml(out);
    if (upgrade)
        throw error(error::user, 1, 1, 2) << Messages().getMessage("err_cmd_upgrade_no_smth")
                                          << Messages().getMessage("err_cmd_upgrade_no_release");
    return out;
}

void ReleasesReporter::putText(std::ostream& out) const {
    // The widths 12, 20 and 40 match the padding of each row below, so the header lines up with
    // the data.
    out << padded("--- prod_id", 12) << " " << padded("release_id", 20) << " " << padded("(description)", 40)
        << " (tiers) ---\n";
    for (const boost::shared_ptr<Release>& release : listed()) {
        out << padded(utf8::one_line_text(release->prod()->_id), 12) << " "
            << padded(utf8::one_line_text(release->_id), 20) << " "
            << padded("(" + utf8::one_line_text(release->_name) + ")", 40);
        if (release->isDisplayTagShown(queryInterface))
            out << " (" << utf8::one_line_text(release->getDisplayTag()) << ")";
        out << "\n";
    }
    out.flush();
}

void ReleasesReporter::putXml(std::ostream& out) const {
    TiXmlElement releases("releases");
    for (const boost::shared_ptr<Release>& release : listed()) {
        // Releases that are not actual get the action none; in updates mode those whose update
        // mode is up2date are skipped entirely.
        const std::string action = release->isActual() ? release->getUpdateModeName() : "none";
        if (mode == updates_only && action == "up2date")
            continue;
        TiXmlElement element("release");
        element.SetAttribute("id", release->_id);
        element.SetAttribute("codename", release->_codename);
        element.SetAttribute("action", action);
        if (mode == updates_only) {
            // Only values 1 and 2 produce an update_grade, minor and major respectively; any other
            // value omits the attribute.
            const int availability = release->getUpdatesAvailability();
            if (availability == 1 || availability == 2)
                element.SetAttribute("update_grade", availability == 1 ? "minor" : "major");
        }
        // Installed state, times and patches are added only for releases installed now.
        if (release->isCurrentlyInstalled())
            addInstalledState(element, *release);
        tinybind::appendTextElement(element, "description", release->_name);
        tinybind::appendTextElement(element, "version", release->_version.getVersionWithEpoch());
        if (!release->_whp_api_version.empty())
            tinybind::appendTextElement(element, "whp_api_version", release->_whp_api_version);
        if (!release->_dispatcher_api_version.empty())
            tinybind::appendTextElement(element, "dispatcher_api_version", release->_dispatcher_api_version);
        releases.InsertEndChild(element);
    }
    printXml(out, &releases);
}

void ReleasesReporter::addInstalledState(TiXmlElement& element, const Release& release) const {
    const std::string& productId = release.prod()->_id;
    const std::string version = release._version.getVersionWithEpoch();
    const MUInstalledDB& installed = MUInstalledDB::instance();
    // Null when the installed database has no patch for this product and version; then
    // installed_patch is omitted and only the install time can set last_update.
    const MUInstalledDB::PatchRecord* lastPatch = installed.lastPatch(productId, version);
    if (lastPatch)
        element.SetAttribute("installed_patch", lastPatch->version.toString());
    const boost::posix_time::ptime updated =
        later(installed.installedAt(productId, version),
              lastPatch ? lastPatch->installedAt : boost::posix_time::ptime());
    if (!updated.is_special())
        element.SetAttribute("last_update", boost::posix_time::to_simple_string(updated));
    // Without a micro-update manager the element ends here, with no available_patch and no patches
    // child.
    if (!patches)
        return;
    if (const MicroUpdateManager::patch_ptr available = patches->getLastPatch(productId, version))
        element.SetAttribute("available_patch", available->getVersion().toString());
    // The patches child is added even when no patch is offered, so an empty element still shows
    // that patches were looked up.
    TiXmlElement offered("patches");
    for (const MicroUpdateManager::patch_ptr& patch : patches->getPatches(productId, version))
        offered.InsertEndChild(patchElement(*patch));
    element.InsertEndChild(offered);
}
