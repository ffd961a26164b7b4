// Starting CGI programs: their environment and their process.

#include "httpd/internal.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace {

constexpr int CGI_ENV_VARS = 64;
constexpr size_t CGI_ENV_TEXT = 4096;

struct httpd_env_block {
    char buf[CGI_ENV_TEXT];
    size_t len;
    char* vars[CGI_ENV_VARS];
    int nvars;
};

void addenv(httpd_env_block* block, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Appends one "NAME=value" string at the end of buf and records where it starts in vars; an entry
// that would not fit whole, or would leave fewer than two free slots in vars, is dropped silently
// rather than truncated.
void addenv(httpd_env_block* block, const char* format, ...) {
    // Two bytes of buf are held back: with len at 4094, room is 0, vsnprintf then writes nothing
    // and its positive result makes the entry be dropped.
    size_t room = CGI_ENV_TEXT - block->len - 2;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(block->buf + block->len, room, format, args);
    va_end(args);
    // The limit of 62 entries leaves vars[nvars] free for the null terminator that
    // prepare_environment writes last.
    if (n <= 0 || static_cast<size_t>(n) >= room || block->nvars >= CGI_ENV_VARS - 2)
        return;
    block->vars[block->nvars++] = block->buf + block->len;
    // The extra byte keeps vsnprintf's terminating NUL, so each entry ends where the next begins.
    block->len += n + 1;
}

// Turns each request header line into an HTTP_ variable: "Content-Type: text/html" becomes
// HTTP_CONTENT_TYPE=text/html.
void add_http_headers_to_env(httpd_env_block* block, httpd_connection* c) {
    for (char* line = c->rq->headers; line && line < c->rq->headers_end;) {
        size_t len = strlen(line);
        const char* colon = strchr(line, ':');
        if (colon && colon > line) {
            const char* value = colon + 1;
            while (*value == ' ')
                ++value;
            char name[256];
            size_t name_len = colon - line;
            // Headers with an empty value, or a name of 256 or more characters, are left out.
            int valid = *value && name_len < sizeof name;
            for (size_t i = 0; valid && i < name_len; ++i) {
                char ch = line[i];
                // One character outside letters, digits, '-' and '_' drops the whole header; the
                // loop stops there.
                valid = isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_';
                name[i] = ch == '-' ? '_' : static_cast<char>(toupper(static_cast<unsigned char>(ch)));
            }
            if (valid) {
                name[name_len] = '\0';
                addenv(block, "HTTP_%s=%s", name, value);
            }
        }
        line += len;
        // Header lines are separated by one or more NULs, so runs of them are skipped to reach the
        // next line.
        while (line < c->rq->headers_end && *line == '\0')
            ++line;
    }
}

void prepare_environment(httpd_connection* c, httpd_env_block* block) {
    httpd_context* ctx = c->ctx;
    const char* program = c->rq->path;
    const char* root = ctx->options[OPT_ROOT] ? ctx->options[OPT_ROOT] : "";
    const char* last = strrchr(program, '/');
    addenv(block, "GATEWAY_INTERFACE=CGI/1.1");
    addenv(block, "SERVER_PROTOCOL=HTTP/1.1");
    addenv(block, "REDIRECT_STATUS=200");
    addenv(block, "SERVER_PORT=%d", local_port(c));
    addenv(block, "SERVER_NAME=%s", ctx->options[OPT_AUTH_REALM] ? ctx->options[OPT_AUTH_REALM] : "");
    addenv(block, "SERVER_ROOT=%s", root);
    addenv(block, "DOCUMENT_ROOT=%s", root);
    addenv(block, "REQUEST_METHOD=%s", method_names[c->rq->method]);
    addenv(block, "REMOTE_ADDR=%s", c->rq->remote_addr);
    addenv(block, "REMOTE_PORT=%hu", ntohs(c->peer.sin6_port));
    addenv(block, "REQUEST_URI=%s", c->rq->uri);
    // Drops the document root or alias prefix: with path "/srv/www/cgi/a.cgi" and base_len 8, this
    // gives "/cgi/a.cgi".
    addenv(block, "SCRIPT_NAME=%s", program + c->rq->base_len);
    addenv(block, "SCRIPT_FILENAME=%s", last ? last + 1 : program);
    addenv(block, "PATH_TRANSLATED=%s", program);
    if (c->rq->ch.content_type.ptr)
        addenv(block, "CONTENT_TYPE=%.*s", c->rq->ch.content_type.len, c->rq->ch.content_type.ptr);
    if (c->rq->query)
        addenv(block, "QUERY_STRING=%s", c->rq->query);
    if (c->rq->path_info)
        addenv(block, "PATH_INFO=/%s", c->rq->path_info);
    // A zero length, such as a GET without a body, gives no CONTENT_LENGTH at all.
    if (c->rq->ch.content_length)
        addenv(block, "CONTENT_LENGTH=%llu", c->rq->ch.content_length);
    // The program gets only block->vars as its environment, so these are copied over from the
    // server's own environment.
    for (const char* name : {"PATH", "LD_LIBRARY_PATH", "PERLLIB"}) {
        const char* value = getenv(name);
        if (value)
            addenv(block, "%s=%s", name, value);
    }
    if (c->rq->authenticated && c->rq->ch.user.ptr) {
        addenv(block, "REMOTE_USER=%.*s", c->rq->ch.user.len, c->rq->ch.user.ptr);
        addenv(block, "AUTH_TYPE=Digest");
    }
    // Items from the CGI environment option are passed as written, each expected as "NAME=value".
    const char* list = ctx->options[OPT_CGI_ENV];
    httpd_vec item;
    while (next_list_item(&list, &item))
        addenv(block, "%.*s", item.len, item.ptr);
    add_http_headers_to_env(block, c);
    block->vars[block->nvars] = nullptr;
}

// Everything the child needs is prepared before the fork; the child only calls async-signal-safe
// functions and reports a failed exec on its standard error.
pid_t start_cgi_process(httpd_connection* c, httpd_env_block* block, int child_socket,
                        const char* directory) {
    const char* program = c->rq->path;
    const char* name = strrchr(program, '/') ? strrchr(program, '/') + 1 : program;
    const char* interpreter = c->ctx->options[OPT_CGI_INTERP];
    // Without an interpreter argv is {name, NULL}; with one it is {interpreter, name, NULL}. A
    // bare name works because the child changes into the script's directory first.
    char* argv[3] = {const_cast<char*>(interpreter ? interpreter : name), const_cast<char*>(name), nullptr};
    if (!interpreter)
        argv[1] = nullptr;
    // The failure message is built before the fork, so the child only needs write and _exit; an
    // overlong one is cut to what snprintf stored.
    char failure[PATH_LIMIT];
    int failure_len = interpreter
                          ? snprintf(failure, sizeof failure, "redirect: exec(%s %s)\n", interpreter, program)
                          : snprintf(failure, sizeof failure, "redirect: exec(%s)\n", program);
    if (failure_len < 0 || static_cast<size_t>(failure_len) >= sizeof failure)
        failure_len = static_cast<int>(strlen(failure));
    int error_log = c->ctx->error_log ? fileno(c->ctx->error_log) : -1;

    pid_t pid = fork();
    if (pid < 0) {
        server_log(LOG_NOTICE, c, "redirect: fork: %s", strerror(errno));
        return -1;
    }
    if (pid == 0) {
        // The child makes its own process group, so that killing the group reaches anything the
        // program starts as well.
        setpgid(0, 0);
        if (chdir(directory) == 0) {
            // The program gets a blocking socket as its standard input and output.
            fcntl(child_socket, F_SETFL, fcntl(child_socket, F_GETFL, 0) & ~O_NONBLOCK);
            dup2(child_socket, STDIN_FILENO);
            dup2(child_socket, STDOUT_FILENO);
            // The original descriptor is closed only when it is not already standard input or
            // output.
            if (child_socket > STDOUT_FILENO)
                close(child_socket);
            if (error_log >= 0)
                dup2(error_log, STDERR_FILENO);
            execve(argv[0], argv, block->vars);
        }
        (void)!write(STDERR_FILENO, failure, failure_len);
        _exit(1);
    }
    // Also here: the time-out kills the group, which must exist however late the child is scheduled.
    setpgid(pid, pid);
    // The parent keeps only pair[0]; the child's end is closed here so that the reply ends when
    // the program exits.
    close(child_socket);
    return pid;
}

} // namespace

void serve_cgi(httpd_connection* c) {
    // Only GET and POST reach a CGI program; other methods get 501.
    if (c->rq->method != METHOD_GET && c->rq->method != METHOD_POST)
        return send_error_reply(c, 501, "Bad method ");
    httpd_env_block* block = static_cast<httpd_env_block*>(calloc(1, sizeof(httpd_env_block)));
    char directory[4097];
    snprintf(directory, sizeof directory, "%.*s", static_cast<int>(strrchr(c->rq->path, '/') - c->rq->path),
             c->rq->path);
    int pair[2] = {-1, -1};
    if (block) {
        prepare_environment(c, block);
        loopback_pair(pair);
    }
    // When the block cannot be allocated, pair stays at -1 and no process is started, giving 500.
    pid_t pid = pair[0] >= 0 ? start_cgi_process(c, block, pair[1], directory) : -1;
    // The block can be freed right after the fork, since the child works on its own copy of
    // memory.
    free(block);
    if (pid < 0) {
        if (pair[0] >= 0) {
            close(pair[0]);
            close(pair[1]);
        }
        return send_error_reply(c, 500, "Cannot exec CGI");
    }
    start_cgi_reply(c, pair[0], pid);
}
