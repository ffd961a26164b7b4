// The web server process behind a scripted back end, for tests that drive it over HTTP.
//   webui-test-server PORT ANSWERS_DIR COMMANDS_FILE [CURRENT_PAGE]
// The back end answers "get_current_page" with CURRENT_PAGE (default "summary"), a command C with the
// XML file named by the environment variable ANSWER_C when it is set, and every other request with
// status "ok". A file holding several answers, one after another, answers the n-th request with the
// n-th and later ones with its last. It appends each request's command to COMMANDS_FILE and its whole
// text to COMMANDS_FILE.requests. "?unit=" answers come from ANSWERS_DIR. With BACKEND_STOP_AFTER set to
// a command, the back end goes away after answering it, as a back end that failed would: its socket is
// gone and the web server alone answers. ANSWER_DELAY_C holds the answer to command C back for that many
// milliseconds. ANSWER_HOLD_C names a file: the answer to command C waits until it exists, and is not
// sent when the web server gives the request up meanwhile, which adds the line "gave up C" to
// COMMANDS_FILE. The web server child ends with this process. The back end's socket is made in the
// directory of COMMANDS_FILE.

#include "common/runtime/Log.h"
#include "common/runtime/tinybind.h"
#include "common/transport/WebUiTransport.h"
#include "web_ui/PageRequest.h"
#include "web_ui/WebServer.h"

#include <sys/prctl.h>
#include <tinyxml.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string commandOf(const std::string& request) {
    TiXmlDocument document;
    document.Parse(request.c_str());
    const TiXmlElement* root = document.RootElement();
    const TiXmlElement* command = root ? root->FirstChildElement("command") : nullptr;
    const char* value = command ? command->Attribute("value") : nullptr;
    return value ? value : "";
}

// The answer of the file for the command's request number `served` (from 0): the file's root element
// of that number, or its last.
bool loadScriptedAnswer(const char* file, int served, TiXmlDocument& answer) {
    TiXmlDocument script;
    if (!tinybind::loadFile(script, file))
        return false;
    std::vector<const TiXmlElement*> answers;
    for (const TiXmlElement* root = script.FirstChildElement(); root; root = root->NextSiblingElement())
        answers.push_back(root);
    if (answers.empty())
        return false;
    answer.InsertEndChild(*answers[std::min(static_cast<size_t>(served), answers.size() - 1)]);
    return true;
}

TiXmlDocument answerTo(const std::string& command, const std::string& currentPage) {
    static std::map<std::string, int> served;
    TiXmlDocument answer;
    const char* file = std::getenv(("ANSWER_" + command).c_str());
    if (file && loadScriptedAnswer(file, served[command]++, answer))
        return answer;
    answer.Clear();
    TiXmlElement root("dizadizezeroz");
    root.SetAttribute("status", "ok");
    if (command == "get_current_page") {
        TiXmlElement page("page");
        page.SetAttribute("id", currentPage);
        root.InsertEndChild(page);
    }
    answer.InsertEndChild(root);
    return answer;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: webui-test-server PORT ANSWERS_DIR COMMANDS_FILE [CURRENT_PAGE]\n";
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const std::string currentPage = argc > 4 ? argv[4] : "summary";
    Log::setStderrThreshold(-1);
    TiXmlBase::SetCondenseWhiteSpace(false);
    // A signal ends this process: the back end's socket directory is made beside COMMANDS_FILE, in the
    // test's own directory, which the test removes.
    const std::string workDirectory = std::filesystem::absolute(argv[3]).parent_path().string();
    setenv("TMPDIR", workDirectory.c_str(), 1);
    auto backend = std::make_unique<WebUiTransport>(WebUiTransport::server);
    const pid_t parent = getpid();
    const pid_t server = fork();
    if (server == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(1);
        // As the installer's web server does: the back end's socket is the back end's alone.
        WebUiTransport::leaveServerToParent();
        enableUnitAnswers(argv[2]);
        _exit(webServerMain(port, "", "", "", "", nullptr));
    }
    std::ofstream commands(argv[3], std::ios::app);
    std::ofstream requests(std::string(argv[3]) + ".requests", std::ios::app);
    const char* stopAfter = std::getenv("BACKEND_STOP_AFTER");
    for (;;) {
        backend->waitCommand();
        const std::string request = backend->getCommand();
        const std::string command = commandOf(request);
        commands << command << std::endl;
        requests << request << std::flush;
        if (const char* delay = std::getenv(("ANSWER_DELAY_" + command).c_str()))
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
        if (const char* hold = std::getenv(("ANSWER_HOLD_" + command).c_str())) {
            while (access(hold, F_OK) != 0 && !backend->clientLeft())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (access(hold, F_OK) != 0) {
                commands << "gave up " << command << std::endl;
                continue;
            }
        }
        backend->sendAnswer(answerTo(command, currentPage));
        if (stopAfter && command == stopAfter) {
            backend.reset();
            // The socket no longer takes connections: tests wait for this before they ask again.
            std::ofstream(std::string(argv[3]) + ".stopped").close();
            for (;;)
                pause();
        }
    }
}
