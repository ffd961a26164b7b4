/*
 * Reads an installation source's catalogue and answers queries about the releases it holds. The
 * constructor fetches the first candidate file the fetcher delivers, then readCatalogue decides by
 * the root element whether it is a vendors list, a single product file or a build description, and
 * fetches and parses each product and add-on file it names. Every release is made through
 * newRelease, which also records it in read_releases, so dropRecords can clear each release's
 * builds when the catalogue goes away or reading fails. The queries scan _releases, some after
 * _promoted_releases, and return the first match. to_remove first walks the catalogue as a visitor
 * to mark the releases that conflict with an installed product, then serves as a predicate that
 * keeps the rest.
 */
#include "installer/catalogue/BuildManager.h"

#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/error.h"
#include "common/runtime/fileops.h"
#include "common/runtime/tinybind.h"
#include "common/runtime/utf8.h"
#include "common/runtime/util.h"
#include "installer/catalogue/Addon.h"
#include "installer/catalogue/Build.h"
#include "installer/catalogue/InstallerDemand.h"
#include "installer/catalogue/Product.h"
#include "installer/catalogue/Release.h"
#include "installer/catalogue/SourceTexts.h"
#include "installer/fetch/FileFetcher.h"

#include <boost/make_shared.hpp>

#include <algorithm>

BuildManager::BuildManager(FileFetcher& fetcher, const std::string& source_filename) {
    Log::stream(3, true) << "BuildManager::BuildManager: source_filename=" << source_filename;

    std::vector<std::string> candidates;
    if (!source_filename.empty())
        candidates.push_back(source_filename);
    else
        candidates = {"products.inf3", "versions.inf3"};

    std::string path;
    std::string failures;
    // The candidates are tried in order and the first that getDocument returns without raising
    // wins. Each failure adds one line to `failures`. Those lines are used only when every
    // candidate fails; for example, if products.inf3 fails and versions.inf3 is read, the
    // collected line is dropped.
    for (const std::string& name : candidates) {
        try {
            path = fetcher.getDocument(name);
            // This runs only after getDocument has returned, so sourceLocation names the file that
            // was actually read, not the one first asked for.
            sourceLocation = fetcher.getSources().front() + fetcher.getSubdirOffset() + name;
            break;
        } catch (const error& e) {
            failures += "Can't process " + name + ": " + e.getText() + "\n";
        }
    }
    // The file named is the first the source was asked for; the lines that follow say what each gave.
    if (path.empty())
        throw error(1, 1, 1, 2) << Messages().getMessage("err_read_prodsinfo")
                                << util::without_url_credentials(fetcher.getSources().front())
                                << fetcher.getSubdirOffset() << candidates.front() << ": " << failures;

    // A destructor does not run for an object whose constructor throws, so the release–build
    // circles made before the failure are broken here before the error goes on.
    try {
        readCatalogue(fetcher, path);
    } catch (...) {
        dropRecords();
        throw;
    }
}

void BuildManager::readCatalogue(FileFetcher& fetcher, const std::string& path) {
    try {
        tinybind::Document document(path);
        const tinybind::Element root(document.root(""));
        const std::string kind = root.name();
        std::vector<product_ref_t> products;
        std::vector<product_ref_t> addons;
        // Only catalogue and product roots are checked against the installer's demands; a build
        // description given directly skips this check.
        if (kind == "vendors" || kind == "product")
            InstallerDemand::check(*root.get());
        if (kind == "vendors") {
            products = parseProductsList(document, addons);
        } else if (kind == "product") {
            // A product file given directly: its build paths are relative to the source root.
            product_ref_t entry;
            entry._id = root.attribute("id");
            entry._name = root.attribute("name");
            entry._reference = fileops::basename(path);
            entry._hidden_to_install = util::to_bool(root.attribute("hidden_to_install"));
            products.push_back(entry);
        } else if (kind == "build" || kind == "build_1") {
            // A build description leaves `products` and `addons` empty, so both loops below do
            // nothing.
            loadBuildDescription(path);
        } else {
            throw error(1, 1, 1, 3) << "Unsupported config file";
        }

        // Every product id is checked before any product file is fetched, so a bad id raises
        // before anything is downloaded or parsed.
        for (const product_ref_t& entry : products)
            SourceTexts::requireProductId(SourceTexts::Owner::catalogue, fileops::basename(path), entry._id);
        for (const product_ref_t& entry : products) {
            const std::string local = fetcher.getDocument(entry._reference);
            // _current_file names the file being parsed, for messages, and is cleared once that
            // file is done.
            _current_file = local;
            parseProduct(entry, local);
            _current_file.clear();
        }
        // Add-ons are read only after all products, each from its own fetched file.
        for (const product_ref_t& entry : addons) {
            const std::string local = fetcher.getDocument(entry._reference);
            _current_file = local;
            parseAddon(entry, local);
            _current_file.clear();
        }
    } catch (const tinybind::err& e) {
        throw error(1, 1, 1, 2) << "Can't parse " << path << ": " << e.text;
    }
}

BuildManager::~BuildManager() {
    dropRecords();
}

void BuildManager::dropRecords() {
    // Clearing the builds breaks the pointers between each release and its builds, so both can be
    // freed. read_releases also holds releases that are no longer in _releases or
    // _promoted_releases.
    for (const boost::shared_ptr<Release>& release : read_releases)
        release->_builds.clear();
    read_releases.clear();
}

boost::shared_ptr<Release> BuildManager::newRelease(const boost::shared_ptr<Product>& product,
                                                    const std::string& id, const std::string& name,
                                                    const std::string& codename, const std::string& version,
                                                    const std::string& upgrade_allowed_from) {
    auto release = boost::make_shared<Release>(product, id, name, codename, version, upgrade_allowed_from);
    read_releases.push_back(release);
    return release;
}

namespace {

using release_list = std::vector<boost::shared_ptr<Release>>;

// Promoted releases come first. The result is a copy, so callers that change either list while
// looping over it do not disturb the loop.
release_list allReleases(const release_list& promoted, const release_list& main) {
    release_list all(promoted);
    all.insert(all.end(), main.begin(), main.end());
    return all;
}

bool ofProduct(const boost::shared_ptr<Release>& release, const std::string& product_id) {
    return release->_product->_id == product_id;
}

} // namespace

std::vector<boost::shared_ptr<Release>> BuildManager::getReleases(bool with_promoted) const {
    return with_promoted ? allReleases(_promoted_releases, _releases) : _releases;
}

boost::shared_ptr<Release> BuildManager::findRelease(const std::string& id) const {
    // Only the main list is searched; a release that stays only through promotion is not found
    // here.
    for (const boost::shared_ptr<Release>& release : _releases)
        if (release->_id == id)
            return release;
    return {};
}

boost::shared_ptr<Product> BuildManager::findProduct(const std::string& product_id) const {
    for (const boost::shared_ptr<Release>& release : allReleases(_promoted_releases, _releases))
        if (ofProduct(release, product_id))
            return release->_product;
    return {};
}

boost::shared_ptr<Release> BuildManager::findReleaseByVersion(const std::string& product_id,
                                                              const std::string& version_text) const {
    // The text is turned into a Version, so the match compares versions, not strings.
    const Version version(version_text);
    for (const boost::shared_ptr<Release>& release : _releases)
        if (ofProduct(release, product_id) && release->_version == version)
            return release;
    return {};
}

std::string BuildManager::getLatestReleaseId(const std::string& product_id) const {
    // Only a strictly greater version replaces the current one, so the first release in reading
    // order wins a tie. With 1.0, 2.0 and 2.0 the first 2.0 is chosen. A product whose releases
    // are all at version 0, or that has no releases, yields "".
    Version latest("0");
    std::string id;
    for (const boost::shared_ptr<Release>& release : _releases) {
        if (ofProduct(release, product_id) && release->_version > latest) {
            latest = release->_version;
            id = release->_id;
        }
    }
    return id;
}

std::string BuildManager::getInstalledReleaseId(const std::string& product_id) const {
    for (const boost::shared_ptr<Release>& release : _releases)
        if (ofProduct(release, product_id) && release->isCurrentlyInstalled())
            return release->_id;
    return "";
}

std::string BuildManager::getInstalledReleaseVersion(const std::string& product_id) const {
    // When no release of the product is installed the id is empty and the lookup normally finds
    // nothing, which gives "".
    const boost::shared_ptr<Release> release = findRelease(getInstalledReleaseId(product_id));
    return release ? release->_version.version.str() : "";
}

std::string BuildManager::getInstalledProductVersion(const std::string& product_id) const {
    for (const boost::shared_ptr<Release>& release : _releases)
        if (ofProduct(release, product_id) && release->isActual() && !release->_installed_version.empty())
            return release->_installed_version;
    return "";
}

std::vector<std::string> BuildManager::getInstalledProducts() const {
    std::vector<std::string> products;
    // A product id is added once for each installed release, so it can appear more than once.
    for (const boost::shared_ptr<Release>& release : _releases)
        if (release->isCurrentlyInstalled())
            products.push_back(release->_product->_id);
    return products;
}

std::string BuildManager::getSelectedReleaseId(const std::string& product_id) const {
    for (const boost::shared_ptr<Release>& release : allReleases(_promoted_releases, _releases))
        if (ofProduct(release, product_id) && release->_selected)
            return release->_id;
    return "";
}

std::string BuildManager::getSelectedReleaseVersion(const std::string& product_id) const {
    // Unlike getSelectedReleaseId, this searches only the main list.
    for (const boost::shared_ptr<Release>& release : _releases)
        if (ofProduct(release, product_id) && release->_selected)
            return release->_version.version.str();
    return "";
}

std::vector<std::string> BuildManager::getSelectedReleaseIds() const {
    std::vector<std::string> ids;
    for (const boost::shared_ptr<Release>& release : allReleases(_promoted_releases, _releases))
        if (release->_selected)
            ids.push_back(release->_id);
    return ids;
}

bool BuildManager::isProductSelected(const std::string& product_id) const {
    for (const boost::shared_ptr<Release>& release : allReleases(_promoted_releases, _releases))
        if (ofProduct(release, product_id) && release->_selected)
            return true;
    return false;
}

void BuildManager::unselectProduct(const std::string& product_id) {
    for (const boost::shared_ptr<Release>& release : allReleases(_promoted_releases, _releases))
        if (ofProduct(release, product_id))
            release->_selected = false;
}

void BuildManager::unselectAll() {
    for (const boost::shared_ptr<Release>& release : allReleases(_promoted_releases, _releases))
        release->_selected = false;
}

void BuildManager::removeRelease(boost::weak_ptr<Release> release) {
    if (_releases.empty())
        return;
    // Turning an expired weak pointer into a shared pointer raises; the empty-list check above
    // returns first. Every entry equal to the target is erased; the promoted list is not touched.
    const boost::shared_ptr<Release> target(release);
    _releases.erase(std::remove(_releases.begin(), _releases.end(), target), _releases.end());
}

void BuildManager::accept(Visitor& visitor) {
    for (const boost::shared_ptr<Release>& release : allReleases(_promoted_releases, _releases)) {
        visitor.visitRelease(release);
        // The builds, the release list and later the add-ons are walked as copies, so the visitor
        // may change them while it walks.
        const BuildList builds = release->_builds;
        for (const boost::shared_ptr<Build>& build : builds)
            visitor.visitBuild(*build);
        visitor.leaveRelease(release);
    }
    const std::vector<boost::shared_ptr<Addon>> addons = _addons;
    for (const boost::shared_ptr<Addon>& addon : addons)
        visitor.visitAddon(*addon);
}

void to_remove::visitRelease(boost::shared_ptr<Release> release) {
    const std::string& product_id = release->_product->_id;
    // Each product is handled only once, at the first release of it that the walk meets, which can
    // be a promoted one.
    if (!_seen_products.insert(product_id).second)
        return;
    const std::string installed = _bm->getInstalledProductVersion(product_id);
    if (installed.empty())
        return;
    // Only the main list is checked. A release of another product that is incompatible in either
    // direction is marked, and the insert result makes sure it is logged only once.
    for (const boost::shared_ptr<Release>& other : _bm->_releases) {
        if (ofProduct(other, product_id))
            continue;
        if ((release->isIncompatibleWith(*other) || other->isIncompatibleWith(*release)) &&
            _to_drop.insert(other).second)
            Log::stream(3, true) << "DEBUG: drop " << utf8::one_line_text(other->_id) << " because version "
                                 << installed << " of conflicting product '"
                                 << utf8::one_line_text(product_id) << "' is already installed.";
    }
}

bool to_remove::operator()(const boost::shared_ptr<Release>& release) const {
    // True means the release is not marked and is kept.
    return _to_drop.count(release) == 0;
}
