#include "installer/driver/ReportError.h"

#include "common/packages/Repository.h"
#include "common/runtime/ReportText.h"
#include "common/runtime/error.h"
#include "installer/driver/InstallationThread.h"
#include "installer/driver/SenderImage.h"
#include "installer/settings/FeedbackFlags.h"
#include "installer/settings/Options.h"
#include "tests/fixtures/servers/LocalServers.h"
#include "tests/support/DebugLog.h"
#include "tests/support/ReportReceiver.h"
#include "tests/support/ShellCommands.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

using testsupport::readFile;
using testsupport::writeFile;

namespace {

const std::string disabledMarker = "/var/cordavine/feedback-disabled";

// The installer's own arguments, with a proxy password in both spellings and a source with credentials.
char* launchArguments[] = {const_cast<char*>("/opt/installer"),
                           const_cast<char*>("--proxy-password"),
                           const_cast<char*>("s3cret"),
                           const_cast<char*>("--proxy-pass=t0p"),
                           const_cast<char*>("--select-product-id"),
                           const_cast<char*>("moxel"),
                           const_cast<char*>("--source=https://admin:S0urce@mirror.example/")};

class ReportErrorSandboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        TiXmlBase::SetCondenseWhiteSpace(false);
        Options::saveArguments(7, launchArguments);
        unlink(disabledMarker.c_str());
        setFeedbackRequired(true);
        setCommandLineMode();
    }

    const testsupport::ReportReceiver receiver;
};

// The request line logged by the server is JSON; TinyXML reads the body once JSON's escapes are undone.
std::string bodyOf(const std::string& logLine) {
    const std::string key = "\"body\": \"";
    const size_t start = logLine.find(key) + key.size();
    std::string body;
    for (size_t i = start; i < logLine.size() && logLine[i] != '"'; ++i) {
        if (logLine[i] != '\\') {
            body += logLine[i];
            continue;
        }
        const char escaped = logLine[++i];
        if (escaped == 'n')
            body += '\n';
        else if (escaped == 'u') {
            body += char(std::stoi(logLine.substr(i + 1, 4), nullptr, 16));
            i += 4;
        } else
            body += escaped;
    }
    return body;
}

std::string childText(const TiXmlElement* parent, const char* name) {
    const TiXmlElement* child = parent ? parent->FirstChildElement(name) : nullptr;
    if (!child)
        return "<missing>";
    return child->GetText() ? child->GetText() : "";
}

TEST_F(ReportErrorSandboxTest, FailedRunPostsTheReportDocument) {
    ASSERT_EQ(testsupport::runCommand("mkdir -p /usr/local/zeq/var"), 0);
    writeFile(ReportError::updateTicketPath, "  ticket-42\n\t");
    ReportError::set_ai_version("3.24.0", "abc123");
    ReportError::set_source_url("http://admin:S0urce@mirror.example/path?a=1&b=<2>");
    ReportError::set_product_version("moxel", "1:18.0.50");
    Repository repository;
    ReportError::set_packages({}, &repository);
    ReportText::Stream(-1) << "Apt failed to resolve packages:" << std::endl
                           << "Output: \"x\" & <y>" << std::endl;
    ReportError::sendFailure(error(error::packages, 1, 3, 3)
                                 << "The installation failed: ftp://admin:S0urce@mirror.example/a.deb",
                             "\nERROR: ");
    EXPECT_EQ(ReportText::text(), "");

    const std::vector<std::string> received = receiver.reports(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_NE(received[0].find("\"path\": \"/report?action=install&product_version=1%3A18.0.50\""),
              std::string::npos)
        << received[0];
    EXPECT_NE(received[0].find("application/xml"), std::string::npos);

    const std::string body = bodyOf(received[0]);
    EXPECT_EQ(body.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?><error>", 0), 0u)
        << body;
    EXPECT_NE(body.find("&lt;y&gt;"), std::string::npos) << "report text escaped";
    TiXmlDocument document;
    document.Parse(body.c_str());
    ASSERT_FALSE(document.Error()) << document.ErrorDesc() << "\n" << body;
    const TiXmlElement* report = document.RootElement();
    EXPECT_EQ(childText(report, "source"), "installer");
    EXPECT_EQ(childText(report, "severity"), "error");
    EXPECT_EQ(childText(report, "datetime").size(), 15u);
    EXPECT_EQ(childText(report, "datetime")[8], 'T');
    EXPECT_EQ(childText(report, "summary"), "The installation failed: ftp://********@mirror.example/a.deb\n");
    EXPECT_EQ(childText(report, "component"), "installer");
    const std::string message = childText(report, "message");
    EXPECT_EQ(
        message.rfind("Apt failed to resolve packages:\nOutput: \"x\" & <y>\n\nERROR: \nThe installation "
                      "failed: ftp://********@mirror.example/a.deb\n",
                      0),
        0u)
        << message;
    const TiXmlElement* additional = report->FirstChildElement("additional_info");
    EXPECT_EQ(childText(additional, "ai_version"), "3.24.0");
    EXPECT_EQ(childText(additional, "ai_revision"), "abc123");
    EXPECT_EQ(childText(additional, "ai_launch_string"),
              "/opt/installer --proxy-password ******** --proxy-pass=******** --select-product-id moxel "
              "--source=https://********@mirror.example/ ");
    EXPECT_EQ(childText(additional, "ai_source_url"), "http://********@mirror.example/path?a=1&b=<2>");
    EXPECT_EQ(childText(additional, "update_ticket"), "ticket-42");
    EXPECT_EQ(childText(additional, "packages_info"),
              "No additional packages are required for installation of the selected components.\n");
    for (const char* absent : {"releases_info", "components_info", "user_continued_installation"})
        EXPECT_EQ(childText(additional, absent), "<missing>") << absent;
    EXPECT_EQ(body.find("s3cret"), std::string::npos);
    EXPECT_EQ(body.find("t0p"), std::string::npos);
    EXPECT_EQ(body.find("S0urce"), std::string::npos);
    EXPECT_EQ(body.find("admin:"), std::string::npos);
}

// The web wizard's installation reports its failure with "ERROR: " on a line of its own, right after
// what the failing step wrote.
TEST_F(ReportErrorSandboxTest, FailedWebInstallationIsReportedWithTheErrorOnALineOfItsOwn) {
    testsupport::TempDir logs;
    testsupport::openDebugLog(logs.file("installer.log"));
    ReportText::Stream(-1) << "Apt failed to install packages:" << std::endl;
    driver::InstallationThread job([] { throw error(error::packages, 1, 3, 3) << "dpkg was interrupted"; });
    job.do_job();
    EXPECT_FALSE(job.completed());

    const std::vector<std::string> received = receiver.reports(1);
    ASSERT_EQ(received.size(), 1u);
    TiXmlDocument document;
    document.Parse(bodyOf(received[0]).c_str());
    const std::string message = childText(document.RootElement(), "message");
    EXPECT_EQ(message.rfind("Apt failed to install packages:\nERROR: \ndpkg was interrupted\n", 0), 0u)
        << message;
}

TEST_F(ReportErrorSandboxTest, WhenNoReportIsSent) {
    // An expected stop keeps even the text written before it.
    ReportText::Stream(-1) << "kept";
    ReportError::sendFailure(
        error(error::user, 1, 1, 1).setFlag(error::flag_expected_stop) << "nothing to do", "\nERROR: ");
    EXPECT_EQ(ReportText::text(), "kept");

    // The feedback rule says no: nothing is sent, but the text starts afresh.
    writeFile(disabledMarker, "");
    ReportError::sendFailure(error(error::system, 1, 1, 2) << "refused", "\nERROR: ");
    EXPECT_EQ(ReportText::text(), "");

    // An empty report text sends nothing even when a report is wanted.
    unlink(disabledMarker.c_str());
    ReportError::send(ReportError::Info());

    // A warning report of the examination shows the user's answer.
    ReportText::Stream(-1) << "examination output\n";
    ReportError::Info precheck;
    precheck.warning = true;
    precheck.component = "precheck";
    precheck.userContinued = 1;
    ReportError::send(precheck);
    const std::vector<std::string> received = receiver.reports(1);
    ASSERT_EQ(received.size(), 1u);
    TiXmlDocument document;
    document.Parse(bodyOf(received[0]).c_str());
    EXPECT_EQ(childText(document.RootElement(), "severity"), "warning");
    EXPECT_EQ(childText(document.RootElement(), "message"), "examination output\n");
    EXPECT_EQ(childText(document.RootElement()->FirstChildElement("additional_info"),
                        "user_continued_installation"),
              "false");
}

TEST_F(ReportErrorSandboxTest, SenderPostsNeitherAnEmptyNorAnOversizedReport) {
    const std::string sender = ReportError::installUtility() + " install 2>/dev/null";
    EXPECT_EQ(WEXITSTATUS(testsupport::runCommand(sender + " </dev/null")), 1);
    EXPECT_EQ(WEXITSTATUS(testsupport::runCommand("head -c 8388609 /dev/zero | " + sender)), 1);
    EXPECT_EQ(WEXITSTATUS(testsupport::runCommand("echo '<error/>' | " + sender)), 0);
    const std::vector<std::string> received = receiver.reports(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(bodyOf(received[0]), "<error/>\n");
}

TEST(ReportErrorUtilitySandboxTest, SenderIsWrittenOnceAndExecutable) {
    const std::string path = ReportError::installUtility();
    EXPECT_EQ(path, ReportError::utilityPath);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_EQ(size_t(info.st_size), sender_image::size);
    EXPECT_EQ(readFile(path),
              std::string(reinterpret_cast<const char*>(sender_image::data), sender_image::size));
    // No temporary file is left beside it.
    EXPECT_EQ(testsupport::runCommand("test $(ls -A '" + std::string("/usr/local/zeq/admin/bin") +
                                      "' | wc -l) -eq 1"),
              0);

    unlink(path.c_str());
    EXPECT_EQ(ReportError::installUtility(), path);
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "written once per process";
}

TEST(ReportErrorUtilitySandboxTest, SenderFailsOnBadUsageAndUnreachableReceiver) {
    const std::string path = ReportError::installUtility();
    EXPECT_EQ(WEXITSTATUS(testsupport::runCommand(path + " 2>/dev/null </dev/null")), 2);
    setenv("MOXEL_ERROR_REPORT_URL",
           ("http://127.0.0.1:" + std::to_string(testservers::freePort()) + "/").c_str(), 1);
    EXPECT_EQ(WEXITSTATUS(testsupport::runCommand("echo '<error/>' | " + path + " install 2>/dev/null")), 1);
}

TEST(ReportErrorTextTest, TextKeepsItsNewestLinesWithinTheCap) {
    const std::string line(999, 'x');
    for (size_t i = 0; i < ReportText::maxTextBytes / 1000 + 100; ++i)
        ReportText::Stream(-1) << line << i << std::endl;
    const std::string text = ReportText::text();
    EXPECT_LE(text.size(), ReportText::maxTextBytes);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.compare(0, line.size(), line), 0) << "starts at a whole line";
    const std::string last = std::to_string(ReportText::maxTextBytes / 1000 + 99) + "\n";
    EXPECT_EQ(text.compare(text.size() - last.size(), last.size(), last), 0);
}

} // namespace
