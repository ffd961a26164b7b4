#include "web_ui/ExaminePage.h"

#include "common/runtime/Messages.h"
#include "common/runtime/error.h"
#include "common/runtime/tinybind.h"
#include "web_ui/AccessGate.h"
#include "web_ui/HtmlText.h"
#include "web_ui/PageRequest.h"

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

// One block for all warnings, written also when there are none. Their names and texts come from the
// source's checks: each keeps its own direction in a right-to-left page.
std::string warningsBlock(const TiXmlElement* answer) {
    std::string html = "<div class=\"msg-warning\">\n";
    tinybind::Element warnings(answer);
    warnings.findChild("warnings");
    for (const TiXmlElement* warning = warnings ? warnings.get()->FirstChildElement("warning") : nullptr;
         warning; warning = warning->NextSiblingElement("warning")) {
        // The back end always names a warning; one without a name shows its text alone.
        if (const char* name = warning->Attribute("name"))
            html += "<div class=\"warning-name\">" + html_text::isolated(html_text::escapeHtml(name)) +
                    "</div>\n";
        const std::string text = html_text::textWithLinks(errorTextOf(warning));
        if (!text.empty())
            html += "<div>" + html_text::isolated(text) + "</div>\n";
    }
    return html + "</div>\n";
}

} // namespace

std::string examinePost(httpd_arg* arg) {
    const std::string confirmed = formField(arg, "strong_yes", 1024);
    TiXmlDocument document;
    TiXmlElement* request = startRequest(document, "set_pre_examine");
    tinybind::appendElement(*request, "examine")
        ->SetAttribute("ignore", confirmed == "true" ? "true" : "false");
    return requestBackend(requestText(document));
}

void examinePage(httpd_arg* arg) {
    if (!access_gate::checkAccess(arg))
        return;
    PageExchange exchange;
    exchangeWithBackend(arg, examine_request, examinePost, exchange);
    if (exchange.redirected())
        return;
    TemplateVariables variables;
    renderMessages(variables, exchange);
    setVersionVariable(variables);
    variables["examine_answer"] = warningsBlock(exchange.answer);
    if (exchange.status == "warning") {
        variables["status"] = "label form-error";
        variables["must_checked_errmsg"] = "<div class=\"error-description\">" +
                                           Messages().getMessage("web_select_checkbox_to_continue") +
                                           "</div>";
    } else {
        variables["status"] = "label";
    }
    variables["csrf_token"] = html_text::escapeAttribute(access_gate::getCsrfToken());
    sendTemplatePage(arg, "templates/examine.html", variables);
}
