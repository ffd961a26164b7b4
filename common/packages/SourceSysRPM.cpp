/*
 * Reads the packages installed on an RPM system with rpm -qa and a query format that prints one
 * cache record per package, which the repository parses with addFromCache as type 's'. The brief
 * read parses straight from the command's pipe. The full read adds requires, files, conflicts and
 * obsoletes, goes through a file in a private temporary directory and is parsed from there. A
 * single package's version can also be asked of rpm directly.
 */
#include "common/packages/SourceSysRPM.h"

#include "common/packages/Repository.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/SystemCmd.h"
#include "common/runtime/error.h"
#include "common/runtime/exec.h"
#include "common/runtime/util.h"

#include <regex>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

// Each record is a run of tagged lines closed by "X:"; the bracketed part repeats once per
// provide.
const char* const briefQuery =
    "rpm -qa --queryformat 'F:system_installed_brief_%{NAME}-%{VERSION}-%{RELEASE}.rpm\\nN:%{NAME}\\n"
    "E:%{EPOCH}\\nV:%{VERSION}\\nL:%{RELEASE}\\nA:%{ARCH}\\nf:%{INSTALLTIME}\\nB:%{BUILDTIME}\\n"
    "[P:%{PROVIDENAME} %{PROVIDEFLAGS:depflags} %{PROVIDEVERSION}\\n]X:\\n' ";

const char* const fullQuery =
    "rpm -qa --queryformat 'F:system_installed_%{NAME}-%{VERSION}-%{RELEASE}.%{ARCH}.rpm\\nN:%{NAME}\\n"
    "E:%{EPOCH}\\nV:%{VERSION}\\nL:%{RELEASE}\\nA:%{ARCH}\\nf:%{INSTALLTIME}\\nB:%{BUILDTIME}\\n"
    "[R:%{REQUIRENAME} %{REQUIREFLAGS:depflags} %{REQUIREVERSION}\\n]"
    "[P:%{PROVIDENAME} %{PROVIDEFLAGS:depflags} %{PROVIDEVERSION}\\n]"
    "[P:%{FILENAMES}\\nm:%{FILEMODES}\\n5:%{FILEMD5S}%{FILELINKTOS}\\n]"
    "[C:%{CONFLICTNAME} %{CONFLICTFLAGS:depflags} %{CONFLICTVERSION}\\n]"
    "[O:%{OBSOLETENAME} %{OBSOLETEFLAGS:depflags} %{OBSOLETEVERSION}\\n]X:\\n' ";

// What rpm accepts in a package name: letters, digits and "._+-", not beginning with '-' or '.'.
bool isRpmPackageName(const std::string& name) {
    // Built once, on the first call; regex_match needs the whole name to fit, so "a b" or "-x"
    // fail.
    static const std::regex rule("[A-Za-z0-9_+][A-Za-z0-9_.+-]*");
    return std::regex_match(name, rule);
}

// A directory only we can enter, removed with everything in it when done: the full package list
// must not go through a file others could prepare or read.
class PrivateDir {
public:
    PrivateDir() {
        // mkdtemp replaces the six X characters in place and creates the directory with mode 0700.
        char name[] = "/tmp/moxel-installed.XXXXXX";
        if (!mkdtemp(name))
            throw error(error::system, 1, 1, 2) << Messages().getMessage("err_rpm_info_full_read");
        path = name;
    }
    PrivateDir(const PrivateDir&) = delete;
    PrivateDir& operator=(const PrivateDir&) = delete;
    ~PrivateDir() {
        // With the flag set, both the file and its directory stay for inspection.
        if (SourceSysRPM::keepFullListFile) {
            Log::stream(1, true) << "The system packages list is kept in " << file();
            return;
        }
        // The file goes first, since rmdir only removes an empty directory.
        unlink(file().c_str());
        rmdir(path.c_str());
    }
    std::string file() const { return path + "/system_packages.cache"; }

private:
    std::string path;
};

} // namespace

bool SourceSysRPM::keepFullListFile = false;

SourceSysRPM::SourceSysRPM(Repository* repository) : Source(repository) {}

SourceSysRPM::~SourceSysRPM() = default;

void SourceSysRPM::doGetBrief() {
    reportRead("check_system_packages");
    SystemCmd command(briefQuery, SystemCmd::mode_read);
    // The whole output is consumed before check() looks at the command's result; a parse error
    // thrown here skips the check.
    getRepository()->addFromCache(command.stream, 's', Repository::DUPS_APPEND, this);
    command.check();
}

void SourceSysRPM::doGetFull() {
    reportRead("read_system_packages");
    PrivateDir dir;
    const std::string cache = dir.file();
    // The output goes to a file rather than a pipe; dir outlives the parse, so the file is removed
    // only when this method ends.
    exec::run_command(std::string(fullQuery) + " > " + util::shell_quote(cache), false, true, nullptr,
                      nullptr);

    Log::stream(1, true) << "read cache file";
    // The 'e' in the mode opens the file close-on-exec, so commands started meanwhile do not
    // inherit it.
    FILE* file = fopen(cache.c_str(), "re");
    if (!file)
        throw error(error::system, 1, 1, 2) << Messages().getMessage("err_rpm_info_full_read");
    // A failed parse closes the stream before its error goes on; after a successful parse, a
    // failing fclose is an error of its own.
    try {
        getRepository()->addFromCache(file, 's', Repository::DUPS_REPLACE_SAME_SOURCE, this);
    } catch (...) {
        fclose(file);
        throw;
    }
    if (fclose(file) != 0)
        throw error(error::system, 1, 1, 2) << Messages().getMessage("err_rpm_info_full_read_done");
}

std::string SourceSysRPM::getPkgVersionFromSystemDirectly(const std::string& name) {
    if (!isRpmPackageName(name))
        throw error(error::repository, 1, 1, 3) << "Invalid package name " << util::escape_c_string(name);
    // rpm -q exits with 1 for a package that is not installed.
    std::ostringstream output;
    int code = exec::run_command("rpm -q --queryformat '%{VERSION}\\n' -- " + util::shell_quote(name), false,
                                 false, &output, nullptr);
    std::vector<std::string> lines;
    std::istringstream in(output.str());
    for (std::string line; std::getline(in, line);)
        lines.push_back(util::trim(line));
    // Only a zero exit with exactly one output line counts as installed; the text returned is
    // rpm's VERSION alone, without epoch or release.
    if (code == 0 && lines.size() == 1) {
        Log::stream(3, true) << "DEBUG: SourceSysRPM::getPkgVersionFromSystemDirectly " << name << " version "
                             << lines[0] << " installed in system";
        return lines[0];
    }
    Log::stream(3, true) << "DEBUG: SourceSysRPM::getPkgVersionFromSystemDirectly " << name
                         << " not installed in system";
    return "";
}
