#pragma once

#include <mutex>
#include <optional>
#include <streambuf>
#include <string>

// What the console wizard showed of its page on standard output since it cleared the screen for it, so
// that it can draw the page again as it was: once the installer goes on after Ctrl-Z, the lines of the
// shell stand below it. Everything written passes on at once.
class PageRecord : public std::streambuf {
public:
    // Puts the record in front of std::cout's buffer, for the rest of the process; once.
    static void install();
    // The screen was cleared for a page: what std::cout shows from now on is recorded anew.
    static void begin();
    // What std::cout showed of the page so far; none without a record.
    static std::optional<std::string> page();

private:
    explicit PageRecord(std::streambuf* target) : target(target) {}

    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

    std::streambuf* target;
    std::string shown;
    // Threads may print at the same time, as they may through the stream buffers of the library.
    std::mutex lock;
};
