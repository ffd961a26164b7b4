#pragma once
// The web server process behind the scripted back end of webui-test-server, started by a test on a
// free port, and requests to it as a browser sends them.

#include "tests/httpd/HttpdTestSupport.h"
#include "tests/support/Deadline.h"
#include "tests/support/FreePort.h"
#include "tests/support/Occurrences.h"
#include "tests/support/TempDir.h"

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace webuitest {

using testsupport::freePort;
using testsupport::occurrences;

class WizardServer {
public:
    // `environment` is added to this process's environment for the server.
    explicit WizardServer(const std::vector<std::string>& environment = {},
                          const std::string& currentPage = "summary")
        : port(freePort()) {
        std::vector<std::string> texts = {MOXEL_BINARY_DIR "/tests/web/webui_test_server",
                                          std::to_string(port), MOXEL_SOURCE_DIR "/tests/fixtures/web",
                                          dir.file("commands"), currentPage};
        std::vector<char*> argv;
        for (std::string& text : texts)
            argv.push_back(&text[0]);
        argv.push_back(nullptr);
        std::vector<std::string> envTexts(environment);
        for (char** entry = environ; *entry; ++entry)
            envTexts.push_back(*entry);
        std::vector<char*> envp;
        for (std::string& text : envTexts)
            envp.push_back(&text[0]);
        envp.push_back(nullptr);
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
        EXPECT_TRUE(testsupport::waitUntil([this] { return httpdtest::Client(port).connected; },
                                           "the web server to listen", std::chrono::seconds(30)));
    }
    WizardServer(const WizardServer&) = delete;
    WizardServer& operator=(const WizardServer&) = delete;
    ~WizardServer() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }

    // One request on a connection of its own; `cookie` and `body` are sent when not empty.
    httpdtest::Reply request(const std::string& method, const std::string& target,
                             const std::string& cookie = "", const std::string& body = "") {
        std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (!cookie.empty())
            text += "Cookie: " + cookie + "\r\n";
        if (method == "POST")
            text += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n";
        text += "\r\n" + body;
        httpdtest::Client client(port);
        client.send(text);
        std::vector<httpdtest::Reply> replies = client.replies(1, 10);
        return replies.empty() ? httpdtest::Reply() : replies[0];
    }

    // The commands the back end received, one per line.
    std::string backendCommands() const { return testsupport::readFile(dir.file("commands")); }
    // The whole texts of the requests the back end received.
    std::string backendRequests() const { return testsupport::readFile(dir.file("commands.requests")); }
    // Waits until the back end has stopped after the command named by BACKEND_STOP_AFTER.
    ::testing::AssertionResult backendStopped() const {
        const std::string marker = dir.file("commands.stopped");
        return testsupport::waitUntil([&] { return access(marker.c_str(), F_OK) == 0; },
                                      "the back end to stop taking connections");
    }

    // The resident memory of the web server process, the back end's child, in KiB; -1 when not found.
    long webServerResidentKiB() const {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::ifstream status(entry.path() / "status");
            long parent = -1;
            long resident = -1;
            for (std::string line; std::getline(status, line);) {
                if (line.compare(0, 5, "PPid:") == 0)
                    parent = std::stol(line.substr(5));
                else if (line.compare(0, 6, "VmRSS:") == 0)
                    resident = std::stol(line.substr(6));
            }
            if (parent == pid && resident >= 0)
                return resident;
        }
        return -1;
    }

    const int port;

private:
    testsupport::TempDir dir;
    pid_t pid = -1;
};

// "sessionID=<id>" from a reply's cookie line, empty without one.
inline std::string sessionCookie(const httpdtest::Reply& reply) {
    const std::string line = reply.header("Set-Cookie");
    const size_t end = line.find(';');
    return line.substr(0, end);
}

// Logs a browser in with the one-time secret the server was started with; its cookie.
inline std::string logIn(WizardServer& server, const std::string& secret) {
    const std::string visitor = sessionCookie(server.request("GET", "/"));
    return sessionCookie(server.request("GET", "/?secret=" + secret, visitor));
}

// The value of a page's field `name` as written in the page; empty without one.
inline std::string fieldValue(const std::string& page, const std::string& name) {
    const std::string field = "name=\"" + name + "\" value=\"";
    const size_t start = page.find(field);
    if (start == std::string::npos)
        return std::string();
    const size_t value = start + field.size();
    return page.substr(value, page.find('"', value) - value);
}

// The value of a page's hidden "csrf_token" field; empty without one.
inline std::string csrfToken(const std::string& page) {
    return fieldValue(page, "csrf_token");
}

inline std::string csrfToken(const httpdtest::Reply& page) {
    return csrfToken(page.body);
}

// A form body as a browser encodes it.
inline std::string formBody(const std::vector<std::pair<std::string, std::string>>& fields) {
    static const char digits[] = "0123456789ABCDEF";
    const auto encode = [](const std::string& text) {
        std::string out;
        for (const unsigned char c : text) {
            if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_')
                out += static_cast<char>(c);
            else if (c == ' ')
                out += '+';
            else
                out += {'%', digits[c >> 4], digits[c & 15]};
        }
        return out;
    };
    std::string body;
    for (const auto& field : fields)
        body += (body.empty() ? "" : "&") + encode(field.first) + "=" + encode(field.second);
    return body;
}

// The login form of the login page `page` as the browser posts it: the language its selector shows, or
// `language` when another is chosen, the language the page is drawn in, and what was typed.
inline std::string loginForm(const std::string& page, const std::string& login, const std::string& password,
                             const std::string& language = "") {
    std::string shown = language;
    std::smatch selected;
    if (shown.empty() &&
        std::regex_search(page, selected, std::regex("<option value=\"([^\"]*)\" selected>")))
        shown = selected[1].str();
    return formBody({{"page_locale", fieldValue(page, "page_locale")},
                     {"login_locale", shown},
                     {"login", login},
                     {"password", password}});
}

inline bool isLoginPage(const httpdtest::Reply& reply) {
    return reply.status() == 200 && reply.body.find("name=\"password\"") != std::string::npos;
}

// A back end answer as the wizard's XML protocol wraps `content`, with the given status.
inline std::string backendAnswer(const std::string& content, const std::string& status = "ok") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><dizadizezeroz status=\"" + status + "\">" + content +
           "</dizadizezeroz>";
}

} // namespace webuitest
