// The web server process while the back end works, and requests whose bodies are larger than any form.

#include "web_ui/WebServer.h"
#include "tests/httpd/HttpdTestSupport.h"
#include "tests/support/Deadline.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempDir.h"

#include "common/runtime/Log.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Exported as WEB_SECRET for the forked server and appended to "/?secret=" by logIn.
const char* const heldBackendSecret = "heldbackendsecretheldbackend";

// The web server process, forked from this test, in front of a back end of the test's own: every
// request is answered at once on a thread of its own, except those of the held command, which wait
// until the test releases them.
class HeldBackend {
public:
    // Binds a Unix socket in its own temporary directory and exports its path and the secret
    // before fork(), so the child inherits both. The child runs webServerMain on a free port while
    // the parent starts the acceptor thread and waits up to 30 seconds for the port to accept
    // connections.
    explicit HeldBackend(const std::string& heldCommand) : port(testsupport::freePort()), held(heldCommand) {
        listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const std::string path = dir.file("backend.socket");
        // At most sun_path minus one bytes are copied, so the zero from the zero-initialised
        // address still ends the path.
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener, 16) != 0)
            ADD_FAILURE() << "no back-end socket";
        setenv("MOXEL_WEBUI_SOCKET", path.c_str(), 1);
        setenv("WEB_SECRET", heldBackendSecret, 1);
        server = fork();
        if (server == 0) {
            // The child is killed with SIGKILL if this test process dies, so no server outlives a
            // crashed test.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            Log::setStderrThreshold(-1);
            // _exit leaves the child without running the test process's atexit handlers and static
            // destructors.
            _exit(webServerMain(port, "", "", "", "", nullptr));
        }
        acceptor = std::thread([this] { acceptRequests(); });
        EXPECT_TRUE(testsupport::waitUntil([this] { return httpdtest::Client(port).connected; },
                                           "the web server to listen", std::chrono::seconds(30)));
    }
    HeldBackend(const HeldBackend&) = delete;
    HeldBackend& operator=(const HeldBackend&) = delete;
    // Order matters: release() lets held answer threads finish, and the server is killed and
    // reaped. Shutting the listener down makes accept4 fail so the acceptor returns. Only then can
    // every answer thread be joined and the socket closed.
    ~HeldBackend() {
        release();
        kill(server, SIGKILL);
        waitpid(server, nullptr, 0);
        shutdown(listener, SHUT_RDWR);
        acceptor.join();
        for (std::thread& answering : answers)
            answering.join();
        close(listener);
    }

    // Sets the flag under the lock and wakes every held thread; requests of the held command
    // arriving later pass at once, because the wait predicate is already true.
    void release() {
        std::lock_guard<std::mutex> hold(lock);
        released = true;
        releasing.notify_all();
    }

    // True once a request of the held command waits.
    bool holding() {
        std::lock_guard<std::mutex> hold(lock);
        return waiting > 0;
    }

    // Opens a fresh connection per request and waits for one reply, passing 10 as the second
    // argument of replies(); a default Reply stands for no answer.
    httpdtest::Reply request(const std::string& target, const std::string& cookie = "") {
        httpdtest::Client client(port);
        client.send(get(target, cookie));
        std::vector<httpdtest::Reply> replies = client.replies(1, 10);
        return replies.empty() ? httpdtest::Reply() : replies[0];
    }

    // Builds a bare HTTP/1.1 GET; the Cookie header is added only for a non-empty cookie.
    static std::string get(const std::string& target, const std::string& cookie) {
        return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
               (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") + "\r\n";
    }

    // The cookie of a browser logged in with the one-time secret.
    std::string logIn() {
        const httpdtest::Reply reply = request(std::string("/?secret=") + heldBackendSecret);
        const std::string line = reply.header("Set-Cookie");
        return line.substr(0, line.find(';'));
    }

    // Reads the server child's VmRSS line from /proc, in kilobytes; -1 when the file or the line
    // is absent.
    long residentKilobytes() const {
        std::ifstream status("/proc/" + std::to_string(server) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.compare(0, 6, "VmRSS:") == 0)
                return std::stol(line.substr(6));
        return -1;
    }

    const int port;

private:
    // Starts one thread per back-end connection and returns when accept4 fails, which the
    // destructor's shutdown causes.
    void acceptRequests() {
        for (;;) {
            const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                return;
            std::lock_guard<std::mutex> hold(lock);
            answers.emplace_back([this, connection] { answer(connection); });
        }
    }

    // Reads until end of file, so the server must finish its side of the connection before the
    // reply is written. The command value is taken from the request text, and requests of the held
    // command count themselves in waiting and block until release().
    void answer(int connection) {
        std::string frame;
        char piece[4096];
        for (ssize_t got; (got = read(connection, piece, sizeof piece)) > 0;)
            frame.append(piece, static_cast<size_t>(got));
        std::smatch command;
        std::regex_search(frame, command, std::regex("command value=\"([^\"]*)\""));
        if (command[1] == held) {
            std::unique_lock<std::mutex> hold(lock);
            ++waiting;
            releasing.wait(hold, [this] { return released; });
        }
        // Only get_current_page receives a page element, naming the summary page; every other
        // command gets an empty ok document.
        const std::string page = command[1] == "get_current_page" ? "<page id=\"summary\"/>" : "";
        const std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>"
                                     "<dizadizezeroz status=\"ok\">" +
                                     page + "</dizadizezeroz>";
        // The reply is the document's byte count, a newline and the document; a 90-byte document
        // is sent as "90\n" followed by it.
        const std::string reply = std::to_string(document.size()) + "\n" + document;
        (void)!write(connection, reply.data(), reply.size());
        close(connection);
    }

    testsupport::TempDir dir;
    std::string held;
    int listener = -1;
    pid_t server = -1;
    std::thread acceptor;
    std::vector<std::thread> answers;
    std::mutex lock;
    std::condition_variable releasing;
    bool released = false;
    int waiting = 0;
};

// While the summary page's get_releases_list is held, a static file, the login page and the
// progress data must still be served. The held page itself answers only after release().
TEST(WebServerTest, FilesLoginAndProgressAreServedWhileAPageWaitsForTheBackEnd) {
    HeldBackend backend("get_releases_list");
    const std::string cookie = backend.logIn();
    ASSERT_FALSE(cookie.empty());
    httpdtest::Client waiting(backend.port);
    waiting.send(HeldBackend::get("/summary.html", cookie));
    ASSERT_TRUE(testsupport::waitUntil([&backend] { return backend.holding(); },
                                       "the page's request to wait for the back end"));

    const httpdtest::Reply style = backend.request("/css/style.css");
    EXPECT_EQ(style.status(), 200);
    EXPECT_EQ(style.header("Content-Type"), "text/css");
    const httpdtest::Reply login = backend.request("/");
    EXPECT_EQ(login.status(), 200);
    EXPECT_NE(login.body.find("name=\"password\""), std::string::npos);
    const httpdtest::Reply progress = backend.request("/percentage.html", cookie);
    EXPECT_EQ(progress.status(), 200);
    EXPECT_EQ(progress.body, "[]");
    // The summary request is still unanswered, so the replies above did not wait behind it.
    EXPECT_FALSE(waiting.answered());

    backend.release();
    std::vector<httpdtest::Reply> summary = waiting.replies(1, 10);
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0].status(), 200);
}

// Sends a request announcing a body of 64 MB and as much of it as the server takes; the status of the
// answer, 0 when none came.
int postHuge(int port) {
    httpdtest::Client client(port);
    client.send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                "Content-Length: 67108864\r\n\r\n");
    const std::string part(64 * 1024, 'a');
    for (int i = 0; i < 16; ++i)
        if (::send(client.fd, part.data(), part.size(), MSG_NOSIGNAL | MSG_DONTWAIT) <= 0)
            break;
    std::vector<httpdtest::Reply> replies = client.replies(1, 10);
    return replies.empty() ? 0 : replies[0].status();
}

// The first batch also warms the server up; the memory level is measured after it, and the second
// batch may add at most 1024 kB. The server must still serve the login page afterwards.
TEST(WebServerTest, BodiesLargerThanAnyFormAreRefusedAndLeaveNoMemoryBehind) {
    HeldBackend backend("");
    const int batch = 20;
    for (int i = 0; i < batch; ++i)
        ASSERT_EQ(postHuge(backend.port), 413);
    const long level = backend.residentKilobytes();
    for (int i = 0; i < batch; ++i)
        EXPECT_EQ(postHuge(backend.port), 413);
    EXPECT_LE(backend.residentKilobytes(), level + 1024);
    EXPECT_TRUE(backend.request("/").status() == 200);
}

} // namespace
