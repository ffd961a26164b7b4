/*
 * Builds the wizard page where the administrator picks products, releases and installation types,
 * and turns the posted form into a product_selection request for the back end. productsPage asks
 * the back end for the release list through exchangeWithBackend, which uses productsPost when a
 * form was posted. Each "product" element in the answer then goes through productRow, which
 * gathers its releases with collectReleases and picks one with defaultRelease. productCell and
 * releasesTable render that product, and the rows are appended to the shared "products_list"
 * variable. The field names written here (rel_, itypes_, preview_, selected_products) are the ones
 * productsPost reads back.
 */
#include "web_ui/ProductsPage.h"

#include "common/runtime/Messages.h"
#include "common/runtime/error.h"
#include "common/runtime/tinybind.h"
#include "common/runtime/util.h"
#include "web_ui/AccessGate.h"
#include "web_ui/HtmlText.h"
#include "web_ui/PageRequest.h"
#include "web_ui/ReleaseVersions.h"
#include "web_ui/SummaryPage.h"

#include <boost/algorithm/string/join.hpp>
#include <tinyxml.h>

namespace products_page {

namespace {

using html_text::escapeAttribute;
using html_text::escapeHtml;
using html_text::escapeJsonString;
using html_text::isolated;

// The icon is drawn enabled only for an installed product, i.e. when `installed` is non-empty. The
// codename follows the name only when known, and the version line appears only for installed
// products.
std::string productCell(const std::string& id, const std::string& name, const std::string& installed,
                        const std::string& codename) {
    std::string cell = "<td><div class=\"product\">" + productIconImage(id, !installed.empty()) + "<b>" +
                       isolated(escapeHtml(name) + (codename.empty() ? "" : " " + escapeHtml(codename))) +
                       "</b>";
    if (!installed.empty())
        cell +=
            "<br />" + Messages().getMessage("web_product_version") + " " + isolated(escapeHtml(installed));
    return cell + "</div></td>\n";
}

// The field name "rel_<id>" is the one productsPost reads. The select always starts disabled, and
// is also hidden when the default release offers installation types, because releasesTable then
// shows its label as plain text.
std::string releaseSelect(const std::string& id, const std::vector<ReleaseRecord>& records, bool hidden) {
    std::string select = "<select name=\"rel_" + escapeAttribute(id) + "\" id=\"rels_" + escapeAttribute(id) +
                         "\" disabled" + (hidden ? " hidden" : "") + ">\n";
    releaseOptions(records, select);
    return select + "</select>";
}

// An installed product gets only an "upgrade to" select. Otherwise the install-version select
// appears, and when `types` is non-zero the table adds an installation-type select, a preview
// check box and a description row. The type select's options come from the JSON in its data-types
// attribute.
std::string releasesTable(const std::string& id, const std::vector<ReleaseRecord>& records,
                          const std::string& installed, size_t types) {
    Messages messages;
    std::string table = "<td><table class=\"releases\">\n";
    if (!installed.empty()) {
        table += "<tr><th>" + messages.getMessage("web_upgrade_to") + "</th><td>" +
                 releaseSelect(id, records, false) + "</td></tr>\n";
        return table + "</table></td>\n";
    }
    table += "<tr><th>" + messages.getMessage("web_install_version") + "</th><td>";
    // `types` is the default release's typeCount, so the visible text is that release's label and
    // its select stays hidden.
    if (types > 0)
        table += isolated(escapeHtml(releaseLabel(defaultRelease(records)))) + " ";
    table += releaseSelect(id, records, types > 0) + "</td></tr>\n";
    if (types > 0) {
        table += "<tr><th>" + messages.getMessage("web_installation_type") +
                 "</th><td><select name=\"itypes_" + escapeAttribute(id) + "\" id=\"itypes_" +
                 escapeAttribute(id) + "\" data-types=\"" + escapeAttribute(installationTypes(records)) +
                 "\" disabled></select></td><td><label>" +
                 "<input type=\"checkbox\" class=\"chbox\" value=\"true\" name=\"preview_" +
                 escapeAttribute(id) + "\" id=\"preview_" + escapeAttribute(id) + "\" disabled /> " +
                 messages.getMessage("web_preview_components") + "</label></td></tr>\n";
        // The element id "<id>_itypes_desc" ties this row to the product. It starts with a fixed
        // English text.
        table += "<tr><td colspan=\"3\" class=\"description\" dir=\"auto\" id=\"" + escapeAttribute(id) +
                 "_itypes_desc\">Install the most used components</td></tr>\n";
    }
    return table + "</table></td>\n";
}

// The hidden "customer_feedback_required" marker tells productsPost to send the feedback choice.
// An unticked box is not posted, so it is then sent as "false".
std::string feedbackBlock() {
    return "<label for=\"customer_feedback_enabled\">\n"
           "  <div class=\"customer_feedback_block\">\n"
           "    <input type=\"hidden\" name=\"customer_feedback_required\" value=\"1\" />\n"
           "    <input type=\"checkbox\" id=\"customer_feedback_enabled\" name=\"customer_feedback_enabled\" "
           "value=\"1\" checked /> " +
           Messages().getMessage("web_customer_feedback") +
           "\n"
           "  </div>\n"
           "</label><br/>\n";
}

} // namespace

// The name wins over the version, and a display tag is appended in parentheses; e.g. name empty,
// version "2.1", tag "beta" gives "2.1 (beta)".
std::string releaseLabel(const ReleaseRecord& record) {
    std::string label = record.name.empty() ? record.version : record.name;
    if (!record.displayTag.empty())
        label += " (" + record.displayTag + ")";
    return label;
}

const ReleaseRecord& defaultRelease(const std::vector<ReleaseRecord>& records) {
    const ReleaseRecord* best = &records.front();
    for (const ReleaseRecord& record : records) {
        if (record.selected)
            return record;
        if (release_versions::compare(record.version, best->version) > 0)
            best = &record;
    }
    return *best;
}

// Exactly one option is marked selected, found by comparing addresses with the chosen record, so
// identical records cannot both be selected.
void releaseOptions(const std::vector<ReleaseRecord>& records, std::string& out) {
    const ReleaseRecord& chosen = defaultRelease(records);
    for (const ReleaseRecord& record : records)
        out += "                    <option value=\"" + escapeAttribute(record.id) + "\"" +
               (&record == &chosen ? " selected=\"\"" : "") + " dir=\"auto\">" +
               escapeHtml(releaseLabel(record)) + "</option>\n";
}

// Releases missing id, version or codename are skipped. With an installed version, only strictly
// newer releases are kept, and each equal one sets the codename, so the last equal one wins. E.g.
// installed "2.0" with releases 1.0, 2.0, 3.0 keeps only 3.0 and takes 2.0's codename.
std::vector<ReleaseRecord> collectReleases(const TiXmlElement& releases, const std::string& installedVersion,
                                           std::string& installedCodename) {
    std::vector<ReleaseRecord> records;
    for (const TiXmlElement* release = releases.FirstChildElement("release"); release;
         release = release->NextSiblingElement("release")) {
        if (!release->Attribute("id") || !release->Attribute("version") || !release->Attribute("codename"))
            continue;
        ReleaseRecord record;
        record.version = release->Attribute("version");
        if (!installedVersion.empty()) {
            const int order = release_versions::compare(record.version, installedVersion);
            if (order == 0)
                installedCodename = release->Attribute("codename");
            if (order <= 0)
                continue;
        }
        record.id = release->Attribute("id");
        record.name = attributeOrEmpty(release, "name");
        record.displayTag = attributeOrEmpty(release, "display_tag");
        record.selected = attributeIsTrue(release, "selected");
        const TiXmlElement* types = release->FirstChildElement("installation_types");
        // Installation types are read only when nothing is installed; upgrades never offer them.
        for (const TiXmlElement* type = types && installedVersion.empty() ? types->FirstChildElement("type")
                                                                          : nullptr;
             type; type = type->NextSiblingElement("type")) {
            // Skipping a type that lacks either attribute keeps typeNames and typeDescriptions the
            // same length, which typeCount and installationTypes rely on.
            if (!type->Attribute("name") || !type->Attribute("description"))
                continue;
            record.typeNames.push_back(type->Attribute("name"));
            record.typeDescriptions.push_back(type->Attribute("description"));
        }
        records.push_back(record);
    }
    return records;
}

// Releases without types are left out, and no records give "{}". Descriptions pass through
// shownText. E.g. release "r1" with one type gives {"r1": [<pair of name and description>]}.
std::string installationTypes(const std::vector<ReleaseRecord>& records) {
    std::vector<std::string> releases;
    for (const ReleaseRecord& record : records) {
        if (record.typeCount() == 0)
            continue;
        std::vector<std::string> types;
        for (size_t i = 0; i < record.typeCount(); ++i)
            types.push_back(html_text::jsonArray(
                {record.typeNames[i], html_text::shownText(record.typeDescriptions[i])}));
        releases.push_back("\"" + escapeJsonString(record.id) + "\": [" +
                           boost::algorithm::join(types, ", ") + "]");
    }
    return "{" + boost::algorithm::join(releases, ", ") + "}";
}

// A product without a name or id is dropped, and so is one with no usable release (e.g. all
// releases no newer than the installed one). Several "releases" elements are merged in order.
void productRow(const TiXmlElement& product, TemplateVariables& variables) {
    const std::string installed = attributeOrEmpty(&product, "current_version");
    const std::string name = attributeOrEmpty(&product, "name");
    const std::string id = attributeOrEmpty(&product, "id");
    if (name.empty() || id.empty())
        return;
    std::string codename;
    std::vector<ReleaseRecord> records;
    for (const TiXmlElement* releases = product.FirstChildElement("releases"); releases;
         releases = releases->NextSiblingElement("releases")) {
        const std::vector<ReleaseRecord> more = collectReleases(*releases, installed, codename);
        records.insert(records.end(), more.begin(), more.end());
    }
    if (records.empty())
        return;
    // The default release's type count decides both the row's layout and whether the product's
    // check box starts disabled.
    const size_t types = defaultRelease(records).typeCount();
    // operator[] creates the entry when absent; rows are appended in product order.
    std::string& list = variables["products_list"];
    // The box posts the id as a word of "selected_products".
    list += "<tr id=\"row_" + escapeAttribute(id) +
            "\">\n<td><input type=\"checkbox\" class=\"chbox product-choice\" value=\"" +
            escapeAttribute(id) + "\" id=\"checker_" + escapeAttribute(id) + "\" data-word=\"" +
            escapeAttribute(util::quote_word(id)) + "\"" +
            (attributeIsTrue(&product, "selected") ? " checked" : "") + (types > 0 ? " disabled" : "") +
            " /></td>\n";
    list += productCell(id, name, installed, codename);
    list += releasesTable(id, records, installed, types) + "</tr>\n";
}

// Products lacking any of the five needed attributes are skipped; the intro and closing texts are
// still emitted. The notice is appended, not assigned.
void bestWithNotice(const TiXmlElement& info, TemplateVariables& variables) {
    Messages messages;
    std::string notice = "              <div class=\"msg-warning\">\n                <p>\n" +
                         messages.getMessage("web_bestwith_intro") + "</p>\n              <ul>\n";
    for (const TiXmlElement* product = info.FirstChildElement("product"); product;
         product = product->NextSiblingElement("product")) {
        const TiXmlElement* with = product->FirstChildElement("bestwith");
        if (!product->Attribute("description") || !product->Attribute("version") || !with ||
            !with->Attribute("description") || !with->Attribute("version") || !with->Attribute("instead_of"))
            continue;
        // Escaped once and reused for both the "works better with" and "instead of" lines.
        const std::string description = escapeHtml(with->Attribute("description"));
        notice += "                  <li>" +
                  isolated(escapeHtml(product->Attribute("description")) + " v." +
                           escapeHtml(product->Attribute("version"))) +
                  messages.getMessage("web_works_better") +
                  isolated(description + " v." + escapeHtml(with->Attribute("version"))) + ".<br />" +
                  messages.getMessage("web_instead_of") +
                  isolated(description + " v." + escapeHtml(with->Attribute("instead_of"))) + "</li>\n";
    }
    notice += "                </ul>\n                " + messages.getMessage("web_bestwith_outtro") +
              "\n              </div>\n";
    variables["bestwith_notice"] += notice;
}

// Each id in selected_products is a quoted word split by util::split_quoted; a product with no
// posted release is left out. The numbers passed to formField are the largest accepted field
// sizes.
std::string productsPost(httpd_arg* arg) {
    TiXmlDocument document;
    TiXmlElement* request = startRequest(document, "product_selection");
    TiXmlElement* products = tinybind::appendElement(*request, "products");
    // The feedback attribute is sent only when the page carried the feedback block's marker.
    if (formField(arg, "customer_feedback_required", 1024) == "1")
        products->SetAttribute("customer_feedback_enabled",
                               formField(arg, "customer_feedback_enabled", 1024) == "1" ? "true" : "false");
    bool typeChosen = false;
    for (const std::string& id : util::split_quoted(formField(arg, "selected_products", 1024))) {
        const std::string release = formField(arg, "rel_" + id, 64);
        if (release.empty())
            continue;
        TiXmlElement* product = tinybind::appendElement(*products, "product");
        product->SetAttribute("id", id);
        product->SetAttribute("release_id", release);
        const std::string type = formField(arg, "itypes_" + id, 64);
        if (!type.empty()) {
            product->SetAttribute("installation_type", type);
            typeChosen = true;
        }
        product->SetAttribute("customize", formField(arg, "preview_" + id, 16) == "true" ? "true" : "false");
    }
    // Choosing any installation type switches the request's command value to
    // installation_type_selection.
    if (typeChosen)
        request->FirstChildElement("command")->SetAttribute("value", "installation_type_selection");
    return requestBackend(requestText(document));
}

// Stops when access is refused or the exchange redirected. The page is filled only when the
// exchange has page data, and the template is sent in every other case.
void productsPage(httpd_arg* arg, Mode mode) {
    if (!access_gate::checkAccess(arg))
        return;
    Messages messages;
    TemplateVariables variables;
    PageExchange exchange;
    exchangeWithBackend(arg, summary_page::releasesListRequest(), productsPost, exchange);
    if (exchange.redirected())
        return;
    if (exchange.hasPageData()) {
        // The "best with" notice is looked for only in a warning answer.
        const TiXmlElement* info =
            exchange.status == "warning" ? firstElementNamed(exchange.answer, "bestwith_info") : nullptr;
        if (info)
            bestWithNotice(*info, variables);
        const TiXmlElement* products = firstElementNamed(exchange.answer, "products");
        const bool feedback = attributeIsTrue(products, "customer_feedback_required");
        bool anyProduct = false;
        for (const TiXmlElement* product = products ? products->FirstChildElement("product") : nullptr;
             product; product = product->NextSiblingElement("product")) {
            anyProduct = true;
            productRow(*product, variables);
        }
        // An empty list with products in the answer means every product was skipped, reported as
        // already installed. With no products at all, the list is reported empty.
        if (variables["products_list"].empty())
            exchange.warnings.push_back(messages.getMessage(anyProduct ? "web_products_allready_installed"
                                                                       : "releases_reporter_list_empty"));
        else
            variables["page_caption"] = messages.getMessage(
                mode == productsMode ? "web_select_products" : "web_select_installation_types");
        // The feedback block needs both the back end's flag and at least one product element.
        if (feedback && anyProduct)
            variables["customer_feedback_block"] = feedbackBlock();
    }
    variables["csrf_token"] = access_gate::getCsrfToken();
    variables["cancel_confirm"] = confirmationAttribute("web_iup_cancel_confirm");
    setVersionVariable(variables);
    renderMessages(variables, exchange);
    sendTemplatePage(arg, "templates/products.html", variables);
}

// Same page in products mode; only the caption differs from installationTypesPage.
void productsPage(httpd_arg* arg) {
    productsPage(arg, productsMode);
}

void installationTypesPage(httpd_arg* arg) {
    productsPage(arg, installationTypesMode);
}

} // namespace products_page
