/*
 * Builds the three component pages from one handler, which picks a row of page_kinds by the page
 * kind. componentsPage hands exchangeWithBackend both the plain request for the row's command and
 * componentsPost, which turns the posted form into one "component_selection" request. The answer's
 * top-level elements are read three ways: products and their nested components become a JSON
 * object for the page script, dependency components fill comma-separated lists, and a
 * "reinstall_old_patch" element asks for the old patch confirmation. All of it becomes template
 * variables of templates/components.html, together with the session's CSRF token.
 */
#include "web_ui/ComponentsPage.h"

#include "common/runtime/Messages.h"
#include "common/runtime/error.h"
#include "common/runtime/tinybind.h"
#include "common/runtime/util.h"
#include "web_ui/AccessGate.h"
#include "web_ui/HtmlText.h"
#include "web_ui/PageRequest.h"

#include <boost/algorithm/string/join.hpp>
#include <tinyxml.h>

#include <cstring>
#include <vector>

namespace {

// What tells the three pages apart.
struct PageKind {
    const char* command;
    const char* introKey;
    bool backButtonShown;
    const char* headerClass;
    const char* cancelKey;
    const char* cancelConfirmKey;
    // Copied as is into the template variable "show_legend", so it holds "yes" or "no". updateMode
    // and updateByDefault below are likewise the script literals "true" or "false", copied
    // unchanged.
    const char* showLegend;
    bool showLegendUpdates;
    const char* captionKey;
    const char* updateMode;
    const char* updateByDefault;
};

// Indexed by the integer value of ComponentsPageKind, so the rows must stay in the order select,
// update, add. The update and add rows send the same command and differ only in texts, legend,
// back button and the two script flags.
const PageKind page_kinds[] = {
    {"get_components_list", "web_short_or_intro", true, "install_upgrade_product", "web_cancel_installation",
     "web_iup_cancel_confirm", "yes", true, "web_components_intro", "false", "true"},
    {"get_components_for_update", "web_update_components_intro", false, "update_components",
     "web_cancel_updating", "web_uc_cancel_confirm", "no", false, "web_components_update", "true", "true"},
    {"get_components_for_update", "web_add_components_intro", false, "add_remove_components",
     "web_cancel_modifying", "web_ac_cancel_confirm", "yes", false, "web_components_add", "false", "false"},
};

// The form's buffers.
const size_t product_list_size = 1024;
const size_t component_list_size = 2046;
const size_t state_size = 64;
const size_t old_patch_field_size = 1024;

std::string quoted(const TiXmlElement* element, const char* name) {
    return util::js_string(attributeOrEmpty(element, name));
}

// A name or description of the source, cut as the page's other texts are: the page holds it whole.
std::string quotedText(const TiXmlElement* element, const char* name) {
    return util::js_string(html_text::shownText(attributeOrEmpty(element, name)));
}

// A bare JSON true or false, never quoted, so the script sees a boolean.
std::string flag(const TiXmlElement* element, const char* name) {
    return attributeIsTrue(element, name) ? "true" : "false";
}

// Declared ahead because groupItem and radioGroupItem call it for their children, so groups can
// nest inside groups to any depth.
std::string itemsOf(const TiXmlElement* parent);

// One component as a JSON object on its own line. Its name comes from the "description" attribute,
// and each flag is attributeIsTrue of the attribute named beside its key.
std::string componentItem(const TiXmlElement* component) {
    return "    { \"type\": \"component\", \"id\": " + quoted(component, "id") +
           ", \"name\": " + quotedText(component, "description") +
           ", \"action\": " + quoted(component, "action") +
           ", \"installed\": " + flag(component, "installed") +
           ", \"required\": " + flag(component, "required") +
           ", \"uninstallSupport\": " + flag(component, "uninstall_support") +
           ", \"markedForInstall\": " + flag(component, "markedForInstall") +
           ", \"markedForRemove\": " + flag(component, "markedForRemove") + "}";
}

// A group takes its id from the "name" attribute, unlike a component, and holds its children's
// entries in "components".
std::string groupItem(const TiXmlElement* group) {
    return "  { \"type\": \"group\", \"id\": " + quoted(group, "name") +
           ", \"name\": " + quotedText(group, "description") + ", \"components\": [\n" + itemsOf(group) +
           "  ]\n  }";
}

// An "alternative_components" element becomes a "radiogroup", which also carries its "selected"
// flag.
std::string radioGroupItem(const TiXmlElement* group) {
    return "   { \"type\": \"radiogroup\", \"id\": " + quoted(group, "name") +
           ", \"name\": " + quotedText(group, "description") + ", \"selected\": " + flag(group, "selected") +
           ", \"components\": [\n" + itemsOf(group) + "  ]\n   }";
}

// The entries of the child elements, joined by ",\n"; elements of other names add nothing.
std::string itemsOf(const TiXmlElement* parent) {
    // A parent with no matching children gives an empty string, so its "components" array is
    // written empty.
    std::vector<std::string> items;
    for (const TiXmlElement* child = parent->FirstChildElement(); child;
         child = child->NextSiblingElement()) {
        if (child->ValueStr() == "component")
            items.push_back(componentItem(child));
        else if (child->ValueStr() == "group")
            items.push_back(groupItem(child));
        else if (child->ValueStr() == "alternative_components")
            items.push_back(radioGroupItem(child));
    }
    return boost::algorithm::join(items, ",\n");
}

std::string productEntry(const TiXmlElement* product) {
    std::vector<std::string> items;
    // Each "components" child adds its entries, and one with none is skipped so the join leaves no
    // stray ",\n". With two such children where only the second has entries, the array holds just
    // the second's.
    for (const TiXmlElement* components = product->FirstChildElement("components"); components;
         components = components->NextSiblingElement("components")) {
        const std::string entries = itemsOf(components);
        if (!entries.empty())
            items.push_back(entries);
    }
    return quoted(product, "id") + ": {\n" + " \"name\": " + quotedText(product, "name") + ",\n" +
           " \"uninstall\": " + flag(product, "uninstall_support") + ",\n" + " \"components\": [\n" +
           boost::algorithm::join(items, ",\n") + " ]\n" + "}\n";
}

// The JSON object of every product of the answer's top-level "products" elements. Its texts are script
// strings of HTML text, so the object cannot end the element that holds it.
std::string productsConfig(const TiXmlElement* answer) {
    std::vector<std::string> entries;
    // The answer is taken as the first top-level element, and it and its siblings are walked. A
    // null answer gives just "{\n}".
    for (const TiXmlElement* top = answer; top; top = top->NextSiblingElement()) {
        if (top->ValueStr() != "products")
            continue;
        for (const TiXmlElement* product = top->FirstChildElement("product"); product;
             product = product->NextSiblingElement("product"))
            entries.push_back(productEntry(product));
    }
    return "{\n" + boost::algorithm::join(entries, ",\n") + "}";
}

const TiXmlElement* firstTopLevel(const TiXmlElement* answer, const char* name) {
    for (const TiXmlElement* top = answer; top; top = top->NextSiblingElement())
        if (top->ValueStr() == name)
            return top;
    return nullptr;
}

// The components the back end adds, removes, may not remove or finds conflicting, one list each.
void setDependencyLists(const TiXmlElement* answer, TemplateVariables& variables) {
    // Each pair maps a component "type" written by the back end to the template variable that
    // lists those components.
    static const std::pair<const char*, const char*> lists[] = {
        {"install", "dependencies_also_add_list"},
        {"remove", "dependencies_also_remove_list"},
        {"denied-remove", "dependencies_denied_remove_list"},
        {"conflict", "dependencies_conflict_list"},
    };
    const TiXmlElement* info = firstTopLevel(answer, "dependencies_info");
    if (!info)
        return;
    for (const auto& list : lists) {
        std::vector<std::string> descriptions;
        // Each list rescans all components, taking those of its type that have a description. Two
        // "install" components described A and B give dependencies_also_add_list "A, B", each
        // escaped and isolated in its own direction.
        for (const TiXmlElement* component = info->FirstChildElement("component"); component;
             component = component->NextSiblingElement("component")) {
            const std::string description = attributeOrEmpty(component, "description");
            if (!description.empty() && attributeOrEmpty(component, "type") == list.first)
                descriptions.push_back(html_text::isolated(html_text::escapeHtml(description)));
        }
        // A list with no components leaves its variable unset, and the warning flag is set only
        // once some list has an entry.
        if (descriptions.empty())
            continue;
        variables[list.second] = boost::algorithm::join(descriptions, ", ");
        variables["show_dependencies_warning"] = "yes";
    }
}

bool needsOldPatchConfirmation(const TiXmlElement* answer) {
    const TiXmlElement* question = firstTopLevel(answer, "reinstall_old_patch");
    // True only when the element exists and its "needs_confirm" attribute reads as true through
    // util::to_bool.
    return question && util::to_bool(attributeOrEmpty(question, "needs_confirm"));
}

void setKindVariables(const PageKind& kind, TemplateVariables& variables) {
    Messages messages;
    variables["select_components_intro"] = messages.getMessage(kind.introKey);
    // An empty value shows the back button, and only the select row has it.
    variables["back_button_hidden"] = kind.backButtonShown ? "" : "hidden";
    variables["header_class"] = kind.headerClass;
    variables["web_cancel_something"] = messages.getMessage(kind.cancelKey);
    variables["cancel_confirm"] = confirmationAttribute(kind.cancelConfirmKey);
    variables["show_legend"] = kind.showLegend;
    // Only the select row sets show_legend_updates; the others leave it unset.
    if (kind.showLegendUpdates)
        variables["show_legend_updates"] = "yes";
}

std::string getRequestOf(const PageKind& kind) {
    TiXmlDocument document;
    startRequest(document, kind.command);
    return requestText(document);
}

} // namespace

std::string componentsPost(httpd_arg* arg) {
    TiXmlDocument document;
    TiXmlElement* request = startRequest(document, "component_selection");
    // A non-empty mark field shows the page offered the old patch question. Only then is the
    // decision sent, with confirm "true" exactly when force_old_patch is "true".
    if (!formField(arg, "force_old_patch_mark", old_patch_field_size).empty()) {
        const bool confirm = formField(arg, "force_old_patch", old_patch_field_size) == "true";
        tinybind::appendElement(*request, "reinstall_old_patch")
            ->SetAttribute("confirm", confirm ? "true" : "false");
    }
    TiXmlElement* products = tinybind::appendElement(*request, "products");
    for (const std::string& productId :
         util::split_quoted(formField(arg, "product_list", product_list_size))) {
        TiXmlElement* product = tinybind::appendElement(*products, "product");
        product->SetAttribute("id", productId);
        TiXmlElement* components = tinybind::appendElement(*product, "components");
        // The field "<product>_components" lists the component ids drawn for that product. Each
        // component's state is read from "<product>_<component>".
        const std::string drawn = formField(arg, productId + "_components", component_list_size);
        for (const std::string& componentId : util::split_quoted(drawn)) {
            const std::string state = formField(arg, productId + "_" + componentId, state_size);
            // A component with an empty state is left out. For product p listing c1 and c2, with
            // p_c1 "install" and p_c2 empty, only c1 is sent. A product with no states still gets
            // an empty components element.
            if (state.empty())
                continue;
            TiXmlElement* component = tinybind::appendElement(*components, "component");
            component->SetAttribute("id", componentId);
            component->SetAttribute("state", state);
        }
    }
    return requestBackend(requestText(document));
}

void componentsPage(httpd_arg* arg, ComponentsPageKind pageKind) {
    if (!access_gate::checkAccess(arg))
        return;
    const PageKind& kind = page_kinds[static_cast<int>(pageKind)];
    PageExchange exchange;
    exchangeWithBackend(arg, getRequestOf(kind), componentsPost, exchange);
    if (exchange.redirected())
        return;

    TemplateVariables variables;
    setVersionVariable(variables);
    // The dependency lists are read only for a "warning" status; otherwise their variables stay
    // unset.
    if (exchange.status == "warning")
        setDependencyLists(exchange.answer, variables);
    setKindVariables(kind, variables);
    variables["var_products_config"] = productsConfig(exchange.answer);
    variables["var_updateComponentsMode"] = kind.updateMode;
    variables["var_updateComponentsByDefault"] = kind.updateByDefault;
    // Without page data the caption is left out and the submit button gets "disabled".
    if (exchange.hasPageData())
        variables["web_components_caption"] = Messages().getMessage(kind.captionKey);
    else
        variables["allow_submit"] = "disabled";
    variables["show_unsafe_patch_confirm"] = needsOldPatchConfirmation(exchange.answer) ? "yes" : "no";
    // Escaped for use inside an HTML attribute.
    variables["csrf_token"] = html_text::escapeAttribute(access_gate::getCsrfToken());
    renderMessages(variables, exchange);

    sendTemplatePage(arg, "templates/components.html", variables);
}

void selectComponentsPage(httpd_arg* arg) {
    componentsPage(arg, ComponentsPageKind::select);
}

void updateComponentsPage(httpd_arg* arg) {
    componentsPage(arg, ComponentsPageKind::update);
}

void addComponentsPage(httpd_arg* arg) {
    componentsPage(arg, ComponentsPageKind::add);
}
