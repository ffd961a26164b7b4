/*
 * Exercises ProductInf3FileGuard, which fetches a build description and takes its checksum when
 * made, then on ordinary destruction fetches it again, compares, and logs whether the build
 * changed. SetUp writes two descriptions into the source. Each test builds guards through a
 * FileFetcher on that directory or on a local HTTP server, edits or breaks the file while a guard
 * lives, and then counts phrases in the debug log. A change sets a run-wide flag read by the
 * static isNewBuildAvailable. The tests also pin that failures of the second look never throw,
 * that unwinding skips it, and how it treats the cancel/stop safety mark of Progress.
 */
#include "installer/catalogue/ProductInf3FileGuard.h"

#include "common/runtime/Progress.h"
#include "tests/fixtures/servers/LocalServers.h"
#include "tests/installer/catalogue/CatalogueTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

const char* const description = "moxel/18.0.1/debian-12-x86_64.build.inf3";
// Log phrases counted below; `destroyed` is followed by "changed" or "didn't change".
const char* const destroyed = "ProductInf3FileGuard destroyed. Build ";
const char* const checkFailed = "Error during checking for build updates at download site: ";
const char* const newBuild = "Warning: A new product build is available at the server.";

class ProductInf3FileGuardTest : public cataloguetest::CatalogueTest {
protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        // Later edits change only the version attribute, which is enough to change the checksum.
        put(description, "<build_1 version=\"1\"/>\n");
        // A second description that is never edited, watched by a guard that must not see a change
        // of its own.
        put("pagewright/2.5.0/debian-12-x86_64.build.inf3", "<build_1 version=\"2\"/>\n");
    }

    std::unique_ptr<ProductInf3FileGuard> guard(const std::string& name = description) {
        FileFetcher fetcher(source.path() + "/", target.path());
        return std::make_unique<ProductInf3FileGuard>(fetcher, name);
    }

    // Each search restarts one character after the last match, so overlapping matches count: "aa"
    // is found twice in "aaa".
    size_t count(const std::string& text) const {
        const std::string log = logText();
        size_t found = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++found;
        return found;
    }
};

TEST_F(ProductInf3FileGuardTest, UnchangedFileSaysSo) {
    std::unique_ptr<ProductInf3FileGuard> unchanged = guard();
    // With a local directory as source the guard's local path is the source file itself, not a
    // copy in target.
    EXPECT_EQ(unchanged->getLocalPath(), source.file(description));
    unchanged.reset();
    EXPECT_EQ(count(std::string(destroyed) + "didn't change"), 1u);
    EXPECT_EQ(count(newBuild), 0u);
    EXPECT_FALSE(ProductInf3FileGuard::isNewBuildAvailable());
}

TEST_F(ProductInf3FileGuardTest, ChangedFileWarnsAndMarksTheRun) {
    std::unique_ptr<ProductInf3FileGuard> changed = guard();
    std::unique_ptr<ProductInf3FileGuard> unchanged = guard("pagewright/2.5.0/debian-12-x86_64.build.inf3");
    // The edit comes after both guards took their first checksums, so only `changed` watches a
    // file that now differs.
    put(description, "<build_1 version=\"1.1\"/>\n");

    changed.reset();
    EXPECT_TRUE(ProductInf3FileGuard::isNewBuildAvailable());
    const std::string log = logText();
    // The warning must come first, so the verdict is searched for from the warning's position.
    const size_t warning = log.find(newBuild);
    ASSERT_NE(warning, std::string::npos);
    EXPECT_NE(log.find(std::string(destroyed) + "changed", warning), std::string::npos);

    // The word follows the run's mark, not this guard's own file.
    unchanged.reset();
    // Both guards log "changed" because the word follows the run-wide flag, yet the new-build
    // warning is written only once.
    EXPECT_EQ(count(std::string(destroyed) + "changed"), 2u);
    EXPECT_EQ(count(newBuild), 1u);
}

TEST_F(ProductInf3FileGuardTest, FailuresOfTheSecondLookAreOnlyLogged) {
    std::unique_ptr<ProductInf3FileGuard> gone = guard();
    // With the file removed the second fetch fails; the failure goes to the log with the
    // checkFailed prefix, nothing is thrown, and no verdict line follows.
    ASSERT_EQ(unlink(source.file(description).c_str()), 0);
    EXPECT_NO_THROW(gone.reset());
    EXPECT_EQ(count(checkFailed + ("The file " + source.file(description) + " was not found.")), 1u);
    EXPECT_EQ(count(destroyed), 0u);

    // A file that can no longer be read gives no digest: the user is told, nothing is compared.
    put(description, "<build_1 version=\"1\"/>\n");
    std::unique_ptr<ProductInf3FileGuard> unreadable = guard();
    ASSERT_EQ(unlink(source.file(description).c_str()), 0);
    // The symlink to /proc/self/mem can still be opened, but reading it from its start fails, so
    // the checksum cannot be taken.
    ASSERT_EQ(symlink("/proc/self/mem", source.file(description).c_str()), 0);
    unreadable.reset();
    EXPECT_EQ(count("Failed to calculate a checksum for the file " + source.file(description)), 1u);
    EXPECT_EQ(count(destroyed), 0u);
    EXPECT_FALSE(ProductInf3FileGuard::isNewBuildAvailable());
}

TEST_F(ProductInf3FileGuardTest, FileThatCannotBeReadMakesNoGuard) {
    ASSERT_EQ(unlink(source.file(description).c_str()), 0);
    ASSERT_EQ(symlink("/proc/self/mem", source.file(description).c_str()), 0);
    try {
        // The first checksum is taken on construction, so an unreadable file raises a system-class
        // error and no guard is returned; a missing file raises too.
        guard();
        ADD_FAILURE() << "a guard was made";
    } catch (const error& e) {
        EXPECT_EQ(e.getClass(), error::system);
        EXPECT_EQ(e.getText(),
                  "Unable to calculate the MD5 checksum for the file " + source.file(description) + ".\n");
    }
    EXPECT_THROW(guard("moxel/absent.build.inf3"), error);
}

TEST_F(ProductInf3FileGuardTest, NoLookWhileAnExceptionPropagates) {
    try {
        // The guard dies during unwinding after its file changed; no verdict and an unset flag
        // show that the second look was skipped.
        std::unique_ptr<ProductInf3FileGuard> unwound = guard();
        put(description, "<build_1 version=\"1.1\"/>\n");
        throw std::runtime_error("installation failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(count(destroyed), 0u);
    EXPECT_FALSE(ProductInf3FileGuard::isNewBuildAvailable());
}

TEST_F(ProductInf3FileGuardTest, SecondLookIsSafeFromStopsAndLeavesTheRunStoppable) {
    // A guard destroyed at once still makes the full second look.
    guard().reset();
    const std::string log = logText();
    // The second look sits between an unsafe mark and a safe mark, and the safe one must follow in
    // the log.
    const size_t unsafe = log.find("DEBUG: Mark cancel/stop operation as unsafe");
    ASSERT_NE(unsafe, std::string::npos);
    EXPECT_NE(log.find("DEBUG: Mark cancel/stop operation as safe", unsafe), std::string::npos);
    // After that pair a pending SIGHUP may stop the run, so the guard left no unsafe mark behind.
    Progress::setTermination(SIGHUP);
    EXPECT_TRUE(Progress::mayStopNow());
}

TEST_F(ProductInf3FileGuardTest, InsideAnInstallationTheInstallationStaysUnsafe) {
    std::unique_ptr<ProductInf3FileGuard> inner = guard();
    // Stands for an installation already running around the guard's destruction.
    Progress::markUnsafe();
    inner.reset();
    // The guard's own unsafe mark fails inside the open section; this is logged as an internal
    // error of the check, located in Progress, and no comparison is made.
    EXPECT_EQ(count(std::string(checkFailed) + "An internal error occured"), 1u);
    EXPECT_NE(logText().find("common/Progress, line 328."), std::string::npos);
    EXPECT_EQ(count(destroyed), 0u);

    // The stop command's SIGHUP must still wait for the end of the installation.
    Progress::setTermination(SIGHUP);
    // The guard must not close the outer section: the stop waits until the outer markSafe.
    EXPECT_FALSE(Progress::mayStopNow());
    Progress::markSafe();
    EXPECT_TRUE(Progress::mayStopNow());
}

TEST_F(ProductInf3FileGuardTest, ServedFileIsFetchedAgain) {
    // Proxy variables are cleared so the fetch goes straight to the local server.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        unsetenv(name);
    testservers::HttpServer http(source.path());
    FileFetcher fetcher(http.url(), target.path());
    auto served = std::make_unique<ProductInf3FileGuard>(fetcher, description);
    EXPECT_EQ(testsupport::readFile(served->getLocalPath()), "<build_1 version=\"1\"/>\n");
    // Over HTTP the description is downloaded into target, so the local path is a copy and not the
    // source file.
    EXPECT_NE(served->getLocalPath(), source.file(description));

    // The server serves the edited source, so the second fetch gets new content and the flag is
    // set.
    put(description, "<build_1 version=\"1.1\"/>\n");
    served.reset();
    EXPECT_TRUE(ProductInf3FileGuard::isNewBuildAvailable());
    EXPECT_EQ(count(std::string(destroyed) + "changed"), 1u);
}

} // namespace
