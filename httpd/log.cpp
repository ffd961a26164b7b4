// The error log, the access log and the user switch.

#include "httpd/internal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

// Gives the pointer and length of a header value; an absent header (null pointer) gives length 0,
// which log_access turns into a dash.
int header_text(const httpd_vec& v, const char** text) {
    *text = v.ptr;
    return v.ptr ? v.len : 0;
}

// Writes a formatted line, cut to its buffer, and a newline.
void write_line(FILE* file, const char* line, int formatted) {
    // A negative count means snprintf failed to format; nothing is written then.
    if (formatted < 0)
        return;
    // snprintf returns the length it would have written, so a count of LOG_LINE_LIMIT or more
    // means the text was cut and only the LOG_LINE_LIMIT - 1 characters before the terminating NUL
    // are in the buffer.
    size_t length = static_cast<size_t>(formatted) < LOG_LINE_LIMIT ? formatted : LOG_LINE_LIMIT - 1;
    fwrite(line, 1, length, file);
    fputc('\n', file);
    // Flushing after every line puts it in the file before a LOG_FATAL message reaches _exit in
    // server_log, which does not flush stdio buffers.
    fflush(file);
}

} // namespace

// Formats an HTTP date in GMT: for example, time 0 gives "Thu, 01 Jan 1970 00:00:00 GMT".
void format_gmt(char* buffer, size_t size, time_t t) {
    struct tm tm;
    gmtime_r(&t, &tm);
    strftime(buffer, size, "%a, %d %b %Y %H:%M:%S GMT", &tm);
}

void server_log(int level, httpd_connection* c, const char* format, ...) {
    char message[LOG_LINE_LIMIT];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);

    // Without a connection there is no context, so such messages (startup, listeners, option
    // errors) go only to stderr and never to the error log.
    httpd_context* ctx = c ? c->ctx : nullptr;
    if (!ctx || !option_is_true(ctx, OPT_INETD))
        fprintf(stderr, "%s\n", message);

    // Only fatal and notice messages reach the error log; c is non-null here because ctx came from
    // it.
    if (ctx && ctx->error_log && (level == LOG_FATAL || level == LOG_NOTICE)) {
        char date[64];
        time_t now = httpd_now;
        struct tm tm;
        localtime_r(&now, &tm);
        strftime(date, sizeof date, "%a %b %d %H:%M:%S %Y", &tm);
        char client[64];
        client_address(c, client, sizeof client);
        const char* request = c->rq && c->rq->request ? c->rq->request : "-";
        char line[LOG_LINE_LIMIT];
        int n =
            snprintf(line, sizeof line, "[%s] [error] [client %s] \"%s\" %s", date, client, request, message);
        write_line(ctx->error_log, line, n);
    }
    // _exit: a server forked from a larger program must not run that program's exit handlers and
    // destructors (its lock, its log, its duplicated stdio buffers).
    if (level == LOG_FATAL)
        _exit(1);
}

// Requires c->rq. The zone field is the constant 0, which %+05d prints as +0000.
void log_access(FILE* file, httpd_connection* c) {
    char date[64];
    struct tm tm;
    localtime_r(&c->rq->birth, &tm);
    strftime(date, sizeof date, "%d/%b/%Y:%H:%M:%S", &tm);
    const char* user = nullptr;
    // An empty or absent user prints as a dash: the precision becomes 1 and the string "-".
    int user_len = header_text(c->rq->ch.user, &user);
    const char *referer, *agent;
    // The referer and agent are quoted only when present; an absent one prints as a bare dash.
    int referer_len = header_text(c->rq->ch.referer, &referer);
    int agent_len = header_text(c->rq->ch.user_agent, &agent);
    char line[LOG_LINE_LIMIT];
    int n =
        snprintf(line, sizeof line, "%s - %.*s [%s %+05d] \"%s\" %d %llu %s%.*s%s %s%.*s%s",
                 c->rq->remote_addr, user_len ? user_len : 1, user_len ? user : "-", date, 0,
                 c->rq->request ? c->rq->request : "-", c->rq->status, c->loc.io.total, referer ? "\"" : "",
                 referer ? referer_len : 1, referer ? referer : "-", referer ? "\"" : "", agent ? "\"" : "",
                 agent ? agent_len : 1, agent ? agent : "-", agent ? "\"" : "");
    write_line(file, line, n);
}

// Closes any open file first, so that setting the option again replaces the log; a null path
// leaves it off. Mode "ae" appends and sets close-on-exec.
void open_log_file(FILE** file, const char* path) {
    if (*file)
        fclose(*file);
    *file = nullptr;
    if (!path)
        return;
    *file = fopen(path, "ae");
    if (!*file)
        server_log(LOG_FATAL, nullptr, "cannot open log file %s: %s", path, strerror(errno));
}

// Groups, then group, then user: once setuid gives up root, the two earlier calls would be
// refused. EPERM from setgroups is let pass, as for a process that is not root. A null pw is never
// dereferenced, since LOG_FATAL ends the process.
void set_uid(httpd_context*, const char* value) {
    if (!value)
        return;
    struct passwd* pw = getpwnam(value);
    if (!pw)
        server_log(LOG_FATAL, nullptr, "%s: unknown user [%s]", "set_uid", value);
    // Root's supplementary groups would outlive the switch otherwise.
    if (setgroups(1, &pw->pw_gid) != 0 && errno != EPERM)
        server_log(LOG_FATAL, nullptr, "%s: setgroups(%s): %s", "set_uid", value, strerror(errno));
    if (setgid(pw->pw_gid) != 0)
        server_log(LOG_FATAL, nullptr, "%s: setgid(%s): %s", "set_uid", value, strerror(errno));
    if (setuid(pw->pw_uid) != 0)
        server_log(LOG_FATAL, nullptr, "%s: setuid(%s): %s", "set_uid", value, strerror(errno));
}
