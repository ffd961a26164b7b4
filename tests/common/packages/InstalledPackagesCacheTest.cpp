#include "common/packages/InstalledPackagesCache.h"

#include "common/packages/DependencyFile.h"
#include "common/packages/FileOwners.h"
#include "common/packages/PkgManager.h"
#include "common/packages/Repository.h"
#include "common/packages/TextDigest.h"
#include "common/runtime/Log.h"
#include "common/runtime/error.h"
#include "tests/common/packages/PackageTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using packagetest::print;

namespace {

// Installed packages with files: base owns a file the product needs and a configuration file that
// clasher brings with other content; lib links to base's library directory.
const char* const installedText = "F:base_installed.deb\nN:base\nV:1.0\nA:amd64\n"
                                  "P:base = 1.0\n"
                                  "P:/usr/bin/base\nm:33261\n5:0123456789abcdef0123456789abcdef\n"
                                  "# a comment between records' lines\n"
                                  "P:/usr/share/base\nm:16877\n5:\n"
                                  "P:/etc/shared.conf\nm:33188\n5:11111111111111111111111111111111\n"
                                  "P:/usr/share/base/doc\nm:33188\n5:(none)\n"
                                  "X:\n\n"
                                  "F:lib_installed.deb\nN:lib\nV:2.0\nA:amd64\nR:base\n"
                                  "P:lib = 2.0\n"
                                  "P:/usr/lib/libx.so\nm:41471\n5:libx.so.2\n"
                                  "C:oldlib\n"
                                  "X:\n"
                                  "F:empty_installed.deb\nN:empty\nV:0.1\nX:\n";

const char* const productText = "F:tool_1.0_amd64.deb\nN:tool\nV:1.0\nA:amd64\nR:/usr/bin/base\nR:lib\n"
                                "P:tool = 1.0\nX:\n"
                                "F:clasher_1.0_amd64.deb\nN:clasher\nV:1.0\nA:amd64\nP:clasher = 1.0\n"
                                "P:/etc/shared.conf\nm:33188\n5:22222222222222222222222222222222\nX:\n";

void addText(Repository& repository, const std::string& text, Package::type_t type) {
    FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    ASSERT_NE(in, nullptr);
    repository.addFromCache(in, type, Repository::DUPS_APPEND, nullptr);
    fclose(in);
}

// Every package with every entry, files with their mode and digest or link.
std::string model(const Repository& repository) {
    std::ostringstream out;
    for (const Package* package : repository.getPackages()) {
        out << print(package) << " " << package->getType() << " " << package->getFileName() << "\n";
        for (const auto& list : {package->getRequires(), package->getProvides(), package->getConflicts(),
                                 package->getObsoletes()}) {
            for (const auto& entry : list) {
                out << "  " << *entry;
                if (entry->getKind() == Dependency::FILE_ENTRY) {
                    const auto& file = static_cast<const DependencyFile&>(*entry);
                    out << " " << file.getMode() << " " << file.getDigestText();
                }
                out << "\n";
            }
        }
    }
    return out.str();
}

// The product resolved against the installed packages that `load` brings in: the plan, or the
// failure and the black list.
std::string plan(const std::function<void(Repository&)>& load) {
    Repository repository;
    load(repository);
    const size_t installed = repository.getPackages().size();
    addText(repository, productText, 'b');
    repository.resolveRequires();
    cpkgs_t necessary;
    for (size_t i = installed; i < repository.getPackages().size(); ++i)
        necessary.push_back(repository.getPackages()[i]);
    PkgManager manager(&repository, &necessary, true);
    manager.setOsArch("amd64");
    std::ostringstream out;
    try {
        manager.blackListUnresolved();
        manager.findNecessaryPackages(false);
    } catch (const error& e) {
        out << "failed: " << e.getText() << "\n";
    }
    for (const Package* package : necessary)
        out << print(package) << "\n";
    // The black list is ordered by address, which differs between two repositories.
    std::vector<std::string> black;
    for (const auto& entry : manager.getBlackList())
        black.push_back(print(entry.first));
    std::sort(black.begin(), black.end());
    for (const std::string& name : black)
        out << "black " << name << "\n";
    return out.str();
}

class InstalledPackagesCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("LC_ALL", "C", 1);
        Log::setFileThreshold(3);
        Log::open_file(dir.file("log"), true);
        testsupport::writeFile(database, installedText);
    }

    // Reads the database through a cache made now, as a source does: from the cache when it
    // serves, else from the text, which then refills the cache. True when the cache served.
    bool readThroughCache(Repository& repository) const {
        const InstalledPackagesCache cache(cachePath, {database}, producer);
        if (cache.addTo(repository, 's', Repository::DUPS_APPEND, nullptr))
            return true;
        EXPECT_TRUE(repository.getPackages().empty()) << "a refused cache adds nothing";
        FILE* in = fopen(database.c_str(), "re");
        EXPECT_NE(in, nullptr);
        cache.addFromText(in, repository, 's', Repository::DUPS_APPEND, nullptr);
        fclose(in);
        return false;
    }

    std::string textModel() const {
        Repository repository;
        addText(repository, testsupport::readFile(database), 's');
        return model(repository);
    }

    std::string textPlan() const {
        return plan(
            [this](Repository& repository) { addText(repository, testsupport::readFile(database), 's'); });
    }

    // Whether the cache served, checking that it gave the model and plan of the text.
    bool servedLikeText() const {
        bool served = false;
        Repository repository;
        served = readThroughCache(repository);
        EXPECT_EQ(model(repository), textModel());
        EXPECT_EQ(plan([this](Repository& r) { readThroughCache(r); }), textPlan());
        return served;
    }

    testsupport::TempDir dir;
    const std::string database = dir.file("status.cache");
    const std::string cachePath = dir.file("state/installed.cache");
    std::string producer = "query one";
};

TEST_F(InstalledPackagesCacheTest, ServesTheSameModelAndPlanUntilTheDatabaseChanges) {
    EXPECT_FALSE(servedLikeText()) << "no cache yet";
    struct stat st;
    ASSERT_EQ(stat(cachePath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(servedLikeText());
    const std::string clashing = textPlan();
    EXPECT_NE(clashing.find("black base"), std::string::npos) << "the file clash decides the plan:\n"
                                                              << clashing;

    // Same size, other content: lib's version and base's digest of the shared file change, so
    // clasher no longer clashes.
    std::string changed = installedText;
    changed.replace(changed.find("V:2.0"), 5, "V:2.1");
    changed.replace(changed.find("11111111111111111111111111111111"), 32, "22222222222222222222222222222222");
    testsupport::writeFile(database, changed);
    EXPECT_FALSE(servedLikeText()) << "a cache of the database before the change";
    EXPECT_EQ(textPlan().find("black"), std::string::npos) << textPlan();
    EXPECT_TRUE(servedLikeText());
}

TEST_F(InstalledPackagesCacheTest, ACacheMadeByAnotherProducerIsRebuilt) {
    ASSERT_FALSE(servedLikeText());
    ASSERT_TRUE(servedLikeText());
    producer = "query two";
    EXPECT_FALSE(servedLikeText()) << "the text of another query";
    EXPECT_TRUE(servedLikeText());
}

TEST_F(InstalledPackagesCacheTest, DamagedOrForeignCachesAreIgnoredAndRebuilt) {
    ASSERT_FALSE(servedLikeText());
    const std::string valid = testsupport::readFile(cachePath);
    auto flipped = [&valid](size_t at) {
        std::string bytes = valid;
        bytes[at] = char(bytes[at] ^ 0x10);
        return bytes;
    };
    // The header starts with the magic, the byte-order mark and the format version and takes 64
    // bytes, the state key follows; the index of the five files ends the file.
    const size_t sharedFile = valid.find("etc/shared.conf");
    ASSERT_NE(sharedFile, std::string::npos);
    const uint64_t libKey = FileOwners::entryKey(FileOwners::digestOf("/usr/lib/", "libx.so"), 41471);
    const size_t libKeyAt = valid.find(std::string(reinterpret_cast<const char*>(&libKey), sizeof libKey));
    ASSERT_NE(libKeyAt, std::string::npos);
    const size_t indexStart = valid.size() - 5 * sizeof(uint64_t);
    const struct {
        const char* title;
        std::string content;
    } damages[] = {
        {"empty", ""},
        {"shorter than its header", valid.substr(0, 20)},
        {"truncated in the middle", valid.substr(0, valid.size() / 2)},
        {"its last byte missing", valid.substr(0, valid.size() - 1)},
        {"a byte more", valid + "\n"},
        {"another magic", flipped(0)},
        {"the other byte order", flipped(8)},
        {"another format version", flipped(12)},
        {"a changed state key", flipped(72)},
        {"a changed record text", flipped(valid.find("P:lib = 2.0") + 2)},
        {"a changed file digest", flipped(sharedFile + 20)},
        {"a changed file-owner key", flipped(libKeyAt + 5)},
        {"a changed index key", flipped(indexStart + 5)},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.title);
        testsupport::writeFile(cachePath, damage.content);
        ASSERT_EQ(chmod(cachePath.c_str(), 0600), 0);
        EXPECT_FALSE(servedLikeText());
        EXPECT_EQ(testsupport::readFile(cachePath), valid) << "rebuilt";
    }

    ASSERT_EQ(chmod(cachePath.c_str(), 0640), 0);
    EXPECT_FALSE(servedLikeText()) << "a cache others may read";
    EXPECT_TRUE(servedLikeText()) << "rebuilt private";

    ASSERT_EQ(unlink(cachePath.c_str()), 0);
    ASSERT_EQ(mkfifo(cachePath.c_str(), 0600), 0);
    EXPECT_FALSE(servedLikeText()) << "a FIFO in its place, which nobody writes to";
    EXPECT_TRUE(servedLikeText());
}

// An index that does not describe the packages read is refused even when the digest over it holds,
// as a cache written by someone else might be: it must never make the index read past its packages.
TEST_F(InstalledPackagesCacheTest, AnIndexThatDoesNotFitItsPackagesIsRefused) {
    ASSERT_FALSE(servedLikeText());
    const std::string valid = testsupport::readFile(cachePath);
    const size_t headerSize = 64;
    const size_t digestAt = headerSize - sizeof(uint64_t);
    const size_t indexStart = valid.size() - 5 * sizeof(uint64_t);
    auto key = [&valid](size_t at) {
        uint64_t value;
        memcpy(&value, valid.data() + at, sizeof value);
        return value;
    };
    // With index key `at` replaced and the digest made anew.
    auto replaced = [&](size_t at, uint64_t value) {
        std::string bytes = valid;
        memcpy(&bytes[at], &value, sizeof value);
        const uint64_t digest = TextDigest::of(std::string_view(bytes).substr(headerSize));
        memcpy(&bytes[digestAt], &digest, sizeof digest);
        return bytes;
    };
    const size_t last = indexStart + 4 * sizeof(uint64_t);
    const uint64_t lastKey = key(last);
    const struct {
        const char* title;
        std::string content;
    } crafted[] = {
        {"a package number past the packages read",
         replaced(last, FileOwners::ownerKey(lastKey, FileOwners::ownerNumber(lastKey) + 2))},
        {"another package's number",
         replaced(last, FileOwners::ownerKey(lastKey, FileOwners::ownerNumber(lastKey) ^ 1))},
        {"keys out of order", replaced(indexStart, key(last))},
        {"another path", replaced(last, lastKey ^ (uint64_t(1) << 40))},
    };
    for (const auto& craft : crafted) {
        SCOPED_TRACE(craft.title);
        ASSERT_NE(craft.content, valid);
        testsupport::writeFile(cachePath, craft.content);
        ASSERT_EQ(chmod(cachePath.c_str(), 0600), 0);
        EXPECT_FALSE(servedLikeText());
        EXPECT_EQ(testsupport::readFile(cachePath), valid) << "rebuilt";
    }
}

// Packages served from the cache read their file entries from the cache file when they are first
// asked for them: the file must still be there for them after the cache made it is gone, and after
// another cache took its place.
TEST_F(InstalledPackagesCacheTest, ServedPackagesKeepTheirFilesWhenTheCacheIsReplaced) {
    ASSERT_FALSE(servedLikeText());
    Repository served;
    {
        const InstalledPackagesCache cache(cachePath, {database}, producer);
        ASSERT_TRUE(cache.addTo(served, 's', Repository::DUPS_APPEND, nullptr));
    }
    ASSERT_EQ(unlink(cachePath.c_str()), 0);
    producer = "query two";
    ASSERT_FALSE(servedLikeText()) << "another cache in its place";
    EXPECT_EQ(model(served), textModel());
}

TEST_F(InstalledPackagesCacheTest, AFailedWriteLeavesTheReadWhole) {
    testsupport::writeFile(dir.file("state"), "a file where the cache directory should be");
    Repository repository;
    EXPECT_FALSE(readThroughCache(repository));
    EXPECT_EQ(model(repository), textModel());
    EXPECT_NE(testsupport::readFile(dir.file("log")).find("not written"), std::string::npos);
}

} // namespace
