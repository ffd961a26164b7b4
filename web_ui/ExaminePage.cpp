#include "web_ui/ExaminePage.h"

#include "common/runtime/Messages.h"
#include "common/runtime/error.h"
#include "common/runtime/tinybind.h"
#include "web_ui/AccessGate.h"
#include "web_ui/HtmlText.h"
#include "web_ui/PageReplies.h"
#include "web_ui/PageRequest.h"
#include "web_ui/WebAssets.h"

#include <tinyxml.h>

#include <vector>

namespace {

const char* const examine_request = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                                    "<request>  <command value=\"get_pre_examine\" /></request>";

// The error text of a warning; empty when it has none, or mixed content the back end never writes.
std::string errorTextOf(const TiXmlElement* warning) {
    const TiXmlElement* errorElement = warning->FirstChildElement("error");
    if (!errorElement)
        return std::string();
    try {
        return tinybind::Element(errorElement).text(true);
    } catch (const tinybind::err&) {
        return std::string();
    }
}

// One block for all warnings, written also when there are none.
std::string warningsBlock(const TiXmlElement* answer) {
    std::string html = "<div class=\"msg-warning\">\n";
    tinybind::Element warnings(answer);
    warnings.findChild("warnings");
    for (const TiXmlElement* warning = warnings ? warnings.get()->FirstChildElement("warning") : nullptr;
         warning; warning = warning->NextSiblingElement("warning")) {
        // The back end always names a warning; one without a name shows its text alone.
        if (const char* name = warning->Attribute("name"))
            html += "<div class=\"warning-name\">" + html_text::escapeHtml(name) + "</div>\n";
        const std::string text = html_text::linkifyUrls(html_text::escapeHtml(errorTextOf(warning)));
        if (!text.empty())
            html += "<div>" + text + "</div>\n";
    }
    return html + "</div>\n";
}

} // namespace

std::string examinePost(httpd_arg* arg) {
    std::string confirmed;
    formVariable(arg, "strong_yes", 1024, confirmed);
    TiXmlDocument document;
    TiXmlElement* request = startRequest(document, "set_pre_examine");
    tinybind::appendElement(*request, "examine")
        ->SetAttribute("ignore", confirmed == "true" ? "true" : "false");
    return requestBackend(requestText(document));
}

void examinePage(httpd_arg* arg) {
    if (!access_gate::checkAccess(arg))
        return;
    TiXmlDocument document;
    std::string status;
    std::vector<std::string> warnings;
    std::string errorText;
    const TiXmlElement* answer = nullptr;
    try {
        answer = processPageRequest(arg, document, examine_request, status, warnings, examinePost);
    } catch (const error& e) {
        errorText = e.getText();
    }
    if (status == "redirect" || status == "bad_page")
        return;
    TemplateVariables variables;
    renderMessages(variables, warnings, errorText);
    setVersionVariable(variables);
    variables["examine_answer"] = warningsBlock(answer);
    if (status == "warning") {
        variables["status"] = "label form-error";
        variables["must_checked_errmsg"] = "<div class=\"error-description\">" +
                                           Messages().getMessage("web_select_checkbox_to_continue") +
                                           "</div>";
    } else {
        variables["status"] = "label";
    }
    variables["csrf_token"] = html_text::escapeAttribute(access_gate::getCsrfToken());
    page_replies::sendHtmlHeader(arg);
    const WebAsset& page = web_assets::get("templates/examine.html");
    send_html_chunk(arg, reinterpret_cast<const char*>(page.data), page.size, variables);
    page_replies::endReply(arg);
}
