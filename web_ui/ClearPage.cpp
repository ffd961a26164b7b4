/*
 * Serves the clear page. Once access is granted, without switching the language, a POST sends the
 * back end a fixed "clear" command. The request then gets a refresh page back to the summary.
 */
#include "web_ui/ClearPage.h"

#include "common/runtime/error.h"
#include "web_ui/AccessGate.h"
#include "web_ui/PageReplies.h"
#include "web_ui/PageRequest.h"

#include <tinyxml.h>

namespace clear_page {

void clearPage(httpd_arg* arg) {
    if (!access_gate::checkAccess(arg, access_gate::QueryLocale::ignored))
        return;
    if (isPost(arg)) {
        std::vector<std::string> warnings;
        std::string status;
        TiXmlDocument document;
        try {
            processPageRequest(arg, document,
                               "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                               "<request>  <command value=\"clear\" /></request>",
                               status, warnings, nullptr);
        } catch (const error&) {
            // The summary shows what the back end says next.
        }
        // A "bad_page" status ends the handler here, with no header or refresh page written.
        if (status == "bad_page")
            return;
    }
    page_replies::sendHtmlHeader(arg);
    page_replies::sendRefreshPage(arg);
}

} // namespace clear_page
