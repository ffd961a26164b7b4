/*
 * Collects the checking scripts of the selection and runs them before or after the change. The
 * constructor walks the component tree with a visitor. Components being installed file their own
 * examinations. Components being installed or removed also file those of their build, and through
 * it of their release's best build. Each examination goes into the pre or post list according to
 * its scope and change type, and duplicate declarations are dropped. doPreExamine, doPostExamine
 * and doFailurePostExamine each run a list at most once. runOne fetches each script, runs it under
 * a time limit and files a Result for every non-zero exit. Exit code 2 is an error; any other
 * failure is a warning.
 */
#include "installer/engine/ComponentsExamine.h"

#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/Opsys.h"
#include "common/runtime/POpen.h"
#include "common/runtime/ProgressStep.h"
#include "common/runtime/checked_pointer.h"
#include "common/runtime/error.h"
#include "common/runtime/exec.h"
#include "common/runtime/utf8.h"
#include "common/runtime/util.h"
#include "installer/catalogue/Build.h"
#include "installer/catalogue/Release.h"
#include "installer/components/ComponentManager.h"
#include "installer/fetch/FileFetcher.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <sstream>

// getline has already taken off the newline, so only trailing blanks remain to trim: "disk low  "
// becomes "  disk low".
std::string ExamineResultFormatter::formatLine(const std::string& line) const {
    return "  " + util::rtrim(line);
}

namespace {

// listNone means the examination is filed nowhere.
enum { listNone, listPre, listPost };

struct ScopeEntry {
    const char* scope;
    int list;
    // Change type it applies to; 0 for any of 1, 2 and 3.
    int changeType;
};

// The first entry whose scope name and change type both fit decides the list: "pre_any" with
// change type 2 goes to the pre list.
const ScopeEntry scopes[] = {
    {"pre_install", listPre, 1},  {"pre_upgrade", listPre, 2},   {"pre_update", listPre, 3},
    {"pre_any", listPre, 0},      {"post_install", listPost, 1}, {"post_upgrade", listPost, 2},
    {"post_update", listPost, 3}, {"post_any", listPost, 0},
};

// Example: ("post_update", 3) gives listPost, but ("post_update", 1) gives listNone, because that
// name has no other entry. An unknown scope also gives listNone.
int listFor(const std::string& scope, int changeType) {
    if (changeType < 1 || changeType > 3)
        return listNone;
    for (const ScopeEntry& entry : scopes)
        if (scope == entry.scope && (entry.changeType == 0 || entry.changeType == changeType))
            return entry.list;
    return listNone;
}

// Only the declared fields are compared, not the context or versions. The same script declared
// twice is therefore filed once, keeping the first context.
bool sameDeclaration(const BuildInfFile::examine_t& a, const BuildInfFile::examine_t& b) {
    return a.scope == b.scope && a.name == b.name && a.script == b.script && a.launcher == b.launcher &&
           a.options == b.options && a.always == b.always;
}

// The search resumes after the inserted text, so a replacement that contains `from` is not
// expanded again. For example, "{RC}{RC}" with "0" gives "00".
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// No '/' is inserted: ("check.sh", "scripts/") gives "scripts/check.sh", while ("check.sh",
// "scripts") gives "scriptscheck.sh".
std::string resolvedPath(const std::string& path, const std::string& baseDir) {
    if (path.empty() || path[0] == '/')
        return path;
    return baseDir + path;
}

class GetComponentForExamine : public ComponentManager::Visitor {
public:
    explicit GetComponentForExamine(ComponentsExamine& examine) : examine(examine) {}

    void visit(const comp_ptr_t& component) override {
        // Removal files only the build's examinations. The component's own examinations use its
        // install mode as change type and its name as context.
        const bool installing = component->isMarkedForInstall();
        if (installing || component->isMarkedForRemove())
            examine.addBuildExaminations(component->build, visited);
        if (!installing)
            return;
        for (const BuildInfFile::examine_t& examination : component->examinations)
            examine.addExamination(examination, component->getInstallMode(), component->name,
                                   component->getRelease());
    }

private:
    ComponentsExamine& examine;
    // Builds already filed during this walk, by address. The set is shared by every component, so
    // a build common to many components is filed once.
    std::set<const Build*> visited;
};

} // namespace

// Both lists are filled here; later additions come only from direct calls to the public add
// methods.
ComponentsExamine::ComponentsExamine(const ComponentManager* components, const FileFetcher* fetcher)
    : fetcher(fetcher) {
    GetComponentForExamine collector(*this);
    // The walk only reads the tree.
    checked_pointer<ComponentManager>(const_cast<ComponentManager*>(components))->accept(collector);
}

// insert() returns false for a build already seen, which also ends recursion cycles between
// releases. Release update modes map to change types: 1 to install (1), 2 or 3 to upgrade (2), 4
// to update (3). Any other mode, or no release, leaves 4, which listFor rejects, so that build
// files nothing.
void ComponentsExamine::addBuildExaminations(const boost::shared_ptr<Build>& build,
                                             std::set<const Build*>& visited) {
    if (!build || !visited.insert(build.get()).second)
        return;
    const boost::shared_ptr<Release> release = build->_parent;
    int changeType = 4;
    if (release) {
        switch (release->getUpdateMode()) {
        case 1:
            changeType = 1;
            break;
        case 2:
        case 3:
            changeType = 2;
            break;
        case 4:
            changeType = 3;
            break;
        default:
            break;
        }
    }
    for (const BuildInfFile::examine_t& examination : build->_examine)
        addExamination(examination, changeType, release ? release->_name : "", release);
    // A build that is not its release's own leads on to the release's best build for the running
    // system.
    if (release && !build->belongsToParentRelease())
        addBuildExaminations(release->SelectBestBuild(Opsys()), visited);
}

void ComponentsExamine::addExamination(const BuildInfFile::examine_t& examination, int changeType,
                                       const std::string& context,
                                       const boost::shared_ptr<Release>& release) {
    // A declaration already in the target list wins, with its own context and versions.
    const int list = listFor(examination.scope, changeType);
    if (list == listNone)
        return;
    examinations_t& target = list == listPre ? preList : postList;
    for (const Examination& listed : target)
        if (sameDeclaration(listed, examination))
            return;
    Examination added;
    // Assigning through the base reference copies the declared fields; the added fields are set
    // next.
    static_cast<BuildInfFile::examine_t&>(added) = examination;
    added.context = context;
    if (release) {
        added.fromVersion = release->_installed_version;
        added.toVersion = release->_version.toString();
    }
    target.push_back(added);
    Log::stream(2, true) << "Examination added: " << utf8::one_line_text(added.name) << ", context=\""
                         << added.context << "\", script=" << scriptPath(added)
                         << ", launcher=" << launcherPath(added) << ", options=\"" << added.options
                         << "\", always=" << added.always;
}

std::string ComponentsExamine::scriptPath(const BuildInfFile::examine_t& examination) {
    return resolvedPath(examination.script, examination.baseDir);
}

std::string ComponentsExamine::launcherPath(const BuildInfFile::examine_t& examination) {
    return resolvedPath(examination.launcher, examination.baseDir);
}

// {RC} goes in as a plain number, and the versions are shell-quoted so that each stays one word.
// For example, "--rc {RC}" with rc 1 gives "--rc 1".
std::string ComponentsExamine::expandOptions(const Examination& examination, int rc) {
    std::string options = examination.options;
    replaceAll(options, "{RC}", std::to_string(rc));
    replaceAll(options, "{FROM_RELEASE_VERSION}", util::shell_quote(examination.fromVersion));
    replaceAll(options, "{TO_RELEASE_VERSION}", util::shell_quote(examination.toVersion));
    return options;
}

// Works on a copy of the fetcher. With a launcher, the launcher is fetched as well and becomes the
// program, with the quoted local script as its first argument before the expanded options.
bool ComponentsExamine::runOne(const Examination& examination, int rc, Result& result) {
    result.name = examination.name;
    const std::string script = scriptPath(examination);
    std::string scriptLocal;
    try {
        FileFetcher files(*checked_pointer<const FileFetcher>(fetcher));
        scriptLocal = files.getFile(script);
        std::string program = scriptLocal;
        std::string arguments = expandOptions(examination, rc);
        if (!examination.launcher.empty()) {
            program = files.getFile(launcherPath(examination));
            arguments = util::shell_quote(scriptLocal) + " " + arguments;
        }
        // The results of chmod and chcon are not checked; chcon sets the SELinux binary type on
        // the program.
        chmod(program.c_str(), 0700);
        exec::run_command("chcon system_u:object_r:bin_t:s0 " + util::shell_quote(program), false, false,
                          nullptr, nullptr);

        const std::string command = util::shell_quote(program) + " " + arguments;
        std::ostringstream output;
        std::ostringstream errors;
        std::istringstream noInput;
        const auto started = std::chrono::steady_clock::now();
        // timeout(1) runs the script in a process group of its own and stops the whole group.
        const std::string limited = "timeout -k 10 " + std::to_string(timeoutSeconds) + " " + command;
        // The empty input stream gives the script no standard input; its output and error streams
        // are kept apart.
        const std::unique_ptr<POpen> check = POpen::start(limited, &noInput, &output, &errors);
        // A stop ends the check, as it ends an action.
        check->cancellable = true;
        const int status = check->wait(false);
        // A script ended by a signal has no exit code, so the raw non-zero wait status stands in
        // and counts as a failure.
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : status;
        // A timeout is judged by elapsed time, not by exit code. With a limit of 600, a script
        // that fails after 601 seconds counts as timed out.
        const bool timedOut =
            code != 0 && std::chrono::steady_clock::now() - started >= std::chrono::seconds(timeoutSeconds);
        Log::stream(2, true) << "Examination executed [" << command << "] with code " << code
                             << "\n Output:\n"
                             << output.str() << "\n Error:\n"
                             << errors.str();
        // On success the output only goes to the log.
        if (code == 0)
            return true;
        result.output = output.str();
        result.errors = errors.str();
        if (timedOut)
            result.errors +=
                "Stopped after " + std::to_string(timeoutSeconds) + " seconds without finishing.\n";
        // Only a plain exit code 2 is an error. Timeouts and every other non-zero code are
        // warnings.
        result.isError = code == 2 && !timedOut;
        return false;
    } catch (const error& e) {
        const std::string shown = scriptLocal.empty() ? script.substr(script.rfind('/') + 1) : scriptLocal;
        result.output.clear();
        result.errors = Messages().format("err_examine_launch_failed", shown) + "\n" + e.getText();
        result.isError = false;
        return false;
    }
}

// Only failed examinations add results, in list order. Examinations without "always" are skipped
// when onlyAlways is set.
void ComponentsExamine::runExaminations(const examinations_t& list, bool onlyAlways, int rc,
                                        results_t& results) {
    results.clear();
    for (const Examination& examination : list) {
        if (onlyAlways && !examination.always)
            continue;
        Result result;
        if (!runOne(examination, rc, result))
            results.push_back(result);
    }
}

// Warnings count too: any result makes this false.
bool ComponentsExamine::runList(const examinations_t& list, bool onlyAlways, int rc, results_t& results,
                                const char* step) {
    reportProgressStep(step, Messages().getMessage("examine_perform"));
    runExaminations(list, onlyAlways, rc, results);
    return results.empty();
}

// An empty list passes without being marked done.
bool ComponentsExamine::doPreExamine(bool onlyAlways) {
    if (preDone) {
        Log::stream(1, true) << "ComponentsExamine::doPreExamine: already has results";
        return preResults.empty();
    }
    if (preList.empty()) {
        Log::stream(1, true) << "ComponentsExamine::doPreExamine: no components for examination";
        return true;
    }
    // preDone is set only after the run, so an exception out of runList leaves the list to run
    // again on a later call.
    const bool passed = runList(preList, onlyAlways, 0, preResults, "examine_presetup");
    preDone = true;
    return passed;
}

bool ComponentsExamine::doPostExamine(bool onlyAlways) {
    if (postDone) {
        Log::stream(1, true) << "ComponentsExamine::doPostExamine: already has results";
        return postResults.empty();
    }
    if (postList.empty()) {
        Log::stream(1, true) << "ComponentsExamine::doPostExamine: no components for examination";
        return true;
    }
    // Begun, the list counts as run: a stop that ends it is not followed by the checks after a failure.
    postDone = true;
    return runList(postList, onlyAlways, 0, postResults, "examine_postsetup");
}

// A post list that has run, or has begun, passes here whatever its results.
bool ComponentsExamine::doFailurePostExamine() {
    if (postDone) {
        Log::stream(1, true) << "ComponentsExamine::doFailurePostExamine: already has results";
        return true;
    }
    if (postList.empty()) {
        Log::stream(1, true) << "ComponentsExamine::doFailurePostExamine: no components for examination";
        return true;
    }
    const bool passed = runList(postList, true, 1, postResults, "examine_postsetup");
    postDone = true;
    return passed;
}

bool ComponentsExamine::hasErrors(const results_t& results) {
    for (const Result& result : results)
        if (result.isError)
            return true;
    return false;
}

// Only the error output is shown, not the standard output. A result "c" with errors "a\nb" gives
// "c\n  a\n  b\n".
std::string ComponentsExamine::formatResults(const ExamineResultFormatter& formatter,
                                             const results_t& results) {
    std::string text;
    for (const Result& result : results) {
        text += utf8::one_line_text(result.name) + "\n";
        std::istringstream lines(result.errors);
        for (std::string line; std::getline(lines, line);)
            text += formatter.formatLine(line) + "\n";
    }
    return text;
}
