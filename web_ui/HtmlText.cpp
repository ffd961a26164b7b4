/*
 * Turns texts from the installation source and the back end into pieces a page can carry: body
 * text, attribute values, URL parts, JSON strings and links. Body text goes through shownText
 * first, which cuts it to shown_text_limit bytes at a UTF-8 character boundary, then through
 * TinyXML's entity encoding, then through line-end replacement. textWithLinks splits the cut text
 * at each http or https address that findAddress locates, and escapes the plain parts and the
 * addresses separately. The attribute, URL and JSON encoders work byte by byte and do not cut.
 */
#include "web_ui/HtmlText.h"

#include "common/runtime/util.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/replace.hpp>
#include <tinyxml.h>

#include <cstdio>
#include <cstring>

namespace html_text {

namespace {

std::string hexEscape(const char* prefix, unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%s%0*X", prefix, digits, value);
    return text;
}

// Only ASCII counts. Each byte of a multi-byte UTF-8 character is 0x80 or above, so
// encodeUrlComponent percent-encodes it and an address ends there.
bool isWordByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The NUL test is needed because strchr also matches the terminator of its set, which would
// otherwise make a NUL byte part of an address.
bool isAddressByte(char c) {
    return isWordByte(static_cast<unsigned char>(c)) || (c != '\0' && std::strchr(":#@%/$~?+-=.&\\", c));
}

// Where the next http:// or https:// address starts at or after `from`, and where it ends.
bool findAddress(const std::string& text, size_t from, size_t& begin, size_t& end) {
    for (begin = from; (begin = text.find("http", begin)) != std::string::npos; ++begin) {
        size_t scheme_end = begin + 4;
        if (scheme_end < text.size() && text[scheme_end] == 's')
            ++scheme_end;
        // When "http" ends the text, scheme_end equals its size and compare sees an empty string,
        // so no address is found.
        if (text.compare(scheme_end, 3, "://") != 0)
            continue;
        end = scheme_end + 3;
        // The address stops at a space, quote, comma, parenthesis or non-ASCII byte. A trailing
        // period stays inside it, because '.' is an address byte.
        while (end < text.size() && isAddressByte(text[end]))
            ++end;
        return true;
    }
    return false;
}

} // namespace

std::string shownText(const std::string& text) {
    if (text.size() <= shown_text_limit)
        return text;
    // UTF-8 continuation bytes have the form 10xxxxxx, so stepping back over them makes `end` the
    // start of a character. If a 3-byte character starts at 16383, `end` steps from 16384 to 16383
    // and 16383 bytes are kept.
    size_t end = shown_text_limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end) + "\u2026";
}

std::string escapeHtml(const std::string& text) {
    std::string encoded;
    TiXmlBase::EncodeString(shownText(text), &encoded);
    // These replacements rely on TinyXML writing line feeds and carriage returns as these
    // references. A line feed followed by a carriage return is replaced first, as one break; CR LF
    // matches neither of the first two patterns and becomes two breaks.
    boost::replace_all(encoded, "&#x0A;&#x0D;", "<br/>\n");
    boost::replace_all(encoded, "&#x0A;", "<br/>\n");
    boost::replace_all(encoded, "&#x0D;", "<br/>\n");
    return encoded;
}

std::string isolated(const std::string& markup) {
    return "<bdi>" + markup + "</bdi>";
}

std::string textWithLinks(const std::string& whole) {
    const std::string text = shownText(whole);
    std::string out;
    size_t rest = 0;
    // `rest` marks where the text not yet written begins. Each address adds the escaped plain text
    // before it and then its link; after the last address the tail is added.
    for (size_t begin = 0, end = 0; findAddress(text, rest, begin, end); rest = end) {
        out += escapeHtml(text.substr(rest, begin - rest));
        const std::string address = text.substr(begin, end - begin);
        out +=
            "<a href=\"" + escapeAttribute(address) + "\" target=\"_blank\">" + escapeHtml(address) + "</a>";
    }
    return out + escapeHtml(text.substr(rest));
}

std::string escapeAttribute(const std::string& text) {
    std::string encoded;
    TiXmlBase::EncodeString(text, &encoded);
    return encoded;
}

std::string encodeUrlComponent(const std::string& text) {
    std::string out;
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // e.g. "a b/é" gives "a%20b%2F%C3%A9".
        out += isWordByte(byte) || c == '-' || c == '.' || c == '~' ? std::string(1, c)
                                                                    : hexEscape("%", byte, 2);
    }
    return out;
}

std::string webAddressAttribute(const std::string& url) {
    const bool web = boost::istarts_with(url, "http://") || boost::istarts_with(url, "https://");
    return web ? escapeAttribute(url) : std::string();
}

std::string escapeJsonString(const std::string& text) {
    static const std::string special = "<>&";
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // When util::escape_line_separator returns true, the byte at i is not also written by the
        // branches below.
        if (util::escape_line_separator(text, i, out))
            continue;
        if (c == '"' || c == '\\') {
            out += {'\\', static_cast<char>(c)};
        } else if (c < 0x20 || special.find(static_cast<char>(c)) != std::string::npos) {
            out += hexEscape("\\u", c, 4);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// {"a", "b\"c"} gives ["a", "b\"c"], with the inner quote written as an escape; an empty vector
// gives "[]".
std::string jsonArray(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& text : texts)
        out += (out.empty() ? "\"" : ", \"") + escapeJsonString(text) + "\"";
    return "[" + out + "]";
}

} // namespace html_text
