/*
 * Checks that a FunctionTracer, at the debug level of the log file, writes an entry line and then
 * a return or exception line, depending on how its scope was left. Below that level it writes
 * nothing and never calls the callable that describes it. The fixture opens a fresh log file in a
 * temporary directory. logText flushes that log and strips the bracketed prefixes, so the
 * expectations compare only the level and the message.
 */
#include "common/packages/FunctionTracer.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <boost/regex.hpp>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

// Each test case runs in a process of its own, so the process-wide log starts fresh.
class FunctionTracerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // LC_ALL is set before Messages::getLocale runs, so the locale it picks up is C.
        setenv("LC_ALL", "C", 1);
        Log::setFileThreshold(1);
        Messages::getLocale();
        Log::open_file(dir.file("installer.log"), true);
    }

    // Traces one operation that throws when asked, describing it with a count of the calls.
    void traceOperation(bool throws) {
        try {
            // The lambda bumps `described` on each call, so the number in the text counts how
            // often the tracer asked for it. The debug test logs "operation 1" on both entry and
            // return, which shows one call per tracer.
            FunctionTracer trace([this] { return "operation " + std::to_string(++described); });
            if (throws)
                throw std::runtime_error("failed");
        } catch (const std::runtime_error&) {
        }
    }

    std::string logText() const {
        Log::flush();
        // Only a bracket followed by a space is removed, so a prefix goes but the "[operation 1]"
        // before the newline stays.
        return boost::regex_replace(testsupport::readFile(dir.file("installer.log")),
                                    boost::regex("\\[[^]]*\\] "), "");
    }

    testsupport::TempDir dir;
    int described = 0;
};

TEST_F(FunctionTracerTest, DebugLevelLogsEntryAndHowTheOperationIsLeft) {
    Log::setFileThreshold(3);
    traceOperation(false);
    traceOperation(true);
    // A temporary, destroyed at the end of this statement, so its entry and return lines are
    // adjacent.
    FunctionTracer("plain");
    EXPECT_EQ(logText(), "DEBUG: function entry [operation 1]\n"
                         "DEBUG: function return [operation 1]\n"
                         "DEBUG: function entry [operation 2]\n"
                         "DEBUG: function exception [operation 2]\n"
                         "DEBUG: function entry [plain]\n"
                         "DEBUG: function return [plain]\n");
}

TEST_F(FunctionTracerTest, WithoutDebugNothingIsLoggedNorDescribed) {
    Log::setFileThreshold(2);
    traceOperation(false);
    traceOperation(true);
    // Zero proves the description callable is never invoked below the debug level.
    EXPECT_EQ(described, 0);
    EXPECT_EQ(logText(), "");
}

} // namespace
