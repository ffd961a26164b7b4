/*
 * Runs operating-system detection against an /etc and a /proc faked inside the test sandbox's own
 * mount namespace. Overmount mounts over a system path in its constructor and detaches that mount
 * in its destructor. FakeEtc fills a temporary directory and bind-mounts it over /etc. FakeProc
 * mounts an empty tmpfs over /proc and adds only the entries that container detection reads. Each
 * case builds these fakes, constructs Opsys::opsys_detect and checks the vendor, version and
 * environment it found; the fakes are torn down at the end of each iteration, before the next case
 * mounts its own.
 */
#include "common/runtime/Opsys.h"
#include "tests/common/runtime/RuntimeTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

using runtimetest::insideSandbox;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Covers a system path for the life of the object. Only ever used in the sandbox's own mount namespace.
class Overmount {
public:
    Overmount(const std::string& source, const std::string& target, const char* type, unsigned long flags)
        : target(target) {
        // A failed mount throws with the errno text, so a case never goes on to run against the
        // real directory.
        if (mount(source.c_str(), target.c_str(), type, flags, nullptr) != 0)
            throw std::runtime_error("mount over " + target + ": " + strerror(errno));
    }
    Overmount(const Overmount&) = delete;
    Overmount& operator=(const Overmount&) = delete;
    // MNT_DETACH removes the mount from the path at once, even while something under it is still
    // open.
    ~Overmount() { umount2(target.c_str(), MNT_DETACH); }

private:
    // Kept so the destructor knows which path to detach.
    std::string target;
};

using Files = std::map<std::string, std::string>;

// An /etc that holds only the given files.
class FakeEtc {
public:
    explicit FakeEtc(const Files& files) {
        for (const auto& file : files)
            writeFile(dir.file(file.first), file.second);
        // The files are written into the temporary directory and show up under /etc once it is
        // bind-mounted, so a name such as lsb-release becomes /etc/lsb-release.
        etc = std::make_unique<Overmount>(dir.path(), "/etc", nullptr, MS_BIND);
    }

private:
    // Declared before etc, and members are destroyed in reverse order, so /etc is unmounted before
    // the temporary directory is removed.
    TempDir dir;
    std::unique_ptr<Overmount> etc;
};

// A /proc with only what container detection reads: the vz directory and our own status.
class FakeProc {
public:
    // The member initializer mounts the empty tmpfs first, so the mkdir and writeFile calls below
    // create their entries in it and not in the real /proc. A false flag leaves out /proc/vz, and
    // a null status leaves out /proc/self/status, which is how the unreadable-status case is
    // built.
    FakeProc(bool vz_directory, const char* status) : proc("fake-proc", "/proc", "tmpfs", 0) {
        if (vz_directory)
            mkdir("/proc/vz", 0555);
        if (status) {
            mkdir("/proc/self", 0555);
            writeFile("/proc/self/status", status);
        }
    }

private:
    Overmount proc;
};

class OpsysSandboxTest : public ::testing::Test {
protected:
    // A failed assertion here ends the test before its body runs, so nothing is mounted over the
    // directories of a system outside the sandbox.
    void SetUp() override { ASSERT_TRUE(insideSandbox()) << "run this test inside tests/sandbox/run"; }
};

TEST_F(OpsysSandboxTest, DistributionFromReleaseFiles) {
    // An lsb-release with a release number decides alone, and one without it is passed over for
    // debian_version. CloudLinux-release is read before redhat-release, and only the first line of
    // redhat-release counts, so an unknown first line yields RedHat with no version. Enterprise
    // releases get el or es put before the number, and with no release file both fields stay
    // empty.
    struct Case {
        const char* what;
        Files files;
        const char* vendor;
        const char* version;
    } cases[] = {
        {"lsb-release decides alone",
         {{"lsb-release", "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=18.04\nDISTRIB_CODENAME=bionic\n"},
          {"debian_version", "buster/sid\n"}},
         "Ubuntu",
         "18.04"},
        {"lsb-release without a release",
         {{"lsb-release", "DISTRIB_ID=Ubuntu\n"}, {"debian_version", "10.2\n"}},
         "Debian",
         "10.2"},
        {"Debian code name", {{"debian_version", "bookworm/sid\n"}}, "Debian", ""},
        {"CentOS", {{"redhat-release", "CentOS Linux release 7.9.2009 (Core)\n"}}, "CentOS", "7.9.2009"},
        {"Red Hat Enterprise Linux",
         {{"redhat-release", "Red Hat Enterprise Linux release 8.4 (Ootpa)\n"}},
         "RedHat",
         "el8.4"},
        {"Red Hat Enterprise Server",
         {{"redhat-release", "Red Hat Enterprise Server release 4.8 (Nahant Update 8)\n"}},
         "RedHat",
         "es4.8"},
        {"CloudLinux in redhat-release",
         {{"redhat-release", "CloudLinux release 7.9 (Boris Yegorov)\n"}},
         "CloudLinux",
         "7.9"},
        {"Virtuozzo in redhat-release",
         {{"redhat-release", "Virtuozzo Linux release 7.9\n"}},
         "VZLinux",
         "7.9"},
        {"CloudLinux-release before redhat-release",
         {{"CloudLinux-release", "CloudLinux release 8.4 (Valery Rozhdestvensky)\n"},
          {"redhat-release", "CentOS Linux release 7.9.2009 (Core)\n"}},
         "CloudLinux",
         "8.4"},
        {"only the first line counts",
         {{"redhat-release", "Some Linux\nCentOS release 6.10\n"}},
         "RedHat",
         ""},
        {"no release files", {}, "", ""},
    };
    for (const Case& c : cases) {
        // Mounted anew for each case and unmounted when the iteration ends, so one case's files
        // never reach the next.
        FakeEtc etc(c.files);
        const Opsys::opsys_detect detected;
        EXPECT_EQ(detected.vendor, c.vendor) << c.what;
        EXPECT_EQ(detected.version, c.version) << c.what;
        // With /proc left untouched, none of these cases is reported as a container.
        EXPECT_EQ(detected.environment, "") << c.what;
    }
}

TEST_F(OpsysSandboxTest, VirtuozzoContainer) {
    // environment becomes vz only when /proc/vz exists, the status's first envID line holds one
    // non-zero number after the colon (with or without a tab), and the release is not CloudLinux.
    // A zero, a later non-zero line, trailing text, no envID line or no status file all leave it
    // empty.
    const Files debian = {{"debian_version", "12.11\n"}};
    const Files cloudlinux = {{"CloudLinux-release", "CloudLinux release 8.4\n"}};
    struct Case {
        const char* what;
        // A reference is enough, because debian and cloudlinux are declared above the array and
        // outlive it.
        const Files& release;
        bool vz_directory;
        const char* status;
        const char* environment;
    } cases[] = {
        {"container", debian, true, "Name:\tinstaller\nenvID:\t101\nVPid:\t1\n", "vz"},
        {"container without blanks", debian, true, "envID:7\n", "vz"},
        {"CloudLinux in a container", cloudlinux, true, "envID:\t101\n", ""},
        {"hardware node", debian, true, "envID:\t0\n", ""},
        {"the first envID line decides", debian, true, "envID:\t0\nenvID:\t101\n", ""},
        {"no /proc/vz", debian, false, "envID:\t101\n", ""},
        {"no envID line", debian, true, "Name:\tinstaller\n", ""},
        {"malformed envID line", debian, true, "envID:\t101 x\n", ""},
        {"unreadable status", debian, true, nullptr, ""},
    };
    for (const Case& c : cases) {
        FakeEtc etc(c.release);
        // Built after FakeEtc, so /proc is unmounted before /etc at the end of each iteration.
        FakeProc proc(c.vz_directory, c.status);
        const Opsys::opsys_detect detected;
        EXPECT_EQ(detected.environment, c.environment) << c.what;
    }
}

// The shared description of this server is the one its release files give.
TEST_F(OpsysSandboxTest, ServerIsDescribedFromItsReleaseFiles) {
    FakeEtc etc(Files{{"debian_version", "12.5\n"}});
    // Drops the shared server description, so the Opsys below detects afresh under the fake /etc
    // instead of reusing an earlier description.
    Opsys::forgetServer();
    utsname system;
    ASSERT_EQ(uname(&system), 0);

    const Opsys server;
    EXPECT_EQ(server.getVendor(), "Debian");
    // Name and architecture come from uname, not from the release files.
    EXPECT_EQ(server.getName(), system.sysname);
    EXPECT_EQ(server.getVersion(), "12.5");
    EXPECT_EQ(server.getArch(), system.machine);
    EXPECT_EQ(server.getEnvironment(), "");
    EXPECT_TRUE(server.isDebianLike());
}

TEST_F(OpsysSandboxTest, OverridesApplyOnTopOfDetection) {
    // Overrides also shape opsys_detect: vendor and environment are replaced, while the version
    // still comes from the release file because no version override is set.
    FakeEtc etc(Files{{"redhat-release", "CentOS Linux release 7.9.2009 (Core)\n"}});
    FakeProc proc(true, "envID:\t101\n");
    Opsys::override_vendor = "CloudLinux";
    Opsys::override_environment = "dedicated";
    const Opsys::opsys_detect detected;
    EXPECT_EQ(detected.vendor, "CloudLinux");
    EXPECT_EQ(detected.version, "7.9.2009");
    EXPECT_EQ(detected.environment, "dedicated");
}

} // namespace
