#include "tests/web_ui/WizardServer.h"

#include "tests/support/MachineNeeds.h"
#include "tests/support/ShellCommands.h"
#include "tests/support/TempDir.h"
#include "web_ui/AccessGate.h"
#include "web_ui/PasswordChecks.h"
#include "web_ui/WebSession.h"
#include "web_ui/password_check.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Browser;

using webuitest::isLoginPage;
using webuitest::sessionCookie;
using webuitest::WizardServer;

// How long the slow stack takes over a wrong password.
const int slow_check_seconds = 8;

// The web server with PAM answered by pam_matrix from a password file of the test's own: the
// machine's accounts are never asked.
class PasswordLoginTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef __SANITIZE_ADDRESS__
        // libpam_wrapper opens libpam with RTLD_DEEPBIND, which the address sanitizer refuses.
        GTEST_SKIP() << "pam_wrapper cannot run under the address sanitizer";
#endif
        if (pam_matrix.empty())
            MOXEL_NEEDS("libpam-wrapper");
        user = password_check::getCurrentUserName();
        mkdir(dir.file("pam.d").c_str(), 0755);
        writeStack("");
    }

    // The PAM services the login may ask for: pam_matrix, after `first` when it is given.
    void writeStack(const std::string& first) {
        for (const char* service : {"system-auth", "common-auth", "other"})
            testsupport::writeFile(dir.file(std::string("pam.d/") + service),
                                   first + "auth required " + pam_matrix + " passdb=" + dir.file("passdb") +
                                       "\naccount required " + pam_matrix + " passdb=" + dir.file("passdb") +
                                       "\n");
    }

    // A stack that takes slow_check_seconds over any password but the right one, as pam_unix waits
    // after a wrong one; the file `checking` tells that such a wait has begun.
    void makeWrongPasswordsSlow(const std::string& right) {
        testsupport::writeFile(dir.file("slow"), "#!/bin/sh\ncase \"$(cat)\" in *" + right +
                                                     "*) ;; *) touch " + dir.file("checking") + "; sleep " +
                                                     std::to_string(slow_check_seconds) +
                                                     ";; esac\nexit 0\n");
        chmod(dir.file("slow").c_str(), 0755);
        writeStack("auth optional " + pam_exec + " expose_authtok quiet " + dir.file("slow") + "\n");
    }

    // pam_wrapper sets itself up again in every pam_start, unsafely when two threads start at once;
    // the real PAM has no such limit.
    bool waitForSlowCheck() {
        for (int attempt = 0; attempt < 300; ++attempt) {
            if (testsupport::exists(dir.file("checking")))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // The service the login asks for on this machine.
    static std::string loginService() {
        if (access("/etc/pam.d/system-auth", F_OK) == 0)
            return "system-auth";
        return access("/etc/pam.d/common-auth", F_OK) == 0 ? "common-auth" : "other";
    }

    // A stack that asks PAM to pause `seconds` after a wrong password, as pam_unix does for two, and
    // takes `work` seconds over each password, noting in the file `checks` when it begins ("b") and
    // ends ("e") that work.
    void makeChecksPauseAndNoteThemselves(int seconds, const std::string& work = "0.5") {
        testsupport::writeFile(dir.file("note"), "#!/bin/sh\necho b >>" + dir.file("checks") + "\nsleep " +
                                                     work + "\necho e >>" + dir.file("checks") + "\n");
        chmod(dir.file("note").c_str(), 0755);
        writeStack("auth optional " + pam_faildelay + " delay=" + std::to_string(seconds * 1000000) +
                   "\nauth optional " + pam_exec + " quiet " + dir.file("note") + "\n");
    }

    // A stack that requires a pam_exec check whose helper exits 0 at once, while what it started
    // holds its output open a second longer: pam_exec reads that output to its end and only then
    // waits for the helper, which has ended by then.
    void requireCheckThatEndsBeforeItIsWaitedFor() {
        testsupport::writeFile(dir.file("check"), "#!/bin/sh\nsleep 1 &\nexit 0\n");
        chmod(dir.file("check").c_str(), 0755);
        writeStack("auth required " + pam_exec + " stdout " + dir.file("check") + "\n");
    }

    std::string checksNoted() const {
        return testsupport::readFile(dir.file("checks"));
    }

    // Sends the password from `browser` on `client` and waits until it is being checked, with a stack of
    // makeChecksPauseAndNoteThemselves.
    ::testing::AssertionResult sendLoginBeingChecked(Browser& browser, httpdtest::Client& client,
                                                     const std::string& password = "Right-Pass");

    // `allowedService` is the service the account may use; any other one fails the account check.
    void startServer(const std::string& password, const std::string& allowedService,
                     const std::vector<std::string>& environment = {}) {
        const std::string service = allowedService.empty() ? loginService() : allowedService;
        testsupport::writeFile(dir.file("passdb"), user + ":" + password + ":" + service + "\n");
        std::vector<std::string> withPam = {"LD_PRELOAD=libpam_wrapper.so", "PAM_WRAPPER=1",
                                            "PAM_WRAPPER_SERVICE_DIR=" + dir.file("pam.d"),
                                            "ASAN_OPTIONS=verify_asan_link_order=0"};
        withPam.insert(withPam.end(), environment.begin(), environment.end());
        server.reset(new WizardServer(withPam));
    }

    // Posts the login form of a fresh browser; the reply and the browser's cookie.
    httpdtest::Reply post(const std::string& login, const std::string& password,
                          std::string* cookie = nullptr) {
        httpdtest::Reply page = server->request("GET", "/");
        const std::string visitor = sessionCookie(page);
        httpdtest::Reply reply =
            server->request("POST", "/", visitor, webuitest::loginForm(page.body, login, password));
        if (cookie)
            *cookie = sessionCookie(reply).empty() ? visitor : sessionCookie(reply);
        return reply;
    }

    static bool isAcceptance(const httpdtest::Reply& reply) {
        return reply.status() == 200 && reply.body.find("url=/summary.html") != std::string::npos;
    }
    static bool isRefusal(const httpdtest::Reply& reply) {
        return isLoginPage(reply) && reply.body.find("class=\"msg-error\"") != std::string::npos;
    }

    const std::string pam_matrix = testsupport::systemLibrary("pam_wrapper/pam_matrix.so");
    const std::string pam_exec = testsupport::systemLibrary("security/pam_exec.so");
    const std::string pam_faildelay = testsupport::systemLibrary("security/pam_faildelay.so");
    testsupport::TempDir dir;
    std::string user;
    std::unique_ptr<WizardServer> server;
};

TEST_F(PasswordLoginTest, RightPasswordLogsInAndSendsToTheSummary) {
    startServer("Right-Pass", "");
    std::string cookie;
    httpdtest::Reply reply = post(user, "Right-Pass", &cookie);
    EXPECT_TRUE(isAcceptance(reply));
    EXPECT_EQ(server->request("GET", "/", cookie).status(), 303);
}

TEST_F(PasswordLoginTest, RefusedLogins) {
    startServer("Right-Pass", "");
    struct Case {
        std::string login;
        std::string password;
    } cases[] = {{user, "wrong"}, {user, ""}, {"", "Right-Pass"}, {"nobody", "Right-Pass"}};
    for (const Case& c : cases) {
        std::string cookie;
        httpdtest::Reply reply = post(c.login, c.password, &cookie);
        EXPECT_TRUE(isRefusal(reply)) << c.login << ":" << c.password;
        if (!c.password.empty()) {
            EXPECT_EQ(reply.body.find("value=\"" + c.password + "\""), std::string::npos);
        }
        EXPECT_TRUE(isLoginPage(server->request("GET", "/", cookie)));
    }
}

TEST_F(PasswordLoginTest, AccountThatMayNotLogInIsRefused) {
    startServer("Right-Pass", "sshd");
    EXPECT_TRUE(isRefusal(post(user, "Right-Pass")));
}

// The helper of a required check is a child of the web server that pam_exec waits for itself: nothing
// else may take it, also when the installer was started with SIGCHLD ignored.
TEST_F(PasswordLoginTest, RequiredCheckWhoseHelperEndsFirstLetsTheRightPasswordIn) {
    requireCheckThatEndsBeforeItIsWaitedFor();
    for (const bool startedIgnoringChildren : {false, true}) {
        server.reset();
        void (*const previous)(int) = signal(SIGCHLD, startedIgnoringChildren ? SIG_IGN : SIG_DFL);
        startServer("Right-Pass", "");
        signal(SIGCHLD, previous);
        EXPECT_TRUE(isAcceptance(post(user, "Right-Pass"))) << "SIGCHLD ignored: " << startedIgnoringChildren;
        EXPECT_TRUE(isRefusal(post(user, "wrong"))) << "SIGCHLD ignored: " << startedIgnoringChildren;
    }
}

// A client on a loopback address of its own, IPv4 or IPv6: its login form, posted or only sent.
struct Browser {
    Browser(int port, const char* address) : port(port), address(address) {}

    const char* server() const { return std::strchr(address, ':') ? "::1" : "127.0.0.1"; }

    httpdtest::Reply get(const std::string& target) {
        httpdtest::Client client(port, server(), address);
        client.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + cookieLine() + "\r\n");
        std::vector<httpdtest::Reply> replies = client.replies(1, 30);
        return replies.empty() ? httpdtest::Reply() : replies[0];
    }

    // Sends the login form on `client` without waiting for the answer.
    void sendLogin(httpdtest::Client& client, const std::string& login, const std::string& password) {
        const httpdtest::Reply page = get("/");
        cookie = sessionCookie(page);
        const std::string body = webuitest::loginForm(page.body, login, password);
        client.send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + cookieLine() +
                    "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body);
    }

    httpdtest::Reply login(const std::string& login, const std::string& password) {
        httpdtest::Client client(port, server(), address);
        sendLogin(client, login, password);
        std::vector<httpdtest::Reply> replies = client.replies(1, 30);
        return replies.empty() ? httpdtest::Reply() : replies[0];
    }

    std::string cookieLine() const { return cookie.empty() ? "" : "Cookie: " + cookie + "\r\n"; }

    int port;
    const char* address;
    std::string cookie;
};

::testing::AssertionResult PasswordLoginTest::sendLoginBeingChecked(Browser& browser,
                                                                    httpdtest::Client& client,
                                                                    const std::string& password) {
    const size_t before = checksNoted().size();
    browser.sendLogin(client, user, password);
    return testsupport::waitUntil([this, before] { return checksNoted().size() > before; },
                                  "the password to be checked");
}

TEST_F(PasswordLoginTest, WrongPasswordsHoldUpOnlyTheirOwnAddress) {
    makeWrongPasswordsSlow("Right-Pass");
    startServer("Right-Pass", "");
    Browser guesser(server->port, "127.0.0.2");
    Browser administrator(server->port, "127.0.0.1");
    httpdtest::Client guess(server->port, "127.0.0.1", guesser.address);
    guesser.sendLogin(guess, user, "wrong");
    ASSERT_TRUE(waitForSlowCheck());
    // Everything the administrator asks for is answered while the wrong password is still being checked.
    EXPECT_EQ(administrator.get("/css/style.css").status(), 200);
    EXPECT_TRUE(isLoginPage(administrator.get("/")));
    EXPECT_TRUE(isAcceptance(administrator.login(user, "Right-Pass")));
    EXPECT_FALSE(guess.answered()) << "the wrong password was answered before the others";
    std::vector<httpdtest::Reply> refused = guess.replies(1, 30);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_TRUE(isRefusal(refused[0]));
    // The guesser's next try waits for the pause after the wrong password, and is then checked.
    EXPECT_TRUE(isAcceptance(guesser.login(user, "Right-Pass")));
}

// Logins are counted by address, an IPv6 client's by its /64 network, which is what one host gets: a wrong
// password from one address of a network holds up the others of that network, and no other.
TEST_F(PasswordLoginTest, WrongPasswordHoldsUpItsIPv6NetworkOnly) {
    // A network of this case's own, whose loopback interface takes addresses of two networks.
    if (unshare(CLONE_NEWNET) != 0)
        MOXEL_NEEDS("root, for a network of the test's own");
    for (const char* command : {"ip link set lo up", "ip -6 addr add 2001:db8:1:2::a/64 dev lo nodad",
                                "ip -6 addr add 2001:db8:1:2:ffff::b/64 dev lo nodad",
                                "ip -6 addr add 2001:db8:1:3::a/64 dev lo nodad"})
        ASSERT_EQ(testsupport::runCommand(command), 0) << command;
    makeWrongPasswordsSlow("Right-Pass");
    startServer("Right-Pass", "");
    Browser guesser(server->port, "2001:db8:1:2::a");
    Browser neighbour(server->port, "2001:db8:1:2:ffff::b");
    Browser otherNetwork(server->port, "2001:db8:1:3::a");
    httpdtest::Client guess(server->port, guesser.server(), guesser.address);
    guesser.sendLogin(guess, user, "wrong");
    ASSERT_TRUE(waitForSlowCheck());
    EXPECT_TRUE(isAcceptance(otherNetwork.login(user, "Right-Pass")));
    // The neighbour's login waits for the guess and the pause after it, and is then checked.
    EXPECT_TRUE(isAcceptance(neighbour.login(user, "Right-Pass")));
    EXPECT_TRUE(guess.answered()) << "the neighbour was answered before the guess it waited for";
    const std::vector<httpdtest::Reply> refused = guess.replies(1, 30);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_TRUE(isRefusal(refused[0]));
}

// Logins from one address are checked one at a time: one sent while another from the address is being
// checked (a double click, two tabs, another user of the machine) waits for that answer, and then takes
// its turn: it is checked itself, after the pause when that answer was a wrong password.
TEST_F(PasswordLoginTest, LoginWhileAnotherFromItsAddressIsCheckedWaitsForItsAnswer) {
    makeChecksPauseAndNoteThemselves(0, "2");
    startServer("Right-Pass", "");
    for (const std::string first : {"Right-Pass", "wrong"}) {
        const size_t notedBefore = checksNoted().size();
        Browser firstTab(server->port, "127.0.0.1");
        httpdtest::Client firstLogin(server->port, "127.0.0.1", firstTab.address);
        ASSERT_TRUE(sendLoginBeingChecked(firstTab, firstLogin, first));
        const httpdtest::Reply second = Browser(server->port, "127.0.0.1").login(user, "Right-Pass");
        EXPECT_TRUE(isAcceptance(second)) << first;
        const std::vector<httpdtest::Reply> replies = firstLogin.replies(1, 30);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(isAcceptance(replies[0]), first == "Right-Pass");
        EXPECT_EQ(checksNoted().substr(notedBefore), "b\ne\nb\ne\n") << first;
    }
}

// A login waits for another from its address with few others and not for long: beyond that it is refused
// with the reason, not as a wrong password, and nothing of it is checked.
TEST_F(PasswordLoginTest, LoginsWaitingForAnotherFromTheirAddressAreBounded) {
    makeChecksPauseAndNoteThemselves(0, std::to_string(access_gate::login_wait_seconds + 5));
    startServer("Right-Pass", "");
    Browser first(server->port, "127.0.0.1");
    httpdtest::Client firstLogin(server->port, "127.0.0.1", first.address);
    ASSERT_TRUE(sendLoginBeingChecked(first, firstLogin));
    std::vector<std::unique_ptr<httpdtest::Client>> waiting;
    for (size_t i = 0; i <= access_gate::waiting_logins_per_address; ++i) {
        Browser another(server->port, "127.0.0.1");
        waiting.emplace_back(new httpdtest::Client(server->port, "127.0.0.1", another.address));
        another.sendLogin(*waiting.back(), user, "Right-Pass");
    }
    for (const auto& login : waiting) {
        const std::vector<httpdtest::Reply> replies = login->replies(1, 60);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_TRUE(isRefusal(replies[0]));
        EXPECT_NE(replies[0].body.find("is still being checked"), std::string::npos);
    }
    const std::vector<httpdtest::Reply> replies = firstLogin.replies(1, 60);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(isAcceptance(replies[0]));
    EXPECT_EQ(checksNoted(), "b\ne\n");
}

// The largest number of checks that ran at once, from the notes of makeChecksPauseAndNoteThemselves.
size_t mostChecksAtOnce(const std::string& notes) {
    size_t running = 0;
    size_t most = 0;
    for (const char note : notes) {
        if (note == 'b')
            most = std::max(most, ++running);
        else if (note == 'e' && running > 0)
            --running;
    }
    return most;
}

// Wrong passwords posted over and over from the administrator's own address, from two tabs at once: each
// of his logins is checked in its turn and logs him in; the address's passwords are checked one at a time.
TEST_F(PasswordLoginTest, WrongPasswordsFromTheAdministratorsAddressCannotKeepHimOut) {
    makeChecksPauseAndNoteThemselves(0, "0.2");
    startServer("Right-Pass", "");
    std::atomic<bool> guessing{true};
    std::vector<std::thread> guessers;
    for (int tab = 0; tab < 2; ++tab)
        guessers.emplace_back([this, &guessing] {
            for (int tries = 0; tries < 40 && guessing; ++tries)
                EXPECT_TRUE(isRefusal(Browser(server->port, "127.0.0.1").login(user, "wrong")));
        });
    const ::testing::AssertionResult guessesChecked = testsupport::waitUntil(
        [this] { return checksNoted().size() >= 4; }, "the wrong passwords to be checked");
    for (int attempt = 0; guessesChecked && attempt < 3; ++attempt)
        EXPECT_TRUE(isAcceptance(Browser(server->port, "127.0.0.1").login(user, "Right-Pass")))
            << "attempt " << attempt;
    guessing = false;
    for (std::thread& guesser : guessers)
        guesser.join();
    EXPECT_TRUE(guessesChecked);
    EXPECT_EQ(mostChecksAtOnce(checksNoted()), 1u);
}

// Wrong passwords from more addresses than there are page workers, each answered only after the pause
// PAM asks for: meanwhile the administrator's pages and password login are answered, and PAM checks no
// more passwords at once than it is allowed to.
TEST_F(PasswordLoginTest, WrongPasswordsFromManyAddressesHoldNoPageWorker) {
    // PAM makes the pause anything from half to one and a half times what is asked.
    const int pause_seconds = 30;
    const int guessers = 17;
    const std::string secret = "mnbvcxzlkjhgfdsapoiuytrewqmn";
    makeChecksPauseAndNoteThemselves(pause_seconds);
    startServer("Right-Pass", "", {"WEB_SECRET=" + secret});
    Browser administrator(server->port, "127.0.0.1");
    administrator.cookie = webuitest::logIn(*server, secret);
    std::vector<std::string> addresses;
    for (int i = 0; i < guessers; ++i)
        addresses.push_back("127.0.0." + std::to_string(2 + i));
    const auto noted = [this](char note) {
        const std::string notes = checksNoted();
        return static_cast<size_t>(std::count(notes.begin(), notes.end(), note));
    };
    // Each sent once the one before is being checked: pam_wrapper cannot start two transactions at once.
    std::vector<std::unique_ptr<httpdtest::Client>> guesses;
    for (const std::string& address : addresses) {
        Browser guesser(server->port, address.c_str());
        guesses.emplace_back(new httpdtest::Client(server->port, "127.0.0.1", address.c_str()));
        guesser.sendLogin(*guesses.back(), user, "wrong");
        ASSERT_TRUE(testsupport::waitUntil([&] { return noted('b') == guesses.size(); },
                                           "the password from " + address + " to be checked",
                                           std::chrono::seconds(60)));
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return noted('e') == guesses.size(); },
                                       "every wrong password to be checked"));

    EXPECT_EQ(administrator.get("/").status(), 303);
    EXPECT_EQ(administrator.get("/css/style.css").status(), 200);
    EXPECT_TRUE(isAcceptance(Browser(server->port, "127.0.0.1").login(user, "Right-Pass")));
    for (size_t i = 0; i < guesses.size(); ++i)
        EXPECT_FALSE(guesses[i]->answered()) << addresses[i] << " was answered before the administrator";
    EXPECT_LE(mostChecksAtOnce(checksNoted()), PasswordChecks::at_once);
    for (size_t i = 0; i < guesses.size(); ++i) {
        const std::vector<httpdtest::Reply> refused = guesses[i]->replies(1, 2 * pause_seconds);
        ASSERT_EQ(refused.size(), 1u) << addresses[i];
        EXPECT_TRUE(isRefusal(refused[0])) << addresses[i];
    }
}

// Wrong passwords from as many addresses as logins are remembered for, all waiting out the pause PAM
// asks for: the administrator still opens the wizard and logs in at the first try.
TEST_F(PasswordLoginTest, WaitingWrongPasswordsKeepNoAdministratorOut) {
    // No answer is awaited: the pause only has to outlast the test.
    const int pause_seconds = 600;
    makeChecksPauseAndNoteThemselves(pause_seconds, "0");
    startServer("Right-Pass", "");
    std::vector<std::string> addresses;
    for (int i = 0; i < 256; ++i)
        addresses.push_back("127.1." + std::to_string(i / 128) + "." + std::to_string(1 + i % 128));
    const auto ended = [this] {
        const std::string notes = checksNoted();
        return static_cast<size_t>(std::count(notes.begin(), notes.end(), 'e'));
    };
    // Each sent once the one before is checked: pam_wrapper cannot start two transactions at once.
    std::vector<std::unique_ptr<httpdtest::Client>> guesses;
    for (const std::string& address : addresses) {
        Browser guesser(server->port, address.c_str());
        guesses.emplace_back(new httpdtest::Client(server->port, "127.0.0.1", address.c_str()));
        guesser.sendLogin(*guesses.back(), user, "wrong");
        httpdtest::Client& guess = *guesses.back();
        const testsupport::Deadline deadline(std::chrono::seconds(20));
        while (ended() < guesses.size() && !guess.answered()) {
            ASSERT_FALSE(deadline.passed())
                << deadline.missed("the password from " + address + " to be checked");
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    Browser administrator(server->port, "127.0.0.1");
    EXPECT_TRUE(isLoginPage(administrator.get("/")));
    EXPECT_TRUE(isAcceptance(administrator.login(user, "Right-Pass")));
    size_t waiting = 0;
    for (const auto& guess : guesses)
        waiting += guess->answered() ? 0 : 1;
    EXPECT_EQ(waiting, addresses.size()) << "wrong passwords answered before the pause was over";
}

// A password check holds no session: one evicted meanwhile, here by more visits from the same address,
// is answered all the same, with a new session that is logged in.
TEST_F(PasswordLoginTest, LoginWhoseSessionWasEvictedDuringTheCheckLogsIn) {
    makeChecksPauseAndNoteThemselves(0, "2");
    startServer("Right-Pass", "");
    Browser administrator(server->port, "127.0.0.1");
    httpdtest::Client login(server->port, "127.0.0.1", administrator.address);
    ASSERT_TRUE(sendLoginBeingChecked(administrator, login));
    Browser sameAddress(server->port, administrator.address);
    for (size_t i = 0; i < WebSessions::per_address; ++i)
        EXPECT_TRUE(isLoginPage(sameAddress.get("/")));
    const std::vector<httpdtest::Reply> replies = login.replies(1, 30);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(isAcceptance(replies[0]));
    administrator.cookie = sessionCookie(replies[0]);
    EXPECT_EQ(administrator.get("/").status(), 303);
}

// A login from a page drawn in another language switches the wizard to it.
TEST_F(PasswordLoginTest, LoginFromAPageInAnotherLanguageSwitchesTheWizardToIt) {
    startServer("Right-Pass", "");
    const httpdtest::Reply page = server->request("GET", "/");
    const std::string visitor = sessionCookie(page);
    const httpdtest::Reply french =
        server->request("POST", "/", visitor, webuitest::loginForm(page.body, user, "", "fr_FR"));
    EXPECT_TRUE(isLoginPage(server->request("GET", "/")));
    EXPECT_EQ(server->backendCommands().find("set_locale"), std::string::npos);
    const httpdtest::Reply login =
        server->request("POST", "/", visitor, webuitest::loginForm(french.body, user, "Right-Pass"));
    ASSERT_TRUE(isAcceptance(login));
    EXPECT_NE(server->backendCommands().find("set_locale"), std::string::npos);
    EXPECT_NE(server->request("GET", "/").body.find("<option value=\"fr_FR\" selected>"), std::string::npos);
}

// A login page's form names the language the page is drawn in: a login posted from a page in the chosen
// language logs in at the first try, whatever the browser asked for between: its favicon, a page it
// prefetches, the login page again (a reload, a second tab), another language chosen in a second tab.
TEST_F(PasswordLoginTest, LoginFromAPageInTheChosenLanguageLogsInWhateverCameBetween) {
    startServer("Right-Pass", "");
    const struct {
        const char* language;
        const char* between;
        const char* target;
        const char* secondTabLanguage;
    } cases[] = {
        {"de_DE", "nothing", nullptr, nullptr},
        {"he_IL", "the favicon", "/favicon.ico", nullptr},
        {"ja_JP", "a prefetched page", "/summary.html", nullptr},
        {"fr_FR", "the login page again", "/", nullptr},
        {"pt_BR", "another language in a second tab", "/", "it_IT"},
    };
    for (const auto& c : cases) {
        const httpdtest::Reply page = server->request("GET", "/");
        const std::string visitor = sessionCookie(page);
        const httpdtest::Reply chosen =
            server->request("POST", "/", visitor, webuitest::loginForm(page.body, user, "", c.language));
        ASSERT_TRUE(isLoginPage(chosen) && !isRefusal(chosen)) << c.language;
        if (c.secondTabLanguage)
            server->request("POST", c.target, visitor,
                            webuitest::loginForm(page.body, user, "", c.secondTabLanguage));
        else if (c.target)
            server->request("GET", c.target, visitor);
        EXPECT_TRUE(isAcceptance(
            server->request("POST", "/", visitor, webuitest::loginForm(chosen.body, user, "Right-Pass"))))
            << c.language << " after " << c.between;
    }
}

TEST_F(PasswordLoginTest, PamThatCannotStartIsAnErrorPageAndTheServerGoesOn) {
    for (const char* service : {"system-auth", "common-auth", "other"})
        unlink(dir.file(std::string("pam.d/") + service).c_str());
    startServer("Right-Pass", "");
    const httpdtest::Reply reply = post(user, "Right-Pass");
    EXPECT_EQ(reply.status(), 200);
    EXPECT_NE(reply.body.find("unable to start PAM facility"), std::string::npos) << reply.body;
    EXPECT_TRUE(isLoginPage(server->request("GET", "/")));
}

// A login sent at once after a wrong password from its address is checked once the pause after it is
// over, not refused unchecked.
TEST_F(PasswordLoginTest, LoginRightAfterAWrongPasswordIsCheckedAfterThePause) {
    makeChecksPauseAndNoteThemselves(0, "0");
    startServer("Right-Pass", "");
    EXPECT_TRUE(isRefusal(post(user, "wrong")));
    EXPECT_TRUE(isAcceptance(post(user, "Right-Pass")));
    EXPECT_EQ(checksNoted(), "b\ne\nb\ne\n");
}

} // namespace

namespace {

TEST_F(PasswordLoginTest, ChoosingAnotherLanguageKeepsWhatWasTypedEscaped) {
    startServer("Right-Pass", "");
    httpdtest::Reply page = server->request("GET", "/");
    const std::string visitor = sessionCookie(page);
    httpdtest::Reply reply = server->request(
        "POST", "/", visitor, "login_locale=de_DE&login=%22%3E%3Cscript%3E&password=it%27s%3Cpw");
    EXPECT_TRUE(isLoginPage(reply));
    EXPECT_EQ(reply.body.find("msg-error"), std::string::npos);
    EXPECT_NE(reply.body.find("<option value=\"de_DE\" selected>"), std::string::npos);
    EXPECT_NE(reply.body.find("value=\"&quot;&gt;&lt;script&gt;\""), std::string::npos);
    EXPECT_NE(reply.body.find("value=\"it&apos;s&lt;pw\""), std::string::npos);
    EXPECT_EQ(reply.body.find("<script>"), std::string::npos);
}

// The selector posts the form when another language is chosen: what is typed there is no login, whether
// the password is right or wrong, and the next login in that language is not made to wait.
TEST_F(PasswordLoginTest, ChoosingAnotherLanguageChecksNoPassword) {
    startServer("Right-Pass", "");
    const struct {
        std::string language;
        std::string typed;
    } cases[] = {{"de_DE", "Right-Pass"}, {"fr_FR", "wrong"}};
    for (const auto& c : cases) {
        const httpdtest::Reply page = server->request("GET", "/");
        const std::string visitor = sessionCookie(page);
        const httpdtest::Reply switched =
            server->request("POST", "/", visitor, webuitest::loginForm(page.body, user, c.typed, c.language));
        EXPECT_TRUE(isLoginPage(switched) && !isRefusal(switched)) << c.typed;
        EXPECT_NE(switched.body.find("<option value=\"" + c.language + "\" selected>"), std::string::npos);
        EXPECT_TRUE(isAcceptance(
            server->request("POST", "/", visitor, webuitest::loginForm(switched.body, user, "Right-Pass"))))
            << c.typed;
    }
}

} // namespace
