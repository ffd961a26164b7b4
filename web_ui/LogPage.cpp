/*
 * Serves the installer's log as a download. After the access check it sends the back end a get_log
 * request, takes the text of the first "log" element in the answer and writes it as a plain-text
 * attachment. A back-end error becomes a plain-text reply holding the error text. A redirect or
 * bad_page status leaves the reply that processPageRequest has already written.
 */
#include "web_ui/LogPage.h"

#include "common/runtime/error.h"
#include "web_ui/AccessGate.h"
#include "web_ui/PageReplies.h"
#include "web_ui/PageRequest.h"

#include <tinyxml.h>

namespace log_page {

void logPage(httpd_arg* arg) {
    if (!access_gate::checkAccess(arg))
        return;
    std::vector<std::string> warnings;
    std::string status;
    TiXmlDocument document;
    const TiXmlElement* answer = nullptr;
    try {
        answer = processPageRequest(arg, document,
                                    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                                    "<request>  <command value=\"get_log\" size=\"1000000\" /></request>",
                                    status, warnings, nullptr);
    } catch (const error& e) {
        const std::string text = e.getText();
        page_replies::sendDocument(arg, "text/plain", text.data(), text.size());
        return;
    }
    if (status == "redirect" || status == "bad_page")
        return;
    const TiXmlElement* log = firstElementNamed(answer, "log");
    const char* text = log ? log->GetText() : nullptr;
    // With no log element, or one without text, no header is written and the reply only ends.
    if (text) {
        page_replies::sendAttachmentHeader(arg, "moxel-installation-log.txt", "text/plain");
        page_replies::appendReplyBytes(arg, text, std::char_traits<char>::length(text));
    }
    page_replies::endReply(arg);
}

} // namespace log_page
