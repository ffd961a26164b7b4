#include "installer/driver/RunJournal.h"

#include "common/runtime/fileops.h"
#include "tests/support/ErrorFacts.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iterator>
#include <map>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::caught;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// The next run reads back what the interrupted one wrote, names, arguments and paths with blanks,
// quotes, backslashes and line breaks included; the file is root's alone, as it may hold the source's
// password.
TEST(RunJournalTest, NextRunReadsWhatTheInterruptedOneWrote) {
    testsupport::TempDir dir;
    const std::string path = dir.file("state/run-journal");
    RunJournal written(path);
    written.arguments = {"install", "moxel", "--options", "site_title=My \"site\"\nsecond line\\", ""};
    written.source = "https://admin:pw@updates.example/moxel/products.inf3";
    written.releases = {{"moxel", "moxel-18.0.1"}, {"pagewright", "pagewright-2.0"}};
    written.installedVersions = {{"moxel", "17.5.3"}, {"pagewright", ""}};
    written.changes = {
        {"moxel", "web server", false, 2}, {"moxel", "mail", true, 3}, {"moxel", "dns", false}};
    written.parametersFiles = {dir.file("my \"settings\".params"), dir.file("other.params")};
    written.parametersDigests = {{dir.file("other.params"), "0cc175b9c0f1b6a831c399e269772661"}};
    written.enter("post");

    struct stat file;
    ASSERT_EQ(stat(path.c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 07777, 0600u);
    const std::unique_ptr<RunJournal> found = RunJournal::find(path);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->current(), "post");
    EXPECT_FALSE(found->isDue("pkgs"));
    EXPECT_TRUE(found->isDue("examine"));
    EXPECT_EQ(found->arguments, written.arguments);
    EXPECT_EQ(found->source, written.source);
    EXPECT_EQ(found->describeReleases(), "moxel-18.0.1, pagewright-2.0");
    EXPECT_EQ(found->installedVersions, written.installedVersions);
    ASSERT_EQ(found->changes.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(found->changes[i].component, written.changes[i].component);
        EXPECT_EQ(found->changes[i].remove, written.changes[i].remove);
        EXPECT_EQ(found->changes[i].statusFound, written.changes[i].statusFound);
    }
    EXPECT_EQ(found->parametersFiles, written.parametersFiles);
    EXPECT_EQ(found->parametersDigests, written.parametersDigests);
    EXPECT_FALSE(RunJournal::find(dir.file("none")));
}

// A journal cut short at the end of any of its lines, as a file system may leave one after a crash, is
// not read as a whole one with fewer steps or changes.
TEST(RunJournalTest, JournalCutAtAnyLineIsNotRead) {
    testsupport::TempDir dir;
    const std::string path = dir.file("run-journal");
    RunJournal written(path);
    written.arguments = {"install", "moxel"};
    written.source = "http://updates.example/products.inf3";
    written.releases = {{"moxel", "moxel-18.0.1"}};
    written.installedVersions = {{"moxel", ""}};
    written.changes = {{"moxel", "web", false, 1}, {"moxel", "mail", false, 1}};
    written.parametersFiles = {dir.file("moxel.params")};
    written.enter("post");
    const std::string whole = readFile(path);
    ASSERT_TRUE(RunJournal::find(path));

    for (size_t end = whole.find('\n'); end + 1 < whole.size(); end = whole.find('\n', end + 1)) {
        writeFile(path, whole.substr(0, end + 1));
        SCOPED_TRACE(whole.substr(0, end + 1));
        EXPECT_FALSE(caught([&] { RunJournal::find(path); }).text.empty());
    }
}

// A value cannot end or split its line, whatever it holds: a component name from a source that would
// add a line naming another source is written within its own line, and the next run does not take it
// for a name the installer reads from a source (which refuses such names): the journal cannot be read.
TEST(RunJournalTest, NoValueAddsALineOfItsOwn) {
    testsupport::TempDir dir;
    const std::string path = dir.file("run-journal");
    RunJournal written(path);
    written.source = "http://updates.example/products.inf3";
    written.releases = {{"moxel", "moxel-18.0.1"}};
    written.changes = {{"moxel", "web\nsource http://other-host/", false, 1},
                       {"moxel", "web\n[evil] x=y", false, 1}};
    written.enter("pkgs");

    std::vector<std::string> lines;
    ASSERT_TRUE(fileops::read_lines(path, lines));
    // The comment, the format, the stages, the source, the release, two lines for each change and the end.
    EXPECT_EQ(lines.size(), 10u) << readFile(path);
    EXPECT_THAT(readFile(path), Not(HasSubstr("\nsource http://other-host/")));
    EXPECT_THAT(readFile(path), Not(HasSubstr("\n[evil]")));
    EXPECT_THAT(caught([&] { RunJournal::find(path); }).text,
                HasSubstr("unknown line 'install \"moxel\" \"web\\x0asource http://other-host/\"'"));
}

// Journals of earlier versions: the oldest have no format line and their values as they are, the last one
// of a line running to its end, some without the command line, source, installed versions and statuses;
// those of the version before have the line "format 2" and quoted values. Neither has an end line, so that
// one cut at a line boundary cannot be told from a whole one: with stages to do it is not read, lest fewer
// steps or changes be finished with success reported; once its stages are over it is read, for the
// parameters files it names.
TEST(RunJournalTest, JournalOfAnEarlierVersionIsReadOnlyOnceItsStagesAreOver) {
    testsupport::TempDir dir;
    const std::string path = dir.file("run-journal");
    const std::string comment =
        "# An installation in its unsafe phase; the next run finishes it when it was interrupted.\n";
    const std::string unformatted =
        "argument install\nargument --options\nargument site=a b\nargument \n"
        "source https://updates.example/products.inf3\nrelease moxel moxel-18.0.1\n"
        "installed moxel 17.5.3\ninstalled pagewright\ninstall moxel web server\n"
        "status 2 moxel web server\nremove moxel mail\nparameters /usr/local/zeq/my settings\n";
    const std::string versionBefore =
        "argument \"install\"\nargument \"--options\"\nargument \"site=a b\"\nargument \"\"\n"
        "source \"https://updates.example/products.inf3\"\nrelease \"moxel\" \"moxel-18.0.1\"\n"
        "installed \"moxel\" \"17.5.3\"\ninstalled \"pagewright\" \"\"\n"
        "install \"moxel\" \"web server\"\nstatus \"2\" \"moxel\" \"web server\"\n"
        "remove \"moxel\" \"mail\"\nparameters \"/usr/local/zeq/my settings\"\n";
    const struct {
        std::string due;
        std::string over;
    } journals[] = {
        {comment + "stages post patches examine\n" + unformatted, comment + "stages\n" + unformatted},
        {comment + "format 2\nstages \"post\" \"patches\" \"examine\"\n" + versionBefore,
         comment + "format 2\nstages\n" + versionBefore},
    };
    for (const auto& journal : journals) {
        SCOPED_TRACE(journal.due);
        writeFile(path, journal.due);
        EXPECT_THAT(caught([&] { RunJournal::find(path); }).text, HasSubstr("no end line"));

        writeFile(path, journal.over);
        const std::unique_ptr<RunJournal> found = RunJournal::find(path);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->current(), "");
        EXPECT_THAT(found->arguments, ElementsAre("install", "--options", "site=a b", ""));
        EXPECT_EQ(found->source, "https://updates.example/products.inf3");
        EXPECT_EQ(found->describeReleases(), "moxel-18.0.1");
        EXPECT_EQ(found->installedVersions,
                  (std::map<std::string, std::string>{{"moxel", "17.5.3"}, {"pagewright", ""}}));
        ASSERT_EQ(found->changes.size(), 2u);
        EXPECT_EQ(found->changes[0].component, "web server");
        EXPECT_EQ(found->changes[0].statusFound, 2);
        EXPECT_TRUE(found->changes[1].remove);
        EXPECT_EQ(found->changes[1].statusFound, 0);
        EXPECT_THAT(found->parametersFiles, ElementsAre("/usr/local/zeq/my settings"));
    }

    writeFile(path, "# An installation in its unsafe phase.\nstages\nrelease moxel moxel-18.0.1\n"
                    "install moxel web server\n");
    const std::unique_ptr<RunJournal> oldest = RunJournal::find(path);
    ASSERT_TRUE(oldest);
    EXPECT_TRUE(oldest->arguments.empty());
    EXPECT_EQ(oldest->source, "");
    EXPECT_TRUE(oldest->installedVersions.empty());
    ASSERT_EQ(oldest->changes.size(), 1u);
    EXPECT_EQ(oldest->changes[0].component, "web server");
    EXPECT_EQ(oldest->changes[0].statusFound, 0);
}

// A parameters file is the one the run made only with the contents the journal noted: a file whose
// contents were not noted, as journals of earlier versions name theirs, cannot be told from one cut short
// though root's and 0600 still, and is not taken for it.
TEST(RunJournalTest, ParametersFileIsAsMadeOnlyWithTheContentsNoted) {
    testsupport::TempDir dir;
    const std::string path = dir.file("run-journal");
    const std::string settings = dir.file("moxel.params");
    fileops::write_file(settings, "a=\"1\"\nb=\"2\"\n", 0600);
    RunJournal journal(path);
    journal.source = "http://updates.example/products.inf3";
    journal.parametersFiles = {settings};
    journal.enter("pkgs");
    EXPECT_FALSE(RunJournal::find(path)->isParametersFileAsMade(settings));

    journal.noteParametersFiles({settings});
    EXPECT_TRUE(RunJournal::find(path)->isParametersFileAsMade(settings));
    fileops::write_file(settings, "a=\"1\"\n", 0600);
    EXPECT_FALSE(RunJournal::find(path)->isParametersFileAsMade(settings));
}

// The end of the run takes the journal and the parameters files it names, nothing else.
TEST(RunJournalTest, DiscardTakesTheJournalAndItsParametersFiles) {
    testsupport::TempDir dir;
    const std::string path = dir.file("run-journal");
    writeFile(dir.file("left.params"), "a=\"1\"\n");
    writeFile(dir.file("other"), "kept");
    RunJournal journal(path);
    journal.source = "http://updates.example/products.inf3";
    journal.parametersFiles = {dir.file("left.params"), dir.file("never made.params")};
    journal.enter("pkgs");

    RunJournal::find(path)->discard();
    EXPECT_FALSE(fileops::exists(path));
    EXPECT_FALSE(fileops::exists(dir.file("left.params")));
    EXPECT_EQ(readFile(dir.file("other")), "kept");
}

// Once the stages are over, the journal stays for as long as the parameters files it names are
// there, without stages, so that a run killed before their owner removed them leaves them to the next
// one; when the owner has removed them, the journal goes too.
TEST(RunJournalTest, ClosedJournalStaysWhileItsParametersFilesDo) {
    testsupport::TempDir dir;
    const std::string path = dir.file("run-journal");
    const std::string settings = dir.file("moxel.params");
    writeFile(settings, "a=\"1\"\n");
    RunJournal journal(path);
    journal.source = "http://updates.example/products.inf3";
    journal.parametersFiles = {settings};
    journal.enter("examine");

    journal.close();
    const std::unique_ptr<RunJournal> left = RunJournal::find(path);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->current(), "");
    EXPECT_EQ(readFile(settings), "a=\"1\"\n");
    fileops::remove(settings);
    RunJournal::release(path);
    EXPECT_FALSE(fileops::exists(path));

    RunJournal withoutFiles(path);
    withoutFiles.enter("patches");
    withoutFiles.close();
    EXPECT_FALSE(fileops::exists(path));
}

// The journal decides what a root run installs and from where, and which files it removes: only a
// regular file that root owns and no one else may write is read. Anything else at its path is passed
// over as it is, a pipe without waiting for a writer.
TEST(RunJournalTest, JournalThatOthersCouldHaveWrittenIsNotRead) {
    testsupport::TempDir dir;
    const std::string path = dir.file("run-journal");
    const std::string trusted = dir.file("trusted");
    RunJournal written(trusted);
    written.source = "http://updates.example/moxel/products.inf3";
    written.enter("pkgs");
    ASSERT_TRUE(RunJournal::find(trusted));

    const std::function<void()> plant[] = {
        [&] { ASSERT_EQ(chmod(trusted.c_str(), 0620), 0); },
        [&] { ASSERT_EQ(chmod(trusted.c_str(), 0602), 0); },
        [&] { ASSERT_EQ(chown(trusted.c_str(), 1, 0), 0); },
        [&] { ASSERT_EQ(symlink(trusted.c_str(), path.c_str()), 0); },
        [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
        [&] { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); },
    };
    for (size_t i = 0; i < std::size(plant); ++i) {
        SCOPED_TRACE(i);
        fileops::write_file(trusted, readFile(trusted), 0600);
        ASSERT_EQ(chown(trusted.c_str(), 0, 0), 0);
        plant[i]();
        const std::string planted = i < 3 ? trusted : path;
        EXPECT_FALSE(RunJournal::find(planted));
        struct stat st;
        EXPECT_EQ(lstat(planted.c_str(), &st), 0);
        ::remove(path.c_str());
    }
}

// A journal that cannot be understood is not guessed at: reading it raises and names the file. One
// without its line of stages, empty or cut short before it, is not taken for a journal whose stages
// are over; one cut short at the end of any line, or a quoted one without its source, is not taken for
// a whole one; an item noted once that is there twice, such as a second source that a name of an
// earlier version's journal may have added, is not chosen from. A parameters file's digest is one the run
// notes: an empty one would match a file that is gone.
TEST(RunJournalTest, UnreadableJournalIsNotGuessedAt) {
    testsupport::TempDir dir;
    const std::string path = dir.file("run-journal");
    const std::string quoted = "format 2\nstages \"pkgs\"\n";
    const std::string source = "source \"http://updates.example/products.inf3\"\n";
    const std::string ended = "format 3\nstages \"pkgs\"\n" + source;
    const struct {
        std::string content;
        const char* reason;
    } journals[] = {
        {"stages pkgs post\nrelease moxel\n", "unknown line 'release moxel'"},
        {"stages unpack post\n", "unknown line 'stages unpack post'"},
        {"frobnicate\n", "unknown line 'frobnicate'"},
        {"install moxel web\nstatus 12 moxel web\n", "unknown line 'status 12 moxel web'"},
        {"status x moxel web\n", "unknown line"},
        {"stages pkgs\nstatus 1 moxel web\n", "unknown line 'status 1 moxel web'"},
        {"", "no line of stages"},
        {"# An installation in its unsafe phase.\n", "no line of stages"},
        {"stages pkgs\nstages post\n", "a second line of stages"},
        {"stages pkgs\nsource http://updates.example/\ninstall moxel web\nsource http://other-host/\n",
         "a second source"},
        {"stages pkgs\ninstalled moxel 1.0\ninstalled moxel\n", "a second installed version of moxel"},
        {"stages pkgs\nrelease moxel moxel-1.0\nrelease moxel moxel-2.0\n", "a second release of moxel"},
        {quoted + "release \"moxel\" moxel-1.0\n", "unknown line"},
        {quoted + "release \"moxel\"  \"moxel-1.0\"\n", "unknown line"},
        {quoted + "release \"moxel\" \"moxel-1.0\" \n", "unknown line"},
        {quoted + "release \"moxel\" \"moxel-1.0\n", "unknown line"},
        {quoted + "release \"moxel\" \"moxel\\n1.0\"\n", "unknown line"},
        {quoted + "release \"moxel\" \"moxel\t1.0\"\n", "unknown line"},
        {quoted + "release \"moxel\" \"moxel\\x0a1.0\"\n", "unknown line"},
        {quoted + "release \"moxel\"\n", "unknown line"},
        {quoted + "argument \"a\" \"b\"\n", "unknown line"},
        {quoted + "install \"moxel\" \"\"\n", "unknown line"},
        {quoted + "parameters \"/usr/local/zeq/moxel.params\" \"0cc1\" \"x\"\n", "unknown line"},
        {ended + "parameters \"/usr/local/zeq/moxel.params\" \"\"\nend\n", "unknown line"},
        {ended + "parameters \"/usr/local/zeq/moxel.params\" \"0cc175b9c0f1b6a831c399e26977266\"\nend\n",
         "unknown line"},
        {ended + "parameters \"/usr/local/zeq/moxel.params\" \"0CC175B9C0F1B6A831C399E269772661\"\nend\n",
         "unknown line"},
        {quoted + "format 2\n", "unknown line 'format 2'"},
        {quoted + "release \"moxel\" \"moxel-1.0\"\n", "no source"},
        {quoted + source + "release \"moxel\" \"moxel-1.0\"\n", "no end line"},
        {"stages pkgs\nsource http://updates.example/products.inf3\n", "no end line"},
        {"format 3\nstages \"pkgs\"\nsource \"http://updates.example/\\x0aproducts.inf3\"\nend\n",
         "unknown line 'source"},
        {ended + "release \"moxel\" \"moxel-1.0\"\n", "no end line"},
        {ended + "end\nrelease \"moxel\" \"moxel-1.0\"\n", "no end line"},
        {ended + "end\nend\n", "unknown line 'end'"},
        {"format 3\nstages \"pkgs\"\nrelease \"moxel\" \"moxel-1.0\"\nend\n", "no source"},
        {"stages pkgs\nfrob\tx \xe2\x80\xae\n", "unknown line 'frob\\tx \\u202e'"},
        {"stages pkgs\nrelease \xe2\x80\xaemoxel 1\nrelease \xe2\x80\xaemoxel 2\n",
         "a second release of \\u202emoxel"},
    };
    for (const auto& journal : journals) {
        writeFile(path, journal.content);
        const std::string text = caught([&] { RunJournal::find(path); }).text;
        EXPECT_THAT(text, HasSubstr(path)) << journal.content;
        EXPECT_THAT(text, HasSubstr(journal.reason)) << journal.content;
        EXPECT_EQ(text.find("\xe2\x80\xae"), std::string::npos) << text;
    }
}

} // namespace
