/*
 * Tests Package::createFromCache, which reads one record of "T:value" lines, ended by an "X:"
 * line, from a FILE and adds the lines it consumes to a caller's counter. The fixture writes the
 * text to a temporary file, opens it and reads it, and failure() captures the error thrown for a
 * bad record. One parameterised suite pairs malformed records with the first line of their error.
 * Another reads the same records through stdio buffers of several sizes and through a pipe,
 * showing they parse alike and leave the stream just past each record.
 */
#include "common/packages/DebPackage.h"
#include "common/packages/DebVersion.h"
#include "common/packages/DependencyFile.h"
#include "common/packages/DependencyLogical.h"
#include "common/packages/Package.h"
#include "common/packages/RPMPackage.h"
#include "common/runtime/Log.h"
#include "common/runtime/error.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <vector>

using ::testing::HasSubstr;
using namespace std::string_literals;

namespace {

// The first lines of the errors of records that are not well formed.
const char* const multiTag = "Incorrectly formatted package description: a single-value field occurs twice.";
const char* const notAField =
    "Incorrectly formatted package description: a line is not in the field format or is out of place.";
const char* const shortLine =
    "Incorrectly formatted package description:\none of the lines is too short to be a description.";
const char* const noVersion = "Incorrectly formatted package description: the package version is missing.";
const char* const noEnd =
    "Incorrectly formatted package description: the description ends without its closing X line.";
const char* const endAfterProvide =
    "Incorrectly formatted package description: the description ends right after a provided capability.";
const char* const notANumber = "Invalid number format.";

// Deleter for the unique_ptr, so a stream is closed whenever `file` is reset or the fixture goes
// away.
struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};

class PackageCacheReaderTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("LC_ALL", "C", 1); }

    // Each call rewrites the same file, and reset closes the previous stream, so only one stream
    // is open at a time.
    FILE* open(const std::string& content) {
        testsupport::writeFile(dir.file("cache"), content);
        file.reset(fopen(dir.file("cache").c_str(), "re"));
        return file.get();
    }
    std::unique_ptr<Package> read(const std::string& content) {
        // The counter is shared and never reset here, so it accumulates across reads unless a test
        // zeroes it.
        return Package::createFromCache(open(content), &lines);
    }
    // The error of reading the content as one record.
    error failure(const std::string& content) {
        // Returns the caught error. If nothing is thrown, it records a failure and returns a
        // default error so the caller's checks still run.
        try {
            read(content);
        } catch (const error& e) {
            return e;
        }
        ADD_FAILURE() << "record accepted:\n" << content;
        return error();
    }
    void openLog() {
        Log::setFileThreshold(2);
        // A fresh log file per test, so log() reads only what this test wrote.
        Log::open_file(dir.file("log"), true);
    }
    std::string log() const { return testsupport::readFile(dir.file("log")); }

    testsupport::TempDir dir;
    std::unique_ptr<FILE, FileCloser> file;
    int lines = 0;
};

TEST_F(PackageCacheReaderTest, ReadsAnInstalledRpmRecord) {
    // The record is followed by "F:next", which the reader must leave unread.
    auto p = read("F:x-1.0-1.noarch.rpm\nN:x\nE:(none)\nV:1.0\nL:1\nA:noarch\nX:\nF:next\n");
    ASSERT_NE(dynamic_cast<RPMPackage*>(p.get()), nullptr);
    EXPECT_STREQ(p->getName().c_str(), "x");
    // V and L combine into "1.0-1", and "(none)" in E means no epoch.
    EXPECT_EQ(p->getVersion().toString(), "1.0-1");
    EXPECT_FALSE(p->getVersion().hasEpoch);
    EXPECT_STREQ(p->getArch().c_str(), "noarch");
    EXPECT_EQ(p->getFileName(), "x-1.0-1.noarch.rpm");
    EXPECT_EQ(p->getType(), 'n');
    EXPECT_EQ(p->getSource(), nullptr);
    // Seven lines of the record; the following line is not counted.
    EXPECT_EQ(lines, 7);
    // The file is left just after the 'X' line.
    EXPECT_EQ(fgetc(file.get()), 'F');
}

TEST_F(PackageCacheReaderTest, DefaultsForMissingTags) {
    auto p = read("V:1.0\nL:1\nX:\n");
    EXPECT_STREQ(p->getName().c_str(), "nameless");
    EXPECT_STREQ(p->getArch().c_str(), "all");
    // The file name is built from the name, V and L: N:x, V:1.0, L:1 gives
    // dummy_filename_x-1.0-1.rpm.
    EXPECT_EQ(p->getFileName(), "dummy_filename_nameless-1.0-1.rpm");

    auto q = read("N:x\nV:1.0\nL:1\nX:\n");
    EXPECT_EQ(q->getFileName(), "dummy_filename_x-1.0-1.rpm");
}

TEST_F(PackageCacheReaderTest, DebFileNameGivesDebianVersion) {
    // A ".deb" file name selects a DebPackage with a DebVersion, and E:1, V:2.0~rc1, L:3 print as
    // "1:2.0~rc1-3".
    auto p = read("F:x_installed.deb\nN:x\nE:1\nV:2.0~rc1\nL:3\nA:amd64\nX:\n");
    ASSERT_NE(dynamic_cast<DebPackage*>(p.get()), nullptr);
    const Version& version = p->getVersion();
    EXPECT_EQ(typeid(version), typeid(DebVersion));
    EXPECT_EQ(p->getVersion().toString(), "1:2.0~rc1-3");
}

TEST_F(PackageCacheReaderTest, FileFactsAndWhiteSpace) {
    auto p = read("  # produced by a query\n"
                  "N:   x  \n"
                  "V:1.0\n"
                  "f:1700000001\nB:1700000000\ns:4096\nS:ignored\n"
                  "M:00112233445566778899aabbccddeeff\n"
                  "X:\n");
    // Leading blanks and the comment line are skipped, and the value is trimmed to "x".
    EXPECT_STREQ(p->getName().c_str(), "x");
    EXPECT_EQ(p->getInstallTime(), 1700000001);
    EXPECT_EQ(p->getBuildTime(), 1700000000);
    EXPECT_EQ(p->getSize(), 4096);
    EXPECT_EQ(p->getMd5()[15], 0xff);
    // Nine counts the comment line as well as the eight lines of the record.
    EXPECT_EQ(lines, 9);
}

TEST_F(PackageCacheReaderTest, DependencyLines) {
    auto p = read("N:x\nV:1\n"
                  "R:rpmlib(CompressedFileNames) <= 3.0.4-1\nR:libc.so.6()(64bit)\nR:/bin/sh\n"
                  "P:x = 1\n"
                  "P:/usr/bin/x\nm:33261\n5:0123456789abcdef0123456789abcdef\n"
                  "P:/usr/bin/y\nm:41471\n5:x\n"
                  "C:x-old < 1\nO:x-older\nX:\n");
    // Three R lines give two requirements; index 1 is the /bin/sh file entry.
    ASSERT_EQ(p->getRequires().size(), 2u);
    EXPECT_EQ(p->getRequire(1)->getKind(), Dependency::FILE_ENTRY);
    ASSERT_EQ(p->getProvides().size(), 3u);
    EXPECT_EQ(p->getProvide(0)->getKind(), Dependency::LOGICAL_ENTRY);
    EXPECT_EQ(p->getProvide(0)->getMaster(), p.get());

    auto file = static_pointer_cast<DependencyFile>(p->getProvide(1));
    EXPECT_EQ(file->getMode(), 33261);
    EXPECT_EQ(DependencyFile::fileType(file->getMode()), DependencyFile::REGULAR);
    EXPECT_EQ(file->getDigestText(), "0123456789abcdef0123456789abcdef");

    // For a mode that fileType reports as SYMLINK, the 5: line holds the link target "x" instead
    // of a digest.
    auto link = static_pointer_cast<DependencyFile>(p->getProvide(2));
    EXPECT_EQ(DependencyFile::fileType(link->getMode()), DependencyFile::SYMLINK);
    EXPECT_STREQ(link->getLink().c_str(), "x");
    EXPECT_EQ(p->getConflict(0)->getName(), "x-old");
    EXPECT_EQ(p->getObsolete(0)->getName(), "x-older");
}

TEST_F(PackageCacheReaderTest, DigestLineAloneMakesAFileEntryWhateverTheText) {
    // A 5: line right after a P line makes a file entry even without a path or an m line, and the
    // mode stays 0.
    auto p = read("N:x\nV:1\nP:not-a-path\n5:0123456789abcdef0123456789abcdef\nX:\n");
    auto entry = p->getProvide(0);
    ASSERT_EQ(entry->getKind(), Dependency::FILE_ENTRY);
    EXPECT_EQ(static_pointer_cast<DependencyFile>(entry)->getMode(), 0);
}

TEST_F(PackageCacheReaderTest, CommentEndsAProvideAndAStrayModeLineIsOnlyWarnedAbout) {
    openLog();
    // The comment ends the provide, so it stays logical. The m line that follows and the unknown Q
    // tag are only logged as warnings, not errors.
    auto p = read("N:x\nV:1\nP:/usr/bin/x\n# note\nm:33261\nQ:1\nX:\n");
    ASSERT_EQ(p->getProvides().size(), 1u);
    EXPECT_EQ(p->getProvide(0)->getKind(), Dependency::LOGICAL_ENTRY);
    EXPECT_THAT(log(), HasSubstr("Warning: unknow tag in cache, whole line is: m:33261'"));
    EXPECT_THAT(log(), HasSubstr("Warning: unknow tag in cache, whole line is: Q:1'"));
}

TEST_F(PackageCacheReaderTest, EmptyValueMayBeGivenAgain) {
    // An empty value does not count as an occurrence, unlike the two named values in the
    // DoubleName case below.
    auto p = read("N:\nN:x\nV:1\nX:\n");
    EXPECT_STREQ(p->getName().c_str(), "x");
}

struct BadRecord {
    const char* name;
    const char* content;
    const char* firstLine; // of the error
};

class PackageCacheReaderErrorTest : public PackageCacheReaderTest,
                                    public ::testing::WithParamInterface<BadRecord> {};

TEST_P(PackageCacheReaderErrorTest, FailsWithTheExpectedText) {
    const BadRecord& c = GetParam();
    // Each error has at least two lines: the explanation first and the input line reached last.
    error e = failure(c.content);
    ASSERT_GE(e.getLines().size(), 2u);
    EXPECT_EQ(e.getLines().front(), c.firstLine);
    EXPECT_THAT(e.getLines().back(), HasSubstr("Error in Package::createFromCache: input line  "));
    EXPECT_NE(e.getClass(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Records, PackageCacheReaderErrorTest,
    ::testing::Values(BadRecord{"DoubleName", "N:x\nN:y\nV:1\nX:\n", multiTag},
                      BadRecord{"SingleAfterMulti", "N:x\nV:1\nR:y\nL:1\nX:\n", notAField},
                      BadRecord{"NoColon", "N:x\nV1\nX:\n", notAField},
                      BadRecord{"EmptyLineInside", "N:x\n\nV:1\nX:\n", shortLine},
                      BadRecord{"OnlyNone", "N:x\n(none)\nV:1\nX:\n", shortLine},
                      BadRecord{"NoVersion", "N:x\nE:1\nR:y\nX:\n", noVersion},
                      BadRecord{"NoEnd", "N:x\nV:1\nR:y\n", noEnd},
                      BadRecord{"EndAfterProvide", "N:x\nV:1\nP:y", endAfterProvide},
                      BadRecord{"EndAfterMode", "N:x\nV:1\nP:/y\nm:33188\n", endAfterProvide},
                      BadRecord{"BadNumber", "N:x\nV:1\ns:12k\nX:\n", notANumber},
                      BadRecord{"BadMode", "N:x\nV:1\nP:/y\nm:0x1\nX:\n", notANumber},
                      BadRecord{"BadDigest", "N:x\nV:1\nM:abc\nX:\n", "MD5 string size is not 32- 3 abc"},
                      BadRecord{"BadFileDigest", "N:x\nV:1\nP:/y\nm:33188\n5:abc\nX:\n",
                                "MD5 string size is not 32- 3 abc"},
                      BadRecord{"UnknownFileKind", "F:x.tgz\nN:x\nV:1\nX:\n",
                                "Unable to create package object from file x.tgz"}),
    [](const ::testing::TestParamInfo<BadRecord>& info) { return info.param.name; });

// Lines that only restate a file's mode keep no memory, so the limit is all that ends such a record.
TEST_F(PackageCacheReaderTest, ARecordStopsAtThreeMillionLines) {
    // Each record is N, V, P, the mode lines and X, so it is modeLines + 4 lines long.
    auto record = [](int modeLines) {
        std::string text = "N:x\nV:1\nP:/f\n";
        for (int i = 0; i < modeLines; ++i)
            text += "m:1\n";
        return text + "X:\n";
    };
    // 2999996 mode lines make 3000000 lines, which is accepted.
    EXPECT_NO_THROW(read(record(2999996)));
    lines = 0;
    error e = failure(record(2999997));
    ASSERT_FALSE(e.getLines().empty());
    EXPECT_EQ(e.getLines().front(), noEnd);
    EXPECT_THAT(e.getLines().back(), HasSubstr("input line  3000001: X:"));
}

TEST_F(PackageCacheReaderTest, ErrorNamesTheLineItStoppedAt) {
    error e = failure("N:x\nV:1\nR:y\nL:1\nX:\n");
    // "L:1" is the fourth line. The message has two spaces before the number.
    EXPECT_EQ(e.getLines().back(), "Error in Package::createFromCache: input line  4: L:1");
    EXPECT_EQ(e.getClass(), error::repository);
    EXPECT_EQ(e.getRepeat(), 1);
    EXPECT_EQ(e.getSystemState(), 1);
    EXPECT_EQ(e.getSupport(), 3);
}

TEST_F(PackageCacheReaderTest, FailuresAreLoggedAsTheFormatSays) {
    openLog();
    failure("N:x\nN:y\nV:1\nX:\n");
    failure("N:x\nV:1\nR:y\nL:1\nX:\n");
    failure("N:x\nE:1\nR:y\nX:\n");
    failure("N:x\nV:1\n");
    std::string written = log();
    EXPECT_THAT(written, HasSubstr("Invalid cache format: tag 'N' occured twice, second in 'N:y'"));
    EXPECT_THAT(written,
                HasSubstr("Invalid cache format: multi-occured fields mixed with single-occured fields"));
    // The counter was not reset, so this logged line number includes the 2 lines the first record
    // consumed up to N:y: 2 + 4 = 6.
    EXPECT_THAT(written, HasSubstr("Error in Package::createFromCache: input line  6:L:1"));
    // The record without a version logs the fields it had read.
    EXPECT_THAT(written, HasSubstr(" 'E=1' 'N=x'"));
    EXPECT_THAT(written, HasSubstr("createFromCache(): package must terminated with 'X'"));
}

TEST_F(PackageCacheReaderTest, EmptyProvideIsAnInternalError) {
    error e = failure("N:x\nV:1\nP:\nX:\n");
    // An empty P value fails as an internal error, not as a format error.
    EXPECT_THAT(e.getText(), HasSubstr("common/DependencyLogical, line 30."));
    EXPECT_EQ(e.getClass(), error::internal);
}

TEST_F(PackageCacheReaderTest, OverlongLinesAreReadInPieces) {
    std::string longRequire = "R:" + std::string(1100, 'a') + "\n";
    // The line is read in pieces, and the leftover piece has no tag, so it is not a field. The
    // count of 4 is N, V and the two pieces.
    error e = failure("N:x\nV:1\n" + longRequire + "X:\n");
    EXPECT_EQ(e.getLines().front(), notAField);
    EXPECT_EQ(lines, 4);

    // A piece that happens to look like a tag line is taken as one.
    std::string cut = "R:" + std::string(1020, 'b') + "C:late\n";
    auto p = read("N:x\nV:1\n" + cut + "X:\n");
    ASSERT_EQ(p->getRequires().size(), 1u);
    EXPECT_EQ(p->getRequire(0)->getName().size(), 1020u);
    EXPECT_EQ(p->getConflict(0)->getName(), "late");
}

TEST_F(PackageCacheReaderTest, ConsecutiveRecordsShareTheLineCounter) {
    FILE* f = open("N:a\nV:1\nX:\nN:b\nV:2\nX:\n");
    auto a = Package::createFromCache(f, &lines);
    auto b = Package::createFromCache(f, &lines);
    EXPECT_STREQ(a->getName().c_str(), "a");
    EXPECT_STREQ(b->getName().c_str(), "b");
    // The second record continues the count from 3 to 6.
    EXPECT_EQ(lines, 6);
}

// How the text reaches the reader: a file with a buffer of the given size (0 for the default), or a
// pipe, where nothing read ahead can be given back.
struct Stream {
    const char* name;
    size_t bufferSize;
    bool pipe;
};

class PackageCacheStreamTest : public PackageCacheReaderTest, public ::testing::WithParamInterface<Stream> {
protected:
    // Closed while its buffer is there.
    void TearDown() override { file.reset(); }

    FILE* openAs(const Stream& stream, const std::string& content) {
        if (stream.pipe)
            return openPipe(content);
        FILE* f = open(content);
        if (stream.bufferSize > 0) {
            buffer.resize(stream.bufferSize);
            // setvbuf must come before any read, which holds because open has only just opened the
            // stream.
            setvbuf(f, buffer.data(), _IOFBF, buffer.size());
        }
        return f;
    }
    // The content fits the pipe, so it is written whole before reading.
    FILE* openPipe(const std::string& content) {
        int ends[2];
        EXPECT_EQ(pipe(ends), 0);
        EXPECT_EQ(write(ends[1], content.data(), content.size()), static_cast<ssize_t>(content.size()));
        // The write end is closed, so the reader sees end of file after the content instead of
        // blocking.
        close(ends[1]);
        file.reset(fdopen(ends[0], "r"));
        return file.get();
    }

    std::vector<char> buffer;
};

// Many file entries, so that the record spans refills of any buffer, with a line cut into pieces,
// a NUL that ends its line and a "(none)".
std::string bigRecord(const std::string& name) {
    // The `s` literal keeps the NUL and what follows it. The reader ends the line at the NUL, so
    // the arch is "noarch".
    std::string text = "N:" + name + "\nE:(none)\nV:1\n" + "A:noarch\0ignored\n"s +
                       "R:" + std::string(1020, 'r') + "C:late\n";
    for (int i = 0; i < 100; ++i)
        text += "P:/usr/share/" + name + "/file" + std::to_string(i) +
                "\nm:33188\n5:0123456789abcdef0123456789abcdef\n";
    return text + "X:\n";
}

TEST_P(PackageCacheStreamTest, RecordsReadAlikeAndLeaveTheRestToOthers) {
    FILE* f = openAs(GetParam(), bigRecord("a") + "\n  # between\n" + bigRecord("b") + "rest of the text\n");
    for (const char* name : {"a", "b"}) {
        if (*name == 'b') {
            // The reader stopped right after a's X line, so the blank line before the comment is
            // still in the stream.
            EXPECT_EQ(fgetc(f), '\n');
        }
        auto p = Package::createFromCache(f, &lines);
        EXPECT_STREQ(p->getName().c_str(), name);
        EXPECT_EQ(p->getVersion().toString(), "1");
        EXPECT_STREQ(p->getArch().c_str(), "noarch");
        ASSERT_EQ(p->getRequires().size(), 1u);
        EXPECT_EQ(p->getRequire(0)->getName(), std::string(1020, 'r'));
        EXPECT_EQ(p->getConflict(0)->getName(), "late");
        ASSERT_EQ(p->getProvides().size(), 100u);
        auto last = static_pointer_cast<DependencyFile>(p->getProvide(99));
        EXPECT_EQ(last->getName(), std::string("/usr/share/") + name + "/file99");
        EXPECT_EQ(last->getDigestText(), "0123456789abcdef0123456789abcdef");
    }
    // Each record is N, E, V, A, the two pieces of the cut R line, 300 file lines and X, which
    // makes 307. The comment line is read by the second call.
    EXPECT_EQ(lines, 2 * 307 + 1) << "307 lines a record and the comment";
    char rest[64];
    // Even through a pipe, nothing after b's X line was consumed.
    ASSERT_NE(fgets(rest, sizeof rest, f), nullptr);
    EXPECT_STREQ(rest, "rest of the text\n");
}

TEST_P(PackageCacheStreamTest, AnEndInsideARecordNamesTheLastLine) {
    const struct {
        const char* content;
        const char* firstLine;
        const char* lastLine;
    } cases[] = {
        {"N:x\nV:1\nP:/y\nm:33188\n", endAfterProvide, "4: m:33188"},
        {"N:x\nV:1\nR:y\n# end\n", noEnd, "4: R:y"},
    };
    for (const auto& c : cases) {
        lines = 0;
        try {
            Package::createFromCache(openAs(GetParam(), c.content), &lines);
            ADD_FAILURE() << "record accepted:\n" << c.content;
        } catch (const error& e) {
            EXPECT_EQ(e.getLines().front(), c.firstLine);
            EXPECT_EQ(e.getLines().back(),
                      std::string("Error in Package::createFromCache: input line  ") + c.lastLine);
        }
    }
}

// Buffers smaller than a line, just under a piece, exactly one 1022-character piece, and a pipe,
// which cannot give back anything read ahead.
INSTANTIATE_TEST_SUITE_P(Streams, PackageCacheStreamTest,
                         ::testing::Values(Stream{"DefaultBuffer", 0, false}, Stream{"OneByte", 1, false},
                                           Stream{"SevenBytes", 7, false},
                                           Stream{"LessThanAPiece", 1000, false},
                                           Stream{"OnePiece", 1022, false}, Stream{"Pipe", 0, true}),
                         [](const ::testing::TestParamInfo<Stream>& info) { return info.param.name; });

} // namespace
