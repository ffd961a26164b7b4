/*
 * Shows and saves the installer's preferences: package source, storage paths, proxy and interface
 * language. preferencesPage fetches them with get_preferences through the request cycle, which on
 * a POST calls preferencesPost instead. PreferencesForm::read turns the answer's preferences
 * element into field values and per-group errors, and fillVariables writes them into the template.
 * preferencesPost reads the form, switches the locale when it changed and sends the whole form as
 * one set_preferences request.
 */
#include "web_ui/PreferencesPage.h"

#include "common/runtime/Messages.h"
#include "common/runtime/error.h"
#include "common/runtime/tinybind.h"
#include "common/runtime/util.h"
#include "web_ui/AccessGate.h"
#include "web_ui/HtmlText.h"
#include "web_ui/PageRequest.h"

#include <tinyxml.h>

namespace preferences_page {

namespace {

// The element's first "error" child marks its group invalid.
void checkError(const TiXmlElement& element, FieldGroup& group, bool& allValid) {
    // Without an error child the group is reset to valid with an empty message; allValid is left
    // as it is, so one invalid group keeps the whole form marked invalid.
    const TiXmlElement* error = element.FirstChildElement("error");
    if (!error) {
        group = FieldGroup();
        return;
    }
    group.valid = false;
    allValid = false;
    const char* text = nullptr;
    // Takes the first text node among the error's children, skipping elements and comments; an
    // error without text still marks the group invalid but gives an empty block.
    for (const TiXmlNode* node = error->FirstChild(); node && !text; node = node->NextSibling())
        if (node->ToText())
            text = node->Value();
    group.error =
        text ? "<div class=\"form-error-description\">" + html_text::escapeHtml(text) + "</div>\n" : "";
}

void readAttribute(const TiXmlElement& element, const char* name, std::string& value) {
    // An absent attribute leaves the field as it was, its default empty string in a fresh form.
    if (const char* text = element.Attribute(name))
        value = text;
}

void setGroupVariables(TemplateVariables& variables, const std::string& name, const FieldGroup& group) {
    // An invalid group gets the extra form-error class and its error block; a valid one gets an
    // empty message.
    variables[name + "_status"] = group.valid ? "label" : "label form-error";
    variables[name + "_errmsg"] = group.valid ? "" : group.error;
}

// Every field of the form takes up to 1,023 bytes.
std::string formField(httpd_arg* arg, const char* name) {
    // A longer field raises FieldTooLong, so none of the form is sent and the page is shown again
    // with a warning.
    return ::formField(arg, name, 1024);
}

std::string cutAtDot(const std::string& locale) {
    // Drops the encoding: "de_DE.UTF-8" gives "de_DE"; without a dot, find returns npos and the
    // whole text is kept.
    return locale.substr(0, locale.find('.'));
}

} // namespace

void PreferencesForm::read(const TiXmlElement& preferences) {
    for (const TiXmlElement* child = preferences.FirstChildElement(); child;
         child = child->NextSiblingElement()) {
        // A source without a type attribute is skipped entirely, leaving the source fields at
        // their defaults.
        if (child->ValueStr() == "source" && child->Attribute("type")) {
            const std::string type = child->Attribute("type");
            // moxel, mirror and local map to 0, 1 and 2; an unknown type keeps sourceType
            // unchanged, but the parts below are still read.
            if (type == "moxel" || type == "mirror" || type == "local")
                sourceType = type == "moxel" ? 0 : type == "mirror" ? 1 : 2;
            const char* locked = child->Attribute("locked");
            sourceLocked = locked && util::to_bool(locked);
            // A rejected source type is reported on the source element itself.
            checkError(*child, sourceTypeGroup, allValid);
            // Each part name is paired with the string it fills and the group that carries its
            // error; the mirror keeps its address in src, the others in path.
            const std::pair<const char*, std::pair<std::string*, FieldGroup*>> parts[] = {
                {"mirror", {&mirrorAddress, &mirror}},
                {"source", {&sourcePath, &source}},
                {"target", {&targetPath, &target}}};
            for (const auto& part : parts) {
                const TiXmlElement* element = child->FirstChildElement(part.first);
                if (!element)
                    continue;
                readAttribute(*element, part.first == std::string("mirror") ? "src" : "path",
                              *part.second.first);
                checkError(*element, *part.second.second, allValid);
            }
        } else if (child->ValueStr() == "proxy") {
            proxyUse = attributeIsTrue(child, "use");
            readAttribute(*child, "host", proxyHost);
            readAttribute(*child, "port", proxyPort);
            if (const TiXmlElement* auth = child->FirstChildElement("auth")) {
                // The back end writes "auth" without "use" exactly when a login is stored.
                proxyLoginUse = !auth->Attribute("use") || attributeIsTrue(auth, "use");
                readAttribute(*auth, "user", proxyUser);
                checkError(*auth, proxyLogin, allValid);
            }
            // The proxy element's own error covers host and port together, apart from the login's
            // group.
            checkError(*child, proxy, allValid);
        }
    }
}

void PreferencesForm::fillVariables(TemplateVariables& variables) const {
    // Indexed by sourceType, so the back end's "moxel" is shown as the "official" option.
    const char* const types[] = {"official", "mirror", "local"};
    for (int type = 0; type < 3; ++type)
        variables[std::string("source_type_") + types[type] + "_selected"] =
            sourceType == type ? "selected" : "";
    variables["show_validation_warning"] = allValid ? "no" : "yes";
    variables["source_controls_disabled"] = sourceLocked ? "disabled" : "";
    // Each shown text is escaped before it goes into the template.
    const std::pair<const char*, const std::string*> texts[] = {
        {"mirror_url", &mirrorAddress}, {"source_path", &sourcePath}, {"target_path", &targetPath},
        {"proxy_host", &proxyHost},     {"proxy_port", &proxyPort},   {"proxy_user", &proxyUser}};
    for (const auto& text : texts)
        variables[text.first] = html_text::escapeHtml(*text.second);
    // The stored password never reaches the browser: an empty field keeps it.
    variables["proxy_pwd"] = "";
    setGroupVariables(variables, "source_type", sourceTypeGroup);
    setGroupVariables(variables, "mirror_url", mirror);
    setGroupVariables(variables, "source_path", source);
    setGroupVariables(variables, "target_path", target);
    setGroupVariables(variables, "proxy", proxy);
    setGroupVariables(variables, "proxy_auth", proxyLogin);
    variables["use_proxy"] = proxyUse ? "checked" : "";
    variables["proxy_auth"] = proxyLoginUse ? "checked" : "";
}

std::string preferencesPost(httpd_arg* arg) {
    PreferencesForm form;
    // Any srctype other than mirror or local, including an absent one, means the official server
    // (0).
    const std::string type = formField(arg, "srctype");
    form.sourceType = type == "mirror" ? 1 : type == "local" ? 2 : 0;
    // The addresses, paths and host are trimmed; port, user and password are sent as typed.
    form.mirrorAddress = util::trim(formField(arg, "mirror_url"));
    form.sourcePath = util::trim(formField(arg, "source_path"));
    form.targetPath = util::trim(formField(arg, "target_path"));
    form.proxyHost = util::trim(formField(arg, "proxy_host"));
    form.proxyPort = formField(arg, "proxy_port");
    form.proxyUser = formField(arg, "proxy_user");
    form.proxyPassword = formField(arg, "proxy_pwd");
    // A checkbox counts only when its value is exactly "true"; an unchecked box is absent and
    // reads as empty.
    form.proxyUse = formField(arg, "use_proxy") == "true";
    form.proxyLoginUse = formField(arg, "proxy_auth") == "true";

    // Locales are compared without their encoding, so "fr_FR.UTF-8" against a current "fr_FR"
    // switches nothing; an empty choice keeps the current locale.
    const std::string locale = cutAtDot(formField(arg, "login_locale"));
    if (!locale.empty() && locale != cutAtDot(Messages::getLocale()))
        setLocale(locale);

    TiXmlDocument document;
    TiXmlElement* request = startRequest(document, "set_preferences");
    TiXmlElement* preferences = tinybind::appendElement(*request, "preferences");
    // Every field is sent whatever the source type or the proxy switches, so the back end always
    // receives the whole form.
    TiXmlElement* source = tinybind::appendElement(*preferences, "source");
    source->SetAttribute("type", form.sourceType == 0 ? "moxel" : form.sourceType == 1 ? "mirror" : "local");
    tinybind::appendElement(*source, "mirror")->SetAttribute("src", form.mirrorAddress);
    tinybind::appendElement(*source, "source")->SetAttribute("path", form.sourcePath);
    tinybind::appendElement(*source, "target")->SetAttribute("path", form.targetPath);
    TiXmlElement* proxy = tinybind::appendElement(*preferences, "proxy");
    proxy->SetAttribute("use", form.proxyUse ? "true" : "false");
    proxy->SetAttribute("host", form.proxyHost);
    proxy->SetAttribute("port", form.proxyPort);
    TiXmlElement* auth = tinybind::appendElement(*proxy, "auth");
    auth->SetAttribute("use", form.proxyLoginUse ? "true" : "false");
    auth->SetAttribute("user", form.proxyUser);
    auth->SetAttribute("password", form.proxyPassword);
    // No browser socket is passed, so this request is never given up when the browser leaves.
    return requestBackend(requestText(document));
}

void preferencesPage(httpd_arg* arg) {
    // When the gate refuses, this page writes nothing more.
    if (!access_gate::checkAccess(arg))
        return;
    TemplateVariables variables;
    PageExchange exchange;
    // On a GET this fixed request is sent; on a POST the cycle calls preferencesPost, and either
    // answer is read the same way below.
    exchangeWithBackend(arg,
                        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                        "<request>  <command value=\"get_preferences\" /></request>",
                        preferencesPost, exchange);
    // A redirect has already been written; adding the page would append to it.
    if (exchange.redirected())
        return;
    setVersionVariable(variables);
    PreferencesForm form;
    // An answer without a preferences element leaves the form at its defaults and disables submit,
    // so that form cannot be posted over the stored preferences.
    const TiXmlElement* preferences = firstElementNamed(exchange.answer, "preferences");
    if (preferences)
        form.read(*preferences);
    form.fillVariables(variables);
    variables["submit_disabled"] = preferences ? "" : "disabled";
    languageSelector(variables["language_selector"], false);
    // The form carries the access gate's CSRF token for its next POST.
    variables["csrf_token"] = access_gate::getCsrfToken();
    renderMessages(variables, exchange);
    sendTemplatePage(arg, "templates/preferences.html", variables);
}

} // namespace preferences_page
