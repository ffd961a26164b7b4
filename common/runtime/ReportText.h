#pragma once

#include <cstddef>
#include <ostream>
#include <sstream>
#include <string>

// The free text of the error report: what the installation code writes through Stream while it runs.
// Guarded, so the web installation thread may write while others read or take it.
class ReportText {
public:
    // Formats values as an output stream does; each text goes to the log at the stream's level, as
    // part of the current line (level -1: not logged), and is appended to the report text.
    class Stream {
    public:
        explicit Stream(int level) : level(level) {}

        template <typename T> Stream& operator<<(const T& value) {
            std::ostringstream text;
            text << value;
            return write(text.str());
        }
        Stream& operator<<(std::ostream& (*manipulator)(std::ostream&));

    private:
        Stream& write(const std::string& text);

        int level;
    };

    // The text keeps its newest part within this size; older lines are dropped.
    static constexpr size_t maxTextBytes = 1024 * 1024;

    // Everything written so far.
    static std::string text();
    // Everything written so far; the text is empty afterwards.
    static std::string take();
    static void forget();
};
