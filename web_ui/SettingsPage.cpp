#include "web_ui/SettingsPage.h"

#include "common/runtime/Messages.h"
#include "common/runtime/error.h"
#include "common/runtime/tinybind.h"
#include "common/runtime/util.h"
#include "web_ui/AccessGate.h"
#include "web_ui/HtmlText.h"
#include "web_ui/PageReplies.h"
#include "web_ui/PageRequest.h"

#include <boost/algorithm/string/replace.hpp>
#include <tinyxml.h>

#include <cstring>
#include <vector>

namespace {

using html_text::escapeAttribute;
using html_text::escapeHtml;
using html_text::escapeScriptString;

const char* const settings_request = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                                     "<request>  <command value=\"get_components_settings\" /></request>";
const size_t list_field_size = 1024;
const size_t value_field_size = 2046;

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
            html += "<div class=\"label\"><span class=\"field-name\">" + escapeHtml(field.name) +
                    "</span><span class=\"field-value\"><span class=\"param\">" + escapeHtml(field.value) +
                    "</span></span></div>\n";
            break;
        case Kind::hidden:
            html += "<input type=\"hidden\" name=\"" + escapeAttribute(field.fieldName) + "\" value=\"" +
                    escapeAttribute(field.value) + "\">\n";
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
        lastChildText(setting, "error", field.error);
        // A rejected value is marked even when its setting has no error message.
        field.hasError = setting->FirstChildElement("error") != nullptr;
        return field;
    }

    static std::string textInput(const Field& field, const char* type, const std::string& value) {
        const std::string name = escapeAttribute(field.fieldName);
        return std::string("<input class=\"input-text\" type=\"") + type + "\" name=\"" + name + "\" id=\"" +
               name + "\" value=\"" + escapeAttribute(value) + "\">";
    }

    void drawRow(const Field& field, const std::string& control) {
        html += std::string("<div class=\"label") + (field.hasError ? " form-error" : "") +
                "\"><span class=\"field-name\">" + escapeHtml(field.name) +
                "</span><span class=\"field-value\">" + control + "</span></div>\n";
        if (field.hasError)
            html += "<div class=\"form-error-description\">" + escapeHtml(field.error) + "</div>\n";
    }

    static std::string handlerName(const Field& field) {
        return "handleClick_" + html_text::scriptIdentifier(field.fieldName);
    }

    // The element of a field, in script code.
    static std::string elementById(const std::string& fieldName) {
        return "document.getElementById('" + escapeScriptString(fieldName) + "')";
    }

    // A check box; its nested settings follow it and are disabled while it is unticked.
    void drawCheckBox(const TiXmlElement* setting, const Field& field) {
        const TiXmlElement* nested = setting->FirstChildElement("settings");
        const std::string name = escapeAttribute(field.fieldName);
        std::string control = "<input class=\"chbox\" type=\"checkbox\" name=\"" + name + "\" id=\"" + name +
                              "\" value=\"true\"";
        if (field.value == "true")
            control += " checked=\"\"";
        if (nested)
            control += " onclick=\"" + handlerName(field) + "(this)\"";
        drawRow(field, control + ">");
        if (!nested)
            return;
        std::string& code = variables["checking_code"];
        code += "function " + handlerName(field) +
                "(ctl)\n{\n\tif(ctl.checked) { dstatus = false; } else { dstatus = true }\n\n";
        addDisablingLines(nested, code);
        code += "}\n";
        variables["initial_recheck_code"] +=
            "\t" + handlerName(field) + "(" + elementById(field.fieldName) + ");\n";
        drawSettings(nested);
    }

    // One line per nested control, groups included; settings drawn without a control of their own
    // have no element to disable.
    void addDisablingLines(const TiXmlElement* settings, std::string& code) const {
        for (const TiXmlElement* child = settings->FirstChildElement(); child;
             child = child->NextSiblingElement()) {
            if (child->ValueStr() == "group")
                addDisablingLines(child, code);
            else if (child->ValueStr() == "setting" && hasControl(child))
                code +=
                    "\t" + elementById(productId + "_" + child->Attribute("id")) + ".disabled = dstatus;\n";
        }
    }

    // A select; the nested settings of the chosen choice are shown, those of the others hidden.
    void drawSelect(const TiXmlElement* setting, const Field& field) {
        const std::string name = escapeAttribute(field.fieldName);
        const std::string handler = handlerName(field) + "()";
        std::string control = "<select name=\"" + name + "\" id=\"" + name + "\" onclick=\"" + handler +
                              "\" onchange=\"" + handler + "\">";
        std::vector<std::pair<std::string, const TiXmlElement*>> nestedChoices;
        for (const TiXmlElement* choice = setting->FirstChildElement("choice"); choice;
             choice = choice->NextSiblingElement("choice")) {
            const std::string id = choice->Attribute("id");
            const TiXmlElement* choiceName = choice->FirstChildElement("name");
            const TiXmlText* text = choiceName ? tinybind::firstTextChild(choiceName) : nullptr;
            control += "<option value=\"" + escapeAttribute(id) + "\"" +
                       (field.value == id ? " selected=\"true\"" : "") + ">" +
                       escapeHtml(text ? text->ValueStr() : std::string()) + "</option>";
            if (const TiXmlElement* nested = choice->FirstChildElement("settings"))
                nestedChoices.emplace_back(id, nested);
        }
        drawRow(field, control + "</select>");
        for (const auto& choice : nestedChoices) {
            html += "<div style=\"display: none\" id=\"" +
                    escapeAttribute(field.fieldName + "_" + choice.first) + "\">\n";
            drawSettings(choice.second);
            html += "</div>\n";
        }
        variables["initial_recheck_code"] += "\t" + handler + ";\n";
        std::string& code = variables["checking_code"];
        code += "function " + handler + "\n{\n";
        if (!nestedChoices.empty()) {
            code += "\tvar ctlval = " + elementById(field.fieldName) + ".value;\n";
            for (const auto& choice : nestedChoices)
                code += "\t" + elementById(field.fieldName + "_" + choice.first) + ".style.display='none';\n";
            // A choice without nested settings has nothing to show.
            code += "\tvar shown = document.getElementById('" + escapeScriptString(field.fieldName + "_") +
                    "' + ctlval);\n\tif (shown) shown.style.display='block';\n";
        }
        code += "}\n";
    }

    TemplateVariables& variables;
    const std::string productId;
    std::string& html;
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
        html += "<fieldset><legend>" + escapeHtml(description.empty() ? id : description) + "</legend>\n";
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
        html += "<h3>" + escapeHtml(name) + "</h3>\n";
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
        variables["parameter_lists"] += "\">\n";
    }
    return true;
}

// A form field, empty when absent.
std::string formField(httpd_arg* arg, const std::string& name, size_t limit) {
    std::string value;
    formVariable(arg, name.c_str(), limit, value);
    return value;
}

// The catalogue's confirmation text as a script string; the catalogue writes its line breaks as "\n".
std::string confirmationText(const char* key) {
    return escapeScriptString(boost::replace_all_copy(Messages().getMessage(key), "\\n", "\n"));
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
    for (const std::string& productId : util::split_quoted(formField(arg, "product_list", list_field_size))) {
        TiXmlElement* product = tinybind::appendElement(*products, "product");
        product->SetAttribute("id", productId);
        TiXmlElement* settings = tinybind::appendElement(*product, "settings");
        for (const std::string& id :
             util::split_quoted(formField(arg, productId + "_parameters", value_field_size))) {
            TiXmlElement* setting = tinybind::appendElement(*settings, "setting");
            setting->SetAttribute("id", id);
            setting->SetAttribute("value", formField(arg, productId + "_" + id, value_field_size));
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
    if (!exchange.errorText.empty()) {
        variables["allow_submit"] = "disabled";
    } else {
        variables["web_params_caption"] = messages.getMessage("web_components_params");
        variables["web_params_note"] = messages.getMessage("web_params_note");
    }
    variables["cancel_confirm"] = confirmationText("web_install_cancel_confirm");
    variables["csrf_token"] = escapeAttribute(access_gate::getCsrfToken());
    renderMessages(variables, exchange.warnings, exchange.errorText);
    sendTemplatePage(arg, "templates/settings.html", variables);
}
