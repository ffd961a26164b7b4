/*
 * Turns resolver failures into readable problems. failUnsolved logs and throws, first explaining
 * the last black-listed packages when no problem was recorded yet. explainProblem follows a
 * package's black-list reason and recurses into the providers of an unresolved requirement.
 * explainClash writes why two packages cannot both be installed. Each explanation is appended to
 * problems, which getProblemsReport formats for the user.
 */
#include "common/packages/PkgManager.h"

#include "common/packages/DependencyFile.h"
#include "common/packages/FunctionTracer.h"
#include "common/packages/Package.h"
#include "common/packages/PkgManagerInternal.h"
#include "common/packages/Reason.h"
#include "common/packages/Repository.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/error.h"

#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

bool isDirectory(const DependencyFile& file) {
    return DependencyFile::fileType(file.getMode()) == DependencyFile::DIRECTORY;
}

} // namespace

using namespace resolver;

// Never returns; every call ends by throwing the err_bad_deps error.
void PkgManager::failUnsolved(const char* why) {
    Log::stream(1, true) << why;
    // Without an explanation of its own, the failure explains what was black-listed last.
    if (problems.empty()) {
        // visited is shared across the walk, so a package reached from several black-listed ones
        // is explained only once.
        std::set<const Package*> visited;
        for (const Package* package : lastBlacked)
            if (!visited.count(package))
                explainProblem(package, visited);
    }
    throw error(5, 1, 1, 3) << Messages().getMessage("err_bad_deps");
}

void PkgManager::explainProblem(const Package* package, std::set<const Package*>& visited) {
    FunctionTracer trace([&] { return "explainProblem for " + text(package); });
    auto found = blackList.find(package);
    if (found == blackList.end()) {
        Log::stream(1, true) << "There is no explanation for the \"" << package->getName() << "\" package.";
        return;
    }
    // Marked before recursing, so providers that lead back here end the recursion. A package with
    // no black-list reason is never marked and is reported each time it is reached.
    visited.insert(package);
    Log::stream(1, true) << "Searching problems for the \"" << package->getName() << "\" package.";
    const reason_ptr reason = found->second;

    if (auto* unresolved = dynamic_cast<const ReasonUnresolved*>(reason.get())) {
        const Dependency& dependency = *unresolved->getDependency();
        std::string problem =
            Messages().format("err_dep_from_pkg_unresolved", text(package), text(dependency));
        Log::stream(1, true) << "    " << problem;
        problems.push_back(problem);
        const std::vector<Match> providers = matchesOf(dependency);
        // Each provider is explained in turn, since a black-listed provider accounts for the unmet
        // requirement; with no provider at all, the missing requirement is recorded instead.
        if (!providers.empty()) {
            for (const Match& provider : providers) {
                Log::stream(1, true) << "    The \"" << *provider.package << "\" package resolves \""
                                     << dependency << "\".";
                if (!visited.count(provider.package))
                    explainProblem(provider.package, visited);
            }
        } else {
            std::string missing =
                Messages().format("err_deps_install_build", text(dependency), text(package));
            Log::stream(1, true) << missing;
            problems.push_back(missing + "\n");
        }
    } else if (auto* clash = dynamic_cast<const ReasonClash*>(reason.get())) {
        explainClash(clash->getFirst(), clash->getSecond());
    } else {
        Log::stream(1, true) << "Unknown reason type encountered.";
    }
}

void PkgManager::explainClash(const Package* a, const Package* b) {
    // The lines build one string, and every path ends through finish, which logs it and adds it to
    // problems as a single entry.
    std::string result;
    auto line = [&result](const std::string& text) { result += text + "\n"; };
    auto finish = [&]() {
        Log::stream(1, true) << result;
        problems.push_back(result);
    };

    // Only an installed version stands in the way of a downgrade.
    const bool sameName = a->getName() == b->getName();
    // With a 1.0 against an installed b 2.0, the clash reads as a downgrade: only
    // err_pkg_downgrade is written.
    if (sameName && versionCompare(a, b) < 0 && b->getType() == 's') {
        line(Messages().format("err_pkg_downgrade", a->getName().str(), a->getVersion().toString(),
                               b->getVersion().toString()));
        return finish();
    }
    line(Messages().format("err_pkg_clash", text(a), text(b)));

    // Why each of the two was chosen: the requirements of necessary packages that only it meets.
    bool explained = false;
    // Lists the requirements of necessary packages that match chosen but not other, under a
    // heading written once per chosen package; explained records whether any line was written.
    auto reasons = [&](const Package* chosen, const Package* other) {
        bool headed = false;
        for (const Package* requirer : repository->getRequirers(chosen)) {
            if (!inNecessary(requirer))
                continue;
            for (const dependency_ptr& requirement : requirer->getRequires()) {
                if (!requirement->matchesPackage(chosen) || requirement->matchesPackage(other))
                    continue;
                if (!headed) {
                    line(Messages().format("pkg_select_reason", text(chosen)));
                    headed = explained = true;
                }
                line(Messages().format("pkg_select_depend", text(*requirement), text(requirer)));
            }
        }
    };
    // Two versions of one name clash by their name alone.
    if (sameName) {
        reasons(a, b);
        reasons(b, a);
        if (!explained)
            line(".");
        return finish();
    }

    // For two different names, a shared non-directory path is sought first, and only the first
    // shared path is reported.
    std::unordered_set<std::string> pathsOfB;
    for (const dependency_ptr& provide : b->getProvides()) {
        auto* file = provide->asFile();
        if (file && !isDirectory(*file))
            pathsOfB.insert(file->getName());
    }
    if (!pathsOfB.empty())
        for (const dependency_ptr& provide : a->getProvides()) {
            auto* file = provide->asFile();
            if (file && !isDirectory(*file) && pathsOfB.count(file->getName())) {
                line(Messages().format("err_pkg_fileconfl", text(*file)));
                return finish();
            }
        }

    bool found = false;
    // Only the first matching declared conflict is named, a's before b's. Without one, the clash
    // gets a bare '.' and no reasons.
    for (const dependency_ptr& conflict : a->getConflicts())
        if (conflict->matchesPackage(b)) {
            line(Messages().format("err_pkg_depconfl", text(a), text(*conflict)));
            found = true;
            break;
        }
    if (!found)
        for (const dependency_ptr& conflict : b->getConflicts())
            if (conflict->matchesPackage(a)) {
                line(Messages().format("err_pkg_depconfl", text(b), text(*conflict)));
                found = true;
                break;
            }
    if (!found) {
        line(".");
        return finish();
    }
    reasons(a, b);
    reasons(b, a);
    finish();
}

std::string PkgManager::getProblemsReport() const {
    const std::string& head = Messages().getMessage("deps_report_head");
    std::string result = "\n\n" + head + "\n";
    Log::stream(1, true) << "\n\n" << head;
    int number = 0;
    // Every problem goes to the log, numbered when there is more than one. The returned text keeps
    // only the first three: with five problems it carries 1) to 3) and then the deps_long_report
    // line naming the log file.
    const bool numbered = problems.size() > 1;
    for (const std::string& problem : problems) {
        ++number;
        if (numbered)
            Log::stream(1, true) << number << ")" << problem;
        else
            Log::stream(1, true) << problem;
        if (number <= 3)
            result += (numbered ? std::to_string(number) + ") " : std::string()) + problem + "\n";
    }
    if (problems.size() > 3)
        result += Messages().format("deps_long_report", Log::get_file_name()) + "\n";
    return result;
}
