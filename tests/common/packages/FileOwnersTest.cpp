#include "common/packages/FileOwners.h"

#include "PackageTestSupport.h"
#include "common/packages/DeferredFiles.h"
#include "common/packages/DependencyFile.h"
#include "common/packages/Package.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

const char* const ownedFileDigest = "0123456789abcdef0123456789abcdef";

struct File {
    std::string path;
    int mode;
};

// Package i has the file /f/<i % 50> when i < 200 (so four packages share each), the directory
// /d/<i / 2> (shared in pairs) and the file /u/<i> of its own; /m is a directory of package 250
// and a file of package 251. Odd packages keep their files
// deferred, even ones have them made, so that both ways of listing files meet in one table.
class FileOwnersTest : public ::testing::Test {
protected:
    static constexpr int count = 300;

    void SetUp() override {
        for (int i = 0; i < count; ++i) {
            std::vector<File> files{{"/d/" + std::to_string(i / 2), 040755},
                                    {"/u/" + std::to_string(i), 0100644}};
            if (i < 200)
                files.push_back({"/f/" + std::to_string(i % 50), 0100644});
            if (i == 250 || i == 251)
                files.push_back({"/m", i == 250 ? 040755 : 0100644});
            Package* package = packagetest::makePackage(owned, "p" + std::to_string(i), "1", 's', "amd64");
            if (i % 2)
                defer(package, files);
            else
                for (const File& file : files)
                    package->addProvide(DependencyFile::create(file.path, file.mode, "", package));
            packages.push_back(package);
        }
    }

    static void defer(Package* package, const std::vector<File>& files) {
        std::string records;
        std::string previous;
        for (const File& file : files)
            DeferredFiles::encode(records, previous, file.path, file.mode, ownedFileDigest);
        package->deferFiles(records, files.size());
    }

    static uint64_t digestOf(const std::string& path) { return FileOwners::digestOf("", path); }

    std::vector<std::unique_ptr<Package>> owned;
    std::vector<const Package*> packages;
};

TEST_F(FileOwnersTest, OwnersComeInListOrderAndSharedDirectoriesAloneShareNothing) {
    const FileOwners owners(packages);
    for (int k = 0; k < 50; ++k) {
        SCOPED_TRACE(k);
        const std::vector<const Package*> expected{packages[k], packages[k + 50], packages[k + 100],
                                                   packages[k + 150]};
        EXPECT_EQ(owners.ownersOf(digestOf("/f/" + std::to_string(k))), expected);
    }
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        const uint64_t own = digestOf("/u/" + std::to_string(i));
        EXPECT_EQ(owners.ownersOf(own), std::vector<const Package*>{packages[i]});
        EXPECT_FALSE(owners.isSharedFile(own));
        EXPECT_FALSE(owners.isSharedFile(digestOf("/d/" + std::to_string(i / 2)))) << "only directories";
        EXPECT_TRUE(owners.isSharedFile(digestOf("/f/" + std::to_string(i % 50))));
    }
    std::vector<const Package*> sharedFileOwners(packages.begin(), packages.begin() + 200);
    sharedFileOwners.push_back(packages[250]);
    sharedFileOwners.push_back(packages[251]);
    EXPECT_EQ(owners.sharedFileOwners(), sharedFileOwners) << "a directory where another has a file counts";
    EXPECT_TRUE(owners.ownersOf(digestOf("/nowhere")).empty());
    EXPECT_EQ(packages[1]->getMadeProvides().size(), 1u) << "deferred files stay unmade";
}

// Enough paths that some digests share their top bits, which the index sorts in a second step.
TEST_F(FileOwnersTest, PathsWhoseDigestsShareTheirTopBitsEachFindTheirOwners) {
    constexpr int paths = 20000;
    std::vector<File> files;
    std::set<uint64_t> tops;
    bool topsShared = false;
    for (int k = 0; k < paths; ++k) {
        files.push_back({"/s/" + std::to_string(k), 0100644});
        topsShared = !tops.insert(digestOf(files.back().path) >> 42).second || topsShared;
    }
    ASSERT_TRUE(topsShared) << "no digests meet in their top bits: the case is not shown";
    std::vector<std::unique_ptr<Package>> many;
    std::vector<const Package*> listed;
    for (int i = 0; i < 4; ++i) {
        Package* package = packagetest::makePackage(many, "s" + std::to_string(i), "1", 's', "amd64");
        defer(package, files);
        listed.push_back(package);
    }
    const FileOwners owners(listed);
    for (const File& file : files) {
        ASSERT_EQ(owners.ownersOf(digestOf(file.path)), listed) << file.path;
        ASSERT_TRUE(owners.isSharedFile(digestOf(file.path))) << file.path;
    }
    EXPECT_TRUE(owners.ownersOf(digestOf("/s/-1")).empty());
}

// A run of packages that brings the index of its entries along answers as if its keys were
// collected anew: around loose packages, at its place in the list, and not once one of its
// packages changed.
TEST_F(FileOwnersTest, ABlockOfSortedKeysAnswersLikeItsPackages) {
    constexpr int run = 40;
    constexpr int from = 100;
    // Packages from..from+run-1 of the fixture again, all deferred, with a block over them.
    std::vector<std::string> records(run);
    std::vector<std::vector<uint64_t>> keys(run);
    std::vector<uint64_t> blockKeys;
    for (int i = 0; i < run; ++i) {
        const int n = from + i;
        std::vector<File> files{{"/d/" + std::to_string(n / 2), 040755},
                                {"/u/" + std::to_string(n), 0100644}};
        if (n < 200)
            files.push_back({"/f/" + std::to_string(n % 50), 0100644});
        std::string previous;
        for (const File& file : files)
            DeferredFiles::encode(records[i], previous, file.path, file.mode, ownedFileDigest);
        const DeferredFiles plain(records[i], files.size());
        for (size_t k = 0; k < plain.size(); ++k) {
            keys[i].push_back(plain.fileKey(k));
            blockKeys.push_back(FileOwners::ownerKey(plain.fileKey(k), i));
        }
    }
    FileOwners::sortKeys(blockKeys);
    const FileOwners::Block block{blockKeys.data(), blockKeys.size(), run};
    std::vector<const Package*> withBlock = packages;
    for (int i = 0; i < run; ++i) {
        Package* package = packagetest::makePackage(owned, "p" + std::to_string(from + i), "1", 's', "amd64");
        package->deferFiles(records[i],
                            std::string_view(reinterpret_cast<const char*>(keys[i].data()),
                                             keys[i].size() * sizeof(uint64_t)),
                            nullptr, &block, i);
        withBlock[from + i] = package;
    }
    auto same = [&](const std::vector<const Package*>& list) {
        const FileOwners expected(packages);
        const FileOwners owners(list);
        auto names = [](const std::vector<const Package*>& found) {
            std::string text;
            for (const Package* package : found)
                text += package->getName().str() + " ";
            return text;
        };
        for (const std::string& path : {std::string("/f/7"), std::string("/d/60"), std::string("/d/49"),
                                        std::string("/u/120"), std::string("/u/20"), std::string("/m")}) {
            SCOPED_TRACE(path);
            EXPECT_EQ(names(owners.ownersOf(digestOf(path))), names(expected.ownersOf(digestOf(path))));
            EXPECT_EQ(owners.isSharedFile(digestOf(path)), expected.isSharedFile(digestOf(path)));
        }
        EXPECT_EQ(names(owners.sharedFileOwners()), names(expected.sharedFileOwners()));
    };
    same(withBlock);

    // Not at its place: the block's packages in another order are taken one by one.
    std::vector<const Package*> moved = withBlock;
    std::swap(moved[from], moved[from + 1]);
    {
        const FileOwners owners(moved);
        EXPECT_EQ(owners.ownersOf(digestOf("/d/50")),
                  (std::vector<const Package*>{moved[from], moved[from + 1]}));
    }

    // A package of the run whose files were made, and given one more, no longer fits the block.
    Package* changed = const_cast<Package*>(withBlock[from + 3]);
    changed->getProvides();
    changed->addProvide(DependencyFile::create("/extra", 0100644, "", changed));
    const FileOwners owners(withBlock);
    EXPECT_EQ(owners.ownersOf(digestOf("/extra")), std::vector<const Package*>{changed});
    EXPECT_EQ(owners.ownersOf(digestOf("/f/" + std::to_string((from + 3) % 50))).size(), 4u);
}

TEST_F(FileOwnersTest, ADigestOfDirectoryAndBaseIsThatOfTheWholePath) {
    for (const char* path : {"/usr/lib/x86_64-linux-gnu/libc.so.6", "/a", "/etc/", "/usr/share/doc/x/y"}) {
        SCOPED_TRACE(path);
        auto made = DependencyFile::create(path, 0100644, "", nullptr);
        EXPECT_EQ(FileOwners::digestOf(made->getDir().c_str(), made->getBase().c_str()), digestOf(path));
    }
    EXPECT_NE(digestOf("/usr/bin/ab"), digestOf("/usr/bin/ba"));
}

} // namespace
