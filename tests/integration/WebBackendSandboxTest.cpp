// The web wizard's back end served over its real UNIX socket: a scripted client walks it on the
// example source to a real apt installation, breaks the protocol in every way it can, and lets it
// run idle.

#include "common/runtime/Progress.h"
#include "common/runtime/error.h"
#include "common/runtime/util.h"
#include "common/transport/WebUiTransport.h"
#include "installer/driver/WebBackend.h"
#include "installer/fetch/CurlDownloader.h"
#include "installer/settings/Options.h"
#include "installer/settings/SourceUrl.h"
#include "tests/fixtures/servers/LocalServers.h"
#include "tests/integration/AptTestSupport.h"
#include "tests/support/AdoptedProcesses.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/Deadline.h"
#include "tests/support/DebugLog.h"
#include "tests/support/Golden.h"
#include "tests/support/MachineNeeds.h"
#include "tests/support/SocketReads.h"
#include "tests/support/TempDir.h"
#include "tests/support/WizardPortLock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <glob.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <regex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

using testsupport::exampleSource;
using testsupport::installer;
const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>";

std::string request(const std::string& command, const std::string& body = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?><request><command value=\"" +
           command + "\"/>" + body + "</request>";
}

std::string errorAnswer(const std::string& text, const std::string& className) {
    return declaration + "<dizadizezeroz status=\"error\" error_message=\"" + text + "\" error_class=\"" +
           className + "\" />";
}

// A step of the back end may wait for apt on a busy machine.
const auto answerLimit = 3min;

// The payload of the back end's answer to one request at the socket, "" when it closed the connection
// without one; a failure naming the request when it neither answers nor closes in time.
std::string askAt(const std::string& socketFile, const std::string& payload) {
    const std::string received = testsupport::exchangeOverUnixSocket(
        socketFile, WebUiTransport::tcp::makeFrame(payload), true, "the answer to " + payload, answerLimit);
    std::string answer;
    if (!received.empty() && !WebUiTransport::tcp::completeFrame(received, &answer))
        ADD_FAILURE() << "a cut answer to " << payload << ": " << received;
    return answer;
}

// The back end on a thread of the test, with its socket in a directory of the test's own.
class WebBackendSandboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::openDebugLog(logDir.file("installer.log"));
        setenv("TMPDIR", socketDir.path().c_str(), 1);
        Options::instance().runMode = Options::mode_web;
    }
    void TearDown() override {
        if (ended.valid())
            backendEnd();
        Progress::reset();
    }

    void start(const std::string& source, std::chrono::milliseconds idleTimeout) {
        Options::instance().source = SourceUrl(source);
        backend = std::make_unique<driver::WebBackend>(Options::instance(), idleTimeout);
        socketFile = WebUiTransport::socketPath();
        ended = std::async(std::launch::async, [this] {
            try {
                backend->run();
                return std::string("returned");
            } catch (const WebUiTransport::timeout&) {
                return std::string("timeout");
            } catch (const Progress::Interrupted& interruption) {
                return "interrupted by " + std::to_string(interruption.signal);
            }
        });
    }
    std::string ask(const std::string& command, const std::string& body = "") {
        return askAt(socketFile, request(command, body));
    }
    // After exit the back end closes the connection without an answer.
    void exitBackend() {
        EXPECT_EQ(ask("exit"), "");
        EXPECT_EQ(backendEnd(), "returned");
    }
    // The progress answer that says the installation has ended, each answer asked for 100 ms apart.
    std::string finalProgress() {
        std::string progress;
        const auto over = [&] {
            progress = ask("get_progress_delta");
            if (progress.find("status=\"completed\"") != std::string::npos ||
                progress.find("status=\"failed\"") != std::string::npos)
                return true;
            std::this_thread::sleep_for(100ms);
            return false;
        };
        EXPECT_TRUE(testsupport::waitUntil(over, "the installation to end", answerLimit)) << progress;
        return progress;
    }
    // How run() ended. A back end that does not end cannot be stopped from here: the test process ends,
    // saying what it waited for.
    std::string backendEnd() {
        const testsupport::Deadline deadline(answerLimit);
        if (ended.wait_for(deadline.left()) != std::future_status::ready) {
            std::cerr << deadline.missed("the back end to end") << std::endl;
            std::abort();
        }
        return ended.get();
    }

    testsupport::TempDir logDir;
    testsupport::TempDir socketDir;
    std::unique_ptr<driver::WebBackend> backend;
    std::string socketFile;
    std::future<std::string> ended;
};

// A source that cannot be read keeps the back end serving; each broken request gets its answer or
// loses its connection, and the next one is served.
TEST_F(WebBackendSandboxTest, BrokenRequestsAreAnsweredOrDroppedAndServingGoesOn) {
    start(socketDir.file("no-such-source"), 60s);
    const std::string ok = declaration + "<dizadizezeroz status=\"ok\" />";
    struct Case {
        std::string sent;
        std::string answer;
    };
    const Case cases[] = {
        {request("ping"), ok},
        {request("get_current_page"),
         declaration + "<dizadizezeroz status=\"ok\"><page id=\"summary\" /></dizadizezeroz>"},
        {"<req><command value=\"ping\"/></req>",
         errorAnswer("XML root node in request must have named &apos;request&apos;.&#x0A;", "internal")},
        {"not xml at all", errorAnswer("no XML root node in request package&#x0A;", "internal")},
        {"", errorAnswer("no XML root node in request package&#x0A;", "internal")},
        {request("frobnicate"), errorAnswer("Unknown command &apos;frobnicate&apos;&#x0A;", "internal")},
        {request(""), errorAnswer("Unknown command &apos;&apos;&#x0A;", "internal")},
        {request("another_command"), errorAnswer("not implemented yet&#x0A;", "internal")},
        {request("component_selection", "<products/>"),
         declaration + "<dizadizezeroz status=\"bad_page\"><page id=\"summary\" /></dizadizezeroz>"},
        {request("get_progress"),
         declaration + "<dizadizezeroz status=\"bad_page\"><page id=\"summary\" /></dizadizezeroz>"},
        {request("clear"), ok},
    };
    for (const Case& c : cases)
        EXPECT_EQ(askAt(socketFile, c.sent), c.answer) << c.sent;

    const std::string missingCommand = askAt(socketFile, "<request/>");
    EXPECT_NE(missingCommand.find("status=\"error\""), std::string::npos) << missingCommand;
    EXPECT_NE(missingCommand.find("error_class=\"user\""), std::string::npos) << missingCommand;

    const std::string ping = request("ping");
    const std::string frameFaults[] = {
        std::to_string(ping.size()) + "\n" + ping + "x", // longer than announced
        std::to_string(ping.size() + 10) + "\n" + ping,  // short, then closed
        "",                                              // closed before a byte
    };
    for (const std::string& bytes : frameFaults) {
        EXPECT_EQ(testsupport::exchangeOverUnixSocket(socketFile, bytes, true, "the end of " + bytes), "");
        EXPECT_EQ(ask("ping"), ok);
    }
    exitBackend();
}

// A source that never answers is asked only by the pages that need it: the others answer without
// another try, a page that needs the catalogue shows the failure first, and asks the source again,
// within the downloader's time-outs, only when it is asked again.
TEST_F(WebBackendSandboxTest, AStalledSourceIsAskedOnlyByPagesThatNeedIt) {
    struct ShortDownloads {
        ShortDownloads() {
            CurlDownloader::setTimeouts({2, 500, 1});
            CurlDownloader::setWaitTick([] {});
        }
        ~ShortDownloads() {
            CurlDownloader::setWaitTick({});
            CurlDownloader::setTimeouts(CurlDownloader::Timeouts());
        }
    } shortDownloads;
    testsupport::TempDir root;
    testservers::HttpServer silent(root.path());
    silent.setRules(R"({"/products.inf3": [{"silent": true}]})");
    const auto catalogueRequests = [&] {
        const std::vector<std::string> requests = silent.requests();
        return std::count_if(requests.begin(), requests.end(), [](const std::string& line) {
            return line.find("/products.inf3") != std::string::npos;
        });
    };
    start(silent.url(), 60s);
    const std::string ok = declaration + "<dizadizezeroz status=\"ok\" />";
    EXPECT_EQ(ask("ping"), ok);
    const auto asked = catalogueRequests();
    EXPECT_GT(asked, 0);

    const auto failed = [&](const std::string& answer) {
        EXPECT_THAT(answer, HasSubstr("status=\"error\""));
        EXPECT_THAT(answer, HasSubstr("127.0.0.1:" + std::to_string(silent.port())));
    };
    for (const char* command : {"ping", "get_current_page", "get_preferences", "get_releases_list", "ping"}) {
        SCOPED_TRACE(command);
        const std::string answer = ask(command);
        if (std::string(command) == "get_releases_list")
            failed(answer);
        EXPECT_EQ(catalogueRequests(), asked) << answer;
    }
    failed(ask("get_releases_list"));
    const auto askedAgain = catalogueRequests();
    EXPECT_GT(askedAgain, asked);
    EXPECT_THAT(ask("get_preferences"), HasSubstr("<preferences>"));
    EXPECT_EQ(catalogueRequests(), askedAgain);
    exitBackend();
}

// The debug log shows every request, but neither a proxy password nor a posted setting value.
TEST_F(WebBackendSandboxTest, RequestsReachTheLogWithoutTheirSecrets) {
    start(socketDir.file("no-such-source"), 60s);
    ask("set_preferences",
        "<preferences><proxy use=\"true\" host=\"proxy.invalid\" port=\"3128\">"
        "<auth use=\"true\" user=\"admin\" password=\"proxy-secret\"/></proxy></preferences>");
    ask("set_component_params", "<products><product id=\"moxel\"><settings>"
                                "<setting id=\"admin_password\" value=\"setting-secret\"/>"
                                "</settings></product></products>");
    exitBackend();
    const std::string log = testsupport::readFile(logDir.file("installer.log"));
    EXPECT_NE(log.find("<command value=\"set_component_params\" />"), std::string::npos) << log;
    EXPECT_NE(log.find("user=\"admin\""), std::string::npos) << log;
    EXPECT_EQ(log.find("proxy-secret"), std::string::npos) << log;
    EXPECT_EQ(log.find("setting-secret"), std::string::npos) << log;
}

// The source named on the command line is locked: the page cannot send it, and a refused storage
// directory is answered with the source as it stands. Nothing refused is kept.
TEST_F(WebBackendSandboxTest, RefusedPreferencesShowTheLockedSourceAndKeepTheDirectory) {
    start(socketDir.file("no-such-source"), 60s);
    testsupport::writeFile(logDir.file("a-file"), "");
    // What the page sends while the source fields are disabled.
    const auto save = [&](const std::string& target) {
        return ask("set_preferences",
                   "<preferences><source type=\"moxel\"><mirror src=\"\"/><source path=\"\"/>"
                   "<target path=\"" +
                       target + "\"/></source><proxy use=\"false\"/></preferences>");
    };
    const std::regex lockedSource("<source type=\"local\" locked=\"true\"><source path=\"[^\"]*\" />");
    std::smatch shown;
    const std::string before = ask("get_preferences");
    ASSERT_TRUE(std::regex_search(before, shown, lockedSource)) << before;
    const std::string source = shown.str();

    for (const std::string& target : {logDir.file("a-file"), logDir.path() + "/../etc"}) {
        const std::string refused = save(target);
        EXPECT_NE(refused.find("status=\"bad_values\""), std::string::npos) << refused;
        EXPECT_NE(refused.find(source), std::string::npos) << refused;
        EXPECT_NE(refused.find("<target path=\"" + target + "\"><error>"), std::string::npos) << refused;
        EXPECT_EQ(ask("get_preferences"), before);
    }
    EXPECT_EQ(save(logDir.file("downloads")), declaration + "<dizadizezeroz status=\"ok\" />");
    const std::string after = ask("get_preferences");
    EXPECT_NE(after.find(source + "<target path=\"" + logDir.file("downloads") + "\" />"), std::string::npos)
        << after;
    exitBackend();
}

TEST_F(WebBackendSandboxTest, IdleBackEndWithoutAJobEndsByTimeout) {
    start(socketDir.file("no-such-source"), 300ms);
    EXPECT_EQ(ask("ping"), declaration + "<dizadizezeroz status=\"ok\" />");
    EXPECT_EQ(backendEnd(), "timeout");
}

// The installer binary reaches the back end with --web-interface and ends on exit.
TEST_F(WebBackendSandboxTest, WebInterfaceModeServesTheSocketUntilExit) {
    testsupport::WizardPortLock portLock;
    const std::string command =
        "cd / && exec " + util::shell_quote(installer) + " --web-interface --source " +
        util::shell_quote(socketDir.file("no-such-source")) + " >" + logDir.file("out") + " 2>&1 </dev/null";
    auto exited = std::async(std::launch::async, [&] {
        return testsupport::systemWithin(command, "the installer to end on exit", answerLimit);
    });
    std::string binarySocket;
    const auto published = [&] {
        glob_t found{};
        if (glob((socketDir.path() + "/moxel-webui-*/socket").c_str(), 0, nullptr, &found) == 0)
            binarySocket = found.gl_pathv[0];
        globfree(&found);
        return !binarySocket.empty();
    };
    EXPECT_TRUE(testsupport::waitUntil(published, "the installer's socket", 30s))
        << testsupport::readFile(logDir.file("out"));
    if (!binarySocket.empty()) {
        EXPECT_EQ(askAt(binarySocket, request("ping")), declaration + "<dizadizezeroz status=\"ok\" />");
        EXPECT_EQ(askAt(binarySocket, request("exit")), "");
    }
    const int status = exited.get();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testsupport::readFile(logDir.file("out"));
    EXPECT_FALSE(testsupport::exists(binarySocket));
}

// Nobody comes to the web wizard: once the idle time-out is over (its half hour passes in about two
// seconds under libfaketime) the process ends with code 0, printing no result record and sending no
// mail, for nothing was done.
TEST_F(WebBackendSandboxTest, IdleWebInterfaceEndsWithoutRecordOrMail) {
    const std::string libfaketime = testsupport::systemLibrary("faketime/libfaketime.so.1");
    if (libfaketime.empty())
        MOXEL_NEEDS("libfaketime");
    testsupport::WizardPortLock portLock;
    ASSERT_EQ(mkdir(logDir.file("bin").c_str(), 0755), 0);
    testsupport::writeFile(logDir.file("bin/mail"),
                           "#!/bin/sh\necho \"$@\" >> " + logDir.file("mailed") + "\n");
    ASSERT_EQ(chmod(logDir.file("bin/mail").c_str(), 0755), 0);
    const std::string command =
        "cd / && PATH=" + util::shell_quote(logDir.file("bin")) + ":$PATH LD_PRELOAD=" + libfaketime +
        " FAKETIME='+0 x1000' exec " + util::shell_quote(installer) +
        " --web-interface --without-ssl --enable-xml-output --notify-email root@localhost --source " +
        util::shell_quote(socketDir.file("no-such-source")) + " >" + logDir.file("out") + " 2>" +
        logDir.file("err") + " </dev/null";
    const int status = testsupport::systemWithin(command, "the idle installer to end", answerLimit);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testsupport::readFile(logDir.file("err"));
    // The document that announces the wizard, and no result record after it.
    const std::string out = testsupport::readFile(logDir.file("out"));
    EXPECT_EQ(out.find("<dizadizezeroz"), out.rfind("<dizadizezeroz")) << out;
    EXPECT_FALSE(testsupport::exists(logDir.file("mailed"))) << testsupport::readFile(logDir.file("mailed"));
    EXPECT_THAT(testsupport::readFile("/var/log/moxel/install/dizadizezeroz3.log"),
                ::testing::HasSubstr(" Moxel Installer was closed because of a long period of inactivity."));
}

// The answer as kept under tests/fixtures/web/walk/: the local server's address and the build
// times of the freshly made packages replaced by names.
std::string normalised(std::string answer, const std::string& serverUrl) {
    for (size_t at; (at = answer.find(serverUrl)) != std::string::npos;)
        answer.replace(at, serverUrl.size(), "@SOURCE@/");
    return std::regex_replace(answer, std::regex("serverbuildtime=\"[0-9]+\""),
                              "serverbuildtime=\"@BUILDTIME@\"");
}

std::string installedExamplePackages() {
    testsupport::TempDir dir;
    packagetest::run("dpkg-query -W -f='${Package} ${Version} ${db:Status-Abbrev}\\n' 'moxel-example-*' >" +
                     dir.file("state") + " 2>/dev/null");
    return testsupport::readFile(dir.file("state"));
}

// The wizard from the first page to the start of the installation, each answer as kept.
void walkToInstallation(const std::function<std::string(const std::string&, const std::string&)>& ask,
                        const std::string& serverUrl) {
    struct Step {
        std::string command;
        std::string body;
        const char* golden;
    };
    const std::string products = "<products><product id=\"moxel-example\" release_id=\"moxel-example-1.0.0\" "
                                 "installation_type=\"Full\" customize=\"true\"/></products>";
    const Step steps[] = {
        {"ping", "", "ping.xml"},
        {"get_releases_list", "", "releases.xml"},
        {"get_preferences", "", "preferences.xml"},
        {"product_selection", products, "product-selection.xml"},
        {"get_current_page", "", "page-installation-types.xml"},
        {"installation_type_selection", products, "installation-type-selection.xml"},
        {"get_components_list", "", "components.xml"},
        {"component_selection",
         "<products><product id=\"moxel-example\"><components><component id=\"base\" state=\"install\"/>"
         "<component id=\"web\" state=\"install\"/></components></product></products>",
         "component-selection.xml"},
        {"get_pre_examine", "", "pre-examine.xml"},
        {"get_components_settings", "", "settings.xml"},
        {"get_current_page", "", "page-installation.xml"},
    };
    for (const Step& step : steps) {
        const std::string answer = normalised(ask(step.command, step.body), serverUrl);
        EXPECT_EQ(answer, testsupport::golden("web/walk", step.golden, answer)) << step.command;
    }
}

// Whether the answer's component of that name is marked for install.
bool markedForInstall(const std::string& answer, const std::string& component) {
    const size_t at = answer.find("<component id=\"" + component + "\"");
    const size_t end = answer.find('>', at);
    return at != std::string::npos &&
           answer.substr(at, end - at).find("markedForInstall=\"true\"") != std::string::npos;
}

// A choice that needs another component goes back for confirmation; until it is confirmed the
// selection stays as it was, so that loading the page again shows it unchanged.
TEST_F(WebBackendSandboxTest, ChoiceWaitingForConfirmationLeavesTheSelectionAsItWas) {
    testsupport::TempDir systemRelease;
    apttest::useLocalSystemRelease(systemRelease.path());
    testservers::HttpServer server{exampleSource};
    start(server.url(), 60s);
    const std::string minimal = "<products><product id=\"moxel-example\" release_id=\"moxel-example-1.0.0\" "
                                "installation_type=\"Minimal\" customize=\"true\"/></products>";
    ask("get_releases_list");
    ask("product_selection", minimal);
    ask("installation_type_selection", minimal);
    const std::string before = ask("get_components_list");
    ASSERT_TRUE(markedForInstall(before, "base")) << before;
    ASSERT_FALSE(markedForInstall(before, "web")) << before;

    // The web pages without the core they need.
    const std::string warning =
        ask("component_selection", "<products><product id=\"moxel-example\"><components>"
                                   "<component id=\"base\" state=\"leave\"/><component id=\"web\" "
                                   "state=\"install\"/></components></product></products>");
    ASSERT_NE(warning.find("status=\"warning\""), std::string::npos) << warning;
    ASSERT_NE(warning.find("<dependencies_info>"), std::string::npos) << warning;

    for (int reload = 0; reload < 2; ++reload) {
        const std::string again = ask("get_components_list");
        EXPECT_TRUE(markedForInstall(again, "base")) << again;
        EXPECT_FALSE(markedForInstall(again, "web")) << again;
    }
    exitBackend();
}

// Whether the server has been asked for that path.
bool requested(const testservers::HttpServer& server, const std::string& path) {
    for (const std::string& request : server.requests())
        if (request.find("\"path\": \"" + path + "\"") != std::string::npos)
            return true;
    return false;
}

// The wizard from the first page to a finished installation. A pause longer than the idle time-out
// while the installation runs (held at the download of a package) does not end the back end; once
// the browser has seen the installation finished, the next idle time-out does.
TEST_F(WebBackendSandboxTest, WizardWalkInstallsTheExampleProduct) {
    testsupport::TempDir systemRelease;
    apttest::useLocalSystemRelease(systemRelease.path());
    testservers::HttpServer server{exampleSource};
    const std::string corePackage =
        "/moxel-example/1.0.0/debian-12/dist/pool/main/moxel-example-core_1.0.0-1_all.deb";
    const std::string downloadsFree = logDir.file("downloads-free");
    server.setRules("{\"" + corePackage + "\": [{\"hold\": \"" + downloadsFree + "\"}]}");
    start(server.url(), 400ms);
    walkToInstallation(
        [this](const std::string& command, const std::string& body) { return ask(command, body); },
        server.url());

    ASSERT_TRUE(testsupport::waitUntil([&] { return requested(server, corePackage); },
                                       "the installation to download " + corePackage, 60s));
    // Idle time passes while the installation waits for its package.
    std::this_thread::sleep_for(1500ms);
    ASSERT_NE(ended.wait_for(0s), std::future_status::ready)
        << "the back end ended while the installation ran";
    testsupport::writeFile(downloadsFree, "");

    const std::string progress = finalProgress();
    EXPECT_NE(progress.find("status=\"completed\" percentage=\"100\""), std::string::npos) << progress;
    EXPECT_EQ(installedExamplePackages(), "moxel-example-core 1.0.0-1 ii \nmoxel-example-web 1.0.0-1 ii \n");
    EXPECT_EQ(backendEnd(), "timeout");
}

// A stop that reaches the running installation is kept until the browser has been given the final
// status: that answer arrives, and only then does the interruption end the back end.
TEST_F(WebBackendSandboxTest, InterruptedInstallationIsAnsweredBeforeTheBackEndEnds) {
    testsupport::TempDir systemRelease;
    apttest::useLocalSystemRelease(systemRelease.path());
    testservers::HttpServer server{exampleSource};
    start(server.url(), 60s);
    walkToInstallation(
        [this](const std::string& command, const std::string& body) { return ask(command, body); },
        server.url());
    Progress::setTermination(SIGINT);

    const std::string progress = finalProgress();
    EXPECT_NE(progress.find("status=\"failed\""), std::string::npos) << progress;
    EXPECT_EQ(backendEnd(), "interrupted by " + std::to_string(SIGINT));
}

// A catalogue that demands another installer version hands every request but set_locale to the
// download: "prepare_self_upgrade" while it runs, then its failure, which stands: the catalogue is still
// missing, but no pass starts a new download. Exit is answered the same way; the back end ends by its
// idle time-out.
TEST_F(WebBackendSandboxTest, SelfUpgradeStateAnswersEveryRequest) {
    testsupport::TempDir source;
    testsupport::writeFile(source.file("products.inf3"),
                           "<vendors><exact_required_dizadizezeroz version=\"99.0.0\"/><vendor><products/>"
                           "</vendor></vendors>\n");
    start(source.path() + "/", 3s);
    const std::string preparing = declaration + "<dizadizezeroz status=\"prepare_self_upgrade\" />";
    const std::string ok = declaration + "<dizadizezeroz status=\"ok\" />";
    std::string answer = preparing;
    int asked = 0;
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return (answer = ask(asked++ % 2 ? "ping" : "get_releases_list")) != preparing; },
        "the download of the demanded installer to end", 60s));
    const std::string failed = "<dizadizezeroz status=\"error\" error_message=\"Unable to obtain the "
                               "required version of Moxel Installer: ";
    EXPECT_NE(answer.find(failed), std::string::npos) << answer;
    EXPECT_EQ(ask("set_locale", "<locale name=\"en_US\"/>"), ok);
    for (const char* command : {"ping", "get_current_page", "clear", "exit"}) {
        EXPECT_EQ(ask(command), answer) << command;
    }
    EXPECT_EQ(backendEnd(), "timeout");
}

} // namespace
