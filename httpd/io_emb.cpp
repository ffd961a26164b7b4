// The "embedded" local stream: a registered callback writes the reply straight into the reply buffer.

#include "httpd/internal.h"

#include <cerrno>
#include <strings.h>

namespace {

// A callback that cannot make progress now is not called: to the stream engine that is "no data yet".
int call_when_due(httpd_stream* stream) {
    if (!callback_due(stream->conn)) {
        errno = EAGAIN;
        return -1;
    }
    run_callback(stream->conn, stream->chan.emb.func, 0);
    return 0;
}

int read_embedded(httpd_stream* stream, void*, size_t) {
    return call_when_due(stream);
}

int write_embedded(httpd_stream* stream, const void*, size_t) {
    return call_when_due(stream);
}

void close_embedded(httpd_stream* stream) {
    if (stream->flags & FLAG_KEEP_OPEN)
        run_callback(stream->conn, stream->chan.emb.func, HTTPD_ABORTED);
}

// A reply whose header block, written in the first call, gives its length can leave the connection
// open for the next request, unless it tells the client that the connection ends.
void note_declared_size(httpd_connection* c, char* reply, int length) {
    int block_len = header_block_length(reply, static_cast<size_t>(length));
    httpd_headers headers = {};
    if (block_len <= 0 || read_known_headers(reply, static_cast<size_t>(block_len), &headers) != 0 ||
        !headers.have_content_length)
        return;
    const httpd_vec& connection = headers.connection;
    if (connection.ptr && connection.len >= 5 && strncasecmp(connection.ptr, "close", 5) == 0)
        return;
    c->declared_reply_size = static_cast<big_int_t>(block_len) + headers.content_length;
}

} // namespace

const httpd_io_class io_embedded = {"embedded", read_embedded, write_embedded, close_embedded};

int callback_due(const httpd_connection* c) {
    if (c->loc.flags & FLAG_HELD)
        return 0;
    return !waiting_for_body(c) || c->rem.io.total != c->rq->body_seen;
}

void attach_callback(httpd_connection* c, httpd_callback func, void* user_data) {
    c->rq->body_seen = ~static_cast<big_int_t>(0); // the first call is always due
    c->loc.chan.emb.state = nullptr;
    c->loc.chan.emb.func = func;
    c->loc.chan.emb.user_data = user_data;
    c->loc.io_class = &io_embedded;
    c->loc.flags |= FLAG_R | FLAG_W | FLAG_NO_WAIT;
}

void run_callback(httpd_connection* c, httpd_callback func, unsigned extra_flags) {
    httpd_stream* loc = &c->loc;
    httpd_stream* rem = &c->rem;
    io_reserve(&loc->io, IO_LIMIT - loc->io.head);
    httpd_arg arg = {};
    arg.connection = c;
    arg.state = loc->chan.emb.state;
    arg.user_data = loc->chan.emb.user_data;
    arg.output.data = loc->io.buf ? io_space(&loc->io) : nullptr;
    arg.output.size = static_cast<int>(io_space_len(&loc->io));
    size_t input = body_data_len(c);
    arg.input.data = rem->io.buf ? io_data(&rem->io) : nullptr;
    arg.input.size = static_cast<int>(input);
    arg.flags = extra_flags;
    if (input >= IO_LIMIT)
        arg.flags |= HTTPD_INPUT_FULL;
    if (rem->content_len && rem->io.total < rem->content_len)
        arg.flags |= HTTPD_MORE_INPUT;

    c->rq->body_seen = rem->io.total;
    func(&arg);

    if (arg.output.used > 0 && arg.output.used <= arg.output.size) {
        if (loc->io.total == 0)
            note_declared_size(c, arg.output.data, arg.output.used);
        io_inc_head(&loc->io, arg.output.used);
    }
    if (arg.input.used > 0 && arg.input.used <= arg.input.size) {
        io_inc_tail(&rem->io, arg.input.used);
        c->rq->body_taken += arg.input.used;
    }
    loc->chan.emb.state = arg.state;
    if (arg.flags & HTTPD_DONE)
        loc->flags &= ~FLAG_KEEP_OPEN;
    else
        loc->flags |= FLAG_KEEP_OPEN;
    if (arg.flags & HTTPD_PAUSE)
        loc->flags |= FLAG_HELD;
}
