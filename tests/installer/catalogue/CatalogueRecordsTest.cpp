/*
 * Checks the catalogue record types one behaviour at a time: how a BuildList picks the best build
 * for a system, how a Build prints and reads its deprecated flag, and how a build's parent release
 * is set. It also covers add-on compatibility windows and their errors, how a release is streamed
 * and how its details address is filled in, the release version checks, the update marks, and
 * product incompatibility. Each test builds its records directly, making releases through
 * ReleaseHolder. Each test checks both the values returned and the debug lines gathered by the
 * fixture's logText(), which accumulates over the whole test.
 */
#include "common/runtime/Opsys.h"
#include "installer/catalogue/BuildList.h"
#include "tests/installer/catalogue/CatalogueTestSupport.h"

#include <gmock/gmock.h>

#include <sstream>

using cataloguetest::CatalogueTest;
using cataloguetest::ReleaseHolder;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Makes a Linux Debian build with no parent release. Its file name is built from the version,
// architecture and environment, so debianBuild("12.5", "aarch64") is named
// "build-12.5-aarch64-.xml", with a trailing dash from the empty environment; the best-build test
// searches the log for exactly that name.
boost::shared_ptr<Build> debianBuild(const std::string& version, const std::string& arch = "x86_64",
                                     const std::string& environment = "") {
    return boost::make_shared<Build>(boost::shared_ptr<Release>(), "Linux", "Debian", version, arch, "",
                                     environment,
                                     "build-" + version + "-" + arch + "-" + environment + ".xml", "");
}

// Captures Build::print as a string, so the printed form can be compared exactly.
std::string text(const Build& build) {
    std::ostringstream out;
    build.print(out);
    return out.str();
}

using CatalogueRecordsTest = CatalogueTest;

// Worked cases for the 12.5 system: builds 12 and 12.5 give index 1; a second 12.5 moves the pick
// to index 2; with 12 and 12.1 and no exact match, the first compatible build, 12, is kept; with
// 11 and 12.1, the 11 is skipped and index 1 is picked.
TEST_F(CatalogueRecordsTest, BestBuildIsTheLastExactMatchOrElseTheFirstCompatibleOne) {
    struct Case {
        const char* what;
        std::string system_version;
        std::string system_environment;
        std::vector<boost::shared_ptr<Build>> builds;
        int expected; // index into builds, -1 for none
    };
    // With environment "vz", a plain 12.5 build is not an exact match. The vz build wins whether
    // it comes first or second.
    const Case cases[] = {
        {"exact second", "12.5", "", {debianBuild("12"), debianBuild("12.5")}, 1},
        {"last of two exact", "12.5", "", {debianBuild("12"), debianBuild("12.5"), debianBuild("12.5")}, 2},
        {"no exact match keeps the first", "12.5", "", {debianBuild("12"), debianBuild("12.1")}, 0},
        {"incompatible ones are skipped", "12.5", "", {debianBuild("11"), debianBuild("12.1")}, 1},
        {"environment must match too",
         "12.5",
         "vz",
         {debianBuild("12.5", "x86_64", "vz"), debianBuild("12.5")},
         0},
        {"exact environment wins",
         "12.5",
         "vz",
         {debianBuild("12.5"), debianBuild("12.5", "x86_64", "vz")},
         1},
        {"other architecture only", "12.5", "", {debianBuild("12.5", "aarch64")}, -1},
        {"nothing at all", "12.5", "", {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh list for each case, so builds from earlier cases cannot be picked.
        BuildList list;
        for (const auto& build : c.builds)
            list.add(build);
        // Only version and environment vary; the system is always Linux Debian x86_64, so the
        // aarch64 build can never match.
        const Opsys system("Linux", "Debian", c.system_version, "x86_64", c.system_environment);
        // Compared by pointer, so two 12.5 builds with equal contents are told apart by position.
        const boost::shared_ptr<Build> best = list.getBestBuild(system);
        if (c.expected < 0)
            EXPECT_FALSE(best);
        else
            EXPECT_EQ(best, c.builds[c.expected]);
    }
    // The aarch64 case must log its rejection; the log is read once, after all cases.
    EXPECT_THAT(logText(),
                HasSubstr("DEBUG: build for Linux Debian 12.5 aarch64 (build-12.5-aarch64-.xml) is "
                          "not compatible\n"));
}

// The bare form prints only OS, distribution, version and architecture. The codename is not
// printed, the environment follows "under", and the file name goes in parentheses.
TEST_F(CatalogueRecordsTest, BuildPrintAndDeprecatedFlag) {
    const Build bare(boost::shared_ptr<Release>(), "Linux", "Debian", "12", "x86_64", "", "", "", "");
    EXPECT_EQ(text(bare), "build for Linux Debian 12 x86_64");
    const Build full(boost::shared_ptr<Release>(), "Linux", "Debian", "12", "x86_64", "bookworm", "vz",
                     "moxel/build.xml", "true");
    EXPECT_EQ(text(full), "build for Linux Debian 12 x86_64 under vz (moxel/build.xml)");
    EXPECT_TRUE(full._deprecated);
    // Only the exact word "true" sets the flag; other capitalisations, "yes", "1" and empty all
    // leave it false.
    for (const char* word : {"True", "yes", "1", ""}) {
        const Build other(boost::shared_ptr<Release>(), "Linux", "Debian", "12", "x86_64", "", "", "", word);
        EXPECT_FALSE(other._deprecated) << word;
    }
}

TEST_F(CatalogueRecordsTest, BuildParentLinks) {
    ReleaseHolder holder;
    const auto first = holder.make("moxel", "r1", "1.0");
    const auto second = holder.make("moxel", "r2", "2.0");
    second->_name = "Second";
    // A build constructed with its release and then added to it counts as the release's own.
    auto own = boost::make_shared<Build>(first, "Linux", "Debian", "12", "x86_64", "", "", "a.xml", "");
    first->addBuild(own);
    EXPECT_TRUE(own->belongsToParentRelease());

    // An add-on build moved under a release is not one of the release's own builds.
    auto addon_build = debianBuild("12");
    // setParent alone does not make the build one of the release's own.
    addon_build->setParent(first);
    EXPECT_FALSE(addon_build->belongsToParentRelease());
    // The move is logged with the old release by its id (r1, which has no name) and the new one by
    // its name.
    addon_build->setParent(second);
    EXPECT_EQ(addon_build->_parent, second);
    EXPECT_THAT(logText(),
                HasSubstr("DEBUG: Build (addon?) build for Linux Debian 12 x86_64 (build-12-x86_64-.xml)"
                          " change parent from r1 to Second\n"));
}

TEST_F(CatalogueRecordsTest, AddonWindowsHoldBothBounds) {
    ReleaseHolder holder;
    Addon addon("extras", "Extras", "1.0", false);
    // Both bounds are inclusive: 1.0 and 2.0 fit, while 2.0.1 is too high and 0.9 too low. A
    // release of another product logs nothing from applicableTo.
    addon.addCompatible("moxel", "1.0", "2.0");
    struct Case {
        std::string product;
        std::string version;
        bool applicable;
        const char* log;
    };
    const Case cases[] = {
        {"moxel", "1.0", true,
         "DEBUG: Addon::applicableTo: merge addon extras because it fit for release r-1.0"},
        {"moxel", "2.0", true,
         "DEBUG: Addon::applicableTo: merge addon extras because it fit for release r-2.0"},
        {"moxel", "2.0.1", false, "DEBUG: Addon::applicableTo: version too high for extras"},
        {"moxel", "0.9", false, "DEBUG: Addon::applicableTo: version too low for extras"},
        {"other", "1.5", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product + " " + c.version);
        // The release id is "r-" plus the version, which is how the success lines name the
        // release.
        const auto release = holder.make(c.product, "r-" + c.version, c.version);
        const std::string before = logText();
        EXPECT_EQ(addon.applicableTo(*release), c.applicable);
        // Only the log text added by this case is checked, so earlier cases cannot satisfy the
        // match.
        const std::string logged = logText().substr(before.size());
        if (c.log)
            EXPECT_THAT(logged, HasSubstr(std::string(c.log) + "\n"));
        else
            EXPECT_THAT(logged, Not(HasSubstr("Addon::applicableTo")));
    }

    // The second window of the same product can still take the release.
    Addon two("two", "Two", "1.0", false);
    two.addCompatible("moxel", "3.0", "4.0");
    two.addCompatible("moxel", "1.0", "1.5");
    // Version 1.2 misses the first window (3.0 to 4.0) but still fits the second, so a miss does
    // not end the search.
    EXPECT_TRUE(two.applicableTo(*holder.make("moxel", "r", "1.2")));
}

TEST_F(CatalogueRecordsTest, AddonWindowErrors) {
    Addon addon("extras", "Extras", "1.0", false);
    try {
        // An empty upper bound fails while the version is read. The error carries the version
        // message and then a line naming the rejected window.
        addon.addCompatible("moxel", "1.0", "");
        ADD_FAILURE() << "an empty bound was accepted";
    } catch (const error& e) {
        ASSERT_EQ(e.getLines().size(), 2u);
        EXPECT_EQ(e.getLines().front(), "The version is not specified. Internal error in Version, line 91.");
        EXPECT_EQ(e.getLines().back(), "Wrong addon's compat info: moxel  from 1.0 to ");
        EXPECT_EQ(e.getClass(), 1);
    }
    // The failed call leaves the add-on with no window.
    EXPECT_FALSE(addon.hasCompatible());

    ReleaseHolder holder;
    try {
        // Asking an add-on with no windows throws, with a class different from the bound error.
        addon.applicableTo(*holder.make("moxel", "r", "1.0"));
        ADD_FAILURE() << "an add-on without windows was applied";
    } catch (const error& e) {
        EXPECT_THAT(e.getText(), HasSubstr("installer/Addon, line 56."));
        EXPECT_EQ(e.getClass(), 3);
    }
}

TEST_F(CatalogueRecordsTest, ReleaseIsLoggedByNameOrId) {
    ReleaseHolder holder;
    const auto release = holder.make("moxel", "moxel-18", "18.0");
    std::ostringstream out;
    // The release streams as its id while it has no name, and as its name once one is set.
    out << *release;
    EXPECT_EQ(out.str(), "moxel-18");
    release->_name = "Moxel 18";
    out.str("");
    out << *release;
    EXPECT_EQ(out.str(), "Moxel 18");
}

TEST_F(CatalogueRecordsTest, DetailsUrlNamesTheLanguageOfTheMessages) {
    ReleaseHolder holder;
    const auto release = holder.make("moxel", "moxel-18", "18.0");
    release->_details_url = "https://moxel.invalid/[LOCALE]/notes/[VERSION]";
    // The [LOCALE] macro becomes the message locale with the encoding dropped and the underscore
    // turned into a hyphen, so "pt_BR.UTF-8" gives "pt-BR". [VERSION] is left as it is.
    Messages::setLocale("pt_BR.UTF-8");
    EXPECT_EQ(release->getDetailsUrl(), "https://moxel.invalid/pt-BR/notes/[VERSION]");
    // The stored address keeps the macro for the next locale.
    EXPECT_EQ(release->_details_url, "https://moxel.invalid/[LOCALE]/notes/[VERSION]");
    // Since the stored address still holds the macro, switching locale gives "de-DE" from the same
    // release.
    Messages::setLocale("de_DE.UTF-8");
    EXPECT_EQ(release->getDetailsUrl(), "https://moxel.invalid/de-DE/notes/[VERSION]");
}

TEST_F(CatalogueRecordsTest, ReleaseVersionsMustNotBeEmpty) {
    auto product = boost::make_shared<Product>();
    for (const auto& versions : {std::make_pair("", "1.0"), std::make_pair("1.0", "")}) {
        try {
            // An empty value in either version position fails with the same version message.
            Release release(product, "r", "R", "", versions.first, versions.second);
            ADD_FAILURE() << "an empty version was accepted";
        } catch (const error& e) {
            EXPECT_EQ(e.getText(), "The version is not specified. Internal error in Version, line 91.\n");
        }
    }
}

// Only an installed release that is up to date takes the marks of pending updates.
TEST_F(CatalogueRecordsTest, UpdateMarksNeedAnInstalledUpToDateRelease) {
    struct Case {
        const char* what;
        std::string installed;
        int mode;
        bool marked;
    };
    const Case cases[] = {
        {"installed and up to date", "18.0", 4, true},
        {"installed, mode not up to date", "18.0", 2, false},
        {"another version installed", "17.0", 4, false},
        {"not installed", "", 1, false},
    };
    ReleaseHolder holder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case makes its own release, so marks from one case cannot carry into the next.
        const auto release = holder.make("moxel", "r", "18.0");
        // The state is set because setMicroUpdateAvailable throws on a release whose state was
        // never set, as the end of the test shows.
        release->_state = 2;
        release->_installed_version = c.installed;
        release->_update_mode = c.mode;
        release->setMicroUpdateAvailable();
        EXPECT_EQ(release->_micro_update_available, c.marked);
        // When marked, availability is 1 after the micro update and 2 once a component upgrade is
        // added; it stays 0 otherwise.
        EXPECT_EQ(release->getUpdatesAvailability(), c.marked ? 1 : 0);
        release->setComponentUpgradeAvailable();
        EXPECT_EQ(release->getUpdatesAvailability(), c.marked ? 2 : 0);
        release->addNotInstalledComponent("mail");
        // Components are recorded whenever version 18.0 is installed, whatever the mode, so the
        // mode-2 case still records "mail".
        EXPECT_EQ(release->_not_installed_components.size(), c.installed == "18.0" ? 1u : 0u);
    }

    const auto unchecked = holder.make("moxel", "r", "18.0");
    unchecked->_name = "Moxel";
    try {
        // This release keeps its default state, so the call throws, and the message names the
        // release by name.
        unchecked->setMicroUpdateAvailable();
        ADD_FAILURE() << "the state was not checked";
    } catch (const error& e) {
        EXPECT_EQ(e.getText(), "release Moxel installation state not checked yet\n");
        EXPECT_EQ(e.getClass(), 3);
    }
}

TEST_F(CatalogueRecordsTest, IncompatibilityIsOneDirectional) {
    ReleaseHolder holder;
    const auto mail = holder.make("mail", "m", "1.0");
    const auto web = holder.make("web", "w", "1.0");
    mail->_product->_incompatible_with = {"other", "web"};
    // Only the caller's product list is consulted. Web's product lists nothing, so the reverse
    // question answers false.
    EXPECT_TRUE(mail->isIncompatibleWith(*web));
    EXPECT_FALSE(web->isIncompatibleWith(*mail));
}

} // namespace
