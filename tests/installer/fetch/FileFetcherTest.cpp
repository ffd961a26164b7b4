/*
 * Tests of FileFetcher, which resolves a name against a source and returns the path of the file to
 * use. A local directory's files are returned in place. Network files are downloaded to name.tmp,
 * checked against an optional MD5, and only then moved over the destination, so an earlier copy
 * survives any failure. The fixture records the retry countdown, builds a pool holding the random
 * blob and its checksum, and offers failure() to capture a fetch's error. Other tests pin down
 * path-safety rules, size limits, subdirectory offsets, reuse of earlier copies and progress
 * counting.
 */
#include "installer/fetch/FileFetcher.h"

#include "common/runtime/md5rep.h"
#include "common/runtime/tinybind.h"
#include "installer/fetch/http_error.h"
#include "tests/installer/fetch/DownloadTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using downloadtest::requestsFor;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testservers::HttpServer;
using testsupport::exists;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Returns true only for a readable directory whose entries are exactly "." and "..". A missing
// path gives false.
bool isEmptyDirectory(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return false;
    size_t entries = 0;
    while (readdir(dir))
        ++entries;
    closedir(dir);
    return entries == 2; // "." and ".."
}

class FileFetcherTest : public downloadtest::DownloadTest {
protected:
    void SetUp() override {
        DownloadTest::SetUp();
        recordWaits();
        mkdir(files.file("pool").c_str(), 0755);
        writeFile(files.file("pool/blob.bin"), blob);
        blob_md5 = util::md5_file_string(files.file("pool/blob.bin"));
    }

    // Runs the fetch and returns the error it raises.
    template <typename Fetch> error failure(Fetch fetch) {
        try {
            fetch();
        } catch (const error& e) {
            return e;
        }
        ADD_FAILURE() << "the fetch succeeded";
        return error();
    }

    testsupport::TempDir target;
    std::string blob_md5;
};

TEST_F(FileFetcherTest, LocalSourceIsReadInPlace) {
    FileFetcher fetcher(files.path() + "/", target.path());
    EXPECT_EQ(fetcher.getFile("pool/blob.bin"), files.path() + "/pool/blob.bin");
    // From a local source, the local name is ignored and the file's own path is returned.
    EXPECT_EQ(fetcher.getFile("pool/blob.bin", blob_md5, "elsewhere.bin"), files.path() + "/pool/blob.bin");

    const error missing = failure([&] { fetcher.getFile("pool/missing.bin"); });
    EXPECT_EQ(missing.getText(), "The file " + files.path() + "/pool/missing.bin was not found.\n");
    EXPECT_EQ(missing.getClass(), 4);
    EXPECT_EQ(missing.getRepeat(), 2);
    EXPECT_EQ(missing.getSupport(), 1);

    // A value of MD5 length that cannot be the blob's checksum.
    const std::string wrong(32, '0');
    const error mismatch = failure([&] { fetcher.getFile("pool/blob.bin", wrong); });
    EXPECT_EQ(mismatch.getText(),
              downloadtest::checksumMismatch(files.path() + "/pool/blob.bin", wrong, blob_md5) + "\n");
    // Nothing was written below the target directory.
    EXPECT_TRUE(isEmptyDirectory(target.path()));
}

// A device would be read for ever and a FIFO hold the run; a link to a regular file is one.
TEST_F(FileFetcherTest, LocalSourceGivesOnlyRegularFiles) {
    // Each special file is made to look like an ordinary pool name: one link to an endless device,
    // one FIFO.
    ASSERT_EQ(symlink("/dev/zero", files.file("pool/zero.bin").c_str()), 0);
    ASSERT_EQ(mkfifo(files.file("pool/fifo.bin").c_str(), 0600), 0);
    ASSERT_EQ(symlink(files.file("pool/blob.bin").c_str(), files.file("pool/linked.bin").c_str()), 0);
    FileFetcher fetcher(files.path() + "/", target.path());
    // A checksum is given, so a fetch that read either file would never finish. Both must be
    // refused by file type before any read.
    for (const std::string name : {"pool/zero.bin", "pool/fifo.bin"}) {
        SCOPED_TRACE(name);
        const error refused = failure([&] { fetcher.getFile(name, blob_md5); });
        EXPECT_EQ(refused.getText(), "The file " + files.path() + "/" + name + " is not a regular file.\n");
        EXPECT_EQ(refused.getClass(), 1);
    }
    // A symlink to a regular file is followed and accepted.
    EXPECT_EQ(readFile(fetcher.getFile("pool/linked.bin", blob_md5)), blob);
}

TEST_F(FileFetcherTest, NetworkCopyIsCheckedAndReusedWhileItsChecksumMatches) {
    HttpServer http(files.path());
    FileFetcher fetcher(http.url(), target.path());
    const std::string destination = target.path() + "/pool/blob.bin";

    EXPECT_EQ(fetcher.getFile("pool/blob.bin", blob_md5), destination);
    EXPECT_EQ(readFile(destination), blob);
    // The temporary download is gone once it has been moved into place.
    EXPECT_FALSE(exists(destination + ".tmp"));
    EXPECT_EQ(requestsFor(http, "/pool/blob.bin"), 1u);

    // A copy whose checksum matches is not downloaded again.
    EXPECT_EQ(fetcher.getFile("pool/blob.bin", blob_md5), destination);
    EXPECT_EQ(requestsFor(http, "/pool/blob.bin"), 1u);

    // Without a checksum there is nothing to trust the copy by.
    EXPECT_EQ(fetcher.getFile("pool/blob.bin"), destination);
    EXPECT_EQ(requestsFor(http, "/pool/blob.bin"), 2u);
}

TEST_F(FileFetcherTest, OnlyAWholeFileWithTheRightChecksumReplacesTheCopy) {
    const std::string old_copy = "copy of an earlier run";
    writeFile(files.file("pool/bad.bin"), "tampered");
    mkdir(target.file("pool").c_str(), 0755);
    const std::string destination = target.file("pool/blob.bin");
    writeFile(destination, old_copy);
    HttpServer http(files.path());
    // Successive requests for the blob get a 404, then the tampered file, then the real blob.
    http.setRules(R"({"/pool/blob.bin": [{"status": 404}, {"file": "pool/bad.bin"}, {}]})");
    FileFetcher fetcher(http.url(), target.path());

    // A failed download passes through unchanged.
    try {
        // First answer: the 404 comes through as an http_error.
        fetcher.getFile("pool/blob.bin", blob_md5);
        ADD_FAILURE() << "the fetch succeeded";
    } catch (const http_error& e) {
        EXPECT_EQ(e.getCode(), 404);
    }
    EXPECT_EQ(readFile(destination), old_copy);

    // Second answer: the tampered content is checked while it is still the .tmp file, so the error
    // names that path.
    const error mismatch = failure([&] { fetcher.getFile("pool/blob.bin", blob_md5); });
    EXPECT_EQ(mismatch.getText(),
              downloadtest::checksumMismatch(destination + ".tmp", blob_md5,
                                             util::md5_file_string(files.file("pool/bad.bin"))) +
                  "\n");
    EXPECT_EQ(mismatch.getClass(), 4);
    EXPECT_EQ(readFile(destination), old_copy);
    // The refused download goes, whatever its size.
    EXPECT_FALSE(exists(destination + ".tmp"));

    // Third answer: the right file replaces the old copy.
    EXPECT_EQ(fetcher.getFile("pool/blob.bin", blob_md5), destination);
    EXPECT_EQ(readFile(destination), blob);
    EXPECT_FALSE(exists(destination + ".tmp"));
}

// The checksum comparison is case-sensitive, and the refused download leaves nothing at the
// destination.
TEST_F(FileFetcherTest, UpperCaseChecksumNeverMatches) {
    HttpServer http(files.path());
    FileFetcher fetcher(http.url(), target.path());
    std::string upper = blob_md5;
    for (char& c : upper)
        c = static_cast<char>(toupper(c));
    const error mismatch = failure([&] { fetcher.getFile("pool/blob.bin", upper); });
    EXPECT_THAT(mismatch.getText(), HasSubstr(upper));
    EXPECT_FALSE(exists(target.file("pool/blob.bin")));
}

TEST_F(FileFetcherTest, LocalNameIsStoredWithUnsafeCharactersReplaced) {
    HttpServer http(files.path());
    FileFetcher fetcher(http.url(), target.path());
    // Each of ':', '|', '?', '*', '<' and '>' becomes '_', and the file is stored at the target
    // root under that name, not under pool.
    EXPECT_EQ(fetcher.getFile("pool/blob.bin", "", "C:x|y?*<>"), target.path() + "/C_x_y____");
    EXPECT_EQ(readFile(target.file("C_x_y____")), blob);
}

// Names from the source never reach a path outside the directory they belong to.
TEST_F(FileFetcherTest, NamesThatLeaveTheirDirectoryAreRefused) {
    HttpServer http(files.path());
    struct Case {
        bool network;
        std::string offset;
        std::string name;
        std::string local_name;
    };
    // Each field can carry the escape: the name, the name after an offset, the local name, or the
    // offset itself. An empty name, or one ending in '/', names no file and is refused the same
    // way.
    const Case cases[] = {
        {true, "", "../escape.bin", ""},
        {true, "", "pool/../../escape.bin", ""},
        {true, "", "/../escape.bin", ""},
        {false, "pool", "/../escape.bin", ""},
        {true, "", "pool/blob.bin", "/tmp/escape.bin"},
        {true, "", "pool/blob.bin", "pool/.."},
        {true, "../", "escape.bin", ""},
        {false, "", "../escape.bin", ""},
        {false, "pool", "../../escape.bin", ""},
        {true, "", "", ""},
        {true, "pool/", "", ""},
        {true, "", "pool/", ""},
        {false, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset + c.name + " as " + c.local_name);
        FileFetcher fetcher(c.network ? http.url() : files.path(), target.path());
        fetcher.addSubdirOffset(c.offset);
        const error refused = failure([&] { fetcher.getFile(c.name, "", c.local_name); });
        EXPECT_THAT(refused.getText(), HasSubstr("not a relative path without '..'"));
        EXPECT_EQ(refused.getClass(), 1);
    }
    // Every case is refused before a request is sent.
    EXPECT_THAT(http.requests(), IsEmpty());
}

// A copy that cannot be put in place is a classified error and leaves no temporary file behind.
TEST_F(FileFetcherTest, CopyThatCannotReplaceTheDestinationIsRemoved) {
    HttpServer http(files.path());
    mkdir(target.file("pool").c_str(), 0755);
    // A non-empty directory at the destination keeps the finished download from being moved into
    // place.
    mkdir(target.file("pool/blob.bin").c_str(), 0755);
    writeFile(target.file("pool/blob.bin/inside"), "in the way");
    FileFetcher fetcher(http.url(), target.path());
    const error failed = failure([&] { fetcher.getFile("pool/blob.bin"); });
    EXPECT_EQ(failed.getClass(), 4);
    EXPECT_FALSE(exists(target.file("pool/blob.bin.tmp")));
    // The directory and its contents are left untouched.
    EXPECT_EQ(readFile(target.file("pool/blob.bin/inside")), "in the way");
}

// A package is held to the size its source declares; files nobody declares a size for to the
// fetcher's own limit.
TEST_F(FileFetcherTest, DownloadLongerThanItsSizeIsRefused) {
    HttpServer http(files.path());
    http.setRules(R"({"/endless.xml": [{"endless": true}]})");
    FileFetcher fetcher(http.url(), target.path());
    // A declared size equal to the blob's is accepted.
    EXPECT_EQ(readFile(fetcher.getFile("pool/blob.bin", blob_md5, "", blob.size())), blob);
    for (const auto& fetch : std::vector<std::function<void()>>{
             [&] { fetcher.getFile("pool/blob.bin", "", "again.bin", blob.size() - 1); },
             [&] { fetcher.getFile("endless.xml"); }}) {
        const error refused = failure(fetch);
        EXPECT_THAT(refused.getText(), HasSubstr("bytes"));
        EXPECT_EQ(refused.getClass(), 4);
    }
    EXPECT_FALSE(exists(target.file("again.bin")));
    EXPECT_FALSE(exists(target.file("endless.xml")));
    EXPECT_FALSE(exists(target.file("endless.xml.tmp")));
}

// Hostile answers to a catalogue file each end in an error that names the server, or the file and the
// limit, and leave the copy of an earlier run as it was, with no partial file beside it.
TEST_F(FileFetcherTest, HostileAnswersLeaveTheEarlierCopy) {
    // With these deadlines, the trickling and silent servers miss the three-second limit.
    downloadtest::shortDeadlines();
    // Retries follow each other at once.
    CurlDownloader::setWaitTick([] {});
    HttpServer http(files.path());
    const std::string deadline = downloadtest::deadlineMissed(http.url(), "products.inf3");
    // Trickling and silent answers miss the deadline. Headers cut short leave a partial transfer.
    // An endless body hits the document size cap.
    const struct {
        const char* rule;
        std::string said;
    } cases[] = {
        {R"({"trickle": 600})", deadline},
        {R"({"silent": true})", deadline},
        {R"({"cut_headers": true})",
         "Failed to download the file " + http.url("products.inf3") + ":\nTransferred a partial file"},
        {R"({"endless": true})", std::to_string(tinybind::max_file_bytes) + " bytes"},
    };
    const std::string earlier = "<vendors><!-- an earlier run --></vendors>";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        // The earlier copy is restored before each case, so every case starts from the same state.
        writeFile(target.file("products.inf3"), earlier);
        http.setRules(std::string(R"({"/products.inf3": [)") + c.rule + "]}");
        FileFetcher fetcher(http.url(), target.path());
        const testsupport::ErrorFacts facts =
            downloadtest::endsByItself([&] { fetcher.getDocument("products.inf3"); }, [&] { http.stop(); });
        EXPECT_THAT(facts.text, HasSubstr(c.said));
        EXPECT_EQ(readFile(target.file("products.inf3")), earlier);
        EXPECT_FALSE(exists(target.file("products.inf3.tmp")));
    }
    // At least one slow attempt logged the notice naming the server.
    EXPECT_THAT(logText(), HasSubstr(downloadtest::slowNotice(http.url())));
}

TEST_F(FileFetcherTest, CopiesFetchBelowTheirOwnOffsets) {
    mkdir(files.file("a").c_str(), 0755);
    mkdir(files.file("b").c_str(), 0755);
    writeFile(files.file("a/f.txt"), "in a");
    writeFile(files.file("b/f.txt"), "in b");
    HttpServer http(files.path());
    FileFetcher fetcher(http.url(), target.path());

    // Each copy gets its own offset without changing the original, which still fetches from the
    // source root. A trailing slash on the offset is optional.
    FileFetcher in_a(fetcher);
    in_a.addSubdirOffset("a");
    FileFetcher in_b(fetcher);
    in_b.addSubdirOffset("b/");
    EXPECT_EQ(in_a.getFile("f.txt"), target.path() + "/a/f.txt");
    EXPECT_EQ(in_b.getFile("f.txt"), target.path() + "/b/f.txt");
    EXPECT_EQ(readFile(target.file("a/f.txt")), "in a");
    EXPECT_EQ(readFile(target.file("b/f.txt")), "in b");
    EXPECT_EQ(fetcher.getFile("pool/blob.bin"), target.path() + "/pool/blob.bin");
    // Copies get their own progress renderer instead of sharing the original's.
    EXPECT_NE(in_a.getProgressRenderer(), fetcher.getProgressRenderer());
}

// A name that begins with '/' (an item of a patch list at the source root) is read below the source
// root, whatever the fetcher's offset, from either kind of source.
TEST_F(FileFetcherTest, NamesFromTheSourceRootAreReadBelowIt) {
    HttpServer http(files.path());
    const struct {
        bool network;
        const char* offset;
        const char* name;
    } cases[] = {
        {true, "", "/pool/blob.bin"},        {true, "moxel/18.0.1/", "/pool/blob.bin"},
        {true, "", "//pool/blob.bin"},       {false, "", "/pool/blob.bin"},
        {false, "moxel/", "/pool/blob.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.offset) + " " + c.name);
        FileFetcher fetcher(c.network ? http.url() : files.path() + "/", target.path());
        fetcher.addSubdirOffset(c.offset);
        const std::string local = fetcher.getFile(c.name, blob_md5);
        // A network source stores the file at target/pool/blob.bin; a local one returns the
        // source's file in place.
        EXPECT_EQ(local, c.network ? target.file("pool/blob.bin") : files.file("pool/blob.bin"));
        EXPECT_EQ(readFile(local), blob);
    }
}

TEST_F(FileFetcherTest, CatalogueFileLocationFetchesBesideIt) {
    writeFile(files.file("pool/products.inf3"), "<products/>");
    HttpServer http(files.path());
    // A source URL that names a file is cut back to its directory, and later names are fetched
    // beside it.
    FileFetcher fetcher(http.url("pool/products.inf3"), target.path());
    EXPECT_EQ(fetcher.getSources().at(0), http.url("pool/"));
    EXPECT_EQ(readFile(fetcher.getFile("products.inf3")), "<products/>");
    EXPECT_EQ(requestsFor(http, "/pool/products.inf3"), 1u);
}

TEST_F(FileFetcherTest, SharedFileCounterCountsEveryFetch) {
    HttpServer http(files.path());
    FileFetcher fetcher(http.url(), target.path());
    // The observer's value goes up once per getFile call, and its text shows the last name
    // fetched.
    auto counter = std::make_shared<ProgressValue<unsigned long>>();
    counter->total = 2;
    fetcher.addProgressObserver(counter);
    fetcher.getFile("pool/blob.bin", blob_md5);
    fetcher.getFile("pool/blob.bin", blob_md5); // served from the copy, still counted
    EXPECT_EQ(counter->value, 2u);
    EXPECT_EQ(counter->text, "pool/blob.bin");
}

} // namespace
