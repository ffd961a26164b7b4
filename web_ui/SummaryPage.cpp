/*
 * Builds the wizard's summary page from the back end's answer to "get_releases_list", sent with
 * the current session id. Each product element becomes one table row showing its installed version
 * and codename, its newest upgrade and update offers, and a note when the installed release itself
 * has an update. While the rows are built, operation bits collect in `flags`, and
 * setOperationVariables then turns each bit into a link or a disabled entry. During a self-upgrade
 * no rows are built, and the page shows a notice and refreshes itself.
 */
#include "web_ui/SummaryPage.h"

#include "common/runtime/Messages.h"
#include "common/runtime/Opsys.h"
#include "common/runtime/error.h"
#include "common/runtime/util.h"
#include "web_ui/AccessGate.h"
#include "web_ui/HtmlText.h"
#include "web_ui/PageRequest.h"
#include "web_ui/ReleaseVersions.h"
#include "web_ui/WebSession.h"

#include <tinyxml.h>

#include <sstream>

namespace summary_page {

namespace {

// A release offered instead of what is installed.
struct Offer {
    std::string version;
    std::string codename;
    std::string detailsUrl;

    // An empty version marks "no offer yet", so takeWhenNewer always takes the first release it
    // sees.
    bool known() const { return !version.empty(); }
    // Later releases replace all three fields only when strictly newer: holding 2.1, a 2.0 or
    // another 2.1 is ignored and 3.0 is taken, so of equal versions the first one stays.
    void takeWhenNewer(const TiXmlElement& release) {
        const std::string candidate = attributeOrEmpty(&release, "version");
        if (known() && release_versions::compare(candidate, version) <= 0)
            return;
        version = candidate;
        codename = attributeOrEmpty(&release, "codename");
        detailsUrl = attributeOrEmpty(&release, "details_url");
    }
};

// What the releases of one product say; false when a release lacks what every release has.
struct ProductReleases {
    std::string installedCodename;
    Offer upgrade;
    Offer update;
    // Set when an "update" release has the installed version; such a release becomes the "update
    // available" note rather than an offer.
    bool installedUpdate = false;
};

// Scans every child of the product, so the last "product_site" wins and releases from several
// "releases" elements are merged. On the first malformed release it returns false with `out`,
// `site` and `flags` partly filled; bits already set in `flags` stay set.
bool readReleases(const TiXmlElement& product, const std::string& installed, ProductReleases& out,
                  std::string& site, int& flags) {
    for (const TiXmlElement* child = product.FirstChildElement(); child;
         child = child->NextSiblingElement()) {
        if (child->ValueStr() == "product_site")
            site = attributeOrEmpty(child, "src");
        if (child->ValueStr() != "releases")
            continue;
        for (const TiXmlElement* release = child->FirstChildElement("release"); release;
             release = release->NextSiblingElement("release")) {
            if (!release->Attribute("id") || !release->Attribute("action") ||
                !release->Attribute("version") || !release->Attribute("codename"))
                return false;
            const std::string action = release->Attribute("action");
            // With nothing installed (empty `installed`), no release counts as installed.
            const bool isInstalled = !installed.empty() &&
                                     release_versions::compare(release->Attribute("version"), installed) == 0;
            if (isInstalled)
                out.installedCodename = release->Attribute("codename");
            if (action == "upgrade") {
                flags |= installOrUpgrade;
                out.upgrade.takeWhenNewer(*release);
            }
            if (action == "update") {
                flags |= updateComponents;
                if (isInstalled)
                    out.installedUpdate = true;
                else
                    out.update.takeWhenNewer(*release);
            }
            // Add and remove are judged only on the installed release, whether it is marked
            // "update" or "up2date".
            if ((action == "update" || action == "up2date") && isInstalled) {
                // A missing count parses as 0 and sets no bit.
                if (std::atol(attributeOrEmpty(release, "num_of_not_installed_components").c_str()) > 0)
                    flags |= addComponents;
                if (attributeIsTrue(release, "uninstall_support"))
                    flags |= removeComponents;
            }
        }
    }
    return true;
}

// Escapes name, codename and version and isolates them as one run; the details link appears only
// when webAddressAttribute yields a non-empty address.
std::string offerText(const std::string& name, const Offer& offer) {
    Messages messages;
    std::string release = html_text::escapeHtml(name) + " ";
    if (!offer.codename.empty())
        release += html_text::escapeHtml(offer.codename) + " ";
    std::string text = " <span>" + html_text::isolated(release + html_text::escapeHtml(offer.version));
    const std::string details = html_text::webAddressAttribute(offer.detailsUrl);
    if (!details.empty())
        text += " <a href=\"" + details + "\" target=\"_blank\">" +
                messages.getMessage("web_prodversion_details") + "</a>";
    return text + "</span>";
}

// Each operation gets either an opening link and its closing tag, or a " disabled" status. The
// add/remove page is enabled by either bit, but its wording mentions removal only when
// removeComponents is set.
void setOperationVariables(TemplateVariables& variables, int flags) {
    Messages messages;
    if (flags & installOrUpgrade) {
        variables["iu_product_link"] = "<a href=\"iup.html\">";
        variables["iu_operation_link_end"] = "</a>";
    } else {
        variables["iu_operation_status"] = " disabled";
    }
    if (flags & (addComponents | removeComponents)) {
        variables["a_component_link"] = "<a href=\"add_components.html\">";
        variables["ac_operation_link_end"] = "</a>";
    } else {
        variables["ac_operation_status"] = " disabled";
    }
    const bool removal = flags & removeComponents;
    variables["web_add_remove_components"] =
        messages.getMessage(removal ? "web_add_remove_components" : "web_add_components");
    variables["web_add_remove_components_rem"] =
        messages.getMessage(removal ? "web_add_remove_components_rem" : "web_add_components_rem");
    if (flags & updateComponents) {
        variables["u_component_link"] = "<a href=\"update_components.html\">";
        variables["uc_operation_link_end"] = "</a>";
    } else {
        variables["uc_operation_status"] = " disabled";
    }
}

} // namespace

// Without a current session the session_id attribute is empty.
std::string releasesListRequest() {
    const WebSession* session = WebSessions::instance().currentSession;
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<request> <command "
           "value=\"get_releases_list\" session_id=\"" +
           html_text::escapeAttribute(session ? session->id() : std::string()) + "\" /></request>";
}

// A nameless product adds no row. A product whose releases are malformed also adds no row,
// although operation bits found before the bad release were already added to `flags`.
void summaryProductRow(const TiXmlElement& product, std::string& rows, int& flags) {
    Messages messages;
    const std::string name = attributeOrEmpty(&product, "name");
    if (name.empty())
        return;
    const std::string id = attributeOrEmpty(&product, "id");
    const std::string installed = attributeOrEmpty(&product, "current_version");
    ProductReleases releases;
    std::string site;
    if (!readReleases(product, installed, releases, site, flags))
        return;

    std::string row = "<tr>\n          <th>";
    if (!installed.empty()) {
        std::string release = html_text::escapeHtml(name);
        if (!releases.installedCodename.empty())
            release += " " + html_text::escapeHtml(releases.installedCodename);
        row += "<div class=\"product\">" + productIconImage(id, true) + html_text::isolated(release) +
               " <span>" + messages.getMessage("web_product_version") + " " +
               html_text::isolated(html_text::escapeHtml(installed));
    } else {
        // A product that is not installed always enables install, even when it offers no upgrade
        // release.
        flags |= installOrUpgrade;
        row += "<div class=\"product disabled\">" + productIconImage(id, false) +
               html_text::isolated(html_text::escapeHtml(name)) + " <span class=\"status\">" +
               messages.getMessage("web_product_not_installed");
    }
    row += "</span></div></th>\n          <td>";
    if (releases.upgrade.known() || releases.update.known()) {
        row += "<span class=\"note\">" + messages.getMessage("web_product_upgrade_avail") + "</span>";
        if (releases.upgrade.known())
            row += offerText(name, releases.upgrade);
        if (releases.upgrade.known() && releases.update.known())
            row += "<br />";
        if (releases.update.known())
            row += offerText(name, releases.update);
    }
    // The line break is added only when an offer line comes before the note.
    if (releases.installedUpdate) {
        if (releases.upgrade.known() || releases.update.known())
            row += "<br />";
        row += "<span class=\"note\">" + messages.getMessage("web_product_update_avail") + "</span>";
    }
    const std::string siteAddress = html_text::webAddressAttribute(site);
    // The product site link is shown only for products that are not installed.
    if (installed.empty() && !siteAddress.empty())
        row += "<a href=\"" + siteAddress + "\" target=\"_blank\">" +
               messages.getMessage("web_product_details") + "</a>";
    rows += row + "</td>\n        </tr>";
}

void summaryProductRows(const TiXmlElement& products, std::string& rows, int& flags) {
    for (const TiXmlElement* product = products.FirstChildElement("product"); product;
         product = product->NextSiblingElement("product"))
        summaryProductRow(*product, rows, flags);
}

// The gate comes first and then one exchange with the back end. Its status decides between the
// self-upgrade notice and the product rows; both paths end in the same template.
void summaryPage(httpd_arg* arg) {
    if (!access_gate::checkAccess(arg))
        return;
    Messages messages;
    TemplateVariables variables;
    PageExchange exchange;
    exchangeWithBackend(arg, releasesListRequest(), nullptr, exchange);
    // A redirected exchange has already answered the request, so nothing more is written.
    if (exchange.redirected())
        return;
    int flags = 0;
    std::string rows;
    // Here `flags` stays 0, so setOperationVariables disables every operation while the refresh
    // waits for the self-upgrade.
    if (exchange.status == "prepare_self_upgrade" || exchange.status == "start_self_upgrade") {
        exchange.warnings.push_back(autoRefreshNotice(
            exchange.status == "prepare_self_upgrade" ? "web_selfupgrade_prepare" : "web_selfupgrade_ready"));
        variables["meta_refresh"] = metaRefresh("/summary.html");
    } else if (exchange.hasPageData()) {
        const TiXmlElement* products = firstElementNamed(exchange.answer, "products");
        if (products)
            summaryProductRows(*products, rows, flags);
        // Having no rows at all, whether the products element is missing or every product was
        // skipped, yields a warning naming the operating system.
        if (!rows.empty()) {
            variables["web_products_summary"] = messages.getMessage("web_products_summary");
        } else {
            std::ostringstream system;
            system << Opsys();
            exchange.warnings.push_back(
                messages.format("web_releases_no_avail", html_text::escapeHtml(system.str())));
        }
    }
    // Runs on every path, so the operation links always get either a link or a disabled status.
    setOperationVariables(variables, flags);
    variables["products_summary"] = rows;
    setVersionVariable(variables);
    renderMessages(variables, exchange);
    sendTemplatePage(arg, "templates/summary.html", variables);
}

} // namespace summary_page
