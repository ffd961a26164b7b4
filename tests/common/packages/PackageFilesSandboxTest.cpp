/*
 * Builds real rpm and deb files in a temporary directory with the system packaging tools, then
 * checks what Package::createFromFile followed by readInfo extracts from them. The fixture sets
 * the C locale in SetUp and owns the TempDir that every built file lives in. buildRpm and buildDeb
 * each return the path of the file they built, and a test must call one before reading that path.
 * The size, install time and digest are compared with stat and util::md5_file_string on the same
 * file, which ties them to the file on disk rather than to its header.
 */
#include "common/packages/DebPackage.h"
#include "common/packages/DebVersion.h"
#include "common/packages/DependencyFile.h"
#include "common/packages/Package.h"
#include "common/packages/RPMPackage.h"
#include "common/runtime/error.h"
#include "common/runtime/md5rep.h"
#include "tests/common/packages/PackageTestSupport.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using namespace packagetest;

namespace {

// Formats a 16-byte digest as 32 lowercase hex digits, high nibble first, so byte 0xa5 becomes
// "a5". The result is in the same form as the text from util::md5_file_string.
std::string hex(const std::array<unsigned char, 16>& digest) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// Puts a newline after every item, the last one included, so the spec ends with a newline; an
// empty vector gives "".
std::string lines(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items)
        text += item + "\n";
    return text;
}

// Names longer than 127 characters must come through whole.
const std::string longRequirement = "moxeltest-long-requirement-" + std::string(150, 'r');
// The path is 15 + 140 + 4 = 159 characters long, and the requirement is 27 + 150 = 177, so both
// are past the 127 named above.
const std::string longFile = "/opt/moxeltest/" + std::string(140, 'f') + ".txt";

class PackageFilesSandboxTest : public ::testing::Test {
protected:
    // Overwrites any inherited LC_ALL so that the tools and the library produce the fixed wording
    // the assertions compare against.
    void SetUp() override { setenv("LC_ALL", "C", 1); }

    // A noarch rpm with dependencies of every kind, a directory, a file and a symbolic link.
    std::string buildRpm() {
        std::string spec = dir.file("moxeltest-files.spec");
        // AutoReqProv: no stops rpmbuild from adding generated dependencies, so only the lines
        // written here plus rpm's own feature entries reach the header.
        testsupport::writeFile(spec, lines({"Name: moxeltest-files",
                                            "Version: 1.2.3",
                                            "Release: 4",
                                            "Epoch: 2",
                                            "Summary: Test package",
                                            "License: none",
                                            "BuildArch: noarch",
                                            "AutoReqProv: no",
                                            "Requires: moxeltest-base >= 1.0",
                                            "Requires: " + longRequirement,
                                            "Requires: moxeltest-exact = 7",
                                            "Provides: moxeltest-feature = 5",
                                            "Conflicts: moxeltest-enemy < 2",
                                            "Obsoletes: moxeltest-old <= 1.1",
                                            "%description",
                                            "test",
                                            "%install",
                                            "mkdir -p %{buildroot}/opt/moxeltest",
                                            "printf 'hello\\n' > %{buildroot}/opt/moxeltest/data.txt",
                                            "printf 'long\\n' > %{buildroot}" + longFile,
                                            "ln -s data.txt %{buildroot}/opt/moxeltest/link",
                                            "%files",
                                            "%dir /opt/moxeltest",
                                            "/opt/moxeltest/data.txt",
                                            longFile,
                                            "/opt/moxeltest/link"}));
        std::string top = dir.file("rpmbuild");
        // EXPECT rather than ASSERT, so a failed build is recorded and the path is still returned;
        // reading it later then fails on a missing file.
        EXPECT_EQ(rpmbuild(top, spec), 0);
        // rpm file names are name-version-release.arch; the epoch does not appear, and the
        // directory follows from BuildArch: noarch.
        return top + "/RPMS/noarch/moxeltest-files-1.2.3-4.noarch.rpm";
    }

    // A .deb whose file name would run commands if it reached the shell unquoted.
    std::string buildDeb() {
        std::string root = dir.file("deb");
        // Goes through the shell; DEBIAN holds the control file and opt mirrors the installed
        // tree.
        run("mkdir -p " + root + "/DEBIAN " + root + "/opt/moxeltest");
        // The version carries epoch 1, which the test later expects toString to give back
        // unchanged.
        testsupport::writeFile(root + "/DEBIAN/control", "Package: moxeltest-deb\n"
                                                         "Version: 1:2.3-4\n"
                                                         "Architecture: all\n"
                                                         "Maintainer: Moxel Test <test@moxel.invalid>\n"
                                                         "Depends: moxeltest-base (>= 1.0)\n"
                                                         "Provides: moxeltest-a, moxeltest-b (= 1)\n"
                                                         "Description: test package\n");
        testsupport::writeFile(root + "/opt/moxeltest/data.txt", "hello\n");
        // If the package code handed this name to a shell without quoting, $(...) would create
        // moxeltest-injected in the current directory, which the deb test checks for.
        std::string deb = dir.file("moxeltest $(touch moxeltest-injected) 'q'.deb");
        EXPECT_EQ(debBuild(root, deb), 0);
        return deb;
    }

    testsupport::TempDir dir;
};

TEST_F(PackageFilesSandboxTest, RpmHeaderIsReadFieldByField) {
    std::string path = buildRpm();
    // The name and version given here are placeholders; readInfo replaces them with the header's
    // values, as the assertions below show.
    std::unique_ptr<Package> package = Package::createFromFile("placeholder", "0", path);
    package->readInfo();

    EXPECT_EQ(package->getName().str(), "moxeltest-files");
    const Version& version = package->getVersion();
    EXPECT_TRUE(version.hasEpoch);
    EXPECT_EQ(version.epoch, 2);
    EXPECT_EQ(version.version, "1.2.3");
    EXPECT_EQ(version.release, "4");
    EXPECT_EQ(package->getArch().str(), "noarch");
    // The build time is set when rpmbuild runs, so only a lower bound can be checked.
    EXPECT_GT(package->getBuildTime(), 1600000000);

    // rpm's own feature requirements are not kept.
    EXPECT_THAT(texts(package->getRequires()),
                ElementsAre("moxeltest-base >= 1.0", "moxeltest-exact = 7", longRequirement));
    EXPECT_THAT(texts(package->getConflicts()), ElementsAre("moxeltest-enemy < 2"));
    EXPECT_THAT(texts(package->getObsoletes()), ElementsAre("moxeltest-old <= 1.1"));

    const auto& provides = package->getProvides();
    // Six entries: the explicit feature, the package's own name = epoch:version-release, then one
    // file entry per %files line in the same order (directory, data file, long file, link).
    ASSERT_EQ(provides.size(), 6u);
    EXPECT_THAT(texts({provides[0], provides[1]}),
                ElementsAre("moxeltest-feature = 5", "moxeltest-files = 2:1.2.3-4"));
    for (size_t i = 2; i < provides.size(); ++i)
        ASSERT_EQ(provides[i]->getKind(), Dependency::FILE_ENTRY);
    // The static_cast holds only because the loop above asserted that every entry from index 2 on
    // is a FILE_ENTRY; ASSERT ends the test otherwise.
    auto file = [&](size_t i) { return static_cast<const DependencyFile*>(provides[i].get()); };
    EXPECT_EQ(file(2)->getName(), "/opt/moxeltest");
    EXPECT_EQ(DependencyFile::fileType(file(2)->getMode()), DependencyFile::DIRECTORY);
    EXPECT_EQ(file(3)->getName(), "/opt/moxeltest/data.txt");
    // Octal st_mode form: a regular file with permissions 644.
    EXPECT_EQ(file(3)->getMode(), 0100644);
    // The header's SHA-256 digest keeps its first 16 bytes.
    EXPECT_EQ(file(3)->getDigestText(), "5891b5b522d5df086d0ff0b110fbd9d2");
    EXPECT_EQ(file(4)->getName(), longFile);
    EXPECT_EQ(file(5)->getName(), "/opt/moxeltest/link");
    EXPECT_EQ(DependencyFile::fileType(file(5)->getMode()), DependencyFile::SYMLINK);
    EXPECT_EQ(file(5)->getLink().str(), "data.txt");
    // Each file entry points back to the package that read it.
    EXPECT_EQ(file(5)->getMaster(), package.get());

    struct stat facts {};
    ASSERT_EQ(stat(path.c_str(), &facts), 0);
    // Size and install time come from stat on the file itself, with the install time taken from
    // the modification time.
    EXPECT_EQ(package->getSize(), facts.st_size);
    EXPECT_EQ(package->getInstallTime(), facts.st_mtime);
    EXPECT_EQ(hex(package->getMd5()), util::md5_file_string(path));
}

TEST_F(PackageFilesSandboxTest, UnreadableRpmFilesFailWithTheirName) {
    std::string garbage = dir.file("garbage.rpm");
    testsupport::writeFile(garbage, "not a package at all\n");
    // A missing path and a file that is not an rpm must fail the same way, with a system-class
    // error whose text begins with the path.
    for (const std::string& path : {dir.file("missing.rpm"), garbage}) {
        SCOPED_TRACE(path);
        std::unique_ptr<Package> package = Package::createFromFile("x", "1", path);
        try {
            package->readInfo();
            // Reached only if readInfo returned without throwing.
            ADD_FAILURE() << "read";
        } catch (const error& e) {
            EXPECT_EQ(e.getClass(), error::system);
            // Only the prefix is fixed; the text after ": " comes from the underlying reader.
            EXPECT_THAT(e.getText(), StartsWith("Failed to read the " + path + " package file.: "));
        }
    }
}

TEST_F(PackageFilesSandboxTest, DebControlIsReadAndItsNameNeverReachesTheShellBare) {
    std::string path = buildDeb();
    // Working from the temp directory means a relative file made by an injected command would land
    // where the access check looks, and the relative renamed file below can be found.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    std::unique_ptr<Package> package = Package::createFromFile("placeholder", "0", path);
    package->readInfo();

    // -1 means the file is absent, so no command in the name was run.
    EXPECT_EQ(access(dir.file("moxeltest-injected").c_str(), F_OK), -1);
    EXPECT_EQ(package->getName().str(), "moxeltest-deb");
    ASSERT_NE(dynamic_cast<const DebVersion*>(&package->getVersion()), nullptr);
    EXPECT_EQ(package->getVersion().toString(), "1:2.3-4");
    EXPECT_EQ(package->getArch().str(), "all");
    // Dependency fields are not read from the file.
    EXPECT_THAT(package->getRequires(), IsEmpty());
    EXPECT_THAT(package->getProvides(), IsEmpty());
    EXPECT_EQ(hex(package->getMd5()), util::md5_file_string(path));
    struct stat facts {};
    ASSERT_EQ(stat(path.c_str(), &facts), 0);
    EXPECT_EQ(package->getSize(), facts.st_size);

    std::unique_ptr<Package> missing = Package::createFromFile("x", "1", dir.file("missing.deb"));
    // The class of this error is not checked, only that one is thrown.
    EXPECT_THROW(missing->readInfo(), error);

    // A relative name that looks like an option is still a file name to dpkg.
    ASSERT_EQ(rename(path.c_str(), "--moxeltest.deb"), 0);
    // The read succeeds only if dpkg receives the name as a file rather than as an option.
    std::unique_ptr<Package> dashed = Package::createFromFile("x", "1", "--moxeltest.deb");
    dashed->readInfo();
    EXPECT_EQ(dashed->getName().str(), "moxeltest-deb");
}

} // namespace
