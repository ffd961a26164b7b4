/*
 * Exercises Repository's package list and the relations derived from it: lookups by name, version
 * and capability, requirement resolution, declared and file conflicts, obsoletes and removers,
 * copies, purges, and sources that add packages when read. The fixture owns every Package in a
 * vector declared before its repository member, so the repository is destroyed first and packages
 * outlive every list that holds them. Packages enter either through add, which lists them with no
 * source, or through readCache, which writes cache text to a fresh temporary file and feeds it to
 * addFromCache. Tests that change packages' dependencies by hand call markStale before querying
 * relations.
 */
#include "common/packages/Repository.h"

#include "common/packages/DependencyFile.h"
#include "common/packages/DependencyLogical.h"
#include "common/packages/Package.h"
#include "common/packages/Source.h"
#include "common/runtime/error.h"
#include "tests/common/packages/PackageTestSupport.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using packagetest::print;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

namespace {

// Prints each listed package in list order, so a test can compare the whole list, order included,
// as strings.
std::vector<std::string> listed(const Repository& repository) {
    std::vector<std::string> texts;
    for (const Package* package : repository.getPackages())
        texts.push_back(print(package));
    return texts;
}

// A source whose brief read adds what the test gives it and counts its reads.
class ListSource : public Source {
public:
    using Source::Source;
    // Packages registered with this source on each brief read; full holds those for each full
    // read.
    std::vector<Package*> brief;
    std::vector<Package*> full;
    // Read counters let tests check that a repository reads each source only once.
    int briefReads = 0;
    int fullReads = 0;
    // Makes the next brief read throw before it adds anything.
    bool failBrief = false;

protected:
    void doGetBrief() override {
        // Counted before the failure check, so a failing read still counts as a read.
        ++briefReads;
        if (failBrief)
            throw error(4, 1, 1, 2) << "no brief today";
        for (Package* package : brief)
            getRepository()->addPackage(package, this);
    }
    void doGetFull() override {
        ++fullReads;
        for (Package* package : full)
            getRepository()->addPackage(package, this);
    }
};

// Shared setup: a temporary directory for cache files, owned packages and one repository per test.
class RepositoryTest : public ::testing::Test {
protected:
    // A package that lives as long as the test; packages outlive every repository that lists them.
    Package* make(const std::string& name, const std::string& version, Package::type_t type = 'b',
                  const std::string& arch = "x86_64") {
        return packagetest::makePackage(owned, name, version, type, arch);
    }
    // Lists a new package with no source; the returned pointer stays valid for the whole test.
    Package* add(Repository& repository, const std::string& name, const std::string& version,
                 Package::type_t type = 'b', const std::string& arch = "x86_64") {
        Package* package = make(name, version, type, arch);
        repository.addPackage(package, nullptr);
        return package;
    }
    // The mode uses stat bits, such as 040755 for a directory, 0100644 for a regular file and
    // 0120777 for a link.
    void file(Package* package, const std::string& path, int mode, const std::string& digest) {
        package->addProvide(DependencyFile::create(path, mode, digest, package));
    }
    void readCache(Repository& repository, const std::string& text, Repository::dups_mode_t mode,
                   Source* source, Package::type_t type = 's') {
        // The counter gives every call its own file (cache1, cache2, ...), so a second read in one
        // test does not overwrite the first.
        std::string path = dir.file("cache" + std::to_string(++caches));
        testsupport::writeFile(path, text);
        // "re" opens for reading with close-on-exec.
        FILE* in = fopen(path.c_str(), "re");
        ASSERT_NE(in, nullptr);
        try {
            // The type parameter defaults to 's', the type later checks expect of packages read
            // this way.
            repository.addFromCache(in, type, mode, source);
        } catch (...) {
            // Closes the file before rethrowing, so tests that expect a throw do not leak the
            // handle.
            fclose(in);
            throw;
        }
        fclose(in);
    }

    testsupport::TempDir dir;
    int caches = 0;
    std::vector<std::unique_ptr<Package>> owned;
    Repository repository;
};

// Two 32-digit hex digests that differ, used as the contents of files that clash.
const char* const digestA = "0123456789abcdef0123456789abcdef";
const char* const digestB = "fedcba9876543210fedcba9876543210";

// Adding the same object twice reports false the second time and leaves one entry in the list.
TEST_F(RepositoryTest, AddPackageListsAnObjectOnceAndSetsItsSource) {
    ListSource source(&repository);
    Package* package = make("a", "1.0-1");
    EXPECT_TRUE(repository.addPackage(package, &source));
    EXPECT_FALSE(repository.addPackage(package, &source));
    EXPECT_EQ(package->getSource(), &source);
    EXPECT_EQ(repository.getPackages().size(), 1u);
}

TEST_F(RepositoryTest, DuplicateCacheRecordsFollowTheDupsMode) {
    // The two records differ only in their R: line, so the name of the first object's requirement
    // shows which record's lists it holds.
    const std::string record = "F:x-1.0-1.noarch.rpm\nN:x\nV:1.0\nL:1\nA:noarch\nR:first\nX:\n";
    const std::string again = "F:x-1.0-1.noarch.rpm\nN:x\nV:1.0\nL:1\nA:noarch\nR:second\nX:\n";
    // Each case gives a duplicate mode, whether the second read comes from another source, and the
    // expected list size and requirement.
    struct Case {
        Repository::dups_mode_t mode;
        bool otherSource;
        size_t count;
        const char* requirementOfFirstObject;
    } cases[] = {
        {Repository::DUPS_APPEND, false, 2, "first"},
        {Repository::DUPS_KEEP_OLD, false, 1, "first"},
        {Repository::DUPS_REPLACE_SAME_SOURCE, false, 1, "second"},
        {Repository::DUPS_REPLACE_SAME_SOURCE, true, 2, "first"},
        {Repository::DUPS_REPLACE, true, 1, "second"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << (c.otherSource ? " other source" : ""));
        Repository target;
        ListSource one(&target);
        ListSource two(&target);
        // The first read always appends, so first is the object from the first record.
        readCache(target, record, Repository::DUPS_APPEND, &one);
        Package* first = target.getPackages()[0];
        // The second record follows blank lines, which the reader must step over before the
        // record.
        readCache(target, "\n\n" + again, c.mode, c.otherSource ? &two : &one);
        ASSERT_EQ(target.getPackages().size(), c.count);
        // A replaced object stays usable: it receives the new record's lists.
        ASSERT_NE(first->getRequire(0), nullptr);
        EXPECT_EQ(first->getRequire(0)->getName(), c.requirementOfFirstObject);
        // The name index must agree with the list: two entries when both records are kept, one
        // when the duplicate was dropped or replaced.
        EXPECT_EQ(target.getPackagesByName(PooledString("x")).size(), c.count);
    }
}

TEST_F(RepositoryTest, AFailingCacheRecordKeepsTheRecordsBeforeIt) {
    // The second record has no V: line, and reading it throws; the record read before it stays
    // listed and findable.
    EXPECT_THROW(readCache(repository, "N:a\nV:1\nX:\n\nN:b\nX:\n", Repository::DUPS_APPEND, nullptr), error);
    EXPECT_THAT(listed(repository), ElementsAre("a-1.all"));
    EXPECT_NE(repository.findLatest("a"), nullptr);
}

TEST_F(RepositoryTest, LookupsByNameVersionAndCapability) {
    // Four lib packages: types 's' and 'u', versions 1.0 to 2.0, and two 2.0-1 builds that differ
    // only in arch.
    Package* old = add(repository, "lib", "1.0-1", 's');
    Package* newer = add(repository, "lib", "2.0-1", 'u');
    Package* installedNewest = add(repository, "lib", "1.5-1", 's');
    Package* i686 = add(repository, "lib", "2.0-1", 'u', "i686");
    old->addProvide("libfoo.so = 1");
    newer->addProvide("libfoo.so = 2");
    Package* other = add(repository, "tool", "3-1");
    other->addProvide("/usr/bin/tool");
    repository.markStale();

    EXPECT_EQ(repository.findLatest("lib"), newer);
    EXPECT_EQ(repository.findLatest("none"), nullptr);
    // Among the 's' packages the highest version, 1.5-1, wins over 1.0-1, even though a 'u'
    // package is newer.
    EXPECT_EQ(repository.findInstalled(PooledString("lib")), installedNewest);
    // With newer excluded, the latest left is the i686 build of the same version.
    EXPECT_EQ(repository.findLatestIf("lib", [&](const Package* p) { return p != newer; }), i686);
    // findPackage needs an exact version and arch; 2.0-2 matches nothing.
    EXPECT_EQ(repository.findPackage(PooledString("lib"), Version("2.0-1"), "i686"), i686);
    EXPECT_EQ(repository.findPackage(PooledString("lib"), Version("2.0-2"), "i686"), nullptr);
    EXPECT_EQ(repository.findBestProvider("libfoo.so"), newer);
    // A query text that carries a version constraint finds no provider here, unlike the bare name
    // above.
    EXPECT_EQ(repository.findBestProvider("libfoo.so = 2"), nullptr);
    EXPECT_EQ(repository.findBestProvider("/usr/bin/tool"), other);
    DependencyLogical wanted("libfoo.so >= 2", nullptr);
    EXPECT_EQ(repository.findProvides(wanted).size(), 2u);
}

TEST_F(RepositoryTest, ResolvingLinksRequirementsToProvidersOfOtherPackages) {
    Package* app = add(repository, "app", "1-1");
    // self-feature sits between other requirements and is provided by app itself, so resolving
    // drops it and the later ones move up one index.
    app->addRequire("libfoo >= 2");
    app->addRequire("self-feature");
    app->addRequire("missing-thing");
    app->addProvide("self-feature");
    app->addRequire("app-data");
    Package* lib1 = add(repository, "libfoo", "1-1");
    Package* lib2 = add(repository, "libfoo", "2-1");
    // Has app's name but another version, and provides app-data; the test checks that this does
    // not satisfy app's requirement.
    Package* otherApp = add(repository, "app", "0.9-1");
    otherApp->addProvide("app-data");
    // An 's' package with a requirement nothing provides; the test checks that it is not reported
    // as unresolved.
    Package* installed = add(repository, "old", "1-1", 's');
    installed->addRequire("gone");
    repository.markStale();
    repository.resolveRequires();

    // Satisfied by the package itself: dropped, even though the requirement sat between others.
    std::vector<std::string> requirements;
    for (const auto& requirement : app->getRequires())
        requirements.push_back(requirement->getName());
    // After self-feature is dropped, index 0 is libfoo, 1 is missing-thing and 2 is app-data.
    EXPECT_THAT(requirements, ElementsAre("libfoo", "missing-thing", "app-data"));

    const Dependency& onLib = *app->getRequire(0);
    // Only lib2 satisfies "libfoo >= 2"; lib1 at version 1 does not.
    ASSERT_EQ(repository.getProviderCount(onLib), 1u);
    EXPECT_EQ(repository.getProvider(onLib, 0)->getMaster(), lib2);
    // An index past the provider count gives nullptr.
    EXPECT_EQ(repository.getProvider(onLib, 1), nullptr);
    // A provide of another version of the same name does not count.
    EXPECT_EQ(repository.getProviderCount(*app->getRequire(2)), 0u);
    EXPECT_TRUE(repository.requiresPackage(app, lib2));
    EXPECT_FALSE(repository.requiresPackage(app, lib1));
    EXPECT_THAT(print(repository.getRequirers(lib2)), ElementsAre("app-1-1.x86_64"));
    // The shared dependency objects carry the same links.
    ASSERT_EQ(onLib.getProviderCount(), 1u);
    EXPECT_EQ(onLib.getProvider(0)->getMaster(), lib2);

    // Exactly one pair is unresolved: app with missing-thing.
    ASSERT_EQ(repository.getUnresolved().size(), 1u);
    EXPECT_EQ(repository.getUnresolved().begin()->first, app);
    EXPECT_EQ(repository.getUnresolved().begin()->second->getName(), "missing-thing");
    EXPECT_FALSE(repository.isUnresolved(installed));
}

// Enough requirers to outgrow the first size of the link tables.
TEST_F(RepositoryTest, ManyRequirersKeepTheirOrderAndEachPairOnce) {
    // lib provides both a and b, compat only a, so each app's requirement on a has two providers
    // and its requirement on b has one.
    Package* lib = add(repository, "lib", "1-1");
    lib->addProvide("a");
    lib->addProvide("b");
    Package* compat = add(repository, "compat", "1-1");
    compat->addProvide("a");
    std::vector<Package*> apps;
    std::vector<std::string> names;
    // Each app requires b first and a second, so both requirements of one app point to lib.
    for (int i = 0; i < 3000; ++i) {
        Package* app = add(repository, "app" + std::to_string(i), "1-1");
        app->addRequire("b");
        app->addRequire("a");
        apps.push_back(app);
        names.push_back(print(app));
    }
    repository.markStale();
    repository.resolveRequires();

    // lib is listed once per app in the order the apps were added, although two requirements of
    // each app point to it.
    EXPECT_EQ(print(repository.getRequirers(lib)), names);
    EXPECT_EQ(print(repository.getRequirers(compat)), names);
    // No package requires an app, so its requirer list is empty.
    EXPECT_THAT(repository.getRequirers(apps[0]), IsEmpty());
    for (Package* app : apps) {
        const Dependency& onA = *app->getRequire(1);
        ASSERT_EQ(repository.getProviderCount(onA), 2u) << print(app);
        EXPECT_EQ(repository.getProvider(onA, 0)->getMaster(), lib);
        // Providers come in list order: lib first, then compat through its own "a" entry.
        EXPECT_EQ(repository.getProvider(onA, 1)->getMaster(), compat);
        EXPECT_EQ(repository.getProvider(onA, 1)->getName(), "a");
        ASSERT_EQ(repository.getProviderCount(*app->getRequire(0)), 1u);
    }
}

TEST_F(RepositoryTest, ACopyResolvesWithoutChangingTheOriginal) {
    Package* app = add(repository, "app", "1-1");
    app->addRequire("feature");
    Package* first = add(repository, "first", "1-1");
    first->addProvide("feature");
    repository.markStale();
    repository.resolveRequires();

    // The copy shares the package objects, app and its requirement included, but keeps its own
    // relations.
    Repository copy(repository);
    Package* second = add(copy, "second", "1-1");
    second->addProvide("feature");
    copy.markStale();
    copy.resolveRequires();
    // Made only in the copy; the original's obsoleters of first stay empty.
    Package* remover = copy.addRemoverFor("first");

    const Dependency& feature = *app->getRequire(0);
    // The shared requirement object reports two providers in the copy and one in the original,
    // because each repository answers from its own links.
    EXPECT_EQ(copy.getProviderCount(feature), 2u);
    EXPECT_EQ(repository.getProviderCount(feature), 1u);
    EXPECT_EQ(repository.getProvider(feature, 0)->getMaster(), first);
    EXPECT_TRUE(copy.requiresPackage(app, second));
    EXPECT_FALSE(repository.requiresPackage(app, second));
    EXPECT_THAT(print(repository.getRequirers(second)), IsEmpty());
    EXPECT_THAT(listed(repository), ElementsAre("app-1-1.x86_64", "first-1-1.x86_64"));
    // app, first, second and the remover.
    EXPECT_EQ(copy.getPackages().size(), 4u);
    EXPECT_THAT(copy.getObsoleters(first), ElementsAre(remover));
    EXPECT_THAT(repository.getObsoleters(first), IsEmpty());
    // The original's own remover is a new package, not the copy's.
    EXPECT_NE(repository.addRemoverFor("first"), remover);
}

// A package replaced by a newer record of itself takes over the new record's entries, whose master
// is the new package; two repositories that list one each still get their own providers.
TEST_F(RepositoryTest, EntriesSharedWithAReplacedPackageAnswerEachRepository) {
    Package* fresh = make("app", "1-1");
    fresh->addRequire("feature");
    Package* stale = make("app", "1-1");
    // Makes stale share fresh's dependency objects; the assertion below checks that they are the
    // same object.
    stale->copyDependencies(*fresh);
    Package* first = make("first", "1-1");
    first->addProvide("feature");
    Package* second = make("second", "1-1");
    second->addProvide("feature");
    Repository old;
    old.addPackage(stale, nullptr);
    old.addPackage(first, nullptr);
    repository.addPackage(fresh, nullptr);
    repository.addPackage(second, nullptr);
    // Each repository resolves only its own list: old has stale and first, the fixture has fresh
    // and second.
    old.resolveRequires();
    repository.resolveRequires();

    const Dependency& feature = *stale->getRequire(0);
    ASSERT_EQ(&feature, fresh->getRequire(0).get());
    // Asking twice, in turns, checks that one repository's answer does not overwrite the other's.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(old.getProviderCount(feature), 1u);
        EXPECT_EQ(old.getProvider(feature, 0)->getMaster(), first);
        ASSERT_EQ(repository.getProviderCount(feature), 1u);
        EXPECT_EQ(repository.getProvider(feature, 0)->getMaster(), second);
    }
}

TEST_F(RepositoryTest, CopiesAppendIndependently) {
    Package* base = add(repository, "base", "1-1");
    // Called only to build the name index before copying, so both copies start from one fresh
    // index.
    repository.getPackagesByName(base->getName());
    Repository left(repository);
    Repository right(repository);
    Package* l = add(left, "only-left", "1-1");
    Package* r = add(right, "only-right", "1-1");
    Package* again = add(repository, "only-original", "1-1");
    EXPECT_THAT(listed(left), ElementsAre("base-1-1.x86_64", "only-left-1-1.x86_64"));
    EXPECT_THAT(listed(right), ElementsAre("base-1-1.x86_64", "only-right-1-1.x86_64"));
    EXPECT_THAT(listed(repository), ElementsAre("base-1-1.x86_64", "only-original-1-1.x86_64"));
    // Packages added to a copy do not appear in the original.
    EXPECT_EQ(repository.findLatest("only-left"), nullptr);
    EXPECT_EQ(left.findLatest("only-left"), l);
    EXPECT_EQ(right.findLatest("only-right"), r);
    EXPECT_EQ(repository.findLatest("only-original"), again);
    // A package listed only by a copy can still be added to the original.
    EXPECT_TRUE(repository.addPackage(l, nullptr));

    // A copy of a copy, gone before its parent appends again.
    {
        // Destroyed before left appends again; left must not see what the nested copy added.
        Repository nested(left);
        add(nested, "only-nested", "1-1");
        EXPECT_EQ(nested.getPackages().size(), 3u);
    }
    add(left, "left-again", "1-1");
    EXPECT_THAT(listed(left),
                ElementsAre("base-1-1.x86_64", "only-left-1-1.x86_64", "left-again-1-1.x86_64"));
    EXPECT_EQ(left.findLatest("only-nested"), nullptr);
    // left already lists l, so adding it again is refused.
    EXPECT_FALSE(left.addPackage(l, nullptr));
}

// The relation caches keep answering for the list they were made on after it changed: here a purge
// leaves them in place, and a copy that still lists the old list replaces one of its packages.
TEST_F(RepositoryTest, RelationsOutliveChangesToTheListTheyWereMadeOn) {
    const std::string lib = "N:lib\nV:1\nP:feature\nX:\n";
    // Three records: lib provides feature, app requires it, and gone will be purged.
    readCache(repository, lib + "N:app\nV:1\nR:feature\nX:\nN:gone\nV:1\nX:\n", Repository::DUPS_APPEND,
              nullptr);
    Package* first = repository.getPackages()[0];
    Package* app = repository.getPackages()[1];
    // Asking here builds the requirer relation before the copy is made and the list changes.
    EXPECT_THAT(repository.getRequirers(first), ElementsAre(app));

    Repository copy(repository);
    // Type 'z' marks gone for purgeRemoved, which drops it from the original's list.
    repository.getPackages()[2]->setType('z');
    repository.purgeRemoved();
    // DUPS_REPLACE reads lib again into the copy, which then lists a new object at index 0 in
    // place of first.
    readCache(copy, lib, Repository::DUPS_REPLACE, nullptr);
    ASSERT_NE(copy.getPackages()[0], first);
    // The original still links first to app after the purge.
    EXPECT_THAT(repository.getRequirers(first), ElementsAre(app));
    // The copy links its new lib to the same app object.
    EXPECT_THAT(copy.getRequirers(copy.getPackages()[0]), ElementsAre(app));
}

TEST_F(RepositoryTest, FileConflictsNeedTheSamePathWithOtherContent) {
    // Each case gives the second package's name, version and arch, both file modes and contents,
    // and whether the pair must conflict.
    struct Case {
        const char* name;
        const char* otherName;
        const char* otherVersion;
        const char* otherArch;
        int mode;
        int otherMode;
        const char* content;
        const char* otherContent;
        bool conflict;
    } cases[] = {
        {"different digests", "b", "1-1", "x86_64", 0100644, 0100644, digestA, digestB, true},
        {"equal digests", "b", "1-1", "x86_64", 0100644, 0100644, digestA, digestA, false},
        {"64-digit digest equal in its first half", "b", "1-1", "x86_64", 0100644, 0100644, digestA,
         "0123456789abcdef0123456789abcdef99999999999999999999999999999999", false},
        {"a directory", "b", "1-1", "x86_64", 040755, 040755, "", "", false},
        {"links to one target", "b", "1-1", "x86_64", 0120777, 0120777, "target", "target", false},
        {"links to two targets", "b", "1-1", "x86_64", 0120777, 0120777, "target", "elsewhere", true},
        {"same name and arch, other version", "a", "2-1", "x86_64", 0100644, 0100644, digestA, digestB,
         false},
        {"same name and version, other arch", "a", "1-1", "i686", 0100644, 0100644, digestA, digestB, false},
        {"same name, other version and arch", "a", "2-1", "i686", 0100644, 0100644, digestA, digestB, true},
    };
    // A cache record of a package with the shared directory and file; cache entries stay unmade
    // until asked for, so both ways of getting file entries must conflict alike.
    auto record = [](const char* name, const char* version, const char* arch, int mode, const char* content) {
        // A version such as "1-1" is split at '-' into the V: and L: lines, here "1" and "1".
        const std::string full(version);
        return "N:" + std::string(name) + "\nV:" + full.substr(0, full.find('-')) +
               "\nL:" + full.substr(full.find('-') + 1) + "\nA:" + arch +
               "\nP:/usr/share/doc/a\nm:16877\n5:\nP:/etc/shared.conf\nm:" + std::to_string(mode) +
               "\n5:" + content + "\nX:\n";
    };
    for (const Case& c : cases) {
        // Each case runs on entries made by hand and on entries read from a cache, and both must
        // give the same answer.
        for (bool fromCache : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.name << (fromCache ? ", from a cache" : ""));
            Repository target;
            Package* a;
            Package* b;
            if (fromCache) {
                readCache(target,
                          record("a", "1-1", "x86_64", c.mode, c.content) +
                              record(c.otherName, c.otherVersion, c.otherArch, c.otherMode, c.otherContent),
                          Repository::DUPS_APPEND, nullptr, 'b');
                a = target.getPackages()[0];
                b = target.getPackages()[1];
            } else {
                a = add(target, "a", "1-1");
                b = add(target, c.otherName, c.otherVersion, 'b', c.otherArch);
                file(a, "/usr/share/doc/a", 040755, "");
                file(b, "/usr/share/doc/a", 040755, "");
                file(a, "/etc/shared.conf", c.mode, c.content);
                file(b, "/etc/shared.conf", c.otherMode, c.otherContent);
                // Hand-added file entries need markStale before the conflict query.
                target.markStale();
            }
            // The answer is checked both ways round; a file conflict is expected to be symmetric.
            EXPECT_EQ(target.isConflicting(a, b), c.conflict);
            EXPECT_EQ(target.isConflicting(b, a), c.conflict);
            // a counts b once as conflicting with it, or nothing at all.
            EXPECT_EQ(target.getConflictedBy(a).size(), c.conflict ? 1u : 0u);
        }
    }
}

TEST_F(RepositoryTest, CachedFilesAreMadeOnlyForThePackagesThatNeedThem) {
    // lib and tool share /usr/lib and both have a file with one digest; old-tool has /usr/bin/tool
    // with another digest; docs has a file no one else has.
    readCache(repository,
              "N:lib\nV:1\nP:lib = 1\nP:/usr/lib\nm:16877\n5:\n"
              "P:/usr/lib/libx.so.1\nm:33188\n5:0123456789abcdef0123456789abcdef\nX:\n"
              "N:tool\nV:1\nP:tool = 1\nP:/usr/lib\nm:16877\n5:\n"
              "P:/usr/bin/tool\nm:33261\n5:0123456789abcdef0123456789abcdef\nX:\n"
              "N:old-tool\nV:1\nP:/usr/bin/tool\nm:33261\n5:fedcba9876543210fedcba9876543210\nX:\n"
              "N:docs\nV:1\nP:/usr/share/docs/readme\nm:33188\n5:0123456789abcdef0123456789abcdef\nX:\n",
              Repository::DUPS_APPEND, nullptr);
    Package* lib = repository.getPackages()[0];
    Package* tool = repository.getPackages()[1];
    Package* oldTool = repository.getPackages()[2];
    Package* docs = repository.getPackages()[3];
    Package* app = add(repository, "app", "1");
    app->addRequire("/usr/lib/libx.so.1");
    // "tool" is a capability, served by tool's own "tool = 1" entry.
    app->addRequire("tool");
    repository.resolveRequires();

    ASSERT_EQ(repository.getProviderCount(*app->getRequire(0)), 1u);
    EXPECT_EQ(repository.getProvider(*app->getRequire(0), 0)->getMaster(), lib);
    EXPECT_EQ(repository.getProvider(*app->getRequire(1), 0)->getMaster(), tool);
    // lib's three entries, its capability and both files, were made to answer the file
    // requirement.
    EXPECT_EQ(lib->getMadeProvides().size(), 3u);
    EXPECT_EQ(tool->getMadeProvides().size(), 1u) << "a capability needs no files";

    // Two packages with one file of different content conflict; files of no one else stay unmade.
    EXPECT_THAT(repository.getConflicts(tool), ElementsAre(oldTool));
    EXPECT_THAT(repository.getConflicts(oldTool), ElementsAre(tool));
    EXPECT_THAT(repository.getConflicts(lib), IsEmpty());
    EXPECT_EQ(tool->getMadeProvides().size(), 1u) << "files are compared without making them";
    EXPECT_EQ(oldTool->getMadeProvides().size(), 0u);
    EXPECT_EQ(docs->getMadeProvides().size(), 0u);
    // docs still reports its one provide entry while none has been made yet.
    EXPECT_EQ(docs->getProvides().size(), 1u);
    // A path lookup still finds docs.
    EXPECT_EQ(repository.findBestProvider("/usr/share/docs/readme"), docs);
}

TEST_F(RepositoryTest, FileLookupsAfterAPurgeSeeThePackagesTheIndexHolds) {
    readCache(repository,
              "N:gone\nV:1\nP:/usr/bin/gone\nm:33261\n5:\nX:\n"
              "N:tool\nV:1\nP:/usr/bin/tool\nm:33261\n5:\nX:\n",
              Repository::DUPS_APPEND, nullptr);
    Package* tool = repository.getPackages()[1];
    EXPECT_EQ(repository.findBestProvider("tool"), nullptr); // the provides index is fresh
    // The purge comes after the provides index was built, so later lookups must see the list after
    // the purge.
    repository.getPackages()[0]->setType('z');
    repository.purgeRemoved();
    // tool is still found by its path after gone is dropped.
    EXPECT_EQ(repository.findBestProvider("/usr/bin/tool"), tool);
    EXPECT_THAT(repository.getConflicts(tool), IsEmpty());
}

TEST_F(RepositoryTest, DeclaredConflictsAndObsoletesGoOneWay) {
    Package* mailer = add(repository, "mailer", "2-1");
    // Matches only sendmail below version 9, so sendmail 8-1 conflicts and 9-1 does not.
    mailer->addConflict("sendmail < 9");
    // mailer also provides mta, and the test checks that this does not make it conflict with
    // itself.
    mailer->addConflict("mta");
    mailer->addProvide("mta");
    mailer->addObsolete("oldmailer");
    // Obsoleting its own name must not catch the older mailer 1-1.
    mailer->addObsolete("mailer");
    Package* sendmail = add(repository, "sendmail", "8-1", 's');
    Package* sendmail9 = add(repository, "sendmail", "9-1");
    Package* oldmailer = add(repository, "oldmailer", "1-1", 's');
    Package* olderMailer = add(repository, "mailer", "1-1", 's');
    // Provides the obsoleted name without being that package.
    Package* relay = add(repository, "relay", "1-1", 's');
    // Provides the obsoleted name with a version but is named relay; the test checks that it is
    // not obsoleted.
    relay->addProvide("oldmailer = 1-1");
    repository.markStale();

    EXPECT_THAT(repository.getConflicts(mailer), ElementsAre(sendmail));
    // The conflict is kept from the declaring side only: sendmail does not conflict with mailer.
    EXPECT_THAT(repository.getConflictedBy(sendmail), ElementsAre(mailer));
    EXPECT_TRUE(repository.isConflicting(mailer, sendmail));
    EXPECT_FALSE(repository.isConflicting(sendmail, mailer));
    EXPECT_FALSE(repository.isConflicting(mailer, sendmail9));
    // A package never conflicts with what it provides itself.
    EXPECT_FALSE(repository.isConflicting(mailer, mailer));
    // Obsoleting one's own name does not touch other versions.
    EXPECT_THAT(repository.getObsoletes(mailer), ElementsAre(oldmailer));
    EXPECT_THAT(repository.getObsoleters(oldmailer), ElementsAre(mailer));
    EXPECT_THAT(repository.getObsoleters(olderMailer), IsEmpty());
    EXPECT_THAT(repository.getObsoleters(relay), IsEmpty());
}

TEST_F(RepositoryTest, RemoversAreMadeOncePerName) {
    Package* tool = add(repository, "tool", "1-1", 's');
    // Asked before the remover exists, so the later answer shows that the relation follows the new
    // package.
    EXPECT_THAT(repository.getObsoleters(tool), IsEmpty());
    EXPECT_THAT(repository.getPackagesByName(tool->getName()), ElementsAre(tool));
    Package* remover = repository.addRemoverFor("tool");
    // A second request for the same name gives back the same package.
    EXPECT_EQ(repository.addRemoverFor("tool"), remover);
    EXPECT_EQ(print(remover), "dummy_obsoleter_tool-0.0");
    EXPECT_EQ(remover->getType(), 'd');
    EXPECT_EQ(remover->getFileName(), "dummy_remover_for_tool");
    EXPECT_TRUE(isRemoverPackage(remover));
    EXPECT_THAT(repository.getObsoletes(remover), ElementsAre(tool));
    EXPECT_THAT(repository.getObsoleters(tool), ElementsAre(remover));
    // The remover is appended after tool, and the name index finds it under its own name.
    EXPECT_EQ(repository.getPackages()[1], remover);
    EXPECT_THAT(repository.getPackagesByName(remover->getName()), ElementsAre(remover));
    // A rebuild of the obsoletes keeps the pair once.
    repository.markStale();
    EXPECT_THAT(repository.getObsoleters(tool), ElementsAre(remover));

    // A remover dropped from the list is made again when asked for.
    repository.leaveOnlySystemPackages();
    Package* again = repository.addRemoverFor("tool");
    EXPECT_NE(again, remover);
    EXPECT_THAT(repository.getObsoleters(tool), ElementsAre(again));
}

TEST_F(RepositoryTest, PurgingAndPruningKeepTheOrder) {
    add(repository, "a", "1", 's');
    Package* b = add(repository, "b", "1", 'b');
    add(repository, "c", "1", 's');
    Package* d = add(repository, "d", "1", 'u');
    // Type 'z' marks b for purgeRemoved, which drops it and lists it in getRemoved.
    b->setType('z');
    repository.purgeRemoved();
    EXPECT_THAT(listed(repository), ElementsAre("a-1.x86_64", "c-1.x86_64", "d-1.x86_64"));
    EXPECT_THAT(repository.getRemoved(), ElementsAre(b));
    // Only 's' packages stay; d, of type 'u', is dropped.
    repository.leaveOnlySystemPackages();
    EXPECT_THAT(listed(repository), ElementsAre("a-1.x86_64", "c-1.x86_64"));
    EXPECT_EQ(repository.findLatest("d"), nullptr);
    // d is no longer listed, so adding it again succeeds.
    EXPECT_TRUE(repository.addPackage(d, nullptr));
    EXPECT_EQ(repository.findLatest("d"), d);
}

TEST_F(RepositoryTest, CacheReadsAfterAPurgeSeeOnlyListedPackages) {
    const std::string record = "F:x-1.0-1.noarch.rpm\nN:x\nV:1.0\nL:1\nA:noarch\nR:again\nX:\n";
    // Every mode that looks for an earlier record of the same package.
    const Repository::dups_mode_t modes[] = {Repository::DUPS_KEEP_OLD, Repository::DUPS_REPLACE_SAME_SOURCE,
                                             Repository::DUPS_REPLACE};
    for (Repository::dups_mode_t mode : modes) {
        SCOPED_TRACE(::testing::Message() << "mode " << mode);
        Repository target;
        ListSource source(&target);
        readCache(target, record, Repository::DUPS_APPEND, &source);
        // The name index is built while the purged object is still listed.
        target.findLatest("x"); // the name index is fresh
        target.getPackages()[0]->setType('z');
        target.purgeRemoved();
        // The purged object must not be taken as a duplicate: reading again adds a new package of
        // the read type 's'.
        ASSERT_NO_THROW(readCache(target, record, mode, &source));
        ASSERT_EQ(target.getPackages().size(), 1u);
        EXPECT_EQ(target.findLatest("x"), target.getPackages()[0]);
        EXPECT_EQ(target.getPackages()[0]->getType(), 's');
    }
}

TEST_F(RepositoryTest, ResolvingFillsTheRequirementsOwnProviderLists) {
    Package* lib = add(repository, "lib", "1.0");
    Package* compat = add(repository, "compat", "1.0");
    // compat provides lib by name and version, so the requirement on lib has two providers: lib
    // through its own name, then compat.
    compat->addProvide("lib = 1.0");
    Package* app = add(repository, "app", "1.0");
    app->addRequire("lib");
    Package* other = add(repository, "other", "1.0");
    repository.resolveRequires();
    dependency_ptr requirement = app->getRequire(0);
    ASSERT_EQ(requirement->getProviderCount(), 2u);
    EXPECT_EQ(requirement->getProvider(0)->getMaster(), lib);
    EXPECT_EQ(requirement->getProvider(1)->getMaster(), compat);
    EXPECT_TRUE(app->requiresPackage(lib));
    EXPECT_FALSE(app->requiresPackage(other));
    // Resolving again starts the lists afresh.
    repository.resolveRequires();
    EXPECT_EQ(requirement->getProviderCount(), 2u);
}

TEST_F(RepositoryTest, SourcesReadOnceAndTakeTheirPackagesAlong) {
    auto source = std::make_unique<ListSource>(&repository);
    source->brief = {make("brief", "1")};
    source->full = {make("full", "1")};
    add(repository, "own", "1");
    // getFull reads brief before full; the listed order is own, brief, then full.
    repository.getFull();
    repository.getFull();
    // Each kind of read happens once however often it is asked for.
    repository.getBrief();
    EXPECT_EQ(source->briefReads, 1);
    EXPECT_EQ(source->fullReads, 1);
    EXPECT_THAT(listed(repository), ElementsAre("own-1.x86_64", "brief-1.x86_64", "full-1.x86_64"));

    // Reloading brief drops the packages of the full read and marks full as unread.
    source->reloadBrief();
    EXPECT_THAT(listed(repository), ElementsAre("own-1.x86_64", "brief-1.x86_64"));
    EXPECT_FALSE(source->isFullRead());

    source->failBrief = true;
    // The failing read adds nothing and leaves brief marked unread.
    EXPECT_THROW(source->reloadBrief(), error);
    EXPECT_FALSE(source->isBriefRead());

    // Destroying the source takes its packages out of the list and unregisters it.
    source.reset();
    EXPECT_THAT(listed(repository), ElementsAre("own-1.x86_64"));
    EXPECT_THAT(repository.getSources(), IsEmpty());
}

TEST_F(RepositoryTest, ASourceOutlivingItsRepositoryIsDetached) {
    auto original = std::make_unique<Repository>();
    ListSource source(original.get());
    { Repository copy(*original); }
    EXPECT_EQ(source.getRepository(), original.get());
    original.reset();
    // Destroying the original detaches the source, so it reports nullptr.
    EXPECT_EQ(source.getRepository(), nullptr);
}

// Appending packages between queries indexes each new package once: the cost of a query does not
// grow with the packages that were indexed before.
TEST_F(RepositoryTest, QueriesAfterAppendsIndexOnlyTheNewPackages) {
    // 20000 packages in batches of 1000 give 20 rounds of queries.
    const size_t total = 20000;
    const size_t batch = 1000;
    for (size_t i = 0; i < total; ++i) {
        Package* package = add(repository, "pkg" + std::to_string(i), "1-1");
        package->addProvide("capability" + std::to_string(i));
        if ((i + 1) % batch == 0) {
            size_t before = repository.getRebuildCounters().packagesIndexed;
            EXPECT_EQ(repository.findBestProvider("capability" + std::to_string(i)), package);
            // Asks for the first package of the batch, which forces the name index to take in the
            // whole batch.
            EXPECT_EQ(repository.findLatest("pkg" + std::to_string(i - batch + 1))->getName().str(),
                      "pkg" + std::to_string(i - batch + 1));
            // Once for the provides, once for the names.
            EXPECT_EQ(repository.getRebuildCounters().packagesIndexed - before, 2 * batch);
        }
    }
    // Only the first query of each index rebuilds it in full; every later round only adds the new
    // batch.
    EXPECT_EQ(repository.getRebuildCounters().fullRebuilds, 2u);

    // A copy shares the fresh indexes; a remover made in it indexes nothing.
    Repository copy(repository);
    // Adds a remover in the copy; the copy's counters start at zero and must stay there.
    copy.addRemoverFor("pkg7");
    EXPECT_EQ(copy.findBestProvider("capability7")->getName().str(), "pkg7");
    EXPECT_EQ(copy.getRebuildCounters().packagesIndexed, 0u);
}

} // namespace
