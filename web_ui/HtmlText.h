#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Text made ready for a page.
namespace html_text {

// The most bytes of one text that a page shows: a page is a single reply of at most 1 MiB, and the
// installation source's texts (names, cautions) may be of any length.
const size_t shown_text_limit = 16 * 1024;

// The text, or its first shown_text_limit bytes, cut at a character boundary, and "\u2026". Texts of
// the source that a page carries in a script or an attribute are cut so, as escapeHtml cuts the others.
std::string shownText(const std::string& text);

// Entities for & < > " ' and references for control characters; each line end becomes "<br/>\n"
// (a carriage return followed by a line feed gives two). A text longer than shown_text_limit is cut
// there, at a character boundary, and ends in "\u2026".
std::string escapeHtml(const std::string& text);

// Markup of a text of the installation source, a package tool or the system, in an element of its own
// that takes the direction of the text, not the page's: a right-to-left page keeps an English name's
// punctuation and parentheses where the name has them.
std::string isolated(const std::string& markup);

// Plain text for a page: escaped and cut as escapeHtml does, with every http or https URL in it a
// link that opens a new window. Nothing of the text can become markup.
std::string textWithLinks(const std::string& text);

// For a quoted attribute value: entities for & < > " ' and references for control characters, so
// the browser reads back exactly the text, line ends included.
std::string escapeAttribute(const std::string& text);

// A text as one part of a URL (a query value): every byte but letters, digits and - . _ ~ becomes
// '%' and two hex digits, so the result is also safe inside quotes of any kind.
std::string encodeUrlComponent(const std::string& text);

// A web address for an href attribute: attribute-escaped when it is an http or https address,
// empty otherwise, so that no other scheme (javascript:, data:) becomes a link.
std::string webAddressAttribute(const std::string& url);

// The inside of a double-quoted JSON string: quotes, backslashes, control characters, line separators
// and the markup characters < > & become escapes, so JSON.parse reads back exactly the text.
std::string escapeJsonString(const std::string& text);

// The texts as a JSON array of strings.
std::string jsonArray(const std::vector<std::string>& texts);

} // namespace html_text
