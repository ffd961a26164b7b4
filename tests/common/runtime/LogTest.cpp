#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/error.h"
#include "common/runtime/exec.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/regex.hpp>

#include <csignal>
#include <cstdlib>

#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::readFile;

namespace {

const char* const timestamp_pattern = "\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{6}\\] ";

// A value that counts how often it is formatted.
struct Counted {
    int* formatted;
};

std::ostream& operator<<(std::ostream& out, const Counted& value) {
    ++*value.formatted;
    return out << "counted";
}

// Each test case runs in a process of its own, so the process-wide log starts fresh.
class LogTest : public ::testing::Test {
protected:
    // The message table logs when it is created; create it first, with that line kept out of the file.
    void SetUp() override {
        setenv("LC_ALL", "C", 1);
        Log::setFileThreshold(1);
        Messages::getLocale();
        Log::setFileThreshold(2);
    }

    std::string logPath() const { return dir.file("installer.log"); }
    void openLog(bool truncate = true) { Log::open_file(logPath(), truncate); }
    // The file without its time stamps, after what is buffered is written out.
    std::string logText() const {
        Log::flush();
        return boost::regex_replace(readFile(logPath()), boost::regex(timestamp_pattern), "");
    }

    testsupport::TempDir dir;
};

TEST_F(LogTest, TimestampFormat) {
    EXPECT_TRUE(boost::regex_match(Log::timestamp(), boost::regex(timestamp_pattern))) << Log::timestamp();
}

TEST_F(LogTest, EmptyTextIsWrittenAsTilde) {
    openLog();
    Log::stream(2, true) << "";
    Log::stream(2, true) << std::string();
    EXPECT_EQ(logText(), "~empty\n~empty\n");
}

TEST_F(LogTest, ValuesAreFormattedAsText) {
    openLog();
    Log::stream(2, true) << "n=" << 42 << " u=" << 7u << " b=" << true << " c=" << 'x' << std::endl;
    EXPECT_EQ(logText(), "n=42 u=7 b=true c=x\n\n");
}

TEST_F(LogTest, LevelsReachTheSinksByThreshold) {
    openLog();
    testing::internal::CaptureStderr();
    Log::stream(0, true) << "zero";
    Log::stream(1, true) << "one";
    Log::stream(2, true) << "two";
    Log::stream(3, true) << "three";
    const std::string console = testing::internal::GetCapturedStderr();

    EXPECT_EQ(console, "zero\n");
    EXPECT_EQ(Log::getReport(), "zero\none\n");
    EXPECT_EQ(logText(), "zero\none\ntwo\n");
}

// Source and proxy locations may carry a user and a password; no log keeps them.
TEST_F(LogTest, UrlCredentialsNeverReachTheLog) {
    openLog();
    const struct {
        const char* text;
        const char* logged;
    } cases[] = {
        {"get ftp://moxel:secret@127.0.0.1:2121/pool/a.rpm", "get ftp://********@127.0.0.1:2121/pool/a.rpm"},
        {"'http://user@host/' and https://u:p%40ss@h", "'http://********@host/' and https://********@h"},
        {"http://host/path?mail=a@b.c", "http://host/path?mail=a@b.c"},
        {"mail me@example.com, see file:///x@y", "mail me@example.com, see file:///x@y"},
    };
    std::string expected;
    for (const auto& c : cases) {
        Log::stream(2, true) << c.text;
        expected += std::string(c.logged) + "\n";
    }
    const char raw[] = "curl http://a:b@h/x\n";
    Log::stream(2, Log::no_newline).write(raw, sizeof raw - 1);
    expected += "curl http://********@h/x\n";
    EXPECT_EQ(logText(), expected);
}

// A URL may reach the log in pieces: those of one statement, statements that continue a line, raw
// output written in parts. Every sink but the console, which shows each piece at once, masks the line.
TEST_F(LogTest, UrlCredentialsAreMaskedInTheWholeLineWhateverPiecesItCameIn) {
    openLog();
    Log::setStderrThreshold(-1);
    Log::ConsoleMessages capture;
    Log::stream(0, true) << "get http://moxel:" << std::string("secret") << "@127.0.0.1/a";
    Log::stream(2, false) << "fetch ftp://mirror:sec";
    Log::stream(2, true) << "ret@127.0.0.1/b";
    const std::string first = "curl http://user:se", second = "cret@127.0.0.1/c\n";
    Log::stream(2, Log::no_newline).write(first.data(), static_cast<int>(first.size()));
    Log::stream(2, Log::no_newline).write(second.data(), static_cast<int>(second.size()));

    EXPECT_EQ(logText(), "get http://********@127.0.0.1/a\nfetch ftp://********@127.0.0.1/b\n"
                         "curl http://********@127.0.0.1/c\n");
    EXPECT_EQ(Log::getReport(), "get http://********@127.0.0.1/a\n");
    EXPECT_EQ(capture.get_messages(), "get http://********@127.0.0.1/a\n");
}

// A text of the source on the console (a release name in a notice, a progress line) cannot drive the
// terminal.
TEST_F(LogTest, ConsoleShowsTextsWithoutControlCharacters) {
    openLog();
    Log::setConsoleMode(true);
    testing::internal::CaptureStderr();
    Log::stream(0, true) << "Installing \x1b]0;title\x07\x1b[31mMoxel\xff";
    Log::stream(0, Log::progress_line) << "\x1b[2J12%";
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_EQ(console, "Installing ]0;title[31mMoxel?\n[2J12%\b\b\b\b\b\b");
}

TEST_F(LogTest, DebugThresholdLetsLevelThreeIntoTheFile) {
    openLog();
    Log::setFileThreshold(3);
    Log::stream(3, true) << "DEBUG: detail";
    EXPECT_EQ(logText(), "DEBUG: detail\n");
}

TEST_F(LogTest, SilentConsoleThreshold) {
    Log::setStderrThreshold(-1);
    testing::internal::CaptureStderr();
    Log::stream(0, true) << "hidden";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(LogTest, TextBeforeOpeningIsWrittenFirstWithItsTimestamps) {
    testsupport::writeFile(logPath(), "earlier run\n");
    Log::stream(2, true) << "before open";
    Log::stream(3, true) << "debug before open";
    openLog(false);
    Log::stream(2, true) << "after open";

    const std::string content = readFile(logPath());
    EXPECT_TRUE(
        boost::regex_match(content, boost::regex(std::string("earlier run\\n") + timestamp_pattern +
                                                 "before open\\n" + timestamp_pattern + "after open\\n")))
        << content;
    EXPECT_EQ(Log::get_file_name(), logPath());
}

TEST_F(LogTest, TruncateDropsEarlierContent) {
    testsupport::writeFile(logPath(), "earlier run\n");
    openLog(true);
    Log::stream(2, true) << "fresh";
    EXPECT_EQ(logText(), "fresh\n");
}

// A log file that cannot take more (a full disk) loses its text but never stops or stalls the program.
TEST_F(LogTest, FullDiskDropsTheTextAndTheProgramGoesOn) {
    Log::open_file("/dev/full", false);
    Log::stream(2, true) << std::string(200000, 'x');
    Log::stream(1, true) << "still reported";
    Log::flush();
    EXPECT_EQ(Log::getReport(), "still reported\n");
    openLog();
    Log::stream(2, true) << "after";
    EXPECT_EQ(logText(), "after\n");
}

TEST_F(LogTest, ContinuedStatementGivesOneLineWithOneTimestamp) {
    openLog();
    Log::stream(2, false) << "Reading... ";
    Log::stream(2, true) << "done";
    const std::string content = readFile(logPath());
    EXPECT_TRUE(boost::regex_match(content,
                                   boost::regex(std::string(timestamp_pattern) + "Reading\\.\\.\\. done\\n")))
        << content;
}

TEST_F(LogTest, ProgressLinesOverwriteEachOtherOnTheConsoleOnly) {
    openLog();
    Log::setConsoleMode(true);
    testing::internal::CaptureStderr();
    Log::stream(0, Log::progress_line) << "0123456789";
    Log::stream(0, Log::progress_line) << "abcd";
    const std::string console = testing::internal::GetCapturedStderr();

    EXPECT_EQ(console,
              "0123456789" + std::string(10, '\b') + "abcd" + std::string(6, ' ') + std::string(10, '\b'));
    EXPECT_EQ(readFile(logPath()), "");
}

TEST_F(LogTest, ProgressLineWithoutConsoleModeIsDropped) {
    openLog();
    testing::internal::CaptureStderr();
    Log::stream(0, Log::progress_line) << "hidden";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(readFile(logPath()), "");
}

TEST_F(LogTest, LoggedProgressLineIsALineInTheFile) {
    openLog();
    Log::setConsoleMode(true);
    testing::internal::CaptureStderr();
    Log::stream(0, Log::progress_line_logged) << "50%";
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_EQ(console, "50%" + std::string(3, '\b'));
    EXPECT_EQ(logText(), "50%\n");
}

TEST_F(LogTest, LoggedProgressLineActsAsALineWhenTheLocaleCannotBeDrawn) {
    struct Case {
        const char* locale;
        bool console_mode;
    };
    const Case cases[] = {{"en_US", false}, {"ja_JP", true}};
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        {
            // The message table is fixed by the first lookup, so each case runs in a child process.
            pid_t child = fork();
            if (child == 0) {
                Messages::setLocale(c.locale);
                Log::setConsoleMode(c.console_mode);
                Log::stream(0, Log::progress_line_logged) << "50%";
                _exit(0);
            }
            int status = 0;
            waitpid(child, &status, 0);
        }
        const std::string console = testing::internal::GetCapturedStderr();
        EXPECT_THAT(console, HasSubstr("50%\n")) << c.locale;
        EXPECT_THAT(console, Not(HasSubstr("\b"))) << c.locale;
    }
}

TEST_F(LogTest, ResolverDepthMarksOnlyTheStartOfWrittenLines) {
    openLog();
    Log::setResolverDepth(2);
    Log::stream(2, false) << "continued ";
    Log::stream(2, true) << "line";
    Log::stream(3, true) << "dropped debug";
    {
        Log::stream outer(2, true);
        outer << "outer ";
        Log::stream(2, false) << "inner";
    }
    Log::setResolverDepth(1);
    Log::stream(2, true) << "shallower";
    EXPECT_EQ(logText(), "##continued line\n##outer inner\n#shallower\n");
    // Every line starts with its time stamp.
    Log::flush();
    const std::string raw = readFile(logPath());
    EXPECT_TRUE(boost::regex_match(raw, boost::regex("(" + std::string(timestamp_pattern) + "#*[^#\n]*\n)*")))
        << raw;
    EXPECT_EQ(Log::getResolverDepth(), 1);
}

// One statement of many lines: each line has its own time stamp and depth marks, and a level no sink
// takes neither writes nor formats anything.
TEST_F(LogTest, StatementOfManyLinesPrefixesEachLine) {
    int formatted = 0;
    openLog();
    Log::setResolverDepth(1);
    {
        Log::stream out(2, true);
        out << "first";
        out.nextLine() << "second";
        out.nextLine() << "third";
    }
    {
        Log::stream dropped(3, true);
        dropped << Counted{&formatted};
        dropped.nextLine() << "dropped";
    }
    Log::setResolverDepth(0);
    EXPECT_EQ(logText(), "#first\n#second\n#third\n");
    EXPECT_EQ(formatted, 0);
    const std::string raw = readFile(logPath());
    EXPECT_TRUE(boost::regex_match(raw, boost::regex("(" + std::string(timestamp_pattern) + "#[a-z]+\n){3}")))
        << raw;
}

// A process killed right after logging leaves its complete lines and its errors in the file.
TEST_F(LogTest, LinesAndErrorsReachTheFileBeforeTheProcessDies) {
    struct Case {
        int level;
        bool newline;
        const char* text;
    };
    const Case cases[] = {{2, true, "information line"}, {1, false, "error without line end"}};
    for (const Case& c : cases) {
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            openLog();
            Log::stream(2, false) << "open line ";
            Log::stream(c.level, c.newline) << c.text;
            raise(SIGKILL);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_THAT(logText(), HasSubstr(std::string("open line ") + c.text)) << c.text;
    }
}

// Inside the resolver lines are gathered; an error writes out everything at once, in a process
// killed right after too, and so does leaving the resolver or ending the process.
TEST_F(LogTest, ResolverLinesReachTheFileOnErrorsWhenTheResolverIsLeftAndAtTheEnd) {
    enum End { error_then_kill, leave_then_kill, exit_inside };
    for (const End end : {error_then_kill, leave_then_kill, exit_inside}) {
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            openLog();
            Log::setResolverDepth(1);
            Log::stream(2, true) << "trial line";
            if (end == error_then_kill)
                Log::stream(1, true) << "error line";
            if (end == leave_then_kill)
                Log::setResolverDepth(0);
            if (end == exit_inside)
                exit(0);
            raise(SIGKILL);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_THAT(logText(), HasSubstr("#trial line\n")) << end;
    }
}

// Inside the resolver, a command sees every line logged before it, and a forked child that logs
// does not write the parent's earlier lines a second time.
TEST_F(LogTest, CommandsSeeEarlierLinesAndForkedChildrenDoNotRepeatThem) {
    openLog();
    Log::setResolverDepth(1);
    Log::stream(2, true) << "before the command";
    EXPECT_THAT(exec::get_output_lines("cat", logPath()),
                testing::Contains(HasSubstr("#before the command")));

    Log::stream(2, true) << "before the fork";
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        Log::stream(1, true) << "child error";
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    Log::stream(2, true) << "after the fork";
    EXPECT_EQ(logText(), "#before the command\n#before the fork\n#child error\n#after the fork\n");
}

TEST_F(LogTest, RawOutputKeepsBytesOnConsoleAndDropsThemFromTheFile) {
    openLog();
    const std::string raw = "esc \x1b[1m bold, caf\xc3\xa9\n";
    testing::internal::CaptureStderr();
    {
        Log::stream line(0, false);
        line.write(raw.data(), static_cast<int>(raw.size()));
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), raw);
    EXPECT_EQ(logText(), "esc [1m bold, caf\n");
}

TEST_F(LogTest, CaptureNeedsAnOpenLogFile) {
    EXPECT_THROW(Log::ConsoleMessages(), error);
}

TEST_F(LogTest, CaptureReturnsConsoleLevelTextAndNewLines) {
    openLog();
    Log::setStderrThreshold(-1);
    Log::ConsoleMessages capture;
    Log::stream(0, true) << "first";
    Log::stream(2, true) << "file only";
    Log::stream(0, false) << "partial";

    EXPECT_EQ(capture.get_new_lines(), "first\n");
    EXPECT_EQ(capture.get_new_lines(), "");
    Log::stream(0, true) << " line";
    EXPECT_EQ(capture.get_new_lines(), "partial line\n");
    EXPECT_EQ(capture.get_messages(), "first\npartial line\n");
}

TEST_F(LogTest, CaptureWithoutNewLineDoesNotAdvance) {
    openLog();
    Log::setStderrThreshold(-1);
    Log::ConsoleMessages capture;
    Log::stream(0, false) << "no line end";
    EXPECT_EQ(capture.get_new_lines(), "");
    Log::stream(0, true) << ".";
    EXPECT_EQ(capture.get_new_lines(), "no line end.\n");
}

TEST_F(LogTest, CaptureMessagesAreLimited) {
    openLog();
    Log::setStderrThreshold(-1);
    Log::ConsoleMessages capture;
    Log::stream(0, false) << std::string(300000, 'x');
    EXPECT_EQ(capture.get_messages().size(), 262144u);
}

TEST_F(LogTest, CaptureLogStartsAtALineBreakNearTheCut) {
    openLog();
    Log::stream(2, true) << "before the capture";
    Log::ConsoleMessages capture;
    for (int i = 0; i < 50; ++i)
        Log::stream(2, true) << std::string(60, 'a' + i % 26);

    const std::string tail = capture.get_log(1000);
    EXPECT_LE(tail.size(), 1000u);
    EXPECT_GT(tail.size(), 700u);
    EXPECT_TRUE(boost::regex_search(tail, boost::regex(std::string("\\A") + timestamp_pattern))) << tail;
    EXPECT_THAT(tail, Not(HasSubstr("before the capture")));
    EXPECT_EQ(tail.back(), '\n');

    const std::string whole = capture.get_log(1 << 20);
    EXPECT_THAT(whole, Not(HasSubstr("before the capture")));
    EXPECT_EQ(whole.substr(whole.size() - tail.size()), tail);
}

} // namespace

namespace {

// The open-file flags of the descriptor that refers to path, or -1.
long openFlagsOf(const std::string& path) {
    for (const auto& entry : boost::filesystem::directory_iterator("/proc/self/fd")) {
        boost::system::error_code ignored;
        if (boost::filesystem::read_symlink(entry.path(), ignored).string() != path)
            continue;
        std::istringstream info(readFile("/proc/self/fdinfo/" + entry.path().filename().string()));
        for (std::string field; info >> field;)
            if (field == "flags:") {
                std::string octal;
                info >> octal;
                return std::stol(octal, nullptr, 8);
            }
    }
    return -1;
}

TEST_F(LogTest, LogFileIsNotInheritedByCommands) {
    openLog();
    const long flags = openFlagsOf(logPath());
    ASSERT_NE(flags, -1);
    EXPECT_TRUE(flags & O_CLOEXEC);
}

} // namespace
