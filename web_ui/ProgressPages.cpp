/*
 * Serves the installation progress page and its JSON poll, both built from back-end answers.
 * installProgressPage sends get_progress and renders one row per product, with state notes and a
 * gauge, plus the whole console log. percentagePage sends get_progress_delta and returns JSON
 * arrays of product states and the console text added since the last poll. Both read a product's
 * state from its last "progress" child via lastProgress. Console text is turned back into plain
 * lines: logText handles the full log, and deltaText unquotes, splits and decodes the poll's
 * script string.
 */
#include "web_ui/ProgressPages.h"

#include "common/runtime/Messages.h"
#include "common/runtime/error.h"
#include "web_ui/AccessGate.h"
#include "web_ui/HtmlText.h"
#include "web_ui/PageReplies.h"
#include "web_ui/PageRequest.h"

#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/replace.hpp>
#include <tinyxml.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Full state for the page; the poll uses delta_request below for changes only.
const char* const progress_request = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                                     "<request>  <command value=\"get_progress\" /></request>";
const char* const delta_request = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                                  "<request>  <command value=\"get_progress_delta\" /></request>";

// Returns the first text child among any node kinds; empty when there is none. element must not be
// null.
std::string firstText(const TiXmlElement* element) {
    for (const TiXmlNode* node = element->FirstChild(); node; node = node->NextSibling())
        if (const TiXmlText* text = node->ToText())
            return text->ValueStr();
    return std::string();
}

// The whole log comes with "<br />" before each line end: the log's own text again.
std::string logText(const std::string& console) {
    return boost::replace_all_copy(console, "<br />\n", "\n");
}

// The inside of a double-quoted script string with its escapes resolved; other text as it is.
std::string unquoteScriptString(const std::string& quoted) {
    // Only \n, \t, \f and \r are translated; any other escaped character is kept literally, e.g.
    // \" gives a quote. A backslash just before the closing quote is copied as it is. E.g. "a\nb"
    // in quotes gives a, newline, b.
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"')
        return quoted;
    static const std::pair<char, char> escapes[] = {{'n', '\n'}, {'t', '\t'}, {'f', '\f'}, {'r', '\r'}};
    std::string out;
    for (size_t i = 1; i + 1 < quoted.size(); ++i) {
        char c = quoted[i];
        if (c == '\\' && i + 2 < quoted.size()) {
            c = quoted[++i];
            for (const auto& escape : escapes)
                if (c == escape.first)
                    c = escape.second;
        }
        out += c;
    }
    return out;
}

// Single pass, so "&amp;lt;" becomes "&lt;", not "<": "&amp;" matches at 0, i advances by 5, and
// "lt;" is copied byte by byte. Other entities pass through unchanged.
std::string decodeEntities(const std::string& markup) {
    static const std::pair<const char*, char> entities[] = {
        {"&quot;", '"'}, {"&amp;", '&'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}};
    std::string out;
    for (size_t i = 0; i < markup.size();) {
        const auto* entity = std::find_if(std::begin(entities), std::end(entities), [&](const auto& e) {
            return markup.compare(i, std::strlen(e.first), e.first) == 0;
        });
        if (entity == std::end(entities)) {
            out += markup[i++];
        } else {
            out += entity->second;
            i += std::strlen(entity->first);
        }
    }
    return out;
}

// The lines added since the last poll come as a quoted script string of markup, each line end after
// a "<br>": the lines' own text again.
std::string deltaText(const std::string& console) {
    // Line breaks are restored before entities are decoded, so an encoded "&lt;br&gt;" in the log
    // text stays literal text.
    return decodeEntities(boost::replace_all_copy(unquoteScriptString(console), "<br>\n", "\n"));
}

// The product's current state: the status of its last "progress" child; null when there is none.
const TiXmlElement* lastProgress(const TiXmlElement* product) {
    // Each later sibling replaces the earlier, so document order decides.
    const TiXmlElement* last = nullptr;
    for (const TiXmlElement* progress = product->FirstChildElement("progress"); progress;
         progress = progress->NextSiblingElement("progress"))
        last = progress;
    return last;
}

// Null when there is no progress child or it has no status.
const char* stateOf(const TiXmlElement* product) {
    const TiXmlElement* progress = lastProgress(product);
    return progress ? progress->Attribute("status") : nullptr;
}

std::string visibleWhen(bool visible) {
    return visible ? "" : " hidden";
}

// All arguments are inserted as given; callers pass attribute-ready ids and fixed texts.
std::string gaugeImage(const std::string& id, const char* file, const char* alternative, bool visible) {
    return std::string("<img src=\"images/gauge/") + file + "\" id=\"" + id + "\" alt=\"" + alternative +
           "\"" + visibleWhen(visible) + ">";
}

// `id` is ready for an attribute.
std::string gauge(const std::string& id, bool visible) {
    // The gauge starts at 0%: each "empty" image is visible and each "filled" one hidden, and the
    // filled cell is 0% wide. Every element id is derived from `id` with a fixed suffix.
    return "<table class=\"gauge\" id=\"" + id + "_progress\"" + visibleWhen(visible) + "><tr>\n<td>" +
           gaugeImage(id + "_start_image_empty", "begin-empty.gif", "", true) +
           gaugeImage(id + "_start_image_filled", "begin-filled.gif", "", false) +
           "</td>\n<td width=\"0%\" class=\"bar-filled\" id=\"" + id + "_filled_part\">" +
           gaugeImage(id + "_empty_half1", "empty.gif", "0% completed", true) +
           gaugeImage(id + "_filled_half1", "fill.gif", "0% completed", false) +
           "</td>\n<td width=\"100%\" class=\"bar-empty\" id=\"" + id + "_empty_part\">" +
           gaugeImage(id + "_empty_half2", "empty.gif", "100% to go", true) +
           gaugeImage(id + "_filled_half2", "fill.gif", "100% to go", false) + "</td>\n<td>" +
           gaugeImage(id + "_end_image_empty", "end-empty.gif", "", true) +
           gaugeImage(id + "_end_image_filled", "end-filled.gif", "", false) + "</td>\n</tr></table>\n";
}

std::string stateNote(const std::string& id, const char* cssClass, const char* suffix,
                      const std::string& content, bool visible) {
    return std::string("<span class=\"") + cssClass + "\" id=\"" + id + suffix + "\"" + visibleWhen(visible) +
           ">" + content + "</span>\n";
}

// Exactly one note or the gauge is visible, by the state.
std::string stateCell(const std::string& id, const std::string& state) {
    // States map as follows: waiting and started show a waiting note with a message, completed and
    // failed show a blank marker, and in_progress shows the gauge.
    Messages messages;
    return stateNote(id, "note-wait", "_waiting", messages.getMessage("web_progress_waiting"),
                     state == "waiting") +
           stateNote(id, "note-ok", "_ok", "&nbsp;", state == "completed") +
           stateNote(id, "note-error", "_error", "&nbsp;", state == "failed") +
           stateNote(id, "note-wait", "_inprogress", messages.getMessage("web_inprogress"),
                     state == "started") +
           gauge(id, state == "in_progress");
}

// The row of a product with all its names and a state; empty otherwise.
std::string productRow(const TiXmlElement* product) {
    // A row needs all five attributes and a status on the last progress child.
    for (const char* name : {"id", "name", "action", "version", "codename"})
        if (!product->Attribute(name))
            return std::string();
    const char* state = stateOf(product);
    if (!state)
        return std::string();
    const std::string id = product->Attribute("id");
    return "<tr>\n<th><div class=\"product\">" + productIconImage(id, true) +
           html_text::isolated(html_text::escapeHtml(product->Attribute("name")) + " " +
                               html_text::escapeHtml(product->Attribute("codename"))) +
           " <span>" + Messages().getMessage("web_product_version") + " " +
           html_text::isolated(html_text::escapeHtml(product->Attribute("version"))) +
           "</span></div></th>\n<td>" + stateCell(html_text::escapeAttribute(id), state) + "</td>\n</tr>\n";
}

// Walks `first` and its siblings. Rows are appended, and "successor_visibility" becomes "hidden"
// while any drawn product is waiting or in progress.
void fillProgressVariables(const TiXmlElement* first, TemplateVariables& variables) {
    variables["progress_caption"] = Messages().getMessage("web_progress_caption");
    for (const TiXmlElement* element = first; element; element = element->NextSiblingElement()) {
        if (element->ValueStr() == "products") {
            for (const TiXmlElement* product = element->FirstChildElement("product"); product;
                 product = product->NextSiblingElement("product")) {
                const std::string row = productRow(product);
                variables["products_status"] += row;
                // stateOf is read only for a drawn row; its state is then known non-null, so a
                // std::string is never built from null.
                const std::string state = row.empty() ? "" : stateOf(product);
                if (state == "waiting" || state == "in_progress")
                    variables["successor_visibility"] = "hidden";
            }
        } else if (element->ValueStr() == "console") {
            // The box keeps white space and line ends as they are.
            variables["console_content"] += html_text::escapeAttribute(logText(firstText(element)));
        }
    }
}

std::string jsonString(const std::string& text) {
    return "\"" + html_text::escapeJsonString(text) + "\"";
}

// The poll's object of a product with an id and a state; empty otherwise.
std::string productObject(const TiXmlElement* product) {
    // The percentage is added only when present, always as a JSON string, e.g. { "prodId": "p1",
    // "status": "in_progress", "percentage": "40" }.
    const char* id = product->Attribute("id");
    const TiXmlElement* progress = lastProgress(product);
    const char* state = progress ? progress->Attribute("status") : nullptr;
    if (!id || !state)
        return std::string();
    std::string object = "{ \"prodId\": " + jsonString(id) + ", \"status\": " + jsonString(state);
    if (const char* percentage = progress->Attribute("percentage"))
        object += ", \"percentage\": " + jsonString(percentage);
    return object + " }";
}

// Products without an id or state are left out, so the array may be empty.
std::string productsArray(const TiXmlElement* products) {
    std::vector<std::string> objects;
    for (const TiXmlElement* product = products->FirstChildElement("product"); product;
         product = product->NextSiblingElement("product")) {
        const std::string object = productObject(product);
        if (!object.empty())
            objects.push_back(object);
    }
    return "[" + boost::algorithm::join(objects, ", ") + "]";
}

std::string consoleArray(const TiXmlElement* console) {
    // No new output gives an empty array rather than an object with empty output.
    const std::string text = firstText(console);
    return text.empty() ? "[]" : "[{ \"output\": " + jsonString(deltaText(text)) + " }]";
}

// An array of product objects per "products" element and one with the new console output per
// "console" element, from `first` on.
std::string percentageJson(const TiXmlElement* first) {
    // E.g. an answer of products then console gives [[{...}, ...], [{ "output": "..." }]]; other
    // elements are ignored.
    std::vector<std::string> arrays;
    for (const TiXmlElement* element = first; element; element = element->NextSiblingElement()) {
        if (element->ValueStr() == "products")
            arrays.push_back(productsArray(element));
        else if (element->ValueStr() == "console")
            arrays.push_back(consoleArray(element));
    }
    return "[" + boost::algorithm::join(arrays, ", ") + "]";
}

} // namespace

// No post handler is passed, so this page only reads progress.
void installProgressPage(httpd_arg* arg) {
    if (!access_gate::checkAccess(arg))
        return;
    PageExchange exchange;
    exchangeWithBackend(arg, progress_request, nullptr, exchange);
    if (exchange.redirected())
        return;
    // Preset empty so the template gets every placeholder even when there is no answer.
    TemplateVariables variables = {{"progress_caption", ""},
                                   {"products_status", ""},
                                   {"console_content", ""},
                                   {"successor_visibility", ""}};
    setVersionVariable(variables);
    if (exchange.answer)
        fillProgressVariables(exchange.answer, variables);
    renderMessages(variables, exchange);
    sendTemplatePage(arg, "templates/install_progress.html", variables);
}

void percentagePage(httpd_arg* arg) {
    if (!access_gate::checkAccess(arg))
        return;
    // Remembers where this reply starts, so anything processPageRequest writes (a redirect) can be
    // dropped.
    const int replyStart = arg->output.used;
    TiXmlDocument document;
    std::string status;
    std::vector<std::string> warnings;
    const TiXmlElement* answer = nullptr;
    try {
        answer = processPageRequest(arg, document, delta_request, status, warnings, nullptr);
    } catch (const error&) {
        // The poll shows no errors; the page then stops polling.
    }
    // The script reads only JSON: a redirect to another page is taken back.
    page_replies::discardReplySince(arg, replyStart);
    // Without an answer the script gets an empty array.
    const std::string json = answer ? percentageJson(answer) : "[]";
    // Sent as text/plain with caching disabled, so every poll reaches the server.
    httpd_printf(arg, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nPragma: No-cache\r\nCache-Control: "
                      "post-check=0, pre-check=0, no-store, no-cache, must-revalidate, post-check=0, "
                      "pre-check=0\r\n\r\n");
    // Whole or not at all: the script polls again after an empty reply.
    page_replies::appendReplyBytes(arg, json.data(), json.size());
    // Closes the reply after the JSON body.
    page_replies::endReply(arg);
}
