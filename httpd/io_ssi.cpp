// Include pages: directives are carried out while the page is copied to the client.

#include "httpd/internal.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Level 0 is the page itself; do_include refuses once depth reaches 5, so a page can hold at most
// five nested includes below it.
constexpr int SSI_LEVELS = 6;
// Size of a level's directive buffer; copy_page gives up on a directive and emits it as text once
// more than 510 bytes are collected.
constexpr int SSI_DIRECTIVE = 512;

// COPYING passes bytes through; COLLECTING gathers a possible "<!--#" directive; the two OUTPUT
// states make copy_page stop so that do_command drains a pipe or a function before reading more of
// the page.
enum { COPYING, COLLECTING, COMMAND_OUTPUT, FUNCTION_OUTPUT };

} // namespace

// One include file or command being read; an include page nests up to SSI_LEVELS of them.
struct httpd_ssi_level {
    int state;
    int off;   // output suppressed by a condition
    int taken; // a branch of the current condition was shown
    // Closed and cleared when it reaches EOF at any depth above 0.
    FILE* fp;
    char buf[SSI_DIRECTIVE];
    int nbuf;
    FILE* pipe;
    httpd_ssi_func* func;
    // Kept so that continue_function can pass the same input on every repeat.
    char func_input[SSI_DIRECTIVE];
    // Opaque value the function returns in arg.state and gets back on each repeat.
    void* func_state;
};

struct httpd_ssi_state {
    httpd_connection* conn;
    // Index of the level being read; it starts at 0, the page.
    int depth;
    httpd_ssi_level levels[SSI_LEVELS];
};

namespace {

struct page_output {
    char* data;
    size_t length;
    // Bytes already written to data; length is its capacity.
    size_t n;
};

// Linear search that also compares lengths, so the name "ab" does not match a function named
// "abc"; nullptr when no entry matches.
httpd_ssi_func* find_function(httpd_context* ctx, const char* name, size_t len) {
    LIST_FOREACH(&ctx->ssi_funcs, entry, next) {
        httpd_ssi_func* func = reinterpret_cast<httpd_ssi_func*>(entry);
        if (strlen(func->name) == len && strncmp(func->name, name, len) == 0)
            return func;
    }
    return nullptr;
}

// Calls the function named at the start of `argument`; the rest after a blank is its input.
unsigned call_function(httpd_ssi_state* st, httpd_ssi_level* level, const char* argument, page_output* out) {
    // The name ends at the first blank, e.g. "date %Y" calls "date" with input "%Y".
    const char* blank = strchr(argument, ' ');
    size_t name_len = blank ? static_cast<size_t>(blank - argument) : strlen(argument);
    httpd_ssi_func* func = find_function(st->conn->ctx, argument, name_len);
    if (!func)
        return 0;
    // Input longer than 511 bytes is cut off.
    snprintf(level->func_input, sizeof level->func_input, "%s", blank ? blank + 1 : "");
    httpd_arg arg = {};
    arg.connection = st->conn;
    arg.user_data = func->user_data;
    arg.input = {blank ? level->func_input : nullptr, blank ? static_cast<int>(strlen(level->func_input)) : 0,
                 0};
    // A null out means the call only decides a condition: the function gets no output buffer and
    // only its flags are used.
    if (out)
        arg.output = {out->data + out->n, static_cast<int>(out->length - out->n), 0};
    func->func(&arg);
    // A used count outside 1..size is ignored rather than added.
    if (out && arg.output.used > 0 && arg.output.used <= arg.output.size)
        out->n += arg.output.used;
    // Recorded for conditions too; a call directive reads level->func afterwards to decide whether
    // to enter FUNCTION_OUTPUT.
    level->func = func;
    level->func_state = arg.state;
    return arg.flags;
}

// Repeats a function call that has not finished.
void continue_function(httpd_ssi_state* st, httpd_ssi_level* level, page_output* out) {
    httpd_arg arg = {};
    arg.connection = st->conn;
    arg.user_data = level->func->user_data;
    arg.state = level->func_state;
    arg.input = {level->func_input, static_cast<int>(strlen(level->func_input)), 0};
    arg.output = {out->data + out->n, static_cast<int>(out->length - out->n), 0};
    level->func->func(&arg);
    if (arg.output.used > 0 && arg.output.used <= arg.output.size)
        out->n += arg.output.used;
    level->func_state = arg.state;
    // Without HTTPD_DONE the level stays in FUNCTION_OUTPUT and do_command calls again on the next
    // read.
    if (arg.flags & HTTPD_DONE)
        level->state = COPYING;
}

void copy_command_output(httpd_ssi_level* level, page_output* out) {
    // The pipe is non-blocking: EAGAIN or EINTR leave the state unchanged for a retry on the next
    // read, while EOF or any other error closes the pipe and resumes the page.
    ssize_t n = read(fileno(level->pipe), out->data + out->n, out->length - out->n);
    if (n > 0) {
        out->n += n;
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        pclose(level->pipe);
        level->pipe = nullptr;
        level->state = COPYING;
    }
}

// The quoted name of an include, with its directory: the working directory, the page's directory or
// the root. Every included file must lie inside the root.
void do_include(httpd_ssi_state* st, const char* argument, const char* directive, int directive_len) {
    httpd_connection* c = st->conn;
    // An include inside a suppressed branch is skipped.
    if (st->levels[st->depth].off)
        return;
    if (st->depth >= SSI_LEVELS - 1) {
        server_log(LOG_NOTICE, c, "ssi: #include: maximum nested level reached");
        return;
    }
    const char* root = c->ctx->options[OPT_ROOT];
    char prefix[PATH_LIMIT] = "";
    const char* name = nullptr;
    // A bare quoted name gets an empty prefix, so it is opened relative to the working directory.
    if (argument[0] == '"') {
        name = argument + 1;
    } else if (strncmp(argument, "file=\"", 6) == 0 && root) {
        const char* slash = strrchr(c->rq->uri, '/');
        // The prefix is the root plus the request URI up to and including its last slash, e.g.
        // root "/www" and URI "/a/b.shtml" give "/www//a/".
        snprintf(prefix, sizeof prefix, "%s/%.*s", root, static_cast<int>(slash - c->rq->uri + 1),
                 c->rq->uri);
        name = argument + 6;
    } else if (strncmp(argument, "virtual=\"", 9) == 0 && root) {
        snprintf(prefix, sizeof prefix, "%s/", root);
        name = argument + 9;
    }
    const char* end = name ? strchr(name, '"') : nullptr;
    if (!end) {
        server_log(LOG_NOTICE, c, "ssi: bad #include: [%.*s]", directive_len, directive);
        return;
    }
    char path[4096];
    // The prefix is clamped so that at least one byte remains for the decoded name.
    size_t prefix_len = strlen(prefix) < sizeof path ? strlen(prefix) : sizeof path - 1;
    memcpy(path, prefix, prefix_len);
    decode_url(name, end - name, path + prefix_len, sizeof path - prefix_len);
    FILE* fp = nullptr;
    // A path outside the root is logged like a failed open, with EACCES.
    if (!confined_path(c, path))
        errno = EACCES;
    else
        fp = fopen(path, "re");
    if (!fp) {
        server_log(LOG_NOTICE, c, "ssi: fopen(%s): %s", path, strerror(errno));
        return;
    }
    // Zeroing the new level makes its state COPYING, so reading continues from the included file.
    httpd_ssi_level* level = &st->levels[++st->depth];
    memset(level, 0, sizeof *level);
    level->fp = fp;
}

void do_exec(httpd_ssi_state* st, httpd_ssi_level* level, const char* argument) {
    httpd_connection* c = st->conn;
    if (level->off)
        return;
    // The command must be in double quotes.
    const char* end = argument[0] == '"' ? strchr(argument + 1, '"') : nullptr;
    if (!end) {
        server_log(LOG_NOTICE, c, "ssi: bad exec(%s)", argument);
        return;
    }
    char command[SSI_DIRECTIVE];
    if (decode_url(argument + 1, end - argument - 1, command, sizeof command) == 0) {
        server_log(LOG_NOTICE, c, "ssi: cannot url_decode: exec(%s)", argument);
        return;
    }
    level->pipe = popen(command, "re");
    if (!level->pipe) {
        server_log(LOG_NOTICE, c, "ssi: popen(%s)", command);
        return;
    }
    // Non-blocking, so that reading command output never waits for the command.
    fcntl(fileno(level->pipe), F_SETFL, fcntl(fileno(level->pipe), F_GETFL, 0) | O_NONBLOCK);
    level->state = COMMAND_OUTPUT;
}

// Does no bounds check: copy_page stops before each byte unless nbuf + 1 bytes still fit.
void put_text(httpd_ssi_level* level, const char* text, int len, page_output* out) {
    if (level->off)
        return;
    memcpy(out->data + out->n, text, len);
    out->n += len;
}

// Carries out a complete directive held in the level's buffer (without its final '>').
void run_directive(httpd_ssi_state* st, httpd_ssi_level* level, page_output* out) {
    // Matched right after "<!--#"; a trailing blank means that directive needs an argument.
    static const char* const names[] = {"include ", "if ", "elif ", "else", "endif", "call ", "exec "};
    char text[SSI_DIRECTIVE + 1];
    memcpy(text, level->buf, level->nbuf);
    text[level->nbuf] = '\0';
    int which = -1;
    // The buffer must be longer than "<!--#" plus the name, e.g. "<!--#else--" has 11 bytes
    // against 5 + 4.
    for (int i = 0; i < 7 && which < 0; ++i)
        if (static_cast<int>(strlen(names[i])) + 5 < level->nbuf &&
            strncmp(text + 5, names[i], strlen(names[i])) == 0)
            which = i;
    // Anything that is not a known directive is copied out as the text collected.
    if (which < 0)
        return put_text(level, text, level->nbuf, out);
    // The argument: without the final "--" and trailing blanks, after the first word and its blanks.
    char* end = text + level->nbuf - 2;
    while (end > text && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r' || end[-1] == '\n'))
        --end;
    *end = '\0';
    // Skips the first word, e.g. "<!--#include", then the blanks after it.
    char* argument = text + strcspn(text, " ");
    argument += strspn(argument, " ");
    switch (which) {
    case 0:
        return do_include(st, argument, level->buf, level->nbuf);
    case 1:
        // The branch is shown only when the function sets HTTPD_TRUE; an unknown function yields
        // 0, so the branch is hidden.
        level->off = !(call_function(st, level, argument, nullptr) & HTTPD_TRUE);
        level->taken = !level->off;
        return;
    case 2:
        // Once any branch was taken, later elif branches stay off and their function is not
        // called.
        level->off = level->taken || !(call_function(st, level, argument, nullptr) & HTTPD_TRUE);
        level->taken = level->taken || !level->off;
        return;
    case 3:
        level->off = level->taken;
        return;
    case 4:
        // Conditions do not nest within a level: endif clears the state of the one condition there
        // is.
        level->off = level->taken = 0;
        return;
    case 5:
        // Output goes straight into the reply; if the function is not done, the level waits in
        // FUNCTION_OUTPUT.
        if (!level->off && !(call_function(st, level, argument, out) & HTTPD_DONE) && level->func)
            level->state = FUNCTION_OUTPUT;
        return;
    default:
        return do_exec(st, level, argument);
    }
}

// Reads the page from its current level; 1 when the page (level 0) has ended.
int copy_page(httpd_ssi_state* st, page_output* out) {
    for (;;) {
        httpd_ssi_level* level = &st->levels[st->depth];
        if (level->state == COMMAND_OUTPUT || level->state == FUNCTION_OUTPUT)
            return 0;
        // Keeps room for the collected bytes plus this one, e.g. with length 4096, n 4000 and nbuf
        // 95 the loop stops.
        if (out->n + level->nbuf + 1 >= out->length)
            return 0;
        int ch = fgetc(level->fp);
        // The end of an included file returns to its parent; only the end of level 0 ends the
        // page.
        if (ch == EOF) {
            if (st->depth == 0)
                return 1;
            fclose(level->fp);
            level->fp = nullptr;
            --st->depth;
            continue;
        }
        if (level->state == COPYING) {
            if (ch == '<') {
                level->buf[0] = '<';
                level->nbuf = 1;
                level->state = COLLECTING;
            } else if (!level->off) {
                out->data[out->n++] = static_cast<char>(ch);
            }
            continue;
        }
        if (level->nbuf > SSI_DIRECTIVE - 2) {
            put_text(level, level->buf, level->nbuf, out);
            level->state = COPYING;
            continue;
        }
        // A directive ends at "-->"; the '>' itself is never stored.
        if (ch == '>' && level->nbuf >= 2 && level->buf[level->nbuf - 1] == '-' &&
            level->buf[level->nbuf - 2] == '-') {
            // Set before run_directive, which may switch the level to an OUTPUT state.
            level->state = COPYING;
            run_directive(st, level, out);
            level->nbuf = 0;
            continue;
        }
        level->buf[level->nbuf++] = static_cast<char>(ch);
        // Compares only as many bytes as are collected, up to five, so the first byte that departs
        // from "<!--#" sends the collected text out.
        int checked = level->nbuf < 5 ? level->nbuf : 5;
        if (strncmp(level->buf, "<!--#", checked) != 0) {
            put_text(level, level->buf, level->nbuf, out);
            level->nbuf = 0;
            level->state = COPYING;
        }
    }
}

// Each read first continues pending command or function output, then resumes the page, and returns
// the bytes produced.
int do_command(httpd_stream* stream, void* buffer, size_t length) {
    httpd_ssi_state* st = stream->chan.ssi;
    page_output out = {static_cast<char*>(buffer), length, 0};
    httpd_ssi_level* level = &st->levels[st->depth];
    if (level->state == FUNCTION_OUTPUT)
        continue_function(st, level, &out);
    else if (level->state == COMMAND_OUTPUT)
        copy_command_output(level, &out);
    int ended = copy_page(st, &out);
    // FLAG_KEEP_OPEN stays set until level 0 has reached its end.
    if (ended)
        stream->flags &= ~FLAG_KEEP_OPEN;
    else
        stream->flags |= FLAG_KEEP_OPEN;
    return static_cast<int>(out.n);
}

void close_ssi(httpd_stream* stream) {
    httpd_ssi_state* st = stream->chan.ssi;
    // Closes files and pipes still open at any level, including when the stream ends mid-page.
    for (httpd_ssi_level& level : st->levels) {
        if (level.fp)
            fclose(level.fp);
        if (level.pipe)
            pclose(level.pipe);
    }
    free(st);
    stream->chan.ssi = nullptr;
}

} // namespace

// No write function: this stream is only read from.
const httpd_io_class io_ssi = {"ssi", do_command, nullptr, close_ssi};

// Takes ownership of page; if allocation fails, it closes page and replies 500.
void start_ssi(httpd_connection* c, FILE* page) {
    httpd_ssi_state* st = static_cast<httpd_ssi_state*>(calloc(1, sizeof(httpd_ssi_state)));
    if (!st) {
        fclose(page);
        return send_error_reply(c, 500, "Cannot allocate SSI descriptor");
    }
    st->conn = c;
    st->levels[0].fp = page;
    char now[64];
    format_gmt(now, sizeof now, httpd_now);
    httpd_stream* loc = &c->loc;
    io_clear(&loc->io);
    // The headers carry no Content-Length and say "Connection: close".
    loc->headers_len = io_printf(
        &loc->io, "HTTP/1.1 200 OK\r\nDate: %s\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n", now);
    loc->flags |= FLAG_R | FLAG_NO_WAIT;
    c->rq->status = 200;
    loc->io_class = &io_ssi;
    loc->chan.ssi = st;
    // A HEAD request gets the headers only.
    if (c->rq->method == METHOD_HEAD)
        end_stream(loc);
}
