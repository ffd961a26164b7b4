/*
 * Tests WebInterface's static helpers and the life of the server it starts. generateSecret must
 * give a new 28-letter secret on each call and set WEB_SECRET to it, and url must build the
 * address on the fixed port. Constructing a WebInterface starts a server that serves a password
 * form on WebInterface::port. Destroying it closes the port, and constructing one on a taken port
 * throws. The cases that use the port hold WizardPortLock and reset the shared Options singleton
 * first, and the last one checks that shutdown(2000) ends and reaps a server that ignores the stop
 * signal.
 */
#include "installer/web/WebInterface.h"

#include "common/runtime/error.h"
#include "installer/settings/Options.h"
#include "tests/httpd/HttpdTestSupport.h"
#include "tests/support/AdoptedProcesses.h"
#include "tests/support/DebugLog.h"
#include "tests/support/MachineNeeds.h"
#include "tests/support/ProcessTree.h"
#include "tests/support/TempDir.h"
#include "tests/support/WizardPortLock.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <regex>
#include <vector>

namespace {

// Two calls must differ, and WEB_SECRET must follow the newer one, so each call replaces the
// variable.
TEST(WebInterfaceTest, SecretIsFreshRandomLettersInTheEnvironment) {
    const std::string first = WebInterface::generateSecret();
    EXPECT_TRUE(std::regex_match(first, std::regex("[a-z]{28}"))) << first;
    EXPECT_EQ(std::getenv("WEB_SECRET"), first);
    const std::string second = WebInterface::generateSecret();
    EXPECT_NE(second, first);
    EXPECT_EQ(std::getenv("WEB_SECRET"), second);
}

TEST(WebInterfaceTest, UrlNamesSchemeHostAndPort) {
    // The second argument picks the scheme: false gives http, true https; the port is always 8447.
    EXPECT_EQ(WebInterface::url("panel.example.com", false), "http://panel.example.com:8447/");
    EXPECT_EQ(WebInterface::url("10.0.0.5", true), "https://10.0.0.5:8447/");
}

// One case, so that no two processes of this binary want the fixed port at once.
TEST(WebInterfaceTest, ServesOnItsPortUntilDestroyedAndFailsWhenThePortIsTaken) {
    testsupport::WizardPortLock portLock;
    testsupport::TempDir dir;
    testsupport::openDebugLog(dir.file("installer.log"));
    Options& options = Options::instance();
    // Options::instance() is shared by every test in the process, so these values are reset before
    // any server starts.
    options.sslCert.clear();
    options.openBrowser = false;
    if (!testsupport::WizardPortLock::portFree())
        MOXEL_NEEDS("port " << WebInterface::port << " free");

    {
        WebInterface web;
        httpdtest::Client client(WebInterface::port);
        ASSERT_TRUE(client.connected);
        client.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        std::vector<httpdtest::Reply> replies = client.replies(1);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].status(), 200);
        EXPECT_NE(replies[0].body.find("name=\"password\""), std::string::npos);
    }
    // The destructor ran at the end of the block above, so a new connection must now be refused.
    EXPECT_FALSE(httpdtest::Client(WebInterface::port).connected);

    // The returned descriptor keeps the port bound, so the constructor below has to fail and
    // throw; a negative value means the port could not be taken.
    const int taken = testsupport::WizardPortLock::listenOnPort();
    ASSERT_GE(taken, 0);
    try {
        WebInterface web;
        FAIL() << "started on a taken port";
    } catch (const error& e) {
        EXPECT_EQ(e.getText(), "Can't start build-in web-server\n");
    }
    // Closing it frees the port for later cases.
    close(taken);
}

// A server that does not end on the stop signal does not hold the back end up: a stopped one is continued
// and ends on it, one that holds the signal back is killed once the time-out has passed.
TEST(WebInterfaceTest, EndsItsServerWhenStoppedOrDeafToTheStopSignal) {
    testsupport::WizardPortLock portLock;
    testsupport::TempDir dir;
    const std::string log = dir.file("installer.log");
    testsupport::openDebugLog(log);
    Options& options = Options::instance();
    options.sslCert.clear();
    options.openBrowser = false;
    const struct {
        const char* what;
        bool holdsTheSignalBack;
    } cases[] = {{"stopped", false}, {"holding the stop signal back", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Children of the test process before the server starts: the one pid that is new after
        // construction is the server.
        const std::vector<pid_t> before = testsupport::childrenOf(getpid());
        pid_t server = 0;
        bool stopped = false;
        // The server inherits the signal mask of the thread that starts it.
        testsupport::callWithin(
            [&] {
                sigset_t stop;
                sigemptyset(&stop);
                sigaddset(&stop, SIGTERM);
                // Blocking applies to this thread only, and the server inherits the mask, so it
                // never receives SIGTERM.
                if (c.holdsTheSignalBack)
                    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
                WebInterface web;
                for (const pid_t pid : testsupport::childrenOf(getpid()))
                    if (std::find(before.begin(), before.end(), pid) == before.end())
                        server = pid;
                if (!c.holdsTheSignalBack) {
                    // A process stopped by SIGSTOP does not act on SIGTERM until it is continued;
                    // waiting for state 'T' makes sure it is stopped before shutdown begins.
                    kill(server, SIGSTOP);
                    EXPECT_TRUE(testsupport::waitUntil(
                        [&] { return testsupport::processState(server) == 'T'; }, "the web server to stop"));
                }
                stopped = web.shutdown(2000);
            },
            "the web server to be stopped", std::chrono::minutes(1));
        EXPECT_NE(server, 0);
        EXPECT_TRUE(stopped);
        // A state of 0 means no such process is left, so the server was reaped rather than left as
        // a zombie.
        EXPECT_EQ(testsupport::processState(server), 0) << "the web server was not reaped";
        EXPECT_FALSE(httpdtest::Client(WebInterface::port).connected);
        const std::string killing = "server (PID " + std::to_string(server) + ") did not stop; killing it.";
        // Only the server that held the signal back should be killed after the time-out, so the
        // kill line must appear in the log for that case alone.
        EXPECT_EQ(testsupport::readFile(log).find(killing) != std::string::npos, c.holdsTheSignalBack);
    }
}

} // namespace
