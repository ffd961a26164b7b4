#include "web_ui/SettingsPage.h"

#include "common/runtime/Messages.h"
#include "common/runtime/error.h"
#include "common/runtime/tinybind.h"
#include "common/runtime/util.h"
#include "web_ui/AccessGate.h"
#include "web_ui/HtmlText.h"
#include "web_ui/PageReplies.h"
#include "web_ui/PageRequest.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using html_text::escapeAttribute;
using html_text::escapeHtml;
using html_text::isolated;

const char* const settings_request = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                                     "<request>  <command value=\"get_components_settings\" /></request>";
const size_t list_field_size = 1024;
const size_t setting_list_size = 2046;
// A value as long as any the page shows whole comes back whole, an untouched default included; the
// setting's own rules (its max-length) then judge it in the back end. A longer value is refused rather
// than cut, but for one the page itself showed cut and that comes back as shown.
const size_t value_field_size = html_text::shown_text_limit + 1;
// Holds any value the page shows cut as the browser sends it back, each line break as CR LF, and a byte
// more.
const size_t shown_cut_field_size = 2 * (html_text::shown_text_limit + 3) + 2;
const char* const ellipsis = "\u2026";
// "<product id>" and this: the check boxes among the product's settings. An unticked box is not posted
// and means "false".
const char* const check_box_list_suffix = "_checkboxes";

enum class Kind { text, password, checkbox, select, staticText, hidden, other };

Kind kindOf(const char* type) {
    static const char* const text_types[] = {"integer",     "string",    "float", "email",
                                             "domain-name", "host-name", "path",  "url"};
    for (const char* textType : text_types)
        if (std::strcmp(type, textType) == 0)
            return Kind::text;
    static const std::pair<const char*, Kind> other_types[] = {{"password", Kind::password},
                                                               {"boolean", Kind::checkbox},
                                                               {"enum", Kind::select},
                                                               {"static-text", Kind::staticText},
                                                               {"hidden", Kind::hidden}};
    for (const auto& entry : other_types)
        if (std::strcmp(type, entry.first) == 0)
            return entry.second;
    return Kind::other;
}

// The text of the last child with that tag that has text; false when none has.
bool lastChildText(const TiXmlElement* element, const char* tag, std::string& text) {
    bool found = false;
    for (const TiXmlElement* child = element->FirstChildElement(tag); child;
         child = child->NextSiblingElement(tag))
        if (const char* childText = child->GetText()) {
            text = childText;
            found = true;
        }
    return found;
}

// A select is drawn only when every choice has an id.
bool allChoicesHaveIds(const TiXmlElement* setting) {
    for (const TiXmlElement* choice = setting->FirstChildElement("choice"); choice;
         choice = choice->NextSiblingElement("choice"))
        if (!choice->Attribute("id"))
            return false;
    return true;
}

// Whether the setting is drawn as a control whose element id is its field name.
bool hasControl(const TiXmlElement* setting) {
    const char* type = setting->Attribute("type");
    if (!type || !setting->Attribute("id"))
        return false;
    const Kind kind = kindOf(type);
    return kind == Kind::text || kind == Kind::password || kind == Kind::checkbox ||
           (kind == Kind::select && allChoicesHaveIds(setting));
}

// One setting as the page shows it.
struct Field {
    std::string id;
    std::string fieldName; // "<product id>_<setting id>", the control's name and element id
    std::string name;
    std::string value;
    bool hasError = false;
    std::string error;
    bool errorOfSource = false;
};

// Draws settings into the page's variables.
class SettingsDrawer {
public:
    SettingsDrawer(TemplateVariables& variables, const std::string& productId)
        : variables(variables), productId(productId), html(variables["components_settings"]) {}

    // The settings and groups of a settings element, in order.
    void drawSettings(const TiXmlElement* settings) {
        for (const TiXmlElement* child = settings->FirstChildElement(); child;
             child = child->NextSiblingElement()) {
            if (child->ValueStr() == "setting")
                drawSetting(child);
            else if (child->ValueStr() == "group")
                drawSettings(child);
        }
    }

    // The ids of the product's check boxes, each a word.
    const std::string& checkBoxes() const { return checkBoxIds; }

    void drawSetting(const TiXmlElement* setting) {
        const char* type = setting->Attribute("type");
        if (!type || !setting->Attribute("id"))
            return;
        const Field field = fieldOf(setting);
        const Kind kind = kindOf(type);
        if (kind != Kind::staticText)
            variables["parameter_lists"] += escapeAttribute(util::quote_word(field.id) + " ");
        switch (kind) {
        case Kind::text:
            drawRow(field, textInput(field, "text", field.value));
            break;
        case Kind::password:
            drawRow(field, textInput(field, "password", ""));
            break;
        case Kind::checkbox:
            drawCheckBox(setting, field);
            break;
        case Kind::select:
            if (allChoicesHaveIds(setting))
                drawSelect(setting, field);
            break;
        case Kind::staticText:
            html += "<div class=\"label\"><span class=\"field-name\">" + isolated(escapeHtml(field.name)) +
                    "</span><span class=\"field-value\"><span class=\"param\">" +
                    isolated(escapeHtml(field.value)) + "</span></span></div>\n";
            break;
        case Kind::hidden:
            html += "<input type=\"hidden\" name=\"" + escapeAttribute(field.fieldName) + "\" value=\"" +
                    escapeAttribute(html_text::shownText(field.value)) + "\">\n";
            break;
        case Kind::other:
            break;
        }
    }

private:
    Field fieldOf(const TiXmlElement* setting) const {
        Field field;
        field.id = setting->Attribute("id");
        field.fieldName = productId + "_" + field.id;
        if (!lastChildText(setting, "name", field.name))
            field.name = field.id;
        field.value = attributeOrEmpty(setting, "value");
        field.hasError = setting->FirstChildElement("error") != nullptr;
        // A rejected value is marked with a message even when its setting has none.
        field.errorOfSource =
            field.hasError && lastChildText(setting, "error", field.error) && !field.error.empty();
        if (field.hasError && !field.errorOfSource)
            field.error = Messages().getMessage("web_param_value_rejected");
        return field;
    }

    // A value of the source longer than a page shows (a default) is cut as texts are; when it comes back
    // as shown, the form sends its whole instead (postedValue).
    static std::string textInput(const Field& field, const char* type, const std::string& value) {
        const std::string name = escapeAttribute(field.fieldName);
        return std::string("<input class=\"input-text\" type=\"") + type + "\" name=\"" + name + "\" id=\"" +
               name + "\" value=\"" + escapeAttribute(html_text::shownText(value)) + "\" dir=\"auto\">";
    }

    void drawRow(const Field& field, const std::string& control) {
        html += std::string("<div class=\"label") + (field.hasError ? " form-error" : "") +
                "\"><span class=\"field-name\">" + isolated(escapeHtml(field.name)) +
                "</span><span class=\"field-value\">" + control + "</span></div>\n";
        if (field.hasError)
            html += "<div class=\"form-error-description\">" +
                    (field.errorOfSource ? isolated(escapeHtml(field.error)) : escapeHtml(field.error)) +
                    "</div>\n";
    }

    // A check box; its nested settings follow it and are disabled while it is unticked.
    void drawCheckBox(const TiXmlElement* setting, const Field& field) {
        const TiXmlElement* nested = setting->FirstChildElement("settings");
        const std::string name = escapeAttribute(field.fieldName);
        std::string control = "<input class=\"chbox\" type=\"checkbox\" name=\"" + name + "\" id=\"" + name +
                              "\" value=\"true\"";
        if (field.value == "true")
            control += " checked=\"\"";
        if (nested) {
            std::vector<std::string> controls;
            addNestedControls(nested, controls);
            control += " data-disables=\"" + escapeAttribute(html_text::jsonArray(controls)) + "\"";
        }
        drawRow(field, control + ">");
        checkBoxIds += util::quote_word(field.id) + " ";
        if (nested)
            drawSettings(nested);
    }

    // The element ids of the nested controls, groups included; settings drawn without a control of
    // their own have no element to disable.
    void addNestedControls(const TiXmlElement* settings, std::vector<std::string>& controls) const {
        for (const TiXmlElement* child = settings->FirstChildElement(); child;
             child = child->NextSiblingElement()) {
            if (child->ValueStr() == "group")
                addNestedControls(child, controls);
            else if (child->ValueStr() == "setting" && hasControl(child))
                controls.push_back(productId + "_" + child->Attribute("id"));
        }
    }

    // A select; the nested settings of the chosen choice are shown, those of the others hidden.
    void drawSelect(const TiXmlElement* setting, const Field& field) {
        std::vector<std::pair<std::string, const TiXmlElement*>> nestedChoices;
        std::vector<std::string> nestedIds;
        std::string options;
        for (const TiXmlElement* choice = setting->FirstChildElement("choice"); choice;
             choice = choice->NextSiblingElement("choice")) {
            const std::string id = choice->Attribute("id");
            const TiXmlElement* choiceName = choice->FirstChildElement("name");
            const TiXmlText* text = choiceName ? tinybind::firstTextChild(choiceName) : nullptr;
            options += "<option value=\"" + escapeAttribute(id) + "\"" +
                       (field.value == id ? " selected=\"true\"" : "") + " dir=\"auto\">" +
                       escapeHtml(text ? text->ValueStr() : std::string()) + "</option>";
            if (const TiXmlElement* nested = choice->FirstChildElement("settings")) {
                nestedChoices.emplace_back(id, nested);
                nestedIds.push_back(id);
            }
        }
        const std::string name = escapeAttribute(field.fieldName);
        std::string control = "<select name=\"" + name + "\" id=\"" + name + "\"";
        if (!nestedIds.empty())
            control += " data-nested-choices=\"" + escapeAttribute(html_text::jsonArray(nestedIds)) + "\"";
        drawRow(field, control + ">" + options + "</select>");
        for (const auto& choice : nestedChoices) {
            html += "<div hidden id=\"" + escapeAttribute(field.fieldName + "_" + choice.first) + "\">\n";
            drawSettings(choice.second);
            html += "</div>\n";
        }
    }

    TemplateVariables& variables;
    const std::string productId;
    std::string& html;
    std::string checkBoxIds;
};

// The answer's first top-level "products" element, or null.
const TiXmlElement* productsOf(const TiXmlElement* answer) {
    for (const TiXmlElement* element = answer; element; element = element->NextSiblingElement())
        if (element->ValueStr() == "products")
            return element;
    return nullptr;
}

void drawComponents(const TiXmlElement* components, SettingsDrawer& drawer, std::string& html) {
    for (const TiXmlElement* component = components->FirstChildElement("component"); component;
         component = component->NextSiblingElement("component")) {
        const char* id = component->Attribute("id");
        const TiXmlElement* settings = component->FirstChildElement("settings");
        if (!id || !settings)
            continue;
        const std::string description = attributeOrEmpty(component, "description");
        html += "<fieldset><legend>" + isolated(escapeHtml(description.empty() ? id : description)) +
                "</legend>\n";
        drawer.drawSettings(settings);
        html += "</fieldset>\n";
    }
}

// Every product's settings; false when a product has no name (the error page is then sent).
bool drawProducts(httpd_arg* arg, const TiXmlElement* products, TemplateVariables& variables) {
    if (!products)
        return true;
    std::string& html = variables["components_settings"];
    for (const TiXmlElement* product = products->FirstChildElement("product"); product;
         product = product->NextSiblingElement("product")) {
        const char* name = product->Attribute("name");
        if (!name) {
            page_replies::sendInternalErrorPage(arg,
                                                Messages().getMessage("web_err_pl_responce_no_prodname"));
            return false;
        }
        const std::string id = attributeOrEmpty(product, "id");
        html += "<h3>" + isolated(escapeHtml(name)) + "</h3>\n";
        variables["product_list"] += escapeAttribute(util::quote_word(id) + " ");
        variables["parameter_lists"] +=
            "<input type=\"hidden\" name=\"" + escapeAttribute(id + "_parameters") + "\" value=\"";
        SettingsDrawer drawer(variables, id);
        if (const TiXmlElement* settings = product->FirstChildElement("settings")) {
            html += "<fieldset class=\"no-legend\">\n";
            drawer.drawSettings(settings);
            html += "</fieldset>\n";
        }
        if (const TiXmlElement* components = product->FirstChildElement("components"))
            drawComponents(components, drawer, html);
        variables["parameter_lists"] += "\">\n<input type=\"hidden\" name=\"" +
                                        escapeAttribute(id + check_box_list_suffix) + "\" value=\"" +
                                        escapeAttribute(drawer.checkBoxes()) + "\">\n";
    }
    return true;
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A text field drops the line breaks of its value, and a form sends those of a hidden field as CR LF.
std::string withoutLineBreaks(std::string text) {
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }),
               text.end());
    return text;
}

// The first setting with that id below the element, at any depth.
const TiXmlElement* findSetting(const TiXmlElement* parent, const std::string& id) {
    for (const TiXmlElement* child = parent->FirstChildElement(); child;
         child = child->NextSiblingElement()) {
        if (child->ValueStr() == "setting" && attributeOrEmpty(child, "id") == id)
            return child;
        if (const TiXmlElement* found = findSetting(child, id))
            return found;
    }
    return nullptr;
}

// The settings as the back end has them now, asked for when a posted value first needs them.
class BackendSettings {
public:
    // The product's setting; null when the back end has none to give.
    const TiXmlElement* setting(const std::string& productId, const std::string& id) {
        if (!asked) {
            asked = true;
            const std::string answerText = requestBackend(settings_request);
            std::string errorText;
            std::string status;
            if (parseBackendAnswer(answerText, errorText, status) &&
                (status == "ok" || status == "bad_values"))
                tinybind::parseText(answer, answerText);
        }
        const TiXmlElement* root = answer.RootElement();
        const TiXmlElement* products = root ? productsOf(root->FirstChildElement()) : nullptr;
        for (const TiXmlElement* product = products ? products->FirstChildElement("product") : nullptr;
             product; product = product->NextSiblingElement("product"))
            if (attributeOrEmpty(product, "id") == productId)
                return findSetting(product, id);
        return nullptr;
    }

private:
    bool asked = false;
    TiXmlDocument answer;
};

// Whether the posted value is the default as the page showed it, cut when it is long.
bool isShownDefault(const std::string& value, const std::string& whole) {
    return withoutLineBreaks(html_text::shownText(whole)) == withoutLineBreaks(value);
}

// The value the form sends for a setting, as it was posted. A default the page could only show cut comes
// back as it was shown when it was left as it is: its whole, as the back end has it, is sent then. Any
// other value longer than a field takes is refused, not cut.
std::string postedValue(httpd_arg* arg, const std::string& field, const std::string& productId,
                        const std::string& id, BackendSettings& backend) {
    std::string value;
    if (!formVariable(arg, field.c_str(), shown_cut_field_size, value))
        return std::string();
    // A value that filled the buffer may have been cut: compared with a default, it could look whole.
    if (value.size() + 1 >= shown_cut_field_size)
        throw FieldTooLong{value_field_size};
    // Only a value that may be a default shown cut needs the setting.
    const TiXmlElement* setting = endsWith(value, ellipsis) ? backend.setting(productId, id) : nullptr;
    if (const char* whole = setting ? setting->Attribute("value") : nullptr)
        if (isShownDefault(value, whole))
            return whole;
    if (value.size() >= value_field_size)
        throw FieldTooLong{value_field_size};
    return value;
}

} // namespace

void componentSettingsForm(const TiXmlElement* setting, TemplateVariables& variables,
                           const std::string& productId) {
    SettingsDrawer(variables, productId).drawSetting(setting);
}

std::string componentParamsPost(httpd_arg* arg) {
    TiXmlDocument document;
    TiXmlElement* request = startRequest(document, "set_component_params");
    TiXmlElement* products = tinybind::appendElement(*request, "products");
    BackendSettings backend;
    for (const std::string& productId : util::split_quoted(formField(arg, "product_list", list_field_size))) {
        TiXmlElement* product = tinybind::appendElement(*products, "product");
        product->SetAttribute("id", productId);
        TiXmlElement* settings = tinybind::appendElement(*product, "settings");
        const std::vector<std::string> checkBoxes =
            util::split_quoted(formField(arg, productId + check_box_list_suffix, setting_list_size));
        for (const std::string& id :
             util::split_quoted(formField(arg, productId + "_parameters", setting_list_size))) {
            std::string value = postedValue(arg, productId + "_" + id, productId, id, backend);
            if (value.empty() && std::find(checkBoxes.begin(), checkBoxes.end(), id) != checkBoxes.end())
                value = "false";
            TiXmlElement* setting = tinybind::appendElement(*settings, "setting");
            setting->SetAttribute("id", id);
            setting->SetAttribute("value", value);
        }
    }
    return requestBackend(requestText(document));
}

void componentParamsPage(httpd_arg* arg) {
    if (!access_gate::checkAccess(arg))
        return;
    PageExchange exchange;
    exchangeWithBackend(arg, settings_request, componentParamsPost, exchange);
    if (exchange.redirected())
        return;
    TemplateVariables variables;
    setVersionVariable(variables);
    if (!drawProducts(arg, productsOf(exchange.answer), variables))
        return;
    Messages messages;
    if (!exchange.hasPageData()) {
        variables["allow_submit"] = "disabled";
    } else {
        variables["web_params_caption"] = messages.getMessage("web_components_params");
        variables["web_params_note"] = messages.getMessage("web_params_note");
    }
    variables["cancel_confirm"] = confirmationAttribute("web_install_cancel_confirm");
    variables["csrf_token"] = escapeAttribute(access_gate::getCsrfToken());
    renderMessages(variables, exchange);
    sendTemplatePage(arg, "templates/settings.html", variables);
}
