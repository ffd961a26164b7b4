#include "installer/engine/DebianAPTConfigurator.h"

#include "common/packages/Repository.h"
#include "common/runtime/Opsys.h"
#include "installer/components/ComponentManager.h"
#include "installer/sources/SourceManager.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(DebianAPTConfiguratorTest, SourceLinesFollowTheInstallationSource) {
    const std::string dist = "18.0.1/debian-12/dist bookworm main";
    const struct {
        const char* location;
        std::string sourceText;
        const char* baseDir;
        const char* line;
    } cases[] = {
        {"http://updates.moxel.invalid/", dist, "moxel",
         "deb http://updates.moxel.invalid/moxel/18.0.1/debian-12/dist bookworm main"},
        {"/srv/mirror/", dist, "moxel", "deb file:///srv/mirror/moxel/18.0.1/debian-12/dist bookworm main"},
        {"/srv/mirror/", dist, "", "deb file:///srv/mirror/18.0.1/debian-12/dist bookworm main"},
        // A location naming a file inside the repository is cut back to where the repository begins.
        {"http://updates.moxel.invalid/mirror/debian-12/dist/products.inf3", dist, "moxel",
         "deb http://updates.moxel.invalid/mirror/moxel/18.0.1/debian-12/dist bookworm main"},
        // Without a '/' in the source text there is nothing to cut at.
        {"http://updates.moxel.invalid/debian/products.inf3", "dist bookworm main", "",
         "deb http://updates.moxel.invalid/debian/dist bookworm main"},
    };
    Repository repository;
    SourceManager sources(&repository);
    ComponentManager components;
    for (const auto& test : cases) {
        const DebianAPTConfigurator apt(test.location, components, sources, repository);
        EXPECT_EQ(apt.getSourceLine("moxel", test.sourceText, test.baseDir), test.line) << test.location;
    }
}

// The release lines of the system's own sources serve the running system when they carry its release
// as its vendor compares releases: on Debian any point release of the same major one.
TEST(DebianAPTConfiguratorTest, ReleaseLinesServeTheSystemAsItsVendorComparesReleases) {
    const std::string fixtures = std::string(MOXEL_SOURCE_DIR) + "/tests/fixtures/apt/";
    const std::string debian = testsupport::readFile(fixtures + "policy-debian-12.txt");
    const std::string ubuntu = testsupport::readFile(fixtures + "policy-ubuntu-22.04.txt");
    const struct {
        const std::string& output;
        const char* vendor;
        const char* version;
        bool compatible;
    } cases[] = {
        {debian, "Debian", "12.11", true},  {debian, "Debian", "12.15", true},
        {debian, "Debian", "12", true},     {debian, "Debian", "11.9", false},
        {debian, "Ubuntu", "12.11", false}, {ubuntu, "Ubuntu", "22.04", true},
        {ubuntu, "Ubuntu", "22.10", false},
    };
    for (const auto& c : cases) {
        const Opsys system("Linux", c.vendor, c.version, "x86_64", "");
        EXPECT_EQ(DebianAPTConfigurator::readPolicyReleases(c.output, system).compatible, c.compatible)
            << c.vendor << " " << c.version;
    }
    const auto found =
        DebianAPTConfigurator::readPolicyReleases(debian, Opsys("Linux", "Debian", "12.11", "x86_64", ""));
    EXPECT_EQ(found.sections, (std::set<std::string>{"main", "non-free-firmware"}));
    EXPECT_FALSE(found.cdrom);
    EXPECT_TRUE(DebianAPTConfigurator::readPolicyReleases(ubuntu, Opsys()).cdrom);
}

} // namespace
