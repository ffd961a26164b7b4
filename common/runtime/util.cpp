/*
 * Holds string, environment, terminal and process helpers in util, plus a wall-clock Timer outside
 * that namespace. Several text helpers come in pairs: split_quoted reads back what quote_word
 * writes, and read_c_string what escape_c_string writes. The trim family shares one whitespace
 * test, while trim(char*) and the word splitters use the locale's isspace. to_long and
 * split_quoted raise the project's error with texts from Messages, and to_bool and send_mail
 * report through Log. Beyond the process environment and the standard streams, the functions keep
 * no state between calls.
 */
#include "common/runtime/util.h"

#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/error.h"
#include "common/runtime/fileops.h"

#include <boost/algorithm/string/trim.hpp>
#include <boost/thread/thread.hpp>
#include <boost/tokenizer.hpp>

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>

namespace util {

namespace {

// One of " \f\n\r\t\v", the blanks of the C locale, without a library call per byte.
bool is_white_space(char c) {
    // Subtracting '\t' maps \t through \r (9 to 13) onto 0 to 4, and wraps anything below \t to a
    // large unsigned value: '\r' gives 4 and passes, '\b' gives 255 and fails.
    return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t';
}

// The length of `text` without its trailing blanks.
size_t trimmed_length(std::string_view text) {
    size_t length = text.size();
    while (length > 0 && is_white_space(text[length - 1]))
        --length;
    return length;
}

// Follows the current locale through isspace, unlike is_white_space. trim(char*), split_quoted and
// quote_word split on it.
bool is_space(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

void sleep_for_ms(long long milliseconds) {
    // Checked first, so a pending interrupt of a boost thread is raised even for a zero delay.
    boost::this_thread::interruption_point();
    if (milliseconds <= 0)
        return;
    // One nanosleep: a signal ends it early, so a stop request is noticed at once.
    struct timespec delay;
    delay.tv_sec = time_t(milliseconds / 1000);
    // 1500 ms becomes 1 s and 500000000 ns, keeping tv_nsec below one second as nanosleep needs.
    delay.tv_nsec = long(milliseconds % 1000) * 1000000L;
    nanosleep(&delay, nullptr);
}

} // namespace

bool to_bool(const std::string& value) {
    if (value == "true" || value == "1" || value == "yes" || value == "on")
        return true;
    // Matching is case sensitive, so "True" gives false. That case is logged, as is any unknown
    // word, but empty text and the four false words pass silently.
    if (!value.empty() && value != "false" && value != "0" && value != "no" && value != "off")
        Log::stream(2, true) << "Converting to boolean: '" << value << "' has been converted to 'false'";
    return false;
}

bool to_bool(const char* value) {
    // A null pointer gives false without a log line.
    return value != nullptr && to_bool(std::string(value));
}

long to_long(const std::string& value) {
    // Up to 18 plain digits cannot overflow: counted here, as atol would.
    bool plain = value.size() <= 18;
    unsigned long number = 0;
    for (char c : value) {
        if (c >= '0' && c <= '9') {
            number = number * 10 + static_cast<unsigned>(c - '0');
            continue;
        }
        // Any other character, a blank included, raises err_non_digit. A sign anywhere passes this
        // test but sends the text to atol.
        if (c != '+' && c != '-')
            throw error(0, 0, 0, 0) << Messages().getMessage("err_non_digit");
        plain = false;
    }
    // Empty text stays plain and gives 0.
    if (plain)
        return static_cast<long>(number);
    errno = 0;
    return atol(value.c_str());
}

// Takes the text before the first dot: "10.2.1" gives "10", and a version without a dot is
// returned whole.
std::string major_version(const std::string& version) {
    return version.substr(0, version.find('.'));
}

std::string trim(const std::string& text) {
    return std::string(trim_view(text));
}

// Text of blanks only leaves an empty view. The view points into the caller's text and must not
// outlive it.
std::string_view trim_view(std::string_view text) {
    text = ltrim_view(text);
    return text.substr(0, trimmed_length(text));
}

std::string_view ltrim_view(std::string_view text) {
    size_t first = 0;
    while (first < text.size() && is_white_space(text[first]))
        ++first;
    return text.substr(first);
}

std::string rtrim(const std::string& text) {
    return text.substr(0, trimmed_length(text));
}

// Shifts the text left in place. memmove is needed because source and target overlap, and length +
// 1 moves the terminator too.
void trim(char* text) {
    if (!text)
        return;
    char* start = text;
    while (*start && is_space(*start))
        ++start;
    size_t length = strlen(start);
    memmove(text, start, length + 1);
    while (length > 0 && is_space(text[length - 1]))
        text[--length] = '\0';
}

// Removes one trailing line feed only, so "a\r\n" becomes "a\r". text must not be null.
void chomp(char* text) {
    size_t length = strlen(text);
    if (length > 0 && text[length - 1] == '\n')
        text[length - 1] = '\0';
}

void to_lower(std::string& text) {
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
}

bool ends_with(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Bytes from 0x80 up do not count, so UTF-8 text passes, but tab and line feed do count.
bool has_control_character(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const unsigned char byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

// Splits words on blanks. A quote opens a quoted word only at the start of a word. Inside double
// quotes a backslash keeps the next character as is, while inside single quotes nothing is
// escaped: a "b \"c" 'd\e' gives a, then b "c, then d\e.
std::vector<std::string> split_quoted(const std::string& text) {
    std::vector<std::string> words;
    const size_t n = text.size();
    size_t i = 0;
    for (;;) {
        while (i < n && is_space(text[i]))
            ++i;
        if (i == n)
            return words;

        std::string word;
        char quote = text[i];
        if (quote == '\'' || quote == '"') {
            ++i;
            bool closed = false;
            // A quote left open runs to the end of the text and the word is still kept. A
            // backslash at the very end is dropped.
            while (i < n) {
                char c = text[i++];
                if (c == quote) {
                    closed = true;
                    break;
                }
                if (c == '\\' && quote == '"') {
                    if (i == n)
                        break;
                    c = text[i++];
                }
                word += c;
            }
            // A closing quote must be followed by a blank or the end of the text, so "a"b raises
            // err_spsepval.
            if (closed && i < n && !is_space(text[i]))
                throw error(0, 1, 1, 2) << Messages().format("err_spsepval", text);
        } else {
            while (i < n && !is_space(text[i]))
                word += text[i++];
        }
        // An empty pair of quotes yields an empty word.
        words.push_back(word);
    }
}

// Wraps the text in double quotes, escaping " and \, whenever split_quoted would not read it back
// as one bare word: when it is empty, starts with a quote, or holds a blank. it's x becomes "it's
// x".
std::string quote_word(const std::string& text) {
    const bool bare = !text.empty() && text[0] != '\'' && text[0] != '"' &&
                      std::none_of(text.begin(), text.end(), [](char c) { return is_space(c); });
    if (bare)
        return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::vector<std::string> split_escaped_list(const std::string& text) {
    // Boost splits on commas, honours double quotes and backslash escapes, and raises
    // escaped_list_error on a bad escape.
    typedef boost::tokenizer<boost::escaped_list_separator<char>> tokenizer;
    tokenizer tokens(text, boost::escaped_list_separator<char>('\\', ',', '"'));
    std::vector<std::string> items;
    for (const std::string& token : tokens)
        items.push_back(boost::algorithm::trim_copy(token));
    // Only empty items at either end are dropped, while inner ones stay: " a, ,b," gives a, an
    // empty item, and b.
    while (!items.empty() && items.back().empty())
        items.pop_back();
    size_t leading = 0;
    while (leading < items.size() && items[leading].empty())
        ++leading;
    items.erase(items.begin(), items.begin() + long(leading));
    return items;
}

// isprint follows the current locale. In the C locale every byte from 0x80 up is written as \xhh,
// so a, line feed becomes "a\x0a".
std::string escape_c_string(const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (std::isprint(byte))
            out += c;
        else {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0x0f];
        }
    }
    return out + "\"";
}

// Reads one literal starting at text[at], in the form escape_c_string writes, and appends it to
// out without clearing out. On success, at is just past the closing quote. It returns false for a
// missing opening or closing quote, an unprintable raw byte or an unknown escape, leaving at where
// reading stopped.
bool read_c_string(const std::string& text, size_t& at, std::string& out) {
    const auto hex = [&text](size_t i) {
        return i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i]));
    };
    if (at >= text.size() || text[at++] != '"')
        return false;
    while (at < text.size()) {
        const char c = text[at++];
        if (c == '"')
            return true;
        if (!std::isprint(static_cast<unsigned char>(c)))
            return false;
        if (c != '\\') {
            out += c;
        } else if (at < text.size() && (text[at] == '\\' || text[at] == '"')) {
            out += text[at++];
        } else if (at < text.size() && text[at] == 'x' && hex(at + 1) && hex(at + 2)) {
            // Both hex digits were checked above, so stoi cannot fail: \x0a appends byte 10, then
            // skips the x and both digits.
            out += static_cast<char>(std::stoi(text.substr(at + 1, 2), nullptr, 16));
            at += 3;
        } else {
            return false;
        }
    }
    return false;
}

std::string printable(const std::string& text) {
    return escape_c_string(text);
}

bool escape_line_separator(const std::string& text, size_t& i, std::string& out) {
    // U+2028 and U+2029 are the bytes E2 80 A8 and E2 80 A9, which JavaScript counts as line
    // terminators.
    if (text.compare(i, 3, "\xE2\x80\xA8") != 0 && text.compare(i, 3, "\xE2\x80\xA9") != 0)
        return false;
    out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
    // Advances two bytes; the caller's ++i skips the third.
    i += 2;
    return true;
}

// Builds a double-quoted JavaScript literal whose content is HTML. A line feed becomes <br>
// followed by \n, quotes, ampersand and angle brackets become entities, and other bytes below
// 0x20, carriage return included, are dropped.
std::string js_string(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (escape_line_separator(text, i, out))
            continue;
        switch (c) {
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "<br>\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '"':
            out += "&quot;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '/':
            out += "\\/";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (static_cast<unsigned char>(c) >= 0x20)
                out += c;
        }
    }
    return out + "\"";
}

std::string nl2br(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += "<br />\n";
        else if (c != '\r')
            out += c;
    }
    return out;
}

std::string regex_escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        // strchr also matches the terminating NUL, so the extra test stops a NUL byte from being
        // escaped.
        if (std::strchr(".^$|()[]{}*+?\\", c) && c != '\0')
            out += '\\';
        out += c;
    }
    return out;
}

std::string without_url_credentials(const std::string& text) {
    size_t separator = text.find("://");
    if (separator == std::string::npos)
        return text;
    std::string result;
    size_t copied = 0;
    for (; separator != std::string::npos; separator = text.find("://", separator + 3)) {
        size_t scheme = separator;
        // Walks back over scheme characters. The match counts only when at least one was found and
        // the first of them is a letter.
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
        // copied stops at the @, which is kept, so the mask ends where the host begins.
        copied = at;
    }
    result.append(text, copied, std::string::npos);
    return result;
}

// Each single quote closes the quoting, adds an escaped quote and reopens it: it's becomes
// 'it'\''s'.
std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string get_env(const std::string& name) {
    // An unset variable and an empty one both give "".
    const char* value = getenv(name.c_str());
    return value ? value : "";
}

void set_env(const std::string& name, const std::string& value) {
    // The last argument, 1, overwrites an existing value.
    setenv(name.c_str(), value.c_str(), 1);
}

void unset_env(const std::string& name) {
    unsetenv(name.c_str());
}

void sleep_ms(int milliseconds) {
    sleep_for_ms(milliseconds);
}

void sleep_seconds(int seconds) {
    // Widened before multiplying, so large second counts do not overflow int.
    sleep_for_ms(static_cast<long long>(seconds) * 1000);
}

int terminal_width() {
    struct winsize size;
    // Queries descriptor 1, standard output. Gives 0 when it is not a terminal or the call fails.
    return ioctl(1, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

int terminal_height() {
    struct winsize size;
    return ioctl(1, TIOCGWINSZ, &size) == 0 ? size.ws_row : 0;
}

void put_char(int c) {
    putchar(c);
    // Flushed at once, so a single character shows before any line ends.
    fflush(stdout);
}

bool file_has_line(const std::string& path, const std::string& line) {
    // Frees getline's buffer on every exit, the early return included.
    struct LineBuffer {
        char* data = nullptr;
        size_t capacity = 0;
        ~LineBuffer() { free(data); }
    };
    const std::string wanted = trim(line);
    fileops::File file(path, "r");
    LineBuffer buffer;
    ssize_t length;
    while ((length = getline(&buffer.data, &buffer.capacity, file.file)) != -1) {
        // Both sides are trimmed, so indentation and the line feed that getline keeps do not
        // matter.
        if (trim(std::string(buffer.data, size_t(length))) == wanted)
            return true;
    }
    return false;
}

void send_mail(const std::string& to, const std::string& subject, const std::string& body) {
    const std::string command = "mail -s " + shell_quote(subject) + " " + shell_quote(to);
    // Subject and recipient are single-quoted because popen runs the command through the shell.
    // The e flag, a glibc extension, opens the pipe close-on-exec.
    FILE* pipe = popen(command.c_str(), "we");
    if (!pipe) {
        // Without a pipe, the mail is printed to standard error so its body is not lost.
        std::cerr << "Can't run mail command, mail not sent.\n"
                  << "Mail cmd failed: " << command << "\n"
                  << "The body of mail:\n"
                  << body << std::endl;
        return;
    }
    fwrite(body.data(), 1, body.size(), pipe);
    // A nonzero status from the mail command is only logged, and callers are not told.
    if (pclose(pipe) != 0)
        Log::stream(1, true) << Messages().getMessage("err_send_mail");
}

} // namespace util

void Timer::start() {
    // started and last take the same reading.
    started = last = time(nullptr);
}

double Timer::elapsed() {
    last = time(nullptr);
    // time reports failure as -1, and either failed reading gives -1 instead of a difference. The
    // result is in whole seconds.
    if (started == -1 || last == -1)
        return -1;
    return double(last - started);
}
