/*
 * Writes and reads the release, preferences, locale, progress, log and product icon commands of
 * the web back end. sendReleases lists the catalogue's installable releases under their product
 * elements. sendPreferences writes the source, target and proxy settings. parsePreferences reads
 * them back into a record and answers a refused request with an annotated copy of that request.
 * sendProgress reports each release's installation state, sendData encodes raw bytes as base64
 * lines, and the small parsers copy request attributes into plain values, throwing on missing or
 * negative ones.
 */
#include "installer/web/BackendProtocol.h"

#include "common/runtime/Log.h"
#include "common/runtime/Opsys.h"
#include "common/runtime/error.h"
#include "common/runtime/tinybind.h"
#include "common/runtime/util.h"
#include "installer/catalogue/BestWithInfo.h"
#include "installer/catalogue/Build.h"
#include "installer/catalogue/BuildManager.h"
#include "installer/catalogue/Product.h"
#include "installer/catalogue/ProductsProgress.h"
#include "installer/catalogue/Release.h"
#include "installer/components/InstTypes.h"
#include "installer/settings/FeedbackFlags.h"
#include "installer/settings/Options.h"
#include "installer/settings/SourceUrl.h"
#include "installer/web/PreferencesCheck.h"

#include <string>

namespace {

const char* const backendProtocolReleasesUnit = "installer/BackendProtocol";
// Display tags are shown per interface; this is the web interface's code.
constexpr int web_interface = 2;

// True when any build of the release has a description that declares uninstall support; builds
// without a description do not count.
bool declaresUninstallSupport(const Release& release) {
    for (const boost::shared_ptr<Build>& build : release._builds)
        if (build->_build_description && build->_build_description->build.uninstallSupport)
            return true;
    return false;
}

// Appends a "product" and returns its "releases".
TiXmlElement* appendProduct(TiXmlElement& products, const BuildManager& catalogue, const Product& product) {
    TiXmlElement* element = tinybind::appendElement(products, "product");
    element->SetAttribute("name", product._name);
    element->SetAttribute("id", product._id);
    // current_version is written only when the catalogue reports an installed version of the
    // product.
    const std::string installed = catalogue.getInstalledProductVersion(product._id);
    if (!installed.empty())
        element->SetAttribute("current_version", installed);
    if (catalogue.isProductSelected(product._id))
        element->SetAttribute("selected", "true");
    if (!product._product_site.empty())
        tinybind::appendElement(*element, "product_site")->SetAttribute("src", product._product_site);
    return tinybind::appendElement(*element, "releases");
}

// An unknown state is logged and gives an empty status, which appendProgress then leaves out.
std::string progressStatus(int state) {
    switch (state) {
    case ProductsProgress::state_not_started:
        return "waiting";
    case ProductsProgress::state_started:
        return "started";
    case ProductsProgress::state_in_progress:
        return "in_progress";
    // The installation reports this state when a release is done.
    case 3:
        return "completed";
    case ProductsProgress::failed:
        return "failed";
    default:
        Log::stream(1, true) << "ERROR: Internal error: product progress state=" << state;
        return "";
    }
}

TiXmlElement* appendProgressProduct(TiXmlElement& products, const Release& release) {
    TiXmlElement* product = tinybind::appendElement(products, "product");
    product->SetAttribute("id", release.prod()->_id);
    product->SetAttribute("name", release.prod()->_name);
    product->SetAttribute("action", release.getActionName());
    product->SetAttribute("version", release._version.version.c_str());
    product->SetAttribute("codename", release._codename);
    return product;
}

void appendProgress(TiXmlElement& product, const std::string& status, int percentage) {
    TiXmlElement* progress = tinybind::appendElement(product, "progress");
    // The status attribute is written only when not empty, but the percentage always is.
    if (!status.empty())
        progress->SetAttribute("status", status);
    progress->SetAttribute("percentage", percentage);
}

// The six characters of the base64 alphabet after the letters and digits.
const char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t base64LineLength = 76;

// Standard base64 turns three bytes into four characters, with "=" for the positions a short final
// group lacks, and adds "\r\n" after every 76 characters, which is every 57 input bytes. Example:
// the bytes "Man" give "TWFu" and the single byte "M" gives "TQ==". Input whose length is a
// multiple of 57 ends with "\r\n".
std::string base64Lines(const std::vector<char>& bytes) {
    std::string out;
    // Reserves four characters per three bytes, two per 57 bytes for the line breaks, and a few
    // more for the last group.
    out.reserve(bytes.size() / 3 * 4 + bytes.size() / 57 * 2 + 8);
    size_t lineLength = 0;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t count = std::min<size_t>(3, bytes.size() - i);
        // Each byte is widened through unsigned char, so bytes above 127 do not sign-extend into
        // the upper bits of the group.
        uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
        if (count > 1)
            group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (count > 2)
            group |= static_cast<unsigned char>(bytes[i + 2]);
        for (size_t k = 0; k < 4; ++k)
            out += k <= count ? base64Alphabet[(group >> (18 - 6 * k)) & 0x3f] : '=';
        lineLength += 4;
        if (lineLength == base64LineLength) {
            out += "\r\n";
            lineLength = 0;
        }
    }
    return out;
}

// Turning the proxy off forgets it with its credentials.
void forgetProxy(PreferencesRecord& record) {
    record.proxyHost.clear();
    record.proxyPort = 0;
    record.proxyUser.clear();
    record.proxyPassword.clear();
}

// The source's type and, before the element's other children, a mirror's address or a local path.
void describeSource(TiXmlElement& element, const std::string& source, bool locked) {
    // A source equal to the default is "moxel". Any other source that is not a local path is
    // written as a mirror.
    const bool official = source == Options::defaultSource;
    const bool local = !official && isLocalPath(source);
    element.SetAttribute("type", official ? "moxel" : local ? "local" : "mirror");
    if (locked)
        element.SetAttribute("locked", "true");
    if (official)
        return;
    TiXmlElement location(local ? "source" : "mirror");
    location.SetAttribute(local ? "path" : "src", source);
    // The address element is inserted before any existing child. In a copied request that already
    // holds "target", it still comes first.
    if (element.FirstChild())
        element.InsertBeforeChild(element.FirstChild(), location);
    else
        element.InsertEndChild(location);
}

// A locked source cannot be changed from the page, which does not send it: a refused request is answered
// with the source as it stands.
void showLockedSource(TiXmlElement& copiedSource, const std::string& source) {
    // Every "mirror" and "source" child of the request is removed, so only the locked source's own
    // element remains. describeSource then rewrites "type" and adds "locked".
    for (const char* child : {"mirror", "source"})
        while (TiXmlElement* element = copiedSource.FirstChildElement(child))
            copiedSource.RemoveChild(element);
    describeSource(copiedSource, source, true);
}

void readProxy(PreferencesRecord& record, const TiXmlElement* proxy) {
    const tinybind::Element element(proxy);
    // Host and port are always overwritten, and the port is narrowed to int.
    record.proxyHost = element.attribute("host");
    record.proxyPort = static_cast<int>(util::to_long(element.attribute("port")));
    const TiXmlElement* auth = proxy->FirstChildElement("auth");
    // With no "auth" element, the stored user and password stay as they are.
    if (!auth)
        return;
    const tinybind::Element authElement(auth);
    const std::string use = authElement.attribute("use");
    // use="true" sets the user, and sets the password only when one is given. use="false" clears
    // both. Any other value changes nothing.
    if (use == "true") {
        record.proxyUser = authElement.attribute("user");
        // An empty field means the password was left as it is.
        const std::string password = authElement.attribute("password");
        if (!password.empty())
            record.proxyPassword = password;
    } else if (use == "false") {
        record.proxyUser.clear();
        record.proxyPassword.clear();
    }
}

} // namespace

void BackendProtocol::sendReleases(const BuildManager& catalogue, const InstTypes* types) {
    TiXmlElement* products = tinybind::appendElement(getRoot(), "products");
    const Opsys os;
    TiXmlElement* releases = nullptr;
    std::string currentProductId;
    // Only the releases the catalogue returns for true are listed, in the order it returns them.
    for (const boost::shared_ptr<Release>& release : catalogue.getReleases(true)) {
        const Product& product = *release->prod();
        // A new product element starts whenever the product id differs from the previous
        // release's. Grouping therefore follows the catalogue's order, and a product whose
        // releases are not adjacent gets more than one element.
        if (!releases || currentProductId != product._id) {
            releases = appendProduct(*products, catalogue, product);
            currentProductId = product._id;
        }
        // The product element is appended before this check, so a product is listed even when none
        // of its releases can be installed on this system.
        if (!release->hasUsableBuild(os))
            continue;

        TiXmlElement* element = tinybind::appendElement(*releases, "release");
        element->SetAttribute("id", release->_id);
        element->SetAttribute("version", release->_version.version.c_str());
        // Example: with releaseOwnName false, a release is named by its product's name, a space
        // and its codename.
        element->SetAttribute("name",
                              releaseOwnName ? release->_name : product._name + " " + release->_codename);
        element->SetAttribute("codename", release->_codename);
        if (release->isDisplayTagShown(web_interface))
            element->SetAttribute("display_tag", release->getDisplayTag());
        // When no release of the product has been selected, its latest release counts as the
        // selected one.
        std::string selectedId = catalogue.getSelectedReleaseId(product._id);
        if (selectedId.empty())
            selectedId = catalogue.getLatestReleaseId(product._id);
        const bool selected = release->_id == selectedId;
        if (selected)
            element->SetAttribute("selected", "true");
        element->SetAttribute("action", release->getActionName());
        // Only a currently installed release reports its count of missing components and its
        // uninstall support.
        if (release->isCurrentlyInstalled()) {
            element->SetAttribute("num_of_not_installed_components",
                                  static_cast<int>(release->_not_installed_components.size()));
            if (declaresUninstallSupport(*release))
                element->SetAttribute("uninstall_support", "true");
        }
        const std::string detailsUrl = release->getDetailsUrl();
        if (!detailsUrl.empty())
            element->SetAttribute("details_url", detailsUrl);
        // Installation types are written for the selected release only, and only when types were
        // passed in.
        if (types && selected)
            appendReleaseInstallTypes(element, release, types);
    }
    // The flag sits on "products" while the customer feedback decision is still unknown.
    if (isFeedbackUnknown())
        products->SetAttribute("customer_feedback_required", "true");
}

void BackendProtocol::appendReleaseInstallTypes(TiXmlElement* element,
                                                const boost::shared_ptr<Release>& release,
                                                const InstTypes* types) {
    if (!release)
        throw internal_error(backendProtocolReleasesUnit, 246);
    if (!types)
        throw internal_error(backendProtocolReleasesUnit, 248);
    const auto product = types->findProduct(release->prod()->_id);
    // A product absent from the types, or one without any types, gets no "installation_types"
    // element at all.
    if (product == types->products.end() || product->types.empty())
        return;
    Log::stream(3, true) << "DEBUG: BackendProtocol::appendReleaseInstallTypes: release " << release->_id
                         << " has filled in installation types, appending them to response.";
    TiXmlElement* list = tinybind::appendElement(*element, "installation_types");
    for (const InstallationType& type : product->types) {
        TiXmlElement* entry = tinybind::appendElement(*list, "type");
        // Each type is named by its first name, so every type needs at least one.
        entry->SetAttribute("name", type.names.front());
        entry->SetAttribute("description", type.description);
    }
}

void BackendProtocol::sendBestwithInfo(const std::vector<BestWithInfo>& infos) {
    // The status becomes "warning" even when infos is empty.
    setStatus("warning");
    TiXmlElement* list = tinybind::appendElement(getRoot(), "bestwith_info");
    for (const BestWithInfo& info : infos) {
        TiXmlElement* product = tinybind::appendElement(*list, "product");
        product->SetAttribute("id", info.productId);
        product->SetAttribute("description", info.description);
        product->SetAttribute("version", info.version);
        for (const BestWithInfo::Alternative& alternative : info.alternatives) {
            TiXmlElement* bestwith = tinybind::appendElement(*product, "bestwith");
            bestwith->SetAttribute("id", alternative.id);
            bestwith->SetAttribute("description", alternative.description);
            bestwith->SetAttribute("version", alternative.version);
            bestwith->SetAttribute("instead_of", alternative.insteadOf);
        }
    }
}

std::vector<ProductSelection> BackendProtocol::parseProductSelection(const tinybind::Element& request) {
    const tinybind::Element products = request.child("products");
    // The feedback decision changes only when the attribute is present. Without it the stored
    // decision stays as it is.
    if (products.get()->Attribute("customer_feedback_enabled"))
        setFeedbackEnabled(products.boolAttribute("customer_feedback_enabled"));
    std::vector<ProductSelection> selections;
    for (tinybind::ChildIterator it(products, "product"), end; it != end; ++it) {
        const tinybind::Element product = *it;
        ProductSelection selection;
        selection.productId = product.attribute("id");
        selection.releaseId = product.attribute("release_id");
        selection.installationType = product.attribute("installation_type");
        // customize is false when the attribute is absent and its boolean value otherwise.
        selection.customize = product.get()->Attribute("customize") && product.boolAttribute("customize");
        selections.push_back(selection);
    }
    return selections;
}

void BackendProtocol::sendPreferences(const std::string& source, bool locked, const std::string& target,
                                      const Downloader::Proxy& proxy) {
    TiXmlElement* preferences = tinybind::appendElement(getRoot(), "preferences");
    TiXmlElement* sourceElement = tinybind::appendElement(*preferences, "source");
    describeSource(*sourceElement, source, locked);
    // The element order is fixed: the source's own child comes first, then the target.
    tinybind::appendElement(*sourceElement, "target")->SetAttribute("path", target);

    TiXmlElement* proxyElement = tinybind::appendElement(*preferences, "proxy");
    // Without a host the proxy counts as unused, and its port and credentials are not written.
    if (proxy.host.empty()) {
        proxyElement->SetAttribute("use", "false");
        return;
    }
    proxyElement->SetAttribute("use", "true");
    proxyElement->SetAttribute("host", proxy.host);
    proxyElement->SetAttribute("port", proxy.port);
    // Without a user no "auth" element is written, whatever password is stored.
    if (proxy.user.empty())
        return;
    // The browser learns whether a password is stored, never the password.
    TiXmlElement* auth = tinybind::appendElement(*proxyElement, "auth");
    auth->SetAttribute("user", proxy.user);
    tinybind::setBoolAttribute(*auth, "password_set", !proxy.password.empty());
}

bool BackendProtocol::parsePreferences(PreferencesRecord& record, const tinybind::Element& preferences) {
    // The copy is what a bad request is answered with, annotated and without any password.
    TiXmlElement copy(*preferences.get());
    bool bad = false;
    // The problem is told in the copy's element of the value, which the page marks.
    const auto reject = [&bad](TiXmlElement* element, const std::string& problem) {
        // An empty problem means the value was accepted, so nothing is added to the copy.
        if (problem.empty())
            return;
        tinybind::appendText(*tinybind::appendElement(*element, "error"), problem);
        bad = true;
    };
    // The source block is read only when the request carries one. Without it, the stored source
    // and target stay unchanged.
    if (preferences.get()->FirstChildElement("source")) {
        const tinybind::Element source = preferences.child("source");
        TiXmlElement* copiedSource = copy.FirstChildElement("source");
        const std::string type = source.attribute("type");
        // A locked source ignores the requested type entirely, but the target below is still read
        // and checked.
        if (record.sourceLocked)
            showLockedSource(*copiedSource, record.source);
        else if (type == "moxel")
            record.source = Options::defaultSource;
        else if (type == "mirror")
            record.source = source.child("mirror").attribute("src");
        else if (type == "local") {
            // The local path is stored even when it is refused; the problem goes on the copy's
            // "source" child.
            record.source = source.child("source").attribute("path");
            reject(copiedSource->FirstChildElement("source"),
                   preferences_check::absolutePathProblem(record.source));
        } else if (type.empty())
            reject(copiedSource, "Attribute 'type' is empty");
        else
            reject(copiedSource, "Invalid source type: " + type);
        // Example: type "local" with a refused path and an accepted target. record.source and
        // record.target both change, one "error" child goes under the copied source's "source"
        // element, bad becomes true, and false is returned.
        record.target = source.child("target").attribute("path");
        reject(copiedSource->FirstChildElement("target"), preferences_check::directoryProblem(record.target));
    }

    if (const TiXmlElement* proxy = preferences.get()->FirstChildElement("proxy")) {
        const tinybind::Element element(proxy);
        const std::string use = element.attribute("use");
        TiXmlElement* copiedProxy = copy.FirstChildElement("proxy");
        // Host and port are checked only when the proxy is turned on; otherwise the problem is
        // empty.
        const std::string problem = use == "true" ? preferences_check::proxyProblem(element.attribute("host"),
                                                                                    element.attribute("port"))
                                                  : std::string();
        reject(copiedProxy, problem);
        // A refused proxy leaves the stored one as it was. A use value other than "true" or
        // "false" changes nothing.
        if (use == "true" && problem.empty())
            readProxy(record, proxy);
        else if (use == "false")
            forgetProxy(record);
        // The password attribute is stripped from the copy whether or not the request is refused.
        if (TiXmlElement* copiedAuth = copiedProxy->FirstChildElement("auth"))
            copiedAuth->RemoveAttribute("password");
    }

    // Every accepted value is already in the record, even when false is returned. A caller that
    // wants all or nothing must keep its own copy.
    if (!bad)
        return true;
    setStatus("bad_values");
    // The status and the annotated copy are added only for a refused request; InsertEndChild
    // stores a copy of it.
    getRoot().InsertEndChild(copy);
    return false;
}

std::string BackendProtocol::parseSetLocale(const tinybind::Element& request) {
    tinybind::Element locale = request;
    // findChild moves the element onto its "locale" child. When there is none, the request error
    // carries tinybind's error text.
    locale.findChild("locale");
    if (!locale)
        throw error(3, 1, 1, 3) << "Invalid 'set_locale' request: " << locale.getErrorText();
    return locale.attribute("name");
}

void BackendProtocol::sendProgress(const std::string& console, bool finished, bool succeeded,
                                   const BuildManager& catalogue) {
    // The progress record must exist before progress can be asked for.
    ProductsProgress* progress = ProductsProgress::instance();
    if (!progress)
        throw internal_error(backendProtocolReleasesUnit, 452);
    ProductsProgress::progress_list_t entries;
    progress->get_progress(entries);

    TiXmlElement* products = tinybind::appendElement(getRoot(), "products");
    const std::string finalStatus = succeeded ? "completed" : "failed";
    // A change that went through is complete, whatever its packages reported on the way.
    const auto percentage = [&](int reported) { return finished && succeeded ? 100 : reported; };
    // Until the installation reports anything, each selected catalogue release is listed as
    // "waiting" at zero percent, or with the final status once finished.
    if (!entries.empty()) {
        for (const ProductsProgress::release_progress_t& entry : entries) {
            TiXmlElement* product = appendProgressProduct(*products, *entry.release);
            // Once finished, every release shows the final status, whatever state it last
            // reported.
            appendProgress(*product, finished ? finalStatus : progressStatus(entry.state),
                           percentage(entry.percent));
        }
    } else {
        for (const boost::shared_ptr<Release>& release : catalogue.getReleases(true)) {
            if (!release->_selected)
                continue;
            TiXmlElement* product = appendProgressProduct(*products, *release);
            appendProgress(*product, finished ? finalStatus : "waiting", percentage(0));
        }
    }
    // The console text always follows "products", even when no release was listed.
    tinybind::appendText(*tinybind::appendElement(getRoot(), "console"), console);
}

long BackendProtocol::parseGetLog(const tinybind::Element& request) {
    const std::string size = request.child("command").attribute("size");
    // A request without a size is an internal error rather than a request for the whole log.
    if (size.empty())
        throw internal_error(backendProtocolReleasesUnit, 520);
    const long bytes = util::to_long(size);
    // A negative count would read as a huge one.
    if (bytes < 0)
        throw internal_error(backendProtocolReleasesUnit, 524);
    return bytes;
}

void BackendProtocol::sendLog(const std::string& text) {
    tinybind::appendText(*tinybind::appendElement(getRoot(), "log"), text);
}

ProductIconRequest BackendProtocol::parseGetProductIcon(const tinybind::Element& request) {
    const tinybind::Element command = request.child("command");
    ProductIconRequest icon;
    icon.productId = command.attribute("prod_id");
    // enabled is read with boolAttribute even when the attribute is missing; its result then
    // depends on tinybind.
    icon.enabled = command.boolAttribute("enabled");
    return icon;
}

void BackendProtocol::sendData(const std::vector<char>& bytes) {
    // Empty data is refused rather than sent as an empty "data" element.
    if (bytes.empty())
        throw internal_error(backendProtocolReleasesUnit, 560);
    TiXmlElement* data = tinybind::appendElement(getRoot(), "data");
    data->SetAttribute("encoding", "base64");
    tinybind::appendText(*data, base64Lines(bytes));
}
