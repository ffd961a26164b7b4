// What the installer tells the administrator when the web wizard starts, in the foreground and in the
// background: the address to visit and the SHA-256 fingerprint of the certificate the wizard presents;
// the one-time secret is told by the launch alone, never inside an address.

#include "common/runtime/LaunchStatus.h"
#include "common/runtime/Lock.h"
#include "common/runtime/hosts.h"
#include "common/runtime/util.h"
#include "common/transport/WebUiTransport.h"
#include "installer/patches/HandedOverArguments.h"
#include "installer/web/SelfSignedCertificate.h"
#include "tests/support/AdoptedProcesses.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/Deadline.h"
#include "tests/support/ProcessTree.h"
#include "tests/support/ShellCommands.h"
#include "tests/support/SocketReads.h"
#include "tests/support/TempDir.h"
#include "tests/support/WizardPortLock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <glob.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

using testsupport::installer;
const std::string certificate = "/root/.dizadizezeroz/dizadizezeroz.pem";
const std::string installerLog = "/var/log/moxel/install/dizadizezeroz3.log";

std::string output(const std::string& command) {
    return testsupport::captureCommand(command + " 2>&1").output;
}

// The line that tells the address to visit.
std::string visitLine(const std::string& address) {
    return "Please visit " + address + " in your browser.";
}

class WebStartSandboxTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("TMPDIR", socketDir.path().c_str(), 1); }

    std::string noSource() const { return util::shell_quote(socketDir.file("no-such-source")); }

    std::string waitForSocket() const {
        std::string socketFile;
        const auto published = [&] {
            glob_t found{};
            if (glob((socketDir.path() + "/moxel-webui-*/socket").c_str(), 0, nullptr, &found) == 0)
                socketFile = found.gl_pathv[0];
            globfree(&found);
            return !socketFile.empty();
        };
        EXPECT_TRUE(testsupport::waitUntil(published, "the installer's socket", 30s));
        return socketFile;
    }

    testsupport::TempDir socketDir;
    testsupport::TempDir outDir;
};

TEST_F(WebStartSandboxTest, WebInterfaceModeTellsTheAddressAndTheFingerprintButNotTheSecret) {
    testsupport::WizardPortLock portLock;
    const std::string secret = "mysecretlettersformysecretle";
    const std::string address = "https://" + util::get_host_name_or_ip() + ":8447/";
    for (const std::string style : {"", " --enable-xml-output"}) {
        SCOPED_TRACE(style);
        const std::string out = outDir.file("out");
        const std::string command = "cd / && WEB_SECRET=" + secret + " exec " + util::shell_quote(installer) +
                                    style + " --web-interface --source " + noSource() + " >" + out +
                                    " 2>&1 </dev/null";
        auto exited = std::async(std::launch::async, [&] { return testsupport::runCommand(command, 2min); });
        const std::string socketFile = waitForSocket();
        ASSERT_FALSE(socketFile.empty()) << testsupport::readFile(out);
        // The back end ends on exit without an answer.
        EXPECT_EQ(testsupport::exchangeOverUnixSocket(
                      socketFile,
                      WebUiTransport::tcp::makeFrame(
                          "<?xml version=\"1.0\" ?><request><command value=\"exit\"/></request>"),
                      true, "the back end to close the connection on exit"),
                  "");
        exited.get();

        const std::string shown = testsupport::readFile(out);
        const std::string logged = testsupport::readFile(installerLog);
        EXPECT_THAT(shown, Not(HasSubstr(secret)));
        EXPECT_THAT(logged, Not(HasSubstr(secret)));
        EXPECT_THAT(shown, Not(HasSubstr("WARNING")));
        if (style.empty()) {
            ASSERT_FALSE(SelfSignedCertificate::fingerprint(certificate).empty());
            EXPECT_THAT(shown, HasSubstr(visitLine(address) +
                                         "\n\n  Check that the certificate the browser is "
                                         "shown has the SHA-256 fingerprint\n  " +
                                         SelfSignedCertificate::fingerprint(certificate) + "\n"))
                << shown;
            EXPECT_THAT(logged, HasSubstr(visitLine(address)));
        } else {
            // A status document without a message; the address is not part of it.
            EXPECT_THAT(shown,
                        ::testing::StartsWith("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" "
                                              "?><dizadizezeroz status=\"ok\" />\n"))
                << shown;
            EXPECT_THAT(shown, Not(HasSubstr("8447")));
        }
    }
}

TEST_F(WebStartSandboxTest, ServiceModeTellsTheSecretAloneAndTheWizardPresentsItsCertificate) {
    testsupport::WizardPortLock portLock;
    // The wizard started in the background goes before the lock does, even when it outlives the stop.
    const testsupport::AdoptedProcesses launched;
    const std::string shown =
        output("cd / && " + util::shell_quote(installer) + " --service-mode --source " + noSource());
    std::smatch secret;
    ASSERT_TRUE(std::regex_match(shown, secret,
                                 std::regex("Moxel Installer daemon was launched.\nSecret: ([a-z]{28})")))
        << shown;
    const std::string fingerprint = SelfSignedCertificate::fingerprint(certificate);
    ASSERT_FALSE(fingerprint.empty());

    // The wizard started in the background presents that very certificate, and the log file tells its
    // address without the secret.
    std::string presented;
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            presented = output("openssl s_client -connect 127.0.0.1:8447 </dev/null 2>/dev/null | "
                               "openssl x509 -noout -fingerprint -sha256");
            return presented.find("Fingerprint=") != std::string::npos;
        },
        "the wizard's certificate on port 8447"));
    EXPECT_EQ(presented, "sha256 Fingerprint=" + fingerprint + "\n");
    const std::string logged = testsupport::readFile(installerLog);
    EXPECT_THAT(logged, HasSubstr(visitLine("https://" + util::get_host_name_or_ip() + ":8447/")));
    EXPECT_THAT(logged, Not(HasSubstr(secret[1].str())));

    output(util::shell_quote(installer) + " stop --terminate");
    EXPECT_TRUE(testsupport::waitUntil([] { return Lock::test(0) == 0; },
                                       "the stopped wizard to leave the lock", 30s));
}

// What a launcher hands a back end it starts: the back end says it is up once its web server is, and
// then neither it nor its web server keeps the status pipe or the file of the arguments.
TEST_F(WebStartSandboxTest, ALaunchedBackEndSaysItIsUpAndKeepsNoDescriptorOfTheLaunch) {
    testsupport::WizardPortLock portLock;
    const HandedOverArguments handedOver({installer, "--proxy-host", "proxy.invalid", "--proxy-password",
                                          "Pq4", "--source", socketDir.file("no-such-source")});
    ASSERT_NE(handedOver.descriptor(), -1);
    setenv(HandedOverArguments::variable, handedOver.environmentValue().c_str(), 1);
    LaunchStatus status;
    std::vector<std::string> words = handedOver.shown();
    words.push_back("--web-interface");
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    const pid_t backEnd = fork();
    if (backEnd == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (chdir("/") != 0 || dup2(null, 0) != 0 || dup2(null, 1) != 1 || dup2(null, 2) != 2 ||
            fcntl(handedOver.descriptor(), F_SETFD, 0) != 0 || fcntl(status.writeEnd(), F_SETFD, 0) != 0)
            _exit(97);
        execv(argv[0], argv.data());
        _exit(98);
    }
    unsetenv(HandedOverArguments::variable);
    status.started();
    std::string errorClass;
    std::string reason;
    EXPECT_EQ(status.await(2min, errorClass, reason), LaunchStatus::up) << reason;
    // The pipe ends at once while the back end and its web server serve on.
    EXPECT_EQ(status.await(10s, errorClass, reason), LaunchStatus::ended);
    // The back end and its web server.
    std::vector<pid_t> processes = testsupport::childrenOf(backEnd);
    EXPECT_FALSE(processes.empty()) << "the back end has no web server";
    processes.push_back(backEnd);
    std::string descriptors;
    for (const pid_t pid : processes)
        descriptors += output("ls -l /proc/" + std::to_string(pid) + "/fd");
    const std::string socketFile = waitForSocket();
    testsupport::exchangeOverUnixSocket(
        socketFile,
        WebUiTransport::tcp::makeFrame(
            "<?xml version=\"1.0\" ?><request><command value=\"exit\"/></request>"),
        true, "the back end to close the connection on exit");
    int exitStatus = -1;
    if (!testsupport::waitUntil([&] { return waitpid(backEnd, &exitStatus, WNOHANG) == backEnd; },
                                "the back end to end on exit", 1min)) {
        kill(backEnd, SIGKILL);
        waitpid(backEnd, &exitStatus, 0);
    }
    EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0) << exitStatus;
    EXPECT_THAT(descriptors, HasSubstr("/var/log/moxel/install/dizadizezeroz3.log"));
    EXPECT_THAT(descriptors, Not(HasSubstr("memfd:")));
    EXPECT_THAT(testsupport::readFile(installerLog), HasSubstr("--proxy-password ******** "));
}

} // namespace
