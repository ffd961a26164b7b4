/*
 * Tests the two dependency kinds through their public calls. DependencyLogical parses a text into
 * name, relation number and optional version, compares ranges with matches() and names by pooled
 * identity, clones, and holds its providers weakly. DependencyFile splits a path into directory
 * and base, keeps an MD5 digest only for regular files and the given text as a link otherwise, and
 * classifies modes by their type bits. Failures are checked by error class, text and support
 * value, and entries made without a package share one dummy master.
 */
#include "common/packages/DependencyFile.h"
#include "common/packages/DependencyLogical.h"
#include "common/packages/Package.h"
#include "common/runtime/error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <vector>

using ::testing::HasSubstr;

namespace {

// Collects what print() writes, so the printed spacing can be compared as a string.
std::string printed(const Dependency& d) {
    std::ostringstream out;
    d.print(out);
    return out.str();
}

struct ParseCase {
    const char* text;
    const char* name;
    int relation;
    const char* version; // toString() of the version, null for none
};

std::ostream& operator<<(std::ostream& out, const ParseCase& c) {
    return out << c.text;
}

class DependencyParseTest : public ::testing::TestWithParam<ParseCase> {};

// A null expected version asserts that no Version object was made at all, not an empty one.
TEST_P(DependencyParseTest, FindsNameRelationAndVersion) {
    const ParseCase& c = GetParam();
    DependencyLogical d(c.text, nullptr);
    EXPECT_EQ(d.getName(), c.name);
    EXPECT_EQ(d.getRelation(), c.relation);
    if (c.version) {
        ASSERT_NE(d.getVersion(), nullptr);
        EXPECT_EQ(d.getVersion()->toString(), c.version);
    } else {
        EXPECT_EQ(d.getVersion(), nullptr);
    }
}

// The cases pin the relation numbers: = and its spellings ==, => and =< give 1, < gives 2, <= and
// <> give 3, >= gives 4, > gives 5, and none gives 0. A text with no operator after the name, or
// one that starts with an operator or a space, is kept whole as the name; runs of spaces around
// the operator are dropped.
INSTANTIATE_TEST_SUITE_P(
    Texts, DependencyParseTest,
    ::testing::Values(ParseCase{"foo", "foo", 0, nullptr}, ParseCase{"foo >= 1.0", "foo", 4, "1.0"},
                      ParseCase{"foo  =  2:1.0-3", "foo", 1, "2:1.0-3"},
                      ParseCase{"foo 1.0", "foo 1.0", 0, nullptr}, // no operator: all of it is the name
                      ParseCase{"lib(Foo::Bar) < 2", "lib(Foo::Bar)", 2, "2"},
                      ParseCase{"a <= 1", "a", 3, "1"}, ParseCase{"a > 1", "a", 5, "1"},
                      ParseCase{"a == 1", "a", 1, "1"}, ParseCase{"a => 1", "a", 1, "1"},
                      ParseCase{"a =< 1", "a", 1, "1"}, ParseCase{"a <> 1", "a", 3, "1"},
                      ParseCase{"= 1", "= 1", 0, nullptr}, ParseCase{" foo", " foo", 0, nullptr},
                      ParseCase{"perl(Carp) >= 1.26-2.el8", "perl(Carp)", 4, "1.26-2.el8"}));

// Runs of spaces collapse to one around the operator, but a text written without spaces prints
// without them: foo>=1 stays as it is.
TEST(DependencyLogicalTest, PrintsWithNormalisedSpacing) {
    EXPECT_EQ(printed(DependencyLogical("foo  =  2:1.0-3", nullptr)), "foo = 2:1.0-3");
    EXPECT_EQ(printed(DependencyLogical("foo>=1", nullptr)), "foo>=1");
    EXPECT_EQ(printed(DependencyLogical("a < 2", nullptr)), "a < 2");
    EXPECT_EQ(printed(DependencyLogical("a", nullptr)), "a");
}

// The thrown error must be of the internal class and its text must name the source where the check
// sits.
TEST(DependencyLogicalTest, EmptyTextIsAnInternalError) {
    Package owner("owner", "1.0");
    try {
        DependencyLogical d("", &owner);
        FAIL() << "accepted an empty text";
    } catch (const error& e) {
        EXPECT_THAT(e.getText(), HasSubstr("common/DependencyLogical, line 30."));
        EXPECT_EQ(e.getClass(), error::internal);
    }
}

// The text splits into a name and an operator with nothing after it, and that empty version makes
// the constructor throw.
TEST(DependencyLogicalTest, TrailingSpaceLeavesAnEmptyVersionWhichIsRejected) {
    EXPECT_THROW(DependencyLogical("foo >= ", nullptr), error);
}

// With a null package both entries report the same master, a package of type 'd' whose name and
// version the test fixes.
TEST(DependencyLogicalTest, EntriesWithoutPackageBelongToTheDummyMaster) {
    DependencyLogical a("a", nullptr), b("b", nullptr);
    ASSERT_NE(a.getMaster(), nullptr);
    EXPECT_EQ(a.getMaster(), b.getMaster());
    EXPECT_STREQ(a.getMaster()->getName().c_str(), "dummy_masterpackage_for_dependency");
    EXPECT_EQ(a.getMaster()->getVersion().toString(), "1.2.3");
    EXPECT_EQ(a.getMaster()->getType(), 'd');
}

struct MatchCase {
    const char* a;
    const char* b;
    bool matches;
};

std::ostream& operator<<(std::ostream& out, const MatchCase& c) {
    return out << c.a << " / " << c.b;
}

class DependencyMatchTest : public ::testing::TestWithParam<MatchCase> {};

// Both directions are checked because each pair must match the same way round.
TEST_P(DependencyMatchTest, RangesOverlap) {
    const MatchCase& c = GetParam();
    DependencyLogical a(c.a, nullptr), b(c.b, nullptr);
    EXPECT_EQ(a.matches(&b), c.matches) << c.a << " / " << c.b;
    EXPECT_EQ(b.matches(&a), c.matches) << c.b << " / " << c.a;
}

// Ranges match when some version satisfies both: a >= 2 with a <= 2 share 2, while a > 1 with a =
// 1 share nothing. A bare name matches any range of that name. Versions compare part by part, so
// 1.10 is above 1.9, and the epoch outweighs the rest: 1:1.0 is above 5.0, whose epoch is 0.
INSTANTIATE_TEST_SUITE_P(
    Pairs, DependencyMatchTest,
    ::testing::Values(MatchCase{"a = 1", "a = 1", true}, MatchCase{"a = 1", "a = 2", false},
                      MatchCase{"a >= 2", "a = 3", true}, MatchCase{"a >= 2", "a < 3", true},
                      MatchCase{"a >= 2", "a < 2", false}, MatchCase{"a >= 2", "a <= 2", true},
                      MatchCase{"a > 1", "a = 1", false}, MatchCase{"a > 1", "a < 1", false},
                      MatchCase{"a <= 1", "a >= 1", true}, MatchCase{"a < 1", "a < 5", true},
                      MatchCase{"a > 1", "a >= 7", true}, MatchCase{"a < 2", "a > 1", true},
                      MatchCase{"a < 1", "a > 1", false}, MatchCase{"a", "a = 7", true},
                      MatchCase{"a", "a", true}, MatchCase{"a", "b", false},
                      MatchCase{"a = 1", "b = 1", false},
                      MatchCase{"a = 1.0", "a = 1.0-5", true}, // a missing release counts as equal
                      MatchCase{"a = 1.0-4", "a = 1.0-5", false},
                      MatchCase{"a = 1.0", "a = 0:1.0", true}, // a missing epoch counts as 0
                      MatchCase{"a = 1.0", "a = 1:1.0", false}, MatchCase{"a >= 1:1.0", "a = 2:0.1", true},
                      MatchCase{"a < 1:1.0", "a = 5.0", true}, MatchCase{"a >= 1.10", "a = 1.9", false}));

// a comes from a C string with a range, b from a std::string; both names intern to the same pooled
// pointer, so sameName and hash agree, while another soname differs.
TEST(DependencyLogicalTest, NamesAreComparedByIdentity) {
    DependencyLogical a("libfoo.so.1()(64bit) >= 2", nullptr);
    DependencyLogical b(std::string("libfoo.so.1()(64bit)"), nullptr);
    DependencyLogical c("libfoo.so.2()(64bit)", nullptr);
    EXPECT_TRUE(a.sameName(&b));
    EXPECT_EQ(a.getPooledName(), b.getPooledName());
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_FALSE(a.sameName(&c));
}

// Versions compare by value, so 1.0 equals 1.00; an entry with no version equals only another with
// none.
TEST(DependencyLogicalTest, EqualsNeedsSameRelationAndEqualVersions) {
    DependencyLogical a("a >= 1.0", nullptr);
    EXPECT_TRUE(a.equals(DependencyLogical::create("a >= 1.00", nullptr).get()));
    EXPECT_FALSE(a.equals(DependencyLogical::create("a > 1.0", nullptr).get()));
    EXPECT_FALSE(a.equals(DependencyLogical::create("a >= 1.1", nullptr).get()));
    EXPECT_FALSE(a.equals(DependencyLogical::create("a", nullptr).get()));
    EXPECT_TRUE(DependencyLogical("a", nullptr).equals(DependencyLogical::create("a", nullptr).get()));
}

// The clone copies master, relation and version, but starts with no providers although the
// original had one.
TEST(DependencyLogicalTest, CloneKeepsTheVersionButNotTheProviders) {
    Package owner("owner", "1.0");
    auto original = DependencyLogical::create("a >= 1.0-2", &owner);
    auto provide = DependencyLogical::create("a = 1.5", nullptr);
    original->addProvider(provide);

    const dependency_ptr clone = original->clone();
    ASSERT_EQ(clone->getKind(), Dependency::LOGICAL_ENTRY);
    auto copy = static_pointer_cast<DependencyLogical>(clone);
    EXPECT_TRUE(copy->equals(original.get()));
    EXPECT_EQ(copy->getMaster(), &owner);
    ASSERT_NE(copy->getVersion(), nullptr);
    EXPECT_EQ(copy->getVersion()->toString(), "1.0-2");
    EXPECT_EQ(copy->getProviderCount(), 0u);
}

// The provide whose last shared owner left the inner scope reads back empty, and index 2, past the
// two added, reads empty too.
TEST(DependencyTest, ProvidersAreWeakReferences) {
    DependencyLogical require("a >= 1", nullptr);
    auto kept = DependencyLogical::create("a = 2", nullptr);
    {
        auto gone = DependencyLogical::create("a = 3", nullptr);
        require.addProvider(gone);
        require.addProvider(kept);
    }
    EXPECT_FALSE(require.getProvider(0));
    EXPECT_EQ(require.getProvider(1), kept);
    EXPECT_FALSE(require.getProvider(2));

    // A list of one provider holds it the same way.
    DependencyLogical single("a", nullptr);
    // The temporary has no other owner, so it is gone at once yet still counted.
    single.addProvider(DependencyLogical::create("a = 4", nullptr));
    EXPECT_EQ(single.getProviderCount(), 1u);
    EXPECT_FALSE(single.getProvider(0));
}

// More weak references than the entry can count: its memory is then kept for good, and the lists
// still tell that it is gone.
TEST(DependencyTest, AProvideOfVeryManyRequirementsStaysReadable) {
    std::vector<std::unique_ptr<DependencyLogical>> requirements;
    auto provide = DependencyLogical::create("a = 1", nullptr);
    // Each of the 70000 requirements takes a weak reference to the same provide.
    for (int i = 0; i < 70000; ++i) {
        requirements.push_back(std::make_unique<DependencyLogical>("a", nullptr));
        requirements.back()->addProvider(provide);
    }
    EXPECT_EQ(requirements.back()->getProvider(0), provide);
    provide.reset();
    // After the last strong owner is reset, the first, a middle and the last requirement must all
    // report the provide gone.
    for (size_t i : {size_t(0), size_t(65533), requirements.size() - 1})
        EXPECT_FALSE(requirements[i]->getProvider(0)) << i;
    requirements.clear();
}

// Lists grow past their room, from empty or from a list set at once, and keep their order;
// clearing empties them.
TEST(DependencyTest, ProviderListsGrowInOrderAndClear) {
    DependencyLogical require("a", nullptr);
    std::vector<dependency_ptr> provides;
    for (int i = 0; i < 37; ++i)
        provides.push_back(DependencyLogical::create("a = " + std::to_string(i), nullptr));
    // Each round clears, checks the count is 0, sets 0, 3, 5 or 8 of the 37 provides at once and
    // appends the rest one by one, so growth starts from several list sizes.
    for (size_t set : {0, 3, 5, 8}) {
        require.clearProviders();
        EXPECT_EQ(require.getProviderCount(), 0u);
        require.setProviders({provides.begin(), provides.begin() + set});
        EXPECT_EQ(require.getProviderCount(), set);
        for (size_t i = set; i < provides.size(); ++i)
            require.addProvider(provides[i]);
        ASSERT_EQ(require.getProviderCount(), provides.size());
        for (size_t i = 0; i < provides.size(); ++i)
            EXPECT_EQ(require.getProvider(i), provides[i]) << i;
    }
}

// p is foo 2.0-1 and lists libfoo = 3; foo > 1.0 matches through the package's own name and
// version, while foo > 2.0-1 fails because 2.0-1 is not above itself.
TEST(DependencyTest, MatchesPackageTriesTheOwnProvideLast) {
    Package p("foo", "2.0-1");
    p.addProvide("libfoo = 3");
    EXPECT_TRUE(DependencyLogical("libfoo >= 3", nullptr).matchesPackage(&p));
    EXPECT_TRUE(DependencyLogical("foo > 1.0", nullptr).matchesPackage(&p));
    EXPECT_FALSE(DependencyLogical("foo > 2.0-1", nullptr).matchesPackage(&p));
    // The package's own name is not among its listed provides: visiting them with a bare foo
    // returns false, yet matchesPackage matched foo above.
    EXPECT_FALSE(p.visitProvides(DependencyLogical::create("foo", nullptr).get()));
}

// Only a text that starts with rpmlib( counts; a longer name containing it, an empty text and a
// null pointer are not ignored.
TEST(DependencyTest, IgnoredRequirementsAreThoseOnRpmFeatures) {
    EXPECT_TRUE(isIgnoredRequirement("rpmlib(PayloadIsXz) <= 5.2-1"));
    EXPECT_FALSE(isIgnoredRequirement("librpmlib(x)"));
    EXPECT_FALSE(isIgnoredRequirement(""));
    EXPECT_FALSE(isIgnoredRequirement(static_cast<const char*>(nullptr)));
}

// Thirty-two hex digits in mixed case; the parsed digest reads back in lower case.
const char* const digest = "0123456789abcdefFEDCBA9876543210";

// The directory keeps its trailing slash and getName joins both parts again; a path with no slash
// has an empty directory and stays tool by name, so it does not match the rooted path.
TEST(DependencyFileTest, SplitsThePathAtTheLastSlash) {
    auto file = DependencyFile::create("/usr/bin/tool", 0100755, "", nullptr);
    EXPECT_STREQ(file->getDir().c_str(), "/usr/bin/");
    EXPECT_STREQ(file->getBase().c_str(), "tool");
    EXPECT_EQ(file->getName(), "/usr/bin/tool");
    EXPECT_EQ(printed(*file), "/usr/bin/tool");

    auto bare = DependencyFile::create("tool", 0, "", nullptr);
    EXPECT_STREQ(bare->getDir().c_str(), "");
    EXPECT_EQ(bare->getName(), "tool");
    EXPECT_FALSE(file->matches(bare.get()));
}

// Only the path counts for file entries: different modes and digests still match, compare equal
// and hash alike, matches takes a raw or a shared pointer, and a logical entry of the same text
// matches neither way.
TEST(DependencyFileTest, SamePathMatchesWhateverModeAndDigest) {
    auto a = DependencyFile::create("/usr/bin/tool", 0100755, digest, nullptr);
    auto b = DependencyFile::create("/usr/bin/tool", 0120777, "other", nullptr);
    auto logical = DependencyLogical::create("/usr/bin/tool", nullptr);
    EXPECT_TRUE(a->matches(b.get()));
    EXPECT_TRUE(a->matches(b));
    EXPECT_TRUE(a->equals(b.get()));
    EXPECT_TRUE(a->sameName(b.get()));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->matches(logical.get()));
    EXPECT_FALSE(logical->matches(a.get()));
}

// Five thousand distinct names of each kind must give five thousand distinct hashes; the set drops
// any repeat, so a collision would shrink its size.
TEST(DependencyTest, DistinctNamesHashApart) {
    // Interned names sit side by side in the arena; their hashes must still differ.
    std::set<uint64_t> logical, files;
    const int count = 5000;
    for (int i = 0; i < count; ++i) {
        logical.insert(DependencyLogical("name-" + std::to_string(i), nullptr).hash());
        files.insert(DependencyFile::create("/usr/lib/f" + std::to_string(i), 0, "", nullptr)->hash());
    }
    EXPECT_EQ(logical.size(), static_cast<size_t>(count));
    EXPECT_EQ(files.size(), static_cast<size_t>(count));
}

TEST(DependencyFileTest, RegularFilesKeepADigestOthersALink) {
    auto regular = DependencyFile::create("/etc/x.conf", 0100644, digest, nullptr);
    ASSERT_NE(regular->getMd5(), nullptr);
    // Two hex digits make each byte: 01 at the start gives 0x01 and 10 at the end gives 0x10.
    EXPECT_EQ(regular->getMd5()->bytes[0], 0x01);
    EXPECT_EQ(regular->getMd5()->bytes[15], 0x10);
    EXPECT_EQ(regular->getDigestText(), "0123456789abcdeffedcba9876543210");
    EXPECT_TRUE(regular->getLink().empty());

    // A symlink keeps the given text as its link, and getDigestText returns that link.
    auto link = DependencyFile::create("/usr/bin/y", 0120777, "x", nullptr);
    EXPECT_EQ(link->getMd5(), nullptr);
    EXPECT_STREQ(link->getLink().c_str(), "x");
    EXPECT_EQ(link->getDigestText(), "x");

    // A directory keeps even a text that is no digest as its link rather than rejecting it.
    auto directory = DependencyFile::create("/usr/share/doc", 040755, "anything", nullptr);
    EXPECT_EQ(directory->getMd5(), nullptr);
    EXPECT_STREQ(directory->getLink().c_str(), "anything");

    // An empty digest on a regular file gives no MD5 and empty digest text, not an error.
    auto empty = DependencyFile::create("/etc/y.conf", 0100644, "", nullptr);
    EXPECT_EQ(empty->getMd5(), nullptr);
    EXPECT_EQ(empty->getDigestText(), "");
}

// A 64-digit digest is cut to its first 32 digits before parsing.
TEST(DependencyFileTest, Sha256DigestKeepsItsFirstHalf) {
    std::string sha256 = std::string(digest) + "ffffffffffffffffffffffffffffffff";
    auto file = DependencyFile::create("/etc/x.conf", 0100644, sha256, nullptr);
    EXPECT_EQ(file->getDigestText(), "0123456789abcdeffedcba9876543210");
}

// Thirty-one digits fail with an internal error whose text gives the length and the digits
// received.
TEST(DependencyFileTest, BadDigestsAreRejected) {
    try {
        DependencyFile::create("/etc/x.conf", 0100644, std::string(digest, 31), nullptr);
        FAIL() << "accepted 31 digits";
    } catch (const error& e) {
        EXPECT_EQ(e.getText(), "MD5 string size is not 32- 31 0123456789abcdefFEDCBA987654321\n");
        EXPECT_EQ(e.getClass(), error::internal);
        EXPECT_EQ(e.getSupport(), 3);
    }
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    // This bad digest is read with both output streams captured, to check what the rejection
    // prints: nothing on standard output and one line on standard error.
    try {
        DependencyFile::create("/etc/x.conf", 0100644, "0123456789abcdeg0123456789abcdef", nullptr);
        FAIL() << "accepted a non-hex digit";
    } catch (const error& e) {
        EXPECT_EQ(e.getText(), "MD5 string contains non-hex symbol: g (103)\n");
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), ""); // standard output may carry an XML report
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "67\n");
}

// The clone keeps directory, base and master only: its mode is a fixed value rather than the
// original's 0100644, the digest is dropped and the link is empty.
TEST(DependencyFileTest, CloneKeepsOnlyMasterAndPath) {
    Package owner("owner", "1.0");
    auto file = DependencyFile::create("/etc/x.conf", 0100644, digest, &owner);
    const dependency_ptr clone = file->clone();
    ASSERT_EQ(clone->getKind(), Dependency::FILE_ENTRY);
    auto copy = static_pointer_cast<DependencyFile>(clone);
    EXPECT_EQ(copy->getDir(), file->getDir());
    EXPECT_EQ(copy->getBase(), file->getBase());
    EXPECT_EQ(copy->getMaster(), &owner);
    EXPECT_EQ(copy->getMode(), 12345);
    EXPECT_EQ(copy->getMd5(), nullptr);
    EXPECT_TRUE(copy->getLink().empty());
}

// The type comes from the file-type bits of the mode; 0 and a value with no known type bits both
// fall back to REGULAR.
TEST(DependencyFileTest, FileTypesFollowTheTypeBits) {
    struct {
        int mode;
        DependencyFile::file_type_t type;
    } cases[] = {{0040755, DependencyFile::DIRECTORY},   {0120777, DependencyFile::SYMLINK},
                 {0020666, DependencyFile::CHAR_DEVICE}, {0060660, DependencyFile::BLOCK_DEVICE},
                 {0140755, DependencyFile::SOCKET},      {0010644, DependencyFile::PIPE},
                 {0100644, DependencyFile::REGULAR},     {0, DependencyFile::REGULAR},
                 {12345, DependencyFile::REGULAR}};
    for (const auto& c : cases)
        EXPECT_EQ(DependencyFile::fileType(c.mode), c.type) << std::oct << c.mode;
}

TEST(DependencyFileTest, ManyEntriesStayIntact) {
    // More than one pool block of entries and digests.
    std::vector<DependencyPtr<DependencyFile>> files;
    // Sampling every 997th of the 16484 entries checks names and digests spread across all of
    // them.
    for (int i = 0; i < 0x4000 + 100; ++i)
        files.push_back(DependencyFile::create("/d/f" + std::to_string(i), 0100644, digest, nullptr));
    for (int i = 0; i < static_cast<int>(files.size()); i += 997) {
        EXPECT_EQ(files[i]->getName(), "/d/f" + std::to_string(i));
        EXPECT_EQ(files[i]->getDigestText(), "0123456789abcdeffedcba9876543210");
    }
}

} // namespace
