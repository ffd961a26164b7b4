// Connections held, refused and ended: many idle keep-alive clients, clients beyond the descriptor
// limit, the idle and body time-outs, and callbacks that wait for a request body.

#include "tests/httpd/HttpdTestSupport.h"
#include "tests/support/ForkedChild.h"
#include "tests/support/FreePort.h"
#include "tests/support/MachineNeeds.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>

#include <memory>
#include <vector>

using namespace httpdtest;

namespace {

// Takes the first worker on the context's list; these tests look only at that one.
httpd_worker* worker_of(const TestServer& server) {
    return reinterpret_cast<httpd_worker*>(server.ctx->workers.next);
}

// Collects the worker's connections into a vector so that callers can loop over them as plain
// pointers.
std::vector<httpd_connection*> connections_of(const TestServer& server) {
    std::vector<httpd_connection*> all;
    httpd_worker* worker = worker_of(server);
    LIST_FOREACH(&worker->connections, entry, next)
    all.push_back(reinterpret_cast<httpd_connection*>(entry));
    return all;
}

// Moves every clock of the connections `seconds` into the past.
void age(const TestServer& server, time_t seconds) {
    // A clock that is zero is left at zero, and request clocks are included only when the
    // connection has a request.
    for (httpd_connection* c : connections_of(server)) {
        std::vector<time_t*> clocks = {&c->expire, &c->request_start};
        if (c->rq)
            clocks.insert(clocks.end(), {&c->rq->birth, &c->rq->body_moved, &c->rq->cgi_active});
        for (time_t* clock : clocks)
            if (*clock)
                *clock -= seconds;
    }
}

// Polls on this thread until `done` holds, for at most about three seconds (time-outs are looked at
// once a second).
template <typename Condition> void poll_until(TestServer& server, Condition done) {
    // At most 300 passes of up to 10 ms each.
    for (int i = 0; i < 300 && !done(); ++i)
        httpd_poll(server.ctx, 10);
}

// Thirty passes, about 0.3 s, giving the server a chance to act when a test expects it not to.
void poll_a_while(TestServer& server) {
    for (int i = 0; i < 30; ++i)
        httpd_poll(server.ctx, 10);
}

// Gives an empty Reply, whose status() is 0, when no reply arrives within the client's default
// five seconds.
Reply one_reply(int port, const std::string& request) {
    Client client(port);
    client.send(request);
    std::vector<Reply> replies = client.replies(1);
    return replies.empty() ? Reply() : replies[0];
}

// The bytes the allocator has handed out and not got back.
size_t heap_in_use() {
    // uordblks counts bytes in use in ordinary heap blocks and hblkhd counts bytes in mmap-backed
    // blocks, so the sum covers both small and large allocations.
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Shared with counting_body_page through user_data so the test can see how often each kind of call
// happened.
struct Calls {
    int body = 0;
    int aborted = 0;
};

// Answers once the whole body is there; counts its calls.
void counting_body_page(httpd_arg* arg) {
    Calls* calls = static_cast<Calls*>(arg->user_data);
    if (arg->flags & HTTPD_ABORTED) {
        ++calls->aborted;
        return;
    }
    ++calls->body;
    if (arg->flags & HTTPD_MORE_INPUT)
        return;
    httpd_printf(arg, "HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n%.*s", arg->input.size, arg->input.size,
                 arg->input.data);
    arg->flags |= HTTPD_DONE;
}

// For example, post(300, 100) promises 300 body bytes but sends 100, which leaves the request
// waiting for more.
std::string post(size_t announced, size_t sent) {
    return "POST /body HTTP/1.1\r\nContent-Length: " + std::to_string(announced) + "\r\n\r\n" +
           std::string(sent, 'b');
}

TEST(ConnectionsTest, ManyIdleKeepAliveConnectionsStayWhileANewClientIsServed) {
    TestServer server({});
    server.start();
    struct rlimit limit = {};
    getrlimit(RLIMIT_NOFILE, &limit);
    // Both ends of every connection live in this process.
    const size_t count = 2000;
    // Both ends of each connection use descriptors here: 2 × 2000 + 100 spare = 4100, raised only
    // as far as the hard limit allows.
    if (limit.rlim_cur < 2 * count + 100 && limit.rlim_max >= 2 * count + 100) {
        limit.rlim_cur = 2 * count + 100;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur < 2 * count + 100)
        MOXEL_NEEDS("a descriptor limit of " << 2 * count + 100 << ", not " << limit.rlim_cur);
    // Each client gets one 404 and then stays open, idle, for the rest of the test.
    std::vector<std::unique_ptr<Client>> idle;
    for (size_t i = 0; i < count; ++i) {
        idle.emplace_back(new Client(server.port()));
        idle.back()->send("GET /missing HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_EQ(idle.back()->replies(1).size(), 1u) << "connection " << i;
    }
    EXPECT_EQ(one_reply(server.port(), "GET /missing HTTP/1.1\r\nHost: x\r\n\r\n").status(), 404);
    // The first, middle and last idle clients must still be served on their original connections.
    for (size_t i : {size_t(0), count / 2, count - 1}) {
        idle[i]->send("GET /again HTTP/1.1\r\nHost: x\r\n\r\n");
        std::vector<Reply> replies = idle[i]->replies(1);
        ASSERT_EQ(replies.size(), 1u) << "connection " << i;
        EXPECT_EQ(replies[0].status(), 404);
    }
}

TEST(ConnectionsTest, ClientsBeyondTheDescriptorLimitAreRefusedClearly) {
    const int port = testsupport::freePort();
    // The server runs in a forked child so that its 64-descriptor limit does not constrain this
    // process; its port is chosen beforehand because the parent cannot read the child's listener.
    testsupport::ForkedChild server_process([port](testsupport::ForkedChild& self) {
        // Set before the server is created, so the listener and every accepted connection count
        // against the 64.
        const struct rlimit limit = {64, 64};
        setrlimit(RLIMIT_NOFILE, &limit);
        TestServer server({"-ports", std::to_string(port)});
        // Signalled only after the server exists, so the parent's waitForChild returns once it can
        // connect.
        self.tellParent();
        for (;;)
            httpd_poll(server.ctx, 100);
        return 0;
    });
    ASSERT_TRUE(server_process.waitForChild());
    std::vector<std::unique_ptr<Client>> held;
    int refused = 0;
    // With 100 clients held open and only 64 descriptors, some must be turned away; each one still
    // expects a reply, either a 503 followed by a close or an ordinary 404.
    for (int i = 0; i < 100; ++i) {
        held.emplace_back(new Client(port));
        held.back()->send("GET /missing HTTP/1.1\r\nHost: x\r\n\r\n");
        std::vector<Reply> replies = held.back()->replies(1);
        ASSERT_EQ(replies.size(), 1u) << "client " << i << " got no answer";
        if (replies[0].status() == 503) {
            ++refused;
            EXPECT_TRUE(held.back()->closedByServer());
        } else {
            EXPECT_EQ(replies[0].status(), 404);
        }
    }
    EXPECT_GT(refused, 0);
    // Once the server has seen the others go, a new client is served again.
    held.clear();
    int status = 0;
    for (int attempt = 0; attempt < 100 && status != 404; ++attempt) {
        usleep(10000);
        status = one_reply(port, "GET /missing HTTP/1.1\r\nHost: x\r\n\r\n").status();
    }
    EXPECT_EQ(status, 404);
}

TEST(ConnectionsTest, KeepAliveConnectionIdlesForTheIdleTimeOut) {
    // Not started: the test polls itself, so age() never races the poller.
    TestServer server({});
    Client client(server.port());
    client.send("GET /missing HTTP/1.1\r\nHost: x\r\n\r\n");
    poll_a_while(server);
    ASSERT_EQ(client.replies(1).size(), 1u);
    // Past the header time-out but within the idle one, so the about three seconds of polling must
    // end with the connection still there.
    age(server, HEADER_TIMEOUT + 1);
    poll_until(server, [&] { return worker_of(server)->num_conns == 0; });
    EXPECT_EQ(worker_of(server)->num_conns, 1) << "ended before its idle time was up";
    // This brings the total age to IDLE_TIMEOUT + 1 seconds, which must end the connection.
    age(server, IDLE_TIMEOUT - HEADER_TIMEOUT);
    poll_until(server, [&] { return worker_of(server)->num_conns == 0; });
    EXPECT_EQ(worker_of(server)->num_conns, 0);
    EXPECT_TRUE(client.closedByServer(1));
}

TEST(ConnectionsTest, CallbackWaitingForItsBodyIsCalledOnlyAsTheBodyGrows) {
    TestServer server({});
    Calls calls;
    httpd_register_uri(server.ctx, "/body", counting_body_page, &calls);
    Client client(server.port());
    client.send(post(300, 100));
    poll_until(server, [&] { return calls.body > 0; });
    // The extra passes with no new data must not call the callback again.
    poll_a_while(server);
    EXPECT_EQ(calls.body, 1);
    client.send(std::string(100, 'b'));
    poll_until(server, [&] { return calls.body > 1; });
    poll_a_while(server);
    EXPECT_EQ(calls.body, 2);
    client.send(std::string(100, 'b'));
    poll_until(server, [&] { return worker_of(server)->num_conns == 0; });
    EXPECT_EQ(calls.body, 3);
    std::vector<Reply> replies = client.replies(1, 1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].body, std::string(300, 'b'));
}

// Twenty requests first wait for their bodies and then finish, which sets the heap level to
// compare against; after that, 20 requests that announce 5000 bytes but send only 100 are aged
// past BODY_TIMEOUT.
TEST(ConnectionsTest, StalledBodiesAreDroppedAfterTheirTimeOutAndTheirMemoryReturns) {
    TestServer server({});
    Calls calls;
    httpd_register_uri(server.ctx, "/body", counting_body_page, &calls);
    const int count = 20;
    // The level: what as many requests waiting for their bodies at once leave behind when they finish.
    {
        std::vector<std::unique_ptr<Client>> finished;
        for (int i = 0; i < count; ++i) {
            finished.emplace_back(new Client(server.port()));
            finished.back()->send(post(200, 100));
        }
        poll_until(server, [&] { return calls.body == count; });
        ASSERT_EQ(worker_of(server)->num_conns, count);
        for (auto& client : finished)
            client->send(std::string(100, 'b'));
        poll_until(server, [&] { return worker_of(server)->num_conns == 0; });
        ASSERT_EQ(worker_of(server)->num_conns, 0);
    }
    calls = Calls();
    const size_t level = heap_in_use();
    {
        std::vector<std::unique_ptr<Client>> stalled;
        for (int i = 0; i < count; ++i) {
            stalled.emplace_back(new Client(server.port()));
            stalled.back()->send(post(5000, 100));
        }
        poll_until(server, [&] { return calls.body == 2 * count; });
        ASSERT_EQ(worker_of(server)->num_conns, count);
        poll_a_while(server);
        EXPECT_EQ(worker_of(server)->num_conns, count);
        age(server, BODY_TIMEOUT + 1);
        poll_until(server, [&] { return worker_of(server)->num_conns == 0; });
        EXPECT_EQ(worker_of(server)->num_conns, 0);
        // Each dropped request gets exactly one call with HTTPD_ABORTED.
        EXPECT_EQ(calls.aborted, count);
        for (auto& client : stalled)
            EXPECT_TRUE(client->closedByServer(1));
    }
    // 64 KiB of slack allows for allocator bookkeeping that does not return to the earlier level.
    EXPECT_LE(heap_in_use(), level + 64 * 1024);
}

// Set by pause_once_page to the paused connection; the test takes it with exchange to wake that
// connection.
std::atomic<void*> paused{nullptr};

void pause_once_page(httpd_arg* arg) {
    // A null state marks the first call: the connection is stored in state so that the call after
    // the wake-up takes the other branch and answers.
    if (!arg->state) {
        arg->state = arg->connection;
        arg->flags |= HTTPD_PAUSE;
        paused = arg->connection;
        return;
    }
    httpd_printf(arg, "HTTP/1.1 200 OK\r\n\r\nwoken");
    arg->flags |= HTTPD_DONE;
}

TEST(ConnectionsTest, PausedCallbackOutlastsTheIdleTimeUntilWoken) {
    TestServer server({});
    httpd_register_uri(server.ctx, "/paused", pause_once_page, nullptr);
    Client client(server.port());
    client.send("GET /paused HTTP/1.1\r\nHost: x\r\n\r\n");
    poll_until(server, [&] { return paused != nullptr; });
    ASSERT_NE(paused.load(), nullptr);
    // Aged past the idle time-out and then polled 150 times, about 1.5 s; a paused connection is
    // expected to survive this.
    age(server, IDLE_TIMEOUT + 1);
    for (int i = 0; i < 150; ++i)
        httpd_poll(server.ctx, 10);
    ASSERT_EQ(worker_of(server)->num_conns, 1);
    httpd_wakeup(paused.exchange(nullptr));
    // The pass that takes the wake-up looks at the time-outs too, as one does whenever a second begins.
    worker_of(server)->swept = 0;
    poll_until(server, [&] { return worker_of(server)->num_conns == 0; });
    EXPECT_TRUE(client.closedByServer(1));
    // The reply has no Content-Length, so nothing was taken from the buffer and received() holds
    // the raw reply that ended with the close.
    EXPECT_EQ(client.received(), "HTTP/1.1 200 OK\r\n\r\nwoken");
}

} // namespace
