#include "installer/driver/RunJournal.h"

#include "common/runtime/fileops.h"
#include "tests/support/ErrorFacts.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::caught;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// The next run reads back what the interrupted one wrote, names and paths with blanks included.
TEST(RunJournalTest, NextRunReadsWhatTheInterruptedOneWrote) {
    testsupport::TempDir dir;
    const std::string path = dir.file("state/run-journal");
    RunJournal written(path);
    written.releases = {{"moxel", "moxel-18.0.1"}, {"pagewright", "pagewright-2.0"}};
    written.changes = {{"moxel", "web server", false}, {"moxel", "mail", true}};
    written.parametersFiles = {dir.file("my settings.params")};
    written.enter("post");

    const std::unique_ptr<RunJournal> found = RunJournal::find(path);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->current(), "post");
    EXPECT_FALSE(found->isDue("pkgs"));
    EXPECT_TRUE(found->isDue("examine"));
    EXPECT_EQ(found->describeReleases(), "moxel-18.0.1, pagewright-2.0");
    ASSERT_EQ(found->changes.size(), 2u);
    EXPECT_EQ(found->changes[0].component, "web server");
    EXPECT_FALSE(found->changes[0].remove);
    EXPECT_EQ(found->changes[1].component, "mail");
    EXPECT_TRUE(found->changes[1].remove);
    EXPECT_THAT(found->parametersFiles, ElementsAre(dir.file("my settings.params")));
    EXPECT_FALSE(RunJournal::find(dir.file("none")));
}

// The end of the run takes the journal and the parameters files it names, nothing else.
TEST(RunJournalTest, DiscardTakesTheJournalAndItsParametersFiles) {
    testsupport::TempDir dir;
    const std::string path = dir.file("run-journal");
    writeFile(dir.file("left.params"), "a=\"1\"\n");
    writeFile(dir.file("other"), "kept");
    RunJournal journal(path);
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

// A journal that cannot be understood is not guessed at: the run stops and names the file.
TEST(RunJournalTest, UnreadableJournalStopsTheRun) {
    testsupport::TempDir dir;
    const std::string path = dir.file("run-journal");
    for (const char* content :
         {"stages pkgs post\nrelease moxel\n", "stages unpack post\n", "frobnicate\n"}) {
        writeFile(path, content);
        EXPECT_THAT(caught([&] { RunJournal::find(path); }).text, HasSubstr(path)) << content;
    }
}

} // namespace
