/*
 * Carries a page's request to the back end and brings its answer back. Requests are XML documents
 * sent as text over one WebUiTransport client, and answers are XML whose root carries a status
 * attribute. processPageRequest is the core. On a POST with a builder it sends the builder's
 * request and redirects on ok; otherwise it sends the page's GET request, or loads a stored unit
 * answer. It then checks the answer's frame, turns its warnings into linked text and returns the
 * root's first child for the statuses a page renders. exchangeWithBackend wraps it for pages and
 * turns thrown errors into an error text in PageExchange. The remaining functions read request
 * variables, switch the locale and build template variables and page fragments.
 */
#include "web_ui/PageRequest.h"

#include "common/runtime/Messages.h"
#include "common/runtime/ProgramInfo.h"
#include "common/runtime/error.h"
#include "common/runtime/tinybind.h"
#include "common/transport/WebUiTransport.h"
#include "web_ui/HtmlText.h"
#include "web_ui/PageReplies.h"
#include "web_ui/WebAssets.h"

#include <boost/algorithm/string/replace.hpp>
#include <tinyxml.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

namespace {

// The name every answer's root element must have; checkFrame and currentPageUrl compare against
// it.
const char* const answer_root = "dizadizezeroz";
const char* const request_head = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<request>";

std::string& unitDirectory() {
    // Empty means unit answers are off; enableUnitAnswers fills it.
    static std::string directory;
    return directory;
}

error backendError(const std::string& text) {
    return error(error::system, 2, 1, 2) << text;
}

// The stored answer a test names with "?unit=", when unit answers are on and the file loads.
bool loadUnitAnswer(httpd_arg* arg, TiXmlDocument& document) {
    if (unitDirectory().empty())
        return false;
    const std::string unit = queryVariable(arg, "unit", 256);
    // Keeps the name a plain entry of the directory: no separator, and no name starting with a
    // dot, which also excludes "." and "..".
    if (unit.empty() || unit.find('/') != std::string::npos || unit[0] == '.')
        return false;
    return tinybind::loadFile(document, unitDirectory() + "/" + unit);
}

// Checks the frame of a parsed answer; the status, or the catalogue key of what is wrong.
bool checkFrame(const TiXmlDocument& document, std::string& status, std::string& wrongKey) {
    // The first failing test sets wrongKey. status is written only when all tests pass, and
    // otherwise keeps what the caller had.
    const TiXmlElement* root = document.RootElement();
    if (!root)
        wrongKey = "web_err_pl_responce_no_root";
    else if (root->ValueStr() != answer_root)
        wrongKey = "web_err_pl_responce_wrong_root";
    else if (!root->Attribute("status"))
        wrongKey = "web_err_pl_responce_no_status";
    else
        status = root->Attribute("status");
    return wrongKey.empty();
}

std::string errorMessageOf(const TiXmlElement* root) {
    const char* message = root->Attribute("error_message");
    // An error status without error_message still yields a text for the error page.
    return message ? message : "Unknown error occured in backend.";
}

// A field name as browsers write it into a form body, so that names holding other characters than
// letters, digits and * - . _ are found too.
std::string formEncoded(const char* name) {
    // e.g. "user name/x" becomes "user+name%2Fx", matching how a browser encodes a form field
    // name.
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char* p = name; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (std::isalnum(c) || std::strchr("*-._", c))
            out += *p;
        else if (c == ' ')
            out += '+';
        else
            out += {'%', digits[c >> 4], digits[c & 15]};
    }
    return out;
}

} // namespace

std::string requestBackend(const std::string& request, int browserSocket) {
    // One client handle for the life of the process.
    static std::unique_ptr<WebUiTransport> transport;
    if (!transport)
        transport.reset(new WebUiTransport(WebUiTransport::client));
    return transport->sendCommand(request, browserSocket);
}

TiXmlElement* startRequest(TiXmlDocument& document, const std::string& command) {
    // Clear makes a reused document hold only this request.
    document.Clear();
    document.InsertEndChild(TiXmlDeclaration("1.0", "UTF-8", "yes"));
    TiXmlElement* request = tinybind::appendElement(document, "request");
    tinybind::appendElement(*request, "command")->SetAttribute("value", command);
    return request;
}

std::string requestText(const TiXmlDocument& document) {
    TiXmlPrinter printer;
    // Stream printing writes the document without line breaks or indentation, so the request is
    // one line plus the final newline.
    printer.SetStreamPrinting();
    document.Accept(&printer);
    return printer.Str() + "\n";
}

bool isPost(httpd_arg* arg) {
    const char* method = httpd_get_env(arg, "REQUEST_METHOD");
    return method && std::strcmp(method, "POST") == 0;
}

std::string queryVariable(httpd_arg* arg, const char* name, size_t limit) {
    const char* query = httpd_get_env(arg, "QUERY_STRING");
    if (!query)
        return std::string();
    // httpd_get_var writes into a buffer of `limit` bytes. A negative result gives an empty value,
    // so a missing variable and an empty one look the same.
    std::string value(limit, '\0');
    const int length = httpd_get_var(name, query, std::strlen(query), &value[0], limit);
    return length < 0 ? std::string() : value.substr(0, static_cast<size_t>(length));
}

bool formVariable(httpd_arg* arg, const char* name, size_t limit, std::string& value) {
    std::string buffer(limit, '\0');
    // arg->input holds the posted body. The name is form-encoded so that it matches what the
    // browser wrote there.
    const int length = httpd_get_var(formEncoded(name).c_str(), arg->input.data,
                                     static_cast<size_t>(arg->input.size), &buffer[0], limit);
    if (length < 0)
        return false;
    value = buffer.substr(0, static_cast<size_t>(length));
    return true;
}

std::string formField(httpd_arg* arg, const std::string& name, size_t limit) {
    // One byte more than the page takes tells a value that fits from one that was cut.
    std::string value;
    // With a limit of 64, the read takes up to 65 bytes: a 63-byte value is returned, while one of
    // 64 bytes or more throws FieldTooLong{64}, which processPageRequest reports as 63.
    if (formVariable(arg, name.c_str(), limit + 1, value) && value.size() >= limit)
        throw FieldTooLong{limit};
    return value;
}

void enableUnitAnswers(const std::string& directory) {
    unitDirectory() = directory;
}

TiXmlElement* processPageRequest(httpd_arg* arg, TiXmlDocument& document, const std::string& getRequest,
                                 std::string& status, std::vector<std::string>& warnings,
                                 const PostBuilder& postBuilder, WhenBrowserLeaves whenBrowserLeaves) {
    std::string answer;
    bool posted = false;
    // The POST path runs only when the page gives a builder and the method is POST; otherwise even
    // a POST is answered as a GET.
    if (postBuilder && isPost(arg)) {
        try {
            answer = postBuilder(arg);
            posted = true;
        } catch (const FieldTooLong& refused) {
            // The refused form is not posted: posted stays false, so the page's GET request runs
            // and the page is shown again with this warning.
            warnings.push_back(Messages().format("web_field_too_long", refused.limit - 1));
        }
    }
    if (!posted) {
        if (!loadUnitAnswer(arg, document)) {
            const int browserSocket =
                whenBrowserLeaves == WhenBrowserLeaves::giveUp ? httpd_client_socket(arg) : -1;
            tinybind::parseText(document, requestBackend(getRequest, browserSocket));
        }
    } else {
        std::string errorText;
        // An unparsable frame, an error status or an unknown status throws with the back end's
        // text.
        if (!parseBackendAnswer(answer, errorText, status))
            throw backendError(errorText);
        if (status == "ok") {
            // The 303 makes the browser fetch the next page with GET. status "redirect" tells the
            // caller the reply is already written and that no element is returned.
            page_replies::redirectToCurrentPage(arg);
            status = "redirect";
            return nullptr;
        }
        if (status == "bad_values")
            warnings.push_back(Messages().getMessage("web_bad_fields_values"));
        // warning, bad_values, bad_page and loading fall through and are handled like a GET
        // answer.
        tinybind::parseText(document, answer);
    }
    std::string wrongKey;
    if (!checkFrame(document, status, wrongKey))
        throw backendError(Messages().getMessage(wrongKey));
    TiXmlElement* root = document.RootElement();
    // The back end's warnings are text from the installation source: never markup.
    for (TiXmlElement* warning = root->FirstChildElement("warning"); warning;
         warning = warning->NextSiblingElement("warning"))
        warnings.push_back(html_text::textWithLinks(tinybind::Element(warning).text(true)));
    // The first child may itself be a warning element; pages reach their own element with
    // firstElementNamed.
    if (status == "ok" || status == "warning" || status == "bad_values")
        return root->FirstChildElement();
    if (status == "error")
        throw backendError(errorMessageOf(root));
    // For bad_page the redirect is written and null is returned; callers must not write more.
    if (status == "bad_page")
        page_replies::redirectToCurrentPage(arg);
    // Other statuses, such as loading, reach here with nothing written.
    return nullptr;
}

bool parseBackendAnswer(const std::string& answer, std::string& errorText, std::string& status) {
    TiXmlDocument document;
    tinybind::parseText(document, answer);
    std::string wrongKey;
    if (!checkFrame(document, status, wrongKey)) {
        errorText = Messages().getMessage(wrongKey);
        return false;
    }
    // These are the statuses a page can continue with. "error", and any status not listed, takes
    // its text from the root's error_message.
    if (status == "ok" || status == "warning" || status == "bad_values" || status == "bad_page" ||
        status == "loading")
        return true;
    errorText = errorMessageOf(document.RootElement());
    return false;
}

std::string currentPageUrl() {
    // Maps the back end's page id to its URL. A missing or unknown id, or an answer that is not
    // "ok", leads to the summary.
    static const std::pair<const char*, const char*> urls[] = {
        {"summary", "/summary.html"},
        {"releases", "/iup.html"},
        {"installation-types", "/installation_types.html"},
        {"components", "/select_components.html"},
        {"examine", "/examine.html"},
        {"params", "/cp.html"},
        {"installation", "/install_progress.html"},
        {"update_components", "/update_components.html"},
    };
    TiXmlDocument document;
    tinybind::parseText(document, requestBackend(std::string(request_head) +
                                                 "  <command value=\"get_current_page\" /></request>"));
    const TiXmlElement* root = document.RootElement();
    const char* status = root ? root->Attribute("status") : nullptr;
    if (!root || root->ValueStr() != answer_root || !status || std::strcmp(status, "ok") != 0)
        return "/summary.html";
    const TiXmlElement* page = root->FirstChildElement("page");
    const char* id = page ? page->Attribute("id") : nullptr;
    for (const auto& entry : urls)
        if (id && std::strcmp(id, entry.first) == 0)
            return entry.second;
    return "/summary.html";
}

// A language the back end refuses (an installation runs) is not taken here either: the pages would
// speak another language than the installation's lines.
void setLocale(const std::string& name) {
    TiXmlElement locale("locale");
    // The name comes from the query. Building it as a TinyXML attribute lets the printer escape
    // it, so the name cannot alter the request's markup.
    locale.SetAttribute("name", name);
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    locale.Accept(&printer);
    const std::string answer = requestBackend(
        std::string(request_head) + "  <command value=\"set_locale\" />  " + printer.CStr() + "</request>");
    std::string errorText;
    std::string status;
    // The pages' own locale changes only when the back end answered ok.
    if (parseBackendAnswer(answer, errorText, status) && status == "ok")
        Messages::setLocale(name);
}

void setLocaleFromQuery(httpd_arg* arg) {
    // The name is at most 20 bytes, and an absent locale variable leaves the locale unchanged.
    const std::string locale = queryVariable(arg, "locale", 20);
    if (!locale.empty())
        setLocale(locale);
}

void renderMessages(TemplateVariables& variables, const std::vector<std::string>& warnings,
                    const std::string& errorText) {
    // operator[] creates the variable when it is absent; messages are appended to whatever it
    // holds.
    std::string& out = variables["error_message"];
    // An error hides all warnings. The error is plain text and is escaped, while warnings arrive
    // as markup from textWithLinks and are added as given.
    if (!errorText.empty()) {
        out += "\t<div class=\"msg-error\">" + html_text::escapeHtml(errorText) + "\t</div>\n";
        return;
    }
    for (const std::string& warning : warnings)
        if (!warning.empty())
            out += "\t<div class=\"msg-warning\">" + warning + "\t</div>\n";
}

void renderMessages(TemplateVariables& variables, const PageExchange& exchange) {
    if (!exchange.loading()) {
        renderMessages(variables, exchange.warnings, exchange.errorText);
        return;
    }
    // The wait notice comes first, then the exchange's warnings. The page reloads the back end's
    // current page every 5 s, with submitting disabled.
    std::vector<std::string> warnings = {autoRefreshNotice("web_wait_note")};
    warnings.insert(warnings.end(), exchange.warnings.begin(), exchange.warnings.end());
    renderMessages(variables, warnings, exchange.errorText);
    variables["meta_refresh"] = metaRefresh(currentPageUrl());
    variables["allow_submit"] = "disabled";
}

void languageSelector(std::string& out, bool withSubmit) {
    languageSelector(out, withSubmit, Messages::getLocale());
}

void languageSelector(std::string& out, bool withSubmit, const std::string& locale) {
    const auto languages = Messages::getLanguages();
    if (languages.empty())
        return;
    // "de_DE.UTF-8" gives "de_DE", which is compared with each language code to mark the selected
    // option.
    const std::string current = locale.substr(0, locale.find('.'));
    out = "<select name=\"login_locale\"";
    if (withSubmit)
        out += " data-autosubmit";
    out += ">\n";
    for (const auto& language : languages)
        out += "        <option value=\"" + html_text::escapeHtml(language.first) + "\"" +
               (language.first == current ? " selected" : "") + ">" + html_text::escapeHtml(language.second) +
               "</option>\n";
    out += "    </select>";
}

void setVersionVariable(TemplateVariables& variables) {
    variables["ai_version"] = program_info::version;
}

std::string confirmationAttribute(const char* key) {
    // Catalogue texts write line breaks as the two characters backslash and n. They become real
    // line feeds, which attribute escaping turns into references that the browser reads back as
    // line ends.
    return html_text::escapeAttribute(boost::replace_all_copy(Messages().getMessage(key), "\\n", "\n"));
}

std::string productIconImage(const std::string& productId, bool enabled) {
    const std::string variant = enabled ? "" : "_disabled";
    // The default icon is shown, and the product's own icon address is carried in data-icon, with
    // the id percent-encoded.
    return "<img class=\"icon\" src=\"/images/icon_default_product" + variant + ".png\" data-icon=\"/get_" +
           (enabled ? "enabled" : "disabled") +
           "_product_icon?prod_id=" + html_text::encodeUrlComponent(productId) + "\" alt=\"\">";
}

void selfUpgradeAutoRefresh(std::string& out) {
    Messages messages;
    out += "<p class=\"wait-notice-refresh\">";
    out += messages.getMessage("web_selfupgrade_autorefresh1");
    // The locale is escaped because it forms part of the link's attribute.
    out += "<a href=\"/?locale=" + html_text::escapeHtml(Messages::getLocale()) + "\">";
    out += messages.getMessage("web_selfupgrade_autorefresh2");
    out += "</a>";
    out += messages.getMessage("web_selfupgrade_autorefresh3");
    out += "</p>\n";
}

std::string autoRefreshNotice(const char* headingKey) {
    std::string notice = "<h2 class=\"wait-notice\">" + Messages().getMessage(headingKey) + "</h2>";
    selfUpgradeAutoRefresh(notice);
    return notice;
}

std::string metaRefresh(const std::string& url) {
    // The address sits in single quotes inside content. The locale is percent-encoded, so no quote
    // can end it: "/examine.html" with "de_DE.UTF-8" gives url='/examine.html?locale=de_DE.UTF-8'.
    return "<meta http-equiv=\"refresh\" content=\"5; url='" + url +
           "?locale=" + html_text::encodeUrlComponent(Messages::getLocale()) + "'\">";
}

std::string attributeOrEmpty(const TiXmlElement* element, const char* name) {
    const char* value = element ? element->Attribute(name) : nullptr;
    return value ? value : "";
}

bool attributeIsTrue(const TiXmlElement* element, const char* name) {
    // Only the exact text "true" counts; "True" or "1" is false.
    return attributeOrEmpty(element, name) == "true";
}

const TiXmlElement* firstElementNamed(const TiXmlElement* first, const char* name) {
    // Checks `first` and then each following sibling; returns null when none has the name or
    // `first` is null.
    while (first && first->ValueStr() != name)
        first = first->NextSiblingElement();
    return first;
}

void exchangeWithBackend(httpd_arg* arg, const std::string& getRequest, const PostBuilder& postBuilder,
                         PageExchange& exchange) {
    try {
        exchange.answer = processPageRequest(arg, exchange.document, getRequest, exchange.status,
                                             exchange.warnings, postBuilder);
    } catch (const error& e) {
        // On a thrown error, errorText is filled and answer is null. status may keep what
        // checkFrame wrote before the throw.
        exchange.errorText = e.getText();
        exchange.answer = nullptr;
    }
}

void sendTemplatePage(httpd_arg* arg, const char* templateName, TemplateVariables& variables) {
    // html_lang and html_dir are set before rendering so the template can use them.
    setPageLanguage(variables, Messages::getLocale());
    page_replies::sendHtmlHeader(arg);
    const WebAsset& page = web_assets::get(templateName);
    // send_html_chunk renders into the reply's free space; what does not fit is dropped.
    send_html_chunk(arg, reinterpret_cast<const char*>(page.data), page.size, variables);
    page_replies::endReply(arg);
}

void setPageLanguage(TemplateVariables& variables, const std::string& locale) {
    // "pt_BR.UTF-8" gives "pt-BR", with language "pt" and direction ltr; "he_IL.UTF-8" gives rtl.
    // An empty locale gives "en".
    std::string tag = locale.substr(0, locale.find('.'));
    // The texts of the C locale are the English ones.
    if (tag.empty() || tag == "C" || tag == "POSIX")
        tag = "en";
    std::replace(tag.begin(), tag.end(), '_', '-');
    const std::string language = tag.substr(0, tag.find('-'));
    variables["html_lang"] = html_text::escapeAttribute(tag);
    variables["html_dir"] = language == "ar" || language == "he" ? "rtl" : "ltr";
}
