#include "installer/driver/RunJournal.h"

#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/error.h"
#include "common/runtime/fileops.h"
#include "common/runtime/utf8.h"
#include "common/runtime/util.h"
#include "installer/components/ParametersFile.h"
#include "installer/engine/Bootstrapper.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <sstream>

#include <sys/stat.h>

namespace {

// The first line after the comment of a journal whose values are written as quoted words, and the line
// that ends it, so that a journal cut at a line boundary is not taken for a whole one. Journals of the
// version before hold the format line "format 2" and no end line; earlier ones lack both: they hold one
// item a line with its words as they are, the last of them running to the end of the line.
const char* const quotedFormat = "format 3";
const char* const unendedFormat = "format 2";
const char* const endLine = "end";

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

// An item's line: its keyword and each value as a double-quoted word whose line breaks, control
// characters, quotes and backslashes are escaped, so that no value can end or split the line.
std::string itemLine(const std::string& keyword, const std::vector<std::string>& values) {
    std::string line = keyword;
    for (const std::string& value : values)
        line += " " + util::escape_c_string(value);
    return line + "\n";
}

// The values of an item's line as itemLine writes them, one blank before each; false when the text is
// anything else.
bool readQuotedWords(const std::string& text, std::vector<std::string>& values) {
    for (size_t at = 0; at < text.size();) {
        if (!values.empty() && text[at++] != ' ')
            return false;
        std::string value;
        if (!util::read_c_string(text, at, value))
            return false;
        values.push_back(value);
    }
    return true;
}

// The values of an item's line in a journal of an earlier version: the stages are words, the status a
// word before the names; a product id is one word, and the last value runs to the end of the line.
std::vector<std::string> earlierValues(const std::string& keyword, const std::string& text) {
    if (keyword == "stages")
        return words(text);
    if (keyword == "release" || keyword == "installed" || keyword == "install" || keyword == "remove") {
        const auto names = firstWord(text);
        return {names.first, names.second};
    }
    if (keyword == "status") {
        const auto status = firstWord(text);
        const auto names = firstWord(status.second);
        return {status.first, names.first, names.second};
    }
    return {text};
}

bool knownStages(const std::vector<std::string>& stages) {
    const std::vector<std::string>& order = RunJournal::stageOrder();
    return std::all_of(stages.begin(), stages.end(), [&order](const std::string& stage) {
        return std::find(order.begin(), order.end(), stage) != order.end();
    });
}

// A product id, release id, component name or path as the installer takes it from the source.
bool isOneLineText(const std::string& value) {
    return !value.empty() && !util::has_control_character(value);
}

// A digest as the journal notes it: that of ParametersFile::contentDigest, never empty, which is what a file
// that is gone or not as made has.
bool isContentDigest(const std::string& value) {
    return value.size() == 32 && std::all_of(value.begin(), value.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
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

// The journal that this process saved last with stages still to do, until it closes or discards it.
std::string& journalKeepingSteps() {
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
        Log::stream(0, true) << Messages().format("run_journal_not_used", path);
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
    std::vector<std::string> items;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(items),
                 [](const std::string& line) { return !line.empty() && line[0] != '#'; });
    const bool ended = !items.empty() && items.front() == quotedFormat;
    const bool quoted = ended || (!items.empty() && items.front() == unendedFormat);
    if (quoted)
        items.erase(items.begin());
    if (ended && (items.empty() || items.back() != endLine))
        throw unreadable(Messages().getMessage("err_journal_no_end"));
    if (ended)
        items.pop_back();
    // Every journal has its line of stages, empty once they are over: one without it was cut short.
    bool stagesRead = false;
    for (const std::string& line : items) {
        const auto item = firstWord(line);
        std::vector<std::string> values;
        if (!quoted)
            values = earlierValues(item.first, item.second);
        else if (!readQuotedWords(item.second, values))
            throw unreadable(Messages().format("err_journal_unknown_line", utf8::one_line_text(line)));
        if (item.first == "stages" && stagesRead)
            throw unreadable(Messages().getMessage("err_journal_second_stages"));
        stagesRead = stagesRead || item.first == "stages";
        readItem(item.first, values, line);
    }
    if (!stagesRead)
        throw unreadable(Messages().getMessage("err_journal_no_stages"));
    // Quoted journals always name their source: the next command's is no stand-in for it.
    if (quoted && source.empty())
        throw unreadable(Messages().getMessage("err_journal_no_source"));
    // A journal without its end line cannot be told from one cut at a line boundary, which would finish
    // fewer steps and changes with success reported: its steps are not done. One whose steps are over is
    // read, for the parameters files it names.
    if (!ended && !stages.empty())
        throw unreadable(Messages().getMessage("err_journal_no_end"));
}

error RunJournal::unreadable(const std::string& reason) const {
    return error(error::system, 1, 1, 2) << Messages().format("err_fileread2", path, reason);
}

void RunJournal::readItem(const std::string& keyword, const std::vector<std::string>& values,
                          const std::string& line) {
    const size_t count = values.size();
    if (keyword == "stages" && knownStages(values)) {
        stages = values;
    } else if (keyword == "argument" && count == 1) {
        arguments.push_back(values[0]);
    } else if (keyword == "source" && count == 1 && isOneLineText(values[0])) {
        if (!source.empty())
            throw unreadable(Messages().getMessage("err_journal_second_source"));
        source = values[0];
    } else if (keyword == "release" && count == 2 && isOneLineText(values[0]) && isOneLineText(values[1])) {
        if (std::any_of(releases.begin(), releases.end(),
                        [&](const Release& release) { return release.product == values[0]; }))
            throw unreadable(Messages().format("err_journal_second_release", utf8::one_line_text(values[0])));
        releases.push_back({values[0], values[1]});
    } else if (keyword == "installed" && count == 2 && isOneLineText(values[0]) &&
               !util::has_control_character(values[1])) {
        if (!installedVersions.emplace(values[0], values[1]).second)
            throw unreadable(
                Messages().format("err_journal_second_installed", utf8::one_line_text(values[0])));
    } else if ((keyword == "install" || keyword == "remove") && count == 2 && isOneLineText(values[0]) &&
               isOneLineText(values[1])) {
        changes.push_back({values[0], values[1], keyword == "remove"});
    } else if (keyword == "status" && count == 3 && readStatus(values)) {
    } else if (keyword == "parameters" && (count == 1 || (count == 2 && isContentDigest(values[1]))) &&
               isOneLineText(values[0])) {
        parametersFiles.push_back(values[0]);
        if (count == 2)
            parametersDigests[values[0]] = values[1];
    } else {
        throw unreadable(Messages().format("err_journal_unknown_line", utf8::one_line_text(line)));
    }
}

bool RunJournal::readStatus(const std::vector<std::string>& values) {
    const std::string& status = values[0];
    // A status is one digit, given once to a change noted before it.
    if (status.size() != 1 || !std::isdigit(static_cast<unsigned char>(status[0])))
        return false;
    for (Change& change : changes)
        if (change.product == values[1] && change.component == values[2] && change.statusFound == 0) {
            change.statusFound = status[0] - '0';
            return true;
        }
    return false;
}

void RunJournal::save() const {
    std::string text =
        "# An installation in its unsafe phase; the next run finishes it when it was interrupted.\n";
    text += std::string(quotedFormat) + "\n";
    text += itemLine("stages", stages);
    for (const std::string& argument : arguments)
        text += itemLine("argument", {argument});
    if (!source.empty())
        text += itemLine("source", {source});
    for (const Release& release : releases)
        text += itemLine("release", {release.product, release.id});
    for (const auto& installed : installedVersions)
        text += itemLine("installed", {installed.first, installed.second});
    for (const Change& change : changes) {
        text += itemLine(change.remove ? "remove" : "install", {change.product, change.component});
        if (change.statusFound != 0)
            text +=
                itemLine("status", {std::to_string(change.statusFound), change.product, change.component});
    }
    for (const std::string& file : parametersFiles) {
        const auto digest = parametersDigests.find(file);
        text += digest == parametersDigests.end() ? itemLine("parameters", {file})
                                                  : itemLine("parameters", {file, digest->second});
    }
    text += std::string(endLine) + "\n";
    fileops::create_directory(fileops::dirname(path));
    fileops::write_file(path, text, 0600, true);
    if (journalAwaitingItsFiles() == path)
        journalAwaitingItsFiles().clear();
    if (!stages.empty())
        journalKeepingSteps() = path;
    else if (journalKeepingSteps() == path)
        journalKeepingSteps().clear();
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
    if (journalKeepingSteps() == path)
        journalKeepingSteps().clear();
    try {
        if (!parametersFilesOnDisk().empty()) {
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
    if (journalKeepingSteps() == path)
        journalKeepingSteps().clear();
}

bool RunJournal::keepsSteps(const std::string& path) {
    return journalKeepingSteps() == path;
}

std::vector<std::string> RunJournal::parametersFilesOnDisk() const {
    std::vector<std::string> there;
    std::copy_if(parametersFiles.begin(), parametersFiles.end(), std::back_inserter(there),
                 [](const std::string& file) {
                     struct stat st;
                     return ::lstat(file.c_str(), &st) == 0;
                 });
    return there;
}

void RunJournal::noteParametersFiles(const std::vector<std::string>& files) {
    parametersFiles = files;
    parametersDigests.clear();
    for (const std::string& file : files) {
        const std::string digest = ParametersFile("", file).contentDigest();
        if (!digest.empty())
            parametersDigests[file] = digest;
    }
    save();
}

bool RunJournal::isParametersFileAsMade(const std::string& file) const {
    // Without the digest the contents cannot be told whole.
    const auto digest = parametersDigests.find(file);
    return digest != parametersDigests.end() && ParametersFile("", file).contentDigest() == digest->second;
}

std::string RunJournal::describeReleases() const {
    std::string text;
    for (const Release& release : releases)
        text += (text.empty() ? "" : ", ") + utf8::one_line_text(release.id);
    return text;
}

std::string RunJournal::stagesNotedNotice() const {
    return Messages().format("interrupted_run_steps_noted", describeReleases(), path);
}
