#include "common/packages/DeferredFiles.h"

#include "common/packages/DependencyFile.h"
#include "common/packages/FileOwners.h"
#include "common/runtime/error.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

struct Written {
    std::string path;
    int mode;
    std::string digestOrLink;
    // What the made entry reads back as its digest or link.
    std::string readBack;
};

TEST(DeferredFilesTest, EntriesComeBackAsWrittenAndDigestLikeMadeEntries) {
    const std::string digest = "0123456789abcdef0123456789abcdef";
    const Written written[] = {
        {"/usr/share/doc/pkg/README", 0100644, digest, digest},
        {"/usr/share/doc/pkg/README.Debian", 0100644, "", ""},            // longer, same start
        {"/usr/share/doc/pkg", 040755, "", ""},                           // a prefix of the one before
        {"/usr/bin/tool", 0120777, "../lib/tool/run", "../lib/tool/run"}, // a link
        {"/etc/sha.conf", 0100644, digest + std::string(32, 'f'),
         digest}, // a SHA-256 digest keeps its first half
        {"not-a-path", 0, digest, digest},
        {"/opt/" + std::string(200, 'd') + "/a", 0100600, "", ""}, // shares nothing
        {"/opt/" + std::string(200, 'd') + "/b", 0100600, "", ""}, // shares a prefix of over 127 bytes
        {"/opt/odd", 0x12345678, "", ""},                          // a mode of more than 16 bits
        {"/opt/negative", -1, "", ""},
    };
    std::string records;
    std::string previous;
    for (const Written& w : written)
        DeferredFiles::encode(records, previous, w.path, w.mode, w.digestOrLink);

    DeferredFiles files(records, std::size(written));
    std::vector<DeferredFiles::Entry> seen;
    // A deque: the entries keep views of its strings, which must not move.
    std::deque<std::string> paths;
    files.visit([&](const DeferredFiles::Entry& entry) {
        paths.emplace_back(entry.path);
        seen.push_back(entry);
        seen.back().path = paths.back();
    });
    ASSERT_EQ(seen.size(), std::size(written));
    for (size_t i = 0; i < seen.size(); ++i) {
        const Written& w = written[i];
        SCOPED_TRACE(w.path);
        EXPECT_EQ(paths[i], w.path);
        EXPECT_EQ(seen[i].mode, w.mode);
        auto made = DependencyFile::create(seen[i].path, seen[i].mode, seen[i].md5, seen[i].link, nullptr);
        EXPECT_EQ(made->getDigestText(), w.readBack);
        EXPECT_EQ(seen[i].pathDigest, FileOwners::digestOf(made->getDir().c_str(), made->getBase().c_str()));
        EXPECT_EQ(files.fileKey(i), FileOwners::entryKey(seen[i].pathDigest, w.mode));
    }
}

// Encoded entries read from a file are checked before they are decoded: only the whole text of
// exactly that many entries passes.
TEST(DeferredFilesTest, OnlyCompleteEncodingsAreWellFormed) {
    std::string records;
    std::string previous;
    DeferredFiles::encode(records, previous, "/usr/share/doc/pkg/README", 0100644,
                          "0123456789abcdef0123456789abcdef");
    DeferredFiles::encode(records, previous, "/usr/share/doc/pkg/NEWS", 0x12345678, "");
    DeferredFiles::encode(records, previous, "/usr/bin/tool", 0120777, "../lib/tool/run");
    EXPECT_TRUE(DeferredFiles::wellFormed(records, 3));
    EXPECT_FALSE(DeferredFiles::wellFormed(records, 2));
    EXPECT_FALSE(DeferredFiles::wellFormed(records, 4));
    for (size_t length = 0; length < records.size(); ++length)
        EXPECT_FALSE(DeferredFiles::wellFormed(std::string_view(records).substr(0, length), 3)) << length;
    std::string longPrefix = records;
    longPrefix[0] = 5; // the first entry shares a prefix with nothing
    EXPECT_FALSE(DeferredFiles::wellFormed(longPrefix, 3));
    std::string badContent = records;
    badContent[1 + std::string("/usr/share/doc/pkg/README").size() + 1] = 3; // no such content kind
    EXPECT_FALSE(DeferredFiles::wellFormed(badContent, 3));
}

TEST(DeferredFilesTest, ABadDigestIsRefusedWhileEncoding) {
    std::string records;
    std::string previous;
    EXPECT_THROW(DeferredFiles::encode(records, previous, "/etc/x", 0100644, "xyz"), error);
    EXPECT_NO_THROW(DeferredFiles::encode(records, previous, "/etc/y", 0120777, "xyz")) << "a link target";
}

} // namespace
