/*
 * A stream buffer placed in front of another one: bytes written collect in `held`, and passOn
 * forwards only whole UTF-8 characters, each batch converted by utf8::terminal_text first, under a
 * mutex so several threads may write. A character cut short at the end of a write waits in `held`
 * for its remaining bytes.
 */
#include "common/runtime/TerminalFilter.h"

#include "common/runtime/utf8.h"

namespace {

// Where the character cut short at the end of the text begins; its size when there is none.
size_t cutCharacter(const std::string& text) {
    // Looks back at most three bytes for a lead byte and compares the length it announces with the
    // bytes present. Example: text ending in the lead byte 0xC3 alone gives size - 1; ending in
    // 0xC3 0xA9 gives the whole size.
    for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const unsigned char byte = static_cast<unsigned char>(text[text.size() - back]);
        if ((byte & 0xC0) == 0x80)
            continue;
        const size_t length = byte >= 0xF0 && byte <= 0xF4   ? 4
                              : byte >= 0xE0 && byte <= 0xEF ? 3
                              : byte >= 0xC2 && byte <= 0xDF ? 2
                                                             : 1;
        return length > back ? text.size() - back : text.size();
    }
    // Three trailing continuation bytes with no lead byte among them are passed on as they stand.
    return text.size();
}

} // namespace

void TerminalFilter::install(std::ostream& stream) {
    // Wrapping only when the buffer is not already a filter keeps a second install from stacking
    // two.
    if (!dynamic_cast<TerminalFilter*>(stream.rdbuf()))
        stream.rdbuf(new TerminalFilter(stream.rdbuf()));
}

TerminalFilter::int_type TerminalFilter::overflow(int_type c) {
    // Flushing via eof writes nothing and counts as success.
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    const char one = traits_type::to_char_type(c);
    return xsputn(&one, 1) == 1 ? c : traits_type::eof();
}

std::streamsize TerminalFilter::xsputn(const char* text, std::streamsize count) {
    std::lock_guard<std::mutex> guard(lock);
    held.append(text, static_cast<size_t>(count));
    return passOn() ? count : 0;
}

int TerminalFilter::sync() {
    std::lock_guard<std::mutex> guard(lock);
    return passOn() ? target->pubsync() : -1;
}

bool TerminalFilter::passOn() {
    const size_t whole = cutCharacter(held);
    // Nothing complete is held yet, so nothing is written and the write counts as done.
    if (whole == 0)
        return true;
    const std::string shown = utf8::terminal_text(held.substr(0, whole));
    // Only the passed part is erased; a cut character stays for the next write.
    held.erase(0, whole);
    return target->sputn(shown.data(), static_cast<std::streamsize>(shown.size())) ==
           static_cast<std::streamsize>(shown.size());
}
