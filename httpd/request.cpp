// Parsing a request's header block, the known headers and dates, and error replies.

#include "httpd/internal.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

// Turns the header block at the front of a connection's input into a parsed request.
// header_block_length finds where the block ends, and parse_http_request copies it into its own
// buffer, splits off the request line, and reads the method, target and version.
// read_known_headers then fills the fixed header fields, and terminate_header_lines cuts the lines
// afterwards. Failures before the block is consumed go through reject, which also marks the
// connection to close; later failures call send_error_reply directly. A request that passes every
// check moves on to route_request.
const char* const method_names[] = {"GET", "POST", "PUT", "DELETE", "HEAD"};

namespace {

// How a header value is stored. LENGTH is a checked Content-Length, NUMBER a big_int_t read by
// strtoull, TEXT a pointer and length into the request, and TIME a time_t from parse_date.
enum header_kind { LENGTH, NUMBER, TEXT, TIME };

// One row per header that read_known_headers fills. offset places the value inside httpd_headers,
// and kind says which type lives there.
struct known_header {
    const char* name;
    header_kind kind;
    size_t offset;
};

const known_header known_headers[] = {
    {"Content-Length", LENGTH, offsetof(httpd_headers, content_length)},
    {"Content-Type", TEXT, offsetof(httpd_headers, content_type)},
    {"User-Agent", TEXT, offsetof(httpd_headers, user_agent)},
    {"If-Modified-Since", TIME, offsetof(httpd_headers, if_modified_since)},
    {"Authorization", TEXT, offsetof(httpd_headers, authorization)},
    {"Referer", TEXT, offsetof(httpd_headers, referer)},
    {"Cookie", TEXT, offsetof(httpd_headers, cookie)},
    {"Location", TEXT, offsetof(httpd_headers, location)},
    {"Status", NUMBER, offsetof(httpd_headers, status)},
    {"Range", TEXT, offsetof(httpd_headers, range)},
    {"Connection", TEXT, offsetof(httpd_headers, connection)},
    {"Transfer-Encoding", TEXT, offsetof(httpd_headers, transfer_encoding)},
};

const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Gives the zero-based month, 0 for "Jan" up to 11 for "Dec", by exact case-sensitive comparison,
// or -1 for anything else; parse_date then stops trying further layouts.
int month_number(const char* name) {
    for (int i = 0; i < 12; ++i)
        if (strcmp(months[i], name) == 0)
            return i;
    return -1;
}

// Strict decimal: the value must be digits only, and fit.
int read_number(const char* text, int len, big_int_t* result) {
    // An empty value or one of more than 18 digits is refused before any arithmetic, and *result
    // is left untouched on every failure.
    if (len <= 0 || len > 18)
        return -1;
    big_int_t value = 0;
    for (int i = 0; i < len; ++i) {
        if (!isdigit(static_cast<unsigned char>(text[i])))
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    *result = value;
    return 0;
}

// Compares only the start of the request with each name, so the method is found before the request
// line is split; the index returned is what c->rq->method and method_names use.
int find_method(const char* request) {
    for (int i = 0; i < 5; ++i)
        if (strncmp(request, method_names[i], strlen(method_names[i])) == 0)
            return i;
    return -1;
}

// "HTTP/" followed by two unsigned decimal numbers joined by '.', nothing after them.
int read_version(const char* text, unsigned* major, unsigned* minor) {
    if (strncmp(text, "HTTP/", 5) != 0)
        return -1;
    const char* p = text + 5;
    unsigned values[2];
    // Example: "HTTP/1.1" reads 1, requires the '.', reads 1 and ends at the NUL. An empty part, a
    // part above 65535 or any trailing text gives -1 and leaves major and minor unchanged.
    for (int i = 0; i < 2; ++i) {
        if (!isdigit(static_cast<unsigned char>(*p)))
            return -1;
        unsigned long value = 0;
        for (; isdigit(static_cast<unsigned char>(*p)); ++p)
            if ((value = value * 10 + (*p - '0')) > 65535)
                return -1;
        values[i] = static_cast<unsigned>(value);
        if (i == 0 && *p++ != '.')
            return -1;
    }
    if (*p != '\0')
        return -1;
    *major = values[0];
    *minor = values[1];
    return 0;
}

// A header line that starts with a blank continues the previous line; such folding is refused.
int has_folded_line(const char* block, const char* end) {
    // A blank on the very first line counts as folding too, since the block passed in starts right
    // after the request line.
    if (block < end && *block == ' ')
        return 1;
    for (const char* p = block; p < end; ++p)
        if (*p == '\n' && p + 1 < end && p[1] == ' ')
            return 1;
    return 0;
}

// Cuts every header line in place, so that header values read as zero-terminated texts.
void terminate_header_lines(char* block, char* end) {
    // Replaces each LF, and the CR of each CRLF, with NUL, so a CRLF ending leaves two NULs; a
    // lone CR is kept.
    for (char* p = block; p < end; ++p)
        if (*p == '\n' || (*p == '\r' && p + 1 < end && p[1] == '\n'))
            *p = '\0';
}

// A rejected request stays unread, so the connection cannot go on after the reply.
void reject(httpd_connection* c, int status, const char* reason) {
    c->must_close = 1;
    c->rem.flags |= FLAG_PARSED;
    send_error_reply(c, status, reason);
}

} // namespace

// Returns the block length up to and including the empty line, 0 while that line has not arrived,
// or -1 at the first ASCII control byte other than CR and LF; bytes of 128 and up pass. Example:
// "GET / HTTP/1.0\r\n\r\n" finds the LF at 15 followed by CR LF and returns 18, while the same
// request with bare LFs returns 16.
int header_block_length(const char* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        unsigned char ch = static_cast<unsigned char>(data[i]);
        if (ch < 128 && !isprint(ch) && ch != '\r' && ch != '\n')
            return -1;
        if (ch == '\n' && i + 1 < length) {
            if (data[i + 1] == '\n')
                return static_cast<int>(i + 2);
            if (data[i + 1] == '\r' && i + 2 < length && data[i + 2] == '\n')
                return static_cast<int>(i + 3);
        }
    }
    return 0;
}

// Tries four layouts in turn, and the first one that fills all six fields decides. A month name it
// does not know ends the search, and text that fits no layout yields a fixed fallback time rather
// than an error.
time_t parse_date(const char* text) {
    static const char* const forms[] = {"%d/%3s/%d %d:%d:%d", "%d %3s %d %d:%d:%d",
                                        "%*3s, %d %3s %d %d:%d:%d", "%d-%3s-%d %d:%d:%d"};
    struct tm tm = {};
    char month[4] = "";
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    for (const char* form : forms) {
        if (sscanf(text, form, &day, month, &year, &hour, &minute, &second) == 6) {
            int number = month_number(month);
            if (number < 0)
                break;
            tm.tm_mday = day;
            tm.tm_mon = number;
            // Years past 1900 are taken as full years; below 70 they count from 2000, and the rest
            // from 1900. So 1994 and 94 both give 94, and 5 gives 105.
            tm.tm_year = year > 1900 ? year - 1900 : year < 70 ? year + 100 : year;
            tm.tm_hour = hour;
            tm.tm_min = minute;
            tm.tm_sec = second;
            // timegm reads the fields as UTC, so the local time zone does not change the result.
            return timegm(&tm);
        }
    }
    tm.tm_mday = 31;
    tm.tm_mon = 11;
    tm.tm_year = 99;
    return timegm(&tm);
}

// Walks the block line by line, dropping a trailing CR, and fills a field for each line that
// starts with a known name followed at once by ':'; leading spaces of the value are skipped. TEXT
// values point into block uncut, so the caller must terminate the lines afterwards, and a repeated
// TEXT header keeps the last one. Returns -1 only for a bad or conflicting Content-Length, leaving
// fields already filled in place.
int read_known_headers(char* block, size_t length, httpd_headers* headers) {
    char* end = block + length;
    for (char* line = block; line < end;) {
        char* eol = static_cast<char*>(memchr(line, '\n', end - line));
        if (!eol)
            eol = end;
        char* value_end = eol > line && eol[-1] == '\r' ? eol - 1 : eol;
        for (const known_header& known : known_headers) {
            size_t name_len = strlen(known.name);
            // At least one byte must follow the name, so a line holding only the name is passed
            // over.
            if (static_cast<size_t>(value_end - line) <= name_len ||
                strncasecmp(line, known.name, name_len) != 0 || line[name_len] != ':')
                continue;
            char* value = line + name_len + 1;
            while (value < value_end && *value == ' ')
                ++value;
            int len = static_cast<int>(value_end - value);
            char* field = reinterpret_cast<char*>(headers) + known.offset;
            if (known.kind == TEXT) {
                *reinterpret_cast<httpd_vec*>(field) = {value, len};
            } else if (known.kind == TIME) {
                char date[64];
                // The value is copied because parse_date needs a terminated text; longer values
                // are cut to 63 bytes.
                snprintf(date, sizeof date, "%.*s", len, value);
                *reinterpret_cast<time_t*>(field) = parse_date(date);
                headers->have_if_modified_since = 1;
            } else if (known.kind == NUMBER) {
                *reinterpret_cast<big_int_t*>(field) = strtoull(value, nullptr, 10);
            } else {
                big_int_t number;
                // Two different lengths leave the end of the body in doubt.
                if (read_number(value, len, &number) != 0 ||
                    (headers->have_content_length && number != headers->content_length))
                    return -1;
                headers->have_content_length = 1;
                headers->content_length = number;
            }
            // Each line fills at most one field.
            break;
        }
        line = eol + 1;
    }
    return 0;
}

// Keeps each '/' or '\' and drops the run of '.', '/' and '\' that follows it, so "/a/../b"
// becomes "/a/b" and "//x/./y" becomes "/x/y".
void squeeze_path(char* path) {
    char* out = path;
    for (const char* in = path; *in;) {
        char ch = *in++;
        *out++ = ch;
        if (ch == '/' || ch == '\\')
            while (*in == '.' || *in == '/' || *in == '\\')
                ++in;
    }
    *out = '\0';
}

void parse_http_request(httpd_connection* c) {
    httpd_stream* rem = &c->rem;
    if (!request_state(c)) {
        // Without memory for the request there is no way to answer it.
        c->must_close = 1;
        end_stream(rem);
        return;
    }
    const char* data = io_data(&rem->io);
    size_t available = io_data_len(&rem->io);
    // Zero means the block is incomplete. The input is given up only once it reaches IO_LIMIT
    // without an end; otherwise the call returns to wait for more.
    int n = header_block_length(data, available);
    rem->headers_len = n;
    if (n == 0) {
        if (available >= IO_LIMIT) {
            io_clear(&rem->io);
            reject(c, 400, "Request is too big");
        }
        return;
    }
    // This also catches -1 from a control byte. 16 is the length of "GET / HTTP/1.0\n\n", the
    // shortest block with a three-letter method, a target and a version.
    if (n <= 15)
        return reject(c, 400, "Bad request");
    c->rq->method = find_method(data);
    if (c->rq->method < 0) {
        // Method 0 keeps the field a valid index into method_names for anything that reads it
        // later.
        c->rq->method = 0;
        return reject(c, 501, "Method Not Implemented");
    }
    c->rq->request = static_cast<char*>(malloc(n + 1));
    if (!c->rq->request)
        return reject(c, 500, "Cannot allocate request");
    memcpy(c->rq->request, data, n);
    c->rq->request[n] = '\0';
    // From here the block is consumed from the input, so later errors reply without reject.
    io_inc_tail(&rem->io, n);
    rem->flags |= FLAG_PARSED;
    c->rq->body_moved = httpd_now;

    char* request_end = c->rq->request + n;
    // The copy always holds a LF, because header_block_length returns a positive length only at
    // one; cutting it and any CR before it leaves the request line as a terminated text.
    char* eol = strchr(c->rq->request, '\n');
    *eol = '\0';
    if (eol > c->rq->request && eol[-1] == '\r')
        eol[-1] = '\0';
    c->rq->headers = eol + 1;
    c->rq->headers_end = request_end;

    // Skips the method word and its spaces, takes the target up to the next space or tab, then
    // skips spaces to the version. "GET /a?b HTTP/1.1" gives target "/a?b" and version 1.1.
    char* p = c->rq->request + strcspn(c->rq->request, " ");
    p += strspn(p, " ");
    char* uri = p;
    p += strcspn(p, " \t");
    char* uri_end = p;
    p += strspn(p, " ");
    int bad_version = read_version(p, &c->rq->major, &c->rq->minor) != 0;
    c->rq->target = {uri, static_cast<int>(uri_end - uri)};

    // These checks run before terminate_header_lines, because read_known_headers finds lines by
    // their LF, which the cutting removes.
    int bad_headers = has_folded_line(c->rq->headers, request_end) ||
                      read_known_headers(c->rq->headers, request_end - c->rq->headers, &c->rq->ch) != 0;
    terminate_header_lines(c->rq->headers, request_end);
    // Takes the header bytes off the running total, stopping at zero.
    rem->io.total -= rem->io.total >= static_cast<big_int_t>(n) ? n : rem->io.total;
    rem->content_len = c->rq->ch.content_length;
    if (c->rq->ch.transfer_encoding.ptr)
        c->must_close = 1;

    if (bad_version)
        return send_error_reply(c, 400, "Bad HTTP version");
    // Versions above 1.1, such as 1.2 or 2.0, are refused, while 0.9 and 1.0 pass.
    if (c->rq->major > 1 || (c->rq->major == 1 && c->rq->minor > 1))
        return send_error_reply(c, 505, "HTTP version not supported");
    if (bad_headers) {
        c->must_close = 1;
        return send_error_reply(c, 400, "Bad request");
    }
    // A URI must be a path: anything else could name a file outside the root.
    if (*uri != '/')
        return send_error_reply(c, 400, "Bad URI");
    // The URI gets its own copy, which route_request cuts at '?' and decodes in place, while
    // target keeps pointing into the request line.
    c->rq->uri = strndup(uri, uri_end - uri);
    if (!c->rq->uri)
        return send_error_reply(c, 500, "Cannot allocate URI");
    route_request(c);
}

// Records the status first. A handler registered for that exact status takes over the local stream
// after any open stream is closed and its buffered output dropped. Otherwise a plain-text reply
// with a body of "Error: " and the three-digit status is written, and the stream is ended.
void send_error_reply(httpd_connection* c, int status, const char* reason) {
    httpd_stream* loc = &c->loc;
    c->rq->status = status;
    LIST_FOREACH(&c->ctx->error_handlers, entry, next) {
        httpd_error_handler* handler = reinterpret_cast<httpd_error_handler*>(entry);
        if (handler->status != status)
            continue;
        if (loc->io_class && loc->io_class->close)
            loc->io_class->close(loc);
        loc->io_class = nullptr;
        loc->flags = 0;
        loc->content_len = 0;
        io_clear(&loc->io);
        attach_callback(c, handler->func, handler->user_data);
        return;
    }
    io_clear(&loc->io);
    io_printf(&loc->io,
              "HTTP/1.1 %d %s\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n\r\nError: %03d\r\n",
              status, reason, status);
    loc->io.total = 0;
    loc->content_len = 10;
    end_stream(loc);
}
