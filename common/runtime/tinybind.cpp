#include "common/runtime/tinybind.h"

#include "common/runtime/Messages.h"
#include "common/runtime/fileops.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace tinybind {

namespace {

err failure(int32_t code, const std::string& text) {
    return err{code, text};
}

struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};

struct Descriptor {
    explicit Descriptor(int fd) : fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd != -1)
            close(fd);
    }
    int fd;
};

err tooLarge(const std::string& path) {
    return failure(1, Messages().format("err_xml_too_large", path, max_file_bytes));
}

// At most max_file_bytes of a regular file. A device (a link to /dev/zero) could be read for ever and
// a FIFO hold the run, so nothing else is read; the file is opened without waiting for a writer.
bool readWhole(const std::string& path, std::string& text) {
    const Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.fd == -1)
        return false;
    struct stat facts;
    if (fstat(file.fd, &facts) != 0)
        return false;
    if (!S_ISREG(facts.st_mode))
        throw failure(-1, Messages().format("err_not_regular_file", path));
    if (static_cast<uint64_t>(facts.st_size) > max_file_bytes)
        throw tooLarge(path);
    text.reserve(static_cast<size_t>(facts.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(file.fd, buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        text.append(buffer, static_cast<size_t>(got));
        // The file may have grown since it was measured.
        if (text.size() > max_file_bytes)
            throw tooLarge(path);
    }
    return true;
}

// Valid UTF-8 keeps every ASCII byte outside multi-byte sequences, which TinyXML reads by the
// length their first byte gives.
// The offset of the first byte that does not begin a valid UTF-8 character; npos when there is none.
size_t firstInvalidUtf8(const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[at]);
        const size_t length = lead < 0x80                    ? 1
                              : lead >= 0xC2 && lead <= 0xDF ? 2
                              : lead >= 0xE0 && lead <= 0xEF ? 3
                              : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                             : 0;
        if (length == 0 || at + length > text.size())
            return at;
        for (size_t i = 1; i < length; ++i)
            if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80)
                return at;
        at += length;
    }
    return std::string::npos;
}

// What a document holds, as far as its size in TinyXML goes.
struct markup_t {
    size_t depth = 0;
    size_t elements = 0;
    size_t attributes = 0;
    // The most attributes of one element.
    size_t element_attributes = 0;
};

// Follows the markup of a UTF-8 document the way TinyXML reads it, strictly: element tags with
// quoted attributes, end tags, comments, CDATA sections, declarations and other "<!...>" or "<?...>"
// markup. Where the text leaves that reading, TinyXML either fails there or reads it its own way; from
// there on every '<' may start an element and every '=' an attribute.
class MarkupScanner {
public:
    explicit MarkupScanner(const std::string& text) : text(text) {}

    markup_t scan() {
        while (at < text.size()) {
            const size_t open = text.find('<', at);
            if (open == std::string::npos)
                break;
            at = open;
            if (!step())
                return boundFrom(open);
        }
        return found;
    }

    // What the text may hold when it cannot be followed from `from` on.
    markup_t boundFrom(size_t from) const {
        const auto count = [&](char c) {
            return static_cast<size_t>(
                std::count(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), c));
        };
        const size_t tags = count('<');
        const size_t equals = count('=');
        markup_t bound = found;
        bound.depth = std::max(found.depth, open_names.size() + tags);
        bound.elements += tags;
        bound.attributes += equals;
        bound.element_attributes = std::max(found.element_attributes, equals);
        return bound;
    }

private:
    static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    static bool isNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
    static bool isNameChar(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == ':';
    }

    bool startsWith(const char* prefix) const { return text.compare(at, strlen(prefix), prefix) == 0; }
    char peek() const { return at < text.size() ? text[at] : '\0'; }
    void skipBlanks() {
        while (at < text.size() && isBlank(text[at]))
            ++at;
    }
    // Moves past `end`, or to the end of the text, which ends TinyXML's reading too.
    void skipPast(const char* end) {
        const size_t found_at = text.find(end, at);
        at = found_at == std::string::npos ? text.size() : found_at + strlen(end);
    }
    std::string name() {
        const size_t start = at;
        if (isNameStart(peek()))
            while (at < text.size() && isNameChar(text[at]))
                ++at;
        return text.substr(start, at - start);
    }
    // name ws* '=' ws* quoted value, the quotes alike; with `plain_value` the value holds no quote,
    // blank or markup character, which is all TinyXML's reading of declarations agrees with.
    bool attribute(bool plain_value) {
        if (name().empty())
            return false;
        skipBlanks();
        if (peek() != '=')
            return false;
        ++at;
        skipBlanks();
        const char quote = peek();
        if (quote != '"' && quote != '\'')
            return false;
        const size_t end = text.find(quote, at + 1);
        if (end == std::string::npos)
            return false;
        if (plain_value && text.find_first_of("\"'<> \t\r\n", at + 1) < end)
            return false;
        at = end + 1;
        ++found.attributes;
        return true;
    }

    // One piece of markup at `at`; false where the strict reading ends.
    bool step() {
        if (startsWith("<!--")) {
            skipPast("-->");
        } else if (startsWith("<![CDATA[")) {
            skipPast("]]>");
        } else if (text.size() - at >= 5 && strncasecmp(text.c_str() + at, "<?xml", 5) == 0) {
            return declaration();
        } else if (startsWith("</")) {
            return endTag();
        } else if (isNameStart(text.size() > at + 1 ? text[at + 1] : '\0')) {
            return element();
        } else if (text.size() > at + 1 && static_cast<unsigned char>(text[at + 1]) >= 0x80) {
            return false;
        } else {
            skipPast(">");
        }
        return true;
    }

    bool declaration() {
        at += 5;
        for (;;) {
            skipBlanks();
            if (startsWith("?>") || peek() == '>') {
                skipPast(">");
                return true;
            }
            if (!attribute(true))
                return false;
        }
    }

    bool endTag() {
        at += 2;
        const std::string closed = name();
        skipBlanks();
        if (peek() != '>' || open_names.empty() || open_names.back() != closed)
            return false;
        ++at;
        open_names.pop_back();
        return true;
    }

    bool element() {
        ++at;
        std::string opened = name();
        const size_t attributes_before = found.attributes;
        for (;;) {
            skipBlanks();
            const bool empty = startsWith("/>");
            if (empty || peek() == '>') {
                at += empty ? 2 : 1;
                ++found.elements;
                found.element_attributes =
                    std::max(found.element_attributes, found.attributes - attributes_before);
                found.depth = std::max(found.depth, open_names.size() + 1);
                if (!empty)
                    open_names.push_back(std::move(opened));
                return true;
            }
            if (!attribute(false))
                return false;
        }
    }

    const std::string& text;
    size_t at = 0;
    markup_t found;
    std::vector<std::string> open_names;
};

std::string invalidUtf8(const std::string& text, const std::string& path, size_t offset) {
    char byte[8];
    snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(text[offset]));
    return "The XML document " + path + " is not valid UTF-8 text: the byte at offset " +
           std::to_string(offset) + " (" + byte + ") does not begin a character";
}

// The refusal of a document beyond the bounds; empty when it keeps them all.
std::string refusalOf(const std::string& text, const std::string& path) {
    const size_t invalid = firstInvalidUtf8(text);
    MarkupScanner scanner(text);
    const markup_t markup = invalid == std::string::npos ? scanner.scan() : scanner.boundFrom(0);
    const bool too_deep = markup.depth > static_cast<size_t>(max_depth);
    const bool too_complex = markup.elements > max_elements || markup.attributes > max_attributes ||
                             markup.element_attributes > max_element_attributes;
    // A small document in another encoding is read; a large one cannot be checked, and the encoding
    // is the fault to name.
    if ((too_deep || too_complex) && invalid != std::string::npos)
        return invalidUtf8(text, path, invalid);
    if (too_deep)
        return "The XML document " + path + " nests elements deeper than " + std::to_string(max_depth) +
               " levels, or too many to be checked";
    if (too_complex)
        return Messages().format("err_xml_too_complex", path, max_elements, max_attributes,
                                 max_element_attributes);
    return "";
}

// TinyXML steps over a multi-byte character by the length its first byte gives, so a sequence cut
// short at the end would carry it past the terminator into whatever memory follows. Trailing NULs
// as long as the longest sequence keep every such step inside the text.
void padForTinyXml(std::string& text) {
    text.append(4, '\0');
}

// TinyXML reads a document without a root element as no error, and so does it when it silently stops at
// the "]" that ends the declarations of a document type declaration.
err noRootElement(const TiXmlDocument& document) {
    for (const TiXmlNode* node = document.FirstChild(); node; node = node->NextSibling()) {
        const TiXmlUnknown* unknown = node->ToUnknown();
        if (unknown && unknown->ValueStr().compare(0, 8, "!DOCTYPE") == 0 &&
            unknown->ValueStr().find('[') != std::string::npos)
            return failure(1,
                           Messages().format("err_xml_doctype_brackets", unknown->Row(), unknown->Column()));
    }
    return failure(1, Messages().getMessage("err_xml_no_root"));
}

} // namespace

bool loadFile(TiXmlDocument& document, const std::string& path) {
    std::string text;
    if (!readWhole(path, text)) {
        document.SetError(TiXmlBase::TIXML_ERROR_OPENING_FILE, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
        return false;
    }
    const std::string refusal = refusalOf(text, path);
    if (!refusal.empty())
        throw failure(1, refusal);
    padForTinyXml(text);
    // TinyXML reads the very bytes checked, with its own line-end handling.
    std::unique_ptr<FILE, FileCloser> memory(fmemopen(&text[0], text.size(), "rb"));
    if (!memory) {
        document.SetError(TiXmlBase::TIXML_ERROR_OPENING_FILE, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
        return false;
    }
    return document.LoadFile(memory.get(), TIXML_DEFAULT_ENCODING);
}

bool parseText(TiXmlDocument& document, const std::string& text) {
    document.Clear();
    if (!refusalOf(text, "").empty()) {
        document.SetError(TiXmlBase::TIXML_ERROR_PARSING_ELEMENT, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
        return false;
    }
    std::string padded = text;
    padForTinyXml(padded);
    document.Parse(padded.c_str());
    return !document.Error();
}

notfound::notfound(const std::string& child, const std::string& parent)
    : err{1, "There is no child element '" + child + "' in tag '" + parent + "'"} {}

parse_err::parse_err(int32_t code, const std::string& text, int32_t row, int32_t column)
    : err{code, text}, row(row), column(column) {}

Document::Document(const std::string& path) {
    if (!fileops::exists(path))
        throw failure(-1, "File " + path + " not exists");
    if (fileops::is_directory(path))
        throw failure(-1, path + " is directory, xml file expected.");

    SetValue(path);
    if (!loadFile(*this, path))
        throw parse_err(ErrorId(), ErrorDesc(), ErrorRow(), ErrorCol());
}

Document::~Document() = default;

TiXmlElement* Document::root(const std::string& expectedName) {
    TiXmlElement* first = FirstChildElement();
    if (!first && Error())
        throw failure(ErrorId(), ErrorDesc());
    if (!first)
        throw noRootElement(*this);
    if (!expectedName.empty() && expectedName != first->Value())
        throw failure(1, "Root element name not match");
    return first;
}

const TiXmlElement* Element::checked() const {
    if (!element)
        throw failure(0, "no element pointer");
    return element;
}

std::string Element::position() const {
    return " (row:" + std::to_string(element->Row()) + " col:" + std::to_string(element->Column()) + ")";
}

Element Element::child(const std::string& name) const {
    const TiXmlElement* found = checked()->FirstChildElement(name.c_str());
    if (!found)
        throw notfound(name, element->Value());
    return Element(found);
}

std::string Element::attribute(const std::string& name) const {
    const char* value = checked()->Attribute(name.c_str());
    return value ? value : "";
}

std::string Element::requiredAttribute(const std::string& name) const {
    const char* value = checked()->Attribute(name.c_str());
    if (!value)
        throw failure(1, "There is no attribute '" + name + "' in element " + element->Value() + position());
    return value;
}

bool Element::boolAttribute(const std::string& name) const {
    std::string value = requiredAttribute(name);
    if (value == "true" || value == "yes")
        return true;
    if (value == "false" || value == "no")
        return false;
    throw failure(1, "There is incorrect boolean attribute '" + name + "' in element " + element->Value() +
                         position() + ". Must be 'true' or 'false'.");
}

std::string Element::text(bool optional) const {
    const TiXmlText* found = nullptr;
    for (const TiXmlNode* node = checked()->FirstChild(); node; node = node->NextSibling()) {
        const TiXmlText* text = node->ToText();
        if (!text)
            continue;
        if (found)
            throw failure(1, std::string("There is not only text node in element '") + element->Value() +
                                 "'" + position());
        found = text;
    }
    if (found)
        return found->Value();
    if (optional)
        return "";
    throw failure(1, std::string("Text node not found in element '") + element->Value() + "'" + position());
}

std::string Element::name() const {
    return checked()->Value();
}

void Element::findChild(const std::string& childName) {
    moveToChild(childName, nullptr, std::string());
}

void Element::findChild(const std::string& childName, const std::string& attributeName,
                        const std::string& value) {
    moveToChild(childName, &attributeName, value);
}

void Element::moveToChild(const std::string& childName, const std::string* attributeName,
                          const std::string& value) {
    if (!element)
        return;
    if (childName.empty()) {
        errorText = "not specified child element name";
        element = nullptr;
        return;
    }
    const TiXmlElement* found = element->FirstChildElement(childName.c_str());
    for (; found && attributeName; found = found->NextSiblingElement(childName.c_str())) {
        const char* attribute = found->Attribute(attributeName->c_str());
        if (attribute && value == attribute)
            break;
    }
    if (!found) {
        errorText = "not found child element " + childName + " in element " + element->Value();
        if (attributeName)
            errorText += " with attribute " + *attributeName + "=\"" + value + "\"";
    }
    element = found;
}

ChildIterator::ChildIterator(const Element& parent, const std::string& name) : name(name) {
    if (!parent)
        throw failure(0, "no element pointer");
    current =
        name.empty() ? parent.get()->FirstChildElement() : parent.get()->FirstChildElement(name.c_str());
}

ChildIterator& ChildIterator::operator++() {
    if (current)
        current = name.empty() ? current->NextSiblingElement() : current->NextSiblingElement(name.c_str());
    return *this;
}

const char* readAttribute(std::string& target, const TiXmlElement* e, const char* name) {
    const char* value = e->Attribute(name);
    if (value)
        target = value;
    return value;
}

const TiXmlText* firstTextChild(const TiXmlElement* e) {
    for (const TiXmlNode* node = e->FirstChild(); node; node = node->NextSibling())
        if (const TiXmlText* text = node->ToText())
            return text;
    return nullptr;
}

void appendText(TiXmlNode& parent, const std::string& text) {
    parent.InsertEndChild(TiXmlText(text));
}

TiXmlElement* appendElement(TiXmlNode& parent, const std::string& name) {
    return parent.InsertEndChild(TiXmlElement(name))->ToElement();
}

void appendTextElement(TiXmlNode& parent, const std::string& name, const std::string& text) {
    appendText(*appendElement(parent, name), text);
}

void setBoolAttribute(TiXmlElement& element, const std::string& name, bool value) {
    element.SetAttribute(name, value ? "true" : "false");
}

TiXmlElement* findElement(TiXmlElement& parent, const std::string& name, const std::string& attributeName,
                          const std::string& value) {
    for (TiXmlElement* child = parent.FirstChildElement(name); child;
         child = child->NextSiblingElement(name)) {
        if (attributeName.empty())
            return child;
        const char* attribute = child->Attribute(attributeName.c_str());
        if (attribute && attribute == value)
            return child;
    }
    return nullptr;
}

} // namespace tinybind
