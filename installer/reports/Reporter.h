#pragma once

#include <ostream>
#include <string>

class TiXmlNode;

// One result record: an outcome code, a message and an error class. It prints itself as text for a
// person or, with enable-xml-output, as the result document for a program. Listings derive from it.
class Reporter {
public:
    enum code_t { ok = 0, failed = 1, busy = 2 };

    Reporter(int code, const char* message);
    Reporter(int code, const std::string& message, const char* errorClass);
    virtual ~Reporter() = default;

    virtual std::ostream& put(std::ostream& out) const;
    // Whether what put() prints reports a failure; the run then ends with the exit code of one.
    virtual bool printsFailure() const { return code == failed; }

    const std::string& getMessage() const { return message; }
    const std::string& getErrorClass() const { return errorClass; }

    // The result document; `payload` (may be null) becomes the root's only child.
    void printXml(std::ostream& out, const TiXmlNode* payload) const;

    // Process-wide, outside the options record, so that a default record after a failed build keeps
    // them: whether results print as the result document, and the prefix of the document's status
    // ("", "query_" or "install_").
    static bool enableXmlOutput;
    static std::string statusPrefix;

    // A left-aligned table column: the text followed by blanks up to `width`; longer texts are not cut.
    static std::string padded(const std::string& text, size_t width);

protected:
    int code;
    std::string message;
    std::string errorClass;
};

std::ostream& operator<<(std::ostream& out, const Reporter& reporter);
