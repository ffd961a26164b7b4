// The web wizard's back end served over its real UNIX socket: a scripted client walks it on the
// example source to a real apt installation, breaks the protocol in every way it can, and lets it
// run idle.

#include "common/runtime/Messages.h"
#include "common/runtime/Progress.h"
#include "common/runtime/error.h"
#include "common/runtime/util.h"
#include "common/transport/WebUiTransport.h"
#include "installer/driver/WebBackend.h"
#include "installer/fetch/CurlDownloader.h"
#include "installer/settings/Options.h"
#include "installer/settings/SourceUrl.h"
#include "installer/web/WebInterface.h"
#include "tests/fixtures/servers/LocalServers.h"
#include "tests/installer/fetch/DownloadTestSupport.h"
#include "tests/integration/AptTestSupport.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/Deadline.h"
#include "tests/support/DebugLog.h"
#include "tests/support/ForkedChild.h"
#include "tests/support/Golden.h"
#include "tests/support/MachineNeeds.h"
#include "tests/support/Occurrences.h"
#include "tests/support/ProcessTree.h"
#include "tests/support/ReportReceiver.h"
#include "tests/support/ShellCommands.h"
#include "tests/support/SocketReads.h"
#include "tests/support/TempDir.h"
#include "tests/support/WizardPortLock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <glob.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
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

const std::string loading = declaration + "<dizadizezeroz status=\"loading\" />";

// Whether the server has been asked for that path.
bool requested(const testservers::HttpServer& server, const std::string& path) {
    for (const std::string& request : server.requests())
        if (request.find("\"path\": \"" + path + "\"") != std::string::npos)
            return true;
    return false;
}

// Downloads that give up on a silent server within the given time-outs, without the waits between
// attempts.
struct ShortDownloads {
    explicit ShortDownloads(const CurlDownloader::Timeouts& timeouts) {
        CurlDownloader::setTimeouts(timeouts);
        CurlDownloader::setWaitTick([] {});
    }
    ~ShortDownloads() {
        CurlDownloader::setWaitTick({});
        CurlDownloader::setTimeouts(CurlDownloader::Timeouts());
    }
};

// One attempt that a silent server holds until the download's deadline, 12 s after its start.
const CurlDownloader::Timeouts stallingAttempt{2, 500, 60, 12, 1L << 30};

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

    // A source that the command line names is locked; an unlocked one is as if the preferences had set it.
    void start(const std::string& source, std::chrono::milliseconds idleTimeout, bool sourceLocked = true) {
        Options::instance().source = SourceUrl(source);
        backend = std::make_unique<driver::WebBackend>(Options::instance(), idleTimeout);
        if (!sourceLocked)
            Options::instance().source = SourceUrl(Options::defaultSource);
        socketFile = WebUiTransport::socketPath();
        ended = std::async(std::launch::async, [this] {
            backendThread = pthread_self();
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
    // The back end on the served example source, on a system whose release apt finds locally.
    void startOnExampleSource() {
        apttest::useLocalSystemRelease(systemRelease.path());
        exampleServer = std::make_unique<testservers::HttpServer>(exampleSource);
        start(exampleServer->url(), 60s);
    }
    std::string ask(const std::string& command, const std::string& body = "") {
        return askAt(socketFile, request(command, body));
    }
    // On the example source, the product chosen with its minimal installation type to be customised:
    // the answer of the components page.
    std::string minimalToCustomise() {
        startOnExampleSource();
        askAfterLoad("get_releases_list");
        askAfterLoad("product_selection", minimalCustomised);
        askAfterLoad("installation_type_selection", minimalCustomised);
        return askAfterLoad("get_components_list");
    }
    // The answer once the load from the source in progress has ended, asked 200 ms apart.
    std::string askAfterLoad(const std::string& command, const std::string& body = "") {
        std::string answer;
        const auto loaded = [&] {
            answer = ask(command, body);
            if (answer != loading)
                return true;
            std::this_thread::sleep_for(200ms);
            return false;
        };
        EXPECT_TRUE(testsupport::waitUntil(loaded, "the load from the source to end, asking " + command,
                                           answerLimit));
        return answer;
    }
    // After exit the back end closes the connection without an answer.
    void exitBackend() {
        EXPECT_EQ(ask("exit"), "");
        EXPECT_EQ(backendEnd(), "returned");
    }
    // The progress answer that says the installation has ended, each answer asked for 100 ms apart.
    // SIGTERM to the back end's thread, whose wait it interrupts as the process's signal does. What the back
    // end ended with, once it ended and what it joins too (a download left running would hold it until its
    // own deadline); "" when it did not end within a minute.
    std::string stopAndJoin() {
        if (backendThread.load() == pthread_t{}) {
            ADD_FAILURE() << "the back end's thread is not known";
            return "";
        }
        struct sigaction recording {};
        recording.sa_handler = [](int signal) { Progress::setTermination(signal); };
        struct sigaction before {};
        EXPECT_EQ(sigaction(SIGTERM, &recording, &before), 0);
        pthread_kill(backendThread, SIGTERM);
        const std::future_status endedInTime = ended.wait_for(60s);
        sigaction(SIGTERM, &before, nullptr);
        if (endedInTime != std::future_status::ready) {
            ADD_FAILURE() << "the back end did not end within 60 s of the stop";
            Progress::reset();
            exitBackend();
            return "";
        }
        const std::string end = ended.get();
        auto joined = std::async(std::launch::async, [this] { backend.reset(); });
        EXPECT_EQ(joined.wait_for(60s), std::future_status::ready)
            << "what the back end runs did not stop with it";
        return end;
    }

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

    const std::string minimalCustomised =
        "<products><product id=\"moxel-example\" release_id=\"moxel-example-1.0.0\" "
        "installation_type=\"Minimal\" customize=\"true\"/></products>";
    testsupport::TempDir logDir;
    testsupport::TempDir socketDir;
    testsupport::TempDir systemRelease;
    std::unique_ptr<testservers::HttpServer> exampleServer;
    std::unique_ptr<driver::WebBackend> backend;
    std::string socketFile;
    std::future<std::string> ended;
    // The thread the back end runs on, once it runs.
    std::atomic<pthread_t> backendThread{};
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

// A source that never answers is asked only by the pages that need it: once its load has ended, the
// others answer without another try, a page that needs the catalogue shows the failure first, and
// asks the source again, within the downloader's time-outs, only when it is asked again.
TEST_F(WebBackendSandboxTest, AStalledSourceIsAskedOnlyByPagesThatNeedIt) {
    const ShortDownloads shortDownloads({2, 500, 1});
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
    EXPECT_GT(catalogueRequests(), 0);

    const auto failed = [&](const std::string& answer) {
        EXPECT_THAT(answer, HasSubstr("status=\"error\""));
        EXPECT_THAT(answer, HasSubstr("127.0.0.1:" + std::to_string(silent.port())));
    };
    failed(askAfterLoad("get_releases_list"));
    const auto asked = catalogueRequests();
    for (const char* command : {"ping", "get_current_page", "get_preferences", "ping"}) {
        SCOPED_TRACE(command);
        const std::string answer = ask(command);
        EXPECT_EQ(catalogueRequests(), asked) << answer;
    }
    failed(askAfterLoad("get_releases_list"));
    const auto askedAgain = catalogueRequests();
    EXPECT_GT(askedAgain, asked);
    EXPECT_THAT(ask("get_preferences"), HasSubstr("<preferences>"));
    EXPECT_EQ(catalogueRequests(), askedAgain);
    exitBackend();
}

// A browser that leaves a page gives up the page's icon, and the back end drops the icon's request
// rather than keep the next request waiting behind it: the next request is answered while the source
// still holds the icon's fetch, which goes on, so that the icon, once the source gives it, comes to the
// next page that asks for it, and the source is asked once.
TEST_F(WebBackendSandboxTest, AnIconRequestGivenUpKeepsNoRequestWaiting) {
    apttest::useLocalSystemRelease(systemRelease.path());
    testsupport::TempDir root;
    std::filesystem::copy(exampleSource, root.path(), std::filesystem::copy_options::recursive);
    const std::string product = root.file("moxel-example/product.inf3");
    const std::string anchor = "  </keypackages>\n";
    std::string text = testsupport::readFile(product);
    ASSERT_NE(text.find(anchor), std::string::npos) << product;
    text.insert(text.find(anchor) + anchor.size(), "  <disabled_icon src=\"moxel-example/held.png\"/>\n");
    testsupport::writeFile(product, text);
    testsupport::writeFile(root.file("moxel-example/held.png"), std::string("\x89PNG\r\n\x1A\nheld", 12));
    testservers::HttpServer served(root.path());
    const std::string released = root.file("released");
    served.setRules(R"({"/moxel-example/held.png": [{"hold": ")" + released + R"("}]})");
    start(served.url(), 60s);
    askAfterLoad("get_releases_list");
    const std::string iconRequest = declaration +
                                    "<request><command value=\"get_product_icon\" prod_id=\"moxel-example\" "
                                    "enabled=\"false\"/></request>";
    const auto iconAsked = [&] { return downloadtest::requestsFor(served, "/moxel-example/held.png"); };

    int browser[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, browser), 0);
    auto givenUp = std::async(std::launch::async, [&] {
        try {
            return WebUiTransport::tcp(socketFile).sendCommand(iconRequest, browser[0]);
        } catch (const WebUiTransport::abandoned&) {
            return std::string("given up");
        }
    });
    EXPECT_TRUE(
        testsupport::waitUntil([&] { return iconAsked() == 1; }, "the source to be asked for the icon"));
    close(browser[1]);
    EXPECT_EQ(givenUp.get(), "given up");
    close(browser[0]);

    EXPECT_EQ(ask("ping"), declaration + "<dizadizezeroz status=\"ok\" />");
    testsupport::writeFile(released, "");
    EXPECT_THAT(askAt(socketFile, iconRequest),
                HasSubstr("<dizadizezeroz status=\"ok\"><data encoding=\"base64\">"
                          "iVBORw0KGgpoZWxk</data>"));
    EXPECT_EQ(iconAsked(), 1u);
    exitBackend();
    EXPECT_EQ(testsupport::readFile(logDir.file("installer.log")).find("ERROR: write to xml_fd"),
              std::string::npos)
        << "an answer was written to the connection that had gone";
}

// While the catalogue's load waits for a silent source (its one request held open until the
// download's deadline), the pages that do not need the source are answered and the others are told
// "loading"; the locale asked for meanwhile is taken when the load ends, and the release list then
// shows the failure.
TEST_F(WebBackendSandboxTest, WhileTheCatalogueLoadsOnlyPagesWithoutTheSourceAreServed) {
    const ShortDownloads shortDownloads(stallingAttempt);
    testsupport::TempDir root;
    testservers::HttpServer silent(root.path());
    silent.setRules(R"({"/products.inf3": [{"silent": true}]})");
    start(silent.url(), 60s);
    struct LocaleBack {
        const std::string before = Messages::getLocale();
        ~LocaleBack() { Messages::setLocale(before); }
    } localeBack;
    const std::string ok = declaration + "<dizadizezeroz status=\"ok\" />";
    const std::string summary = "<page id=\"summary\" /></dizadizezeroz>";
    const std::string products =
        "<products><product id=\"moxel-example\" release_id=\"moxel-example-1.0.0\"/>"
        "</products>";
    struct Case {
        const char* command;
        std::string body;
        std::string answer;
    };
    const Case cases[] = {
        {"ping", "", ok},
        {"get_current_page", "", declaration + "<dizadizezeroz status=\"ok\">" + summary},
        {"get_progress", "", declaration + "<dizadizezeroz status=\"bad_page\">" + summary},
        {"set_locale", "<locale name=\"de_DE\"/>", ok},
        {"get_releases_list", "", loading},
        {"product_selection", products, loading},
        {"get_components_list", "", loading},
        {"get_product_icon", "", loading},
        {"clear", "", loading},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ask(c.command, c.body), c.answer) << c.command;
    EXPECT_THAT(ask("get_preferences"), HasSubstr("<preferences>"));
    EXPECT_EQ(Messages::getLocale(), localeBack.before);
    // All of it answered while the load still waited on its first request.
    EXPECT_EQ(ask("get_releases_list"), loading);
    EXPECT_EQ(silent.requests().size(), 1u);

    const std::string failure = askAfterLoad("get_releases_list");
    EXPECT_THAT(failure, HasSubstr("status=\"error\""));
    EXPECT_THAT(failure, HasSubstr("127.0.0.1:" + std::to_string(silent.port())));
    EXPECT_THAT(Messages::getLocale(), HasSubstr("de_DE"));
    exitBackend();
}

// After a product choice the builds' load waits for a silent build file: the choice is answered
// "loading", the pages that do not need the source are answered, the others are told "loading", and
// the components page then shows the failure.
TEST_F(WebBackendSandboxTest, WhileTheBuildsLoadOnlyPagesWithoutTheSourceAreServed) {
    testsupport::TempDir systemRelease;
    apttest::useLocalSystemRelease(systemRelease.path());
    const ShortDownloads shortDownloads(stallingAttempt);
    testservers::HttpServer server{exampleSource};
    const std::string buildFile = "/moxel-example/1.0.0/debian-12-x86_64.build.inf3";
    server.setRules("{\"" + buildFile + "\": [{\"silent\": true}]}");
    const auto buildRequests = [&] {
        const std::vector<std::string> requests = server.requests();
        return std::count_if(requests.begin(), requests.end(), [&](const std::string& line) {
            return line.find(buildFile) != std::string::npos;
        });
    };
    start(server.url(), 60s);
    ASSERT_THAT(askAfterLoad("get_releases_list"), HasSubstr("<release id=\"moxel-example-1.0.0\""));
    ASSERT_EQ(buildRequests(), 0);

    const std::string products = "<products><product id=\"moxel-example\" release_id=\"moxel-example-1.0.0\" "
                                 "installation_type=\"Full\"/></products>";
    EXPECT_EQ(ask("product_selection", products), loading);
    EXPECT_TRUE(testsupport::waitUntil([&] { return buildRequests() == 1; },
                                       "the builds' load to ask for " + buildFile, 30s));
    EXPECT_EQ(ask("ping"), declaration + "<dizadizezeroz status=\"ok\" />");
    EXPECT_EQ(ask("get_current_page"),
              declaration +
                  "<dizadizezeroz status=\"ok\"><page id=\"installation-types\" /></dizadizezeroz>");
    EXPECT_THAT(ask("get_preferences"), HasSubstr("<preferences>"));
    for (const char* command : {"get_releases_list", "get_components_list", "get_components_settings"})
        EXPECT_EQ(ask(command), loading) << command;
    EXPECT_EQ(ask("installation_type_selection", products), loading);
    // All of it answered while the load still waited on its first request for the build file.
    EXPECT_EQ(buildRequests(), 1);

    const std::string failure = askAfterLoad("get_components_list");
    EXPECT_THAT(failure, HasSubstr("status=\"error\""));
    EXPECT_THAT(failure, HasSubstr("127.0.0.1:" + std::to_string(server.port())));
    exitBackend();
}

// A step that fails after the source was read, here on the source's key that apt cannot import, is
// reported as the installer's failure: its text opens with "ERROR: " on a line of its own.
TEST_F(WebBackendSandboxTest, AFailedStepIsReportedWithTheErrorOnALineOfItsOwn) {
    testsupport::TempDir systemRelease, brokenKey;
    apttest::useLocalSystemRelease(systemRelease.path());
    ASSERT_EQ(0, packagetest::run("cp -R " + util::shell_quote(exampleSource + "/.") + " " +
                                  util::shell_quote(brokenKey.path()) +
                                  " && sed -i -e 's/<build /<build send_feedback=\"true\" /' "
                                  "-e 's/BEGIN PGP PUBLIC KEY BLOCK/BEGIN NO KEY/' " +
                                  util::shell_quote(brokenKey.path()) + "/moxel-example/*/*.build.inf3"));
    const testsupport::ReportReceiver receiver;
    testservers::HttpServer server{brokenKey.path()};
    start(server.url(), 60s);
    ASSERT_THAT(askAfterLoad("get_releases_list"), HasSubstr("<release id=\"moxel-example-1.0.0\""));
    ask("product_selection", "<products><product id=\"moxel-example\" release_id=\"moxel-example-1.0.0\" "
                             "installation_type=\"Full\"/></products>");
    EXPECT_THAT(askAfterLoad("get_components_list"), HasSubstr("Unable to import GPG key."));

    const std::vector<std::string> reports = receiver.reports(1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_THAT(reports[0], HasSubstr("<message>ERROR: &#x0A;Unable to import GPG key.&#x0A;"));
    exitBackend();
}

// A source saved in the preferences while a stalled load runs is shown as saved at once, and loaded
// when that load ends: the release list then shows its products.
TEST_F(WebBackendSandboxTest, ASourceSavedDuringAStalledLoadIsLoadedWhenItEnds) {
    testsupport::TempDir systemRelease;
    apttest::useLocalSystemRelease(systemRelease.path());
    const ShortDownloads shortDownloads(stallingAttempt);
    testsupport::TempDir root;
    testservers::HttpServer silent(root.path());
    silent.setRules(R"({"/products.inf3": [{"silent": true}]})");
    testservers::HttpServer example{exampleSource};
    start(silent.url(), 60s, false);

    EXPECT_EQ(ask("get_releases_list"), loading);
    EXPECT_EQ(ask("set_preferences", "<preferences><source type=\"mirror\"><mirror src=\"" + example.url() +
                                         "\"/><target path=\"" + logDir.file("downloads") +
                                         "\"/></source><proxy use=\"false\"/></preferences>"),
              declaration + "<dizadizezeroz status=\"ok\" />");
    EXPECT_THAT(ask("get_preferences"), HasSubstr("<mirror src=\"" + example.url() + "\" />"));
    EXPECT_EQ(ask("get_releases_list"), loading);
    EXPECT_TRUE(example.requests().empty());

    const std::string releases = askAfterLoad("get_releases_list");
    EXPECT_THAT(releases, HasSubstr("<release id=\"moxel-example-1.0.0\""));
    // The stalled source is not asked again.
    const std::vector<std::string> stalled = silent.requests();
    EXPECT_EQ(std::count_if(
                  stalled.begin(), stalled.end(),
                  [](const std::string& line) { return line.find("/products.inf3") != std::string::npos; }),
              1);
    exitBackend();
}

// A stop while the catalogue's load, or the download of the installer the catalogue demands, waits for a
// silent source ends the back end, and the download with it: it does not run on to the downloader's
// time-outs (two minutes here) before it is joined. Idle time passing during the load does not end the back
// end.
TEST_F(WebBackendSandboxTest, AStopDuringAStalledDownloadEndsTheBackEndAndTheDownload) {
    const ShortDownloads shortDownloads({2, 500, 120, 120, 1L << 30});
    testsupport::TempDir root;
    ASSERT_TRUE(std::filesystem::create_directory(root.file("demand")));
    testsupport::writeFile(
        root.file("demand/products.inf3"),
        "<vendors><exact_required_dizadizezeroz version=\"99.0.0\" binary_name=\"installer-new\" "
        "md5=\"" +
            std::string(32, '0') + "\"/><vendor><products/></vendor></vendors>\n");
    testservers::HttpServer silent(root.path());
    const std::string preparing = declaration + "<dizadizezeroz status=\"prepare_self_upgrade\" />";
    const struct {
        const char* download;
        std::string source;
        std::string rules;
        // What the back end answers while the download hangs.
        std::string answer;
        // What the server is asked for by the download.
        const char* asked;
        // Shorter than the wait below for the load, whose back end it wakes to meet the stop but does not
        // end; the installer's download ends it when idle.
        std::chrono::milliseconds idle;
    } cases[] = {
        {"the load", silent.url(), R"({"/products.inf3": [{"silent": true}]})", loading, "/products.inf3",
         2s},
        {"the installer's download", silent.url() + "demand/",
         R"({"/Moxel_Installer/installer-new": [{"silent": true}],
             "/demand/Moxel_Installer/installer-new": [{"silent": true}]})",
         preparing, "installer-new", 60s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.download);
        silent.setRules(c.rules);
        start(c.source, c.idle);
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                const std::vector<std::string> requests = silent.requests();
                return ask("get_releases_list") == c.answer &&
                       std::any_of(requests.begin(), requests.end(), [&](const std::string& request) {
                           return request.find(c.asked) != std::string::npos;
                       });
            },
            "the download to hang", 60s))
            << testsupport::readFile(logDir.file("installer.log"));
        std::this_thread::sleep_for(3s);
        ASSERT_EQ(ask("get_releases_list"), c.answer);
        EXPECT_EQ(stopAndJoin(), "interrupted by " + std::to_string(SIGTERM));
        Progress::reset();
    }
}

// The debug log shows every request, but neither a proxy password nor a posted setting value.
TEST_F(WebBackendSandboxTest, RequestsReachTheLogWithoutTheirSecretsOrDirectionControls) {
    start(socketDir.file("no-such-source"), 60s);
    const std::string override = "\xe2\x80\xae";
    ask("set_locale", "<locale name=\"de_DE" + override + ".UTF-8\"/>");
    ask("get_components", "<show_prod_ids><product id=\"a" + override + "b\"/></show_prod_ids>");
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
    EXPECT_NE(log.find("de_DE\\u202e"), std::string::npos) << log;
    EXPECT_EQ(log.find(override), std::string::npos) << log;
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
    auto exited =
        std::async(std::launch::async, [&] { return testsupport::runCommand(command, answerLimit); });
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
    const int status = testsupport::runCommand(command, answerLimit);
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

// The wizard from the first page to the start of the installation, each answer as kept unless `checked` is
// false.
void walkToInstallation(const std::function<std::string(const std::string&, const std::string&)>& ask,
                        const std::string& serverUrl, bool checked = true) {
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
        if (checked) {
            EXPECT_EQ(answer, testsupport::golden("web/walk", step.golden, answer)) << step.command;
        }
    }
    if (!checked) {
        EXPECT_THAT(ask("get_current_page", ""), HasSubstr("<page id=\"installation\""));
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
    const std::string before = minimalToCustomise();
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

// The wizard left before its installation, by its cancel (the clear form) or its exit, leaves options.ini
// byte for byte and its mode, though the settings page of its product was shown.
TEST_F(WebBackendSandboxTest, TheWizardLeftBeforeItsInstallationLeavesTheSavedSettingsAsTheyWere) {
    const std::string optionsIni = "/root/.dizadizezeroz/options.ini";
    const std::string saved = "[other-product]\nkept = \"yes\"\n";
    ASSERT_TRUE(std::filesystem::create_directories("/root/.dizadizezeroz") ||
                std::filesystem::is_directory("/root/.dizadizezeroz"));
    // The release with settings is in the testing tier.
    Options::instance().tier = {"stable", "release", "testing"};
    Options::instance().tiersAreDefault = false;
    const std::string newer = "<products><product id=\"moxel-example\" release_id=\"moxel-example-1.1.0\" "
                              "installation_type=\"Minimal\" customize=\"true\"/></products>";
    for (const bool cancelled : {true, false}) {
        SCOPED_TRACE(cancelled ? "cancelled" : "left");
        testsupport::writeFile(optionsIni, saved);
        ASSERT_EQ(chmod(optionsIni.c_str(), 0640), 0);
        startOnExampleSource();
        askAfterLoad("get_releases_list");
        askAfterLoad("product_selection", newer);
        askAfterLoad("installation_type_selection", newer);
        askAfterLoad("get_components_list");
        askAfterLoad("component_selection",
                     "<products><product id=\"moxel-example\"><components><component id=\"base\" "
                     "state=\"install\"/><component id=\"web\" state=\"install\"/></components></product>"
                     "</products>");
        askAfterLoad("get_pre_examine");
        askAfterLoad("set_pre_examine", "<examine ignore=\"true\"/>");
        ASSERT_THAT(askAfterLoad("get_components_settings"), HasSubstr("site_title"));
        ASSERT_THAT(ask("get_current_page"), HasSubstr("<page id=\"params\""));
        if (cancelled) {
            EXPECT_EQ(ask("clear"), declaration + "<dizadizezeroz status=\"ok\" />");
        }
        exitBackend();
        backend.reset();
        EXPECT_EQ(testsupport::modeAndBytes(optionsIni), "640\n" + saved);
        EXPECT_EQ(installedExamplePackages(), "");
    }
}

// Pages opened before their turn on a fresh wizard (typed, bookmarked, from the history) are refused,
// and leave nothing behind that later pages read: the release list still lists the product each time,
// and the product is then chosen as on a wizard that never saw them.
TEST_F(WebBackendSandboxTest, PagesOpenedBeforeTheirTurnLeaveTheWizardAsItWas) {
    startOnExampleSource();
    const std::string notSelected = errorAnswer("releases not selected yet&#x0A;", "internal");
    const std::string backToSummary =
        declaration + "<dizadizezeroz status=\"bad_page\"><page id=\"summary\" /></dizadizezeroz>";
    const struct {
        const char* command;
        std::string answer;
    } cases[] = {
        // add_components.html and update_components.html
        {"get_components_for_update", notSelected},
        {"get_components_list", notSelected},
        {"get_components_settings", notSelected},
        {"get_pre_examine", notSelected},
        {"component_selection", backToSummary},
        {"set_component_params", backToSummary},
        {"get_progress", backToSummary},
    };
    const auto releases = [&] { return normalised(askAfterLoad("get_releases_list"), exampleServer->url()); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(askAfterLoad(c.command), c.answer);
        EXPECT_EQ(releases(),
                  testsupport::readFile(MOXEL_SOURCE_DIR "/tests/fixtures/web/walk/releases.xml"));
    }
    const std::string products =
        "<products><product id=\"moxel-example\" release_id=\"moxel-example-1.0.0\"/>"
        "</products>";
    EXPECT_EQ(askAfterLoad("product_selection", products), declaration + "<dizadizezeroz status=\"ok\" />");
    EXPECT_EQ(ask("get_current_page"),
              declaration +
                  "<dizadizezeroz status=\"ok\"><page id=\"installation-types\" /></dizadizezeroz>");
    exitBackend();
}

// A choice that changes nothing, such as the update page sent when there is nothing to update, is
// refused, and leaves nothing behind that later pages read: the release list lists the product, and
// another choice is taken.
TEST_F(WebBackendSandboxTest, AChoiceThatChangesNothingLeavesTheWizardAsItWas) {
    minimalToCustomise();
    EXPECT_EQ(ask("component_selection", "<products><product id=\"moxel-example\"><components>"
                                         "<component id=\"base\" state=\"leave\"/><component id=\"web\" "
                                         "state=\"leave\"/></components></product></products>"),
              errorAnswer("You already have the latest version of product(s) and all the selected "
                          "components installed. Installation will not continue.&#x0A;",
                          "user"));
    EXPECT_THAT(askAfterLoad("get_releases_list"),
                HasSubstr("<product name=\"Moxel Example\" id=\"moxel-example\" selected=\"true\">"));
    EXPECT_EQ(askAfterLoad("product_selection", minimalCustomised),
              declaration + "<dizadizezeroz status=\"ok\" />");
    exitBackend();
}

// The wizard from the first page to a finished installation. A pause longer than the idle time-out
// while the installation runs (held at the download of a package) does not end the back end, nor do the
// forms of earlier pages sent meanwhile reach what the installation works with, while the pages that
// only read are answered; the product's action follows the release states, which the installation
// computes again at its end; once the browser has seen the installation finished, the next idle time-out
// ends the back end.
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
        [this](const std::string& command, const std::string& body) { return askAfterLoad(command, body); },
        server.url());

    ASSERT_TRUE(testsupport::waitUntil([&] { return requested(server, corePackage); },
                                       "the installation to download " + corePackage, 60s));
    // What would change what the installation works with, sent by another page of the session while it
    // runs, is refused.
    const std::string busy = errorAnswer("background installation task in progress&#x0A;", "internal");
    const std::pair<const char*, const char*> refused[] = {
        {"set_locale", "<locale name=\"de_DE\"/>"},
        {"set_preferences", "<preferences><source type=\"moxel\"/></preferences>"},
        {"product_selection", "<products/>"},
        {"installation_type_selection", "<products/>"},
        {"component_selection", "<products/>"},
        {"set_pre_examine", "<examine ignore=\"true\"/>"},
        {"set_component_params", "<products/>"},
    };
    for (const auto& command : refused)
        EXPECT_EQ(ask(command.first, command.second), busy) << command.first;
    const std::string product = "<product id=\"moxel-example\" name=\"Moxel Example\" action=";
    EXPECT_THAT(ask("get_components_list"), HasSubstr(product + "\"install\""));
    EXPECT_THAT(ask("get_components_settings"), HasSubstr("<dizadizezeroz status=\"ok\">"));
    EXPECT_THAT(ask("get_pre_examine"), HasSubstr("<examine>"));
    // Idle time passes while the installation waits for its package.
    std::this_thread::sleep_for(1500ms);
    ASSERT_NE(ended.wait_for(0s), std::future_status::ready)
        << "the back end ended while the installation ran";
    testsupport::writeFile(downloadsFree, "");

    const std::string progress = finalProgress();
    EXPECT_NE(progress.find("status=\"completed\" percentage=\"100\""), std::string::npos) << progress;
    EXPECT_THAT(progress, HasSubstr(product + "\"up2date\""));
    EXPECT_THAT(ask("get_components_list"), HasSubstr(product + "\"up2date\""));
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
        [this](const std::string& command, const std::string& body) { return askAfterLoad(command, body); },
        server.url());
    Progress::setTermination(SIGINT);

    const std::string progress = finalProgress();
    EXPECT_NE(progress.find("status=\"failed\""), std::string::npos) << progress;
    EXPECT_EQ(backendEnd(), "interrupted by " + std::to_string(SIGINT));
}

// After an installation, a load that demands another installer starts its download; a stop while that
// waits for a silent source ends the back end as the installation ended, and the download with it: the
// status query still tells the installation's end.
TEST_F(WebBackendSandboxTest, AStopDuringTheInstallersDownloadAfterAnInstallationEndsIt) {
    const ShortDownloads shortDownloads({2, 500, 120, 120, 1L << 30});
    apttest::useLocalSystemRelease(systemRelease.path());
    testsupport::TempDir root;
    std::filesystem::copy(exampleSource, root.path(), std::filesystem::copy_options::recursive);
    testsupport::writeFile(
        root.file("demand.inf3"),
        "<vendors><exact_required_dizadizezeroz version=\"99.0.0\" binary_name=\"installer-new\" "
        "md5=\"" +
            std::string(32, '0') + "\"/><vendor><products/></vendor></vendors>\n");
    testservers::HttpServer server{root.path()};
    start(server.url(), 60s);
    walkToInstallation(
        [this](const std::string& command, const std::string& body) { return askAfterLoad(command, body); },
        server.url(), false);
    EXPECT_THAT(finalProgress(), HasSubstr("status=\"completed\""));
    server.setRules(R"({"/products.inf3": [{"file": "demand.inf3"}],
                        "/Moxel_Installer/installer-new": [{"silent": true}]})");
    const std::string preparing = declaration + "<dizadizezeroz status=\"prepare_self_upgrade\" />";
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            return ask("get_releases_list") == preparing &&
                   requested(server, "/Moxel_Installer/installer-new");
        },
        "the installer's download to hang", 60s))
        << testsupport::readFile(logDir.file("installer.log"));
    EXPECT_EQ(stopAndJoin(), "returned");
    const testsupport::Captured queried =
        testsupport::captureCommand(util::shell_quote(installer) + " --query-status 2>&1 </dev/null", 60s);
    EXPECT_THAT(queried.output, HasSubstr("finished."));
    EXPECT_THAT(queried.output, ::testing::Not(HasSubstr("Interrupted")));
}

// The cancel of the web wizard, a stop that reaches the running installation, while apt-get downloads the
// packages: the run takes back what it set up and its change is cancelled, and the progress tells of no
// steps left. While dpkg runs: the steps stay noted, which the progress says; the next run, a listing of the
// command line, does them first and tells so.
TEST_F(WebBackendSandboxTest, CancelDuringTheInstallationCancelsItOrLeavesItsStepsNoted) {
    apttest::useLocalSystemRelease(systemRelease.path());
    testservers::HttpServer server{exampleSource};
    const std::string webDeb =
        "/moxel-example/1.0.0/debian-12/dist/pool/main/moxel-example-web_1.0.0-1_all.deb";
    const std::string journal = "/var/cordavine/run-journal";
    const std::string dpkgHook = "/etc/dpkg/dpkg.cfg.d/moxel-test-hooks";
    // As the progress answers carry it: in a script string, each line ended by "<br>" and a line feed.
    const auto carried = [](const std::string& line) {
        const std::string quoted = util::js_string(line);
        return quoted.substr(1, quoted.size() - 2);
    };
    const std::string noted =
        carried("The steps left for moxel-example-1.0.0 stay noted in") + "&lt;br&gt;\\n" +
        carried("/var/cordavine/run-journal, and the next run of Moxel Installer does them first.");
    for (const bool inDpkg : {false, true}) {
        SCOPED_TRACE(inDpkg ? "dpkg" : "the download");
        if (inDpkg)
            testsupport::writeFile(dpkgHook, "pre-invoke=[ \"$DPKG_HOOK_ACTION\" != unpack ] || { touch "
                                             "/usr/local/zeq/reached; while [ ! -e /usr/local/zeq/go ]; do "
                                             "sleep 0.1; done; }\n");
        else
            server.setRules("{\"" + webDeb + "\": [{\"stall\": 300}]}");
        start(server.url(), 60s);
        walkToInstallation([this](const std::string& command,
                                  const std::string& body) { return askAfterLoad(command, body); },
                           server.url());
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                return inDpkg ? testsupport::exists("/usr/local/zeq/reached") : requested(server, webDeb);
            },
            inDpkg ? "dpkg to start" : "the web package's download to start", answerLimit));
        Progress::setTermination(SIGINT);
        if (inDpkg)
            testsupport::writeFile("/usr/local/zeq/go", "");
        std::string progress;
        EXPECT_TRUE(testsupport::waitUntil(
            [&] {
                progress += ask("get_progress_delta");
                return progress.find("status=\"failed\"") != std::string::npos;
            },
            "the installation to end", answerLimit))
            << progress;
        EXPECT_EQ(backendEnd(), "interrupted by " + std::to_string(SIGINT));
        backend.reset();
        Progress::reset();
        server.setRules("{}");
        std::remove(dpkgHook.c_str());
        EXPECT_EQ(progress.find(noted) != std::string::npos, inDpkg) << progress;
        EXPECT_EQ(testsupport::exists(journal), inDpkg);
        if (!inDpkg) {
            EXPECT_EQ(installedExamplePackages(), "");
            continue;
        }
        const testsupport::Captured listed =
            testsupport::captureCommand("cd / && " + util::shell_quote(installer) + " list --source " +
                                            util::shell_quote(server.url()) + " 2>&1 </dev/null",
                                        testsupport::installerRunLimit);
        EXPECT_EQ(listed.status, 0) << listed.output;
        EXPECT_THAT(listed.output,
                    HasSubstr("An earlier run of Moxel Installer was stopped before it finished\n"
                              "installing moxel-example-1.0.0."));
        EXPECT_EQ(installedExamplePackages(),
                  "moxel-example-core 1.0.0-1 ii \nmoxel-example-web 1.0.0-1 ii \n");
        EXPECT_FALSE(testsupport::exists(journal));
    }
}

// The browser's poll of the progress page through the wizard's web server, logged in with the one-time
// secret as the browser is: its replies, one a line, until one tells a product's end, or until the web
// server no longer answers.
std::string browserPolls(const std::string& secret, const std::string& cookies) {
    const std::string curl = "curl -s -m 60 -b " + cookies + " -c " + cookies +
                             " http://127.0.0.1:" + std::to_string(WebInterface::port);
    testsupport::runCommand(curl + "/ >/dev/null && " + curl + "/?secret=" + secret + " >/dev/null",
                            answerLimit);
    std::string polls;
    const auto ended = [&] {
        const testsupport::Captured poll =
            testsupport::captureCommand(curl + "/percentage.html", answerLimit);
        polls += poll.output + "\n";
        if (poll.status != 0)
            return true;
        return poll.output.find("\"status\": \"completed\"") != std::string::npos ||
               poll.output.find("\"status\": \"failed\"") != std::string::npos;
    };
    EXPECT_TRUE(testsupport::waitUntil(ended, "the poll to tell the installation's end", answerLimit))
        << polls;
    return polls;
}

// The web wizard run from a terminal as an administrator runs it: the installer started by a wrapper shell
// that is the terminal's foreground job, the installation started from the wizard, held in its download or
// in dpkg, then ended in each way the wizard can end. Ctrl-C to the whole group stops it: the web server
// stays for the browser, whose poll tells the failed end, and the steps left noted once dpkg began, and the
// terminal, the exit code and the status query say the same; a second Ctrl-C once the installation ended
// as stopped cuts short neither the taking back of what the run set up of apt nor its record. `installer
// stop` lets the installation run to its end, which the browser is shown, and the run ends as the success it
// is. With no browser to poll (its tab closed) and no request after the stop, each stop (Ctrl-C once, twice
// and SIGTERM besides, `installer stop`, the terminal closed) ends the run seconds after its installation
// ended, not at the idle time-out, saying so once; what the run set up of apt is taken back, and the status
// query tells the installation's own end, a failure that follows `installer stop` too. The web server killed:
// the installation goes on, and the run ends as its success, the server's end said as why the wizard closed.
// Killed before any installation, it is the run's failure, with nothing said of packages.
TEST_F(WebBackendSandboxTest, EachEndOfTheWizardEndsTheRunAsItsInstallationEnded) {
    testsupport::WizardPortLock portLock;
    apttest::useLocalSystemRelease(systemRelease.path());
    // The system's own lists, which every run fetches and keeps.
    ASSERT_EQ(0, packagetest::run("apt-get update -qq >/dev/null"));
    testservers::HttpServer server{exampleSource};
    const std::string secret = "endsendsendsendsendsendsendsends";
    const std::string dpkgHook = "/etc/dpkg/dpkg.cfg.d/moxel-test-hooks";
    const std::string noted =
        "The steps left for moxel-example-1.0.0 stay noted in\n/var/cordavine/run-journal, "
        "and the next run of Moxel Installer does them first.";
    // The poll's JSON escapes the line break.
    std::string notedAsPolled = noted;
    notedAsPolled.replace(notedAsPolled.find('\n'), 1, "\\u000A");
    const std::string installed = "moxel-example-core 1.0.0-1 ii \nmoxel-example-web 1.0.0-1 ii \n";
    const std::string webDeb =
        "/moxel-example/1.0.0/debian-12/dist/pool/main/moxel-example-web_1.0.0-1_all.deb";
    const std::string logFile = "/var/log/moxel/install/dizadizezeroz3.log";
    const std::string jobCancelled = "Background installation job was cancelled by user";
    enum End {
        ctrlC,
        ctrlCAgainAfterTheEnd,
        ctrlCInDownload,
        stopCommand,
        ctrlCUnpolled,
        stopsUnpolled,
        stopCommandUnpolled,
        stopThenDpkgFailsUnpolled,
        terminalClosed,
        serverKilled,
        serverKilledIdle
    };
    const struct {
        End end;
        const char* name;
        // The wrapper's: the terminal's shell dies of its closing.
        int code;
        // What the browser's poll tells last, "" when no browser polls.
        const char* polled;
        bool packages;
        std::vector<std::string> said;
        std::vector<std::string> queried;
    } cases[] = {
        {ctrlC,
         "Ctrl-C",
         2,
         "failed",
         false,
         {noted, "ERROR: Interrupted by user"},
         {"failed: Interrupted by user\n" + noted}},
        {ctrlCAgainAfterTheEnd,
         "Ctrl-C, again once the installation ended",
         2,
         "failed",
         false,
         {noted, "ERROR: Interrupted by user"},
         {"failed: Interrupted by user\n" + noted}},
        {ctrlCInDownload,
         "Ctrl-C in the download",
         2,
         "failed",
         false,
         {"ERROR: Interrupted by user"},
         {"failed: Interrupted by user"}},
        {stopCommand, "installer stop", 0, "completed", true, {}, {"finished."}},
        {ctrlCUnpolled,
         "Ctrl-C, no browser",
         2,
         "",
         false,
         {noted, "ERROR: Interrupted by user"},
         {"failed: Interrupted by user\n" + noted}},
        {stopsUnpolled,
         "Ctrl-C twice and SIGTERM, no browser",
         2,
         "",
         false,
         {noted, "ERROR: Interrupted by user"},
         {"failed: Interrupted by user\n" + noted}},
        {stopCommandUnpolled, "installer stop, no browser", 0, "", true, {}, {"finished."}},
        {stopThenDpkgFailsUnpolled,
         "installer stop, then dpkg fails, no browser",
         1,
         "",
         false,
         {"ERROR: An error occurred on attempt to install packages."},
         {"failed: An error occurred on attempt to install packages."}},
        {terminalClosed, "the terminal closed, no browser", 128 + SIGHUP, "", true, {}, {"finished."}},
        {serverKilled,
         "the web server killed",
         0,
         "",
         true,
         {"has ended (signal 9); the web interface has closed."},
         {"finished."}},
        {serverKilledIdle,
         "the web server killed before an installation",
         1,
         "",
         false,
         {"has ended (signal 9); the web interface has closed."},
         {"failed: The web interface's server"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing of a case before: the architecture that an installation registered goes too, so that each
        // run registers it and, stopped, takes it back.
        ASSERT_EQ(0, packagetest::run("dpkg --purge moxel-example-web moxel-example-core >/dev/null && "
                                      "rm -rf /var/cordavine/* /usr/local/zeq/* /root/.dizadizezeroz && "
                                      "{ dpkg --remove-architecture i386 2>/dev/null || true; }"));
        const bool inDownload = c.end == ctrlCInDownload;
        if (inDownload)
            server.setRules("{\"" + webDeb + "\": [{\"stall\": 300}]}");
        else
            testsupport::writeFile(dpkgHook, "pre-invoke=[ \"$DPKG_HOOK_ACTION\" != unpack ] || { touch "
                                             "/usr/local/zeq/reached; while [ ! -e /usr/local/zeq/go ]; do "
                                             "sleep 0.1; done; [ ! -e /usr/local/zeq/fail ]; }\n");
        if (c.end == stopThenDpkgFailsUnpolled)
            testsupport::writeFile("/usr/local/zeq/fail", "");
        const std::string aptBefore = apttest::aptState();
        testsupport::TempDir dir;
        const std::string command = "WEB_SECRET=" + secret + " " + util::shell_quote(installer) +
                                    " --web-interface --without-ssl --disable-browser --source " +
                                    util::shell_quote(server.url()) + " >" + dir.file("out") +
                                    " 2>&1 </dev/null";
        testsupport::ForkedChild wrapper([&](testsupport::ForkedChild&) {
            setsid();
            execl("/bin/bash", "bash", "-c", (command + "; exit $?").c_str(), static_cast<char*>(nullptr));
            return 127;
        });
        std::string socket;
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                glob_t found{};
                if (glob((socketDir.path() + "/moxel-webui-*/socket").c_str(), 0, nullptr, &found) == 0)
                    socket = found.gl_pathv[0];
                globfree(&found);
                return !socket.empty() &&
                       testsupport::readFile(dir.file("out")).find("Please visit") != std::string::npos;
            },
            "the wizard's address", answerLimit))
            << testsupport::readFile(dir.file("out"));
        // As the back end logged it last.
        const std::string log = testsupport::readFile(logFile);
        const size_t logged = log.rfind("web server PID: ");
        ASSERT_NE(logged, std::string::npos) << log;
        const pid_t webServerPid = std::atoi(log.c_str() + logged + 16);
        const std::vector<pid_t> started = testsupport::childrenOf(wrapper.pid());
        ASSERT_EQ(started.size(), 1u);
        const pid_t backEnd = started[0];
        if (c.end != serverKilledIdle) {
            walkToInstallation(
                [&](const std::string& name, const std::string& body) {
                    std::string answer;
                    EXPECT_TRUE(testsupport::waitUntil(
                        [&] {
                            answer = askAt(socket, request(name, body));
                            return answer != loading;
                        },
                        "the load from the source to end, asking " + name, answerLimit));
                    return answer;
                },
                server.url(), false);
            ASSERT_TRUE(testsupport::waitUntil(
                [&] {
                    return inDownload ? requested(server, webDeb)
                                      : testsupport::exists("/usr/local/zeq/reached");
                },
                inDownload ? "the web package's download to start" : "dpkg to start", answerLimit))
                << testsupport::readFile(dir.file("out"));
        }
        switch (c.end) {
        case ctrlC:
        case ctrlCAgainAfterTheEnd:
        case ctrlCInDownload:
        case ctrlCUnpolled:
            kill(-wrapper.pid(), SIGINT);
            break;
        case stopsUnpolled:
            kill(-wrapper.pid(), SIGINT);
            std::this_thread::sleep_for(500ms);
            kill(-wrapper.pid(), SIGINT);
            kill(backEnd, SIGTERM);
            break;
        case stopCommand:
        case stopCommandUnpolled:
        case stopThenDpkgFailsUnpolled:
            EXPECT_EQ(
                testsupport::captureCommand(util::shell_quote(installer) + " stop 2>&1", answerLimit).status,
                0);
            break;
        case terminalClosed:
            kill(-wrapper.pid(), SIGHUP);
            break;
        default:
            kill(webServerPid, SIGKILL);
        }
        testsupport::writeFile("/usr/local/zeq/go", "");
        if (c.end == ctrlCAgainAfterTheEnd) {
            EXPECT_TRUE(testsupport::waitUntil(
                [&] {
                    return testsupport::readFile(logFile).find(jobCancelled, log.size()) != std::string::npos;
                },
                "the installation to end as stopped", answerLimit));
            kill(-wrapper.pid(), SIGINT);
        }
        std::string polls;
        if (*c.polled)
            polls = browserPolls(secret, dir.file("cookies"));
        const int code = wrapper.wait(answerLimit);
        // Without a browser the back end is not held until its idle time-out.
        const bool backEndEnded = testsupport::waitUntil([&] { return !testsupport::isAlive(backEnd); },
                                                         "the back end to end", answerLimit);
        EXPECT_TRUE(backEndEnded);
        if (!backEndEnded)
            kill(backEnd, SIGKILL);
        std::remove(dpkgHook.c_str());
        server.setRules("{}");
        const std::string said = testsupport::readFile(dir.file("out"));
        EXPECT_EQ(code, c.code) << said;
        const bool stepsNoted = c.end == ctrlC || c.end == ctrlCAgainAfterTheEnd || c.end == ctrlCUnpolled ||
                                c.end == stopsUnpolled;
        if (*c.polled) {
            EXPECT_THAT(polls, HasSubstr(std::string("\"status\": \"") + c.polled + "\"")) << said;
            EXPECT_EQ(polls.find(notedAsPolled) != std::string::npos, stepsNoted) << polls;
        }
        EXPECT_EQ(testsupport::occurrences(said, noted), stepsNoted ? 1u : 0u) << said;
        for (const std::string& line : c.said)
            EXPECT_THAT(said, HasSubstr(line));
        EXPECT_THAT(said, ::testing::Not(HasSubstr("Not all packages were installed")));
        if (c.end != serverKilled && c.end != serverKilledIdle) {
            EXPECT_THAT(said, ::testing::Not(HasSubstr("has ended")));
        }
        EXPECT_EQ(testsupport::exists("/var/cordavine/run-journal"), stepsNoted);
        EXPECT_EQ(installedExamplePackages(), c.packages ? installed : "");
        // What the run set up of apt is taken back, whatever stops come meanwhile.
        if (!c.packages) {
            EXPECT_EQ(apttest::aptState(), aptBefore);
        }
        const testsupport::Captured queried = testsupport::captureCommand(
            util::shell_quote(installer) + " --query-status 2>&1 </dev/null", answerLimit);
        for (const std::string& line : c.queried)
            EXPECT_THAT(queried.output, HasSubstr(line));
        EXPECT_EQ(queried.output.find(noted) != std::string::npos, stepsNoted) << queried.output;
        EXPECT_THAT(queried.output, ::testing::Not(HasSubstr("Not all packages were installed")));
    }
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
