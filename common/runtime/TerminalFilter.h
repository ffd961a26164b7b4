#pragma once

#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>

// The buffer in front of standard output and standard error: what the installer prints there reaches
// the terminal as utf8::terminal_text gives it, so that no text of the installation source (a product
// name, a description, an error that quotes it) brings control characters or bytes that are not UTF-8.
// Every write passes on at once; only a character cut short at its end waits for its rest.
class TerminalFilter : public std::streambuf {
public:
    // Puts a filter, kept for the rest of the process, in front of the stream's buffer; once per stream.
    static void install(std::ostream& stream);

    // A filter in front of `target`, which must outlive it.
    explicit TerminalFilter(std::streambuf* target) : target(target) {}

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

private:
    // Passes on all of `held` but a character cut short at its end.
    bool passOn();

    std::streambuf* target;
    std::string held;
    // Threads may print at the same time, as they may through the stream buffers of the library.
    std::mutex lock;
};
