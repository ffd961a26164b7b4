#pragma once

#include "httpd/tarvik.h"
#include "web_ui/HtmlTemplate.h"

#include <tinyxml.h>

#include <functional>
#include <string>
#include <vector>

// One page's exchange with the back end, and the pieces every page shows.

// Sends one request document to the back end and returns its answer text. With `browserSocket`, the
// connection of the browser the request is made for, the request is given up when the browser leaves
// before the answer comes (WebUiTransport::abandoned is raised), so that the back end may drop it.
std::string requestBackend(const std::string& request, int browserSocket = -1);

// A request document with its declaration and the root "request" holding "command" with that value;
// returns the root, to which the page adds its elements.
TiXmlElement* startRequest(TiXmlDocument& document, const std::string& command);
// The request as the back end reads it: without indentation, followed by a line break.
std::string requestText(const TiXmlDocument& document);

// Reads the page's form, sends its request and returns the answer text.
using PostBuilder = std::function<std::string(httpd_arg*)>;

// The request cycle of a page: the answer element the page reads from, or null when there is none
// (a redirect is then already written when status is "redirect" or "bad_page"). Back-end failures
// raise `error`. The answer's warnings are appended as markup, their texts escaped. A form the POST
// builder refuses (FieldTooLong) is answered as a GET with a warning. A page whose answer is of no use
// once its browser has gone (an icon) gives its request up then (WhenBrowserLeaves::giveUp).
enum class WhenBrowserLeaves { waitForAnswer, giveUp };
TiXmlElement* processPageRequest(httpd_arg* arg, TiXmlDocument& document, const std::string& getRequest,
                                 std::string& status, std::vector<std::string>& warnings,
                                 const PostBuilder& postBuilder,
                                 WhenBrowserLeaves whenBrowserLeaves = WhenBrowserLeaves::waitForAnswer);

// A page's exchange with the back end: the answer, its status and warnings, and the text of a back-end
// failure.
struct PageExchange {
    TiXmlDocument document;
    const TiXmlElement* answer = nullptr;
    std::string status;
    std::vector<std::string> warnings;
    std::string errorText;
    // A redirect was written instead of the page.
    bool redirected() const { return errorText.empty() && (status == "redirect" || status == "bad_page"); }
    // The back end is still loading the installation source: the page shows the wait instead of data.
    bool loading() const { return errorText.empty() && status == "loading"; }
    // The answer carries the page's data: neither a failure nor the wait.
    bool hasPageData() const { return errorText.empty() && !loading(); }
};

// The request cycle of a page that shows a back-end failure in its message block.
void exchangeWithBackend(httpd_arg* arg, const std::string& getRequest, const PostBuilder& postBuilder,
                         PageExchange& exchange);

// The HTML header, the template expanded with `variables`, and the end of the reply. The template's html
// element takes its language and direction from "html_lang" and "html_dir".
void sendTemplatePage(httpd_arg* arg, const char* templateName, TemplateVariables& variables);

// "html_lang" and "html_dir" of a page whose texts are in `locale`: Hebrew and Arabic are written right
// to left.
void setPageLanguage(TemplateVariables& variables, const std::string& locale);

// Parses and checks an answer text; false with the error text for a failure status or a bad frame.
bool parseBackendAnswer(const std::string& answer, std::string& errorText, std::string& status);

// The URL of the page the back end considers current; "/summary.html" when it cannot say.
std::string currentPageUrl();

// Switches the back end's locale, and this process's once the back end has taken it.
void setLocale(const std::string& name);
void setLocaleFromQuery(httpd_arg* arg);

// A query variable of the request, empty when absent; at most `limit` - 1 bytes.
std::string queryVariable(httpd_arg* arg, const char* name, size_t limit);
// A form variable of the request body; false when absent.
bool formVariable(httpd_arg* arg, const char* name, size_t limit, std::string& value);

// A form field longer than the page takes. The form is refused rather than cut: the request cycle
// shows the page again with a warning, and nothing is sent to the back end.
struct FieldTooLong {
    size_t limit;
};
// A form field of the request body of at most `limit` - 1 bytes, empty when absent; a longer one raises
// FieldTooLong.
std::string formField(httpd_arg* arg, const std::string& name, size_t limit);
bool isPost(httpd_arg* arg);

// The error block, or one warning block per warning, into "error_message". The error is text; the
// warnings are markup: the page's own catalogue texts, and the back end's texts made safe by the request
// cycle.
void renderMessages(TemplateVariables& variables, const std::vector<std::string>& warnings,
                    const std::string& errorText);
// The message block of a page's exchange. While the back end loads, the wait notice heads the warnings,
// the page reloads the back end's current page and its operations are disabled.
void renderMessages(TemplateVariables& variables, const PageExchange& exchange);
// The select of the interface languages with the current one, or `locale`, selected; empty when there
// are none.
void languageSelector(std::string& out, bool withSubmit);
void languageSelector(std::string& out, bool withSubmit, const std::string& locale);
void setVersionVariable(TemplateVariables& variables);
// A confirmation question of the catalogue for a data-confirm attribute; the catalogue writes its line
// breaks as backslash and n.
std::string confirmationAttribute(const char* key);
// The image of a product's icon, for the start of its "product" block. It shows the built-in icon until
// the page has loaded, and then the product's own (pages.js): the icons come from the installation
// source, which may be slow to answer, and the browser's few connections to the wizard must first carry
// the page's own files.
std::string productIconImage(const std::string& productId, bool enabled);
void selfUpgradeAutoRefresh(std::string& out);
// A heading with that catalogue text, followed by the paragraph of a page that reloads itself.
std::string autoRefreshNotice(const char* headingKey);
// The head element that reloads `url` in the current locale after 5 seconds.
std::string metaRefresh(const std::string& url);

std::string attributeOrEmpty(const TiXmlElement* element, const char* name);
bool attributeIsTrue(const TiXmlElement* element, const char* name);
// The first element of that name among `first` and its following siblings; null when none is.
const TiXmlElement* firstElementNamed(const TiXmlElement* first, const char* name);

// Lets "?unit=<name>" answer a page from the XML file of that name in `directory` instead of the back
// end. Only test programs call it; the product has no stored answers.
void enableUnitAnswers(const std::string& directory);
