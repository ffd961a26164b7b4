#include "common/runtime/Log.h"

#include "common/runtime/Messages.h"
#include "common/runtime/error.h"
#include "common/runtime/utf8.h"
#include "common/runtime/util.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

namespace {

// The open log file. Opened close-on-exec so commands do not inherit it; when opening failed,
// writes are dropped. Text is gathered in a buffer of its own and written out in large blocks; see
// Log::stream::endFileLine for when. Every use holds the log lock.
class LogFile {
public:
    LogFile(const std::string& path, bool truncate)
        : fd(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND), 0666)) {
        if (fd >= 0 && !truncate)
            lseek(fd, 0, SEEK_END);
        pending.reserve(blockSize);
    }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    ~LogFile() {
        if (fd < 0)
            return;
        writeOut();
        close(fd);
    }

    void write(const char* text, size_t length) {
        if (fd < 0)
            return;
        pending.append(text, length);
        if (pending.size() >= blockSize)
            writeOut();
    }
    void lineEnded(time_t second) {
        if (second != flushedSecond)
            flush();
    }
    void flush() {
        if (fd >= 0)
            writeOut();
        flushedSecond = time(nullptr);
    }
    long position() const {
        if (fd < 0)
            return 0;
        const off_t written = lseek(fd, 0, SEEK_CUR);
        return written < 0 ? 0 : static_cast<long>(written) + static_cast<long>(pending.size());
    }

private:
    static constexpr size_t blockSize = 1 << 16;

    // What cannot be written (a full disk) is dropped: the log never stops the program.
    void writeOut() {
        size_t done = 0;
        while (done < pending.size()) {
            const ssize_t count = ::write(fd, pending.data() + done, pending.size() - done);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            done += static_cast<size_t>(count);
        }
        pending.clear();
    }

    int fd;
    std::string pending;
    time_t flushedSecond = 0;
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
    // The second of the time stamp of the current line.
    time_t line_second = 0;
    int64_t progress_line_length = 0;
    std::string checked_locale;
    bool checked_locale_ok = false;
    // What each sink got of its current line: held until the line ends (or the log is flushed), so that
    // URL credentials are masked in the whole line, whatever pieces it came in.
    std::string report_line;
    std::string file_line;
    std::string capture_line;
};

// Never destroyed: threads may still log while static objects are torn down at exit.
LogState& logState() {
    static LogState* instance = new LogState;
    return *instance;
}

// UTF-8 code points: every byte that is not a continuation byte.
int64_t codePoints(std::string_view text) {
    int64_t count = 0;
    for (unsigned char c : text)
        if (c < 0x80 || c > 0xBF)
            ++count;
    return count;
}

void writeStderr(std::string_view text) {
    fwrite(text.data(), 1, text.size(), stderr);
    fflush(stderr);
}

void writeFileOrBuffer(std::string_view text) {
    LogState& s = logState();
    if (s.log_file) {
        s.log_file->write(text.data(), text.size());
    } else {
        s.preopen_buffer << text;
    }
}

// A line that long is written out as it is: nothing a person reads, and held it would only grow.
const size_t longest_held_line = 1 << 16;

// The held line, its URL credentials masked, goes to the sink.
template <typename Write> void writeOutLine(std::string& line, Write write) {
    if (line.empty())
        return;
    if (line.find("://") == std::string::npos)
        write(std::string_view(line));
    else
        write(std::string_view(util::without_url_credentials(line)));
    line.clear();
}

// Adds a piece to the sink's held line; every line it ends goes out.
template <typename Write> void addToLine(std::string& line, std::string_view text, Write write) {
    const size_t end = text.rfind('\n');
    if (end == std::string_view::npos) {
        line.append(text);
        if (line.size() > longest_held_line)
            writeOutLine(line, write);
        return;
    }
    line.append(text.substr(0, end + 1));
    writeOutLine(line, write);
    line.assign(text.substr(end + 1));
}

void toReport(std::string_view text) {
    logState().report_stream << text;
}

void toCapture(std::string_view text) {
    LogState& s = logState();
    if (s.capture)
        *s.capture << text;
}

void toFileLine(std::string_view text) {
    addToLine(logState().file_line, text, writeFileOrBuffer);
}

// The resolver's depth as that many "#".
void writeDepth(int depth) {
    static const std::string marks(64, '#');
    for (int left = depth; left > 0; left -= static_cast<int>(marks.size()))
        toFileLine(
            std::string_view(marks).substr(0, std::min<size_t>(static_cast<size_t>(left), marks.size())));
}

// Every held line goes out as it stands.
void writeOutHeldLines() {
    LogState& s = logState();
    writeOutLine(s.report_line, toReport);
    writeOutLine(s.file_line, writeFileOrBuffer);
    writeOutLine(s.capture_line, toCapture);
}

// "[%Y-%m-%d %H:%M:%S.ffffff] " in local time into `out`, which has room for 48 characters; returns
// the length. The date and time up to the seconds are formatted once per second.
size_t formatTimestamp(const timeval& now, char* out) {
    thread_local time_t cachedSecond = -1;
    thread_local char cachedDate[32];
    thread_local size_t cachedLength = 0;
    if (now.tv_sec != cachedSecond) {
        tm local;
        localtime_r(&now.tv_sec, &local);
        cachedLength = strftime(cachedDate, sizeof cachedDate, "[%Y-%m-%d %H:%M:%S.", &local);
        cachedSecond = now.tv_sec;
    }
    memcpy(out, cachedDate, cachedLength);
    char* at = out + cachedLength;
    long micros = std::clamp<long>(now.tv_usec, 0, 999999);
    for (int i = 5; i >= 0; --i, micros /= 10)
        at[i] = static_cast<char>('0' + micros % 10);
    memcpy(at + 6, "] ", 2);
    return cachedLength + 8;
}

} // namespace

Log::stream::stream(int level, bool newline) : stream(level, newline ? Log::newline : Log::no_newline) {}

namespace {

bool anySinkTakes(const LogState& s, int level) {
    const int capture = s.capture ? s.capture_threshold : INT_MIN;
    return level <= std::max({s.report_threshold, s.file_threshold, s.stderr_threshold, capture});
}

} // namespace

Log::stream::stream(int level, int mode) : level(level), mode(mode), hold(logLock()) {
    active = anySinkTakes(logState(), level);
    writeLinePrefix();
}

bool Log::takes(int level) {
    std::lock_guard<std::recursive_mutex> guard(logLock());
    return anySinkTakes(logState(), level);
}

void Log::stream::writeLinePrefix() {
    LogState& s = logState();
    if (level > s.file_threshold || !s.line_start || mode == progress_line)
        return;
    timeval now;
    gettimeofday(&now, nullptr);
    char stamp[48];
    toFileLine(std::string_view(stamp, formatTimestamp(now, stamp)));
    s.line_start = false;
    s.line_second = now.tv_sec;
    if (s.log_file)
        writeDepth(s.resolver_depth);
}

Log::stream& Log::stream::operator<<(const std::string& text) {
    put(text);
    return *this;
}

void Log::stream::put(std::string_view text) {
    if (!active)
        return;
    if (text.empty())
        text = "~empty";
    showOnConsole(text);
    toSinks(text);
}

// The console shows each piece at once: masked by itself, and with no control character of its own.
void Log::stream::showOnConsole(std::string_view text) {
    if (!consoleTakes())
        return;
    std::string shown(text);
    if (shown.find("://") != std::string::npos)
        shown = util::without_url_credentials(shown);
    shown = utf8::terminal_text(shown);
    writeStderr(shown);
    countChars(shown);
}

// Only a progress line needs its length.
void Log::stream::countChars(std::string_view text) {
    if (mode == progress_line || mode == progress_line_logged)
        chars += codePoints(text);
}

Log::stream& Log::stream::operator<<(std::ostream& (*manipulator)(std::ostream&)) {
    if (!active)
        return *this;
    std::ostringstream text;
    manipulator(text);
    return *this << text.str();
}

bool Log::stream::consoleTakes() const {
    if (mode == progress_line && !consoleLocaleOk())
        return false;
    return level <= logState().stderr_threshold;
}

void Log::stream::toConsole(std::string_view text) const {
    if (consoleTakes())
        writeStderr(text);
}

void Log::stream::toSinks(std::string_view text) const {
    if (mode == progress_line)
        return;
    LogState& s = logState();
    if (level <= s.report_threshold)
        addToLine(s.report_line, text, toReport);
    if (level <= s.file_threshold)
        toFileLine(text);
    if (s.capture && level <= s.capture_threshold)
        addToLine(s.capture_line, text, toCapture);
}

Log::stream& Log::stream::nextLine() {
    if (!active)
        return *this;
    put("\n");
    if (level <= logState().file_threshold) {
        endFileLine();
        writeLinePrefix();
    }
    return *this;
}

void Log::stream::write(const char* buffer, int length) {
    LogState& s = logState();
    if (level > s.file_threshold || length <= 0)
        return;
    const std::string raw(buffer, static_cast<size_t>(length));
    if (consoleTakes())
        writeStderr(util::without_url_credentials(raw));
    std::string printable;
    for (unsigned char c : raw)
        if (c == '\n' || (c >= 0x20 && c <= 0x7F))
            printable += static_cast<char>(c);
    toSinks(printable);
    countChars(printable);
}

Log::stream::~stream() {
    LogState& s = logState();
    const bool progress = mode == progress_line || (mode == progress_line_logged && consoleLocaleOk());
    if (progress) {
        endProgressLine();
    } else if (mode != no_newline) {
        put("\n");
        if (level <= s.file_threshold)
            endFileLine();
    }
    if (level <= 1)
        Log::flush();
}

// Complete lines are written out at once, except inside the resolver, whose many lines are gathered
// into large writes: there a line is written out when its second differs from that of the last
// write-out, and everything when the resolver is left. Errors, commands, forks and the end of the
// process write out everything at once wherever they happen.
void Log::stream::endFileLine() {
    LogState& s = logState();
    s.line_start = true;
    if (!s.log_file)
        return;
    if (s.resolver_depth > 0)
        s.log_file->lineEnded(s.line_second);
    else
        s.log_file->flush();
}

void Log::stream::endProgressLine() {
    LogState& s = logState();
    const int64_t previous = s.progress_line_length;
    s.progress_line_length = chars;
    const int64_t pad = previous > chars ? previous - chars : 0;
    toConsole(std::string(pad, ' ') + std::string(pad + chars, '\b'));
    if (mode == progress_line_logged) {
        toSinks("\n");
        if (level <= s.file_threshold)
            endFileLine();
    }
}

void Log::open_file(const std::string& path, bool truncate) {
    LogState& s = logState();
    std::lock_guard<std::recursive_mutex> guard(logLock());
    s.log_file.reset();
    const mode_t previous_mask = umask(077);
    s.log_path = path;
    s.log_file = std::make_unique<LogFile>(path, truncate);
    umask(previous_mask);
    const std::string early = s.preopen_buffer.str();
    s.log_file->write(early.data(), early.size());
    s.log_file->flush();
    s.preopen_buffer.str("");
    // A forked child must not inherit buffered text that it would write a second time.
    static const bool flush_at_exit_and_fork =
        std::atexit(Log::flush) == 0 && pthread_atfork(Log::flush, nullptr, nullptr) == 0;
    (void)flush_at_exit_and_fork;
}

void Log::flush() {
    LogState& s = logState();
    std::lock_guard<std::recursive_mutex> guard(logLock());
    writeOutHeldLines();
    if (s.log_file)
        s.log_file->flush();
}

std::string Log::get_file_name() {
    std::lock_guard<std::recursive_mutex> guard(logLock());
    return logState().log_path;
}

bool Log::consoleLocaleOk() {
    LogState& s = logState();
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
    logState().file_threshold = threshold;
}
void Log::setStderrThreshold(int threshold) {
    logState().stderr_threshold = threshold;
}
void Log::setConsoleMode(bool on) {
    logState().console_mode = on;
}
void Log::setResolverDepth(int depth) {
    std::lock_guard<std::recursive_mutex> guard(logLock());
    logState().resolver_depth = depth;
    if (depth == 0)
        Log::flush();
}
int Log::getResolverDepth() {
    return logState().resolver_depth;
}

void Log::reset() {
    std::lock_guard<std::recursive_mutex> guard(logLock());
    logState() = LogState();
}

std::string Log::getReport() {
    std::lock_guard<std::recursive_mutex> guard(logLock());
    return logState().report_stream.str();
}

std::string Log::timestamp() {
    timeval now;
    gettimeofday(&now, nullptr);
    char text[48];
    return std::string(text, formatTimestamp(now, text));
}

namespace {

void requireOpenLogFile(int line) {
    if (!logState().log_file)
        throw internal_error("common/runtime/Log", line) << "\nThe console capture needs an open log file.";
}

} // namespace

Log::ConsoleMessages::ConsoleMessages() {
    LogState& s = logState();
    std::lock_guard<std::recursive_mutex> guard(logLock());
    requireOpenLogFile(__LINE__);
    s.capture = std::make_unique<std::ostringstream>();
    s.capture_line.clear();
    log_start = s.log_file->position();
}

Log::ConsoleMessages::~ConsoleMessages() {
    std::lock_guard<std::recursive_mutex> guard(logLock());
    logState().capture.reset();
    logState().capture_line.clear();
}

std::string Log::ConsoleMessages::get_messages() {
    std::lock_guard<std::recursive_mutex> guard(logLock());
    const size_t max_bytes = 0x40000;
    if (!logState().capture)
        return "";
    std::string text = logState().capture->str().substr(0, max_bytes);
    read_position = text.size();
    return text;
}

std::string Log::ConsoleMessages::get_new_lines() {
    std::lock_guard<std::recursive_mutex> guard(logLock());
    if (!logState().capture)
        return "";
    const std::string text = logState().capture->str();
    const size_t last_newline = text.rfind('\n');
    if (last_newline == std::string::npos || last_newline < read_position)
        return "";
    std::string lines = text.substr(read_position, last_newline + 1 - read_position);
    read_position = last_newline + 1;
    return lines;
}

std::string Log::ConsoleMessages::get_log(size_t max_bytes) {
    LogState& s = logState();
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
