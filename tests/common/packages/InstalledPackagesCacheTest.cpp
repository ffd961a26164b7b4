#include "common/packages/InstalledPackagesCache.h"

#include "common/packages/DependencyFile.h"
#include "common/packages/PkgManager.h"
#include "common/packages/Repository.h"
#include "common/runtime/Log.h"
#include "common/runtime/error.h"
#include "tests/common/packages/PackageTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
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
    for (const auto& entry : manager.getBlackList())
        out << "black " << print(entry.first) << "\n";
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
    // The header starts with the magic, the byte-order mark and the format version and takes 56
    // bytes, the state key follows; the last package has no files and ends the file with its two
    // zero counts, after lib's file-owner key.
    const size_t sharedFile = valid.find("etc/shared.conf");
    ASSERT_NE(sharedFile, std::string::npos);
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
        {"a changed file-owner key", flipped(valid.size() - 16 - 3)},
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
