// What the installer tells the administrator when the web wizard starts, in the foreground and in the
// background: the address to visit, with the one-time secret when there is one, and the SHA-256
// fingerprint of the certificate the wizard presents.

#include "common/runtime/Lock.h"
#include "common/runtime/hosts.h"
#include "common/runtime/util.h"
#include "common/transport/WebUiTransport.h"
#include "installer/web/SelfSignedCertificate.h"
#include "tests/support/AdoptedProcesses.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/Deadline.h"
#include "tests/support/ShellCommands.h"
#include "tests/support/SocketReads.h"
#include "tests/support/TempDir.h"
#include "tests/support/WizardPortLock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <glob.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <regex>
#include <string>
#include <thread>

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

TEST_F(WebStartSandboxTest, WebInterfaceModeTellsTheAddressWithTheSecretAndTheFingerprint) {
    testsupport::WizardPortLock portLock;
    const std::string secret = "mysecretlettersformysecretle";
    const std::string out = outDir.file("out");
    const std::string command = "cd / && WEB_SECRET=" + secret + " exec " + util::shell_quote(installer) +
                                " --web-interface --source " + noSource() + " >" + out + " 2>&1 </dev/null";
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

    const std::string address = "https://" + util::get_host_name_or_ip() + ":8447/";
    const std::string fingerprint = SelfSignedCertificate::fingerprint(certificate);
    ASSERT_FALSE(fingerprint.empty());
    const std::string shown = testsupport::readFile(out);
    EXPECT_THAT(shown, HasSubstr(visitLine(address + "?secret=" + secret))) << shown;
    EXPECT_THAT(shown, HasSubstr("SHA-256 fingerprint\n  " + fingerprint + "\n")) << shown;
    // The log file keeps the address without the secret.
    const std::string logged = testsupport::readFile(installerLog);
    EXPECT_THAT(logged, HasSubstr(visitLine(address)));
    EXPECT_THAT(logged, Not(HasSubstr(secret)));
}

TEST_F(WebStartSandboxTest, ServiceModeTellsTheAddressWithTheSecretAndTheFingerprint) {
    testsupport::WizardPortLock portLock;
    // The wizard started in the background goes before the lock does, even when it outlives the stop.
    const testsupport::AdoptedProcesses launched;
    const std::string shown =
        output("cd / && " + util::shell_quote(installer) + " --service-mode --source " + noSource());
    std::smatch secret;
    ASSERT_TRUE(std::regex_search(shown, secret, std::regex("Secret: ([a-z]{28})\n"))) << shown;
    const std::string address = "https://" + util::get_host_name_or_ip() + ":8447/?secret=" + secret[1].str();
    EXPECT_THAT(shown, HasSubstr(visitLine(address))) << shown;
    const std::string fingerprint = SelfSignedCertificate::fingerprint(certificate);
    ASSERT_FALSE(fingerprint.empty());
    EXPECT_THAT(shown, HasSubstr("SHA-256 fingerprint\n  " + fingerprint + "\n")) << shown;

    // The wizard started in the background presents that very certificate.
    std::string presented;
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            presented = output("openssl s_client -connect 127.0.0.1:8447 </dev/null 2>/dev/null | "
                               "openssl x509 -noout -fingerprint -sha256");
            return presented.find("Fingerprint=") != std::string::npos;
        },
        "the wizard's certificate on port 8447"));
    EXPECT_EQ(presented, "sha256 Fingerprint=" + fingerprint + "\n");

    output(util::shell_quote(installer) + " stop --terminate");
    EXPECT_TRUE(testsupport::waitUntil([] { return Lock::test(0) == 0; },
                                       "the stopped wizard to leave the lock", 30s));
}

} // namespace
