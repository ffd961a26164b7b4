// The web server process behind a scripted back end, for tests that drive it over HTTP.
//   webui-test-server PORT ANSWERS_DIR COMMANDS_FILE [CURRENT_PAGE]
// The back end answers "get_current_page" with CURRENT_PAGE (default "summary"), a command C with the
// XML file named by the environment variable ANSWER_C when it is set (a file holding several documents,
// each with its declaration, answers the n-th request with the n-th and then repeats the last), and
// every other request with
// status "ok"; it appends each request's command to COMMANDS_FILE and its whole text to
// COMMANDS_FILE.requests. "?unit=" answers come from ANSWERS_DIR. The web server child ends with this
// process.

#include "common/runtime/Log.h"
#include "common/transport/WebUiTransport.h"
#include "web_ui/PageRequest.h"
#include "web_ui/WebServer.h"

#include <sys/prctl.h>
#include <tinyxml.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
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

// The document of the file that answers the command's request number `served` (from 0).
bool loadScriptedAnswer(const char* file, int served, TiXmlDocument& answer) {
    std::ifstream in(file);
    std::stringstream stream;
    stream << in.rdbuf();
    const std::string text = stream.str();
    std::vector<size_t> starts = {0};
    for (size_t start = text.find("<?xml", 1); start != std::string::npos;
         start = text.find("<?xml", start + 1))
        starts.push_back(start);
    const size_t index = std::min(static_cast<size_t>(served), starts.size() - 1);
    const size_t end = index + 1 < starts.size() ? starts[index + 1] : text.size();
    answer.Parse(text.substr(starts[index], end - starts[index]).c_str());
    return in && !answer.Error() && answer.RootElement();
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
    WebUiTransport backend(WebUiTransport::server);
    const pid_t parent = getpid();
    const pid_t server = fork();
    if (server == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(1);
        enableUnitAnswers(argv[2]);
        _exit(webServerMain(port, "", "", "", "", nullptr));
    }
    std::ofstream commands(argv[3], std::ios::app);
    std::ofstream requests(std::string(argv[3]) + ".requests", std::ios::app);
    for (;;) {
        backend.waitCommand();
        const std::string request = backend.getCommand();
        const std::string command = commandOf(request);
        commands << command << std::endl;
        requests << request << std::flush;
        backend.sendAnswer(answerTo(command, currentPage));
    }
}
