/*
 * Renders a template by copying its text byte by byte into a fixed output buffer while acting on
 * brace tags. {name} writes a message text and {@name} a variable. {#name}…{/name} and
 * {^name}…{/name} keep their content only when the variable is true or false, and {!…!} is
 * dropped. Nested sections live on a stack of names and emit states. send_html_chunk renders into
 * the free space of a reply's output and advances its used count.
 */
#include "web_ui/HtmlTemplate.h"

#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"

#include <cctype>
#include <utility>
#include <vector>

namespace {

const size_t max_name_length = 128;

// Only empty, "0", "false" and "no" are false, compared exactly, so "yes", "disabled" and "False"
// are true.
bool isTrue(const std::string& value) {
    return !value.empty() && value != "0" && value != "false" && value != "no";
}

class Renderer {
public:
    Renderer(const char* text, size_t length, TemplateVariables& variables, char* out, size_t space,
             Messages::messages_rep* texts)
        : text(text), length(length), variables(variables), out(out), space(space), texts(texts) {
        // A nameless, emitting bottom entry that close never pops, so emit can always be restored
        // from the top.
        stack.emplace_back(std::string(), true);
    }

    size_t run() {
        while (pos < length) {
            if (text[pos] == '{' && readTag())
                continue;
            if (emit)
                write(text + pos, 1);
            ++pos;
        }
        if (stack.size() != 1)
            Log::stream(3, true)
                << "Warning: send_html_chunk() has conditions stack in invalid state upon completion";
        return written;
    }

private:
    // At a '{': acts on a tag and moves past it, or returns false to have the '{' written as text.
    bool readTag() {
        if (pos + 1 < length && text[pos + 1] == '!')
            return skipComment();
        size_t start = pos + 1;
        char kind = 0;
        if (start < length &&
            (text[start] == '@' || text[start] == '#' || text[start] == '^' || text[start] == '/'))
            kind = text[start++];
        size_t end = start;
        // A name ends at '}', whitespace, the end of the text or 128 bytes. "{@a b}" stops at the
        // space, so it is logged and its '{' is written, with "@a b}" following as plain text.
        while (end < length && end - start < max_name_length && text[end] != '}' &&
               !std::isspace(static_cast<unsigned char>(text[end])))
            ++end;
        const bool closed = end < length && text[end] == '}';
        if (!closed || end == start) {
            if (end > start)
                Log::stream(3, true)
                    << "Warning: send_html_chunk() skipped what looks like a tag, but does not "
                       "conform to constraints: '"
                    << std::string(text + start, end - start) << "'";
            return false;
        }
        act(kind, std::string(text + start, end - start));
        pos = end + 1;
        return true;
    }

    bool skipComment() {
        size_t close = pos + 2;
        // A comment with no closing "!}" swallows the rest of the text.
        while (close + 1 < length && !(text[close] == '!' && text[close + 1] == '}'))
            ++close;
        pos = close + 1 < length ? close + 2 : length;
        return true;
    }

    void act(char kind, const std::string& name) {
        if (kind == 0) {
            if (emit)
                writeText(texts ? texts->getMessage(name.c_str()) : Messages().getMessage(name));
            return;
        }
        // Every prefixed tag looks its name up, a closing one included.
        const std::string& value = lookUp(kind, name);
        switch (kind) {
        case '@':
            if (emit)
                writeText(value);
            break;
        case '#':
            // A section can only narrow: inside a hidden one, everything stays hidden whatever its
            // own value.
            emit = emit && isTrue(value);
            stack.emplace_back(name, emit);
            break;
        case '^':
            emit = emit && !isTrue(value);
            stack.emplace_back(name, emit);
            break;
        case '/':
            close(name);
            break;
        }
    }

    const std::string& lookUp(char kind, const std::string& name) {
        auto found = variables.find(name);
        if (found != variables.end())
            return found->second;
        Log::stream(3, true) << "Notice: send_html_chunk() encountered unresolved tag reference: '" << kind
                             << name << "'";
        // A missing name is added to variables as an empty string, so {#name} hides its content
        // and {^name} shows it.
        return variables[name];
    }

    void close(const std::string& name) {
        // Only a close naming the innermost open section pops it. Any other close is logged and
        // ignored, leaving emit as it was.
        if (stack.size() > 1 && stack.back().first == name) {
            stack.pop_back();
            emit = stack.back().second;
            return;
        }
        Log::stream(3, true) << "Warning: send_html_chunk() encountered invalid bracket sequence: expecting '"
                             << stack.back().first << "', got '" << name << "'";
    }

    void writeText(const std::string& value) { write(value.data(), value.size()); }

    void write(const char* bytes, size_t count) {
        // Bytes beyond space are dropped, so written never exceeds space and the result counts
        // only what fits.
        const size_t fits = std::min(count, space - written);
        std::copy(bytes, bytes + fits, out + written);
        written += fits;
    }

    const char* text;
    size_t length;
    TemplateVariables& variables;
    char* out;
    size_t space;
    Messages::messages_rep* texts;
    size_t pos = 0;
    size_t written = 0;
    bool emit = true;
    std::vector<std::pair<std::string, bool>> stack;
};

} // namespace

size_t renderTemplate(const char* text, size_t length, TemplateVariables& variables, char* out,
                      size_t space) {
    return Renderer(text, length, variables, out, space, nullptr).run();
}

namespace {

int renderIntoReply(httpd_arg* arg, const char* text, size_t length, TemplateVariables& variables,
                    Messages::messages_rep* texts) {
    // Rendering starts after the bytes already in the reply and may use only its remaining room.
    const size_t written = Renderer(text, length, variables, arg->output.data + arg->output.used,
                                    static_cast<size_t>(arg->output.size - arg->output.used), texts)
                               .run();
    arg->output.used += static_cast<int>(written);
    return static_cast<int>(written);
}

} // namespace

// Message tags use a default Messages here, and the given message set in the overload below.
int send_html_chunk(httpd_arg* arg, const char* text, size_t length, TemplateVariables& variables) {
    return renderIntoReply(arg, text, length, variables, nullptr);
}

int send_html_chunk(httpd_arg* arg, const char* text, size_t length, TemplateVariables& variables,
                    Messages::messages_rep& texts) {
    return renderIntoReply(arg, text, length, variables, &texts);
}
