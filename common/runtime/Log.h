#pragma once

#include <cstdint>
#include <ios>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>

// The program's single logging facility. Every statement is one Log::stream: it holds the
// process-wide recursive log lock for its whole life and sends each piece to four sinks by level:
// the report stream (levels <= 1), the log file (<= 2, or 3 with debug; held until the file is
// opened, then written out per line, in larger blocks inside the resolver), the console on standard
// error (<= 0) and the web back end's capture (<= 0). The console shows each piece at once; the other
// sinks take whole lines, so that URL credentials are masked in a line whatever pieces it came in.
// Levels: 0 user-visible, 1 errors and warnings for the log, 2 information, 3 debug.
class Log {
public:
    enum line_mode {
        no_newline = 0,
        newline = 1,
        progress_line = 2,        // console only, rewritten in place
        progress_line_logged = 3, // console progress line that is also logged as a line
    };

    class stream {
    public:
        stream(int level, bool newline);
        stream(int level, int mode);
        stream(const stream&) = delete;
        stream& operator=(const stream&) = delete;
        ~stream();

        stream& operator<<(const std::string& text);
        stream& operator<<(const char* text) {
            put(text ? text : "");
            return *this;
        }
        stream& operator<<(char c) {
            put(std::string_view(&c, 1));
            return *this;
        }
        stream& operator<<(bool value) {
            put(value ? "true" : "false");
            return *this;
        }
        stream& operator<<(std::ostream& (*manipulator)(std::ostream&));
        template <typename T> stream& operator<<(const T& value) {
            if (!active)
                return *this;
            std::ostringstream text;
            text << value;
            return *this << text.str();
        }

        // Ends the line and starts another of the same statement, with a time stamp of its own: one
        // statement, under one hold of the lock, for many lines.
        stream& nextLine();

        // Raw command output: unchanged to the console, only printable ASCII and "\n" to the sinks.
        void write(const char* buffer, int length);

    private:
        // The central writer of every piece.
        void put(std::string_view text);
        void writeLinePrefix();
        void countChars(std::string_view text);
        void showOnConsole(std::string_view text);
        bool consoleTakes() const;
        void toConsole(std::string_view text) const;
        void toSinks(std::string_view text) const;
        void endFileLine();
        void endProgressLine();

        int level;
        int mode;
        // Whether any sink takes this level; pieces of a statement nobody takes are not even formatted.
        bool active;
        int64_t chars = 0;
        std::unique_lock<std::recursive_mutex> hold;
    };

    // Captures console-level output for the web back end; the log file must be open.
    class ConsoleMessages {
    public:
        ConsoleMessages();
        ConsoleMessages(const ConsoleMessages&) = delete;
        ConsoleMessages& operator=(const ConsoleMessages&) = delete;
        ~ConsoleMessages();

        std::string get_messages();
        std::string get_new_lines();
        std::string get_log(size_t max_bytes);

    private:
        size_t read_position = 0;
        std::streamoff log_start = 0;
    };

    static void open_file(const std::string& path, bool truncate);
    static std::string get_file_name();
    // Writes out buffered file text and every line begun; done at line ends (inside the resolver once a
    // second and when it is left), after errors, at exit and before commands and forks.
    static void flush();
    static bool consoleLocaleOk();
    // Whether any sink takes lines of that level now.
    static bool takes(int level);

    static void setFileThreshold(int threshold);
    static void setStderrThreshold(int threshold);
    static void setConsoleMode(bool on);
    static void setResolverDepth(int depth);
    static int getResolverDepth();

    // Levels 0 and 1 of the whole run, for the notification mail.
    static std::string getReport();
    // Back to the state of a new process: no file, nothing buffered or reported, default thresholds.
    // For tests, which run many cases in one process.
    static void reset();

    // "[%Y-%m-%d %H:%M:%S.ffffff] " in local time.
    static std::string timestamp();
};
