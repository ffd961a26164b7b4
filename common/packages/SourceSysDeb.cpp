#include "common/packages/SourceSysDeb.h"

#include "common/packages/DebPackage.h"
#include "common/packages/InstalledPackagesCache.h"
#include "common/packages/Repository.h"
#include "common/runtime/Log.h"
#include "common/runtime/SystemCmd.h"
#include "common/runtime/error.h"
#include "common/runtime/exec.h"
#include "common/runtime/util.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <vector>

namespace {

// One record per package: its status line, then the cache lines. The status and the provides list
// are turned into cache text here, so that dpkg-query's own exit status is the one checked. A
// package satisfies a relation on its own name, as for dpkg: it provides its name at its version.
const char* const installedQuery =
    "dpkg-query --show "
    "'--showformat=s:${Status}\\nF:${Package}_installed.deb\\nN:${Package}\\nV:${Version}\\n"
    "A:${Architecture}\\nP:${Package} = ${Version}\\nP:${Provides}\\nX:\\n'";

// What the cache is made of: the query and which of its packages are taken, so that a cache made under
// another rule is not read.
const std::string cacheProducer = std::string(installedQuery) + "\ntaken: install ok, hold ok, where there";

// Debian writes a versioned provide as "name (= version)"; without the parentheses it reads as
// "name = version".
void appendProvides(const std::string& list, std::string& cache) {
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find(", ", start);
        if (end == std::string::npos)
            end = list.size();
        std::string provide = list.substr(start, end - start);
        if (provide.empty())
            break;
        provide.erase(
            std::remove_if(provide.begin(), provide.end(), [](char c) { return c == '(' || c == ')'; }),
            provide.end());
        cache += "P:" + provide + "\n";
        start = end + 2;
    }
}

// Whether the package of a status line ("s:" want, error flag, status) is taken: one there, neither gone
// ("not-installed") nor gone but for its configuration files ("config-files"), that dpkg is to keep
// installed ("install ok", or "hold ok" as an administrator's apt-mark hold leaves it); or, taking every
// package on the system, any one there.
bool takes(const std::string& statusLine, bool everyPackageOnTheSystem) {
    std::istringstream words(statusLine.substr(2));
    std::string want, flag, status;
    words >> want >> flag >> status;
    const bool there = !status.empty() && status != "not-installed" && status != "config-files";
    if (everyPackageOnTheSystem)
        return there;
    return there && flag == "ok" && (want == "install" || want == "hold");
}

// The records of the packages taken, without their status line.
std::string installedCache(FILE* output, bool everyPackageOnTheSystem) {
    std::string cache;
    bool installed = false;
    char* buffer = nullptr;
    size_t size = 0;
    for (ssize_t length; (length = getline(&buffer, &size, output)) != -1;) {
        std::string line(buffer, static_cast<size_t>(length));
        if (line.compare(0, 2, "s:") == 0) {
            installed = takes(line, everyPackageOnTheSystem);
            continue;
        }
        if (!installed)
            continue;
        if (line.compare(0, 2, "P:") == 0) {
            appendProvides(util::rtrim(line.substr(2)), cache);
            continue;
        }
        cache += line;
        if (line.compare(0, 2, "X:") == 0)
            installed = false;
    }
    free(buffer);
    return cache;
}

// What dpkg changes when a package comes, goes or changes state: the status file (replaced by a
// rename), the journal of updates not yet merged into it and the directory of file lists.
std::vector<std::string> databasePaths() {
    const char* configured = getenv("DPKG_ADMINDIR");
    const std::string admin = configured && *configured ? configured : "/var/lib/dpkg";
    return {admin + "/status", admin + "/updates", admin + "/info"};
}

} // namespace

SourceSysDeb::SourceSysDeb(Repository* repository) : Source(repository) {}

SourceSysDeb::~SourceSysDeb() = default;

void SourceSysDeb::doGetBrief() {
    reportRead("check_system_packages");
    std::unique_ptr<InstalledPackagesCache> kept;
    // The cache holds what dpkg is to keep installed.
    if (!cachePath.empty() && !everyPackageOnTheSystem) {
        kept = std::make_unique<InstalledPackagesCache>(cachePath, databasePaths(), cacheProducer);
        if (kept->addTo(*getRepository(), 's', Repository::DUPS_APPEND, this))
            return;
    }
    Log::stream(1, true) << "DebRepository: readSystemPackagesBrief: execute " << installedQuery;
    SystemCmd command(installedQuery, SystemCmd::mode_read);
    std::string cache = installedCache(command.stream, everyPackageOnTheSystem);
    if (command.close() != 0)
        throw error(error::system, 2, 2, 2) << "dpkg-query command failed";
    std::unique_ptr<FILE, int (*)(FILE*)> cacheText(fmemopen(&cache[0], cache.size(), "r"), fclose);
    if (!cacheText)
        throw error(error::system, 2, 2, 2) << "dpkg-query command failed";
    if (kept)
        kept->addFromText(cacheText.get(), *getRepository(), 's', Repository::DUPS_APPEND, this);
    else
        getRepository()->addFromCache(cacheText.get(), 's', Repository::DUPS_APPEND, this);
}

void SourceSysDeb::doGetFull() {}

std::string SourceSysDeb::getPkgVersionFromSystemDirectly(const std::string& name) {
    if (!DebPackage::isValidName(name))
        throw error(error::repository, 1, 1, 2) << "Invalid package name " << util::escape_c_string(name);
    // dpkg-query exits with 1 for a package it has never heard of.
    std::ostringstream output;
    int code = exec::run_command("dpkg-query --show '--showformat=${Status}\\n${Version}\\n' -- " +
                                     util::shell_quote(name) + " 2>/dev/null",
                                 false, false, &output, nullptr);
    std::vector<std::string> lines;
    std::istringstream in(output.str());
    for (std::string line; std::getline(in, line);)
        lines.push_back(util::trim(line));
    if (code == 0 && lines.size() == 2 &&
        (lines[0] == "install ok installed" || lines[0] == "hold ok installed")) {
        std::string version = lines[1].substr(0, lines[1].find('-'));
        Log::stream(3, true) << "DEBUG: SourceSysDeb::getPkgVersionFromSystemDirectly " << name << " version "
                             << version << " installed in system";
        return version;
    }
    Log::stream(3, true) << "DEBUG: SourceSysDeb::getPkgVersionFromSystemDirectly " << name
                         << " not installed in system";
    return "";
}
