// The yum configurator's files: the temporary and lasting .repo files, the helper write-out, and
// what the end of a run keeps or restores.

#include "common/packages/Repository.h"
#include "common/runtime/Messages.h"
#include "common/runtime/Opsys.h"
#include "common/runtime/error.h"
#include "common/runtime/fileops.h"
#include "installer/catalogue/Product.h"
#include "installer/catalogue/Release.h"
#include "installer/driver/auto_configurator.h"
#include "installer/engine/YumConfigurator.h"
#include "installer/fetch/FileFetcher.h"
#include "installer/settings/Options.h"
#include "installer/sources/SourceManager.h"
#include "tests/installer/sources/SourceTestSupport.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/DebugLog.h"
#include "tests/support/ShellCommands.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <boost/make_shared.hpp>

using ::testing::HasSubstr;

namespace {

using testsupport::fixtures;
const std::string temporaryRepo = "/etc/yum.repos.d/dizadizezeroz-sources.repo";
const std::string persistentRepo = "/etc/yum.repos.d/moxel.repo";

class YumConfiguratorSandboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::openDebugLog(work.file("installer.log"));
        Opsys::override_vendor = "CentOS";
        Opsys::override_version = "8";
        Options::instance().skipGpgCheck = true;
        YumConfigurator::detectTool();
        build =
            sourcetest::loadedBuild(fixtures + "/source", "moxel/18.0.1/centos-8-x86_64.build.inf3", "moxel");
        auto product = boost::make_shared<Product>();
        product->_id = "moxel";
        build->_parent = boost::make_shared<Release>(product, "moxel-18.0.1", "Moxel 18.0.1", "Kestrel",
                                                     "18.0.1", "17.0.0");
        manager.addBuildSources(&fetcher, build);
    }

    testsupport::TempDir work;
    testsupport::TempDir target;
    Repository repository;
    FileFetcher fetcher{fixtures + "/source/", target.path()};
    SourceManager manager{&repository};
    boost::shared_ptr<Build> build;
};

TEST_F(YumConfiguratorSandboxTest, WritesTheRepositoryFilesAndTheHelper) {
    YumConfigurator yum("", manager, repository);
    yum.configureSystem();
    const std::string base = "file://" + fixtures + "/source/moxel/18.0.1/centos-8/";
    EXPECT_EQ(testsupport::readFile(temporaryRepo),
              "\n## This is a temporary yum configuration file added by Moxel Installer.\n"
              "## It specifies sources of products' packages for yum.\n"
              "[moxel-18.0.1]\nname=Moxel 18.0.1\nbaseurl=" +
                  base + "dist/\nenabled=0\ngpgcheck=0\n\n");
    EXPECT_THAT(testsupport::readFile(persistentRepo),
                HasSubstr("[moxel-18.0.1-extras]\nname=Moxel 18.0.1 extras\n"
                          "baseurl=" +
                          base + "extras/\nenabled=1\n"));
    EXPECT_EQ(yum.getEnabledIds(), std::set<std::string>{"moxel-18.0.1"});
    struct stat status;
    ASSERT_EQ(stat("/usr/local/zeq/bin/dnf_install", &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

// chcon's complaint reaches the log with its exit status: the helper's directory is on a file system
// that keeps no security context. The configuration goes on.
TEST_F(YumConfiguratorSandboxTest, ChconThatFailsIsLoggedWithWhatItSaid) {
    ASSERT_EQ(
        0, testsupport::runCommand("mkdir -p /usr/local/zeq/bin && mount -t ramfs ramfs /usr/local/zeq/bin"));
    YumConfigurator yum("", manager, repository);
    yum.configureSystem();
    EXPECT_THAT(testsupport::readFile(work.file("installer.log")),
                HasSubstr("doConfigureSystem: 'chcon system_u:object_r:rpm_exec_t:s0 "
                          "'/usr/local/zeq/bin/dnf_install'' finished with errors (rc = 1)\n"
                          "chcon: failed to change context of '/usr/local/zeq/bin/dnf_install'"));
    EXPECT_TRUE(testsupport::exists(temporaryRepo));
}

// A product id that leaves the repository directory, or is too long to name the lasting file and its
// backup there, is refused before anything changes. The longest id that can name them is taken.
TEST_F(YumConfiguratorSandboxTest, ProductIdThatCannotNameALastingFileIsRefusedBeforeAnythingChanges) {
    const size_t longest =
        fileops::longest_written_name() - std::string(".repo").size() - std::string(".ai_back").size();
    const std::string earlier = "[old]\nname=old\nbaseurl=http://old.invalid/\nenabled=1\ngpgcheck=0\n\n";
    const struct {
        std::string id;
        bool refused;
    } cases[] = {{"../yum.repos.d/escaped", true},
                 {std::string(255, 'm'), true},
                 {std::string(longest + 1, 'm'), true},
                 {std::string(longest, 'm'), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id.size());
        build->_parent->prod()->_id = c.id;
        const std::string path = "/etc/yum.repos.d/" + c.id + ".repo";
        if (!c.refused)
            testsupport::writeFile(path, earlier);
        {
            driver::auto_configurator holder(new YumConfigurator("", manager, repository), true);
            try {
                holder->configureSystem();
                EXPECT_FALSE(c.refused) << "configured";
                EXPECT_THAT(testsupport::readFile(path), HasSubstr("[moxel-18.0.1-extras]\n"));
            } catch (const error& failure) {
                EXPECT_TRUE(c.refused) << failure.getText();
                EXPECT_EQ(failure.getClass(), error::repository);
                EXPECT_THAT(failure.getText(),
                            HasSubstr("the product \"" + c.id + "\", which cannot name a file"));
            }
        }
        if (c.refused) {
            EXPECT_FALSE(testsupport::exists("/etc/yum.repos.d/escaped.repo"));
            for (const std::string& file : {temporaryRepo, YumConfigurator::getHelperPath()})
                EXPECT_FALSE(testsupport::exists(file)) << file;
        } else {
            // The run, not committed, puts the earlier file back from its backup.
            EXPECT_EQ(testsupport::readFile(path), earlier);
            EXPECT_FALSE(testsupport::exists(path + ".ai_back"));
        }
        ASSERT_EQ(0, testsupport::runCommand("rm -f /etc/yum.repos.d/* " + YumConfigurator::getHelperPath()));
    }
}

// A repository without a yum_repo_id of its own is named after its release: a release id that yum would
// read its own way is refused, naming the field, before any file is written.
TEST_F(YumConfiguratorSandboxTest, ReleaseIdThatCannotNameARepositoryIsRefusedBeforeAnyFileIsWritten) {
    for (const std::string releaseId : {"moxel,18", "moxel*", "moxel]18"}) {
        SCOPED_TRACE(releaseId);
        const boost::shared_ptr<Build> named =
            sourcetest::loadedBuild(fixtures + "/source", "moxel/18.0.1/centos-8-x86_64.build.inf3", "moxel");
        named->_parent = build->_parent;
        named->_build_description->product.releaseId = releaseId;
        named->_build_description->buildRepository.yum_repo_id.clear();
        SourceManager sources{&repository};
        sources.addBuildSources(&fetcher, named);
        YumConfigurator yum("", sources, repository);
        try {
            yum.configureSystem();
            ADD_FAILURE() << "configured";
        } catch (const error& failure) {
            EXPECT_EQ(failure.getClass(), error::repository);
            EXPECT_THAT(failure.getText(), HasSubstr("the release id \"" + releaseId +
                                                     "\": a yum repository id consists of letters"));
        }
        for (const std::string& file : {temporaryRepo, persistentRepo, YumConfigurator::getHelperPath()})
            EXPECT_FALSE(testsupport::exists(file)) << file;
    }
}

// The product's lasting file is written where the installer wrote it for the product before, or where
// there is none. A file of the system by that name, or the installer's temporary file, is refused before
// anything changes, naming the product and the file; so is the product's own file changed since the
// installer wrote it, saying so.
TEST_F(YumConfiguratorSandboxTest, LastingFileIsWrittenOnlyWhereItIsTheProductsOwn) {
    const std::string earlier =
        "[moxel-18.0.0-extras]\nname=Moxel 18.0.0 extras\nbaseurl=http://old.invalid/\n"
        "enabled=1\ngpgcheck=1\n\n";
    const std::string notOwn = "which the installer did not write for that product";
    const std::string changed = "which has changed since the installer wrote it";
    const struct {
        const char* product;
        std::string before;
        // What the refusal says; empty: the file is written.
        std::string refusal;
    } cases[] = {
        {"moxel", "", ""},
        {"moxel", earlier, ""},
        {"epel",
         "[epel]\nname=Extra Packages for Enterprise Linux 8\n"
         "metalink=https://mirrors.fedoraproject.invalid/metalink?repo=epel-8&arch=$basearch\n"
         "enabled=1\ngpgcheck=1\ngpgkey=file:///etc/pki/rpm-gpg/RPM-GPG-KEY-EPEL-8\n",
         notOwn},
        // Written by hand as the installer would, but for the last blank line.
        {"nginx", "[nginx]\nname=nginx\nbaseurl=http://nginx.invalid/centos/8/\nenabled=1\ngpgcheck=0\n",
         notOwn},
        {"moxel", earlier + "[moxel-admin]\nname=added\nbaseurl=http://admin.invalid/\nenabled=1\n", changed},
        {"moxel", "# kept by hand\n" + earlier, changed},
        // The section of this release, switched off by hand.
        {"moxel",
         "[moxel-18.0.1-extras]\nname=Moxel 18.0.1 "
         "extras\nbaseurl=http://old.invalid/\nenabled=0\ngpgcheck=1\n\n",
         changed},
        {"dizadizezeroz-sources", "", notOwn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.product) + " " + c.before);
        const bool refused = !c.refusal.empty();
        const std::string path = "/etc/yum.repos.d/" + std::string(c.product) + ".repo";
        build->_parent->prod()->_id = c.product;
        if (!c.before.empty())
            testsupport::writeFile(path, c.before);
        {
            driver::auto_configurator holder(new YumConfigurator("", manager, repository), true);
            try {
                holder->configureSystem();
                EXPECT_FALSE(refused) << "configured";
                holder->setCommitChanges();
            } catch (const error& failure) {
                EXPECT_TRUE(refused) << failure.getText();
                EXPECT_EQ(failure.getClass(), error::repository);
                EXPECT_THAT(failure.getText(), HasSubstr("the product \"" + std::string(c.product) + "\""));
                EXPECT_THAT(failure.getText(), HasSubstr(path));
                EXPECT_THAT(failure.getText(), HasSubstr(c.refusal));
            }
        }
        if (refused) {
            EXPECT_EQ(testsupport::exists(path) ? testsupport::readFile(path) : "", c.before);
            for (const std::string& file :
                 {temporaryRepo, path + ".ai_back", YumConfigurator::getHelperPath()})
                EXPECT_FALSE(testsupport::exists(file)) << file;
        } else {
            EXPECT_THAT(testsupport::readFile(path), HasSubstr("[moxel-18.0.1-extras]\n"));
        }
        ASSERT_EQ(0, testsupport::runCommand("rm -f /etc/yum.repos.d/* " + YumConfigurator::getHelperPath()));
    }
}

// The refusal of another file speaks the language of the messages, the product and the file in their places.
TEST_F(YumConfiguratorSandboxTest, LastingFileRefusalIsInTheLanguageOfTheMessages) {
    struct LocaleBack {
        const std::string before = Messages::getLocale();
        ~LocaleBack() { Messages::setLocale(before); }
    } localeBack;
    Messages::setLocale("de_DE.UTF-8");
    build->_parent->prod()->_id = "epel";
    testsupport::writeFile("/etc/yum.repos.d/epel.repo", "[epel]\nname=EPEL\nbaseurl=http://epel.invalid/\n");
    YumConfigurator yum("", manager, repository);
    try {
        yum.configureSystem();
        ADD_FAILURE() << "configured";
    } catch (const error& failure) {
        EXPECT_EQ(
            failure.getText(),
            "Die Installationsquelle nennt das Produkt \"epel\", dessen dauerhafte Repositorys für yum in "
            "die Datei /etc/yum.repos.d/epel.repo geschrieben würden, die das Installationsprogramm nicht "
            "für dieses Produkt geschrieben hat: Die Datei bleibt, wie sie ist, und nichts wird geändert.\n");
    }
}

TEST_F(YumConfiguratorSandboxTest, RollbackRestoresLastingFilesWrittenAfterTheFirstConfigure) {
    const std::string earlier = "[old]\nname=old\nbaseurl=http://old.invalid/\nenabled=1\ngpgcheck=0\n\n";
    testsupport::writeFile(persistentRepo, earlier);
    {
        driver::auto_configurator holder(new YumConfigurator("", manager, repository), true);
        holder->configureSystem();
        holder->reconfigureSources();
        EXPECT_TRUE(testsupport::exists(temporaryRepo));
    }
    EXPECT_EQ(testsupport::readFile(persistentRepo), earlier);
    EXPECT_FALSE(testsupport::exists(persistentRepo + ".ai_back"));
    EXPECT_FALSE(testsupport::exists(temporaryRepo));
}

// A source that carries a user and password puts them into the repository files: only root may read
// such a file, nor its backup, nor the file a rollback puts back. Other repository files stay readable
// by every user.
TEST_F(YumConfiguratorSandboxTest, RepositoryFilesThatHoldCredentialsOnlyRootMayRead) {
    FileFetcher credentialed{"http://moxel:S3cret@127.0.0.1:9/", target.path()};
    SourceManager credentialedSources{&repository};
    credentialedSources.addBuildSources(&credentialed, build);
    const struct {
        SourceManager* sources;
        mode_t mode;
    } cases[] = {{&manager, 0644}, {&credentialedSources, 0600}};
    const auto modeOf = [](const std::string& path) {
        struct stat status {};
        return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_TRUE(!testsupport::exists(persistentRepo) || unlink(persistentRepo.c_str()) == 0);
        for (bool commit : {true, false}) {
            driver::auto_configurator holder(new YumConfigurator("", *c.sources, repository), true);
            holder->configureSystem();
            for (const std::string& path : {temporaryRepo, persistentRepo})
                EXPECT_EQ(modeOf(path), c.mode) << path;
            if (commit)
                holder->setCommitChanges();
            else
                EXPECT_EQ(modeOf(persistentRepo + ".ai_back"), c.mode);
        }
        EXPECT_EQ(modeOf(persistentRepo), c.mode);
    }
    EXPECT_THAT(testsupport::readFile(persistentRepo), HasSubstr("baseurl=http://moxel:S3cret@127.0.0.1:9/"));
}

TEST_F(YumConfiguratorSandboxTest, HelperScriptsCompile) {
    for (const char* script : {"yum_install.py", "dnf_install.py"}) {
        // The compiled file goes to the work directory, not beside the script.
        const std::string command =
            "/usr/bin/python3 -c 'import py_compile, sys; py_compile.compile(sys.argv[1], "
            "cfile=sys.argv[2], doraise=True)' " +
            std::string(MOXEL_SOURCE_DIR) + "/installer/engine/helpers/" + script + " " +
            work.file("compiled.pyc");
        EXPECT_EQ(testsupport::runCommand(command), 0) << script;
    }
}

// The yum helper, on a stand-in for yum's Python API: its mark goes once the packages are downloaded, as the
// transaction begins, and stays when they cannot be.
TEST_F(YumConfiguratorSandboxTest, YumHelperRemovesItsMarkOnceThePackagesAreAtHand) {
    const struct {
        const char* what;
        const char* failingDownload;
        int code;
        const char* noted;
        bool markLeft;
    } cases[] = {
        {"downloaded", "", 0, "download of moxeltest-c, the mark there\ntransaction, the mark gone\n", false},
        {"not downloaded", "1", 1,
         "download of moxeltest-c, the mark there\ndownload of moxeltest-c, the mark there\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string mark = work.file("begin-mark");
        const std::string log = work.file("yum.log");
        testsupport::writeFile(mark, "");
        ::unlink(log.c_str());
        const std::string command =
            "MOXEL_FAKE_YUM_MARK=" + mark + " MOXEL_FAKE_YUM_LOG=" + log +
            " MOXEL_FAKE_YUM_FAILING_DOWNLOAD=" + c.failingDownload + " PYTHONPATH=" + fixtures +
            "/yum /usr/bin/python3 " + std::string(MOXEL_SOURCE_DIR) +
            "/installer/engine/helpers/yum_install.py -p -t 2 -i moxeltest-c --begin-mark " + mark +
            " >/dev/null 2>&1";
        const int status = testsupport::runCommand(command);
        EXPECT_EQ(WEXITSTATUS(status), c.code);
        EXPECT_EQ(testsupport::readFile(log), c.noted);
        EXPECT_EQ(testsupport::exists(mark), c.markLeft);
    }
}

} // namespace
