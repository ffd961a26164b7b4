/*
 * Tests progress reporting through the System V shared-memory segment under ProgressShm::key: the
 * installer writes its ProgressStatus record, and other processes read it. Progress::stage and
 * Progress::step fill the stage and step fields and log them, and fail and finish set the end
 * marks and the error text. A ProgressShm held by one party makes writers wait. The later cases
 * cover stop handling: setTermination records a signal, checkTermination throws a
 * Progress::Interrupted carrying it, requestCancel reports a new signal once, and markUnsafe,
 * markSafe and StopsHeld decide when a recorded signal takes effect.
 */
#include "common/runtime/Lock.h"
#include "common/runtime/Log.h"
#include "common/runtime/Progress.h"
#include "common/runtime/ProgressShm.h"
#include "common/runtime/error.h"
#include "common/runtime/exec.h"
#include "tests/common/runtime/RuntimeTestSupport.h"
#include "tests/support/ForkedChild.h"
#include "tests/support/TempDir.h"

#include <boost/exception_ptr.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::ForkedChild;

namespace {

class ProgressSandboxTest : public runtimetest::LoggingTest {
protected:
    // Each case starts without a status segment, as the first one in a new sandbox does.
    void SetUp() override {
        LoggingTest::SetUp();
        Log::setFileThreshold(3);
        // Size 0 with no flags only finds an existing segment under the key and never creates one;
        // IPC_RMID then marks it for removal.
        const int left = shmget(ProgressShm::key, 0, 0);
        if (left != -1) {
            ASSERT_EQ(shmctl(left, IPC_RMID, nullptr), 0);
        }
    }

    // A copy of the record as another reader would see it now.
    static std::unique_ptr<ProgressStatus> snapshot() {
        // The assignment copies the whole record while a ProgressShm is held, so later writes do
        // not change the snapshot.
        auto copy = std::make_unique<ProgressStatus>();
        ProgressShm shm;
        *copy = *shm.data();
        return copy;
    }

    // Returns the signal carried by a Progress::Interrupted thrown from action, or -1 when action
    // returns normally; any other exception passes through to the test.
    static int caughtSignal(const std::function<void()>& action) {
        try {
            action();
        } catch (const Progress::Interrupted& interrupted) {
            return interrupted.signal;
        }
        return -1;
    }
};

TEST_F(ProgressSandboxTest, StagesAndSteps) {
    const char* const ids[] = {"init", "prep", "resolv", "download", "inst"};
    const char* const titles[] = {"Moxel Installer was started", "Preparing the system", "Resolving package",
                                  "Downloading packages", "Applying changes to the system"};
    // Stages 0 to 4 take their identifier and title from a fixed table, and stage_n stays 4, the
    // number of the last stage.
    for (uint32_t n = 0; n <= 4; ++n) {
        Progress::stage(n, 0);
        auto record = snapshot();
        EXPECT_EQ(record->stage, n);
        EXPECT_EQ(record->stage_n, 4u);
        EXPECT_STREQ(record->stage_id, ids[n]);
        EXPECT_STREQ(record->stage_title, titles[n]);
    }

    // Stage 1 announces 3 steps, but five are made. The log shows 3/3 for the third and 5/5 for
    // the fifth, so step_n follows the step number once it passes the announced count.
    Progress::stage(1, 3);
    for (int i = 1; i <= 5; ++i)
        Progress::step("id" + std::to_string(i), "text" + std::to_string(i));
    auto record = snapshot();
    EXPECT_EQ(record->step, 5u);
    EXPECT_EQ(record->step_n, 5u);
    EXPECT_STREQ(record->step_id, "id5");
    EXPECT_STREQ(record->step_title, "text5");
    EXPECT_THAT(logText(), HasSubstr("Progress::stage: --- 1/4 (3 steps) Preparing the system\n"));
    EXPECT_THAT(logText(), HasSubstr("Progress::step: 3/3 text3\n"));
    EXPECT_THAT(logText(), HasSubstr("Progress::step: 5/5 text5\n"));
}

// An out-of-range stage number is stored as given, while stage_id and stage_title keep those of
// stage 3, the last known stage. The step fields start over with step_n taken from the call, and
// the finished and failed marks are cleared, but the error text stays.
TEST_F(ProgressSandboxTest, UnknownStageKeepsTheLastIdentifierButClearsTheMarks) {
    Progress::stage(3, 2);
    Progress::step("fetch", "Downloading");
    Progress::fail("it broke");
    Progress::stage(7, 1);
    auto record = snapshot();
    EXPECT_EQ(record->stage, 7u);
    EXPECT_STREQ(record->stage_id, "download");
    EXPECT_STREQ(record->stage_title, "Downloading packages");
    EXPECT_EQ(record->step, 0u);
    EXPECT_EQ(record->step_n, 1u);
    EXPECT_STREQ(record->step_id, "");
    EXPECT_STREQ(record->step_title, "");
    EXPECT_EQ(record->finished, 0);
    EXPECT_EQ(record->failed, 0);
    EXPECT_STREQ(record->error_text, "it broke");
}

TEST_F(ProgressSandboxTest, FailAndFinish) {
    // Texts longer than their fields are cut: the 10000-character error keeps 8095 characters, and
    // further on a step id keeps 79 and a title 4095. The 79 agree with the offsets below, where
    // step_id has the 80 bytes from 4192 to 4272, one of them left for the terminating zero.
    Progress::fail(std::string(10000, 'e'));
    auto record = snapshot();
    EXPECT_EQ(record->finished, 1);
    EXPECT_EQ(record->failed, 1);
    EXPECT_EQ(std::string(record->error_text), std::string(8095, 'e'));

    // finish leaves finished set but clears failed.
    Progress::finish();
    record = snapshot();
    EXPECT_EQ(record->finished, 1);
    EXPECT_EQ(record->failed, 0);

    // Long step texts are cut the same way.
    Progress::stage(0, 1);
    Progress::step(std::string(200, 'i'), std::string(5000, 't'));
    record = snapshot();
    EXPECT_EQ(std::string(record->step_id), std::string(79, 'i'));
    EXPECT_EQ(std::string(record->step_title), std::string(4095, 't'));
}

// Another installer process (the status query) reads the record by key and offsets alone.
TEST_F(ProgressSandboxTest, RecordWrittenByOneProcessIsReadByAnother) {
    // The writer runs in a separate process, so the record can reach the reader only through the
    // segment.
    ForkedChild writer([](ForkedChild&) {
        Progress::stage(2, 10);
        Progress::step("resolve", "Resolving dependencies");
        Progress::fail("boom");
        return 0;
    });
    ASSERT_EQ(writer.wait(), 0);

    ForkedChild reader([](ForkedChild&) {
        // Asking for the exact size fails if the segment is smaller, so a size change shows as
        // return code 1. Code 2 means attaching failed, and 3 means a wrong value.
        const int id = shmget(ProgressShm::key, 20564, 0);
        if (id == -1)
            return 1;
        const char* raw = static_cast<const char*>(shmat(id, nullptr, SHM_RDONLY));
        if (raw == reinterpret_cast<const char*>(-1))
            return 2;
        auto u32 = [raw](size_t offset) {
            uint32_t value;
            memcpy(&value, raw + offset, sizeof value);
            return value;
        };
        // The fixed offsets hold what the writer put there: stage 2 at 0 and the stage count 4 at
        // 4, and stage 2's identifier at 8. Step 1 of 10 sits at 4184 and 4188, with the step's
        // identifier at 4192 and title at 4272. The finished and failed marks are at 8368 and
        // 8369, and the error text starts at 8370.
        const bool ok = u32(0) == 2 && u32(4) == 4 && std::string(raw + 8) == "resolv" && u32(4184) == 1 &&
                        u32(4188) == 10 && std::string(raw + 4192) == "resolve" &&
                        std::string(raw + 4272) == "Resolving dependencies" && raw[8368] == 1 &&
                        raw[8369] == 1 && std::string(raw + 8370) == "boom" && raw[16466] == 0;
        return ok ? 0 : 3;
    });
    EXPECT_EQ(reader.wait(), 0);

    // The segment outlives its writers, with the key, size and permissions other tools expect.
    bool found = false;
    // ipcs -m prints each segment's key, id, owner, permissions and size in that column order,
    // which is how the words are read. The segment is still listed after both children have
    // exited.
    for (const std::string& line : exec::get_output_lines("ipcs", "-m")) {
        std::istringstream words(line);
        std::string key, id, owner, perms, bytes;
        words >> key >> id >> owner >> perms >> bytes;
        if (key == "0x0004e7b0") {
            found = true;
            EXPECT_EQ(perms, "600");
            EXPECT_EQ(bytes, "20564");
        }
    }
    EXPECT_TRUE(found);
}

// A status query holding the record makes the writer wait, not skip or tear the record.
TEST_F(ProgressSandboxTest, WriterWaitsForAReaderInAnotherProcess) {
    // The segment and the record exist before the child attaches.
    Progress::stage(0, 1);
    ForkedChild reader([](ForkedChild& self) {
        // Holding this ProgressShm is what blocks the parent's write until the child returns.
        ProgressShm shm;
        self.tellParent();
        self.waitForParent();
        return 0;
    });
    ASSERT_TRUE(reader.waitForChild());
    const auto started = std::chrono::steady_clock::now();
    // The child is released from another thread because the main thread is blocked in step until
    // then. The 250 ms bound leaves room for timer slack below the 300 ms wait.
    std::thread release([&reader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        reader.tellChild();
    });
    Progress::step("s", "waited");
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
    release.join();
    EXPECT_EQ(reader.wait(), 0);
    // The step was written once the reader let go, not skipped.
    EXPECT_STREQ(snapshot()->step_title, "waited");
}

// A segment under the key that another user made, or that others may attach, is neither read nor
// written: another one of our own takes its place.
TEST_F(ProgressSandboxTest, ForeignSegmentIsReplaced) {
    // Creates a segment of the record's size that others may attach, gives it to uid 65534 and
    // writes into it through its own attachment.
    const int foreign = shmget(ProgressShm::key, sizeof(ProgressStatus), IPC_CREAT | 0666);
    ASSERT_NE(foreign, -1);
    shmid_ds info;
    ASSERT_EQ(shmctl(foreign, IPC_STAT, &info), 0);
    info.shm_perm.uid = 65534;
    ASSERT_EQ(shmctl(foreign, IPC_SET, &info), 0);
    auto* seen = static_cast<ProgressStatus*>(shmat(foreign, nullptr, 0));
    ASSERT_NE(seen, reinterpret_cast<ProgressStatus*>(-1));
    ProgressShm::setText(seen->step_title, "forged");

    Progress::stage(1, 1);
    Progress::step("s", "written by the installer");
    // The foreign segment keeps its own text, still reached through seen. The installer's step
    // went into a new segment owned by uid 0 with mode 0600, which the key now finds.
    EXPECT_STREQ(seen->step_title, "forged");
    EXPECT_STREQ(snapshot()->step_title, "written by the installer");
    const int own = shmget(ProgressShm::key, 0, 0);
    ASSERT_NE(own, -1);
    EXPECT_NE(own, foreign);
    ASSERT_EQ(shmctl(own, IPC_STAT, &info), 0);
    EXPECT_EQ(info.shm_perm.uid, 0u);
    EXPECT_EQ(info.shm_perm.mode & 0777, 0600u);
    shmdt(seen);
}

TEST_F(ProgressSandboxTest, WithoutSharedMemoryProgressStaysInTheProcess) {
    // A segment of another size under the key makes the record unavailable.
    const int foreign = shmget(ProgressShm::key, 100, IPC_CREAT | 0600);
    ASSERT_NE(foreign, -1);
    // stage and step go on without throwing, and the error about the segment goes to stderr.
    // snapshot then sees the values kept in this process, while the foreign segment keeps its 100
    // bytes.
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(Progress::stage(2, 1));
    EXPECT_NO_THROW(Progress::step("s", "local"));
    Progress::finish();
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_THAT(console, HasSubstr("Error: Can't create/access to shm segment: "));
    EXPECT_THAT(console, HasSubstr("Remove status reporter feature will unavailable.\n"));
    auto record = snapshot();
    EXPECT_EQ(record->stage, 2u);
    EXPECT_STREQ(record->step_title, "local");
    EXPECT_EQ(record->finished, 1);
    shmid_ds info;
    ASSERT_EQ(shmctl(foreign, IPC_STAT, &info), 0);
    EXPECT_EQ(info.shm_segsz, 100u);
}

TEST_F(ProgressSandboxTest, HangupWaitsForTheEndOfAnUnsafePhase) {
    // While unsafe, a recorded SIGHUP neither throws nor counts as a cancel request; it takes
    // effect at the first check after markSafe.
    Progress::markUnsafe();
    Progress::setTermination(SIGHUP);
    EXPECT_NO_THROW(Progress::checkTermination());
    EXPECT_FALSE(Progress::requestCancel());
    Progress::markSafe();
    EXPECT_EQ(caughtSignal(Progress::checkTermination), SIGHUP);
    EXPECT_TRUE(Progress::wasInterrupted());
    EXPECT_THAT(logText(), HasSubstr("DEBUG: Mark cancel/stop operation as unsafe\n"));
}

TEST_F(ProgressSandboxTest, CommandsStartedInAnUnsafePhaseOutliveAHangup) {
    // The shell sends SIGHUP to itself through $$. Outside an unsafe phase it dies before echoing
    // and the call throws error. Inside one the hangup does not stop it, and after markSafe it
    // dies again.
    const std::string hangUpOnItself = "kill -HUP $$; echo survived";
    EXPECT_THROW(exec::get_output_lines(hangUpOnItself, ""), error);
    Progress::markUnsafe();
    EXPECT_THAT(exec::get_output_lines(hangUpOnItself, ""), ElementsAre("survived"));
    Progress::markSafe();
    EXPECT_THROW(exec::get_output_lines(hangUpOnItself, ""), error);
}

TEST_F(ProgressSandboxTest, TerminationStopsAnUnsafePhase) {
    // Unlike SIGHUP, SIGTERM is not held back by the unsafe phase. Stopping marks the record
    // finished and failed with the cancel message and logs the signal number, 15 for SIGTERM.
    Progress::stage(4, 3);
    Progress::markUnsafe();
    Progress::setTermination(SIGTERM);
    EXPECT_EQ(caughtSignal(Progress::checkTermination), SIGTERM);
    auto record = snapshot();
    EXPECT_EQ(record->finished, 1);
    EXPECT_EQ(record->failed, 1);
    EXPECT_EQ(record->error_text, Progress::getCanceledMessage());
    EXPECT_EQ(Progress::getCanceledMessage(), "Interrupted by user");
    EXPECT_THAT(logText(),
                HasSubstr("Moxel Installer process has received termination signal and will stop working "
                          "(signal number 15).\n"));
    // Nothing more to stop.
    EXPECT_NO_THROW(Progress::checkTermination());
}

TEST_F(ProgressSandboxTest, MarkUnsafeTwiceIsAnInternalError) {
    // A second markUnsafe without markSafe in between throws an error with the class and location
    // text the test expects.
    Progress::markUnsafe();
    try {
        Progress::markUnsafe();
        FAIL() << "no error";
    } catch (const error& e) {
        EXPECT_EQ(e.getClass(), 3);
        EXPECT_THAT(e.getText(), HasSubstr("common/Progress, line 328"));
    }
}

TEST_F(ProgressSandboxTest, RequestCancelAnswersOncePerSignal) {
    // requestCancel reports each recorded signal once: true just after SIGINT, false on the next
    // call, and false for a second SIGINT before the first has stopped anything. After
    // checkTermination has thrown, a new SIGTERM clears wasInterrupted and is reported afresh.
    EXPECT_FALSE(Progress::requestCancel());
    Progress::setTermination(SIGINT);
    EXPECT_TRUE(Progress::requestCancel());
    EXPECT_FALSE(Progress::requestCancel());
    Progress::setTermination(SIGINT);
    EXPECT_FALSE(Progress::requestCancel());
    EXPECT_EQ(caughtSignal(Progress::checkTermination), SIGINT);
    EXPECT_FALSE(Progress::requestCancel());
    Progress::setTermination(SIGTERM);
    EXPECT_FALSE(Progress::wasInterrupted());
    EXPECT_TRUE(Progress::requestCancel());
}

// A signal arriving while the cancel itself unwinds the stack is not a new request.
TEST_F(ProgressSandboxTest, SignalDuringTheCancelsUnwindingIsIgnored) {
    struct SignalOnUnwind {
        // Records SIGTERM from the destructor, which runs while the Interrupted thrown by
        // checkTermination unwinds the stack.
        ~SignalOnUnwind() { Progress::setTermination(SIGTERM); }
    };
    Progress::setTermination(SIGINT);
    EXPECT_EQ(caughtSignal([] {
                  SignalOnUnwind guard;
                  Progress::checkTermination();
              }),
              SIGINT);
    // The SIGTERM from the unwinding left no trace, since the run still counts as interrupted;
    // only the SIGTERM recorded afterwards starts a new request and throws.
    EXPECT_TRUE(Progress::wasInterrupted());
    Progress::setTermination(SIGTERM);
    EXPECT_FALSE(Progress::wasInterrupted());
    EXPECT_EQ(caughtSignal(Progress::checkTermination), SIGTERM);
}

// The taking back of a cancelled run holds stops: a second signal is dropped, and one recorded before the
// hold stops nothing until it ends.
TEST_F(ProgressSandboxTest, HeldStopsLetTheTakingBackOfACancelEnd) {
    // The first SIGINT is thrown before any hold. Inside the first hold a second SIGINT is
    // dropped, so it neither shows as requested nor throws, during the hold or after it. A SIGTERM
    // recorded before the second hold waits through it and throws once the hold is over.
    Progress::setTermination(SIGINT);
    EXPECT_EQ(caughtSignal(Progress::checkTermination), SIGINT);
    {
        const Progress::StopsHeld held;
        Progress::setTermination(SIGINT);
        EXPECT_FALSE(Progress::stopRequested());
        EXPECT_FALSE(Progress::requestCancel());
        EXPECT_NO_THROW(Progress::checkTermination());
    }
    EXPECT_NO_THROW(Progress::checkTermination());
    Progress::setTermination(SIGTERM);
    {
        const Progress::StopsHeld held;
        EXPECT_FALSE(Progress::requestCancel());
        EXPECT_NO_THROW(Progress::checkTermination());
    }
    EXPECT_EQ(caughtSignal(Progress::checkTermination), SIGTERM);
}

// The web mode runs the installation on a worker thread and rethrows its cancel on the main thread.
TEST_F(ProgressSandboxTest, InterruptedCanBeCarriedToAnotherThread) {
    // caughtSignal reports SIGTERM only if the exception captured on the worker is still a
    // Progress::Interrupted with its signal after boost rethrows it on this thread.
    Progress::setTermination(SIGTERM);
    boost::exception_ptr carried;
    std::thread worker([&carried] {
        try {
            Progress::checkTermination();
        } catch (...) {
            carried = boost::current_exception();
        }
    });
    worker.join();
    ASSERT_TRUE(carried);
    EXPECT_EQ(caughtSignal([&carried] { boost::rethrow_exception(carried); }), SIGTERM);
}

// A real signal through a handler that does nothing but record it.
TEST_F(ProgressSandboxTest, HandlerRecordsARealSignal) {
    // raise delivers the signal to the calling thread before it returns, so the handler has
    // already recorded SIGTERM when the check runs.
    struct sigaction action = {};
    action.sa_handler = Progress::setTermination;
    sigaction(SIGTERM, &action, nullptr);
    raise(SIGTERM);
    EXPECT_EQ(caughtSignal(Progress::checkTermination), SIGTERM);
}

} // namespace
