#include "common/runtime/Log.h"

#include "common/runtime/Messages.h"
#include "common/runtime/error.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

namespace {

// The open log file. Opened close-on-exec so commands do not inherit it; when opening failed,
// writes are dropped. Text is buffered and flushed at each line end.
class LogFile {
public:
    LogFile(const std::string& path, bool truncate) : file(fopen(path.c_str(), truncate ? "we" : "ae")) {}
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    ~LogFile() {
        if (file)
            fclose(file);
    }

    void write(const std::string& text) {
        if (file) {
            fwrite(text.data(), 1, text.size(), file);
            if (memchr(text.data(), '\n', text.size()))
                fflush(file);
        }
    }
    void flush() {
        if (file)
            fflush(file);
    }
    long position() const { return file ? ftell(file) : 0; }

private:
    FILE* file;
};

// Every statement and setting holds this lock. Never destroyed: threads may still log while static
// objects are torn down at exit.
std::recursive_mutex& logLock() {
    static std::recursive_mutex* lock = new std::recursive_mutex;
    return *lock;
}

struct LogState {
    std::unique_ptr<LogFile> log_file;
    std::string log_path;
    std::ostringstream preopen_buffer;
    std::ostringstream report_stream;
    std::unique_ptr<std::ostringstream> capture;
    int report_threshold = 1;
    int file_threshold = 2;
    int stderr_threshold = 0;
    int capture_threshold = 0;
    bool console_mode = false;
    int resolver_depth = 0;
    bool line_start = true;
    int64_t progress_line_length = 0;
    std::string checked_locale;
    bool checked_locale_ok = false;
};

// Never destroyed: threads may still log while static objects are torn down at exit.
LogState& state() {
    static LogState* instance = new LogState;
    return *instance;
}

// UTF-8 code points: every byte that is not a continuation byte.
int64_t codePoints(const std::string& text) {
    int64_t count = 0;
    for (unsigned char c : text)
        if (c < 0x80 || c > 0xBF)
            ++count;
    return count;
}

// "scheme://user:password@host/..." loses its user information wherever it stands in the text, so
// that no credentials of a URL reach a log.
std::string withoutUrlCredentials(const std::string& text) {
    size_t separator = text.find("://");
    if (separator == std::string::npos)
        return text;
    std::string result;
    size_t copied = 0;
    for (; separator != std::string::npos; separator = text.find("://", separator + 3)) {
        size_t scheme = separator;
        while (scheme > 0 && (std::isalnum(static_cast<unsigned char>(text[scheme - 1])) ||
                              std::strchr("+.-", text[scheme - 1])))
            --scheme;
        if (scheme == separator || !std::isalpha(static_cast<unsigned char>(text[scheme])))
            continue;
        const size_t authority = separator + 3;
        const size_t authority_end = text.find_first_of("/?#\"' \t\r\n<>", authority);
        const size_t at =
            text.rfind('@', authority_end == std::string::npos ? text.size() : authority_end - 1);
        if (at == std::string::npos || at < authority)
            continue;
        result.append(text, copied, authority - copied);
        result += "********";
        copied = at;
    }
    result.append(text, copied, std::string::npos);
    return result;
}

void writeStderr(const std::string& text) {
    fwrite(text.data(), 1, text.size(), stderr);
    fflush(stderr);
}

void writeFileOrBuffer(const std::string& text) {
    LogState& s = state();
    if (s.log_file) {
        s.log_file->write(text);
    } else {
        s.preopen_buffer << text;
    }
}

} // namespace

Log::stream::stream(int level, bool newline) : stream(level, newline ? Log::newline : Log::no_newline) {}

Log::stream::stream(int level, int mode) : level(level), mode(mode), hold(logLock()) {
    writeLinePrefix();
}

void Log::stream::writeLinePrefix() {
    LogState& s = state();
    if (level > s.file_threshold || !s.line_start || mode == progress_line)
        return;
    writeFileOrBuffer(timestamp());
    s.line_start = false;
    if (s.log_file && s.resolver_depth > 0)
        s.log_file->write(std::string(s.resolver_depth, '#'));
}

Log::stream& Log::stream::operator<<(const std::string& text) {
    const std::string piece = text.empty() ? std::string("~empty") : withoutUrlCredentials(text);
    toConsole(piece);
    toSinks(piece);
    chars += codePoints(piece);
    return *this;
}

Log::stream& Log::stream::operator<<(std::ostream& (*manipulator)(std::ostream&)) {
    std::ostringstream text;
    manipulator(text);
    return *this << text.str();
}

void Log::stream::toConsole(const std::string& text) const {
    if (mode == progress_line && !consoleLocaleOk())
        return;
    if (level <= state().stderr_threshold)
        writeStderr(text);
}

void Log::stream::toSinks(const std::string& text) const {
    if (mode == progress_line)
        return;
    LogState& s = state();
    if (level <= s.report_threshold)
        s.report_stream << text;
    if (level <= s.file_threshold)
        writeFileOrBuffer(text);
    if (s.capture && level <= s.capture_threshold)
        *s.capture << text;
}

void Log::stream::write(const char* buffer, int length) {
    LogState& s = state();
    if (level > s.file_threshold || length <= 0)
        return;
    const std::string raw = withoutUrlCredentials(std::string(buffer, length));
    if (level <= s.stderr_threshold && (mode != progress_line || consoleLocaleOk()))
        writeStderr(raw);
    std::string printable;
    for (unsigned char c : raw)
        if (c == '\n' || (c >= 0x20 && c <= 0x7F))
            printable += static_cast<char>(c);
    toSinks(printable);
    chars += codePoints(printable);
}

Log::stream::~stream() {
    LogState& s = state();
    const bool progress = mode == progress_line || (mode == progress_line_logged && consoleLocaleOk());
    if (progress) {
        endProgressLine();
    } else if (mode != no_newline) {
        *this << "\n";
        if (level <= s.file_threshold)
            s.line_start = true;
    }
    if (level <= 1)
        Log::flush();
}

void Log::stream::endProgressLine() {
    LogState& s = state();
    const int64_t previous = s.progress_line_length;
    s.progress_line_length = chars;
    const int64_t pad = previous > chars ? previous - chars : 0;
    toConsole(std::string(pad, ' ') + std::string(pad + chars, '\b'));
    if (mode == progress_line_logged) {
        toSinks("\n");
        if (level <= s.file_threshold)
            s.line_start = true;
    }
}

void Log::open_file(const std::string& path, bool truncate) {
    LogState& s = state();
    std::lock_guard<std::recursive_mutex> guard(logLock());
    s.log_file.reset();
    const mode_t previous_mask = umask(077);
    s.log_path = path;
    s.log_file = std::make_unique<LogFile>(path, truncate);
    umask(previous_mask);
    s.log_file->write(s.preopen_buffer.str());
    s.log_file->flush();
    s.preopen_buffer.str("");
    static const bool flush_at_exit = std::atexit(Log::flush) == 0;
    (void)flush_at_exit;
}

void Log::flush() {
    LogState& s = state();
    std::lock_guard<std::recursive_mutex> guard(logLock());
    if (s.log_file)
        s.log_file->flush();
}

std::string Log::get_file_name() {
    std::lock_guard<std::recursive_mutex> guard(logLock());
    return state().log_path;
}

bool Log::consoleLocaleOk() {
    LogState& s = state();
    if (!s.console_mode)
        return false;
    const std::string& locale = Messages::getLocale();
    if (locale != s.checked_locale) {
        s.checked_locale = locale;
        s.checked_locale_ok = isConsoleLocale(locale);
    }
    return s.checked_locale_ok;
}

void Log::setFileThreshold(int threshold) {
    state().file_threshold = threshold;
}
void Log::setStderrThreshold(int threshold) {
    state().stderr_threshold = threshold;
}
void Log::setConsoleMode(bool on) {
    state().console_mode = on;
}
void Log::setResolverDepth(int depth) {
    state().resolver_depth = depth;
}
int Log::getResolverDepth() {
    return state().resolver_depth;
}

void Log::reset() {
    std::lock_guard<std::recursive_mutex> guard(logLock());
    state() = LogState();
}

std::string Log::getReport() {
    std::lock_guard<std::recursive_mutex> guard(logLock());
    return state().report_stream.str();
}

std::string Log::timestamp() {
    timeval now;
    gettimeofday(&now, nullptr);
    tm local;
    localtime_r(&now.tv_sec, &local);
    char date[32];
    strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
    char text[48];
    snprintf(text, sizeof text, "[%s.%06ld] ", date, static_cast<long>(now.tv_usec));
    return text;
}

namespace {

void requireOpenLogFile(int line) {
    if (!state().log_file)
        throw internal_error("common/runtime/Log", line) << "\nThe console capture needs an open log file.";
}

} // namespace

Log::ConsoleMessages::ConsoleMessages() {
    LogState& s = state();
    std::lock_guard<std::recursive_mutex> guard(logLock());
    requireOpenLogFile(__LINE__);
    s.capture = std::make_unique<std::ostringstream>();
    log_start = s.log_file->position();
}

Log::ConsoleMessages::~ConsoleMessages() {
    std::lock_guard<std::recursive_mutex> guard(logLock());
    state().capture.reset();
}

std::string Log::ConsoleMessages::get_messages() {
    std::lock_guard<std::recursive_mutex> guard(logLock());
    const size_t max_bytes = 0x40000;
    if (!state().capture)
        return "";
    std::string text = state().capture->str().substr(0, max_bytes);
    read_position = text.size();
    return text;
}

std::string Log::ConsoleMessages::get_new_lines() {
    std::lock_guard<std::recursive_mutex> guard(logLock());
    if (!state().capture)
        return "";
    const std::string text = state().capture->str();
    const size_t last_newline = text.rfind('\n');
    if (last_newline == std::string::npos || last_newline < read_position)
        return "";
    std::string lines = text.substr(read_position, last_newline + 1 - read_position);
    read_position = last_newline + 1;
    return lines;
}

std::string Log::ConsoleMessages::get_log(size_t max_bytes) {
    LogState& s = state();
    std::lock_guard<std::recursive_mutex> guard(logLock());
    requireOpenLogFile(__LINE__);
    s.log_file->flush();
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(s.log_path.c_str(), "rbe"), fclose);
    if (!file || fseeko(file.get(), 0, SEEK_END) != 0)
        return "";
    const off_t end = ftello(file.get());
    off_t start = log_start;
    const bool cut = end - start > static_cast<off_t>(max_bytes);
    if (cut)
        start = end - static_cast<off_t>(max_bytes);
    if (end < start || fseeko(file.get(), start, SEEK_SET) != 0)
        return "";
    std::string text(static_cast<size_t>(end - start), '\0');
    text.resize(fread(&text[0], 1, text.size(), file.get()));
    if (cut) {
        const size_t newline = text.find('\n');
        if (newline != std::string::npos && newline < 300)
            text.erase(0, newline + 1);
    }
    return text;
}
