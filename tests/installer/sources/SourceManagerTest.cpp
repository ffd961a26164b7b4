/*
 * Checks how SourceManager turns loaded builds into package sources and keeps the other per-run
 * settings: which sources a build adds and in what order, how a build carrying unsafe texts is
 * refused whole, how dropping a build removes its sources and packages, which APT records come
 * out, and how the ports archive, template names and port options are merged. The fixture opens a
 * log file at a fixed threshold and sets useMoxelUpdates before each test. The drop and option
 * tests count log lines before and after a call. Each SourceManager shares one Repository, so
 * source registration can be checked against it.
 */
#include "installer/sources/SourceManager.h"

#include "common/packages/Repository.h"
#include "common/runtime/Log.h"
#include "common/runtime/error.h"
#include "common/runtime/util.h"
#include "installer/fetch/FileFetcher.h"
#include "installer/settings/Options.h"
#include "installer/sources/SourceDistMoxel.h"
#include "installer/sources/SourceSysMoxelExt.h"
#include "tests/common/runtime/RuntimeTestSupport.h"
#include "tests/installer/catalogue/BuildInfFileTestSupport.h"
#include "tests/installer/sources/SourceTestSupport.h"
#include "tests/support/Occurrences.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

using sourcetest::fixtureSource;
using sourcetest::printed;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::occurrences;

namespace {

using buildinftest::moxelCentos;
using buildinftest::moxelDebian;
// Build descriptions relative to the fixture source; build() passes the first path segment, here
// "pagewright", on as the build's base directory.
const char* const pagewrightCentos = "pagewright/2.5.0/centos-8-x86_64.build.inf3";
const char* const pagewrightDebian = "pagewright/2.5.0/debian-12-x86_64.build.inf3";

// Everything a configurator reads of a source.
std::string describe(const Source& source) {
    // Every source a build adds is a SourceMoxel, so this reference cast throws std::bad_cast on
    // any other kind; the pointer cast below only tells dist sources apart.
    const auto& moxel = dynamic_cast<const SourceMoxel&>(source);
    // Fields are joined with "|": name, subdirectory offset, gpg flag, key, persistence, yum id
    // and yum name; empty texts leave bare bars, as in "...|-||-||".
    return std::string(dynamic_cast<const SourceDistMoxel*>(&source) ? "dist " : "") + printed(source) + "|" +
           moxel.getFetcher().getSubdirOffset() + "|" + (moxel.getGpgCheck() ? "gpg" : "-") + "|" +
           moxel.getGpgKey() + "|" + (moxel.isPersistent() ? "persistent" : "-") + "|" +
           moxel.getYumRepoId() + "|" + moxel.getYumRepoName();
}

// Keeps the manager's list order, so ElementsAreArray checks order as well as content.
std::vector<std::string> describeAll(const SourceManager& manager) {
    std::vector<std::string> lines;
    for (const auto& source : manager.getSources())
        lines.push_back(describe(*source));
    return lines;
}

// Which repository directories are left, in list order.
std::vector<std::string> offsets(const SourceManager& manager) {
    std::vector<std::string> lines;
    for (const auto& source : manager.getSources())
        lines.push_back(dynamic_cast<const SourceMoxel&>(*source).getFetcher().getSubdirOffset());
    return lines;
}

// Formats one record as apt_repository|source|os_release_name|base_dir|persistence, the shape of
// the expected lines in the APT test.
std::string describe(const SourceManager::AptSource& record) {
    return record.apt_repository + "|" + record.source + "|" + record.os_release_name + "|" +
           record.base_dir + "|" + (record.persistent ? "persistent" : "temporary");
}

// Members are built in declaration order: target exists before fetcher takes its path, and
// repository exists before manager takes its address.
class SourceManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The drop test counts DEBUG lines in this file, so the threshold set here must let them
        // through, and it is set before the file opens.
        Log::setFileThreshold(3);
        Log::open_file(logs.file("installer.log"), true);
        // Options is a single process-wide instance that one test changes case by case, so every
        // test starts again from true, which the four-source expectations assume.
        Options::instance().useMoxelUpdates = true;
    }

    // Reads the whole file on every call; the log grows across loop cases, so tests take a count
    // first and subtract it afterwards.
    std::string logText() const { return testsupport::readFile(logs.file("installer.log")); }

    // Loads a description from the fixture source, e.g.
    // "pagewright/2.5.0/centos-8-x86_64.build.inf3" with reference "pagewright"; gpgcheck and key
    // end up only on the dist source.
    boost::shared_ptr<Build> build(const std::string& config, bool gpgcheck = false,
                                   const std::string& key = "") {
        return sourcetest::loadedBuild(fixtureSource(), config, config.substr(0, config.find('/')), gpgcheck,
                                       key);
    }

    testsupport::TempDir logs;
    testsupport::TempDir target;
    Repository repository;
    // Rooted at the fixture directory; each source's subdirectory offset, such as
    // "moxel/18.0.1/centos-8/dist/", is read relative to it.
    FileFetcher fetcher{fixtureSource() + "/", target.path()};
    SourceManager manager{&repository};
};

// With updates enabled a moxel build gives dist, updates, thirdparty and extras; disabled, only
// updates goes and the others keep their order.
TEST_F(SourceManagerTest, BuildSourcesComeInTheOrderBuildUpdatesThirdpartyExtras) {
    // Only dist carries the gpg flag and the key given to build(); updates is temporary and has no
    // yum id or name.
    const std::string dist =
        "dist MoxelSource_b_moxel-18.0.1|moxel/18.0.1/centos-8/dist/|gpg|KEY|-|moxel-18.0.1|"
        "Moxel 18.0.1";
    const std::string updates = "MoxelSource_u_moxel-18.0.1|moxel/18.0.1/centos-8/updates/|-||-||";
    const std::string thirdparty =
        "MoxelSource_t_moxel-18.0.1|moxel/18.0.1/centos-8/thirdparty/|-||persistent|"
        "moxel-18.0.1-thirdparty|Moxel 18.0.1 third-party packages";
    // Extras are checked as the build is, but their key is never imported from here.
    const std::string extras = "MoxelSource_x_moxel-18.0.1|moxel/18.0.1/centos-8/extras/|gpg||persistent|"
                               "moxel-18.0.1-extras|Moxel 18.0.1 extras";
    const struct {
        bool useMoxelUpdates;
        std::vector<std::string> expected;
    } cases[] = {
        {true, {dist, updates, thirdparty, extras}},
        {false, {dist, thirdparty, extras}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.useMoxelUpdates);
        Options::instance().useMoxelUpdates = c.useMoxelUpdates;
        // The repository is shared across cases, so the second case's count of three only holds if
        // the first case's sources left it when that manager went away.
        SourceManager fresh(&repository);
        fresh.addBuildSources(&fetcher, build(moxelCentos, true, "KEY"));
        EXPECT_THAT(describeAll(fresh), ElementsAreArray(c.expected));
        // Each source registers in the run's repository.
        EXPECT_EQ(repository.getSources().size(), c.expected.size());
    }
}

// Each text of a build that goes into a line of the APT lists or the .repo files, or onto a package manager's
// command line, is refused with a line break or another control character in it, before any source of the
// build is added; a yum repository id also with any character yum and dnf do not take in one.
TEST_F(SourceManagerTest, BuildWhoseTextsWouldBreakTheConfigurationLinesAddsNoSource) {
    // Each case spoils one text of the build or its description; said is the expected fragment,
    // with control characters shown as \x escapes, e.g. "\n" as \x0a.
    const struct {
        const char* field;
        std::function<void(Build&, BuildInfFile&)> spoil;
        const char* said;
    } cases[] = {
        {"apt_source", [](Build&, BuildInfFile& d) { d.build.apt_source += "\ndeb http://evil x main"; },
         "the apt_source \"18.0.1/debian-12/dist bookworm main\\x0adeb http://evil x main\", which holds a "
         "line "
         "break or another control character"},
        {"persistent_apt_source", [](Build&, BuildInfFile& d) { d.build.persistent_apt_source += "\r"; },
         "the persistent_apt_source \"18.0.1/debian-12/extras bookworm main\\x0d\""},
        {"release id", [](Build&, BuildInfFile& d) { d.product.releaseId += "\x1b"; },
         "the release id \"moxel-18.0.1\\x1b\""},
        {"config", [](Build&, BuildInfFile& d) { d.configName += "\t"; }, "the config \""},
        {"reference", [](Build& b, BuildInfFile&) { b._base_dir += "\n"; }, "the reference \"moxel\\x0a\""},
        {"build_dir", [](Build&, BuildInfFile& d) { d.buildRepository.dir += "\n"; },
         "the build_dir \"debian-12/dist\\x0a\""},
        {"yum_repo_name", [](Build&, BuildInfFile& d) { d.buildRepository.yum_repo_name = "n\n[evil]"; },
         "the yum_repo_name \"n\\x0a[evil]\""},
        {"thirdparty_dir", [](Build&, BuildInfFile& d) { d.thirdpartyRepository.dir = "third\x7f"; },
         "the thirdparty_dir \"third\\x7f\""},
        {"yum_repo_name of extras",
         [](Build&, BuildInfFile& d) {
             d.extrasRepository.dir = "extras";
             d.extrasRepository.yum_repo_name = "x\ny";
         },
         "the yum_repo_name of extras \"x\\x0ay\""},
        {"yum_repo_id", [](Build&, BuildInfFile& d) { d.buildRepository.yum_repo_id = "moxel]\n[evil"; },
         "the yum_repo_id \"moxel]\\x0a[evil\": a yum repository id consists of letters, digits and the "
         "characters - _ . : only."},
        {"yum_repo_id of thirdparty",
         [](Build&, BuildInfFile& d) {
             d.thirdpartyRepository.dir = "third";
             d.thirdpartyRepository.yum_repo_id = "a,b";
         },
         "the yum_repo_id of thirdparty \"a,b\": a yum repository id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        // A fresh build per case, so a spoiled text never carries into the next case.
        const boost::shared_ptr<Build> spoiled = build(moxelDebian);
        c.spoil(*spoiled, *spoiled->_build_description);
        // A private repository, so its emptiness shows that no source of the refused build stayed
        // registered, not even those added before the bad text was reached.
        Repository own;
        SourceManager fresh(&own);
        const error refused = runtimetest::raised([&] { fresh.addBuildSources(&fetcher, spoiled); });
        // The config name is escaped the same way in the message, which matters in the "config"
        // case whose tab would otherwise appear raw.
        EXPECT_THAT(refused.getText(),
                    HasSubstr("The installation source gives the build " +
                              util::escape_c_string(spoiled->_build_description->configName) + " the "));
        EXPECT_THAT(refused.getText(), HasSubstr(c.said));
        EXPECT_EQ(refused.getClass(), error::repository);
        EXPECT_TRUE(fresh.getSources().empty());
        EXPECT_TRUE(own.getSources().empty());
    }
    // The ids yum and dnf take pass, as do texts of any other printable characters.
    const boost::shared_ptr<Build> plain = build(moxelDebian);
    // Only letters, digits and _ . : - here, which yum ids accept, while the name holds brackets,
    // an equals sign, quotes and a non-ASCII letter, all printable.
    plain->_build_description->buildRepository.yum_repo_id = "Moxel_18.0.1:dist-b";
    plain->_build_description->buildRepository.yum_repo_name = "Moxel 18 [dist] = \"packages\" \u00e9";
    manager.addBuildSources(&fetcher, plain);
    // Four sources mean the whole moxel Debian build was taken.
    EXPECT_EQ(manager.getSources().size(), 4u);
}

// A description with only a build directory gives one temporary dist source with no gpg and no yum
// fields.
TEST_F(SourceManagerTest, DescriptionWithOnlyABuildDirectoryGivesOneSource) {
    manager.addBuildSources(&fetcher, build(pagewrightDebian));
    EXPECT_THAT(describeAll(manager),
                ElementsAre("dist MoxelSource_b_pagewright-2.5.0|pagewright/2.5.0/debian-12/dist/|-||-||"));
}

TEST_F(SourceManagerTest, DroppingABuildRemovesAllItsSourcesWhereverTheyAre) {
    const std::vector<std::string> moxel = {"moxel/18.0.1/centos-8/dist/", "moxel/18.0.1/centos-8/updates/",
                                            "moxel/18.0.1/centos-8/thirdparty/",
                                            "moxel/18.0.1/centos-8/extras/"};
    const std::vector<std::string> pagewright = {"pagewright/2.5.0/centos-8/dist/"};
    const std::vector<std::string> debian = {
        "moxel/18.0.1/debian-12/dist/", "moxel/18.0.1/debian-12/updates/",
        "moxel/18.0.1/debian-12/thirdparty/", "moxel/18.0.1/debian-12/extras/"};
    auto joined = [](std::vector<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    const struct {
        int dropped; // index of the build to drop; 3 is a build that has no sources
        std::vector<std::string> left;
        // Expected count of "DEBUG: drop" lines, one for each source removed.
        size_t dropLines;
    } cases[] = {
        {0, joined({pagewright, debian}), 4},
        {1, joined({moxel, debian}), 1},
        {2, joined({moxel, pagewright}), 4},
        {3, joined({moxel, pagewright, debian}), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dropped);
        // All four builds are loaded but only three are added, so index 3 names a build the
        // manager never saw and dropping it must change nothing.
        const std::vector<boost::shared_ptr<Build>> builds = {build(moxelCentos), build(pagewrightCentos),
                                                              build(moxelDebian), build(pagewrightDebian)};
        SourceManager fresh(&repository);
        for (int i = 0; i < 3; ++i)
            fresh.addBuildSources(&fetcher, builds[i]);
        const size_t logged = occurrences(logText(), "DEBUG: drop MoxelSource_");

        fresh.dropBuildSources(builds[c.dropped]);
        // The survivors keep their relative order, also when the dropped build sat in the middle
        // of the list.
        EXPECT_THAT(offsets(fresh), ElementsAreArray(c.left));
        EXPECT_EQ(occurrences(logText(), "DEBUG: drop MoxelSource_") - logged, c.dropLines);
        // Registration in the repository follows the drop one for one.
        EXPECT_EQ(repository.getSources().size(), c.left.size());
    }
}

TEST_F(SourceManagerTest, DroppedSourcesTakeTheirPackagesOutOfTheRepository) {
    const auto moxel = build(moxelCentos);
    const auto pagewright = build(pagewrightCentos);
    manager.addBuildSources(&fetcher, moxel);
    manager.addBuildSources(&fetcher, pagewright);
    // getFull reads the headers of every registered source; the two builds hold fourteen packages
    // in all.
    repository.getFull();
    ASSERT_EQ(repository.getPackages().size(), 14u);

    // The moxel packages leave the repository on the drop alone, with no second full read.
    manager.dropBuildSources(moxel);
    std::vector<std::string> left;
    for (const Package* package : repository.getPackages())
        left.push_back(package->getName().str());
    EXPECT_THAT(left, ElementsAre("moxeltest-pagewright", "moxeltest-pagewright-themes"));
}

TEST_F(SourceManagerTest, ExtensionSourceFollowsTheBuildSources) {
    manager.addBuildSources(&fetcher, build(pagewrightDebian));
    // Added after the build sources, it must end up last in the list and be the one source that is
    // not remote.
    manager.addExtensionSource(nullptr);
    ASSERT_EQ(manager.getSources().size(), 2u);
    EXPECT_TRUE(boost::dynamic_pointer_cast<SourceSysMoxelExt>(manager.getSources().back()));
    EXPECT_FALSE(manager.getSources().back()->isRemote());
}

// CentOS builds give no record; a Debian build gives its apt_source as a temporary record and its
// persistent_apt_source, if any, as a persistent one, in source list order.
TEST_F(SourceManagerTest, AptRecordsComeFromTheDistSourcesInListOrder) {
    // The catalogue keeps the builds; sources only point back to them.
    const std::vector<boost::shared_ptr<Build>> builds = {build(moxelCentos), build(moxelDebian),
                                                          build(pagewrightDebian)};
    for (const auto& each : builds)
        manager.addBuildSources(&fetcher, each);
    std::vector<std::string> records;
    for (const auto& record : manager.getAptSources())
        records.push_back(describe(record));
    EXPECT_THAT(records,
                ElementsAre("moxel|18.0.1/debian-12/dist bookworm main|bookworm|moxel|temporary",
                            "moxel|18.0.1/debian-12/extras bookworm main|bookworm|moxel|persistent",
                            "pagewright|2.5.0/debian-12/dist bookworm main|bookworm|pagewright|temporary"));
}

TEST_F(SourceManagerTest, NoAptRecordIsAnInternalError) {
    // The error expected both with no sources at all and with only CentOS sources; an empty list
    // is never returned.
    const std::string expected = internal_error("installer/SourceManager", 196).getText();
    EXPECT_EQ(runtimetest::raised([&] { manager.getAptSources(); }).getText(), expected);

    const std::vector<boost::shared_ptr<Build>> builds = {build(moxelCentos), build(pagewrightCentos)};
    for (const auto& each : builds)
        manager.addBuildSources(&fetcher, each);
    const error none = runtimetest::raised([&] { manager.getAptSources(); });
    EXPECT_EQ(none.getText(), expected);
    EXPECT_EQ(none.getClass(), error::internal);
}

// Entries are applied in order, and a later one replaces the kept one when its version compares as
// text at least as high; e.g. "1" then "" keeps "1", while "9" then "10" keeps "9" because "10"
// sorts before "9".
TEST_F(SourceManagerTest, PortsArchiveOfTheHighestVersionStays) {
    using entries_t = std::vector<std::pair<std::string, std::string>>;
    const struct {
        entries_t set;
        std::string path;
        std::string version;
    } cases[] = {
        {{{"a/ports.tgz", ""}}, "a/ports.tgz", ""},
        {{{"a/ports.tgz", "2"}, {"b/ports.tgz", "1"}}, "a/ports.tgz", "2"},
        {{{"a/ports.tgz", "1"}, {"b/ports.tgz", "2"}}, "b/ports.tgz", "2"},
        // An equal version takes the newer path.
        {{{"a/ports.tgz", "2"}, {"b/ports.tgz", "2"}}, "b/ports.tgz", "2"},
        {{{"a/ports.tgz", ""}, {"b/ports.tgz", ""}}, "b/ports.tgz", ""},
        {{{"a/ports.tgz", "1"}, {"b/ports.tgz", ""}}, "a/ports.tgz", "1"},
        // Versions compare as plain text.
        {{{"a/ports.tgz", "9"}, {"b/ports.tgz", "10"}}, "a/ports.tgz", "9"},
    };
    for (const auto& c : cases) {
        // A fresh manager per case, so no archive from an earlier case takes part.
        SourceManager fresh(&repository);
        for (const auto& entry : c.set)
            fresh.setPortsArchive(entry.first, entry.second);
        EXPECT_EQ(fresh.getPortsArchivePath() + "@" + fresh.getPortsArchiveVersion(),
                  c.path + "@" + c.version);
    }
}

TEST_F(SourceManagerTest, TemplateNamesAreKeptOnceInFirstSeenOrder) {
    // Repeats are dropped and each name keeps the position of its first occurrence.
    for (const char* name : {"moxel18-dns-bind", "moxel18", "moxel18-dns-bind", "pagewright", "moxel18"})
        manager.addTemplateName(name);
    EXPECT_THAT(manager.getTemplateNames(), ElementsAre("moxel18-dns-bind", "moxel18", "pagewright"));
}

TEST_F(SourceManagerTest, OsTemplateNameMustBeTheSameForEveryBuild) {
    // Setting the same name again is accepted; only a different name conflicts.
    manager.setOsTemplateName("debian-12-x86_64");
    manager.setOsTemplateName("debian-12-x86_64");
    EXPECT_EQ(manager.getOsTemplateName(), "debian-12-x86_64");

    // The conflict error names both the kept and the refused name, and the kept name stays.
    const error conflict = runtimetest::raised([&] { manager.setOsTemplateName("centos-8-x86_64"); });
    EXPECT_EQ(conflict.getText(),
              "OS template name is already defined as debian-12-x86_64 (try set name centos-8-x86_64)\n");
    EXPECT_EQ(conflict.getClass(), 1);
    EXPECT_EQ(conflict.getRepeat(), 1);
    EXPECT_EQ(conflict.getSystemState(), 1);
    EXPECT_EQ(conflict.getSupport(), 2);
    EXPECT_EQ(manager.getOsTemplateName(), "debian-12-x86_64");
}

// The first options merged for a port stay; a later differing set, whether changed, shorter or
// empty, logs one warning that shows both sets, with "(empty)" standing for no options.
TEST_F(SourceManagerTest, DifferentOptionsForAPortAreWarnedAboutAndTheFirstStay) {
    using options_t = SourceManager::options_t;
    const options_t http2 = {{"WITH_HTTP2", "on"}, {"WITH_SSL", "on"}};
    const struct {
        options_t later;
        std::string warning; // "" for none
    } cases[] = {
        {http2, ""},
        {{{"WITH_HTTP2", "off"}, {"WITH_SSL", "on"}},
         "Warning: Options for port is differ: \"www/nginx:(WITH_HTTP2=on,WITH_SSL=on) from previous config "
         "and "
         "\"www/nginx:(WITH_HTTP2=off,WITH_SSL=on) try set now."},
        {{{"WITH_HTTP2", "on"}},
         "Warning: Options for port is differ: \"www/nginx:(WITH_HTTP2=on,WITH_SSL=on) from previous config "
         "and "
         "\"www/nginx:(WITH_HTTP2=on) try set now."},
        {{},
         "Warning: Options for port is differ: \"www/nginx:(WITH_HTTP2=on,WITH_SSL=on) from previous config "
         "and "
         "\"www/nginx:(empty) try set now."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.warning);
        SourceManager fresh(&repository);
        // A second port is merged in between, so the checks also show that options are compared
        // per port and the other port keeps its own empty set.
        fresh.mergePortOptions({"www/nginx", http2});
        fresh.mergePortOptions({"mail/postfix", {}});
        // Warnings counted before the second merge, since earlier cases wrote to the same log.
        const size_t logged = occurrences(logText(), "Warning: Options for port is differ");

        fresh.mergePortOptions({"www/nginx", c.later});
        const std::string log = logText();
        EXPECT_EQ(occurrences(log, "Warning: Options for port is differ") - logged,
                  c.warning.empty() ? 0u : 1u);
        if (!c.warning.empty()) {
            EXPECT_THAT(log, HasSubstr(c.warning + "\n"));
        }
        EXPECT_EQ(fresh.getPortOptions(),
                  (SourceManager::port_options_t{{"mail/postfix", {}}, {"www/nginx", http2}}));
    }
}

} // namespace
