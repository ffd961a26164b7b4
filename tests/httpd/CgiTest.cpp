// CGI programs run by /bin/sh scripts: environment, status, streaming, failures and the time-out.

#include "tests/httpd/HttpdTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace httpdtest;
using testsupport::writeFile;

namespace {

// Each test gets a fresh document root with a "cgi" directory of shell scripts; the scripts are
// written before the server exists, so every test's start() sees all of them.
class CgiTest : public DocumentRootTest {
protected:
    void SetUp() override {
        // The base SetUp creates the document root, which must exist before its "cgi" subdirectory
        // can be made.
        DocumentRootTest::SetUp();
        mkdir((root() + "/cgi").c_str(), 0755);
        // The environment comes out sorted with one variable per line, which is the form
        // ProgramSeesItsEnvironment matches whole lines against.
        script("env.cgi", "printf 'Content-Type: text/plain\\r\\n\\r\\n'; env | sort");
        script("status.cgi", "printf 'Status: 404\\r\\n\\r\\nmissing'");
        // A status far beyond the three-digit range; the server is expected to cap it at 599.
        script("huge.cgi", "printf 'Status: 1000\\r\\n\\r\\n'");
        script("location.cgi", "printf 'Location: /elsewhere\\r\\n\\r\\n'");
        script("length.cgi", "printf 'Content-Length: 2\\r\\n\\r\\nok'");
        // An empty header block, then exactly $CONTENT_LENGTH bytes copied from standard input;
        // head -c stops after that count rather than waiting for the input to end.
        script("post.cgi", "printf '\\r\\n'; head -c \"$CONTENT_LENGTH\"");
        // Prints "first", then checks every 0.05 s whether the file "go" exists, for up to 200
        // checks (about ten seconds), before printing "second"; the bound lets the program end
        // even if a failed test never creates the file.
        script("stream.cgi",
               "printf '\\r\\nfirst\\n'; i=0; while [ ! -e '" + dir.file("go") +
                   "' ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done; printf 'second\\n'");
        // A tab after the header colon, which the server is expected to reject as bad headers.
        script("bad.cgi", "printf 'X-A:\\tb\\r\\n\\r\\n'");
        script("fail.cgi", "exit 3");
        script("hang.cgi", "sleep 1000");
        // Written without a "#!" line and without chmod, so it cannot be executed directly; only
        // with -cgi_interp does it run, and "$0" shows the script name the interpreter was given.
        writeFile(root() + "/cgi/plain.cgi", "printf '\\r\\nby interpreter %s' \"$0\"\n");
    }

    // Prefixes "#!/bin/sh" and sets mode 0755 so the server can execute the file directly.
    void script(const std::string& name, const std::string& body) {
        std::string path = root() + "/cgi/" + name;
        writeFile(path, "#!/bin/sh\n" + body + "\n");
        chmod(path.c_str(), 0755);
    }

    void start(std::vector<std::string> args = {}) {
        // The CGI options go first and the test's own pairs follow; the realm "moxel" is what the
        // environment test expects in SERVER_NAME.
        args.insert(args.begin(), {"-cgi_ext", "cgi", "-auth_realm", "moxel"});
        DocumentRootTest::start(args);
    }
};

// The request carries extra path and a query, so the expectations show how the server splits them:
// SCRIPT_NAME ends at the script, PATH_INFO holds the rest, REQUEST_URI drops the query, and the
// X-Forwarded-For header turns into HTTP_X_FORWARDED_FOR.
TEST_F(CgiTest, ProgramSeesItsEnvironment) {
    start({"-cgi_env", "EXTRA=1"});
    Reply reply =
        get("GET /cgi/env.cgi/extra/path?a=1 HTTP/1.1\r\nX-Forwarded-For: a\r\nContent-Type: t/x\r\n\r\n");
    EXPECT_EQ(reply.status_line, "HTTP/1.1 200 OK");
    // Prepending "\n" to the body and wrapping each expected line in newlines matches only whole
    // lines, including the first one, so "EXTRA=1" could not be matched by a longer value.
    for (const std::string& line : std::vector<std::string>{
             "GATEWAY_INTERFACE=CGI/1.1", "SERVER_PROTOCOL=HTTP/1.1", "REDIRECT_STATUS=200",
             "SERVER_NAME=moxel", "DOCUMENT_ROOT=" + root(), "REQUEST_METHOD=GET", "REMOTE_ADDR=127.0.0.1",
             "REQUEST_URI=/cgi/env.cgi/extra/path", "SCRIPT_NAME=/cgi/env.cgi", "SCRIPT_FILENAME=env.cgi",
             "PATH_TRANSLATED=" + root() + "/cgi/env.cgi", "QUERY_STRING=a=1", "PATH_INFO=/extra/path",
             "CONTENT_TYPE=t/x", "HTTP_X_FORWARDED_FOR=a", "EXTRA=1",
             "SERVER_PORT=" + std::to_string(server->port())})
        EXPECT_NE(("\n" + reply.body).find("\n" + line + "\n"), std::string::npos) << line << "\n"
                                                                                   << reply.body;
}

TEST_F(CgiTest, StatusAndLocationHeadersSetTheStatusLine) {
    start();
    Reply reply = get("GET /cgi/status.cgi HTTP/1.1\r\n\r\n");
    // The Status header sets the code but the reason phrase stays "OK", and the header itself is
    // passed through to the client.
    EXPECT_EQ(reply.status_line, "HTTP/1.1 404 OK");
    EXPECT_EQ(reply.header("Status"), "404");
    EXPECT_EQ(reply.body, "missing");
    EXPECT_EQ(get("GET /cgi/location.cgi HTTP/1.1\r\n\r\n").status_line, "HTTP/1.1 302 OK");
    EXPECT_EQ(get("GET /cgi/huge.cgi HTTP/1.1\r\n\r\n").status_line, "HTTP/1.1 599 OK");
}

// length.cgi declares two bytes, so the reply ends without a close and the connection is still
// open one second later; status.cgi declares no length, so the server marks the end of its body by
// closing.
TEST_F(CgiTest, ConnectionStaysOpenOnlyWithAContentLength) {
    start();
    Client with_length(server->port());
    with_length.send("GET /cgi/length.cgi HTTP/1.1\r\n\r\n");
    std::vector<Reply> replies = with_length.replies(1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].body, "ok");
    EXPECT_FALSE(with_length.closedByServer(1));
    Client without(server->port());
    without.send("GET /cgi/status.cgi HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(without.closedByServer());
}

TEST_F(CgiTest, PostBodyReachesTheProgram) {
    start();
    Reply reply = get("POST /cgi/post.cgi HTTP/1.1\r\nContent-Length: 11\r\n\r\nhello world");
    EXPECT_EQ(reply.body, "hello world");
    // HEAD is refused for CGI, with a reason phrase that ends in a space.
    EXPECT_EQ(get("HEAD /cgi/post.cgi HTTP/1.1\r\n\r\n").status_line, "HTTP/1.1 501 Bad method ");
}

TEST_F(CgiTest, BodyIsStreamedWhileTheProgramRuns) {
    start();
    Client client(server->port());
    client.send("GET /cgi/stream.cgi HTTP/1.1\r\n\r\n");
    // headerBlock removes the header, leaving only body bytes in received().
    std::string head = client.headerBlock();
    EXPECT_NE(head.find("HTTP/1.1 200 OK"), std::string::npos);
    // Each replies(1, 0) call reads only what has already arrived, without waiting; no reply can
    // complete because the buffer holds no header block.
    for (int i = 0; i < 100 && client.received().find("first") == std::string::npos; ++i)
        client.replies(1, 0);
    // Only "first" is present while the program is still waiting for "go", which shows the body is
    // forwarded before the program ends.
    EXPECT_EQ(client.received(), "first\n");
    writeFile(dir.file("go"), "");
    // Without a Content-Length, the body ends only when the server closes after the program
    // finishes.
    EXPECT_TRUE(client.closedByServer());
    EXPECT_EQ(client.received(), "first\nsecond\n");
}

TEST_F(CgiTest, FailingProgramsGetAnErrorReply) {
    start();
    EXPECT_EQ(get("GET /cgi/bad.cgi HTTP/1.1\r\n\r\n").status_line, "HTTP/1.1 500 Bad headers sent");
    EXPECT_EQ(get("GET /cgi/fail.cgi HTTP/1.1\r\n\r\n").status_line, "HTTP/1.1 500 Error running CGI");
    EXPECT_EQ(get("GET /cgi/plain.cgi HTTP/1.1\r\n\r\n").status_line, "HTTP/1.1 500 Error running CGI");
}

TEST_F(CgiTest, InterpreterRunsTheScriptInItsDirectory) {
    // "$0" is expected to be the bare file name, so the interpreter is given a relative path,
    // which only resolves when it runs in the script's directory.
    start({"-cgi_interp", "/bin/sh"});
    EXPECT_EQ(get("GET /cgi/plain.cgi HTTP/1.1\r\n\r\n").body, "by interpreter plain.cgi");
}

// Driven on this thread, so that the program's last output can be moved into the past.
TEST_F(CgiTest, HangingProgramIsKilledAfterTheTimeOut) {
    // The server is never started on a thread; this test calls httpd_poll itself, so it can change
    // connection fields between passes without racing the poller.
    TestServer server({"-root", root(), "-cgi_ext", "cgi"});
    Client client(server.port());
    client.send("GET /cgi/hang.cgi HTTP/1.1\r\n\r\n");
    httpd_worker* worker = reinterpret_cast<httpd_worker*>(server.ctx->workers.next);
    // Returns the last connection on the worker whose I/O class is the CGI one, or null while none
    // is there.
    const auto cgiConnection = [worker] {
        httpd_connection* found = nullptr;
        LIST_FOREACH(&worker->connections, entry, next) {
            httpd_connection* candidate = reinterpret_cast<httpd_connection*>(entry);
            if (candidate->loc.io_class == &io_cgi)
                found = candidate;
        }
        return found;
    };
    httpd_connection* c = nullptr;
    for (int i = 0; i < 100 && !c; ++i) {
        httpd_poll(server.ctx, 10);
        c = cgiConnection();
    }
    ASSERT_NE(c, nullptr);
    // The pid is copied now because the connection may be gone by the time the program has been
    // killed.
    pid_t pid = c->loc.chan.cgi.pid;
    httpd_poll(server.ctx, 10);
    // WNOHANG returns 0 while the child is still running, so the program must have survived one
    // ordinary pass.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);
    // Its last output lies a time-out back on every pass until the server has killed it; a program
    // still running after that is killed here, so that a fault fails the case instead of hanging it.
    int status = 0;
    pid_t ended = 0;
    // Before each pass, the program's last activity is set one second further back than
    // CGI_TIMEOUT; the loop ends as soon as waitpid reaps the program, after at most 500 passes.
    for (int i = 0; i < 500 && ended == 0; ++i) {
        if ((c = cgiConnection()))
            c->rq->cgi_active = httpd_now - CGI_TIMEOUT - 1;
        httpd_poll(server.ctx, 10);
        ended = waitpid(pid, &status, WNOHANG);
    }
    if (ended == 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    ASSERT_EQ(ended, pid);
    // Only a SIGKILL counts; the test's own fallback SIGTERM could not satisfy this, and ASSERT_EQ
    // above would already have failed in that case.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // The remaining passes let the server write its error reply; replies(1, 1) then waits up to
    // one second for it.
    for (int i = 0; i < 10; ++i)
        httpd_poll(server.ctx, 10);
    std::vector<Reply> replies = client.replies(1, 1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].status_line, "HTTP/1.1 500 Error running CGI");
}

} // namespace
