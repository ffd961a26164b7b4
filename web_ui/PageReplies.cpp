/*
 * Writes whole replies and header blocks into the request's output buffer, through httpd_printf
 * and direct copies. A reply is marked complete by setting HTTPD_DONE in the request's flags. Most
 * writers begin with a status line, add the common headers from sendPageHeaders and close the
 * header block with a blank line. The ...Head and ...Header writers leave the body to the caller,
 * and sendRefreshPage continues such a header. The redirects first ask the back end for its
 * current page, and write an error page when that fails. discardReplySince lets a page take back
 * what was written and write its reply again.
 */
#include "web_ui/PageReplies.h"

#include "common/runtime/Messages.h"
#include "common/runtime/error.h"
#include "web_ui/HtmlText.h"
#include "web_ui/PageRequest.h"
#include "web_ui/WebSession.h"

#include <cstring>

namespace page_replies {

namespace {

// Pages run only the wizard's own scripts and styles, show only its own images, post only to it and are
// never framed.
const char* const content_security_policy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "form-action 'self'; base-uri 'none'; frame-ancestors 'none'";

// The page is never framed, never kept by the browser or a proxy, and read only as its declared type.
void sendPageHeaders(httpd_arg* arg) {
    httpd_printf(arg, "Content-Security-Policy: %s\r\n", content_security_policy);
    httpd_printf(arg, "X-Frame-Options: DENY\r\n");
    httpd_printf(arg, "X-Content-Type-Options: nosniff\r\n");
    httpd_printf(arg, "Cache-Control: no-store\r\n");
}

void sendErrorPage(httpd_arg* arg, const std::string& message, const WebSession* session) {
    // The error page goes out with a 200 status and the common page headers.
    sendHtmlHead(arg);
    // The cookie goes before the blank line so that it stays a header.
    if (session)
        sendCookieHeader(arg, *session);
    // One CR LF ends the last header and the next one ends the block; the second pair adds an
    // empty line to the body.
    httpd_printf(arg, "\r\n\r\n");
    httpd_printf(arg, "<!DOCTYPE html><html>\r\n");
    httpd_printf(arg, "<head>\r\n");
    httpd_printf(arg, "  <meta charset=\"utf-8\">\r\n");
    httpd_printf(arg, "  <title>%s</title>\r\n",
                 html_text::escapeHtml(Messages().getMessage("web_caption")).c_str());
    httpd_printf(arg, "</head>\r\n");
    httpd_printf(arg, "<body>\r\n");
    httpd_printf(arg, "Internal error occured:<br>\r\n");
    // The message may hold back-end or source text, so it is escaped like the title.
    httpd_printf(arg, "%s<br>\r\n", html_text::escapeHtml(message).c_str());
    httpd_printf(arg, "<hr>\r\n");
    httpd_printf(arg, "</body></html>\r\n");
    endReply(arg);
}

// The back end's current page; false with the error page written, the cookie with it, when the back end
// cannot be asked.
bool currentPageOrErrorPage(httpd_arg* arg, const WebSession* session, std::string& url) {
    try {
        url = currentPageUrl();
        return true;
    } catch (const error& failure) {
        sendErrorPage(arg, failure.getText(), session);
        return false;
    }
}

} // namespace

void endReply(httpd_arg* arg) {
    // Only sets the bit; the buffer is left as it is.
    arg->flags |= HTTPD_DONE;
}

void discardReplySince(httpd_arg* arg, int used) {
    // Rewinding `used` drops the later bytes. Clearing HTTPD_DONE reopens a reply that a writer,
    // for example appendReplyBytes on overflow, had already ended.
    arg->output.used = used;
    arg->flags &= ~static_cast<unsigned>(HTTPD_DONE);
}

void appendReplyBytes(httpd_arg* arg, const void* bytes, size_t count) {
    // With a size of 1048576 and 1048000 bytes used, 576 are free. A 600-byte append then writes
    // nothing and ends the reply, so the body is never cut partway through these bytes.
    const size_t space = static_cast<size_t>(arg->output.size - arg->output.used);
    if (count > space) {
        endReply(arg);
        return;
    }
    // The buffer may already hold headers written by httpd_printf, so the copy goes after `used`
    // and `used` advances by the count.
    std::memcpy(arg->output.data + arg->output.used, bytes, count);
    arg->output.used += static_cast<int>(count);
}

void sendBytes(httpd_arg* arg, const char* contentType, const void* bytes, size_t count) {
    httpd_printf(arg, "HTTP/1.1 200 OK\r\n");
    httpd_printf(arg, "Content-Type: %s\r\n", contentType);
    httpd_printf(arg, "X-Content-Type-Options: nosniff\r\n");
    httpd_printf(arg, "Content-length: %d\r\n", static_cast<int>(count));
    httpd_printf(arg, "\r\n");
    appendReplyBytes(arg, bytes, count);
    endReply(arg);
}

void sendDocument(httpd_arg* arg, const char* contentType, const void* bytes, size_t count) {
    httpd_printf(arg, "HTTP/1.1 200 OK\r\n");
    httpd_printf(arg, "Content-Type: %s\r\n", contentType);
    sendPageHeaders(arg);
    httpd_printf(arg, "\r\n");
    appendReplyBytes(arg, bytes, count);
    endReply(arg);
}

void sendHtmlHead(httpd_arg* arg) {
    httpd_printf(arg, "HTTP/1.1 200 OK\r\n");
    httpd_printf(arg, "Content-Type: text/html\r\n");
    sendPageHeaders(arg);
}

void sendHtmlHeader(httpd_arg* arg) {
    sendHtmlHead(arg);
    httpd_printf(arg, "\r\n");
}

void sendAttachmentHeader(httpd_arg* arg, const std::string& fileName, const std::string& contentType) {
    httpd_printf(arg, "HTTP/1.1 200 OK\r\n");
    httpd_printf(arg, "Content-Type: %s\r\n", contentType.c_str());
    httpd_printf(arg, "Content-Disposition: attachment; filename=%s\r\n", fileName.c_str());
    sendPageHeaders(arg);
    httpd_printf(arg, "\r\n");
}

void sendCookieHeader(httpd_arg* arg, const WebSession& session) {
    // "secure" is added only when the server sets HTTPS in the request's environment, so
    // plain-HTTP sessions still get the cookie back. HttpOnly keeps the cookie from scripts, and
    // SameSite=Strict keeps it off requests started by other sites.
    httpd_printf(arg, "Set-Cookie: sessionID=%s%s; HttpOnly; SameSite=Strict\r\n", session.id().c_str(),
                 httpd_get_env(arg, "HTTPS") ? "; secure" : "");
}

void sendRefreshPage(httpd_arg* arg) {
    // Begins with the blank line that ends the caller's header block, followed by one empty body
    // line. The target is always the summary.
    httpd_printf(arg, "\r\n\r\n");
    httpd_printf(arg, "<!DOCTYPE html><html>\r\n");
    httpd_printf(arg, "<head>\r\n");
    httpd_printf(arg, "  <meta charset=\"utf-8\">\r\n");
    httpd_printf(arg, "  <meta http-equiv=\"refresh\" content=\"0; url=%s\"/>", "/summary.html");
    httpd_printf(arg, "</head><body>\r\n");
    httpd_printf(arg, "</body></html>\r\n");
    endReply(arg);
}

void sendInternalErrorPage(httpd_arg* arg, const std::string& message) {
    sendErrorPage(arg, message, nullptr);
}

void sendForbiddenPage(httpd_arg* arg, const std::string& message) {
    httpd_printf(arg, "HTTP/1.1 403\r\n");
    httpd_printf(arg, "Content-Type: text/html\r\n");
    sendPageHeaders(arg);
    // The same double pair as sendErrorPage: the end of the header block plus an empty body line.
    httpd_printf(arg, "\r\n\r\n");
    httpd_printf(arg, "<!DOCTYPE html><html>\r\n");
    httpd_printf(arg, "<head>\r\n");
    httpd_printf(arg, "  <meta charset=\"utf-8\">\r\n");
    httpd_printf(arg, "  <title>403 Forbidden</title>\r\n");
    httpd_printf(arg, "</head>\r\n");
    httpd_printf(arg, "<body>\r\n");
    httpd_printf(arg, "<H1>Forbidden</H1>");
    httpd_printf(arg, "%s<br>\r\n", html_text::escapeHtml(message).c_str());
    httpd_printf(arg, "<hr>\r\n");
    httpd_printf(arg, "</body></html>\r\n");
    endReply(arg);
}

void sendNotFoundPage(httpd_arg* arg) {
    httpd_printf(arg, "HTTP/1.1 404 Not Found\r\n");
    httpd_printf(arg, "Content-Type: text/html\r\n");
    sendPageHeaders(arg);
    httpd_printf(arg, "\r\n");
    httpd_printf(arg, "<!DOCTYPE html><html><head><title>404 Not Found</title></head>"
                      "<body><H1>Not Found</H1></body></html>\r\n");
    endReply(arg);
}

void redirectToCurrentPage(httpd_arg* arg) {
    std::string url;
    // Without a session, a failure writes the error page with no cookie.
    if (!currentPageOrErrorPage(arg, nullptr, url))
        return;
    httpd_printf(arg, "HTTP/1.1 303 See Other\r\n");
    sendPageHeaders(arg);
    // The Location header is followed directly by the blank line, so the 303 has no body.
    httpd_printf(arg, "Location: %s\r\n\r\n", url.c_str());
    endReply(arg);
}

void redirectWithCookie(httpd_arg* arg, const WebSession& session) {
    std::string url;
    if (!currentPageOrErrorPage(arg, &session, url))
        return;
    httpd_printf(arg, "HTTP/1.1 303 See Other\r\n");
    sendPageHeaders(arg);
    httpd_printf(arg, "Location: %s\r\n", url.c_str());
    // The cookie sits between Location and the blank line, so the browser stores the session
    // before it follows the redirect.
    sendCookieHeader(arg, session);
    httpd_printf(arg, "\r\n");
    endReply(arg);
}

} // namespace page_replies
