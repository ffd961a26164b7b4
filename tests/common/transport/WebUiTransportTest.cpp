#include "common/transport/WebUiTransport.h"

#include "common/runtime/Progress.h"
#include "common/runtime/error.h"
#include "tests/support/SocketReads.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tcp = WebUiTransport::tcp;

// A raw connection to a socket path, for clients that break the frame rules.
class RawClient {
public:
    explicit RawClient(const std::string& path) {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("connect failed");
    }
    ~RawClient() { close(fd); }
    void send(const std::string& bytes) {
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    void endWriting() { shutdown(fd, SHUT_WR); }
    // Waits (at most half a minute) until the server has read every byte sent so far.
    bool waitUntilRead() {
        for (int poll = 0; poll < 30000; ++poll) {
            int unread = -1;
            if (ioctl(fd, SIOCOUTQ, &unread) != 0)
                return false;
            if (unread == 0)
                return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    // Whether an answer or the end of the connection arrives within `time`.
    bool answersWithin(std::chrono::milliseconds time) {
        pollfd readable{fd, POLLIN, 0};
        return ::poll(&readable, 1, int(time.count())) == 1;
    }
    // Everything until the server closes the connection.
    std::string receiveAll() { return drain(fd); }
    static std::string drain(int fd) { return testsupport::readUntilClosed(fd, "the end of the connection"); }

    int fd;
};

// A server in a private temporary directory, answering each request with "re:" and the request
// on a thread of its own until it gets "stop".
class TransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = getenv("TMPDIR");
        oldTemporary = old ? old : "";
        setenv("TMPDIR", base.path().c_str(), 1);
    }

    void startEchoServer(std::chrono::milliseconds idle = 60s) {
        server = std::make_unique<tcp>(idle);
        serving = std::async(std::launch::async, [this] {
            for (;;) {
                server->waitCommand(WebUiTransport::RecordedStop::ends);
                const std::string request = server->getCommand();
                server->sendAnswer("re:" + request);
                if (request == "stop")
                    return;
            }
        });
    }
    void TearDown() override {
        if (server) {
            EXPECT_EQ(tcp(server->path()).sendCommand("stop"), "re:stop");
            serving.get();
        }
        server.reset();
        if (oldTemporary.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", oldTemporary.c_str(), 1);
    }

    testsupport::TempDir base;
    std::string oldTemporary;
    std::unique_ptr<tcp> server;
    std::future<void> serving;
};

TEST(WebUiTransportFrameTest, CompletenessFollowsTheLengthLine) {
    struct Case {
        std::string buffer;
        bool complete;
        std::string payload;
    };
    const Case cases[] = {
        {"5\nhello", true, "hello"},  {"0\n", true, ""},         {"", false, ""}, {"12", false, ""},
        {"10\n123456789", false, ""}, {"3\na\nb", true, "a\nb"},
    };
    for (const Case& c : cases) {
        std::string payload = "untouched";
        EXPECT_EQ(tcp::completeFrame(c.buffer, &payload), c.complete) << c.buffer;
        EXPECT_EQ(payload, c.complete ? c.payload : "untouched") << c.buffer;
    }
    EXPECT_EQ(tcp::makeFrame("hello"), "5\nhello");
    EXPECT_EQ(tcp::makeFrame(""), "0\n");
}

TEST(WebUiTransportFrameTest, MalformedFramesAreRefused) {
    const std::string refused[] = {
        "10\n12345678901",                                       // longer than announced
        "x\nabc",                                                // not a number
        "\nabc",                                                 // no digits
        "-1\n",                                                  // sign
        std::string(25, '9'),                                    // length line without end
        std::to_string(WebUiTransport::maxFrameSize + 1) + "\n", // over the stated maximum
    };
    for (const std::string& buffer : refused)
        EXPECT_THROW(tcp::completeFrame(buffer, nullptr), std::length_error) << buffer;
}

TEST_F(TransportTest, RequestsAndAnswersOfAnySizeTravelWhole) {
    startEchoServer();
    tcp client(server->path());
    const std::string large(3 * 1024 * 1024 + 7, 'x');
    for (const std::string& request : {std::string("ping"), std::string(), large, std::string("a\nb\n")})
        EXPECT_EQ(client.sendCommand(request), "re:" + request);
}

TEST_F(TransportTest, RequestInPiecesIsAnsweredAfterItsLastByte) {
    startEchoServer();
    RawClient raw(server->path());
    raw.send("9\nping");
    ASSERT_TRUE(raw.waitUntilRead());
    raw.send("-pong");
    raw.endWriting();
    EXPECT_EQ(raw.receiveAll(), "12\nre:ping-pong");
}

TEST_F(TransportTest, SocketLivesInAPrivateDirectoryRemovedAtTheEnd) {
    umask(0);
    server = std::make_unique<tcp>(60s);
    const std::string socketFile = server->path();
    const std::string directory = socketFile.substr(0, socketFile.rfind('/'));
    EXPECT_EQ(directory.rfind(base.path() + "/", 0), 0u) << directory;
    struct stat info {};
    ASSERT_EQ(stat(directory.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, geteuid());
    ASSERT_EQ(stat(socketFile.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 077, 0u);
    EXPECT_EQ(getenv(WebUiTransport::socketEnvironment), socketFile);

    server.reset();
    EXPECT_FALSE(testsupport::exists(socketFile));
    EXPECT_FALSE(testsupport::exists(directory));
}

// Each broken client loses its connection without an answer; the next request is served.
TEST_F(TransportTest, BrokenRequestsAreDroppedAndServingGoesOn) {
    struct Case {
        const char* name;
        std::string bytes;
        bool endWriting;
    };
    const Case cases[] = {
        {"longer than announced", "10\n12345678901", false},
        {"short and closed", "10\nabc", true},
        {"closed before any byte", "", true},
        {"bad length line", "ten\nabcdefghij", false},
        {"over the maximum", std::to_string(WebUiTransport::maxFrameSize + 1) + "\n", false},
    };
    startEchoServer();
    tcp client(server->path());
    for (const Case& c : cases) {
        RawClient raw(server->path());
        raw.send(c.bytes);
        if (c.endWriting)
            raw.endWriting();
        EXPECT_EQ(raw.receiveAll(), "") << c.name;
        EXPECT_EQ(client.sendCommand(c.name), std::string("re:") + c.name);
    }
}

// The web server's pages ask from several threads through one client.
TEST_F(TransportTest, ClientThreadsEachGetTheirOwnAnswers) {
    startEchoServer();
    tcp client(server->path());
    std::vector<std::future<int>> threads;
    for (int thread = 0; thread < 8; ++thread)
        threads.push_back(std::async(std::launch::async, [&client, thread] {
            int wrong = 0;
            for (int i = 0; i < 50; ++i) {
                const std::string request =
                    std::to_string(thread) + "/" + std::to_string(i) + std::string(5000, 'p');
                wrong += client.sendCommand(request) != "re:" + request;
            }
            return wrong;
        }));
    for (auto& thread : threads)
        EXPECT_EQ(thread.get(), 0);
}

TEST_F(TransportTest, SecondClientWaitsUntilTheFirstIsAnswered) {
    startEchoServer();
    RawClient first(server->path());
    first.send("5\nfir");
    ASSERT_TRUE(first.waitUntilRead());
    RawClient second(server->path());
    second.send("6\nsecond");
    EXPECT_FALSE(second.answersWithin(200ms));
    first.send("st");
    EXPECT_EQ(first.receiveAll(), "8\nre:first");
    EXPECT_EQ(second.receiveAll(), "9\nre:second");
}

TEST_F(TransportTest, IdleWaitEndsWithTimeout) {
    tcp idle(100ms);
    EXPECT_THROW(idle.waitCommand(WebUiTransport::RecordedStop::ends), WebUiTransport::timeout);
}

// A stop signal that came while the last request was handled ends the next wait at once, not after the
// idle time-out. A caller that keeps the stop for its running work is told of it when it waits without a
// limit, and goes on waiting for requests when it gives one: it has seen the stop.
TEST_F(TransportTest, StopRecordedBeforeTheWaitEndsItUnlessKept) {
    tcp waiting(200ms);
    Progress::setTermination(SIGTERM);
    EXPECT_THROW(waiting.waitCommand(WebUiTransport::RecordedStop::ends), Progress::Interrupted);
    EXPECT_THROW(waiting.waitCommand(WebUiTransport::RecordedStop::kept), WebUiTransport::stopCame);
    EXPECT_THROW(waiting.waitCommand(WebUiTransport::RecordedStop::kept, -1, 100ms), WebUiTransport::timeout);
    Progress::reset();
}

// A stop signal that comes during a wait that keeps stops ends that wait too, long before the idle time-out:
// a caller that waits for the end of the work it stopped must not wait half an hour for a request.
TEST_F(TransportTest, StopComingDuringAKeptWaitEndsIt) {
    struct sigaction recording {};
    recording.sa_handler = [](int signal) { Progress::setTermination(signal); };
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGTERM, &recording, &before), 0);
    tcp waiting(20s);
    const pthread_t waiter = pthread_self();
    auto signalled = std::async(std::launch::async, [waiter] {
        std::this_thread::sleep_for(300ms);
        pthread_kill(waiter, SIGTERM);
    });
    // Not the idle time-out's end.
    EXPECT_THROW(waiting.waitCommand(WebUiTransport::RecordedStop::kept), WebUiTransport::stopCame);
    signalled.get();
    sigaction(SIGTERM, &before, nullptr);
    Progress::reset();
}

// A client process that connects to the socket, sends `sent` (nothing when empty), reads the answer once
// `sent` is a whole frame, and ends once the pipe `ending` is closed by the test (at once without one).
// Made before the fork: the child only makes system calls.
pid_t clientProcess(const std::string& path, const std::string& sent, const int* ending) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool whole = tcp::completeFrame(sent, nullptr);
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    if (!sent.empty()) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            write(fd, sent.data(), sent.size()) != ssize_t(sent.size()))
            _exit(1);
        char answer[64];
        if (whole && read(fd, answer, sizeof answer) <= 0)
            _exit(1);
    }
    char word;
    if (ending && (close(ending[1]) != 0 || read(ending[0], &word, 1) < 0))
        _exit(1);
    _exit(0);
}

// The wait given the process descriptor of the process that sends the requests ends once that process
// has ended, whether it waits for a connection or reads a request that will never be whole, long before
// the idle time-out; while the process lives, its requests are served.
TEST_F(TransportTest, TheEndOfTheClientProcessEndsTheWait) {
    tcp backEnd(20s);
    struct Case {
        const char* client;
        std::string sent;
        bool answered;
    } cases[] = {
        {"ends without a request", "", false},
        {"ends with its request half sent", "5\nhe", false},
        {"asks, then ends", "2\nhi", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.client);
        int ending[2];
        ASSERT_EQ(pipe2(ending, O_CLOEXEC), 0);
        const pid_t client = clientProcess(backEnd.path(), c.sent, c.answered ? ending : nullptr);
        ASSERT_GT(client, 0);
        close(ending[0]);
        const int watch = static_cast<int>(syscall(SYS_pidfd_open, client, 0));
        ASSERT_GE(watch, 0) << strerror(errno);
        if (c.answered) {
            backEnd.waitCommand(WebUiTransport::RecordedStop::ends, watch);
            EXPECT_EQ(backEnd.getCommand(), "hi");
            backEnd.sendAnswer("re:hi");
        }
        close(ending[1]);
        EXPECT_THROW(backEnd.waitCommand(WebUiTransport::RecordedStop::ends, watch),
                     WebUiTransport::clientProcessEnded);
        int status = -1;
        EXPECT_EQ(waitpid(client, &status, 0), client);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        close(watch);
    }
}

TEST_F(TransportTest, SecondAnswerOnOneConnectionSendsNothing) {
    tcp twice(60s);
    auto answer = std::async(std::launch::async, [&] { return tcp(twice.path()).sendCommand("q"); });
    twice.waitCommand(WebUiTransport::RecordedStop::ends);
    EXPECT_EQ(twice.getCommand(), "q");
    twice.sendAnswer("one");
    twice.sendAnswer("two");
    EXPECT_EQ(answer.get(), "one");
}

// A request made for a browser's connection is given up once the browser leaves, and the back end can
// tell that its client has gone; while the browser stays, the answer comes however long it takes.
TEST_F(TransportTest, ARequestMadeForAConnectionIsGivenUpWhenItsPeerLeaves) {
    tcp backEnd(60s);
    struct Case {
        const char* browser;
        std::function<void(int&)> leave;
        std::string outcome;
    } cases[] = {
        {"stays", [](int&) {}, "the answer"},
        {"closes its connection",
         [](int& fd) {
             close(fd);
             fd = -1;
         },
         "abandoned"},
        {"stops writing", [](int& fd) { shutdown(fd, SHUT_WR); }, "abandoned"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.browser);
        int browser[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, browser), 0);
        auto asked = std::async(std::launch::async, [&] {
            try {
                return tcp(backEnd.path()).sendCommand("icon", browser[0]);
            } catch (const WebUiTransport::abandoned&) {
                return std::string("abandoned");
            }
        });
        backEnd.waitCommand(WebUiTransport::RecordedStop::ends);
        EXPECT_EQ(backEnd.getCommand(), "icon");
        EXPECT_FALSE(backEnd.clientLeft());
        c.leave(browser[1]);
        if (c.outcome == "abandoned") {
            if (asked.wait_for(30s) != std::future_status::ready) {
                ADD_FAILURE() << "the request was not given up within 30 s";
                backEnd.sendAnswer("late");
            }
            EXPECT_EQ(asked.get(), c.outcome);
            EXPECT_TRUE(backEnd.clientLeft());
        } else {
            EXPECT_EQ(asked.wait_for(200ms), std::future_status::timeout);
            EXPECT_FALSE(backEnd.clientLeft());
            backEnd.sendAnswer(c.outcome);
            EXPECT_EQ(asked.get(), c.outcome);
        }
        close(browser[0]);
        if (browser[1] >= 0)
            close(browser[1]);
    }
}

// A fake back end: answers one connection with fixed bytes, whatever the request.
std::string answerOnceWith(const std::string& path, const std::string& reply) {
    const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listening, 1) != 0)
        throw std::runtime_error("fake back end failed");
    auto serve = std::async(std::launch::async, [&] {
        const int connection = accept(listening, nullptr, nullptr);
        RawClient::drain(connection);
        (void)!write(connection, reply.data(), reply.size());
        close(connection);
    });
    try {
        const std::string answer = tcp(path).sendCommand("q");
        serve.get();
        close(listening);
        return answer;
    } catch (...) {
        serve.get();
        close(listening);
        unlink(path.c_str());
        throw;
    }
}

TEST_F(TransportTest, ClientRefusesMissingCutAndOverlongAnswers) {
    const std::string socketFile = base.file("fake");
    EXPECT_EQ(answerOnceWith(socketFile, "2\nok"), "ok");
    unlink(socketFile.c_str());
    for (const std::string reply : {"", "10\nabc", "2\nabc", "x\n"})
        EXPECT_THROW(answerOnceWith(socketFile, reply), error) << reply;
}

TEST_F(TransportTest, HandlesShareOneServerThatAnswersCompactDocuments) {
    std::string socketFile;
    {
        WebUiTransport first(WebUiTransport::server, 60s);
        socketFile = WebUiTransport::socketPath();
        auto answer = std::async(std::launch::async, [&] { return tcp(socketFile).sendCommand("q"); });
        WebUiTransport second(WebUiTransport::client);
        second.waitCommand();
        EXPECT_EQ(first.getCommand(), "q");
        TiXmlDocument document;
        document.Parse("<?xml version=\"1.0\" ?>\n<a status=\"ok\">\n  <b/>\n</a>\n");
        first.sendAnswer(document);
        EXPECT_EQ(answer.get(), "<?xml version=\"1.0\" ?><a status=\"ok\"><b /></a>");
    }
    EXPECT_FALSE(testsupport::exists(socketFile));
    EXPECT_THROW(WebUiTransport::tcp(socketFile).sendCommand("q"), error);
}

} // namespace
