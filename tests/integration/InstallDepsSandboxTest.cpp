// scripts/install-deps while another apt or dpkg holds a lock it needs, as a fresh machine's daily apt
// job does at boot. The sandbox's apt has no sources, so the script only checks what is installed.

#include "common/runtime/util.h"
#include "tests/integration/AptTestSupport.h"
#include "tests/support/Deadline.h"
#include "tests/support/ForkedChild.h"
#include "tests/support/ShellCommands.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

using ::testing::HasSubstr;

namespace {

const std::string script = std::string(MOXEL_SOURCE_DIR) + "/scripts/install-deps";

// Holds the lock on `path` as apt and dpkg take theirs until the parent lets it go.
testsupport::ForkedChild lockHolder(const std::string& path) {
    return testsupport::ForkedChild([path](testsupport::ForkedChild& self) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
        if (fd == -1 || lockf(fd, F_LOCK, 0) != 0)
            return 1;
        self.tellParent();
        self.waitForParent();
        return 0;
    });
}

class InstallDepsSandboxTest : public ::testing::Test {
protected:
    void SetUp() override { apttest::forgetHostApt(); }

    // Starts the script with `environment` before it; its exit code comes when it ends.
    std::future<int> start(const std::string& environment) {
        const std::string command = environment + " " + util::shell_quote(script) + " >" + dir.file("out") +
                                    " 2>" + dir.file("err") + " </dev/null";
        return std::async(std::launch::async, [command] {
            const int status = testsupport::runCommand(command, std::chrono::minutes(3));
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        });
    }

    std::string errors() const { return testsupport::readFile(dir.file("err")); }

    testsupport::TempDir dir;
};

TEST_F(InstallDepsSandboxTest, WaitsWhileAnotherAptHoldsItsLock) {
    // apt-get update stops at the lock of the lists, apt-get install at dpkg's.
    for (const char* lock : {"/var/lib/apt/lists/lock", "/var/lib/dpkg/lock-frontend"}) {
        SCOPED_TRACE(lock);
        // Made first, so that the holder lets the lock go before a failed case waits for the script.
        std::future<int> run;
        testsupport::ForkedChild holder = lockHolder(lock);
        ASSERT_TRUE(holder.waitForChild());
        run = start("");
        EXPECT_EQ(run.wait_for(std::chrono::seconds(5)), std::future_status::timeout)
            << "the script ended while the lock was held:\n"
            << errors();
        holder.tellChild();
        EXPECT_EQ(holder.wait(), 0);
        ASSERT_EQ(run.wait_for(std::chrono::minutes(3)), std::future_status::ready)
            << testsupport::Deadline(std::chrono::minutes(3)).missed("the script to end");
        EXPECT_EQ(run.get(), 0) << errors();
    }
}

TEST_F(InstallDepsSandboxTest, GivesUpAtTheDeadlineOfItsWait) {
    std::future<int> run;
    testsupport::ForkedChild holder = lockHolder("/var/lib/apt/lists/lock");
    ASSERT_TRUE(holder.waitForChild());
    run = start("MOXEL_APT_LOCK_WAIT=2");
    ASSERT_EQ(run.wait_for(std::chrono::minutes(1)), std::future_status::ready)
        << testsupport::Deadline(std::chrono::minutes(1)).missed("the script to give up");
    EXPECT_NE(run.get(), 0);
    EXPECT_THAT(errors(), HasSubstr("E: Could not get lock /var/lib/apt/lists/lock"));
    holder.tellChild();
}

} // namespace
