// Listening sockets, workers, accepting connections and the event loop.

#include "httpd/internal.h"

#include "common/runtime/OpenSslLibrary.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// What an event is about: the low bits of its data, beside the address of the listener, worker or
// connection it belongs to.
enum watch_kind : uintptr_t { WATCH_CLIENT, WATCH_CGI, WATCH_LISTENER, WATCH_CONTROL, WATCH_KINDS = 3 };

// Events taken per epoll_wait; any more stay queued for the next call.
constexpr int EVENTS_PER_WAIT = 256;

// The answer to a client that arrives when no descriptor is left for it.
const char REFUSAL[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n"
    "Connection: close\r\n\r\nError: 503\r\n";

// The kind sits in the two low bits of the owner's address. Listeners, workers and connections
// come from calloc, so those bits are zero. A connection at 0x1000 watched as WATCH_CGI (1) is
// tagged 0x1001, and handle_event masks off WATCH_KINDS to get 0x1000 back.
uint64_t watch_tag(const void* owner, watch_kind kind) {
    return reinterpret_cast<uintptr_t>(owner) | kind;
}

// Makes the descriptor watched for `wanted` (nothing: not in the set at all, so that a hang-up is not
// reported either); `current` is what it is watched for now.
void set_watch(int epfd, int fd, unsigned wanted, unsigned* current, uint64_t tag) {
    // Chooses ADD when the descriptor was unwatched, DEL when nothing is wanted, and MOD
    // otherwise. A failed add or modify keeps the old record, so the next update tries again. A
    // failed delete still counts as unwatched.
    if (fd < 0 || wanted == *current)
        return;
    epoll_event event = {};
    event.events = wanted;
    event.data.u64 = tag;
    int op = *current == 0 ? EPOLL_CTL_ADD : wanted == 0 ? EPOLL_CTL_DEL : EPOLL_CTL_MOD;
    if (epoll_ctl(epfd, op, fd, &event) == 0 || op == EPOLL_CTL_DEL)
        *current = wanted;
}

// Neither a null next nor a next that points to the entry itself counts as being in a list.
int is_linked(const httpd_list* entry) {
    return entry->next && entry->next != entry;
}

void set_non_blocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
}

void set_close_on_exec(int fd) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// A held connection (handed to a callback), or one with no client channel, watches nothing.
// Otherwise it reads while its buffer has room and writes while output waits or sends_directly
// holds.
unsigned client_interest(httpd_connection* c) {
    if (!c->rem.io_class || (c->loc.flags & FLAG_HELD))
        return 0;
    unsigned events = 0;
    if (stream_read_room(&c->rem) > 0)
        events |= EPOLLIN;
    if (io_data_len(&c->loc.io) > 0 || sends_directly(c))
        events |= EPOLLOUT;
    return events;
}

// The CGI socket is read only while it is open for reading and has room, and written only while
// request body data waits for it.
unsigned cgi_interest(httpd_connection* c) {
    httpd_stream* loc = &c->loc;
    unsigned events = 0;
    if ((loc->flags & FLAG_R) && stream_read_room(loc) > 0)
        events |= EPOLLIN;
    if ((loc->flags & FLAG_W) && body_data_len(c) > 0)
        events |= EPOLLOUT;
    return events;
}

// Brings the connection's watches and its place among the connections that need a pass up to date.
void update_watch(httpd_connection* c) {
    httpd_worker* worker = c->worker;
    set_watch(worker->epfd, c->rem.chan.fd, client_interest(c), &c->client_events,
              watch_tag(c, WATCH_CLIENT));
    if (c->loc.io_class == &io_cgi)
        set_watch(worker->epfd, c->loc.chan.cgi.sock, cgi_interest(c), &c->cgi_events,
                  watch_tag(c, WATCH_CGI));
    int wanted = needs_pass(c);
    if (wanted && !is_linked(&c->active_link))
        list_append(&worker->active, &c->active_link);
    else if (!wanted && is_linked(&c->active_link))
        list_remove(&c->active_link);
}

// An item such as "8443s" gives port 8443 through atoi's leading digits, cut to 16 bits, and a
// trailing 's' marks TLS. A dual-stack IPv6 socket is tried first, with IPV6_V6ONLY off so that
// IPv4 clients arrive as mapped addresses. Only when no IPv6 socket can be made is a plain IPv4
// socket used.
void open_listener(httpd_context* ctx, const httpd_vec& item) {
    int port = atoi(item.ptr) & 0xffff;
    int is_ssl = item.ptr[item.len - 1] == 's';
    int sock = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_storage address = {};
    socklen_t length;
    if (sock >= 0) {
        sockaddr_in6* sin6 = reinterpret_cast<sockaddr_in6*>(&address);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_addr = in6addr_any;
        sin6->sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
        int off = 0;
        if (setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0)
            server_log(LOG_NOTICE, nullptr, "Unable to set socket option IPV6_V6ONLY to the listener, %s",
                       strerror(errno));
    } else {
        sock = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in* sin = reinterpret_cast<sockaddr_in*>(&address);
        sin->sin_family = AF_INET;
        sin->sin_addr.s_addr = htonl(INADDR_ANY);
        sin->sin_port = htons(port);
        length = sizeof(sockaddr_in);
    }
    int on = 1;
    if (sock < 0 || fcntl(sock, F_SETFL, fcntl(sock, F_GETFL, 0) | O_NONBLOCK) != 0 ||
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(sock, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(sock, 128) != 0) {
        // errno is saved before close, which may change it.
        int error = errno;
        if (sock >= 0)
            close(sock);
        server_log(LOG_NOTICE, nullptr, "open_listening_port(%d): %s", port, strerror(error));
        server_log(LOG_FATAL, nullptr, "cannot open port %d", port);
    }
    set_close_on_exec(sock);
    // A client is accepted once its first bytes are there, so that its request is read at once.
    int defer_seconds = 10;
    setsockopt(sock, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer_seconds, sizeof defer_seconds);
    httpd_listener* listener = static_cast<httpd_listener*>(calloc(1, sizeof(httpd_listener)));
    if (!listener) {
        close(sock);
        server_log(LOG_FATAL, nullptr, "cannot allocate listener");
    }
    // A TLS port needs ctx->ssl_ctx to exist already when the ports option is applied.
    if (is_ssl && !ctx->ssl_ctx) {
        close(sock);
        free(listener);
        server_log(LOG_FATAL, nullptr, "cannot add SSL socket, please specify certificate file");
    }
    listener->ctx = ctx;
    listener->sock = sock;
    listener->is_ssl = is_ssl;
    // -1: in no event set yet; watch_listeners places it.
    listener->epfd = -1;
    list_append(&ctx->listeners, &listener->link);
}

// Puts the listeners into the event set that accepts: the in-process worker's, or the context's own
// while worker threads serve the connections.
// A peer of an IPv4 listener is kept as its IPv4-mapped IPv6 address, with its port.
sockaddr_in6 as_ipv6(const sockaddr_storage& peer) {
    // Any other family gives a zeroed address, whose family is not AF_INET6, so client_address
    // prints "-".
    sockaddr_in6 mapped = {};
    if (peer.ss_family == AF_INET6)
        return reinterpret_cast<const sockaddr_in6&>(peer);
    if (peer.ss_family != AF_INET)
        return mapped;
    const sockaddr_in& v4 = reinterpret_cast<const sockaddr_in&>(peer);
    mapped.sin6_family = AF_INET6;
    mapped.sin6_port = v4.sin_port;
    mapped.sin6_addr.s6_addr[10] = mapped.sin6_addr.s6_addr[11] = 0xff;
    memcpy(mapped.sin6_addr.s6_addr + 12, &v4.sin_addr, 4);
    return mapped;
}

// Each listener is in one event set at a time, and moving it deletes it from the old set. A failed
// add leaves epfd at -1, so the next call tries again.
void watch_listeners(httpd_context* ctx, int epfd) {
    LIST_FOREACH(&ctx->listeners, entry, next) {
        httpd_listener* listener = reinterpret_cast<httpd_listener*>(entry);
        if (listener->epfd == epfd)
            continue;
        if (listener->epfd >= 0)
            epoll_ctl(listener->epfd, EPOLL_CTL_DEL, listener->sock, nullptr);
        epoll_event event = {};
        event.events = EPOLLIN;
        event.data.u64 = watch_tag(listener, WATCH_LISTENER);
        listener->epfd = epoll_ctl(epfd, EPOLL_CTL_ADD, listener->sock, &event) == 0 ? epfd : -1;
    }
}

// Makes sure a pointer that came over the control channel still names one of this worker's
// connections before it is used.
httpd_connection* find_connection(httpd_worker* worker, httpd_connection* wanted) {
    LIST_FOREACH(&worker->connections, entry, next)
    if (reinterpret_cast<httpd_connection*>(entry) == wanted)
        return wanted;
    return nullptr;
}

// Commands are native ints. Code 0 is followed by a socket and its TLS flag, as sent by
// accept_connections. Code 1 is followed by a connection pointer that hands a held connection
// back. free_worker's {1, 0, 0} reads as code 1 with a null pointer, which find_connection never
// matches, so it only wakes the loop. Reading stops when no whole 4-byte code is left; any other
// code is fatal.
void read_control_commands(httpd_worker* worker) {
    char command[12];
    while (read(worker->ctl[0], command, 4) == 4) {
        int code;
        memcpy(&code, command, 4);
        if (code == 0) {
            int payload[2];
            if (read(worker->ctl[0], payload, sizeof payload) == sizeof payload)
                add_socket(worker, payload[0], payload[1]);
        } else if (code == 1) {
            httpd_connection* c;
            if (read(worker->ctl[0], command + 4, 8) == 8) {
                memcpy(&c, command + 4, sizeof c);
                if (find_connection(worker, c)) {
                    // The callback hands the connection back now: its idle time starts anew.
                    c->loc.flags &= ~FLAG_HELD;
                    c->expire = httpd_now + IDLE_TIMEOUT;
                    update_watch(c);
                }
            }
        } else {
            server_log(LOG_FATAL, nullptr, "ctx %p: ctl cmd %d", static_cast<void*>(worker->ctx), code);
        }
    }
}

// One pass over a connection in this cycle, at most.
void serve_once(httpd_worker* worker, httpd_connection* c, int remote_ready, int local_ready) {
    if (c->dead)
        return;
    // The pass number allows one serve per connection per cycle, even when it has both a client
    // and a CGI event and is also due. A second event in the same cycle only refreshes the
    // watches; since the sets are level-triggered, the event is reported again on the next wait.
    if (c->pass != worker->pass) {
        c->pass = worker->pass;
        // TLS may hold decrypted bytes that the socket no longer signals, and FLAG_NO_WAIT marks a
        // local side that is ready without waiting.
        remote_ready |= tls_pending(&c->rem);
        local_ready |= (c->loc.flags & FLAG_NO_WAIT) != 0;
        serve_connection(c, remote_ready, local_ready);
    }
    if (!c->dead)
        update_watch(c);
}

void accept_connections(httpd_context* ctx, httpd_listener* listener);
void add_accepted(httpd_worker* worker, int sock, int is_ssl, const sockaddr_storage& peer);

void handle_event(httpd_worker* worker, const epoll_event& event) {
    void* owner = reinterpret_cast<void*>(event.data.u64 & ~static_cast<uint64_t>(WATCH_KINDS));
    // Hang-up and error count as readable, so that the serve finds the end through its read.
    int ready = (event.events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0;
    // The default case is WATCH_CGI.
    switch (event.data.u64 & WATCH_KINDS) {
    case WATCH_LISTENER:
        accept_connections(worker->ctx, static_cast<httpd_listener*>(owner));
        break;
    case WATCH_CONTROL:
        read_control_commands(worker);
        break;
    case WATCH_CLIENT:
        serve_once(worker, static_cast<httpd_connection*>(owner), ready, 0);
        break;
    default:
        serve_once(worker, static_cast<httpd_connection*>(owner), 0, ready);
        break;
    }
}

// Time-outs are looked at once a second, over every connection.
void sweep_time_outs(httpd_worker* worker) {
    // httpd_now changes once a second, so this runs at most once per second.
    if (worker->swept == httpd_now)
        return;
    worker->swept = httpd_now;
    LIST_FOREACH(&worker->connections, entry, next) {
        httpd_connection* c = reinterpret_cast<httpd_connection*>(entry);
        if (!check_timeouts(c))
            update_watch(c);
    }
}

// Connections on the ended list are freed only after every event of the cycle has been handled, so
// a later event in the same batch never names freed memory.
void release_ended(httpd_worker* worker) {
    LIST_FOREACH(&worker->ended, entry, next) {
        list_remove(entry);
        free(entry);
    }
}

void wait_and_serve(httpd_worker* worker, int wait_ms) {
    epoll_event events[EVENTS_PER_WAIT];
    // The wait does not block while connections are waiting on the active list.
    int count = epoll_wait(worker->epfd, events, EVENTS_PER_WAIT, list_empty(&worker->active) ? wait_ms : 0);
    // Time-outs, logs and idle deadlines use the time of waking.
    httpd_now = time(nullptr);
    worker->in_pass = 1;
    ++worker->pass;
    // Connections that need a pass whatever happens are taken aside first, so that those an event serves
    // are not served twice.
    httpd_list due;
    list_init(&due);
    // The active list is emptied into due; update_watch puts back any connection that still needs
    // a pass, ready for the next cycle.
    list_splice(&worker->active, &due);
    for (int i = 0; i < count; ++i)
        handle_event(worker, events[i]);
    while (!list_empty(&due)) {
        // Steps back from the active_link member to its connection.
        httpd_connection* c = reinterpret_cast<httpd_connection*>(reinterpret_cast<char*>(due.next) -
                                                                  offsetof(httpd_connection, active_link));
        list_remove(due.next);
        serve_once(worker, c, 0, 0);
    }
    sweep_time_outs(worker);
    worker->in_pass = 0;
    release_ended(worker);
}

// Each wait lasts at most ten seconds, so time-outs are still swept without events. The stop flag
// is seen after the wake-up that free_worker's command causes.
void* worker_loop(void* data) {
    httpd_worker* worker = static_cast<httpd_worker*>(data);
    while (!worker->stop)
        wait_and_serve(worker, 10000);
    return nullptr;
}

// Without the option there is one thread; any value below 2, such as "0" or a non-number, means
// connections are served in the calling thread.
int thread_count(httpd_context* ctx) {
    const char* value = ctx->options[OPT_THREADS];
    return value ? atoi(value) : 1;
}

// The head of the workers list; with fewer than two threads set_threads leaves exactly one worker,
// run by the caller.
httpd_worker* first_worker(httpd_context* ctx) {
    return reinterpret_cast<httpd_worker*>(ctx->workers.next);
}

// At most one refusal notice per second, however many clients are refused.
void log_refusal(httpd_context* ctx, const char* reason) {
    if (ctx->refusal_logged == httpd_now)
        return;
    ctx->refusal_logged = httpd_now;
    server_log(LOG_NOTICE, nullptr, "ctx %p: refusing connections: %s", static_cast<void*>(ctx), reason);
}

// With every descriptor in use, the spare one makes room to accept a client and tell it so; a TLS client
// cannot read plain text and only sees the connection end.
int refuse_one(httpd_context* ctx, httpd_listener* listener) {
    if (ctx->spare_fd < 0)
        return 0;
    close(ctx->spare_fd);
    int sock = accept4(listener->sock, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (sock >= 0) {
        if (!listener->is_ssl)
            (void)!send(sock, REFUSAL, sizeof REFUSAL - 1, MSG_NOSIGNAL);
        // The request left unread would make the close a reset that can take the refusal with it.
        shutdown(sock, SHUT_WR);
        char discard[4096];
        while (recv(sock, discard, sizeof discard, 0) > 0)
            ;
        close(sock);
        log_refusal(ctx, "no descriptor left");
    }
    ctx->spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    return sock >= 0;
}

void accept_connections(httpd_context* ctx, httpd_listener* listener) {
    for (;;) {
        sockaddr_storage peer;
        socklen_t length = sizeof peer;
        int sock = accept4(listener->sock, reinterpret_cast<sockaddr*>(&peer), &length,
                           SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (sock < 0) {
            // EMFILE and ENFILE mean no descriptor is left; any other failure, including EAGAIN
            // once none are pending, ends the loop.
            if ((errno == EMFILE || errno == ENFILE) && refuse_one(ctx, listener))
                continue;
            return;
        }
        // The ACL is checked before anything is allocated; the probe exists only so that
        // client_address can format the peer.
        if (!acl_allows(ctx, &peer)) {
            httpd_connection probe = {};
            probe.peer = as_ipv6(peer);
            char text[64];
            client_address(&probe, text, sizeof text);
            server_log(LOG_NOTICE, nullptr, "%s is not allowed to connect", text);
            close(sock);
            continue;
        }
        // With a single worker, the connection is served in this thread at once.
        if (thread_count(ctx) < 2) {
            add_accepted(first_worker(ctx), sock, listener->is_ssl, peer);
            continue;
        }
        // The worker with the fewest connections gets the socket; on a tie the earliest one in the
        // list does.
        httpd_worker* least = first_worker(ctx);
        LIST_FOREACH(&ctx->workers, entry, next) {
            httpd_worker* worker = reinterpret_cast<httpd_worker*>(entry);
            if (worker->num_conns < least->num_conns)
                least = worker;
        }
        // Command 0, the socket and the TLS flag go in one 12-byte write, which
        // read_control_commands reads as 4 bytes and then 8.
        int command[3] = {0, sock, listener->is_ssl};
        (void)!write(least->ctl[1], command, sizeof command);
    }
}

} // namespace

void client_address(const httpd_connection* c, char* buffer, size_t size) {
    const in6_addr* a6 = &c->peer.sin6_addr;
    if (c->peer.sin6_family != AF_INET6)
        snprintf(buffer, size, "-");
    else if (IN6_IS_ADDR_V4MAPPED(a6))
        inet_ntop(AF_INET, a6->s6_addr + 12, buffer, size);
    else
        inet_ntop(AF_INET6, a6, buffer, size);
}

// Takes the descriptor out of the worker's set before it is closed, using the client record when
// fd is the client socket and the CGI record otherwise. The record is reset, so a later set_watch
// adds it again.
void unwatch(httpd_connection* c, int fd) {
    unsigned* current = fd == c->rem.chan.fd ? &c->client_events : &c->cgi_events;
    if (*current && c->worker)
        epoll_ctl(c->worker->epfd, EPOLL_CTL_DEL, fd, nullptr);
    *current = 0;
}

// As many descriptors as the system lets this process have, and one held back for refusals.
void raise_descriptor_limit(httpd_context* ctx) {
    struct rlimit limit = {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    ctx->spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// Each listener leaves its event set before its socket is closed and its memory freed.
void close_listeners(httpd_context* ctx) {
    LIST_FOREACH(&ctx->listeners, entry, next) {
        httpd_listener* listener = reinterpret_cast<httpd_listener*>(entry);
        if (listener->epfd >= 0)
            epoll_ctl(listener->epfd, EPOLL_CTL_DEL, listener->sock, nullptr);
        close(listener->sock);
        list_remove(entry);
        free(listener);
    }
}

// The ports setter replaces every listener: "80,8443s" opens plain port 80 and TLS port 8443. Any
// failure is fatal.
void open_listening_port(httpd_context* ctx, const char* value) {
    close_listeners(ctx);
    httpd_vec item;
    while (next_list_item(&value, &item))
        open_listener(ctx, item);
}

// Builds the worker's control channel, a connected TCP pair over 127.0.0.1. The zeroed port lets
// the kernel choose one, which getsockname reads back so the client can connect to it. pair[0] is
// the accepted end the worker reads, and pair[1] is the end that commands are written to. On any
// failure both stay -1.
void loopback_pair(int pair[2]) {
    pair[0] = pair[1] = -1;
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener >= 0)
            close(listener);
        return;
    }
    int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client >= 0 && connect(client, reinterpret_cast<sockaddr*>(&address), length) == 0) {
        int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted >= 0) {
            set_non_blocking(accepted);
            set_non_blocking(client);
            pair[0] = accepted;
            pair[1] = client;
            close(listener);
            return;
        }
    }
    if (client >= 0)
        close(client);
    close(listener);
}

// A new worker has three empty lists and an event set that watches its control socket. It gets no
// thread here; set_threads starts the threads.
httpd_worker* new_worker(httpd_context* ctx) {
    httpd_worker* worker = static_cast<httpd_worker*>(calloc(1, sizeof(httpd_worker)));
    if (!worker)
        server_log(LOG_FATAL, nullptr, "Cannot allocate worker");
    worker->ctx = ctx;
    list_init(&worker->connections);
    list_init(&worker->active);
    list_init(&worker->ended);
    loopback_pair(worker->ctl);
    worker->epfd = epoll_create1(EPOLL_CLOEXEC);
    if (worker->epfd < 0)
        server_log(LOG_FATAL, nullptr, "Cannot allocate worker");
    epoll_event event = {};
    event.events = EPOLLIN;
    event.data.u64 = watch_tag(worker, WATCH_CONTROL);
    epoll_ctl(worker->epfd, EPOLL_CTL_ADD, worker->ctl[0], &event);
    list_append(&ctx->workers, &worker->link);
    return worker;
}

// Ends the worker's thread, if any, then every connection it holds, and releases it.
void free_worker(httpd_worker* worker) {
    if (worker->has_thread) {
        // stop is set before the wake command, so the loop sees it once epoll_wait returns.
        worker->stop = 1;
        int command[3] = {1, 0, 0};
        (void)!write(worker->ctl[1], command, sizeof command);
        pthread_join(worker->thread, nullptr);
    }
    LIST_FOREACH(&worker->connections, entry, next) {
        httpd_connection* c = reinterpret_cast<httpd_connection*>(entry);
        c->must_close = 1;
        connection_desctructor(c);
    }
    release_ended(worker);
    // Listeners in this worker's set are marked unwatched, since closing the set drops them;
    // watch_listeners places them again on the next poll.
    LIST_FOREACH(&worker->ctx->listeners, entry, next) {
        httpd_listener* listener = reinterpret_cast<httpd_listener*>(entry);
        if (listener->epfd == worker->epfd)
            listener->epfd = -1;
    }
    close(worker->epfd);
    close(worker->ctl[0]);
    close(worker->ctl[1]);
    free(worker);
}

// The threads setter. Below 2, it leaves exactly one worker with no thread, replacing the set
// unless there is already just one. For 4 with one worker, it adds three and starts threads for
// all four, the first included; httpd_poll then only accepts. A value lower than a current count
// above 1 removes no worker.
void set_threads(httpd_context* ctx, const char* value) {
    int wanted = value ? atoi(value) : 1;
    int count = 0;
    LIST_FOREACH(&ctx->workers, entry, next)++ count;
    if (wanted < 2) {
        if (count == 1)
            return;
        LIST_FOREACH(&ctx->workers, entry, next) {
            list_remove(entry);
            free_worker(reinterpret_cast<httpd_worker*>(entry));
        }
        new_worker(ctx);
        return;
    }
    for (; count < wanted; ++count)
        new_worker(ctx);
    LIST_FOREACH(&ctx->workers, entry, next) {
        httpd_worker* worker = reinterpret_cast<httpd_worker*>(entry);
        if (!worker->has_thread)
            worker->has_thread = pthread_create(&worker->thread, nullptr, worker_loop, worker) == 0;
    }
}

// A true value closes every listener and sends descriptor 2 to /dev/null, so messages logged
// without a connection are discarded. A false value does nothing and reopens nothing.
void set_inetd(httpd_context* ctx, const char* value) {
    if (!is_true_word(value))
        return;
    close_listeners(ctx);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, STDERR_FILENO);
        close(null);
    }
}

// The local port the client reached, for either address family; 0 when getsockname fails.
int local_port(const httpd_connection* c) {
    sockaddr_storage local = {};
    socklen_t length = sizeof local;
    if (getsockname(c->rem.chan.fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    return ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&local)->sin_port);
}

// A socket that did not come from this worker's own accept: made non-blocking and close-on-exec here.
void add_socket(httpd_worker* worker, int sock, int is_ssl) {
    // In inetd mode every failure here is fatal; otherwise it is only logged.
    int level = option_is_true(worker->ctx, OPT_INETD) ? LOG_FATAL : LOG_NOTICE;
    sockaddr_storage peer = {};
    socklen_t peer_len = sizeof peer;
    set_non_blocking(sock);
    set_close_on_exec(sock);
    // getpeername fails for a socket that is not connected, and that socket is closed.
    if (getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) {
        int error = errno;
        close(sock);
        server_log(level, nullptr, "add_socket: %s", strerror(error));
        return;
    }
    add_accepted(worker, sock, is_ssl, peer);
}

namespace {

// A socket accepted non-blocking and close-on-exec, with its peer's address.
void add_accepted(httpd_worker* worker, int sock, int is_ssl, const sockaddr_storage& peer) {
    httpd_context* ctx = worker->ctx;
    int level = option_is_true(ctx, OPT_INETD) ? LOG_FATAL : LOG_NOTICE;
    SSL* ssl = nullptr;
    if (is_ssl) {
        ssl = SSL_FUNCTION(SSL_new)(ctx->ssl_ctx);
        if (!ssl) {
            close(sock);
            // EPROTO is reported when the TLS library queued an error; otherwise errno is shown.
            server_log(level, nullptr, "add_socket: SSL_new: %s",
                       strerror(CRYPTO_FUNCTION(ERR_get_error)() ? EPROTO : errno));
            return;
        }
        if (SSL_FUNCTION(SSL_set_fd)(ssl, sock) != 1) {
            close(sock);
            SSL_FUNCTION(SSL_free)(ssl);
            server_log(level, nullptr, "add_socket: SSL_set_fd: %s", strerror(EPROTO));
            return;
        }
    }
    httpd_connection* c = static_cast<httpd_connection*>(calloc(1, sizeof(httpd_connection)));
    if (!c) {
        if (ssl)
            SSL_FUNCTION(SSL_free)(ssl);
        close(sock);
        server_log(level, nullptr, "add_socket: calloc: %s", strerror(ENOMEM));
        return;
    }
    int on = 1;
    // TCP_NODELAY sends small replies at once; a failure is ignored.
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Both streams point back to their connection.
    c->loc.conn = c->rem.conn = c;
    c->ctx = ctx;
    c->worker = worker;
    c->peer = as_ipv6(peer);
    c->expire = httpd_now + IDLE_TIMEOUT;
    c->rem.io_class = ssl ? &io_ssl : &io_socket;
    c->rem.chan.ssl.sock = sock;
    c->rem.chan.ssl.ssl = ssl;
    // The client side starts open for reading and writing.
    c->rem.flags = FLAG_R | FLAG_W;
    list_init(&c->active_link);
    list_append(&worker->connections, &c->link);
    ++worker->num_conns;
    // Its first bytes are there: the TLS handshake starts now, and a client whose reply goes out at once
    // is done before it is ever watched.
    serve_once(worker, c, 1, 0);
}

} // namespace

// With fewer than two threads, the listeners sit in the only worker's set and the caller runs one
// cycle of it. Otherwise the caller only accepts, from its own set (created on first use), and
// hands each socket to a worker thread.
void httpd_poll(httpd_context* ctx, int milliseconds) {
    httpd_now = time(nullptr);
    if (thread_count(ctx) < 2) {
        httpd_worker* worker = first_worker(ctx);
        watch_listeners(ctx, worker->epfd);
        wait_and_serve(worker, milliseconds);
        return;
    }
    if (ctx->accept_epfd < 0)
        ctx->accept_epfd = epoll_create1(EPOLL_CLOEXEC);
    watch_listeners(ctx, ctx->accept_epfd);
    epoll_event events[16];
    int count = epoll_wait(ctx->accept_epfd, events, 16, milliseconds);
    httpd_now = time(nullptr);
    // Each listener's event tag is decoded with the same mask that handle_event uses.
    for (int i = 0; i < count; ++i)
        accept_connections(
            ctx, reinterpret_cast<httpd_listener*>(events[i].data.u64 & ~static_cast<uint64_t>(WATCH_KINDS)));
}
