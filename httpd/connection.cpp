// One pass over a connection: moving bytes between the client and the local source, and ending or
// recycling the connection when its reply is out.

#include "httpd/internal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

namespace {

int is_local(const httpd_stream* stream) {
    return stream == &stream->conn->loc;
}

// Bytes of the stream's content counted against its content_len.
big_int_t content_total(const httpd_stream* stream) {
    if (!is_local(stream))
        return stream->io.total;
    return stream->io.total > static_cast<big_int_t>(stream->headers_len)
               ? stream->io.total - stream->headers_len
               : 0;
}

int would_block(int n) {
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

// A file goes on into a drained reply buffer for at most this many bytes in one pass, so that one large
// reply to a fast client does not keep the others waiting.
constexpr big_int_t FILE_BURST = 1048576;

// Whether the client can tell where the reply ends without the connection ending: a known length,
// or a callback's reply exactly as long as it said.
int reply_delimited(const httpd_connection* c) {
    if (c->loc.content_len)
        return 1;
    return c->declared_reply_size && c->loc.io.total == c->declared_reply_size;
}

// A connection that never had a request to answer has nothing to keep it.
int wants_close(httpd_connection* c) {
    if (!c->rq)
        return 1;
    const httpd_vec& connection = c->rq->ch.connection;
    if (connection.ptr && connection.len > 4 && strncasecmp(connection.ptr, "close", 5) == 0)
        return 1;
    if (c->rq->major == 0 || c->rq->minor == 0)
        return 1;
    // Body bytes the reply did not take would be read as the next request.
    if (c->rq->ch.transfer_encoding.ptr || c->rq->ch.content_length > c->rq->body_taken)
        return 1;
    return c->must_close || !reply_delimited(c) || (c->rem.flags & FLAG_STOPPED);
}

void release_request(httpd_connection* c) {
    if (!c->rq)
        return;
    free(c->rq->request);
    free(c->rq->uri);
    free(c->rq->path);
    free(c->rq->path_info);
    free(c->rq);
    c->rq = nullptr;
}

void recycle(httpd_connection* c) {
    httpd_stream* loc = &c->loc;
    httpd_stream* rem = &c->rem;
    loc->io_class = nullptr;
    loc->flags = 0;
    loc->content_len = 0;
    loc->headers_len = 0;
    io_clear(&loc->io);
    rem->flags = FLAG_TLS_DONE | FLAG_R | FLAG_W;
    rem->content_len = 0;
    rem->headers_len = 0;
    rem->io.total = io_data_len(&rem->io);
    c->must_close = 0;
    c->declared_reply_size = 0;
    c->expire = httpd_now + IDLE_TIMEOUT;
    c->request_start = 0;
    // An idle connection keeps no buffers.
    io_release(&loc->io);
    if (io_data_len(&rem->io) == 0) {
        io_release(&rem->io);
    } else {
        c->request_start = httpd_now;
        parse_http_request(c); // a pipelined request; its reply goes out in the next cycle
    }
}

// Moves bytes between the client and the local source. A file goes on while the client takes all that
// was read, up to FILE_BURST bytes.
void move_reply(httpd_connection* c, int local_ready) {
    httpd_stream* loc = &c->loc;
    httpd_stream* rem = &c->rem;
    // A file is always ready: its first part goes out with the header block of a reply made in this pass.
    int local_now = local_ready || loc->io_class == &io_file;
    for (big_int_t moved = 0;;) {
        big_int_t before = loc->io.total;
        if (!sends_directly(c) && local_now && (loc->flags & FLAG_R) && !(loc->flags & FLAG_HELD) &&
            stream_read_room(loc) > 0)
            read_stream(loc);
        if (body_data_len(c) > 0 && (loc->flags & FLAG_W) && loc->io_class && loc->io_class->write)
            write_stream(rem, loc);
        if (io_data_len(&loc->io) > 0 && rem->io_class && !(loc->flags & FLAG_HELD))
            write_stream(loc, rem);
        if (sends_directly(c) && io_data_len(&loc->io) == 0)
            send_file_direct(c);
        if (loc->io_class != &io_file || sends_directly(c) || io_data_len(&loc->io) > 0)
            return;
        moved += loc->io.total - before;
        if (loc->io.total == before || moved >= FILE_BURST)
            return;
    }
}

} // namespace

httpd_request_state* request_state(httpd_connection* c) {
    if (c->rq)
        return c->rq;
    c->rq = static_cast<httpd_request_state*>(calloc(1, sizeof(httpd_request_state)));
    if (c->rq) {
        c->rq->birth = httpd_now;
        client_address(c, c->rq->remote_addr, sizeof c->rq->remote_addr);
    }
    return c->rq;
}

size_t stream_read_room(httpd_stream* stream) {
    if (!stream->io_class)
        return 0;
    size_t cap = is_local(stream) && stream->io_class != &io_embedded ? IO_FIRST_CHUNK : IO_LIMIT;
    if (stream->io.head >= cap)
        return 0;
    big_int_t room = cap - stream->io.head;
    if (stream->content_len) {
        big_int_t done = content_total(stream);
        if (done >= stream->content_len)
            return 0;
        if (stream->content_len - done < room)
            room = stream->content_len - done;
    }
    return static_cast<size_t>(room);
}

size_t body_data_len(httpd_connection* c) {
    if (!(c->rem.flags & FLAG_PARSED) || !c->rq || !c->rq->request)
        return 0;
    size_t data = io_data_len(&c->rem.io);
    if (c->rq->ch.transfer_encoding.ptr)
        return data;
    big_int_t left =
        c->rq->ch.content_length > c->rq->body_taken ? c->rq->ch.content_length - c->rq->body_taken : 0;
    return left < data ? static_cast<size_t>(left) : data;
}

void end_stream(httpd_stream* stream) {
    const httpd_io_class* io_class = stream->io_class;
    stream->io_class = nullptr;
    if (io_class && io_class->close)
        io_class->close(stream);
    stream->flags &= ~(FLAG_R | FLAG_W | FLAG_NO_WAIT);
    stream->flags |= FLAG_STOPPED;
}

int waiting_for_body(const httpd_connection* c) {
    const httpd_stream* rem = &c->rem;
    return (rem->flags & FLAG_PARSED) && c->rq && c->rq->request && rem->content_len &&
           rem->io.total < rem->content_len;
}

// Every byte that moves either way keeps the connection alive; attempts that move nothing do not.
void read_stream(httpd_stream* stream) {
    size_t room = stream_read_room(stream);
    if (room == 0 || !stream->io_class->read)
        return;
    if (io_reserve(&stream->io, is_local(stream) ? room : 1) != 0)
        return;
    httpd_connection* c = stream->conn;
    size_t length = io_space_len(&stream->io) < room ? io_space_len(&stream->io) : room;
    int n = stream->io_class->read(stream, io_space(&stream->io), length);
    if (n > 0) {
        io_inc_head(&stream->io, n);
        c->expire = httpd_now + IDLE_TIMEOUT;
        if (!is_local(stream) && !(stream->flags & FLAG_PARSED) && !c->request_start)
            c->request_start = httpd_now;
        if (!is_local(stream) && (stream->flags & FLAG_PARSED) && c->rq)
            c->rq->body_moved = httpd_now;
    } else if (!would_block(n) && !(stream->flags & FLAG_KEEP_OPEN)) {
        end_stream(stream);
    }
    if (is_local(stream) && stream->content_len && content_total(stream) >= stream->content_len)
        end_stream(stream);
}

void write_stream(httpd_stream* from, httpd_stream* to) {
    httpd_connection* c = from->conn;
    int from_remote = from == &c->rem;
    size_t length = from_remote ? body_data_len(c) : io_data_len(&from->io);
    int n = to->io_class->write(to, io_data(&from->io), length);
    if (n > 0) {
        c->expire = httpd_now + IDLE_TIMEOUT;
        io_inc_tail(&from->io, n);
        if (from_remote)
            c->rq->body_taken += n;
    } else if (!would_block(n) && !(to->flags & FLAG_KEEP_OPEN)) {
        end_stream(to);
    }
}

int needs_pass(httpd_connection* c) {
    httpd_stream* loc = &c->loc;
    httpd_stream* rem = &c->rem;
    if (c->dead || (loc->flags & FLAG_HELD))
        return 0;
    if ((rem->flags & FLAG_STOPPED) || ((loc->flags & FLAG_STOPPED) && io_data_len(&loc->io) == 0))
        return 1;
    if (tls_pending(rem) && stream_read_room(rem) > 0)
        return 1;
    if (loc->io_class == &io_embedded)
        return callback_due(c) && (loc->flags & FLAG_R) && stream_read_room(loc) > 0;
    if ((loc->flags & FLAG_R) && (loc->flags & FLAG_NO_WAIT) && !sends_directly(c) &&
        stream_read_room(loc) > 0)
        return 1;
    return (loc->flags & FLAG_W) && (loc->flags & FLAG_NO_WAIT) && body_data_len(c) > 0;
}

// A paused callback runs elsewhere and owns the connection until it is woken: nothing ends it meanwhile.
int check_timeouts(httpd_connection* c) {
    if (c->dead || (c->loc.flags & FLAG_HELD))
        return 0;
    check_cgi_timeout(c);
    time_t now = httpd_now;
    int header_late =
        !(c->rem.flags & FLAG_PARSED) && c->request_start && now - c->request_start > HEADER_TIMEOUT;
    int body_stalled = waiting_for_body(c) && now - c->rq->body_moved > BODY_TIMEOUT;
    if (c->expire >= now && !header_late && !body_stalled)
        return 0;
    c->must_close = 1;
    connection_desctructor(c);
    return 1;
}

// A paused callback's connection is left alone: its windows stay where the callback was given them.
void serve_connection(httpd_connection* c, int remote_ready, int local_ready) {
    httpd_stream* loc = &c->loc;
    httpd_stream* rem = &c->rem;
    if (loc->flags & FLAG_HELD)
        return;
    if (remote_ready && stream_read_room(rem) > 0)
        read_stream(rem);
    if (!(rem->flags & (FLAG_PARSED | FLAG_STOPPED)) && io_data_len(&rem->io) > 0) {
        parse_http_request(c);
        // A reply made from memory or a file starts in the pass that parsed its request.
        local_ready |= (loc->flags & FLAG_NO_WAIT) != 0;
    }
    move_reply(c, local_ready);
    if (loc->flags & FLAG_HELD)
        return;
    if ((rem->flags & FLAG_STOPPED) || ((loc->flags & FLAG_STOPPED) && io_data_len(&loc->io) == 0))
        connection_desctructor(c);
}

void connection_desctructor(httpd_connection* c) {
    httpd_context* ctx = c->ctx;
    if (c->rq && c->rq->request && ctx->access_log)
        log_access(ctx->access_log, c);
    if (option_is_true(ctx, OPT_INETD))
        exit(0);
    if (c->loc.io_class)
        end_stream(&c->loc);
    int closing = wants_close(c);
    release_request(c);
    if (!closing) {
        recycle(c);
        return;
    }
    if (c->rem.io_class)
        end_stream(&c->rem);
    list_remove(&c->link);
    if (c->active_link.next)
        list_remove(&c->active_link);
    --c->worker->num_conns;
    io_release(&c->loc.io);
    io_release(&c->rem.io);
    c->dead = 1;
    // Events of this pass may still name it.
    if (c->worker->in_pass)
        list_append(&c->worker->ended, &c->link);
    else
        free(c);
}
