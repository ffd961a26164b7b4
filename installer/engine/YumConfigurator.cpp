/*
 * Configures yum or dnf for a run: it writes repository files for the products' sources, installs
 * a helper script, and asks the package manager for the versions it would install.
 * configureRepositories() runs at configuration and at each reconfiguration. It checks repository
 * ids and the lasting files, imports signing keys, and writes one temporary file plus one lasting
 * file per product, backing up each lasting file before it is written. Package queries run `info`
 * commands that enable the products' repositories by id and fill availableCache, which bulk
 * preparation and single lookups share. finalize() commits or rolls back the backed-up lasting
 * files; cleanup() deletes the temporary file.
 */
#include "installer/engine/YumConfigurator.h"

#include "common/packages/Package.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/error.h"
#include "common/runtime/exec.h"
#include "common/runtime/fileops.h"
#include "common/runtime/utf8.h"
#include "common/runtime/util.h"
#include "installer/catalogue/Build.h"
#include "installer/catalogue/Product.h"
#include "installer/catalogue/Release.h"
#include "installer/engine/GpgKeyManager.h"
#include "installer/engine/InstallYum.h"
#include "installer/engine/YumHelperScripts.h"
#include "installer/fetch/CurlDownloader.h"
#include "installer/settings/Options.h"
#include "installer/settings/SourceUrl.h"
#include "installer/sources/SourceManager.h"
#include "installer/sources/SourceMoxel.h"

#include <regex>

#include <cstring>
#include <sstream>

namespace {

// The file name set on every package made from info output, in place of a package file.
const char* const fromYumInfo = "package_from_yum_info";

// Each tool names the package manager program, the path the helper script is written to, and the
// script's text.
const YumConfigurator::HelperTool yumTool{"/usr/bin/yum", "/usr/local/zeq/bin/yum_install", yumHelperScript};
const YumConfigurator::HelperTool dnfTool{"/usr/bin/dnf-3", "/usr/local/zeq/bin/dnf_install",
                                          dnfHelperScript};

// One choice shared by every configurator: yum until detectTool() picks. It is returned by
// reference so that detectTool() can change it.
const YumConfigurator::HelperTool*& selectedHelper() {
    static const YumConfigurator::HelperTool* tool = &yumTool;
    return tool;
}

// The suffix of the default repository ids and names. Kind 'b' of release "r1" gives the id
// "r1-dist", and an unknown kind gives "unkn".
std::string kindName(char kind) {
    switch (kind) {
    case 'b':
        return "dist";
    case 'u':
        return "updates";
    case 't':
        return "thirdparty";
    case 'x':
        return "extras";
    default:
        return "unkn";
    }
}

// The product sources of the list, in list order. Sources of kind 'u' are left out, so they get no
// repository section, no key import and no --enablerepo.
std::vector<const SourceMoxel*> productSources(const SourceManager& sources) {
    std::vector<const SourceMoxel*> result;
    for (const auto& entry : sources.getSources()) {
        const auto* moxel = dynamic_cast<const SourceMoxel*>(entry.get());
        if (moxel && moxel->getKind() != 'u')
            result.push_back(moxel);
    }
    return result;
}

// A repository without a yum_repo_id of its own is named after its release: refused before any key or
// file is written, as the source's own id would be.
void requireReleaseIdsAsRepositoryIds(const SourceManager& sources) {
    // Sources with a yum_repo_id of their own, or without a build description, are skipped.
    for (const SourceMoxel* moxel : productSources(sources)) {
        const boost::shared_ptr<Build> build = moxel->getBuild();
        if (moxel->getYumRepoId().empty() && build && build->_build_description)
            SourceManager::requireRepositoryId(*build->_build_description, "release id",
                                               moxel->getReleaseId());
    }
}

// The sources to write, in list order: of two with the same repository id only the first.
std::vector<const SourceMoxel*> uniqueRepositories(const SourceManager& sources) {
    // The first source with an id wins, and its gpg and lasting settings decide. Two sources that
    // both yield "r1-dist" give one section.
    std::set<std::string> ids;
    std::vector<const SourceMoxel*> unique;
    for (const SourceMoxel* moxel : productSources(sources))
        if (ids.insert(YumConfigurator::repoId(*moxel)).second)
            unique.push_back(moxel);
    return unique;
}

// Empty when the build, its parent or the product is missing, so such lasting sources are grouped
// together under "".
std::string productIdOf(const SourceMoxel& source) {
    const boost::shared_ptr<Build> build = source.getBuild();
    if (!build || !build->_parent || !build->_parent->prod())
        return "";
    return build->_parent->prod()->_id;
}

// Builds the version text as [epoch:]version[-release]: version "2.3", release "4" and epoch "1"
// give "1:2.3-4", and empty release and epoch give "2.3". The package goes to keepForever(), and
// the pointer it returns is what callers cache.
const Package* makePackage(const std::string& name, const std::string& version, const std::string& release,
                           const std::string& epoch) {
    std::string text = version;
    if (!release.empty())
        text += "-" + release;
    if (!epoch.empty())
        text = epoch + ":" + text;
    auto package = std::make_unique<Package>(name, text);
    package->setFileName(fromYumInfo);
    package->setType('u');
    return keepForever(std::move(package));
}

const std::regex& infoLine() {
    // Matches a key of letters, any spaces, then ": " and a non-empty value. "Version     : 2.3"
    // gives key "Version" and value "2.3"; lines with other keys or no value do not match and are
    // skipped.
    static const std::regex pattern("^([[:alpha:]]+) *: (.+)$");
    return pattern;
}

// The exit of a helper run, logged at info level; a shell that could not start is the caller's.
void reportExitStatus(int code, const std::string& step, const std::string& command,
                      const std::string& errors) {
    // An exit code of 0 logs nothing.
    if (code != 0)
        Log::stream(2, true) << step << ": '" << command << "' finished with errors (rc = " << code << ")\n"
                             << errors;
}

// The exit code of a helper run whose error output goes to `errors`, reported under `step`; -1 when
// it could not run, which is logged.
int runReported(const std::string& command, bool echo, const std::string& step, std::ostringstream& errors) {
    // A command that cannot be run throws rather than returning a code, so -1 keeps that case
    // apart from every exit code.
    int code = 0;
    try {
        code = exec::run_command(command, echo, false, nullptr, &errors);
    } catch (const error&) {
        Log::stream(2, true) << step << ": '" << command << "' failed to run.";
        return -1;
    }
    reportExitStatus(code, step, command, errors.str());
    return code;
}

// The product id comes from the installation source: it must name a file in the repository directory,
// and so must the file's backup, whose name is longer.
std::string persistentRepoPath(const std::string& productId) {
    // Product "prod" gives "/etc/yum.repos.d/prod.repo". The length check counts the backup's
    // suffix, so a name that fits while the backup's name would not is refused as well.
    const std::string name = productId + ".repo";
    if (productId.find('/') != std::string::npos ||
        name.size() + std::strlen(LastingFileBackup::suffix) > fileops::longest_written_name())
        throw error(error::repository, 1, 1, 2)
            << "The installation source names the product " << util::escape_c_string(productId)
            << ", which cannot name a file in " << YumConfigurator::repoDirectory << ".";
    return YumConfigurator::repoDirectory + name;
}

// Whether the six lines from `at` are a section as the installer writes a lasting file's.
bool isLastingSection(const std::vector<std::string>& lines, size_t at) {
    // The exact shape writeRepoFile() writes for a lasting section: "[id]" of at least three
    // characters, name= and baseurl= lines, "enabled=1", gpgcheck 0 or 1, then an empty line.
    if (at + 6 > lines.size())
        return false;
    const auto startsWith = [](const std::string& line, const char* prefix) {
        return line.compare(0, std::strlen(prefix), prefix) == 0;
    };
    const std::string& id = lines[at];
    return id.size() >= 3 && id.front() == '[' && id.back() == ']' && startsWith(lines[at + 1], "name=") &&
           startsWith(lines[at + 2], "baseurl=") && lines[at + 3] == "enabled=1" &&
           (lines[at + 4] == "gpgcheck=0" || lines[at + 4] == "gpgcheck=1") && lines[at + 5].empty();
}

// What the installer writes into a lasting file: nothing but its sections.
bool holdsOnlyLastingSections(const std::vector<std::string>& lines) {
    // Twelve lines holding two such sections pass. An empty file, or one of 13 lines, does not.
    if (lines.empty() || lines.size() % 6 != 0)
        return false;
    for (size_t at = 0; at < lines.size(); at += 6)
        if (!isLastingSection(lines, at))
            return false;
    return true;
}

// A lasting file that was changed after the installer wrote it still shows the installer's hand: a
// section as the installer writes them, or one named after a repository it writes into the file.
bool showsLastingSections(const std::vector<std::string>& lines, const std::set<std::string>& headers) {
    // A header line still counts after surrounding blanks are trimmed.
    for (size_t at = 0; at < lines.size(); ++at)
        if (isLastingSection(lines, at) || headers.count(util::trim(lines[at])))
            return true;
    return false;
}

// Why a product's lasting file may not be written at `path`, or null when there is none or it is the
// installer's as it wrote it. `headers` are those of the sections the installer writes into it.
const char* lastingFileRefusal(const std::string& path, const std::set<std::string>& headers) {
    // A product whose lasting file would be the temporary file is refused outright. A missing file
    // is allowed, and an unreadable one is refused as not the installer's.
    if (path == YumConfigurator::temporaryRepoFile)
        return "err_yum_lasting_file_not_own";
    if (!fileops::exists(path))
        return nullptr;
    std::vector<std::string> lines;
    if (!fileops::read_lines(path, lines))
        return "err_yum_lasting_file_not_own";
    if (holdsOnlyLastingSections(lines))
        return nullptr;
    // A changed file that still shows the installer's sections gets its own message, apart from a
    // file the installer never wrote. Both messages take the product id and the path.
    return showsLastingSections(lines, headers) ? "err_yum_lasting_file_changed"
                                                : "err_yum_lasting_file_not_own";
}

// Quoted, since it is pasted into shell command lines.
std::string logFile() {
    return util::shell_quote(Log::get_file_name());
}

// The downloader's limits of an attempt as the package tools take them: one time-out for connecting
// and a stalled transfer alike, and the lowest rate.
struct DownloaderLimits {
    std::string seconds;
    std::string bytesPerSecond;
};

// The same time-out and rate are passed both to the package manager and to the helper, so every
// download follows the downloader's limits.
DownloaderLimits downloaderLimits() {
    const CurlDownloader::Timeouts limits = CurlDownloader::getTimeouts();
    return {std::to_string(limits.singleTimeoutSeconds()), std::to_string(limits.low_speed_bytes_per_second)};
}

// The same limits as the package manager's own options, each followed by a blank.
std::string packageManagerNetworkLimits() {
    const DownloaderLimits limits = downloaderLimits();
    // The trailing blank lets "info " follow directly.
    return "--setopt=timeout=" + limits.seconds + " --setopt=minrate=" + limits.bytesPerSecond + " ";
}

} // namespace

const char* const YumConfigurator::repoDirectory = "/etc/yum.repos.d/";
const char* const YumConfigurator::temporaryRepoFile = "/etc/yum.repos.d/dizadizezeroz-sources.repo";

// dnf is preferred when its program exists, and yum is the fallback. With neither,
// err_yum_not_found is raised. The choice holds for every configurator.
void YumConfigurator::detectTool() {
    if (fileops::exists(dnfTool.program)) {
        selectedHelper() = &dnfTool;
        Log::stream(2, true) << "Notice: seems dnf is ready to use.";
    } else if (fileops::exists(yumTool.program)) {
        selectedHelper() = &yumTool;
        Log::stream(2, true) << "Notice: seems yum is ready to use.";
    } else {
        throw error(error::system, 1, 1, 2) << Messages().getMessage("err_yum_not_found");
    }
}

const YumConfigurator::HelperTool& YumConfigurator::selectedTool() {
    return *selectedHelper();
}

std::string YumConfigurator::getHelperPath() {
    return selectedTool().helperPath;
}

// Starts with a blank so it can be appended after other options.
std::string YumConfigurator::helperNetworkLimits() {
    const DownloaderLimits limits = downloaderLimits();
    return " --timeout=" + limits.seconds + " --minrate=" + limits.bytesPerSecond;
}

YumConfigurator::YumConfigurator(const std::string& source, SourceManager& sources, Repository& repository)
    : source(source), sources(sources), repository(repository) {}

YumConfigurator::~YumConfigurator() = default;

// Release "r1" of kind 'x' with no id of its own gives "r1-extras".
std::string YumConfigurator::repoId(const SourceMoxel& source) {
    if (!source.getYumRepoId().empty())
        return source.getYumRepoId();
    return source.getReleaseId() + "-" + kindName(source.getKind());
}

std::string YumConfigurator::repoName(const SourceMoxel& source) {
    if (!source.getYumRepoName().empty())
        return source.getYumRepoName();
    return source.getReleaseId() + " " + kindName(source.getKind());
}

std::string YumConfigurator::baseUrl(const SourceMoxel& source) {
    const FileFetcher& fetcher = source.getFetcher();
    const std::string url = fetcher.getSources().front() + fetcher.getSubdirOffset();
    return url.compare(0, 1, "/") == 0 ? "file://" + url : url;
}

// The repositories are written before the helper script, so a failure in them stops configuration
// before the script is written.
void YumConfigurator::doConfigureSystem() {
    configureRepositories();
    writeHelper();
}

// Only the repository files are rewritten; the helper script from configureSystem() stays.
void YumConfigurator::reconfigureSources() {
    configureRepositories();
}

std::shared_ptr<Installer> YumConfigurator::createInstaller(ComponentManager& components,
                                                            StageActions& stages) {
    return std::make_shared<InstallYum>(&repository, &components, this, stages);
}

// The ids of repositories whose gpgcheck may be on. The set is empty when checks are skipped, or
// when no product source brings a key; in that case even sources that ask for a check count as
// unsigned.
std::set<std::string> YumConfigurator::importGpgKeys() {
    std::set<std::string> signedIds;
    if (Options::instance().skipGpgCheck)
        return signedIds;
    std::unique_ptr<GpgKeyManager> keys = GpgKeyManager::create();
    bool keyFound = false;
    std::vector<std::string> assumed;
    for (const SourceMoxel* moxel : productSources(sources)) {
        if (!moxel->getGpgKey().empty()) {
            keys->importKey(moxel->getGpgKey());
            keyFound = true;
            signedIds.insert(repoId(*moxel));
        } else if (moxel->getGpgCheck()) {
            Log::stream(3, true)
                << "DEBUG: gpg public key for source " << moxel->getReleaseId()
                << " is empty but gpgcheck is enabled: assume the key is installed in master "
                   "product";
            assumed.push_back(repoId(*moxel));
        }
    }
    if (!keyFound) {
        Log::stream(2, true) << "Warning: gpg public key was not found in any of product sources so gpgcheck "
                                "will be disabled for all product repositories";
        return signedIds;
    }
    // The master product's key, imported above, signs them.
    signedIds.insert(assumed.begin(), assumed.end());
    return signedIds;
}

// A lasting file already backed up in this run was written by this run, so it is not checked again
// on reconfiguration.
void YumConfigurator::requireOwnLastingFiles(const std::vector<const SourceMoxel*>& repositories) const {
    // The section headers of the repositories each product's lasting file gets.
    std::map<std::string, std::set<std::string>> headers;
    for (const SourceMoxel* moxel : repositories)
        if (moxel->isPersistent())
            headers[productIdOf(*moxel)].insert("[" + repoId(*moxel) + "]");
    for (const auto& product : headers) {
        const std::string path = persistentRepoPath(product.first);
        if (persistentFiles.count(path))
            continue;
        if (const char* refusal = lastingFileRefusal(path, product.second))
            throw error(error::repository, 1, 1, 2)
                << Messages().format(refusal, util::escape_c_string(product.first), path);
    }
}

void YumConfigurator::configureRepositories() {
    requireReleaseIdsAsRepositoryIds(sources);
    const std::vector<const SourceMoxel*> repositories = uniqueRepositories(sources);
    requireOwnLastingFiles(repositories);
    // Cleared so that a reconfiguration rebuilds it; only temporary repositories are added.
    enabledIds.clear();
    const std::set<std::string> signedIds = importGpgKeys();

    std::vector<RepoSection> temporary;
    std::map<std::string, std::vector<RepoSection>> persistent;
    for (const SourceMoxel* moxel : repositories) {
        const std::string id = repoId(*moxel);
        // gpgcheck is on only when the source asks for it and a key covers its id.
        const bool checked = moxel->getGpgCheck() && signedIds.count(id);
        if (moxel->getGpgCheck() && !checked && !Options::instance().skipGpgCheck)
            Log::stream(2, true) << "Warning: no gpg public key for the repository "
                                 << utf8::one_line_text(id) << ": gpgcheck is disabled for it";
        const RepoSection section{moxel, checked};
        if (moxel->isPersistent()) {
            persistent[productIdOf(*moxel)].push_back(section);
        } else {
            temporary.push_back(section);
            enabledIds.insert(id);
        }
    }
    // The temporary file is written even when no source is temporary, and then holds only its
    // comment lines.
    writeRepoFile(temporary, "", false);
    for (const auto& group : persistent)
        writeRepoFile(group.second, group.first, true);
}

// A lasting file gets no comment lines and is enabled, so a later run finds nothing but lasting
// sections in it. The temporary file's sections are disabled (enabled=0), so yum reads them only
// through the installer's --enablerepo options.
void YumConfigurator::writeRepoFile(const std::vector<RepoSection>& sections, const std::string& name,
                                    bool persistent) {
    std::string path = temporaryRepoFile;
    std::ostringstream text;
    if (persistent) {
        path = persistentRepoPath(name);
        presave(path);
    } else {
        text << "\n## This is a temporary yum configuration file added by Moxel Installer.\n"
                "## It specifies sources of products' packages for yum.\n";
    }
    for (const RepoSection& section : sections)
        text << "[" << repoId(*section.source) << "]\n"
             << "name=" << repoName(*section.source) << "\n"
             << "baseurl=" << baseUrl(*section.source) << "\n"
             << "enabled=" << (persistent ? "1" : "0") << "\n"
             << "gpgcheck=" << (section.gpgcheck ? "1" : "0") << "\n\n";
    writeRepositoryFile(path, text.str());
}

// One backup per path for the whole run, made the first time the path is written. Its presave() is
// called before every write, reconfigurations included.
void YumConfigurator::presave(const std::string& path) {
    auto& backup = persistentFiles[path];
    if (!backup)
        backup = std::make_unique<LastingFileBackup>(path);
    backup->presave();
}

// The helper is written owner-only and executable, after its directory is created. chcon then
// gives it the SELinux type for rpm executables; a chcon failure is only logged, and configuration
// goes on.
void YumConfigurator::writeHelper() {
    const std::string path = getHelperPath();
    fileops::create_directory(fileops::parent_path(path));
    fileops::write_file(path, selectedTool().script, 0700);
    const std::string command = "chcon system_u:object_r:rpm_exec_t:s0 " + util::shell_quote(path);
    std::ostringstream errors;
    try {
        // The error output is read once the command has written it.
        const int code = exec::run_command(command, true, false, &errors, &errors);
        reportExitStatus(code, "doConfigureSystem", command, errors.str());
    } catch (const error&) {
        Log::stream(2, true) << "doConfigureSystem: " << command << "\n" << errors.str();
    }
}

// The helper runs with the log file and the network limits. A helper that could not run yields no
// problems, exit 2 yields err_yum_no_repos, any other failure yields a warning plus the error
// output, and success yields whatever error output there was.
std::string YumConfigurator::doCheckConfiguration() {
    const std::string command =
        util::shell_quote(getHelperPath()) + " -l " + logFile() + helperNetworkLimits();
    std::ostringstream errors;
    const int code = runReported(command, false, "doCheckConfiguration", errors);
    if (code == -1)
        return "";
    if (code == 2)
        return Messages().getMessage("err_yum_no_repos");
    if (code != 0)
        return "Failed to check system configuration - Yum utility finished with errors. Installation may "
               "fail.\n" +
               errors.str();
    return errors.str();
}

namespace {

// The helper solves nothing, which reads and refreshes the system's repositories; its outcome is
// only reported.
void runPreparationHelper() {
    // The retry count comes from the options. The run's outcome is only logged, and the info query
    // goes ahead either way.
    const std::string command = util::shell_quote(YumConfigurator::getHelperPath()) + " -s -l " + logFile() +
                                " --tries=" + std::to_string(Options::instance().downloadRetryCount) +
                                YumConfigurator::helperNetworkLimits();
    std::ostringstream errors;
    runReported(command, true, "prepareAvailablePackagesList", errors);
}

} // namespace

// Every name is cached as null first, so a name that info does not report is known to be absent
// and is not queried again.
void YumConfigurator::prepareAvailablePackagesList(names_iterator first, names_iterator last) {
    Log::stream(3, true) << "DEBUG prepareAvailablePackagesList";
    runPreparationHelper();
    std::string command = infoCommand();
    for (names_iterator name = first; name != last; ++name) {
        availableCache[*name] = nullptr;
        command += util::shell_quote(*name) + " ";
    }
    command += "2>/dev/null";
    Log::stream(3, true) << "DEBUG: prepareAvailablePackagesList cmd = " << command;
    try {
        std::string name, version, release, epoch;
        // Stores the package gathered so far; it runs before each new Name block and once at the
        // end. When info lists a name twice, the last block wins.
        auto close = [&] {
            if (name.empty())
                return;
            const Package* package = makePackage(name, version, release, epoch);
            availableCache[name] = package;
            Log::stream(3, true) << "prepareAvailablePackagesList package found : " << *package;
        };
        for (const std::string& line : exec::get_output_lines(command, "")) {
            std::smatch match;
            if (!std::regex_match(line, match, infoLine()))
                continue;
            const std::string key = match[1];
            if (key == "Name") {
                close();
                name = match[2];
                version.clear();
                release.clear();
                epoch.clear();
            } else if (key == "Version") {
                version = match[2];
            } else if (key == "Release") {
                release = match[2];
            } else if (key == "Epoch") {
                epoch = match[2];
            }
        }
        close();
    } catch (const error& failure) {
        Log::stream(3, true) << "prepareAvailablePackagesList failed: " << failure.getText();
    }
}

// The temporary repositories are off but for the installer's own commands: enable the products' ones.
std::string YumConfigurator::infoCommand() const {
    // The C locale keeps the keys as the English words infoLine() and its callers look for. The
    // closing "--" stops a package name that starts with "-" from being read as an option.
    std::string command = "env LANG=C LC_ALL=C " + std::string(selectedTool().program) + " " +
                          packageManagerNetworkLimits() + "info ";
    for (const SourceMoxel* moxel : productSources(sources))
        command += "--enablerepo=" + util::shell_quote(repoId(*moxel)) + " ";
    return command + "-- ";
}

// A cached null is returned as well, so absent names are not queried again.
const Package* YumConfigurator::doGetAvailablePackage(const std::string& name) {
    const auto cached = availableCache.find(name);
    if (cached != availableCache.end())
        return cached->second;
    Log::stream(3, true) << "DEBUG doGetAvailablePackage package not found in cache : "
                         << utf8::one_line_text(name);
    const std::string command = infoCommand() + util::shell_quote(name) + " 2>/dev/null";
    bool inside = false;
    std::string version, release, epoch;
    for (const std::string& line : exec::get_output_lines(command, "")) {
        std::smatch match;
        if (!std::regex_match(line, match, infoLine()))
            continue;
        const std::string key = match[1];
        // Fields count only inside a block whose Name is the name asked for, so another package's
        // version is never taken.
        if (key == "Name")
            inside = match[2] == name;
        else if (inside && key == "Version")
            version = match[2];
        else if (inside && key == "Release")
            release = match[2];
        else if (inside && key == "Epoch")
            epoch = match[2];
    }
    // A missing version is not cached, so the next call asks again.
    if (version.empty()) {
        Log::stream(2, true) << "Package " << utf8::one_line_text(name)
                             << " was not found in enabled yum repos";
        return nullptr;
    }
    const Package* package = makePackage(name, version, release, epoch);
    availableCache[name] = package;
    return package;
}

// Only the temporary file goes here; the lasting files wait for finalize().
void YumConfigurator::doCleanup() {
    if (fileops::exists(temporaryRepoFile))
        fileops::remove(temporaryRepoFile);
}

void YumConfigurator::doFinalize() {
    if (commitChanges)
        commitPersistent();
    else
        rollbackPersistent();
}

// Each lasting file backed up in the run is committed.
void YumConfigurator::commitPersistent() {
    Log::stream(3, true) << "YumConfigurator: commit persistent yum configuration";
    for (auto& file : persistentFiles)
        file.second->commit();
}

// Each lasting file backed up in the run is rolled back to its backup.
void YumConfigurator::rollbackPersistent() {
    Log::stream(3, true) << "YumConfigurator: rollback persistent yum configuration";
    for (auto& file : persistentFiles)
        file.second->rollback();
}
