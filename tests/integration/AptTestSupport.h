#pragma once

// The signed test apt repositories (tests/fixtures/apt/build-repos.sh), built once for the test
// binary, and the sandbox's /etc/apt emptied of the host's sources and configuration so that apt asks
// only them.

#include "common/packages/Repository.h"
#include "common/runtime/util.h"
#include "installer/catalogue/Build.h"
#include "installer/catalogue/Product.h"
#include "installer/catalogue/Release.h"
#include "installer/fetch/FileFetcher.h"
#include "installer/sources/SourceManager.h"
#include "tests/common/packages/PackageTestSupport.h"
#include "tests/installer/sources/SourceTestSupport.h"
#include "tests/support/BuildOnce.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <string>

namespace apttest {

const std::string reposDir = std::string(MOXEL_BINARY_DIR) + "/tests/moxeltest-apt";
using testsupport::fixtures;
const std::string moxelConfig = "moxel/18.0.1/debian-12-x86_64.build.inf3";
const std::string pagewrightConfig = "pagewright/2.5.0/debian-12-x86_64.build.inf3";

inline void buildReposOnce() {
    const std::string script = fixtures + "/apt/build-repos.sh";
    testsupport::buildOnce(reposDir, testsupport::readFile(script), [&] {
        ASSERT_EQ(0, packagetest::run(util::shell_quote(script) + " " + util::shell_quote(reposDir)));
    });
}

const std::string newMachineApt = fixtures + "/apt/new-machine-apt.sh";

// Only the lists the test writes are left for apt, as on a new machine
// (tests/fixtures/apt/new-machine-apt.sh).
inline void forgetHostApt() {
    ASSERT_EQ(0, packagetest::run(util::shell_quote(newMachineApt)));
}

// The host's sources give way to a local one of the system's release in `dir` with one package that
// nothing installs.
inline void useLocalSystemRelease(const std::string& dir) {
    ASSERT_EQ(0, packagetest::run(util::shell_quote(newMachineApt) + " " + util::shell_quote(dir)));
}

// What a run may change of apt's configuration: its files (the key ring among them), the lists it
// fetched, the architectures of dpkg.
inline std::string aptState() {
    testsupport::TempDir dir;
    packagetest::run("{ cd /etc/apt && find . -type f -exec md5sum {} + | sort; ls /var/lib/apt/lists; "
                     "dpkg --print-foreign-architectures; } >" +
                     dir.file("state") + " 2>/dev/null");
    return testsupport::readFile(dir.file("state"));
}

inline std::string repositoryKey() {
    return testsupport::readFile(fixtures + "/source/keys/moxeltest-repo.asc");
}

// The build as one of a release of the product `product`.
inline void ownedBy(Build& build, const std::string& product) {
    auto owner = boost::make_shared<Product>();
    owner->_id = product;
    build._parent = boost::make_shared<Release>(owner, product + "-1", product, "", "1", "1");
}

// The source manager of a run that loaded the Moxel build (signed, with its key) and, when asked,
// the Pagewright build (unsigned).
class RunSources {
public:
    RunSources(bool withPagewright, const std::string& key = repositoryKey()) {
        moxel = sourcetest::loadedBuild(fixtures + "/source", moxelConfig, "moxel", true, key);
        ownedBy(*moxel, "moxel");
        manager.addBuildSources(&fetcher, moxel);
        if (withPagewright)
            addPagewright();
    }

    // Without Moxel's build.
    RunSources() = default;

    void addPagewright() {
        pagewright = sourcetest::loadedBuild(fixtures + "/source", pagewrightConfig, "pagewright");
        ownedBy(*pagewright, "pagewright");
        manager.addBuildSources(&fetcher, pagewright);
    }

    testsupport::TempDir target;
    Repository repository;
    FileFetcher fetcher{fixtures + "/source/", target.path()};
    SourceManager manager{&repository};
    boost::shared_ptr<Build> moxel;
    boost::shared_ptr<Build> pagewright;
};

} // namespace apttest

namespace apttest {

// A fresh signing key of its own for `uid`: its armored public half, and its binary key ring in
// dir/<file>.
inline std::string generateKey(const testsupport::TempDir& dir, const std::string& uid,
                               const std::string& file) {
    const std::string home = util::shell_quote(dir.file("gnupg"));
    const std::string command =
        "mkdir -p -m 0700 " + home + " && GNUPGHOME=" + home +
        " gpg --batch --quiet --passphrase '' --quick-generate-key " + util::shell_quote(uid) +
        " ed25519 sign 1y 2>/dev/null && GNUPGHOME=" + home + " gpg --batch --export " +
        util::shell_quote(uid) + " > " + util::shell_quote(dir.file(file)) + " && GNUPGHOME=" + home +
        " gpg --batch --armor --export " + util::shell_quote(uid) + " > " +
        util::shell_quote(dir.file(file + ".asc")) + "; GNUPGHOME=" + home + " gpgconf --kill gpg-agent";
    EXPECT_EQ(0, packagetest::run(command));
    return testsupport::readFile(dir.file(file + ".asc"));
}

} // namespace apttest
