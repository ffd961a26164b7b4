// Serving files from the document root: path info, directories, file replies with ranges and
// validators, content types, and the PUT and DELETE methods.

#include "httpd/internal.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <strings.h>
#include <sys/sendfile.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

namespace {

struct mime_row {
    const char* extension;
    const char* type;
};

const mime_row builtin_types[] = {
    {"html", "text/html"},
    {"htm", "text/html"},
    {"txt", "text/plain"},
    {"css", "text/css"},
    {"ico", "image/x-icon"},
    {"gif", "image/gif"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"torrent", "application/x-bittorrent"},
    {"wav", "audio/x-wav"},
    {"mp3", "audio/x-mp3"},
    {"mid", "audio/mid"},
    {"m3u", "audio/x-mpegurl"},
    {"ram", "audio/x-pn-realaudio"},
    {"ra", "audio/x-pn-realaudio"},
    {"doc", "application/msword"},
    {"exe", "application/octet-stream"},
    {"zip", "application/x-zip-compressed"},
    {"xls", "application/excel"},
    {"tgz", "application/x-tar-gz"},
    {"tar.gz", "application/x-tar-gz"},
    {"tar", "application/x-tar"},
    {"gz", "application/x-gunzip"},
    {"arj", "application/x-arj-compressed"},
    {"rar", "application/x-arj-compressed"},
    {"rtf", "application/rtf"},
    {"pdf", "application/pdf"},
    {"swf", "application/x-shockwave-flash"},
    {"mpg", "video/mpeg"},
    {"mpeg", "video/mpeg"},
    {"asf", "video/x-ms-asf"},
    {"avi", "video/x-msvideo"},
    {"bmp", "image/bmp"},
};

// The text ends in '.' and the extension, and is longer than it.
int ends_in_extension(const char* text, size_t length, const char* extension, size_t extension_len) {
    return extension_len < length && text[length - extension_len - 1] == '.' &&
           strncasecmp(text + length - extension_len, extension, extension_len) == 0;
}

int read_file(httpd_stream* stream, void* buffer, size_t length) {
    return static_cast<int>(read(stream->chan.fd, buffer, length));
}

// Upload: writes the body to the file; when it is complete or the write fails the reply is made.
int write_file(httpd_stream* stream, const void* data, size_t length) {
    httpd_connection* c = stream->conn;
    int n = static_cast<int>(write(stream->chan.fd, data, length));
    if (n <= 0 || c->rq->body_taken + n >= c->rq->ch.content_length) {
        struct stat st = {};
        fstat(stream->chan.fd, &st);
        io_clear(&stream->io);
        stream->headers_len =
            io_printf(&stream->io, "HTTP/1.1 %d OK\r\nContent-Length: %llu\r\nConnection: close\r\n\r\n",
                      c->rq->status, static_cast<big_int_t>(st.st_size));
        end_stream(stream);
    }
    return n;
}

void close_file(httpd_stream* stream) {
    close(stream->chan.fd);
    stream->chan.fd = -1;
}

// Walks back through the path looking for an existing file before a '/': the rest is the path info.
int split_path_info(httpd_connection* c, struct stat* st) {
    char* path = c->rq->path;
    for (char* p = path + strlen(path) - 1; p > path + c->rq->base_len + 1; --p) {
        if (*p != '/')
            continue;
        *p = '\0';
        if (stat(path, st) == 0 && !S_ISDIR(st->st_mode)) {
            c->rq->path_info = strdup(p + 1);
            return 1;
        }
        *p = '/';
    }
    return 0;
}

// The deepest existing directory on the path, canonicalised.
int existing_ancestor(const char* path, char* resolved) {
    char copy[PATH_MAX];
    if (snprintf(copy, sizeof copy, "%s", path) >= static_cast<int>(sizeof copy))
        return 0;
    while (!realpath(copy, resolved)) {
        char* slash = strrchr(copy, '/');
        if (errno != ENOENT || !slash || slash == copy)
            return 0;
        *slash = '\0';
    }
    return 1;
}

void redirect_to_directory(httpd_connection* c) {
    char location[1024], reason[1100];
    url_encode(c->rq->uri, location, sizeof location - 1);
    snprintf(reason, sizeof reason, "Moved Permanently\r\nLocation: %s/", location);
    send_error_reply(c, 301, reason);
}

// Replaces the path by the first index file of the directory; 1 when one exists.
int find_index_file(httpd_connection* c, struct stat* st) {
    const char* list = c->ctx->options[OPT_INDEX_FILES];
    httpd_vec name;
    while (next_list_item(&list, &name)) {
        char candidate[4097];
        if (snprintf(candidate, sizeof candidate, "%s%.*s", c->rq->path, name.len, name.ptr) >=
                static_cast<int>(sizeof candidate) ||
            stat(candidate, st) != 0)
            continue;
        free(c->rq->path);
        c->rq->path = strndup(candidate, PATH_LIMIT - 1);
        mime_type_of(c->ctx, name.ptr, name.len, &c->rq->content_type);
        return c->rq->path != nullptr;
    }
    return 0;
}

void send_file_reply(httpd_connection* c, const struct stat* st, int fd) {
    if (!c->rq->content_type.ptr)
        mime_type_of(c->ctx, c->rq->uri, strlen(c->rq->uri), &c->rq->content_type);
    big_int_t size = st->st_size, start = 0, length = size;
    int status = 200;
    const char* reason = "OK";
    char range_header[128] = "";
    const httpd_vec& range = c->rq->ch.range;
    big_int_t first, last;
    char text[64];
    snprintf(text, sizeof text, "%.*s", range.ptr ? range.len : 0, range.ptr ? range.ptr : "");
    int fields = strncmp(text, "bytes=", 6) == 0 && isdigit(static_cast<unsigned char>(text[6]))
                     ? sscanf(text, "bytes=%llu-%llu", &first, &last)
                     : 0;
    if (fields >= 1) {
        // A range that starts past the end or ends before its start cannot be served.
        if (first >= size || (fields == 2 && last < first)) {
            close(fd);
            snprintf(range_header, sizeof range_header,
                     "Requested Range Not Satisfiable\r\nContent-Range: bytes */%llu", size);
            return send_error_reply(c, 416, range_header);
        }
        if (fields == 1 || last >= size)
            last = size - 1;
        start = first;
        length = last - first + 1;
        lseek(fd, static_cast<off_t>(start), SEEK_SET);
        snprintf(range_header, sizeof range_header, "Content-Range: bytes %llu-%llu/%llu\r\n", start, last,
                 size);
        status = 206;
        reason = "Partial Content";
    }
    char now[64], modified[64];
    format_gmt(now, sizeof now, httpd_now);
    format_gmt(modified, sizeof modified, st->st_mtime);
    httpd_stream* loc = &c->loc;
    io_clear(&loc->io);
    loc->headers_len =
        io_printf(&loc->io,
                  "HTTP/1.1 %d %s\r\nDate: %s\r\nLast-Modified: %s\r\nEtag: \"%lx.%lx\"\r\nContent-Type: "
                  "%.*s\r\nContent-Length: %llu\r\nAccept-Ranges: bytes\r\n%s\r\n",
                  status, reason, now, modified, static_cast<unsigned long>(st->st_mtime),
                  static_cast<unsigned long>(st->st_size), c->rq->content_type.len, c->rq->content_type.ptr,
                  length, range_header);
    loc->io_class = &io_file;
    loc->chan.fd = fd;
    loc->flags |= FLAG_R | FLAG_NO_WAIT;
    loc->content_len = length;
    c->rq->status = status;
    if (c->rq->method == METHOD_HEAD)
        end_stream(loc);
}

void serve_directory(httpd_connection* c, struct stat* st) {
    if (c->rq->path[strlen(c->rq->path) - 1] != '/')
        return redirect_to_directory(c);
    if (find_index_file(c, st)) {
        if (!S_ISDIR(st->st_mode))
            return serve_path_file(c);
        if (!option_is_true(c->ctx, OPT_DIR_LIST))
            return send_error_reply(c, 403, "Directory listing denied");
    } else if (!option_is_true(c->ctx, OPT_DIR_LIST)) {
        return send_error_reply(c, 403, "Directory Listing Denied");
    }
    char* copy = strdup(c->rq->path);
    if (!copy)
        return send_error_reply(c, 500, "GET Directory Error");
    start_listing(c, copy);
}

// put_dir: creates every missing directory along the path. 0 when the path ends in '/', 1 when a file
// name follows the last '/', -1 when a directory cannot be made.
int put_dir(const char* path) {
    char prefix[4096];
    for (const char* p = strchr(path + (path[0] && path[1] ? 2 : 0), '/'); p; p = strchr(p + 1, '/')) {
        size_t len = p - path;
        if (len >= sizeof prefix)
            return -1;
        memcpy(prefix, path, len);
        prefix[len] = '\0';
        struct stat st;
        if (stat(prefix, &st) != 0 && mkdir(prefix, 0755) != 0)
            return -1;
        if (p[1] == '\0')
            return 0;
    }
    return 1;
}

} // namespace

const httpd_io_class io_file = {"file", read_file, write_file, close_file};

void mime_type_of(httpd_context* ctx, const char* text, size_t length, httpd_vec* result) {
    const char* list = ctx->options[OPT_MIME_TYPES];
    httpd_vec item, extension, type;
    while (next_list_item(&list, &item)) {
        if (split_pair(&item, &extension, &type) &&
            ends_in_extension(text, length, extension.ptr, extension.len)) {
            *result = type;
            return;
        }
    }
    for (const mime_row& row : builtin_types) {
        if (ends_in_extension(text, length, row.extension, strlen(row.extension))) {
            *result = {row.type, static_cast<int>(strlen(row.type))};
            return;
        }
    }
    *result = {"text/plain", 10};
}

int has_extension(httpd_context* ctx, int option, const char* path) {
    const char* list = ctx->options[option];
    httpd_vec item;
    size_t length = strlen(path);
    while (next_list_item(&list, &item))
        if (ends_in_extension(path, length, item.ptr, item.len))
            return 1;
    return 0;
}

namespace {

// The canonical form of a root or alias directory, looked up again at most once a second.
const char* resolved_base_of(const char* base) {
    thread_local char last_base[PATH_MAX] = "";
    thread_local char resolved[PATH_MAX] = "";
    thread_local time_t resolved_at = 0;
    if (strcmp(last_base, base) != 0 || resolved_at != httpd_now || !resolved[0]) {
        snprintf(last_base, sizeof last_base, "%s", base);
        resolved_at = httpd_now;
        if (!realpath(base, resolved))
            resolved[0] = '\0';
    }
    return resolved[0] ? resolved : nullptr;
}

// The path canonicalised with its symbolic links resolved must lie inside the root or alias directory
// that starts it. A path that does not exist yet is judged by its deepest existing ancestor.
int resolves_inside(httpd_connection* c, const char* path) {
    char base[PATH_MAX], resolved[PATH_MAX];
    if (c->rq->base_len == 0 || c->rq->base_len >= sizeof base)
        return 0;
    memcpy(base, c->rq->path, c->rq->base_len);
    base[c->rq->base_len] = '\0';
    const char* resolved_base = resolved_base_of(base);
    if (!resolved_base || !existing_ancestor(path, resolved))
        return 0;
    size_t len = strlen(resolved_base);
    if (len == 1)
        return 1;
    return strncmp(resolved, resolved_base, len) == 0 && (resolved[len] == '/' || resolved[len] == '\0');
}

// The root or alias directory, held open for the lookups beneath it and opened again at most once a
// second, so that a directory put in its place is seen.
class base_directory {
public:
    ~base_directory() { forget(); }
    int open_for(const char* base, size_t length) {
        if (fd < 0 || opened_at != httpd_now || path.compare(0, std::string::npos, base, length) != 0) {
            forget();
            path.assign(base, length);
            opened_at = httpd_now;
            fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        }
        return fd;
    }

private:
    void forget() {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    std::string path;
    int fd = -1;
    time_t opened_at = 0;
};

// Opens a path that starts with the root or alias directory by a lookup that the kernel keeps beneath
// it: one call instead of a walk over every component. -1 with errno EXDEV for a path that leaves the
// directory or is not below it in writing.
int open_beneath(httpd_connection* c, const char* path, int flags) {
    thread_local base_directory base;
    if (c->rq->base_len == 0 || strncmp(path, c->rq->path, c->rq->base_len) != 0) {
        errno = EXDEV;
        return -1;
    }
    int directory = base.open_for(c->rq->path, c->rq->base_len);
    if (directory < 0) {
        errno = EXDEV;
        return -1;
    }
    const char* relative = path + c->rq->base_len;
    while (*relative == '/')
        ++relative;
    open_how how = {};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH;
    return static_cast<int>(syscall(SYS_openat2, directory, *relative ? relative : ".", &how, sizeof how));
}

// A symbolic link that the kernel's lookup refuses may still lead to a place inside (an absolute link to
// the directory's own files); without openat2 every path takes this way.
int open_confined(httpd_connection* c, const char* path, int flags) {
    int fd = open_beneath(c, path, flags);
    if (fd >= 0 || (errno != EXDEV && errno != ENOSYS && errno != ELOOP))
        return fd;
    if (!resolves_inside(c, path)) {
        errno = EXDEV;
        return -1;
    }
    return open(path, flags | O_CLOEXEC);
}

void reply_with_open_file(httpd_connection* c, int fd, const struct stat* st) {
    if (c->rq->ch.have_if_modified_since && c->rq->ch.if_modified_since >= st->st_mtime) {
        close(fd);
        return send_error_reply(c, 304, "Not Modified");
    }
    send_file_reply(c, st, fd);
}

void serve_plain_file(httpd_connection* c) {
    int fd = open_confined(c, c->rq->path, O_RDONLY);
    if (fd < 0)
        return errno == EXDEV ? send_error_reply(c, 403, "Forbidden")
                              : send_error_reply(c, 500, "Internal Error");
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return send_error_reply(c, 500, "Internal Error");
    }
    reply_with_open_file(c, fd, &st);
}

// The common case in two calls: a regular file that opens beneath the root.
int served_as_regular_file(httpd_connection* c) {
    if (has_extension(c->ctx, OPT_CGI_EXT, c->rq->path) || has_extension(c->ctx, OPT_SSI_EXT, c->rq->path))
        return 0;
    int fd = open_beneath(c, c->rq->path, O_RDONLY);
    if (fd < 0)
        return 0;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return 0;
    }
    reply_with_open_file(c, fd, &st);
    return 1;
}

} // namespace

int confined_path(httpd_connection* c, const char* path) {
    int fd = open_beneath(c, path, O_PATH);
    if (fd >= 0) {
        close(fd);
        return 1;
    }
    return resolves_inside(c, path);
}

void serve_path_file(httpd_connection* c) {
    int cgi = has_extension(c->ctx, OPT_CGI_EXT, c->rq->path);
    int ssi = !cgi && has_extension(c->ctx, OPT_SSI_EXT, c->rq->path);
    if (!cgi && !ssi)
        return serve_plain_file(c);
    if (!confined_path(c, c->rq->path))
        return send_error_reply(c, 403, "Forbidden");
    if (cgi)
        return serve_cgi(c);
    FILE* page = fopen(c->rq->path, "re");
    if (!page)
        return send_error_reply(c, 500, "SSI open error");
    start_ssi(c, page);
}

void serve_path(httpd_connection* c) {
    if (served_as_regular_file(c))
        return;
    struct stat st;
    if (stat(c->rq->path, &st) != 0 && !split_path_info(c, &st))
        return send_error_reply(c, 404, "Not Found");
    if (!S_ISDIR(st.st_mode))
        return serve_path_file(c);
    if (!confined_path(c, c->rq->path))
        return send_error_reply(c, 403, "Forbidden");
    serve_directory(c, &st);
}

void serve_put_delete(httpd_connection* c) {
    if (!c->ctx->options[OPT_AUTH_PUT] || !check_put_auth(c))
        return send_auth_request(c);
    if (!confined_path(c, c->rq->path))
        return send_error_reply(c, 403, "Forbidden");
    if (c->rq->method == METHOD_DELETE)
        return remove(c->rq->path) == 0 ? send_error_reply(c, 200, "OK")
                                        : send_error_reply(c, 500, "DELETE Error");
    struct stat st;
    c->rq->status = stat(c->rq->path, &st) == 0 ? 200 : 201;
    if (c->rq->ch.range.ptr)
        return send_error_reply(c, 501, "PUT Range Not Implemented");
    int made = put_dir(c->rq->path);
    if (made == 0)
        return send_error_reply(c, 200, "OK");
    if (made < 0)
        return send_error_reply(c, 500, "PUT Directory Error");
    if (c->rq->ch.content_length == 0)
        return send_error_reply(c, 411, "Length Required");
    int status = c->rq->status;
    int fd = open(c->rq->path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return send_error_reply(c, 500, "PUT Error");
    c->rq->status = status;
    c->loc.io_class = &io_file;
    c->loc.chan.fd = fd;
    c->loc.flags |= FLAG_W | FLAG_NO_WAIT;
}

// A file reply of known length to a plain socket goes from the page cache to the socket, once its
// header block is out.
int sends_directly(const httpd_connection* c) {
    return c->loc.io_class == &io_file && (c->loc.flags & FLAG_R) && c->loc.content_len &&
           c->rem.io_class == &io_socket && !(c->loc.flags & FLAG_HELD);
}

void send_file_direct(httpd_connection* c) {
    httpd_stream* loc = &c->loc;
    big_int_t sent = loc->io.total - loc->headers_len;
    big_int_t left = loc->content_len > sent ? loc->content_len - sent : 0;
    ssize_t n = left ? sendfile(c->rem.chan.fd, loc->chan.fd, nullptr, left < IO_LIMIT ? left : IO_LIMIT) : 0;
    if (n > 0) {
        loc->io.total += n;
        c->expire = httpd_now + IDLE_TIMEOUT;
        if (static_cast<big_int_t>(n) == left)
            end_stream(loc);
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        // The file shrank or the client went: the reply cannot be completed.
        c->must_close = 1;
        end_stream(loc);
    }
}
