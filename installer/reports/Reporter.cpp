/*
 * Prints a result record as text or, when enableXmlOutput is set, as an XML result document whose
 * status joins statusPrefix and a word for the code. Derived reporters call printXml with their
 * own payload.
 */
#include "installer/reports/Reporter.h"

#include <tinyxml.h>

#include <iostream>

namespace {

const char* statusWord(int code) {
    switch (code) {
    case Reporter::ok:
        return "ok";
    case Reporter::failed:
        return "error";
    case Reporter::busy:
        return "busy";
    default:
        // An unknown code gives an empty word, so the status is the prefix alone.
        return "";
    }
}

} // namespace

bool Reporter::enableXmlOutput = false;
std::string Reporter::statusPrefix;

// A null message becomes empty, so put never streams a null pointer.
Reporter::Reporter(int code, const char* message) : code(code), message(message ? message : "") {}

Reporter::Reporter(int code, const std::string& message, const char* errorClass)
    : code(code), message(message), errorClass(errorClass ? errorClass : "") {}

std::ostream& Reporter::put(std::ostream& out) const {
    if (!enableXmlOutput) {
        out << (code == failed ? "\nERROR: " : code == busy ? "\nBUSY: " : "\n") << message << "\n";
        out.flush();
        return out;
    }
    // In XML mode the failure text also goes to standard error, beside the document.
    if (code == failed)
        std::cerr << "ERROR: " << message << "\n";
    printXml(out, nullptr);
    return out;
}

void Reporter::printXml(std::ostream& out, const TiXmlNode* payload) const {
    TiXmlElement root("dizadizezeroz");
    // Prefix "install_" with code failed gives "install_error".
    root.SetAttribute("status", statusPrefix + statusWord(code));
    if (!message.empty()) {
        root.SetAttribute("error_message", message);
        if (!errorClass.empty())
            root.SetAttribute("error_class", errorClass);
    }
    if (payload)
        root.InsertEndChild(*payload);
    // Nodes are inserted as copies, so the document owns no node made here.
    TiXmlDocument document;
    document.InsertEndChild(TiXmlDeclaration("1.0", "UTF-8", "yes"));
    document.InsertEndChild(root);
    out << document << "\n";
    out.flush();
}

// "ab" at width 5 gives "ab   ".
std::string Reporter::padded(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::ostream& operator<<(std::ostream& out, const Reporter& reporter) {
    return reporter.put(out);
}
