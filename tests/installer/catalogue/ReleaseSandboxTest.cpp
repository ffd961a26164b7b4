/*
 * Checks, inside a sandbox where the test may install real Debian packages with dpkg, how the
 * catalogue rates a release against the installed key package and when a release's display tag is
 * shown. The first test installs successive versions of moxeltest-core through dpkgInstall. Each
 * round it builds a fresh repository from the system package source and lets BuildManager compute
 * the states of the fixture catalogue's releases. The second test drives
 * Release::isDisplayTagShown over a table of hide policies, tier filters, commands and interfaces,
 * with options taken from root's home. Both use the `source` and `target` directories inherited
 * from ReleaseCatalogueTest.
 */
#include "common/packages/Repository.h"
#include "common/packages/SourceSysDeb.h"
#include "common/runtime/fileops.h"
#include "installer/settings/Options.h"
#include "tests/installer/catalogue/ReleaseTestSupport.h"
#include "tests/support/ShellCommands.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The fixture catalogue under the source tree, handed to FileFetcher in every round of the state
// test; the path ends in a slash.
const std::string fixture = std::string(MOXEL_SOURCE_DIR) + "/tests/fixtures/source/";

class ReleaseSandboxTest : public releasetest::ReleaseCatalogueTest {
protected:
    // dpkg's database is a private overlay here: what the test installs vanishes with the sandbox.
    int dpkgInstall(const std::string& name, const std::string& version) const {
        // The package tree is a directory named "<name>-<version>" in the source directory, and
        // the archive sits next to it with ".deb" appended.
        const std::string root = source.file(name + "-" + version);
        const std::string deb = root + ".deb";
        // Returns -1 when either directory cannot be made. mkdir fails on an existing directory,
        // so installing the same name and version twice in one sandbox stops here.
        if (mkdir(root.c_str(), 0755) != 0 || mkdir((root + "/DEBIAN").c_str(), 0755) != 0)
            return -1;
        // The smallest control file dpkg-deb accepts for an architecture-independent package with
        // no files of its own.
        testsupport::writeFile(root + "/DEBIAN/control", "Package: " + name + "\nVersion: " + version +
                                                             "\nArchitecture: all\n"
                                                             "Maintainer: Moxel Test <test@moxel.invalid>\n"
                                                             "Description: installer test key package\n");
        // Both commands write their output to this one file, which the caller prints when the
        // install fails; the second command overwrites what the first wrote.
        const std::string out = source.file("dpkg.out");
        // --root-owner-group makes the archive's files owned by root whoever builds it; a build
        // failure returns -2. Otherwise the result is dpkg -i's exit status, so 0 means the
        // package went in.
        if (testsupport::runCommand("dpkg-deb --root-owner-group --build '" + root + "' '" + deb + "' >'" +
                                    out + "' 2>&1") != 0)
            return -2;
        return testsupport::runCommand("dpkg -i '" + deb + "' >'" + out + "' 2>&1");
    }
};

// The steps are cumulative, because nothing removes a package between rounds: each install
// upgrades the one before it. The installed version is expected without the Debian revision, so
// "17.5.0-1" is read as "17.5.0".
TEST_F(ReleaseSandboxTest, StateFollowsTheInstalledKeyPackage) {
    struct Step {
        const char* install; // version of moxeltest-core put in before the look, or none
        int state;
        int mode;
        const char* action;
        const char* installed_version;
    };
    // Traced against release moxel-18.0.1: with nothing installed the mode is 1 and the action
    // "install"; 17.5.0 is older, giving mode 2 and "upgrade"; 18.0.1 matches, giving mode 4 and
    // "up2date"; 19.0.0 is newer, giving state 1 and mode 0.
    const Step steps[] = {
        {nullptr, 2, 1, "install", ""},
        {"17.5.0-1", 2, 2, "upgrade", "17.5.0"},
        {"18.0.1-3", 2, 4, "up2date", "18.0.1"},
        {"19.0.0-1", 1, 0, "", "19.0.0"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.install ? step.install : "nothing installed");
        if (step.install) {
            ASSERT_EQ(dpkgInstall("moxeltest-core", step.install), 0)
                << testsupport::readFile(source.file("dpkg.out"));
        }

        // A new repository every round, with the dpkg source attached before getBrief, so the
        // package installed just above is what calculateReleaseStates compares against.
        Repository installed;
        SourceSysDeb dpkg(&installed);
        installed.getBrief();
        FileFetcher fetcher(fixture, target.path());
        BuildManager manager(fetcher, "");
        manager.calculateReleaseStates(&installed);

        const boost::shared_ptr<Release> moxel = manager.findRelease("moxel-18.0.1");
        ASSERT_TRUE(moxel);
        EXPECT_EQ(moxel->_installed_version, step.installed_version);
        EXPECT_EQ(moxel->_state, step.state);
        EXPECT_EQ(moxel->_update_mode, step.mode);
        // The action name is compared only for state 2, so the empty action of the last step is
        // never checked.
        if (step.state == 2) {
            EXPECT_EQ(moxel->getActionName(), step.action);
        }
        // Mode 4 is the only step in which moxel is listed as an installed product; every other
        // step expects an empty list.
        EXPECT_EQ(manager.getInstalledProducts(), std::vector<std::string>(step.mode == 4 ? 1 : 0, "moxel"));
        // Another product's key package decides nothing here.
        EXPECT_EQ(manager.findRelease("pagewright-2.5.0")->getUpdateMode(), 1);
    }
}

// The tier filter and the command come from the run's options, read from root's (private) home.
TEST_F(ReleaseSandboxTest, DisplayTags) {
    // Options are read from the home directory, so the test requires the sandbox user to be root
    // with home /root.
    ASSERT_EQ(fileops::get_home_dir(), "/root");
    // Both variables are cleared so that values from the calling environment cannot reach Options.
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("WEB_SECRET");
    // argv entries must be non-const char*, and a string literal cannot bind to one, hence the
    // writable static array.
    static char program[] = "installer";
    static char* argv[] = {program, nullptr};
    Options::saveArguments(1, argv);
    Options& options = Options::instance();

    struct Case {
        const char* what;
        std::string policy;
        std::string tags;
        bool installed;
        bool filtered;
        bool list_all;
        int ui;
        bool shown;
    };
    // Sample traces. With "filtered,web" the release is hidden only when the tier filter is set
    // and ui is 2. With "nonfiltered,all" it is hidden with no filter, or with a filter plus the
    // show-all command, and shown with a filter alone. A "stable" tag keeps an "autoassigned"
    // release visible.
    const Case cases[] = {
        {"untagged, hidden as autoassigned on the text interface", "autoassigned,cli", "", false, true, false,
         1, false},
        {"the policy names another interface", "autoassigned,cli", "", false, true, false, 2, true},
        {"a tier of its own is not autoassigned", "autoassigned,cli", "stable", false, true, false, 1, true},
        {"hidden in filtered listings, text interface", "filtered,web", "", false, true, false, 1, true},
        {"hidden in filtered listings, web interface", "filtered,web", "", false, true, false, 2, false},
        {"hidden in filtered listings, unfiltered one", "filtered,web", "current", false, false, false, 2,
         true},
        {"hidden in unfiltered listings, no tiers", "nonfiltered,all", "current", false, false, false, 4,
         false},
        {"hidden in unfiltered listings, list-all", "nonfiltered,all", "current", false, true, true, 8,
         false},
        {"hidden in unfiltered listings, filtered one", "nonfiltered,all", "current", false, true, false, 4,
         true},
        {"no interface named", "inanycase", "", false, false, false, 1, true},
        {"the installed release always", "inanycase,all", "", true, true, false, 1, true},
        {"no policy", "", "", false, true, false, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A non-empty tier list is what makes a listing filtered; the show-all command is set only
        // for the list-all case.
        options.tier =
            c.filtered ? std::vector<std::string>{"stable", "release"} : std::vector<std::string>{};
        options.command = c.list_all ? Options::cmd_show_all_releases : Options::cmd_none;
        // A new product and release in every case, so no tag or policy carries over from the
        // previous one.
        auto product = boost::make_shared<Product>();
        product->_id = "p";
        Release release(product, "r", "R", "", "2.0", "1.0");
        release._state = 2;
        release._installed_version = c.installed ? "2.0" : "";
        // Tags are added only when the case names some, so untagged releases never see addTags.
        if (!c.tags.empty())
            release.addTags(c.tags);
        // The policy string goes through the same parser BuildManager uses; the "no policy" case
        // parses an empty string.
        release._hide_policy = BuildManager::parseHidePolicy(c.policy);
        EXPECT_EQ(release.isDisplayTagShown(c.ui), c.shown);
    }
}

} // namespace
