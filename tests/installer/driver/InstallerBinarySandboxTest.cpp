#include "common/runtime/Lock.h"
#include "common/runtime/ProgramInfo.h"
#include "common/runtime/Progress.h"
#include "common/runtime/ProgressShm.h"
#include "common/runtime/exec.h"
#include "common/runtime/util.h"
#include "installer/driver/Driver.h"
#include "installer/patches/HandedOverArguments.h"
#include "installer/settings/Options.h"
#include "tests/fixtures/servers/LocalServers.h"
#include "tests/support/AdoptedProcesses.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/Deadline.h"
#include "tests/support/ForkedChild.h"
#include "tests/support/ProcessTree.h"
#include "tests/support/ShellCommands.h"
#include "tests/support/TempDir.h"
#include "tests/support/Terminal.h"
#include "tests/support/WizardPortLock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using testsupport::ForkedChild;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::waitUntil;

namespace {

using testsupport::installer;
const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>";
const std::string locked = "Update operation was locked by another update process.";
const std::string notRunning = "Moxel Installer is not running.";
const char* const as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups";
const char* const log_file = "/var/log/moxel/install/dizadizezeroz3.log";

struct Ran {
    int code;
    std::string out, err;
};

std::string commandLine(const std::vector<std::string>& arguments) {
    std::string command = util::shell_quote(installer);
    for (const std::string& argument : arguments)
        command += " " + util::shell_quote(argument);
    return command;
}

// The built installer, run from "/" with an empty standard input.
Ran runInstaller(const std::vector<std::string>& arguments, const std::string& prefix = "") {
    TempDir dir;
    const std::string command = "cd / && " + prefix + " " + commandLine(arguments) + " >" + dir.file("out") +
                                " 2>" + dir.file("err") + " </dev/null";
    const int status = testsupport::runCommand(command);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(dir.file("out")),
            readFile(dir.file("err"))};
}

// The built installer executed directly, from "/" with an empty standard input: one argument of a
// shell's command line could not carry long arguments.
Ran runInstallerDirectly(const std::vector<std::string>& arguments) {
    TempDir dir;
    const std::string out = dir.file("out");
    const std::string err = dir.file("err");
    std::vector<std::string> words = {installer};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, "/");
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, installer.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        return {-1, "", std::strerror(failed)};
    int status = 0;
    if (!waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, "the installer to end",
                   std::chrono::minutes(3))) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(out), readFile(err)};
}

// Another installer at work: it holds lock byte 0, publishes where it stands, and ends with the
// number of the first stop signal it gets.
class RunningInstaller {
public:
    RunningInstaller()
        : child([](ForkedChild& self) {
              sigset_t stops;
              sigemptyset(&stops);
              sigaddset(&stops, SIGHUP);
              sigaddset(&stops, SIGTERM);
              sigprocmask(SIG_BLOCK, &stops, nullptr);
              Lock lock(0, false);
              Progress::stage(2, 5);
              Progress::step("resolve", "Resolving dependencies");
              self.tellParent();
              int got = 0;
              sigwait(&stops, &got);
              return got;
          }) {
        if (!child.waitForChild())
            throw std::runtime_error("the running installer did not start");
    }
    int signalReceived() { return child.wait(); }

private:
    ForkedChild child;
};

TEST(InstallerBinarySandboxTest, OnlyRootMayRunItAndVersionsPrint) {
    const std::string notRoot = "Moxel Installer should be executed with root privileges.";
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--version"},
          std::vector<std::string>{"--enable-xml-output", "--version"}}) {
        const Ran ran = runInstaller(arguments, as_nobody);
        EXPECT_EQ(ran.code, 1);
        EXPECT_EQ(ran.out, "");
        EXPECT_THAT(ran.err, HasSubstr(notRoot));
    }
    const Ran version = runInstaller({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, std::string("Moxel Installer ") + program_info::version + " (revision " +
                               program_info::revision + ")\n");
    EXPECT_TRUE(std::ifstream(log_file).good());
}

TEST(InstallerBinarySandboxTest, BareVersionAndCompletionNeedNoLogDirectory) {
    // A file where the log directory's parent should be.
    ASSERT_EQ(testsupport::runCommand("rm -rf /var/log/moxel && touch /var/log/moxel"), 0);
    const Ran bare = runInstaller({"--print-version-of-this-binary"});
    EXPECT_EQ(bare.code, 0);
    EXPECT_EQ(bare.out, std::string(program_info::version) + "\n");
    const Ran completion = runInstaller({"help", "install", "--completion"});
    EXPECT_EQ(completion.code, 0);
    EXPECT_EQ(completion.out,
              readFile(std::string(MOXEL_SOURCE_DIR) + "/tests/fixtures/help/install-completion.txt"));
    const Ran version = runInstaller({"--version"});
    EXPECT_EQ(version.code, 1);
    EXPECT_THAT(version.out, HasSubstr("\nERROR: "));
}

TEST(InstallerBinarySandboxTest, CommandHelpThroughTheRunBody) {
    const Ran ran = runInstaller({"help", "stop"});
    EXPECT_EQ(ran.code, 0);
    EXPECT_EQ(ran.out, readFile(std::string(MOXEL_SOURCE_DIR) + "/tests/fixtures/help/stop.txt"));
}

struct RecordCase {
    std::vector<std::string> arguments;
    bool busy;
    std::string out;
    int code;
};

TEST(InstallerBinarySandboxTest, ResultRecordsAndExitCodes) {
    const std::string uninstall = "The option --interactive-uninstall is used only with --remove-everything";
    const std::vector<RecordCase> cases = {
        {{"--interactive-uninstall"}, false, "\nERROR: " + uninstall + "\n\n", 1},
        {{"--enable-xml-output", "--interactive-uninstall"},
         false,
         declaration + "<dizadizezeroz status=\"error\" error_message=\"" + uninstall +
             "&#x0A;\" error_class=\"user\" />\n",
         0},
        {{"--enable-xml-output", "--install-component", "a", "--interactive-uninstall"},
         false,
         declaration + "<dizadizezeroz status=\"install_error\" error_message=\"" + uninstall +
             "&#x0A;\" error_class=\"user\" />\n",
         0},
        {{"--query-status"}, false, "\n" + notRunning + "\n\n", 0},
        {{"--show-components"}, true, "\nBUSY: " + locked + "\n", 1},
        {{"--enable-xml-output", "--show-components"},
         true,
         declaration + "<dizadizezeroz status=\"busy\" error_message=\"" + locked + "\" />\n",
         0},
        {{"--show-releases"}, true, "\nERROR: Installer is busy.\n", 1},
        {{"--enable-xml-output", "--show-releases"},
         true,
         declaration + "<dizadizezeroz status=\"error\" error_message=\"Installer is busy.\" />\n",
         0},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        std::unique_ptr<RunningInstaller> other;
        if (c.busy)
            other = std::make_unique<RunningInstaller>();
        const Ran ran = runInstaller(c.arguments);
        EXPECT_EQ(ran.out, c.out);
        EXPECT_EQ(ran.code, c.code);
    }
}

// Busy answers exit code 1, as the option's help says, unless a document carries the answer.
TEST(InstallerBinarySandboxTest, StatusQueryShowsTheRunningInstallersProgress) {
    RunningInstaller other;
    const std::string stage = "Resolving package";
    const Ran text = runInstaller({"--query-status"});
    EXPECT_EQ(text.code, 1);
    EXPECT_EQ(text.out, "\nBUSY: " + locked + "\n\nOverall progress: 2/4: - " + stage +
                            "\nCurrent step: 1/5: - Resolving dependencies\n");
    const Ran xml = runInstaller({"--query-status", "--enable-xml-output"});
    EXPECT_EQ(xml.code, 0);
    EXPECT_EQ(xml.out,
              declaration + "<dizadizezeroz status=\"query_busy\" error_message=\"" + locked +
                  "\"><progress><stage stage=\"2\" stage_n=\"4\" id=\"resolv\" title=\"" + stage +
                  "\" /><step step=\"1\" step_n=\"5\" id=\"resolve\" title=\"Resolving dependencies\" "
                  "/></progress></dizadizezeroz>\n");
}

// Without a running installer: the answer, how the last run ended, and where it stood when it did.
TEST(InstallerBinarySandboxTest, StatusQueryAfterARun) {
    const std::string progress = "Overall progress: 4/4: - Applying changes to the system\n"
                                 "Current step: 1/2: - Installing packages\n";
    struct Case {
        const char* what;
        unsigned stage;
        std::function<void()> end;
        std::string shown;
    };
    const Case cases[] = {
        {"failed", 4, [] { Progress::fail("Interrupted by user"); },
         "Dizadizezeroz failed: Interrupted by user\n\n" + progress},
        {"finished", 4, [] { Progress::finish(); }, "Dizadizezeroz finished. \n\n" + progress},
        {"ended without a word", 4, [] {}, progress},
        {"failed before its first stage", 0, [] { Progress::fail("Disk full"); },
         "Dizadizezeroz failed: Disk full\n\n"},
        {"failed on a source with a password", 0,
         [] { Progress::fail("Failed to download the file http://admin:S3cret@127.0.0.1/products.inf3"); },
         "Dizadizezeroz failed: Failed to download the file http://********@127.0.0.1/products.inf3\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Progress::stage(c.stage, c.stage ? 2 : 0);
        if (c.stage)
            Progress::step("pkgs", "Installing packages");
        c.end();
        const Ran text = runInstaller({"--query-status"});
        EXPECT_EQ(text.code, 0);
        EXPECT_EQ(text.out, "\n" + notRunning + "\n\n" + c.shown);
    }
    Progress::fail("Disk full");
    const Ran xml = runInstaller({"--enable-xml-output", "--query-status"});
    EXPECT_THAT(xml.out,
                HasSubstr("status=\"query_ok\" error_message=\"" + notRunning +
                          "\"><progress finished=\"true\" failed=\"true\"><error>Disk full</error><stage "));
    Progress::stage(4, 2);
    Progress::step("get", "Downloading ftp://mirror:S3cret@127.0.0.1/moxel.deb");
    Progress::fail("Failed to download the file ftp://mirror:S3cret@127.0.0.1/moxel.deb");
    const Ran masked = runInstaller({"--enable-xml-output", "--query-status"});
    EXPECT_THAT(masked.out,
                HasSubstr("<error>Failed to download the file ftp://********@127.0.0.1/moxel.deb</error>"));
    EXPECT_THAT(masked.out, HasSubstr("title=\"Downloading ftp://********@127.0.0.1/moxel.deb\""));
    EXPECT_THAT(masked.out, Not(HasSubstr("S3cret")));
}

// The source's user and password reach neither the console, nor the result, nor the log of a run that
// cannot read the catalogue, whether the server has no such file or refuses the connection; the rest of
// the source's address does, as it was given.
TEST(InstallerBinarySandboxTest, SourceCredentialsStayOutOfTheFailureToReadTheCatalogue) {
    TempDir empty;
    const testservers::HttpServer server(empty.path());
    const std::string found = "127.0.0.1:" + std::to_string(server.port()) + "/moxel/";
    const std::string refused = "127.0.0.1:" + std::to_string(testservers::freePort()) + "/moxel/";
    const std::string password = "s3cret-Pw";
    const std::string notFound = "Failed to read product information from the file http://********@" + found +
                                 "products.inf3: Can't process products.inf3: Failed to download the file "
                                 "http://********@" +
                                 found + "products.inf3:\nThe requested URL returned error: 404\n";
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        std::string shown;
    } cases[] = {
        {"not found", {"--show-releases", "--source", "http://admin:" + password + "@" + found}, notFound},
        {"not found, command style",
         {"list", "--source", "http://admin:" + password + "@" + found},
         notFound},
        {"not found, in the result document",
         {"--enable-xml-output", "--show-releases", "--source", "http://admin:" + password + "@" + found},
         "error_message=\"Failed to read product information from the file http://********@" + found},
        {"refused",
         {"--show-releases", "--download-retry-count", "1", "--source",
          "ftp://mirror:" + password + "@" + refused},
         "Failed to read product information from the file ftp://********@" + refused +
             "products.inf3: Can't process products.inf3: Failed to download the file ftp://********@" +
             refused + "products.inf3:\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Ran ran = runInstaller(c.arguments);
        EXPECT_THAT(ran.out, HasSubstr(c.shown));
        EXPECT_THAT(ran.out + ran.err, Not(HasSubstr(password)));
    }
    const std::string logged = readFile(log_file);
    EXPECT_THAT(logged, HasSubstr("Error: " + notFound));
    EXPECT_THAT(logged, Not(HasSubstr(password)));
}

// A run that has just taken the lock (here it waits for its catalogue from a server that never answers)
// is busy and not yet anywhere; the outcome of the run before it is not shown as its own.
TEST(InstallerBinarySandboxTest, StatusQueryWhileARunStartsShowsNothingOfThePreviousRun) {
    Progress::stage(4, 2);
    Progress::fail("Disk full");
    TempDir source;
    testsupport::writeFile(source.file("products.inf3"), "");
    const testservers::HttpServer server(source.path());
    server.setRules(R"({"/products.inf3": [{"silent": true}]})");
    TempDir dir;
    ASSERT_EQ(testsupport::runCommand("cd / && " +
                                      commandLine({"--show-releases", "--source", server.url()}) +
                                      " >/dev/null 2>&1 </dev/null & echo $! >" + dir.file("pid")),
              0);
    const pid_t starting = std::stoi(readFile(dir.file("pid")));
    ASSERT_TRUE(waitUntil([] { return Lock::test(0) != 0; }, "the starting installer to take the lock"));
    const Ran text = runInstaller({"--query-status"});
    const Ran xml = runInstaller({"--query-status", "--enable-xml-output"});
    kill(starting, SIGKILL);
    EXPECT_TRUE(waitUntil([] { return Lock::test(0) == 0; }, "the killed installer to leave the lock"));
    EXPECT_EQ(text.code, 1);
    EXPECT_EQ(text.out, "\nBUSY: " + locked + "\n\n");
    EXPECT_EQ(xml.code, 0);
    EXPECT_THAT(xml.out, HasSubstr("<progress><stage stage=\"0\""));
}

TEST(InstallerBinarySandboxTest, StopSignalsTheHolder) {
    for (bool terminate : {false, true}) {
        RunningInstaller other;
        const Ran ran = runInstaller(terminate ? std::vector<std::string>{"stop", "--terminate"}
                                               : std::vector<std::string>{"stop"});
        EXPECT_EQ(ran.code, 0);
        EXPECT_EQ(ran.out, "Requested Moxel Installer shutdown.\n");
        EXPECT_EQ(other.signalReceived(), terminate ? SIGTERM : SIGHUP);
    }
    const Ran idle = runInstaller({"stop"});
    EXPECT_EQ(idle.code, 0);
    EXPECT_EQ(idle.out, notRunning + "\n");
}

TEST(InstallerBinarySandboxTest, BackgroundInstallationAnswersOnceItHoldsTheLock) {
    const Ran ran = runInstaller({"--enable-xml-output", "--install-component", "a", "--source",
                                  std::string(MOXEL_SOURCE_DIR) + "/tests/fixtures/source/"});
    EXPECT_EQ(ran.code, 0);
    EXPECT_EQ(ran.out,
              declaration +
                  "<dizadizezeroz status=\"install_ok\" error_message=\"Installation started\" />\n");
    // The background installer ran its mode: it failed there (no release named) and said so in the
    // status record.
    ASSERT_TRUE(waitUntil(
        [] {
            ProgressShm shm;
            return shm.data()->failed != 0;
        },
        "the background installer to record its failure"));
    ProgressShm shm;
    EXPECT_THAT(ProgressShm::getText(shm.data()->error_text), HasSubstr("No product version was selected."));
}

TEST(InstallerBinarySandboxTest, BackgroundInstallationThatCannotTakeTheLockIsReportedBusy) {
    // The installer process itself holds the byte (kept across exec), so it finds the lock free while
    // its background child cannot take it: the race of two starts at the same moment.
    TempDir dir;
    ForkedChild starter([&](ForkedChild&) {
        const int fd = open(Lock::file_name, O_WRONLY | O_CREAT, 0600);
        struct flock byte = {};
        byte.l_type = F_WRLCK;
        byte.l_whence = SEEK_SET;
        byte.l_start = 0;
        byte.l_len = 1;
        if (fd == -1 || fcntl(fd, F_SETLK, &byte) != 0)
            return 98;
        const std::string command = commandLine({"--enable-xml-output", "--install-component", "a"}) + " >" +
                                    dir.file("out") + " 2>/dev/null";
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        return 97;
    });
    EXPECT_EQ(starter.wait(), 0);
    EXPECT_EQ(readFile(dir.file("out")),
              declaration + "<dizadizezeroz status=\"install_busy\" error_message=\"" + locked + "\" />\n");
}

// The launched back end lives on after the launcher: its command line, which every user may read,
// carries neither the proxy password, nor the settings, nor the source's credentials, and nor does its
// environment; they reach it in a file it alone inherits, each in its place, so that a setting stays
// with its product. The launcher tells the secret alone.
TEST(InstallerBinarySandboxTest, WebLaunchQuotesItsArgumentsAndKeepsTheSecretsOutOfThem) {
    testsupport::WizardPortLock portLock;
    const testsupport::AdoptedProcesses launched;
    const std::string target = "/tmp/t \"q\" 'q' $(touch /tmp/pwned) `touch /tmp/pwned` \xc3\xbc";
    const std::string password = "pw$(touch /tmp/pwned)Zq7";
    const Ran ran = runInstaller({"--service-mode", "--enable-xml-output", "--proxy-host", "proxy.invalid",
                                  "--proxy-password", password, "--source",
                                  "https://admin:Sq7src@source.invalid/", "--select-product-id", "moxel",
                                  "--set-option", "admin_password=Xv9 word", "--select-product-id",
                                  "pagewright", "--set-option", "theme=Wd4rk", "--target", target});
    EXPECT_EQ(ran.code, 0);
    EXPECT_THAT(ran.out, MatchesRegex(".*<dizadizezeroz status=\"ok\" error_message=\"Moxel Installer daemon "
                                      "was launched.\"><data secret=\"[a-z]{28}\" /></dizadizezeroz>\n"));
    // The launched back end starts and logs its arguments, in their order; it then serves until stopped.
    const std::string arguments = "--source https://********@source.invalid/ --select-product-id moxel "
                                  "--set-option admin_password=******** "
                                  "--select-product-id pagewright --set-option theme=******** --target " +
                                  target + " --web-interface --with-ssl --disable-browser ";
    const bool started = waitUntil([&] { return readFile(log_file).find(arguments) != std::string::npos; },
                                   "the back end to log its arguments");
    std::string backEndCommandLines;
    std::string backEndEnvironments;
    for (const std::string& pid :
         exec::get_output_lines("pgrep", "-f -- '--web-interface --with-ssl --disable-browser'")) {
        backEndCommandLines += readFile("/proc/" + pid + "/cmdline");
        backEndEnvironments += readFile("/proc/" + pid + "/environ");
    }
    // The back end and its web server, and a web server forked while the back end was killed.
    const bool stopped = launched.stopAll();
    ASSERT_TRUE(started);
    ASSERT_TRUE(stopped);
    EXPECT_THAT(backEndCommandLines, HasSubstr("--web-interface"));
    EXPECT_THAT(backEndEnvironments, HasSubstr("WEB_SECRET="));
    const std::string log = readFile(log_file);
    EXPECT_THAT(log, HasSubstr("--proxy-password ******** "));
    for (const char* secret : {"Zq7", "Xv9", "Wd4rk", "Sq7src", "admin:"}) {
        EXPECT_THAT(backEndCommandLines, Not(HasSubstr(secret)));
        EXPECT_THAT(backEndEnvironments, Not(HasSubstr(secret)));
        EXPECT_THAT(log, Not(HasSubstr(secret)));
    }
    struct stat info;
    EXPECT_NE(stat("/tmp/pwned", &info), 0);
}

// Standard output is the launch message and the secret, to its end: a script reads the secret alone.
// The launcher answers once the wizard does; settings longer than the kernel takes for one string of
// an environment reach the back end all the same.
TEST(InstallerBinarySandboxTest, WebLaunchTellsTheSecretAloneOnceTheWizardAnswers) {
    testsupport::WizardPortLock portLock;
    const testsupport::AdoptedProcesses launched;
    const std::string value(100 * 1024, 'v');
    const Ran ran =
        runInstallerDirectly({"--service-mode", "--source", "/nonexistent", "--select-product-id", "moxel",
                              "--set-option", "admin_password=" + value, "--set-option", "theme=" + value});
    const bool answered = !testsupport::WizardPortLock::portFree();
    const bool stopped = launched.stopAll();
    EXPECT_EQ(ran.code, 0) << ran.out << ran.err;
    EXPECT_THAT(ran.out, MatchesRegex("Moxel Installer daemon was launched.\nSecret: [a-z]{28}"));
    EXPECT_EQ(ran.err, "");
    EXPECT_TRUE(answered) << "the wizard's port was free when the launcher answered";
    EXPECT_TRUE(stopped);
}

// What a launch started: the launcher, while it runs, the back end (an orphan the test adopted, which
// runs the web interface) and its web server.
struct Launched {
    pid_t launcher = 0;
    pid_t backEnd = 0;
    pid_t webServer = 0;
};

// Found once the back end has forked its web server and, with `listening`, once that listens. False when
// they did not come.
bool findLaunched(const testsupport::AdoptedProcesses& launched, Launched& found, bool listening = true) {
    return waitUntil(
        [&] {
            found = Launched();
            for (const pid_t pid : launched.started()) {
                const std::string command = readFile("/proc/" + std::to_string(pid) + "/cmdline");
                const std::vector<pid_t> children = testsupport::childrenOf(pid);
                if (command.find("--web-interface") == std::string::npos) {
                    if (command.find("--service-mode") != std::string::npos)
                        found.launcher = pid;
                } else if (children.size() == 1 && (!listening || testsupport::WizardPortLock::listening())) {
                    found.backEnd = pid;
                    found.webServer = children[0];
                }
            }
            return found.backEnd != 0;
        },
        "the launched back end's web server", std::chrono::minutes(1));
}

// Once the back end has told its launcher that it is up: it then reads the installed packages.
::testing::AssertionResult backEndUp(size_t logStart) {
    return waitUntil(
        [&] {
            return readFile(log_file).find("Checking for installed packages", logStart) != std::string::npos;
        },
        "the back end to be up");
}

const std::string interruptedByUser = "Interrupted by user";

// Sends the launcher `signal`, by its PID: kill(0, ...) would reach the test's whole process group.
void signalLauncher(const Launched& started, int signal) {
    EXPECT_NE(started.launcher, 0) << "the launcher ended before it got the signal";
    if (started.launcher > 0)
        kill(started.launcher, signal);
}

// The back end is stopped where it is, before it tells that it is up, and the launcher gets `signal`.
std::function<void(const Launched&)> signalLauncherWhileTheBackEndStarts(int signal) {
    return [signal](const Launched& started) {
        kill(started.backEnd, SIGSTOP);
        signalLauncher(started, signal);
    };
}

// What a failed launch leaves: no back end, nothing on the port, a status that says why, and room for the
// next launch, which succeeds.
void expectTheFailedLaunchLeftNothing(const std::string& error,
                                      const testsupport::AdoptedProcesses& launched) {
    EXPECT_EQ(Lock::test(0), 0) << "the failed launch left its back end running";
    EXPECT_TRUE(testsupport::WizardPortLock::portFree()) << "the failed launch left its web server running";
    EXPECT_THAT(runInstaller({"--query-status"}).out,
                HasSubstr(notRunning + "\n\nDizadizezeroz failed: " + error + "\n"));
    const Ran next = runInstallerDirectly({"--service-mode", "--source", "/nonexistent"});
    EXPECT_EQ(next.code, 0) << next.out;
    EXPECT_TRUE(launched.stopAll());
}

// A back end that cannot start, whose wizard answers no page, or that dies, or whose web server stops,
// once the web server listens, makes the launcher print why and fail: nothing claims it runs, and
// nothing it started runs on, so the instance lock and the port are free once the launcher is back and
// the next launch succeeds. The status query tells why the launch failed. The report says nothing of
// packages: none were touched. A launcher that a signal stops before it has told the secret ends what
// it started the same way, and ends as an interrupted run does.
TEST(InstallerBinarySandboxTest, WebLaunchThatCannotStartTheWizardFails) {
    testsupport::WizardPortLock portLock;
    const testsupport::AdoptedProcesses launched;
    const std::string longText(100 * 1024, 'x');
    const std::vector<std::string> noSource = {"--source", "/nonexistent"};
    // The web server listens, and fails every handshake: no client takes a DSA certificate.
    const std::vector<std::string> noPage = {"--source", "/nonexistent", "--ssl-cert",
                                             testsupport::fixtures + "/web/dsa-certificate.pem"};
    const std::string endedEarly = "The web interface ended before it started; the log file tells why.";
    const std::string noAnswer = "The web interface does not answer on port 8447.";
    size_t logStart = 0;
    const struct {
        const char* what;
        bool portTaken;
        std::vector<std::string> arguments;
        std::string error;
        // Done to what the launch started once the back end has forked its web server, and once that
        // listens unless `beforeListening`.
        std::function<void(const Launched&)> strike;
        int code = 1;
        bool beforeListening = false;
    } cases[] = {
        {"port taken", true, noSource, "Can't start build-in web-server", nullptr},
        {"command line too long for the shell",
         false,
         {"--source", "https://mirror.invalid/" + longText, "--target", "/tmp/" + longText},
         "Failed to execute an external command: exec() operation failed. (Argument list too long)",
         nullptr},
        {"wizard that answers no page", false, noPage, noAnswer, nullptr},
        {"back end killed", false, noSource, endedEarly,
         [](const Launched& started) { kill(started.backEnd, SIGKILL); }},
        {"web server stopped", false, noSource, noAnswer,
         [](const Launched& started) { kill(started.webServer, SIGSTOP); }},
        {"back end stopped once it is up, and its web server", false, noSource, noAnswer,
         [&](const Launched& started) {
             kill(started.webServer, SIGSTOP);
             EXPECT_TRUE(backEndUp(logStart));
             kill(started.backEnd, SIGSTOP);
         }},
        // The back end waits two seconds for its web server before it tells that it is up; stopped, it
        // waits until it is asked to end.
        {"launcher interrupted while its back end starts", false, noSource, interruptedByUser,
         signalLauncherWhileTheBackEndStarts(SIGINT), 2, true},
        {"launcher terminated while its back end starts", false, noSource, interruptedByUser,
         signalLauncherWhileTheBackEndStarts(SIGTERM), 2, true},
        {"launcher hung up on while it asks the wizard for a page", false, noPage, interruptedByUser,
         [&](const Launched& started) {
             EXPECT_TRUE(backEndUp(logStart));
             signalLauncher(started, SIGHUP);
         },
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int taken = c.portTaken ? testsupport::WizardPortLock::listenOnPort() : -1;
        ASSERT_EQ(c.portTaken, taken != -1);
        std::vector<std::string> arguments = {"--service-mode"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        logStart = readFile(log_file).size();
        std::future<Ran> launch = std::async(std::launch::async, runInstallerDirectly, arguments);
        Launched started;
        if (c.strike) {
            const bool found = findLaunched(launched, started, !c.beforeListening);
            EXPECT_TRUE(found);
            if (found)
                c.strike(started);
        }
        const Ran ran = launch.get();
        if (taken != -1)
            close(taken);
        EXPECT_EQ(ran.code, c.code);
        EXPECT_THAT(ran.out, ::testing::StartsWith("\nERROR: " + c.error + "\n"));
        EXPECT_THAT(ran.out, Not(HasSubstr("launched")));
        EXPECT_THAT(ran.out, Not(HasSubstr("Secret")));
        EXPECT_THAT(ran.out, Not(::testing::ContainsRegex("packages (were installed|again)")));
        EXPECT_EQ(readFile(log_file).find(
                      "back end (PID " + std::to_string(started.backEnd) + ") did not stop", logStart),
                  std::string::npos)
            << "the back end did not end when asked to, and was killed; it logged:\n"
            << readFile(log_file).substr(logStart);
        EXPECT_FALSE(started.webServer != 0 && testsupport::isAlive(started.webServer))
            << "the web server outlived the failed launch";
        expectTheFailedLaunchLeftNothing(c.error, launched);
    }
}

// Ctrl-C typed at a launcher that waits for its wizard reaches the back end and its web server too, which
// share its terminal: whichever ends first, the launcher ends as an interrupted run, and nothing of the
// launch runs on.
TEST(InstallerBinarySandboxTest, WebLaunchInterruptedByCtrlCAtItsTerminalLeavesNothingRunning) {
    testsupport::WizardPortLock portLock;
    const testsupport::AdoptedProcesses launched;
    const size_t logStart = readFile(log_file).size();
    testsupport::Terminal terminal;
    // A web server that fails every handshake keeps the launcher waiting once its back end is up.
    const std::string launch = commandLine({"--service-mode", "--source", "/nonexistent", "--ssl-cert",
                                            testsupport::fixtures + "/web/dsa-certificate.pem"});
    // The shell stays, to tell the launcher's exit status.
    ASSERT_EQ(terminal.run("trap : INT; cd / && " + launch + "; echo EXIT:$?; exec sleep 600"), 0);
    ASSERT_TRUE(backEndUp(logStart));
    terminal.sendKeys("C-c");
    const std::string screen = terminal.waitFor("EXIT:", 2400);
    const size_t exit = screen.find("EXIT:");
    ASSERT_NE(exit, std::string::npos) << screen;
    EXPECT_EQ(screen.substr(exit, screen.find('\n', exit) - exit), "EXIT:2") << screen;
    EXPECT_THAT(screen, HasSubstr("ERROR: " + interruptedByUser + "\n"));
    EXPECT_THAT(screen, Not(HasSubstr("Secret")));
    expectTheFailedLaunchLeftNothing(interruptedByUser, launched);
}

// A back end that dies after a launch that succeeded takes its web server with it, which would otherwise
// hold the port against every later launch.
TEST(InstallerBinarySandboxTest, WebLaunchedBackEndThatIsKilledTakesItsWebServerAlong) {
    testsupport::WizardPortLock portLock;
    const testsupport::AdoptedProcesses launched;
    const std::vector<std::string> launch = {"--service-mode", "--source", "/nonexistent"};
    const Ran ran = runInstallerDirectly(launch);
    EXPECT_EQ(ran.code, 0) << ran.out;
    Launched started;
    ASSERT_TRUE(findLaunched(launched, started));
    kill(started.backEnd, SIGKILL);
    EXPECT_TRUE(waitUntil([&] { return !testsupport::isAlive(started.webServer); }, "the web server to end"));
    EXPECT_TRUE(waitUntil(testsupport::WizardPortLock::portFree, "the wizard's port to be free"));
    const Ran next = runInstallerDirectly(launch);
    EXPECT_EQ(next.code, 0) << next.out;
    EXPECT_TRUE(launched.stopAll());
}

// A web server that ends after a launch that succeeded, at any time, takes its back end with it, which
// would otherwise hold the instance lock, with nothing on the port, against every later launch: the back
// end ends at once, the log and the status query tell why, and the next launch succeeds.
TEST(InstallerBinarySandboxTest, WebLaunchedWebServerThatEndsTakesItsBackEndAlong) {
    testsupport::WizardPortLock portLock;
    const testsupport::AdoptedProcesses launched;
    const std::vector<std::string> launch = {"--service-mode", "--source", "/nonexistent"};
    // The address sanitizer would catch the SIGSEGV and make it exit code 1.
    struct SegvLeftToTheKernel {
        const bool wasSet = getenv("ASAN_OPTIONS") != nullptr;
        const std::string kept = wasSet ? getenv("ASAN_OPTIONS") : "";
        SegvLeftToTheKernel() { setenv("ASAN_OPTIONS", (kept + ":handle_segv=0").c_str(), 1); }
        ~SegvLeftToTheKernel() {
            wasSet ? setenv("ASAN_OPTIONS", kept.c_str(), 1) : unsetenv("ASAN_OPTIONS");
        }
    } segvLeftToTheKernel;
    // The back end looks at its web server two seconds after its start, before the launch succeeds.
    const struct {
        int signal;
        const char* end;
    } cases[] = {{SIGKILL, "signal 9"}, {SIGSEGV, "signal 11"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.end);
        const size_t logStart = readFile(log_file).size();
        const Ran ran = runInstallerDirectly(launch);
        ASSERT_EQ(ran.code, 0) << ran.out;
        Launched started;
        ASSERT_TRUE(findLaunched(launched, started));
        kill(started.webServer, c.signal);
        EXPECT_TRUE(waitUntil([&] { return !testsupport::isAlive(started.backEnd); }, "the back end to end"));
        const std::string why = "The web interface's server (PID " + std::to_string(started.webServer) +
                                ") has ended (" + c.end + "); the web interface has closed.";
        EXPECT_EQ(Lock::test(0), 0) << "the back end left the instance lock held";
        EXPECT_TRUE(testsupport::WizardPortLock::portFree());
        EXPECT_THAT(readFile(log_file).substr(logStart), HasSubstr("Error: " + why + "\n"));
        EXPECT_THAT(runInstaller({"--query-status"}).out,
                    HasSubstr(notRunning + "\n\nDizadizezeroz failed: " + why + "\n"));
        const Ran next = runInstallerDirectly(launch);
        EXPECT_EQ(next.code, 0) << next.out;
        EXPECT_TRUE(launched.stopAll());
    }
}

// Arguments handed over that cannot be read are refused before the installer does anything: the report
// says nothing of packages.
TEST(InstallerBinarySandboxTest, HandedOverArgumentsThatCannotBeReadAreRefusedWithoutPackageAdvice) {
    const Ran ran = runInstaller({"--proxy-password", "********", "--version"},
                                 std::string(HandedOverArguments::variable) + "=descriptor:999");
    EXPECT_EQ(ran.code, 1);
    EXPECT_THAT(ran.out, HasSubstr("The arguments handed over by the installer that started this one"));
    EXPECT_THAT(ran.out, Not(::testing::ContainsRegex("packages (were installed|again)")));
}

TEST(InstallerBinarySandboxTest, HelpOptionsIsTheEnglishUsage) {
    const Ran ran = runInstaller({"--help-options"});
    EXPECT_EQ(ran.code, 0);
    EXPECT_EQ(ran.out, readFile(std::string(MOXEL_SOURCE_DIR) + "/tests/fixtures/driver/help-options.txt"));
}

TEST(InstallerBinarySandboxTest, SigintDuringALongStepEndsWithUserCanceled) {
    TempDir dir;
    const std::string out = dir.file("out");
    ForkedChild run([&](ForkedChild& self) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        return driver::exitCodeOf([&] {
            struct sigaction action = {};
            action.sa_handler = driver::onSignal;
            sigaction(SIGINT, &action, nullptr);
            self.tellParent();
            for (;;) {
                Progress::checkTermination();
                usleep(10000);
            }
        });
    });
    ASSERT_TRUE(run.waitForChild());
    kill(run.pid(), SIGINT);
    EXPECT_EQ(run.wait(), 2);
    EXPECT_EQ(readFile(out), "\nERROR: Interrupted by user\n");
}

TEST(InstallerBinarySandboxTest, RunningOutOfMemorySaysSo) {
    TempDir dir;
    const std::string out = dir.file("out");
    ForkedChild run([&](ForkedChild&) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        return driver::exitCodeOf([] { throw std::bad_alloc(); });
    });
    EXPECT_EQ(run.wait(), 1);
    EXPECT_EQ(readFile(out), "\nERROR: Moxel Installer ran out of memory.\n");
}

} // namespace
