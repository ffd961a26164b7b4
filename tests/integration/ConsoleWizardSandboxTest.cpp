// The console wizard's page loop on the example source served on 127.0.0.1, with dialogs that answer
// from a script and record which dialogs the loop ran.

#include "common/runtime/Lock.h"
#include "common/runtime/error.h"
#include "common/runtime/util.h"
#include "installer/catalogue/BuildManager.h"
#include "installer/catalogue/Release.h"
#include "installer/console/DlgAdvSettings.h"
#include "installer/console/DlgComponents.h"
#include "installer/console/DlgHello.h"
#include "installer/console/DlgInstTypes.h"
#include "installer/console/DlgMaker.h"
#include "installer/console/DlgMessage.h"
#include "installer/console/DlgOptions.h"
#include "installer/console/DlgPackages.h"
#include "installer/console/DlgPrompt.h"
#include "installer/console/DlgReleases.h"
#include "installer/console/DlgYesNo.h"
#include "installer/driver/ConsoleWizard.h"
#include "installer/settings/FeedbackFlags.h"
#include "installer/settings/Options.h"
#include "installer/settings/SourceUrl.h"
#include "tests/fixtures/servers/LocalServers.h"
#include "tests/installer/console/ConsoleTestSupport.h"
#include "tests/installer/fetch/DownloadTestSupport.h"
#include "tests/integration/AptTestSupport.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/Deadline.h"
#include "tests/support/DebugLog.h"
#include "tests/support/Golden.h"
#include "tests/support/Occurrences.h"
#include "tests/support/ReportReceiver.h"
#include "tests/support/TempDir.h"
#include "tests/support/Terminal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::exampleSource;
using testsupport::installer;

// The results the dialogs give, in the order they run, and the kinds of the dialogs that ran.
class Script {
public:
    explicit Script(std::vector<int> results) : results(std::move(results)) {}

    int next(const std::string& kind) {
        ran.push_back(kind);
        // A run beyond the script quits, so that the loop ends and the record shows it.
        return position < results.size() ? results[position++] : Dialog::QUIT;
    }

    std::vector<std::string> ran;

private:
    std::vector<int> results;
    size_t position = 0;
};

template <typename Base> class Scripted : public Base {
public:
    template <typename... Args>
    Scripted(Script& script, const char* kind, Args&&... args)
        : Base(std::forward<Args>(args)...), script(script), kind(kind) {}

    int run() override { return script.next(kind); }

private:
    Script& script;
    const char* kind;
};

// Going forward takes every release of the catalogue.
class ScriptedReleases : public Scripted<DlgReleases> {
public:
    using Scripted<DlgReleases>::Scripted;

    int run() override {
        const int result = Scripted<DlgReleases>::run();
        if (result == Dialog::NEXT)
            for (const boost::shared_ptr<Release>& release : catalogue->getReleases(true))
                release->_selected = true;
        return result;
    }
};

// Going forward from the installation types asks for the components page of every product.
class ScriptedInstTypes : public Scripted<DlgInstTypes> {
public:
    using Scripted<DlgInstTypes>::Scripted;

    int run() override {
        const int result = Scripted<DlgInstTypes>::run();
        customize = result == Dialog::NEXT;
        return result;
    }
};

class RecordingDlgMaker : public DlgMaker {
public:
    explicit RecordingDlgMaker(Script& script) : script(script) {}

    std::unique_ptr<DlgHello> hello() override { return make<DlgHello>("hello"); }
    std::unique_ptr<DlgAdvSettings> advSettings(const std::string& source, const std::string& target,
                                                const DlgAdvSettings::Proxy& proxy) override {
        return make<DlgAdvSettings>("settings", source, target, proxy);
    }
    std::unique_ptr<DlgReleases> releases(BuildManager* catalogue, Repository* repository, bool) override {
        return std::make_unique<ScriptedReleases>(script, "releases", catalogue, repository);
    }
    std::unique_ptr<DlgInstTypes> instTypes(BuildManager* catalogue, ComponentManager* manager) override {
        return std::make_unique<ScriptedInstTypes>(script, "instTypes", catalogue, manager);
    }
    std::unique_ptr<DlgComponents> components(ComponentManager* manager, BuildManager*) override {
        return make<DlgComponents>("components", manager);
    }
    std::unique_ptr<DlgOptions> options(ParamManager* params, Repository* repository) override {
        return make<DlgOptions>("options", params, repository);
    }
    std::unique_ptr<DlgPackages> packages(const cpkgs_t* packages, Repository* repository) override {
        return make<DlgPackages>("packages", packages, repository);
    }
    std::unique_ptr<DlgYesNo> yesNoDefaultYes(const std::string& text) override {
        return make<DlgYesNo>("yes?", text, true);
    }
    std::unique_ptr<DlgYesNo> yesNoDefaultNo(const std::string& text) override {
        return make<DlgYesNo>("no?", text, false);
    }
    std::unique_ptr<DlgMessage> message(const std::string& text) override {
        return make<DlgMessage>("message", text);
    }
    std::unique_ptr<DlgPrompt> prompt(const std::string& text, const std::string& defaultAnswer) override {
        return make<DlgPrompt>("prompt", text, defaultAnswer);
    }

private:
    template <typename Base, typename... Args> std::unique_ptr<Base> make(const char* kind, Args&&... args) {
        return std::make_unique<Scripted<Base>>(script, kind, std::forward<Args>(args)...);
    }

    Script& script;
};

class ConsoleWizardSandboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::openDebugLog(logs.file("installer.log"));
        apttest::useLocalSystemRelease(systemRelease.path());
        Options::instance().source = SourceUrl(server.url());
    }

    static void setHostName(const std::string& name) { ASSERT_EQ(sethostname(name.c_str(), name.size()), 0); }

    testsupport::TempDir logs;
    testsupport::TempDir systemRelease;
    testservers::HttpServer server{exampleSource};
};

// Every page forward, back, quit and shown again; the page loop passes the pages with nothing to show
// (the component tree when the releases did not change, the settings of a build without settings) in
// the direction of travel. One walk per page, each ending with a quit on that page.
TEST_F(ConsoleWizardSandboxTest, PagesMoveByTheResultsOfTheirDialogs) {
    constexpr int F = Dialog::NEXT, B = Dialog::BACK, Q = Dialog::QUIT, Y = Dialog::YES, N = Dialog::NO;
    struct Case {
        const char* what;
        const char* hostName;
        std::vector<int> results;
        std::vector<std::string> ran;
    };
    const Case cases[] = {
        {"welcome", "localhost", {N, Q}, {"hello", "hello"}},
        {"releases", "localhost", {F, N, B, F, Q}, {"hello", "releases", "releases", "hello", "releases"}},
        {"installation types, back over the unchanged tree",
         "localhost",
         {F, F, Y, B, F, Q},
         {"hello", "releases", "instTypes", "instTypes", "releases", "instTypes"}},
        {"components, back to the releases and forward without a rebuild",
         "localhost",
         {F, F, F, N, B, B, F, F, Q},
         {"hello", "releases", "instTypes", "components", "components", "instTypes", "releases", "instTypes",
          "components"}},
        {"packages, back over the settings",
         "localhost",
         {F, F, F, F, N, B, F, Q},
         {"hello", "releases", "instTypes", "components", "packages", "packages", "components", "packages"}},
        {"host name refused, stop", "moxeltest-unknown.invalid", {F, N}, {"hello", "no?"}},
        {"host name refused, go on", "moxeltest-unknown.invalid", {F, Y, Q}, {"hello", "no?", "releases"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setHostName(c.hostName);
        Script script(c.results);
        RecordingDlgMaker maker(script);
        driver::ConsoleWizard(maker, Options::instance()).run();
        EXPECT_EQ(script.ran, c.ran);
    }
}

// The wizard with its console dialogs, error reports asked for and received by a local HTTPS server.
class ConsoleWizardReportSandboxTest : public ConsoleWizardSandboxTest {
protected:
    void SetUp() override {
        ConsoleWizardSandboxTest::SetUp();
        std::remove("/var/cordavine/feedback-enabled");
        std::remove("/var/cordavine/feedback-disabled");
        setFeedbackRequired(true);
    }
    void TearDown() override { setFeedbackRequired(false); }

    const testsupport::ReportReceiver receiver;
};

// Input that ends at a prompt ends the wizard with the error of lost input, reported as a failure of
// the installer.
TEST_F(ConsoleWizardReportSandboxTest, LostInputIsAReportedFailure) {
    setHostName("localhost");
    const std::unique_ptr<DlgMaker> maker = DlgMaker::create();
    error lost;
    {
        consoletest::Console console;
        try {
            driver::ConsoleWizard(*maker, Options::instance()).run();
        } catch (const error& e) {
            lost = e;
        }
    }
    EXPECT_EQ(lost.getText(), "You have just finished your session by pressing Ctrl + D.\n");
    EXPECT_EQ(lost.getClass(), error::system);
    // Nothing was being installed: the closing is that of a run that changed nothing.
    EXPECT_EQ(lost.getReport(),
              lost.getText() + "\nVisit https://support.moxel.example/ to search for a solution.");
    const std::vector<std::string> received = receiver.reports(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_NE(received[0].find("<component>installer</component>"), std::string::npos) << received[0];
    EXPECT_NE(received[0].find("by pressing Ctrl + D."), std::string::npos) << received[0];
}

// The installer without arguments on a terminal, its source named by root's rc file, answered key by
// key as an administrator would.
class ConsoleWizardTerminalSandboxTest : public ConsoleWizardSandboxTest {
protected:
    void SetUp() override {
        ConsoleWizardSandboxTest::SetUp();
        setHostName("localhost");
        testsupport::writeFile("/root/.dizadizezerozrc", "SOURCE=" + server.url() + "\n");
    }

    // The visible screen once it shows the text, for at most a minute.
    static std::string waitFor(testsupport::Terminal& terminal, const std::string& text) {
        return terminal.waitFor(text, 1200, false);
    }

    // Waits until the screen shows `shown`, then types the answer and Enter.
    static void answer(testsupport::Terminal& terminal, const std::string& shown, const std::string& keys) {
        const std::string screen = waitFor(terminal, shown);
        ASSERT_NE(screen.find(shown), std::string::npos) << screen;
        terminal.sendKeys("-l " + util::shell_quote(keys));
        terminal.sendKeys("Enter");
    }

    // The installer with the arguments, in a terminal of 120 columns and 40 lines unless told.
    void start(testsupport::Terminal& terminal, const std::string& arguments = "", int columns = 120,
               int lines = 40) const {
        // Ctrl-C reaches the shell too, which stays to tell the installer's exit status.
        ASSERT_EQ(terminal.run("trap : INT; cd / && " + util::shell_quote(installer) + " " + arguments +
                                   "; echo EXIT:$?; exec sleep 600",
                               columns, lines),
                  0);
    }

    // Serves, as the wizard's source, a copy of the example source in `copy` whose `file` the sed
    // command `edit` changed.
    static std::unique_ptr<testservers::HttpServer>
    serveEditedExample(const testsupport::TempDir& copy, const std::string& file, const std::string& edit) {
        EXPECT_EQ(packagetest::run("cp -a " + util::shell_quote(exampleSource + "/.") + " " +
                                   util::shell_quote(copy.path()) + " && sed -i " + util::shell_quote(edit) +
                                   " " + util::shell_quote(copy.file(file))),
                  0);
        auto served = std::make_unique<testservers::HttpServer>(copy.path());
        testsupport::writeFile("/root/.dizadizezerozrc", "SOURCE=" + served->url() + "\n");
        return served;
    }

    // The next run asks the feedback question again.
    static void forgetFeedbackChoice() {
        std::remove("/var/cordavine/feedback-enabled");
        std::remove("/var/cordavine/feedback-disabled");
    }

    // The visible screen of a page once its prompt shows, to compare with a golden screen.
    static std::string pageAt(testsupport::Terminal& terminal, const std::string& prompt) {
        const std::string screen = waitFor(terminal, prompt);
        EXPECT_NE(screen.find(prompt), std::string::npos) << screen;
        return screen;
    }

    static std::string installed() {
        testsupport::TempDir dir;
        packagetest::run("dpkg-query -W -f='${Package} ${db:Status-Abbrev}\\n' 'moxel-example-*' >" +
                         dir.file("state") + " 2>/dev/null");
        return testsupport::readFile(dir.file("state"));
    }

    // What a run that installs nothing leaves as it found it: dpkg's foreign architectures, and apt's
    // lists of the example source.
    static std::string aptState() {
        testsupport::TempDir dir;
        packagetest::run(
            "{ dpkg --print-foreign-architectures; ls /var/lib/apt/lists | grep _moxel-example_; } >" +
            dir.file("state"));
        return testsupport::readFile(dir.file("state"));
    }

    static std::string exitOf(testsupport::Terminal& terminal) {
        const std::string screen = terminal.waitFor("EXIT:", 2400);
        const size_t at = screen.find("EXIT:");
        return at == std::string::npos ? screen : screen.substr(at, screen.find('\n', at) - at);
    }

    const std::string applied = "The changes were applied successfully.";
};

using Answers = std::vector<std::pair<std::string, std::string>>;

// The answers of a first installation up to the components page.
const Answers toComponents = {
    {"[F/q]: ", "F"},
    {"[F/b/q/s/1]: ", "1"},
    {"(*) Moxel Example Sample", "F"},
    {"[Y/n]: ", "n"},
    {"Select the installation type for Moxel Example", "3"},
    {"(*) Custom", "F"},
};

// The answers of a first installation of the testing release (start with --tier testing) up to its
// settings.
const Answers toSettings = {
    {"[F/q]: ", "F"},
    {"[F/b/q/s/1]: ", "1"},
    {"(*) Moxel Example Sample (testing)", "F"},
    {"[Y/n]: ", "n"},
    {"Select the installation type for Moxel Example", "2"},
    {"(*) Full", "F"},
    {"Select an action [F/b/q]: ", "N"},
};

// First an installation with both components, the package list looked at in the pager; then a second
// walk that removes the web component.
TEST_F(ConsoleWizardTerminalSandboxTest, InstallsThenRemovesAComponent) {
    {
        testsupport::Terminal terminal;
        start(terminal);
        for (const auto& step : toComponents)
            answer(terminal, step.first, step.second);
        answer(terminal, "1 of 2 components selected", "2");
        // Leaving out the core would leave out what needs it: the question names it.
        answer(terminal, "2 of 2 components selected", "1");
        const std::string question = waitFor(terminal, "[Y/n]: ");
        EXPECT_NE(question.find("following components: web\n"), std::string::npos) << question;
        terminal.sendKeys("-l n");
        terminal.sendKeys("Enter");
        answer(terminal, "2 of 2 components selected", "F");
        answer(terminal, "There are 2 packages required", "S");
        const std::string pager =
            waitFor(terminal, "Use arrow keys for navigation and 'q' to return to installer");
        EXPECT_NE(
            pager.find("  1. [I] moxel-example-core-1.0.0-1.all\n  2. [I] moxel-example-web-1.0.0-1.all\n"),
            std::string::npos)
            << pager;
        terminal.sendKeys("q");
        answer(terminal, "Select an action [F/b/q/s]: \n", "F");
        EXPECT_EQ(exitOf(terminal), "EXIT:0");
        EXPECT_NE(terminal.screen().find(applied), std::string::npos) << terminal.screen();
    }
    EXPECT_EQ(installed(), "moxel-example-core ii \nmoxel-example-web ii \n");

    // The run that adds and removes components, at 80 columns and 24 lines.
    testsupport::Terminal terminal;
    start(terminal, "", 80, 24);
    answer(terminal, "[F/q]: ", "F");
    // Back from the first page shown goes to the releases page, which the run passed unseen.
    answer(terminal, "[=] Moxel example web pages", "B");
    answer(terminal, "Select the products to install and their versions", "F");
    answer(terminal, "[=] Moxel example web pages", "2");
    waitFor(terminal, "[X] Moxel example web pages");
    const std::string components = pageAt(terminal, "[F/b/q/a/d/1-2]: ");
    EXPECT_EQ(components, testsupport::golden("console", "wizard-components-add-remove.txt", components));
    terminal.sendKeys("F Enter");
    const std::string packages = pageAt(terminal, "Select an action [F/b/q/s]: ");
    EXPECT_EQ(packages, testsupport::golden("console", "wizard-packages-removal.txt", packages));
    terminal.sendKeys("F Enter");
    EXPECT_EQ(exitOf(terminal), "EXIT:0");
    const std::string run = terminal.screen();
    EXPECT_NE(run.find("\nInstalling packages\n"), std::string::npos) << run;
    EXPECT_EQ(installed(), "moxel-example-core ii \n");
}

// Ctrl-C on a page, or at a text or password prompt, ends the run as cancelled: nothing installed, the
// package manager's configuration of the run taken back (the architecture it registered and the lists it
// fetched among it), options.ini as it was, the settings given on the way not saved, the instance lock free,
// and the status query tells so.
TEST_F(ConsoleWizardTerminalSandboxTest, CtrlCOnEveryPageEndsTheRunCleanly) {
    Answers walk = toComponents;
    walk.push_back({"1 of 2 components selected", "F"});
    const auto first = [&walk](size_t count) { return Answers(walk.begin(), walk.begin() + count); };
    Answers toPassword = toSettings;
    toPassword.push_back({"Site title [Moxel example]: ", ""});
    Answers pastSettings = toPassword;
    for (const auto& step : Answers{{"Statistics password [*************]: ", "S3cret-given"},
                                    {"Retype password: ", "S3cret-given"},
                                    {"Compress the pages [no]: ", "y"},
                                    {"Select a number [1-2]: ", "2"},
                                    {"Port [8080]: ", "8081"},
                                    {"Select an action [F/r]: ", "N"}})
        pastSettings.push_back(step);
    const std::string optionsIni = "/root/.dizadizezeroz/options.ini";
    const std::string savedBefore = "[other-product]\nkept=\"yes\"\n\n\n\n";
    struct Case {
        const char* page;
        std::string arguments;
        Answers answers;
        std::string shown;
    };
    const Case cases[] = {
        {"welcome", "", {}, "[F/q]: "},
        {"releases", "", first(1), "[F/b/q/s/1]: "},
        {"installation types", "", first(4), "Select the installation type for Moxel Example"},
        {"components", "", first(toComponents.size()), "Main components list for Moxel Example"},
        {"packages", "", first(toComponents.size() + 1), "Preparing Your System for Product Installation"},
        {"text prompt of the settings", "--tier testing", toSettings, "Site title [Moxel example]: "},
        {"password prompt of the settings", "--tier testing", toPassword,
         "Statistics password [*************]: "},
        {"page after the settings", "--tier testing", pastSettings, "Select an action [F/b/q/s]: "},
    };
    const std::string interrupted =
        "\nMoxel Installer is not running.\n\nDizadizezeroz failed: Interrupted by user\n\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        forgetFeedbackChoice();
        const std::string aptBefore = aptState();
        ASSERT_EQ(0, packagetest::run("mkdir -p /root/.dizadizezeroz"));
        testsupport::writeFile(optionsIni, savedBefore);
        testsupport::Terminal terminal;
        start(terminal, c.arguments);
        for (const auto& step : c.answers)
            answer(terminal, step.first, step.second);
        const std::string screen = waitFor(terminal, c.shown);
        ASSERT_NE(screen.find(c.shown), std::string::npos) << screen;
        terminal.sendKeys("C-c");
        EXPECT_EQ(exitOf(terminal), "EXIT:2");
        EXPECT_EQ(installed(), "");
        EXPECT_EQ(testsupport::readFile(optionsIni), savedBefore);
        EXPECT_EQ(Lock::test(0), 0);
        EXPECT_EQ(testsupport::readFile("/etc/apt/sources.list.d/system.list").empty(), false);
        testsupport::TempDir dir;
        packagetest::run("ls /etc/apt/sources.list.d >" + dir.file("lists"));
        EXPECT_EQ(testsupport::readFile(dir.file("lists")), "system.list\n");
        EXPECT_EQ(aptState(), aptBefore);
        // Asked afterwards, the status query tells how the run ended.
        testsupport::Terminal query;
        start(query, "--query-status");
        EXPECT_EQ(exitOf(query), "EXIT:0");
        const std::string status = query.screen();
        EXPECT_EQ(status.substr(0, interrupted.size()), interrupted) << status;
    }
}

// The cancel key, q or Q, on the settings page or the packages page ends the run as a success that changed
// nothing: options.ini stays byte for byte, its mode too, whether it holds the values an installation of the
// release left or only another product's section, as written by hand; also once new values were given,
// and once the walk went back from them to another release. Ctrl-D there leaves it so as well.
TEST_F(ConsoleWizardTerminalSandboxTest, CancelKeyLeavesTheSavedSettingsAsTheyWere) {
    const std::string optionsIni = "/root/.dizadizezeroz/options.ini";
    const std::string installedValues =
        "[moxel-example]\nsite_title=\"Production site\"\nstats_password=\"Prod-stats-77\"\n\n\n\n";
    const std::string otherProduct = "[other-product]\nkept=\"yes\"\n";
    const Answers toSettingsPage(toSettings.begin(), toSettings.end() - 1);
    // Every setting asked; an empty password keeps the one shown, and is not asked again.
    const auto settingsGiven = [](const std::string& siteTitle, const std::string& title,
                                  const std::string& password) {
        Answers given = {{"Select an action [F/b/q]: ", "F"},
                         {"Site title [" + siteTitle + "]: ", title},
                         {"Statistics password [*************]: ", password}};
        if (!password.empty())
            given.push_back({"Retype password: ", password});
        for (const auto& step : Answers{{"Compress the pages [no]: ", ""},
                                        {"Select a number [1-2]: ", ""},
                                        {"Port [8080]: ", ""},
                                        {"Select an action [F/r]: ", "F"}})
            given.push_back(step);
        return given;
    };
    const auto walk = [](std::initializer_list<Answers> parts) {
        Answers all;
        for (const Answers& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    const Answers newValues = settingsGiven("Production site", "Trial site", "Trial-stats-88");
    // The testing release's values given, then back to the releases for the stable one.
    const Answers otherRelease = walk({{{"[F/q]: ", "F"},
                                        {"[F/b/q/s/1-2]: ", "2"},
                                        {"(*) Moxel Example Sample (testing)", "F"},
                                        {"[Y/n]: ", "n"},
                                        {"Select the installation type for Moxel Example", "2"},
                                        {"(*) Full", "F"}},
                                       newValues,
                                       {{"Select an action [F/b/q/s]: ", "B"},
                                        {"Select an action [F/r/b/q]: ", "B"},
                                        {"Select the installation type for Moxel Example", "B"},
                                        {"[F/b/q/s/1-2]: ", "1"},
                                        {"(*) Moxel Example Sample (stable)", "F"}}});
    struct Case {
        const char* what;
        std::string arguments;
        std::string saved;
        mode_t mode;
        Answers answers;
        // Ctrl-D once the packages page shows, after the answers.
        bool lostInput;
    };
    const Case cases[] = {
        {"q on the settings page", "--tier testing", otherProduct, 0640,
         walk({toSettingsPage, {{"Select an action [F/b/q]: ", "q"}}}), false},
        {"Q on the settings page", "--tier testing", installedValues, 0600,
         walk({toSettingsPage, {{"Select an action [F/b/q]: ", "Q"}}}), false},
        {"q on the packages page after new values", "--tier testing", installedValues, 0600,
         walk({toSettingsPage, newValues, {{"Select an action [F/b/q/s]: ", "q"}}}), false},
        {"Q on the packages page", "--tier testing", otherProduct, 0640,
         walk({toSettingsPage,
               settingsGiven("Moxel example", "", ""),
               {{"Select an action [F/b/q/s]: ", "Q"}}}),
         false},
        {"Ctrl-D on the packages page after new values", "--tier testing", installedValues, 0600,
         walk({toSettingsPage, newValues}), true},
        {"Q after going back to other releases", "--tier stable,testing", installedValues, 0600,
         walk({otherRelease, {{"Select the installation type for Moxel Example", "Q"}}}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        forgetFeedbackChoice();
        ASSERT_EQ(0, packagetest::run("mkdir -p /root/.dizadizezeroz"));
        testsupport::writeFile(optionsIni, c.saved);
        ASSERT_EQ(chmod(optionsIni.c_str(), c.mode), 0);
        const std::string before = testsupport::modeAndBytes(optionsIni);
        testsupport::Terminal terminal;
        start(terminal, c.arguments);
        for (const auto& step : c.answers)
            answer(terminal, step.first, step.second);
        if (c.lostInput) {
            waitFor(terminal, "Select an action [F/b/q/s]: ");
            terminal.sendKeys("C-d");
        }
        EXPECT_EQ(exitOf(terminal), c.lostInput ? "EXIT:1" : "EXIT:0") << terminal.screen();
        EXPECT_EQ(testsupport::modeAndBytes(optionsIni), before);
        EXPECT_EQ(installed(), "");
    }
}

// Ctrl-C while apt-get downloads the packages of both components: the run takes back what it set up and its
// change is cancelled; the next run starts afresh, at the welcome page. Ctrl-C while dpkg runs leaves the
// steps noted, which the run says; the next run does them first, and what it tells of them stays on the
// screen until Enter is pressed. Ctrl-C at its welcome page then says that the steps were done; Ctrl-D at the
// notice ends the run as lost input, with nothing said of packages, which are all installed; Ctrl-C there
// ends it as stopped, the notice said once.
TEST_F(ConsoleWizardTerminalSandboxTest, CtrlCDuringTheInstallationCancelsItOrLeavesItsStepsNoted) {
    const std::string webDeb =
        "/moxel-example/1.0.0/debian-12/dist/pool/main/moxel-example-web_1.0.0-1_all.deb";
    const std::string journal = "/var/cordavine/run-journal";
    const std::string noted =
        "The steps left for moxel-example-1.0.0 stay noted in\n/var/cordavine/run-journal, "
        "and the next run of Moxel Installer does them first.";
    const std::string found = "An earlier run of Moxel Installer was stopped before it finished\n"
                              "installing moxel-example-1.0.0.";
    const std::string done =
        "The steps that an earlier run of Moxel Installer\nleft for moxel-example-1.0.0 are done.";
    const std::string dpkgHook = "/etc/dpkg/dpkg.cfg.d/moxel-test-hooks";
    Answers walk = toComponents;
    walk.push_back({"1 of 2 components selected", "2"});
    walk.push_back({"2 of 2 components selected", "F"});
    walk.push_back({"Select an action [F/b/q/s]: ", "F"});
    // The key given at the notice of the steps done; Enter goes on to the welcome page.
    const struct {
        const char* moment;
        bool inDpkg;
        const char* atNotice;
    } cases[] = {{"the download", false, "Enter"},
                 {"dpkg", true, "Enter"},
                 {"dpkg, Ctrl-D at the notice", true, "C-d"},
                 {"dpkg, Ctrl-C at the notice", true, "C-c"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.moment);
        const bool inDpkg = c.inDpkg;
        forgetFeedbackChoice();
        // What the case before installed goes, with the patch it applied.
        ASSERT_EQ(0, packagetest::run("dpkg --purge moxel-example-web moxel-example-core >/dev/null 2>&1 && "
                                      "rm -rf /opt/moxel-example /root/.dizadizezeroz /var/cordavine/*"));
        const std::string aptBefore = aptState();
        if (inDpkg) {
            testsupport::writeFile(dpkgHook, "pre-invoke=[ \"$DPKG_HOOK_ACTION\" != unpack ] || { touch "
                                             "/usr/local/zeq/reached; while [ ! -e /usr/local/zeq/go ]; do "
                                             "sleep 0.1; done; }\n");
        } else {
            server.setRules("{\"" + webDeb + "\": [{\"stall\": 300}]}");
        }
        {
            testsupport::Terminal terminal;
            start(terminal);
            for (const auto& step : walk)
                answer(terminal, step.first, step.second);
            ASSERT_TRUE(testsupport::waitUntil(
                [&] {
                    return inDpkg ? testsupport::exists("/usr/local/zeq/reached")
                                  : downloadtest::requestsFor(server, webDeb) > 0;
                },
                inDpkg ? "dpkg to start" : "the web package's download to start", std::chrono::minutes(2)));
            terminal.sendKeys("C-c");
            if (inDpkg)
                testsupport::writeFile("/usr/local/zeq/go", "");
            EXPECT_EQ(exitOf(terminal), "EXIT:2");
            const std::string screen = terminal.screen();
            EXPECT_EQ(screen.find(noted) != std::string::npos, inDpkg) << screen;
        }
        server.setRules("{}");
        std::remove(dpkgHook.c_str());
        EXPECT_EQ(testsupport::exists(journal), inDpkg);
        if (!inDpkg) {
            EXPECT_EQ(installed(), "");
            EXPECT_EQ(aptState(), aptBefore);
        }

        testsupport::Terminal next;
        start(next);
        if (inDpkg) {
            const std::string told = next.waitFor("(press Enter to continue)", 2400, false);
            EXPECT_NE(told.find(done + "\n(press Enter to continue)"), std::string::npos) << told;
            EXPECT_NE(next.screen().find(found), std::string::npos) << next.screen();
            next.sendKeys(c.atNotice);
        }
        const std::string key = c.atNotice;
        if (key == "C-d") {
            EXPECT_EQ(exitOf(next), "EXIT:1");
            const std::string ended = next.screen();
            EXPECT_NE(
                ended.find("\nERROR: You have just finished your session by pressing Ctrl + D.\n\nVisit "
                           "https://support.moxel.example/ to search for a solution.\n"),
                std::string::npos)
                << ended;
            EXPECT_EQ(ended.find("Not all packages were installed."), std::string::npos) << ended;
        } else if (key == "C-c") {
            // The notice on the screen is not said again.
            EXPECT_EQ(exitOf(next), "EXIT:2");
            const std::string ended = next.screen(false);
            EXPECT_EQ(testsupport::occurrences(ended, done), 1u) << ended;
            EXPECT_EQ(ended.find("Not all packages were installed."), std::string::npos) << ended;
        } else {
            const std::string welcome = waitFor(next, "[F/q]: ");
            EXPECT_EQ(welcome.find("earlier run"), std::string::npos) << welcome;
            next.sendKeys("C-c");
            EXPECT_EQ(exitOf(next), "EXIT:2");
            const std::string ended = next.screen(false);
            EXPECT_EQ(ended.find(done + "\n") != std::string::npos, inDpkg) << ended;
        }
        EXPECT_EQ(installed(), inDpkg ? "moxel-example-core ii \nmoxel-example-web ii \n" : "");
        EXPECT_FALSE(testsupport::exists(journal));
        std::remove("/usr/local/zeq/reached");
        std::remove("/usr/local/zeq/go");
    }
}

// Going back to the releases page takes the run's repository configuration back, once: the files the
// administrator had are the same afterwards whatever comes next, or hold what the installation kept.
TEST_F(ConsoleWizardTerminalSandboxTest, RepositoryFilesSurviveGoingBackToTheReleases) {
    const std::string list = "/etc/apt/sources.list.d/moxel.list";
    const std::string keyRing = "/etc/apt/trusted.gpg";
    const std::string keyRingCopy = "/etc/apt/trusted.gpg~";
    struct Case {
        const char* what;
        Answers afterGoingBack;
        bool installs;
    };
    const Case cases[] = {
        {"quit", {{"[F/b/q/s/1-2]: ", "Q"}}, false},
        {"other releases",
         {{"[F/b/q/s/1-2]: ", "2"}, {"(*) Moxel Example Sample (testing)", "F"}, {"for Moxel Example", "Q"}},
         false},
        {"continue",
         {{"[F/b/q/s/1-2]: ", "F"},
          {"Select the installation type for Moxel Example", "F"},
          {"Select an action [F/b/q/s]: ", "F"}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        forgetFeedbackChoice();
        testsupport::writeFile(list, "## The administrator's own list\n");
        ASSERT_EQ(packagetest::run("gpg --dearmor <" + apttest::fixtures +
                                   "/source/keys/moxeltest-repo.asc >" + keyRing + " && cp " + keyRing + " " +
                                   util::shell_quote(keyRingCopy)),
                  0);
        const std::string ringBefore = testsupport::readFile(keyRing);
        const std::string aptBefore = aptState();
        {
            testsupport::Terminal terminal;
            start(terminal, "--tier stable,testing", 80, 24);
            answer(terminal, "[F/q]: ", "F");
            answer(terminal, "[F/b/q/s/1-2]: ", "1");
            answer(terminal, "(*) Moxel Example Sample (stable)", "F");
            answer(terminal, "[Y/n]: ", "n");
            answer(terminal, "Select the installation type for Moxel Example", "B");
            waitFor(terminal, "Select the products to install and their versions");
            for (const auto& step : c.afterGoingBack) {
                if (step.first == "Select an action [F/b/q/s]: ") {
                    const std::string packages = pageAt(terminal, step.first);
                    EXPECT_EQ(packages, testsupport::golden("console", "wizard-packages-one.txt", packages));
                }
                answer(terminal, step.first, step.second);
            }
            EXPECT_EQ(exitOf(terminal), "EXIT:0");
        }
        EXPECT_EQ(testsupport::readFile(list), "## The administrator's own list\n");
        testsupport::TempDir home;
        ASSERT_EQ(packagetest::run("chmod 700 " + home.path() + " && gpg --homedir " + home.path() +
                                   " --no-default-keyring --keyring " + keyRing + " --list-keys >" +
                                   home.file("keys") + " 2>/dev/null"),
                  0);
        const std::string keys = testsupport::readFile(home.file("keys"));
        EXPECT_NE(keys.find("Moxel Test Repository"), std::string::npos) << keys;
        if (c.installs) {
            EXPECT_NE(keys.find("Moxel Example Repository"), std::string::npos) << keys;
            EXPECT_EQ(installed(), "moxel-example-core ii \n");
        } else {
            EXPECT_EQ(testsupport::readFile(keyRing), ringBefore);
            EXPECT_EQ(testsupport::readFile(keyRingCopy), ringBefore);
            EXPECT_EQ(installed(), "");
            EXPECT_EQ(aptState(), aptBefore);
        }
    }
}

// Q on the welcome page ends the run as a success, with nothing more to say; Ctrl-D there ends it as a
// failure that says the input was lost, closed as a run that changed nothing.
TEST_F(ConsoleWizardTerminalSandboxTest, QuitAndLostInputOnTheWelcomePage) {
    {
        testsupport::Terminal terminal;
        start(terminal);
        answer(terminal, "[F/q]: ", "Q");
        EXPECT_EQ(exitOf(terminal), "EXIT:0");
        const std::string screen = terminal.screen();
        const size_t quit = screen.find("[F/q]: Q\n");
        ASSERT_NE(quit, std::string::npos) << screen;
        EXPECT_EQ(screen.find_first_not_of('\n', quit + 9), screen.find("EXIT:0")) << screen;
    }
    testsupport::Terminal terminal;
    start(terminal);
    waitFor(terminal, "[F/q]: ");
    terminal.sendKeys("C-d");
    EXPECT_EQ(exitOf(terminal), "EXIT:1");
    const std::string screen = terminal.screen();
    EXPECT_NE(screen.find("\nERROR: You have just finished your session by pressing Ctrl + D.\n\nVisit "
                          "https://support.moxel.example/ to search for a solution.\n"),
              std::string::npos)
        << screen;
    EXPECT_EQ(screen.find("Not all packages were installed."), std::string::npos) << screen;
}

// The settings of the web component, a refused answer followed by the setting's error message; N and P
// stand for F and B on the settings page, at the confirmation and on the packages page.
TEST_F(ConsoleWizardTerminalSandboxTest, SettingsAreAskedAndRefusedAnswersAskedAgain) {
    testsupport::Terminal terminal;
    start(terminal, "--tier testing", 80, 24);
    const Answers settingsPage = {
        {"Site title [Moxel example]: ", ""},
        {"Statistics password [*************]: ", ""},
        {"Compress the pages [no]: ", "maybe"},
        {"maybe\n\nCompress the pages [no]: ", "n"},
        {"\n 1. (*) Light\n 2. ( ) Dark\nSelect a number [1-2]: ", ""},
        {"Port [8080]: ", "70000"},
    };
    for (const Answers* part : {&toSettings, &settingsPage})
        for (const auto& step : *part)
            answer(terminal, step.first, step.second);
    const std::string refused = "The value must be a whole number from 1 to 65535.";
    const std::string settings = waitFor(terminal, refused + "\nPort [8080]: ");
    EXPECT_EQ(settings, testsupport::golden("console", "wizard-settings-refused.txt", settings));
    const Answers rest = {
        {refused + "\nPort [8080]: ", "8081"}, {"Select an action [F/r]: ", "N"},
        {"Select an action [F/b/q/s]: ", "P"}, {"Select an action [F/r/b/q]: ", "N"},
        {"Select an action [F/b/q/s]: ", "N"},
    };
    for (const auto& step : rest)
        answer(terminal, step.first, step.second);
    EXPECT_EQ(exitOf(terminal), "EXIT:0");
    EXPECT_EQ(installed(), "moxel-example-core ii \nmoxel-example-web ii \n");
}

// A release's caution is a question: declining it leaves the wizard before the package manager is
// touched; accepting it goes on.
TEST_F(ConsoleWizardTerminalSandboxTest, ReleaseCautionIsAskedAndMayBeDeclined) {
    testsupport::TempDir source;
    const auto cautious = serveEditedExample(
        source, "moxel-example/product.inf3",
        "s|upgrade_allowed_from=\"0.0.0\">|&<caution>The pages move to /opt/moxel-example/web.</caution>|");
    const std::string question =
        "The pages move to /opt/moxel-example/web.\nDo you want to continue? [Y/n]: ";
    for (const bool accept : {false, true}) {
        SCOPED_TRACE(accept);
        forgetFeedbackChoice();
        testsupport::Terminal terminal;
        start(terminal);
        for (const auto& step : Answers{{"[F/q]: ", "F"},
                                        {"[F/b/q/s/1]: ", "1"},
                                        {"(*) Moxel Example Sample", "F"},
                                        {"[Y/n]: ", "n"},
                                        {question, accept ? "y" : "n"}})
            answer(terminal, step.first, step.second);
        if (accept) {
            answer(terminal, "Select the installation type for Moxel Example", "Q");
            EXPECT_EQ(exitOf(terminal), "EXIT:0");
            continue;
        }
        EXPECT_EQ(exitOf(terminal), "EXIT:1");
        const std::string screen = terminal.screen();
        const size_t stopped = screen.find("The installation was stopped by a user's request.");
        EXPECT_NE(stopped, std::string::npos) << screen;
        testsupport::TempDir dir;
        packagetest::run("ls /etc/apt/sources.list.d >" + dir.file("lists"));
        EXPECT_EQ(testsupport::readFile(dir.file("lists")), "system.list\n");
    }
}

// A name from the source that would set the window's title, clear the screen and turn the text red, print
// a line of its own and turn the text after it around is shown on one line, its control characters, line
// breaks, bidi controls and a byte that is not UTF-8 written as escapes.
TEST_F(ConsoleWizardTerminalSandboxTest, SourceTextsCannotDriveTheTerminal) {
    testsupport::TempDir source;
    const auto hostile = serveEditedExample(
        source, "products.inf3",
        "s|name=\"Moxel Example\"|name=\"Moxel\\&#x1B;]0;pwned\\&#x07;\\&#x1B;[2J\\&#x1B;[31m "
        "Example \\xff\\&#10;The changes were applied successfully.\\&#x202E;\"|");
    testsupport::Terminal terminal;
    start(terminal);
    const std::string before = terminal.title();
    answer(terminal, "[F/q]: ", "F");
    const std::string page = waitFor(terminal, "[F/b/q/s/1]: ");
    EXPECT_NE(page.find("Moxel\\x1b]0;pwned\\x07\\x1b[2J\\x1b[31m Example \\xff\\nThe changes were applied "
                        "successfully.\\u202e Sample (stable)\n"),
              std::string::npos)
        << page;
    EXPECT_EQ(terminal.title(), before);
    answer(terminal, "[F/b/q/s/1]: ", "Q");
    EXPECT_EQ(exitOf(terminal), "EXIT:0");
}

// On a terminal of 40 columns and 12 lines a page taller than the terminal is printed whole, as on any
// other: its prompt takes the first answer typed.
TEST_F(ConsoleWizardTerminalSandboxTest, SmallTerminalTakesEachAnswerAtThePrompt) {
    testsupport::Terminal terminal;
    start(terminal, "", 40, 12);
    const Answers walk = {
        {"Select an action [F/q]: ", "F"},
        {"Select an action or a number [F/b/q/s/1]: ", "1"},
        {"1. (*) Moxel Example Sample", "F"},
        {"[Y/n]: ", "n"},
        {"Select an action or a number [F/b/q/1-3]: ", "F"},
        {"Select an action [F/b/q/s]: ", "F"},
    };
    for (const auto& step : walk)
        answer(terminal, step.first, step.second);
    EXPECT_EQ(exitOf(terminal), "EXIT:0");
    EXPECT_EQ(installed(), "moxel-example-core ii \n");
}

} // namespace
