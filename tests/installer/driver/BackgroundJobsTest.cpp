#include "installer/driver/InstallationThread.h"
#include "installer/driver/SourceLoad.h"
#include "installer/driver/bg_self_upgrade_task.h"

#include "common/packages/PkgManager.h"
#include "common/runtime/Progress.h"
#include "common/runtime/error.h"
#include "installer/driver/SystemExit.h"
#include "tests/support/DebugLog.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>

namespace {

class BackgroundJobsTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::openDebugLog(dir.file("installer.log")); }
    std::string logText() const { return testsupport::readFile(dir.file("installer.log")); }

    testsupport::TempDir dir;
};

// Only an exit and a user's cancel are kept for the main thread; every outcome ends finished.
TEST_F(BackgroundJobsTest, InstallationOutcomesAreRecordedAndOnlyExitsAreKept) {
    struct Case {
        const char* name;
        std::function<void()> installation;
        bool completed;
        bool kept;
        const char* logged;
    };
    const Case cases[] = {
        {"normal end", [] {}, true, false, "do_job() entry"},
        {"expected stop",
         [] { throw error(2, 1, 1, 1).setFlag(error::flag_expected_stop) << "nothing to do"; }, false, false,
         "Error: nothing to do"},
        {"exit", [] { throw driver::SystemExit(3); }, false, true, "terminated by SystemExit"},
        {"cancel", [] { throw Progress::Interrupted(2); }, false, true, "cancelled by user"},
        {"unhappy", [] { throw PkgManager::unhappy(); }, false, false,
         "Unexpected 'unhappy' exception caught"},
        {"std", [] { throw std::runtime_error("bad thing"); }, false, false,
         "Unexpected exception: bad thing"},
        {"other", [] { throw 7; }, false, false, "Unexpected exception caught"},
    };
    for (const Case& c : cases) {
        driver::InstallationThread job(c.installation);
        EXPECT_FALSE(job.finished());
        driver::startInstallationThread(job);
        while (!job.finished())
            std::this_thread::yield();
        EXPECT_EQ(job.completed(), c.completed) << c.name;
        EXPECT_EQ(job.savedException() != nullptr, c.kept) << c.name;
        EXPECT_NE(logText().find(c.logged), std::string::npos) << c.name;
    }
}

TEST_F(BackgroundJobsTest, KeptExitCarriesItsCode) {
    driver::InstallationThread job([] { throw driver::SystemExit(5); });
    job.do_job();
    try {
        std::rethrow_exception(job.savedException());
    } catch (const driver::SystemExit& exit) {
        EXPECT_EQ(exit.code, 5);
    }
}

TEST_F(BackgroundJobsTest, DestroyingAJobWaitsForItsEnd) {
    bool ended = false;
    {
        driver::InstallationThread job([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ended = true;
        });
        job.start();
    }
    EXPECT_TRUE(ended);
}

TEST_F(BackgroundJobsTest, SelfUpgradeDownloadEndsDoneOrFailedWhateverItThrows) {
    struct Case {
        std::function<void()> download;
        int state;
        std::string message;
        std::string className;
        // A stop that ended the download is left to the main thread, which ends the back end.
        bool stopLeft;
    };
    const Case cases[] = {
        {[] {}, driver::bg_self_upgrade_task::done, "", "", false},
        {[] { throw error(error::repository, 1, 1, 1) << "no such file"; },
         driver::bg_self_upgrade_task::failed, "no such file\n", "repository", false},
        {[] { throw std::bad_alloc(); }, driver::bg_self_upgrade_task::failed, "std::bad_alloc", "internal",
         false},
        {[] { throw 1; }, driver::bg_self_upgrade_task::failed,
         "unexpected exception while downloading the new installer", "internal", false},
        {[] { throw Progress::Interrupted(SIGTERM); }, driver::bg_self_upgrade_task::failed,
         "Interrupted by user", "user", true},
    };
    for (const Case& c : cases) {
        driver::bg_self_upgrade_task task(c.download);
        EXPECT_EQ(task.state(), driver::bg_self_upgrade_task::downloading);
        driver::startSelfUpgradeThread(task);
        while (task.state() == driver::bg_self_upgrade_task::downloading)
            std::this_thread::yield();
        EXPECT_EQ(task.state(), c.state) << c.message;
        EXPECT_EQ(task.message(), c.message);
        EXPECT_EQ(task.errorClass(), c.className);
        EXPECT_EQ(Progress::stopRequested(), c.stopLeft) << c.message;
        Progress::reset();
    }
}

// A load is waited for no longer than asked while it runs; once it has ended, what it threw is there
// for the back end to rethrow.
TEST_F(BackgroundJobsTest, SourceLoadIsWaitedForWithALimitAndKeepsWhatItThrew) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    driver::SourceLoad load([released] {
        released.wait();
        throw error(error::repository, 2, 1, 2) << "source stalled";
    });
    load.start();
    EXPECT_FALSE(load.waitFor(std::chrono::milliseconds(50)));
    EXPECT_FALSE(load.finished());
    release.set_value();
    ASSERT_TRUE(load.waitFor(std::chrono::minutes(1))) << "the load did not end within a minute";
    ASSERT_TRUE(load.failure());
    try {
        std::rethrow_exception(load.failure());
    } catch (const error& failure) {
        EXPECT_EQ(failure.getText(), "source stalled\n");
    }

    driver::SourceLoad clean([] {});
    clean.start();
    ASSERT_TRUE(clean.waitFor(std::chrono::minutes(1))) << "the load did not end within a minute";
    EXPECT_FALSE(clean.failure());
}

TEST_F(BackgroundJobsTest, DestroyingALoadWaitsForItsEnd) {
    bool ended = false;
    {
        driver::SourceLoad load([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ended = true;
        });
        load.start();
    }
    EXPECT_TRUE(ended);
}

// Whether the calling thread keeps each of the stop signals from itself.
bool stopSignalsBlockedHere() {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGHUP) == 1 &&
           sigismember(&mask, SIGTERM) == 1;
}

// Every worker of the web back end leaves the stop signals to the main thread, whose wait for a request
// they must wake.
TEST_F(BackgroundJobsTest, WorkersLeaveTheStopSignalsToTheMainThread) {
    ASSERT_FALSE(stopSignalsBlockedHere());
    const struct {
        const char* worker;
        std::function<void(std::function<void()>)> runOnItsThread;
    } workers[] = {
        {"installation",
         [](std::function<void()> work) {
             driver::InstallationThread job(work);
             driver::startInstallationThread(job);
         }},
        {"source load",
         [](std::function<void()> work) {
             driver::SourceLoad load(work);
             load.start();
         }},
        {"self-upgrade download",
         [](std::function<void()> work) {
             driver::bg_self_upgrade_task task(work);
             driver::startSelfUpgradeThread(task);
         }},
    };
    for (const auto& w : workers) {
        std::atomic<bool> blocked{false};
        // Each waits for its thread's end as it goes.
        w.runOnItsThread([&] { blocked = stopSignalsBlockedHere(); });
        EXPECT_TRUE(blocked) << w.worker;
    }
    EXPECT_FALSE(stopSignalsBlockedHere());
}

} // namespace
