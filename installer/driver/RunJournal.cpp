#include "installer/driver/RunJournal.h"

#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/error.h"
#include "common/runtime/fileops.h"
#include "installer/engine/Bootstrapper.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <sstream>

#include <sys/stat.h>

namespace {

// The first word of the text and the rest after one blank.
std::pair<std::string, std::string> firstWord(const std::string& text) {
    const std::string::size_type blank = text.find(' ');
    if (blank == std::string::npos)
        return {text, ""};
    return {text.substr(0, blank), text.substr(blank + 1)};
}

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> list;
    for (std::string word; in >> word;)
        list.push_back(word);
    return list;
}

bool knownStages(const std::vector<std::string>& stages) {
    const std::vector<std::string>& order = RunJournal::stageOrder();
    return std::all_of(stages.begin(), stages.end(), [&order](const std::string& stage) {
        return std::find(order.begin(), order.end(), stage) != order.end();
    });
}

std::string withoutTrailingNewline(std::string text) {
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// The journal that this process closed while parameters files it names were still there: it goes
// when their owner has removed them.
std::string& journalAwaitingItsFiles() {
    static std::string path;
    return path;
}

} // namespace

const char* const RunJournal::defaultPath = "/var/cordavine/run-journal";
const char* const RunJournal::patchesStage = "patches";
const char* const RunJournal::examineStage = "examine";

const std::vector<std::string>& RunJournal::stageOrder() {
    static const std::vector<std::string> order = {Bootstrapper::sequencePrep, Bootstrapper::sequencePkgs,
                                                   Bootstrapper::sequencePost, patchesStage, examineStage};
    return order;
}

RunJournal::RunJournal(std::string path) : path(std::move(path)) {}

std::unique_ptr<RunJournal> RunJournal::find(const std::string& path) {
    // The journal decides what a root run installs, and from where.
    const int fd = fileops::open_root_owned(path);
    if (fd == -1 && errno == ENOENT)
        return nullptr;
    if (fd == -1 && errno == EPERM) {
        Log::stream(0, true) << "Warning: " << path
                             << " is not used: it is not a regular file that only root may change.";
        return nullptr;
    }
    if (fd == -1)
        throw error(error::system, 1, 1, 2) << Messages().format("err_fileread2", path, std::strerror(errno));
    auto journal = std::make_unique<RunJournal>(path);
    journal->read(fd);
    return journal;
}

void RunJournal::read(int fd) {
    std::vector<std::string> lines;
    if (!fileops::read_lines(fd, lines))
        throw error(error::system, 1, 1, 2) << Messages().format("err_fileread2", path, std::strerror(errno));
    // Every journal has its line of stages, empty once they are over: one without it was cut short.
    bool stagesRead = false;
    for (const std::string& line : lines) {
        const auto item = firstWord(line);
        const auto rest = firstWord(item.second);
        if (item.first.empty() || item.first[0] == '#') {
            continue;
        } else if (item.first == "stages" && knownStages(words(item.second))) {
            stages = words(item.second);
            stagesRead = true;
        } else if (item.first == "argument") {
            arguments.push_back(item.second);
        } else if (item.first == "source" && !item.second.empty()) {
            source = item.second;
        } else if (item.first == "release" && !rest.second.empty()) {
            releases.push_back({rest.first, rest.second});
        } else if (item.first == "installed" && !rest.first.empty()) {
            installedVersions[rest.first] = rest.second;
        } else if ((item.first == "install" || item.first == "remove") && !rest.second.empty()) {
            changes.push_back({rest.first, rest.second, item.first == "remove"});
        } else if (item.first == "status" && readStatus(item.second)) {
        } else if (item.first == "parameters" && !item.second.empty()) {
            parametersFiles.push_back(item.second);
        } else {
            throw error(error::system, 1, 1, 2)
                << Messages().format("err_fileread2", path, "unknown line '" + line + "'");
        }
    }
    if (!stagesRead)
        throw error(error::system, 1, 1, 2) << Messages().format("err_fileread2", path, "no line of stages");
}

bool RunJournal::readStatus(const std::string& words) {
    const auto status = firstWord(words);
    const auto names = firstWord(status.second);
    // A status is one digit.
    if (status.first.size() != 1 || !std::isdigit(static_cast<unsigned char>(status.first[0])) ||
        names.second.empty())
        return false;
    for (Change& change : changes)
        if (change.product == names.first && change.component == names.second)
            change.statusFound = status.first[0] - '0';
    return true;
}

void RunJournal::save() const {
    std::string text =
        "# An installation in its unsafe phase; the next run finishes it when it was interrupted.\n";
    text += "stages";
    for (const std::string& stage : stages)
        text += " " + stage;
    text += "\n";
    for (const std::string& argument : arguments)
        text += "argument " + argument + "\n";
    if (!source.empty())
        text += "source " + source + "\n";
    for (const Release& release : releases)
        text += "release " + release.product + " " + release.id + "\n";
    for (const auto& installed : installedVersions)
        text +=
            "installed " + installed.first + (installed.second.empty() ? "" : " " + installed.second) + "\n";
    for (const Change& change : changes) {
        const std::string names = change.product + " " + change.component;
        text += std::string(change.remove ? "remove " : "install ") + names + "\n";
        if (change.statusFound != 0)
            text += "status " + std::to_string(change.statusFound) + " " + names + "\n";
    }
    for (const std::string& file : parametersFiles)
        text += "parameters " + file + "\n";
    fileops::create_directory(fileops::dirname(path));
    fileops::write_file(path, text, 0600, true);
    if (journalAwaitingItsFiles() == path)
        journalAwaitingItsFiles().clear();
}

void RunJournal::enter(const std::string& stage) {
    const std::vector<std::string>& order = stageOrder();
    stages.assign(std::find(order.begin(), order.end(), stage), order.end());
    save();
}

std::string RunJournal::current() const {
    return stages.empty() ? std::string() : stages.front();
}

bool RunJournal::isDue(const std::string& stage) const {
    return std::find(stages.begin(), stages.end(), stage) != stages.end();
}

void RunJournal::close() {
    stages.clear();
    const bool filesLeft =
        std::any_of(parametersFiles.begin(), parametersFiles.end(), [](const std::string& file) {
            struct stat st;
            return ::lstat(file.c_str(), &st) == 0;
        });
    try {
        if (filesLeft) {
            save();
            journalAwaitingItsFiles() = path;
        } else {
            fileops::remove(path);
        }
    } catch (const error& e) {
        Log::stream(0, true) << withoutTrailingNewline(e.getText());
    }
}

void RunJournal::release(const std::string& path) {
    if (journalAwaitingItsFiles() != path)
        return;
    journalAwaitingItsFiles().clear();
    try {
        fileops::remove(path);
    } catch (const error& e) {
        Log::stream(0, true) << withoutTrailingNewline(e.getText());
    }
}

void RunJournal::discard() {
    std::vector<std::string> gone = parametersFiles;
    gone.push_back(path);
    for (const std::string& file : gone) {
        try {
            fileops::remove(file);
        } catch (const error& e) {
            Log::stream(0, true) << withoutTrailingNewline(e.getText());
        }
    }
    stages.clear();
    if (journalAwaitingItsFiles() == path)
        journalAwaitingItsFiles().clear();
}

std::string RunJournal::describeReleases() const {
    std::string text;
    for (const Release& release : releases)
        text += (text.empty() ? "" : ", ") + release.id;
    return text;
}
