#include "common/runtime/LaunchStatus.h"

#include "common/runtime/Progress.h"
#include "tests/support/ForkedChild.h"
#include "tests/support/ProcessTree.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testsupport::ForkedChild;

std::string statusVariable() {
    const char* value = std::getenv(LaunchStatus::variable);
    return value ? value : "(unset)";
}

struct Heard {
    LaunchStatus::outcome_t outcome;
    std::string errorClass;
    std::string reason;
    // The PID the launched process told, and its own.
    int told;
    int launched;
    bool writerOpen;
    // The child it told of, and whether that has ended once the launcher ended it.
    int child;
    bool childEnded;
};

// Launches `launched` as a forked process that inherits the write end and takes it `pidDelay` after its
// start, and waits for its word, having done `beforeAwait`.
Heard launch(const std::function<void()>& launched, std::chrono::seconds limit = 20s,
             const std::function<void()>& beforeAwait = nullptr, std::chrono::milliseconds pidDelay = 0ms) {
    LaunchStatus status;
    EXPECT_EQ(statusVariable(), std::to_string(status.writeEnd()));
    ForkedChild child([&](ForkedChild&) {
        std::this_thread::sleep_for(pidDelay);
        LaunchStatus::take();
        if (std::getenv(LaunchStatus::variable))
            return 3;
        launched();
        return 0;
    });
    status.started();
    EXPECT_EQ(statusVariable(), "(unset)");
    Heard heard = {LaunchStatus::up, "", "", 0, child.pid(), false, 0, false};
    if (beforeAwait)
        beforeAwait();
    heard.outcome = status.await(limit, heard.errorClass, heard.reason);
    heard.told = status.launchedPid();
    heard.writerOpen = status.writerOpen();
    heard.child = status.childPid();
    heard.childEnded = status.endChild(10s);
    return heard;
}

// Forks a child that drops the pipe and lives on, and tells the launcher its PID.
pid_t forkToldChild() {
    const pid_t pid = fork();
    if (pid == 0) {
        LaunchStatus::dropInChild();
        sleep(30);
        _exit(0);
    }
    LaunchStatus::tellChild(pid);
    return pid;
}

TEST(LaunchStatusTest, TheLauncherHearsTheWordOrThatThereWasNone) {
    // The forked child that lives on tells its PID here, to be stopped.
    int pids[2];
    ASSERT_EQ(pipe2(pids, O_CLOEXEC), 0);
    const struct {
        const char* what;
        std::function<void()> launched;
        LaunchStatus::outcome_t outcome;
        std::string errorClass;
        std::string reason;
    } cases[] = {
        {"up", [] { LaunchStatus::reportUp(); }, LaunchStatus::up, "", ""},
        {"failed",
         [] { LaunchStatus::reportFailure("system", "Can't start build-in web-server\nsecond line\n"); },
         LaunchStatus::failed, "system", "Can't start build-in web-server\nsecond line\n"},
        {"only the first word counts",
         [] {
             LaunchStatus::reportUp();
             LaunchStatus::reportFailure("user", "late");
         },
         LaunchStatus::up, "", ""},
        {"ended without a word", [] {}, LaunchStatus::ended, "", ""},
        // The web server child goes on without the pipe: the launcher does not wait for it, and ends it
        // by the PID it was told.
        {"ended, its forked child living on",
         [&] {
             const pid_t pid = forkToldChild();
             (void)!write(pids[1], &pid, sizeof pid);
         },
         LaunchStatus::ended, "", ""},
    };
    int toldChild = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto start = std::chrono::steady_clock::now();
        const Heard heard = launch(c.launched);
        toldChild += heard.child;
        EXPECT_EQ(heard.outcome, c.outcome);
        EXPECT_EQ(heard.errorClass, c.errorClass);
        EXPECT_EQ(heard.reason, c.reason);
        EXPECT_EQ(heard.told, heard.launched);
        EXPECT_TRUE(heard.childEnded);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    }
    // One that keeps silent is known by its PID and still holds the pipe; one that ended holds it no more.
    // Its PID is said before the second it is given.
    int taken[2];
    ASSERT_EQ(pipe2(taken, O_CLOEXEC), 0);
    const Heard silent = launch(
        [&] {
            (void)!write(taken[1], "x", 1);
            sleep(30);
        },
        1s,
        [&] {
            pollfd said = {taken[0], POLLIN, 0};
            EXPECT_EQ(poll(&said, 1, 20000), 1) << "waited 20 s for the launched process to take the pipe";
        });
    close(taken[0]);
    close(taken[1]);
    EXPECT_EQ(silent.outcome, LaunchStatus::silent);
    EXPECT_EQ(silent.told, silent.launched);
    EXPECT_TRUE(silent.writerOpen);
    EXPECT_FALSE(launch([] {}).writerOpen);
    // A reason of megabytes is cut: the launcher keeps no more of it than it may show.
    const Heard cut = launch([] { LaunchStatus::reportFailure("system", std::string(8 << 20, 'x')); });
    EXPECT_EQ(cut.outcome, LaunchStatus::failed);
    EXPECT_EQ(cut.errorClass, "system");
    EXPECT_LT(cut.reason.size(), size_t(2 << 20));
    EXPECT_EQ(cut.reason.find_first_not_of('x'), std::string::npos);
    pid_t livingOn = -1;
    ASSERT_EQ(read(pids[0], &livingOn, sizeof livingOn), ssize_t(sizeof livingOn));
    EXPECT_EQ(toldChild, livingOn);
    EXPECT_FALSE(testsupport::isAlive(livingOn)) << "the child the launcher was told of lives on";
}

// A stop of the launcher ends its wait, with what the launched process had said: its PID, waited for
// when it comes late, for without it nothing could be ended, and the child it told of.
TEST(LaunchStatusTest, AStopEndsTheWaitOnceThePidIsHeard) {
    int said[2];
    ASSERT_EQ(pipe2(said, O_CLOEXEC), 0);
    const auto stop = [] { Progress::setTermination(SIGINT); };
    const struct {
        const char* what;
        std::chrono::milliseconds pidDelay;
        std::function<void()> launched;
        std::function<void()> beforeAwait;
        bool childTold;
    } cases[] = {
        {"PID told after the stop", 1500ms, [] { sleep(30); }, stop, false},
        {"child told before the stop", 0ms,
         [&] {
             forkToldChild();
             (void)!write(said[1], "x", 1);
             sleep(30);
         },
         [&] {
             pollfd told = {said[0], POLLIN, 0};
             EXPECT_EQ(poll(&told, 1, 20000), 1) << "waited 20 s for the launched process to tell its child";
             stop();
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Heard heard = launch(c.launched, 20s, c.beforeAwait, c.pidDelay);
        Progress::reset();
        EXPECT_EQ(heard.outcome, LaunchStatus::interrupted);
        EXPECT_EQ(heard.told, heard.launched);
        EXPECT_TRUE(heard.writerOpen);
        EXPECT_EQ(heard.child != 0, c.childTold);
        EXPECT_TRUE(heard.childEnded);
    }
}

// A variable that names no pipe's write end is withdrawn and nothing is written anywhere.
TEST(LaunchStatusTest, OnlyAPipesWriteEndIsTaken) {
    testsupport::TempDir dir;
    const std::string file = dir.file("file");
    const int fileFd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    int readEnd[2];
    ASSERT_EQ(pipe2(readEnd, O_CLOEXEC), 0);
    for (const std::string& value :
         {std::to_string(fileFd), std::to_string(readEnd[0]), std::string("1"), std::string("x3")}) {
        SCOPED_TRACE(value);
        setenv(LaunchStatus::variable, value.c_str(), 1);
        LaunchStatus::take();
        EXPECT_EQ(statusVariable(), "(unset)");
        LaunchStatus::reportFailure("system", "nowhere");
    }
    EXPECT_EQ(testsupport::readFile(file), "");
    EXPECT_NE(fcntl(readEnd[0], F_GETFD), -1) << "a descriptor that was not taken stays open";
}

} // namespace
