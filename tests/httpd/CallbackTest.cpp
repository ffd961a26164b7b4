// The calls a page callback makes, and how the server drives callbacks.

#include "tests/httpd/HttpdTestSupport.h"
#include "tests/support/Deadline.h"
#include "tests/support/MachineNeeds.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>

using namespace httpdtest;

namespace {

// Collects lines that callbacks report from the server's threads while the test thread reads them,
// so every access goes through the mutex.
struct Seen {
    std::mutex lock;
    std::vector<std::string> lines;
    void add(const std::string& line) {
        std::lock_guard<std::mutex> guard(lock);
        lines.push_back(line);
    }
    // Returns a copy taken under the lock, so callers can look at the lines while callbacks go on
    // adding.
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> guard(lock);
        return lines;
    }
    // Waits at most half a minute until `count` calls are seen.
    bool waitFor(size_t count) {
        // Polls once a millisecond; the count is checked once more after the loop, so a call seen
        // during the last sleep still counts.
        for (int poll = 0; poll < 30000 && all().size() < count; ++poll)
            usleep(1000);
        return all().size() >= count;
    }
};

// No Content-Length is written, so the client learns where the reply ends from the close;
// HTTPD_DONE tells the server the request is finished.
void reply(httpd_arg* arg, const std::string& body) {
    httpd_printf(arg, "HTTP/1.1 200 OK\r\n\r\n%s", body.c_str());
    arg->flags |= HTTPD_DONE;
}

// A missing header or variable shows as "(null)" in the body, so its absence can be compared like
// any value.
std::string text(const char* value) {
    return value ? value : "(null)";
}

void headers_page(httpd_arg* arg) {
    reply(arg, "cookie=" + text(httpd_get_header(arg, "cookie")) +
                   " x=" + text(httpd_get_header(arg, "X-Long")) + " addr=" +
                   text(httpd_get_env(arg, "REMOTE_ADDR")) + " https=" + text(httpd_get_env(arg, "HTTPS")) +
                   " user=" + text(httpd_get_env(arg, "REMOTE_USER")));
}

// Records the input size seen so far and whether more is announced; the reply is written only once
// the whole body has come.
void body_page(httpd_arg* arg) {
    Seen* seen = static_cast<Seen*>(arg->user_data);
    seen->add(std::to_string(arg->input.size) + ((arg->flags & HTTPD_MORE_INPUT) ? " more" : " whole"));
    if (!(arg->flags & HTTPD_MORE_INPUT))
        reply(arg, std::to_string(arg->input.size));
}

// Never sets HTTPD_DONE. The first call only marks the request in `state`; one later call adds
// "called again" (only while nothing is seen yet), and the call with HTTPD_ABORTED adds "aborted".
void endless_page(httpd_arg* arg) {
    Seen* seen = static_cast<Seen*>(arg->user_data);
    if (arg->flags & HTTPD_ABORTED)
        seen->add("aborted");
    else if (!arg->state)
        arg->state = arg; // first call of the request
    else if (seen->all().empty())
        seen->add("called again");
}

void first_page(httpd_arg* arg) {
    reply(arg, "first");
}
void second_page(httpd_arg* arg) {
    reply(arg, "second");
}

// One request on a fresh connection; gives the body of the first reply, or an empty string when
// none came.
std::string fetch(int port, const std::string& request) {
    Client client(port);
    client.send(request);
    std::vector<Reply> replies = client.replies(1);
    return replies.empty() ? std::string() : replies[0].body;
}

TEST(CallbackTest, HeadersMatchOnlyTheWholeNameFollowedByAColon) {
    TestServer server({});
    httpd_register_uri(server.ctx, "/h", headers_page, nullptr);
    server.start();
    // "Cookie2" is a longer name and the bare "Cookie" line has no colon, so neither counts; the
    // lower-case lookup finds "cookie:" and the value loses its leading spaces.
    EXPECT_EQ(fetch(server.port(), "GET /h HTTP/1.1\r\nCookie2: no\r\nCookie\r\ncookie:  yes\r\n\r\n"),
              "cookie=yes x=(null) addr=127.0.0.1 https=(null) user=(null)");
    // Only the first 18 characters are compared: "cookie=a=1 x=" and the start of the 5000-byte
    // value.
    EXPECT_EQ(fetch(server.port(),
                    "GET /h HTTP/1.1\r\nCookie: a=1\r\nX-Long: " + std::string(5000, 'v') + "\r\n\r\n")
                  .substr(0, 18),
              "cookie=a=1 x=vvvvv");
}

TEST(CallbackTest, NativeIpv6PeerKeepsItsAddress) {
    TestServer server({});
    httpd_register_uri(server.ctx, "/h", headers_page, nullptr);
    server.start();
    Client client(server.port(), "::1");
    // Without an IPv6 loopback the client cannot connect, and the test is skipped rather than
    // failed.
    if (!client.connected)
        MOXEL_NEEDS("an IPv6 loopback");
    client.send("GET /h HTTP/1.1\r\n\r\n");
    std::vector<Reply> replies = client.replies(1);
    ASSERT_EQ(replies.size(), 1u);
    // The trailing space checks that the address is exactly "::1" and not some longer form.
    EXPECT_NE(replies[0].body.find("addr=::1 "), std::string::npos) << replies[0].body;
}

TEST(CallbackTest, BodyInThreePartsIsAnnouncedUntilComplete) {
    TestServer server({});
    Seen seen;
    httpd_register_uri(server.ctx, "/body", body_page, &seen);
    server.start();
    Client client(server.port());
    // Each part is sent once the callback has seen the one before.
    client.send("POST /body HTTP/1.1\r\nContent-Length: 3000\r\n\r\n" + std::string(1000, 'a'));
    // The callback reports the cumulative size each time: 1000, then 2000 with more to come, then
    // 3000 whole.
    ASSERT_TRUE(seen.waitFor(1));
    client.send(std::string(1000, 'b'));
    ASSERT_TRUE(seen.waitFor(2));
    client.send(std::string(1000, 'c'));
    std::vector<Reply> replies = client.replies(1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].body, "3000");
    EXPECT_EQ(seen.all(), (std::vector<std::string>{"1000 more", "2000 more", "3000 whole"}));
}

TEST(CallbackTest, UnfinishedCallbackIsCalledAgainAndToldOfTheAbort) {
    TestServer server({});
    Seen seen;
    httpd_register_uri(server.ctx, "/endless", endless_page, &seen);
    server.start();
    {
        Client client(server.port());
        client.send("GET /endless HTTP/1.1\r\n\r\n");
        ASSERT_TRUE(testsupport::waitUntil([&seen] { return !seen.all().empty(); }, "the page to be called"));
    }
    EXPECT_TRUE(
        testsupport::waitUntil([&seen] { return seen.all().size() >= 2; }, "the page to hear the abort"));
    EXPECT_EQ(seen.all(), (std::vector<std::string>{"called again", "aborted"}));
}

void not_found_page(httpd_arg* arg) {
    reply(arg, std::string("custom ") + httpd_get_env(arg, "REQUEST_URI"));
}

TEST(CallbackTest, ErrorHandlerProducesTheErrorReply) {
    TestServer server({});
    httpd_handle_error(server.ctx, 404, not_found_page, nullptr);
    server.start();
    EXPECT_EQ(fetch(server.port(), "GET /nothing HTTP/1.1\r\n\r\n"), "custom /nothing");
}

// Set by a paused callback and cleared by the test before it wakes the connection; the woken
// callback finishes only once it is cleared.
std::atomic<void*> paused_connection{nullptr};

// Writes its first half, pauses, and finishes when woken.
void paused_page(httpd_arg* arg) {
    // The first call writes the first half, pauses and publishes its connection; a later call
    // writes the rest only after the test has cleared `paused_connection`.
    if (!arg->state) {
        httpd_printf(arg, "HTTP/1.1 200 OK\r\n\r\nfirst ");
        arg->state = arg->connection;
        arg->flags |= HTTPD_PAUSE;
        paused_connection = arg->connection;
    } else if (!paused_connection) {
        httpd_printf(arg, "second");
        arg->flags |= HTTPD_DONE;
    }
}

TEST(CallbackTest, PausedOutputFlowsAfterWakeup) {
    TestServer server({});
    httpd_register_uri(server.ctx, "/paused", paused_page, nullptr);
    server.start();
    Client client(server.port());
    client.send("GET /paused HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(testsupport::waitUntil([] { return paused_connection != nullptr; }, "the page to pause"));
    // While paused, the connection stays open and even the first half has not reached the client.
    EXPECT_FALSE(client.closedByServer(1));
    EXPECT_EQ(client.received(), "");
    // Cleared before the wakeup, so the callback that runs afterwards takes the finishing branch.
    void* connection = paused_connection.exchange(nullptr);
    httpd_wakeup(connection);
    EXPECT_TRUE(client.closedByServer());
    EXPECT_EQ(client.received(), "HTTP/1.1 200 OK\r\n\r\nfirst second");
}

std::atomic<int> watched_client_socket{-1};

// Pauses, and lets the test watch its client's socket meanwhile.
void watching_page(httpd_arg* arg) {
    if (arg->state) {
        arg->flags |= HTTPD_DONE;
        return;
    }
    // Records the connection and the client's socket before pausing, so the test can watch the
    // socket and later wake the connection.
    arg->state = arg->connection;
    arg->flags |= HTTPD_PAUSE;
    paused_connection = arg->connection;
    watched_client_socket = httpd_client_socket(arg);
}

// A paused page, which the server's poll loop no longer serves, can see its client leave.
TEST(CallbackTest, APausedPageSeesItsClientLeave) {
    TestServer server({});
    httpd_register_uri(server.ctx, "/watching", watching_page, nullptr);
    server.start();
    auto client = std::make_unique<Client>(server.port());
    client->send("GET /watching HTTP/1.1\r\n\r\n");
    for (int i = 0; i < 3000 && watched_client_socket < 0; ++i)
        usleep(10000);
    ASSERT_GE(watched_client_socket.load(), 0) << "the page was not called within 30 s";
    // POLLRDHUP reports the peer's shutdown or close without reading any bytes.
    pollfd watched{watched_client_socket, POLLRDHUP, 0};
    EXPECT_EQ(poll(&watched, 1, 0), 0) << "the client has not left yet";
    client.reset();
    EXPECT_EQ(poll(&watched, 1, 30000), 1) << "the client's leaving was not seen within 30 s";
    EXPECT_NE(watched.revents & POLLRDHUP, 0);
    // Waking the paused request lets its callback finish, so the server can be stopped at the end
    // of the test.
    httpd_wakeup(paused_connection.exchange(nullptr));
}

// Writes the reply given as its user data: at once, or the part before '|' in one call and the rest in
// the next.
void written_page(httpd_arg* arg) {
    // Without '|' the whole reply goes out in one call; with it, the first call returns without
    // HTTPD_DONE, so the server calls again for the rest.
    const std::string& whole = *static_cast<const std::string*>(arg->user_data);
    const size_t cut = whole.find('|');
    if (cut == std::string::npos) {
        httpd_printf(arg, "%s", whole.c_str());
    } else if (!arg->state) {
        httpd_printf(arg, "%s", whole.substr(0, cut).c_str());
        arg->state = arg->connection;
        return;
    } else {
        httpd_printf(arg, "%s", whole.substr(cut + 1).c_str());
    }
    arg->flags |= HTTPD_DONE;
}

// Reads until `size` bytes have come in all, for at most five seconds.
bool receivedBytes(Client& client, size_t size) {
    // Gives up after 500 tries of 10 ms, that is five seconds, as stated above.
    for (int tries = 0; tries < 500 && client.received().size() < size; ++tries)
        if (!client.answered() || client.received().size() < size)
            usleep(10000);
    return client.received().size() >= size;
}

// A callback's reply that says its length, and is that long, leaves the connection open for the next
// request; a client given no length, or a wrong one, learns where the reply ends from the close, and
// one told that the connection ends sees it end.
TEST(CallbackTest, ReplyOfItsDeclaredLengthKeepsTheConnection) {
    const struct {
        const char* name;
        std::string reply;
        bool keeps;
    } cases[] = {
        {"length as written", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true},
        {"name in lower case", "HTTP/1.1 200 OK\r\nContent-length: 5\r\n\r\nhello", true},
        {"body in a later call", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhe|llo", true},
        {"empty body", "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", true},
        {"no length", "HTTP/1.1 200 OK\r\n\r\nhello", false},
        {"body shorter than said", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhello", false},
        {"body longer than said", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nhello", false},
        {"close announced", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 5\r\n\r\nhello", false},
        {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server({});
        // The user data pointer is not const; the callback only reads the string.
        httpd_register_uri(server.ctx, "/page", written_page, const_cast<std::string*>(&c.reply));
        server.start();
        std::string written = c.reply;
        // The '|' only marks the cut between calls; the client receives the reply without it.
        written.erase(std::remove(written.begin(), written.end(), '|'), written.end());
        Client client(server.port());
        client.send("GET /page HTTP/1.1\r\n\r\n");
        // A reply that ends the connection must arrive complete, byte for byte, before the close.
        if (!c.keeps) {
            EXPECT_TRUE(client.closedByServer());
            EXPECT_EQ(client.received(), written);
            continue;
        }
        ASSERT_TRUE(receivedBytes(client, written.size()));
        client.send("GET /page HTTP/1.1\r\n\r\n");
        // The second reply on the same connection proves it was kept; both copies arrive one after
        // the other.
        EXPECT_TRUE(receivedBytes(client, 2 * written.size())) << "no second reply on the same connection";
        EXPECT_EQ(client.received(), written + written);
        // With a timeout of zero, this only checks that the connection is still open now.
        EXPECT_FALSE(client.closedByServer(0));
    }
}

TEST(CallbackTest, FirstRegisteredPatternWins) {
    TestServer server({});
    httpd_register_uri(server.ctx, "/a*", first_page, nullptr);
    httpd_register_uri(server.ctx, "/a/b", second_page, nullptr);
    server.start();
    // Although "/a/b" matches exactly, the earlier "/a*" is tried first and takes the request.
    EXPECT_EQ(fetch(server.port(), "GET /a/b HTTP/1.1\r\n\r\n"), "first");
}

TEST(CallbackTest, PatternMatching) {
    struct {
        const char* pattern;
        const char* text;
        int match;
    } cases[] = {{"/a*", "/a/b/c", 1}, {"/a*", "/a", 1},      {"*.js", "/x/y.js", 1}, {"/a", "/ab", 0},
                 {"/A", "/a", 0},      {"/*/c", "/a/b/c", 1}, {"/*x", "/ab", 0}};
    // '*' matches any run of characters, slashes included; matching is case-sensitive and must
    // cover the whole text, so "/a" does not match "/ab".
    for (const auto& c : cases)
        EXPECT_EQ(match_pattern(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

TEST(CallbackTest, PrintfCutsAtTheEndOfTheReplyBuffer) {
    char buffer[32];
    httpd_arg arg = {};
    // Room for 10 more bytes: 20 of 30 are used. Printing 20 characters stores 10 and fills the
    // buffer to 30; the next write fits nothing and returns 0.
    arg.output = {buffer, 30, 20};
    EXPECT_EQ(httpd_printf(&arg, "%s", "01234567890123456789"), 10);
    EXPECT_EQ(arg.output.used, 30);
    EXPECT_EQ(httpd_printf(&arg, "x"), 0);
    arg.output.used = 0;
    EXPECT_EQ(httpd_printf(&arg, "%d", 42), 2);
    EXPECT_EQ(arg.output.used, 2);
}

TEST(CallbackTest, FormVariablesAndUrlDecoding) {
    char out[16] = "untouched";
    const std::string form = "ba=1&a=2&A=x%41+y&t=%4";
    // "ba=1" is not taken for "a": only a whole name matches, and the result is the length of the
    // value, here 1 for "2".
    EXPECT_EQ(httpd_get_var("a", form.data(), form.size(), out, sizeof out), 1);
    EXPECT_STREQ(out, "2");
    const std::string upper = "a=x%41+y";
    // The name matches regardless of case; "%41" decodes to 'A' and '+' to a space, giving 4
    // characters.
    EXPECT_EQ(httpd_get_var("A", upper.data(), upper.size(), out, sizeof out), 4);
    EXPECT_STREQ(out, "xA y");
    // An escape cut short, such as "%4", is copied as it stands.
    EXPECT_EQ(httpd_get_var("t", form.data(), form.size(), out, sizeof out), 2);
    EXPECT_STREQ(out, "%4");
    strcpy(out, "untouched");
    // An absent name gives -1 and leaves the output buffer as it was.
    EXPECT_EQ(httpd_get_var("zz", form.data(), form.size(), out, sizeof out), -1);
    EXPECT_STREQ(out, "untouched");

    struct {
        std::string in;
        size_t size;
        const char* out;
    } cases[] = {{"%7e%7E", 16, "~~"}, {"a%", 16, "a%"}, {"a%4", 16, "a%4"}, {"%zz", 16, "%zz"},
                 {"abcdef", 4, "abc"}, {"abc", 1, ""},   {"+%2B", 16, " +"}};
    for (const auto& c : cases) {
        char decoded[16];
        // A source without a terminator: the trailing '%' must not read past it.
        std::vector<char> source(c.in.begin(), c.in.end());
        decode_url(source.data(), source.size(), decoded, c.size);
        EXPECT_STREQ(decoded, c.out) << c.in;
    }
}

TEST(CallbackTest, AccessLogLineOfANotFoundRequest) {
    testsupport::TempDir dir;
    TestServer server({"-access_log", dir.file("access.log")});
    server.start();
    Client client(server.port());
    client.send("GET /nothing HTTP/1.1\r\nReferer: http://r/\r\nUser-Agent: t/1\r\n\r\n");
    ASSERT_EQ(client.replies(1).size(), 1u);
    std::string log;
    // The log line may be written after the reply reaches the client, so the test waits until the
    // file has content.
    EXPECT_TRUE(
        testsupport::waitUntil([&] { return !(log = testsupport::readFile(dir.file("access.log"))).empty(); },
                               "the access log line"));
    EXPECT_NE(log.find("127.0.0.1 - - ["), std::string::npos) << log;
    // The not-found reply is logged with status 404, a byte count of 0, and the referer and user
    // agent quoted.
    EXPECT_NE(log.find(" +0000] \"GET /nothing HTTP/1.1\" 404 0 \"http://r/\" \"t/1\"\n"), std::string::npos)
        << log;
}

TEST(CallbackTest, ConfigPageShowsAndSetsOptions) {
    TestServer server({"-cfg_uri", "/config"});
    server.start();
    // The length 19 is that of "o=dir_list&v=%3Cyes"; the value decodes to "<yes".
    std::string page =
        fetch(server.port(), "POST /config HTTP/1.1\r\nContent-Length: 19\r\n\r\no=dir_list&v=%3Cyes");
    EXPECT_NE(page.find("<h1>TARVIK v. 1.41</h1>"), std::string::npos);
    // The page shows the saved value with '<' escaped as "&lt;".
    EXPECT_NE(page.find("Saved: dir_list=&lt;yes"), std::string::npos) << page;
    server.stop();
    // Read only after the server has stopped, so no server thread still touches the options.
    EXPECT_STREQ(server.ctx->options[OPT_DIR_LIST], "<yes");
}

TEST(CallbackTest, ConfigPageIgnoresUnknownOptions) {
    TestServer server({"-cfg_uri", "/config"});
    server.start();
    // Length 10 is that of "o=nope&v=1"; an unknown option saves nothing, yet the page is still
    // written to its end.
    std::string page = fetch(server.port(), "POST /config HTTP/1.1\r\nContent-Length: 10\r\n\r\no=nope&v=1");
    EXPECT_EQ(page.find("Saved"), std::string::npos);
    EXPECT_NE(page.find("</table></body></html>"), std::string::npos);
}

} // namespace
