/*
 * Prepares APT for the run and undoes it when the change is not kept. doConfigureSystem first
 * records the existing list files. It then sets the proxy, writes a temporary sources list, merges
 * persistent lines into a backed-up list and imports keys. It registers i386 on x86_64, runs
 * apt-get update and fails on product fetch errors, and checks that some source serves the
 * system's release. Package availability comes from apt-cache policy, in a batch cache or per
 * name. doFinalize either commits the backups or rolls them back, drops an architecture this run
 * added and deletes product lists fetched since configuration. doCleanup deletes the temporary
 * list.
 */
#include "installer/engine/DebianAPTConfigurator.h"

#include "common/packages/DebPackage.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/Opsys.h"
#include "common/runtime/error.h"
#include "common/runtime/exec.h"
#include "common/runtime/fileops.h"
#include "common/runtime/utf8.h"
#include "common/runtime/util.h"
#include "installer/engine/GpgKeyManager.h"
#include "installer/engine/InstallDeb.h"
#include "installer/fetch/CurlDownloader.h"
#include "installer/fetch/Downloader.h"
#include "installer/settings/Options.h"
#include "installer/settings/SourceUrl.h"
#include "installer/sources/SourceManager.h"
#include "installer/sources/SourceMoxel.h"

#include <regex>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>

namespace {

// Policy lines are cut to pieces of this length before any regex matching.
const size_t longestPolicyLine = 4095;
// The file name given to packages built from apt-cache answers rather than from a package file.
const char* const fromAptCache = "package_from_apt_cache";

std::string boolText(bool value) {
    return value ? "true" : "false";
}

// The user or password as a part of a URL: a reserved character (':', '@', '/') would end it early.
std::string urlComponent(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    }
    return out;
}

// listDirectory ends in '/', so the name is simply appended to it.
std::string listPath(const char* name) {
    return std::string(DebianAPTConfigurator::listDirectory) + name;
}

// The lines of a command's output; a line longer than longestPolicyLine comes in pieces of that size.
std::vector<std::string> policyLines(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        for (size_t at = 0; at == 0 || at < line.size(); at += longestPolicyLine)
            lines.push_back(line.substr(at, longestPolicyLine));
    return lines;
}

// Only standard output is kept; the exit code is returned for the caller to judge.
int runPolicy(std::string& output) {
    std::ostringstream text;
    const int code = exec::run_command("apt-cache policy", false, false, &text, nullptr);
    output = text.str();
    return code;
}

// The URI of a "deb" line as apt names it in its messages: no trailing '/', "file:" for "file://".
std::string aptUri(const std::string& line) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    while (words >> word && word.front() == '[') {
        while (word.back() != ']' && words >> word) {
        }
    }
    fileops::strip_trailing(word, '/');
    if (word.compare(0, 7, "file://") == 0)
        word = "file:" + word.substr(7);
    return word;
}

// apt-get update's lines of a source it could not read (its other warnings, such as that of the
// legacy key ring, are no failure).
bool isFetchFailure(const std::string& line) {
    if (line.compare(0, 4, "Err:") == 0)
        return true;
    if (line.compare(0, 2, "W:") != 0 && line.compare(0, 2, "E:") != 0)
        return false;
    for (const char* failure :
         {"Failed to fetch", "GPG error", "is not signed", "does not have a Release file"})
        if (line.find(failure) != std::string::npos)
            return true;
    return false;
}

const char* const aptLists = "/var/lib/apt/lists/";

// The files apt keeps of the lists of its sources, by name.
std::set<std::string> aptListFiles() {
    std::set<std::string> names;
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator(aptLists, failed))
        if (entry.is_regular_file(failed))
            names.insert(entry.path().filename().string());
    return names;
}

// How the names of the files apt keeps of a source's lists begin: the URI without its scheme and user
// information, apt's escapes for blanks, controls, bytes beyond ASCII and its other special characters,
// '/' as '_', then the '_' before the rest of the name.
std::string aptListPrefix(const std::string& uri) {
    static const char hex[] = "0123456789abcdef";
    std::string rest = uri.substr(uri.find(':') == std::string::npos ? 0 : uri.find(':') + 1);
    if (rest.compare(0, 2, "//") == 0) {
        rest.erase(0, 2);
        const size_t at = rest.find('@');
        if (at != std::string::npos && at < rest.find('/'))
            rest.erase(0, at + 1);
    }
    std::string name;
    for (const char c : rest) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || std::strchr("\\|{}[]<>\"^~_=!@#$%&*", c)) {
            name += '%';
            name += hex[byte >> 4];
            name += hex[byte & 15];
        } else {
            name += c == '/' ? '_' : c;
        }
    }
    return name + "_";
}

// Where the releases of the record's product stand on the source of its line: the line's location up to
// the source text, when it ends in the directory of the product's own file. The source text begins with
// the release's directory.
std::string productTree(const SourceManager::AptSource& record, const std::string& line) {
    const std::string lineStart = "deb ";
    if (record.product.empty() || record.base_dir.empty() ||
        line.size() < lineStart.size() + record.source.size())
        return "";
    return line.substr(lineStart.size(), line.size() - lineStart.size() - record.source.size());
}

// Ownership passes to keepForever; the raw pointer it returns is what callers and the cache hold.
Package* availablePackage(const std::string& name, const std::string& candidate) {
    auto package = std::make_unique<DebPackage>(name, candidate);
    package->setFileName(fromAptCache);
    package->setType('u');
    return keepForever(std::move(package));
}

// Compiled once and shared by both lookups; regex_match needs the whole line to fit.
const std::regex& candidateLine() {
    static const std::regex pattern("Candidate: (.+)");
    return pattern;
}

} // namespace

const char* const DebianAPTConfigurator::sourcesList = "/etc/apt/sources.list";
const char* const DebianAPTConfigurator::sourcesListBackup = "/etc/apt/sources.list.ai_back";
const char* const DebianAPTConfigurator::listDirectory = "/etc/apt/sources.list.d/";
const char* const DebianAPTConfigurator::temporaryList = "50vx_dizadizezeroz.list";
const char* const DebianAPTConfigurator::persistentList = "moxel.list";
const char* const DebianAPTConfigurator::keyRing = "/etc/apt/trusted.gpg";
const char* const DebianAPTConfigurator::keyRingCopy = "/etc/apt/trusted.gpg~";

// The backups track the persistent list and both key ring files; nothing is saved until presave is
// called.
DebianAPTConfigurator::DebianAPTConfigurator(const std::string& source, ComponentManager&,
                                             SourceManager& sources, Repository& repository)
    : source(source), sources(sources), repository(repository),
      persistentListBackup(listPath(persistentList)), keyRingBackup(keyRing), keyRingCopyBackup(keyRingCopy) {
}

DebianAPTConfigurator::~DebianAPTConfigurator() = default;

// Steps before `configured` change only sources and keys, which the persistent backups cover.
// listsBefore must be recorded first so that removeFetchedProductLists later spares lists that
// were already present.
void DebianAPTConfigurator::doConfigureSystem() {
    // Before anything that may fail: a rollback takes back only the lists fetched after this.
    listsBefore = aptListFiles();
    setProxyEnvironment();
    configureSources();
    // From here on the end of the run undoes the list files, whatever fails next.
    configured = true;
    importGpgKeys();
    // Checked before registering, so only an i386 registration made by this run is undone later.
    // If registerArchitecture throws, the flag stays false.
    const bool addsArchitecture = Opsys().getArch() == "x86_64" && !isArchitectureRegistered("i386");
    if (Opsys().getArch() == "x86_64")
        registerArchitecture("i386");
    architectureAdded = addsArchitecture;
    // Only failures from here on undo the architecture; earlier failures happen before any
    // architecture change.
    try {
        updatePackageIndex();
        checkSourceForCurrentRelease();
    } catch (...) {
        // A refused configuration leaves the architectures as it found them.
        dropAddedArchitecture();
        throw;
    }
}

// Refreshes sources, keys and index only. listsBefore, the architecture and the release check stay
// as doConfigureSystem left them.
void DebianAPTConfigurator::reconfigureSources() {
    configureSources();
    importGpgKeys();
    updatePackageIndex();
}

std::shared_ptr<Installer> DebianAPTConfigurator::createInstaller(ComponentManager& components,
                                                                  StageActions& stages) {
    return std::make_shared<InstallDeb>(&repository, &components, this, stages);
}

void DebianAPTConfigurator::setProxyEnvironment() {
    const Downloader::Proxy proxy = Downloader::getProxy();
    if (proxy.host.empty())
        return;
    std::string value = "http://";
    if (!proxy.user.empty())
        value += urlComponent(proxy.user) + ":" + urlComponent(proxy.password) + "@";
    value += proxy.host + ":" + std::to_string(proxy.port);
    if (setenv("http_proxy", value.c_str(), 1) != 0)
        Log::stream(0, true) << Messages().getMessage("err_set_proxyvar");
}

// A sources.list backup is restored, and the persistent list is saved, before any new line is
// written, so the saved state predates this run's lines.
void DebianAPTConfigurator::configureSources() {
    restoreSourcesList();
    presavePersistent();

    std::vector<std::string> temporary;
    std::vector<PersistentAptList::ProductLine> persistent;
    collectSourceLines(temporary, persistent);

    if (!fileops::is_directory(listDirectory))
        throw error(0, 0, 0, 0) << "Can't configure APT sources: " << listDirectory << " not found.";

    // Set before writing, so doCleanup removes the temporary list even if the write fails part
    // way.
    apt_conf_d_used = true;
    std::string text = "## This is temporary appended by Dizadizezeroz for \n"
                       "## specify source of product's packages for APT.\n";
    for (const std::string& line : temporary) {
        Log::stream(1, true) << "add line '" << line << "' to temporary source list";
        text += line + "\n";
    }
    writeRepositoryFile(listPath(temporaryList), text);
    writePersistentList(persistent);
}

// An existing file that cannot be read stops the configuration. When there is nothing to add and
// replace removes nothing, the file is left untouched.
void DebianAPTConfigurator::writePersistentList(
    const std::vector<PersistentAptList::ProductLine>& persistent) {
    const std::string path = listPath(persistentList);
    std::vector<std::string> lines;
    if (fileops::exists(path) && !fileops::read_lines(path, lines))
        throw error(error::system, 1, 1, 2) << "Can't configure APT sources: " << path << " cannot be read.";
    PersistentAptList list(lines);
    const std::vector<std::string> gone = list.replace(runProducts, runPersistentLines, persistent);
    if (persistent.empty() && gone.empty())
        return;
    std::set<std::string> added;
    for (const PersistentAptList::ProductLine& line : persistent) {
        Log::stream(1, true) << "add line '" << line.line << "' to persistent source list";
        added.insert(line.line);
    }
    // A line both removed and re-added is logged only as added.
    for (const std::string& line : gone)
        if (!added.count(line))
            Log::stream(1, true) << "remove line '" << line << "' from persistent source list";
    writeRepositoryFile(path, list.text());
}

// productUris is rebuilt on each call, while runProducts and runPersistentLines keep growing
// across reconfigurations. A source is trusted when checks are off globally or disabled for that
// source.
void DebianAPTConfigurator::collectSourceLines(std::vector<std::string>& temporary,
                                               std::vector<PersistentAptList::ProductLine>& persistent) {
    const bool checksOff = Options::instance().skipGpgCheck;
    productUris.clear();
    // Removing everything leaves no source of ours to list.
    if (!sources.hasAptSources())
        return;
    for (const SourceManager::AptSource& record : sources.getAptSources()) {
        std::string line = getSourceLine(record.apt_repository, record.source, record.base_dir);
        const std::string tree = productTree(record, line);
        const bool trusted = checksOff || !record.gpgCheck;
        productUris.push_back({aptUri(line), trusted});
        // Only these sources go without signature checks; apt keeps checking all others.
        if (trusted) {
            // Offset 4 is just after "deb ", where apt expects options.
            line.insert(4, "[trusted=yes] ");
            Log::stream(1, true) << "Warning: the APT source '" << line
                                 << "' is not signed: its packages are installed without signature checks";
        }
        runProducts.insert(record.product);
        if (record.persistent) {
            const PersistentAptList::ProductLine productLine{record.product, line, tree};
            // runPersistentLines holds each line text once; persistent gets every line of this
            // call.
            const bool seen = std::any_of(
                runPersistentLines.begin(), runPersistentLines.end(),
                [&line](const PersistentAptList::ProductLine& known) { return known.line == line; });
            if (!seen)
                runPersistentLines.push_back(productLine);
            persistent.push_back(productLine);
        } else {
            temporary.push_back(line);
        }
    }
}

void DebianAPTConfigurator::restoreSourcesList() {
    if (!fileops::exists(sourcesListBackup))
        return;
    fileops::remove(sourcesList);
    fileops::rename(sourcesListBackup, sourcesList);
}

// Saves only once per object, so a rollback returns to the state before the first configuration.
void DebianAPTConfigurator::presavePersistent() {
    if (persistentListBackup.isPresaved())
        return;
    Log::stream(3, true) << "DebianAPTConfigurator: presave persistent apt configuration";
    persistentListBackup.presave();
}

std::string DebianAPTConfigurator::getSourceLine(const std::string&, const std::string& sourceText,
                                                 const std::string& baseDir) const {
    std::string line = "deb ";
    if (isLocalPath(source))
        line += "file://";
    std::string directory = parentLocation(source);
    Log::stream(3, true) << "DEBUG: getSourceLine: src 1 = " << directory;
    const size_t slash = sourceText.find('/');
    if (!util::ends_with(source, "/") && slash != std::string::npos) {
        const size_t blank = sourceText.find(' ');
        const size_t end = blank == std::string::npos || blank < slash ? std::string::npos : blank;
        const std::string stopBefore =
            sourceText.substr(slash + 1, end == std::string::npos ? std::string::npos : end - slash - 1);
        Log::stream(3, true) << "DEBUG: getSourceLine: variable stop_before=" << stopBefore;
        const size_t cut = directory.find(stopBefore);
        if (!stopBefore.empty() && cut != std::string::npos)
            directory.erase(cut);
    }
    line += directory;
    if (!baseDir.empty())
        line += baseDir + "/";
    line += sourceText;
    Log::stream(2, true) << "Calculated source line is '" << line << "'";
    return line;
}

void DebianAPTConfigurator::importGpgKeys() {
    // Starts as signed and turns false on the first source without checks, or when checks are off
    // globally.
    allReposSigned = true;
    if (Options::instance().skipGpgCheck) {
        allReposSigned = false;
        return;
    }
    std::unique_ptr<GpgKeyManager> keys = GpgKeyManager::create();
    for (const auto& entry : sources.getSources()) {
        const auto* moxel = dynamic_cast<const SourceMoxel*>(entry.get());
        // Only sources of that class take part, and kinds 't' and 'u' are skipped.
        if (!moxel || moxel->getKind() == 't' || moxel->getKind() == 'u')
            continue;
        if (!moxel->getGpgCheck()) {
            Log::stream(3, true) << "DEBUG: repository for source " << moxel->getReleaseId()
                                 << " is not signed";
            allReposSigned = false;
        }
        if (!moxel->getGpgKey().empty()) {
            // A failed run takes the keys out again.
            keyRingBackup.presave();
            keyRingCopyBackup.presave();
            keys->importKey(moxel->getGpgKey());
        } else if (moxel->getGpgCheck()) {
            Log::stream(3, true)
                << "DEBUG: gpg public key for source " << moxel->getReleaseId()
                << " is empty but gpgcheck is enabled: assume the key is installed in master "
                   "product";
        }
    }
    Log::stream(3, true) << "DEBUG: all products repos are signed: " << boolText(allReposSigned);
}

namespace {

// Waits a few minutes at most while another program holds dpkg's locks.
void waitForPackageDatabase() {
    // The zero wait only tests the lock, so a free lock passes without a message. Otherwise it
    // waits up to five minutes, and a lock still held is logged and passed over.
    for (const char* lock : {"/var/lib/dpkg/lock-frontend", "/var/lib/dpkg/lock"}) {
        pid_t holder = 0;
        if (fileops::wait_until_unlocked(lock, std::chrono::milliseconds(0), &holder))
            continue;
        Log::stream(0, true) << "Waiting for another package manager to finish (process " << holder << ")";
        if (!fileops::wait_until_unlocked(lock, std::chrono::minutes(5), &holder))
            Log::stream(0, true) << "The package database is still locked by process " << holder;
    }
}

// dpkg notes each change of its database in a file of its journal and folds them into its status file as
// it ends: a dpkg killed in between leaves them (a removal killed as it starts leaves packages only
// selected for removal), and apt refuses to go on ("dpkg was interrupted") until dpkg has run again.
bool dpkgWasInterrupted() {
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator("/var/lib/dpkg/updates", failed)) {
        const std::string name = entry.path().filename().string();
        // Journal entries are the file names made only of digits. An unreadable directory counts
        // as no journal.
        if (std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return true;
    }
    return false;
}

// Packages that dpkg --audit finds unfinished, or dpkg's own journal not folded into its status.
bool dpkgLeftChanges() {
    std::ostringstream audit;
    // Standard output and errors go to the same stream, so an error message from dpkg also counts
    // as left changes.
    exec::run_command("dpkg --audit", false, false, &audit, &audit);
    return !util::trim(audit.str()).empty() || dpkgWasInterrupted();
}

// The packages an interrupted dpkg left on the way, by what it was doing: installing those it left
// half installed, unpacked, half configured or awaiting triggers; removing those selected for removal
// or purging that it has not removed.
struct UnfinishedPackages {
    std::string installing;
    std::string removing;
};

UnfinishedPackages unfinishedPackages() {
    std::ostringstream states;
    exec::run_command("dpkg-query --show --showformat='${db:Status-Abbrev} ${binary:Package}\\n'", false,
                      false, &states, nullptr);
    UnfinishedPackages unfinished;
    std::istringstream lines(states.str());
    // Each line starts with the want, status and error letters, then a blank; the name follows
    // from index 3. "iU  libfoo" is installing and "pi  bar" is removing. "rc  baz" (only
    // configuration left) is neither.
    for (std::string line; std::getline(lines, line);) {
        // Lines too short to hold the three letters, a blank and a name are skipped.
        if (line.size() < 5)
            continue;
        const char wanted = line[0];
        const char status = line[1];
        const std::string name = util::trim(line.substr(3));
        std::string* list = nullptr;
        if ((wanted == 'r' && status != 'n' && status != 'c') || (wanted == 'p' && status != 'n'))
            list = &unfinished.removing;
        else if ((wanted == 'i' || wanted == 'h') && std::string("HUFWt").find(status) != std::string::npos)
            list = &unfinished.installing;
        if (list)
            *list += (list->empty() ? "" : ", ") + name;
    }
    return unfinished;
}

} // namespace

// A change killed in the middle of its package transaction leaves packages unpacked or half configured,
// or dpkg's own journal unfolded, and apt refuses to go on until dpkg has finished them. The dpkg that
// apt started in a session of its own may still be at work: it is waited for first, and may leave
// nothing to do.
void DebianAPTConfigurator::finishInterruptedPackages() {
    // Checked again after waiting, because a running dpkg may finish the work by itself.
    if (!dpkgLeftChanges())
        return;
    waitForPackageDatabase();
    if (!dpkgLeftChanges())
        return;
    Messages messages;
    const UnfinishedPackages unfinished = unfinishedPackages();
    if (!unfinished.installing.empty())
        Log::stream(0, true) << messages.format("dpkg_unfinished_installation", unfinished.installing);
    if (!unfinished.removing.empty())
        Log::stream(0, true) << messages.format("dpkg_unfinished_removal", unfinished.removing);
    if (unfinished.installing.empty() && unfinished.removing.empty())
        Log::stream(0, true) << messages.getMessage("dpkg_interrupted");
    const std::string command =
        "DEBIAN_FRONTEND=noninteractive /usr/bin/dpkg --force-confdef --force-confold "
        "--configure --pending";
    // "--pending" configures every unpacked package; confdef and confold keep existing
    // configuration files without asking. A non-zero exit stops the run.
    if (exec::run_command(command, true, false, nullptr, nullptr) != 0)
        throw error(error::packages, 1, 3, 3) << messages.getMessage("err_debinstall");
}

void DebianAPTConfigurator::registerArchitecture(const std::string& architecture) {
    Log::stream(0, true) << Messages().format("dpkg_register_new_arch", architecture);
    const std::string command = "/usr/bin/dpkg --add-architecture " + util::shell_quote(architecture);
    // A failed registration stops the run.
    if (exec::run_command(command, true, false, nullptr, nullptr) != 0)
        throw error(error::system, 2, 1, 2)
            << Messages().format("err_dpkg_arch_register", architecture, architecture);
}

// Each output line is trimmed and compared exactly; a failing command yields no lines and so
// false.
bool DebianAPTConfigurator::isArchitectureRegistered(const std::string& architecture) {
    std::ostringstream output;
    exec::run_command("/usr/bin/dpkg --print-foreign-architectures", false, false, &output, nullptr);
    std::istringstream lines(output.str());
    for (std::string line; std::getline(lines, line);)
        if (util::trim(line) == architecture)
            return true;
    return false;
}

void DebianAPTConfigurator::unregisterArchitecture(const std::string& architecture) {
    const std::string command = "/usr/bin/dpkg --remove-architecture " + util::shell_quote(architecture);
    // A failed removal only warns.
    if (exec::run_command(command, true, false, nullptr, nullptr) != 0)
        Log::stream(1, true) << "Warning: the " << architecture << " architecture stays registered";
}

// The flag is cleared, so a second call does nothing.
void DebianAPTConfigurator::dropAddedArchitecture() {
    if (architectureAdded)
        unregisterArchitecture("i386");
    architectureAdded = false;
}

// Only list files that are new since listsBefore and start with a product URI's prefix are
// deleted; new lists of other sources stay. With no product URIs, nothing is deleted.
void DebianAPTConfigurator::removeFetchedProductLists() {
    for (const std::string& name : aptListFiles()) {
        if (listsBefore.count(name))
            continue;
        const bool product =
            std::any_of(productUris.begin(), productUris.end(), [&name](const ProductUri& uri) {
                const std::string prefix = aptListPrefix(uri.uri);
                return name.compare(0, prefix.size(), prefix) == 0;
            });
        if (product)
            fileops::remove(std::string(aptLists) + name);
    }
}

// A non-zero exit only warns. The run stops only if checkProductFetches finds a failing product
// source in the combined output.
void DebianAPTConfigurator::updatePackageIndex() {
    Log::stream(0, true) << Messages().getMessage("process_apt_get_update");
    std::ostringstream output;
    const std::string command =
        "apt-get -o Acquire::Retries=" + std::to_string(Options::instance().downloadRetryCount) + " " +
        networkLimits() + "update";
    if (exec::run_command(command, true, false, &output, &output) != 0)
        Log::stream(0, true) << "Warning: there are errors in 'apt-get update'";
    checkProductFetches(output.str());
}

// Each option ends in a blank, ready to concatenate. With 30 seconds the text is "-o
// Acquire::http::Timeout=30 -o Acquire::https::Timeout=30 -o Acquire::ftp::Timeout=30 -o
// Acquire::Retries::Delay=false ".
std::string DebianAPTConfigurator::networkLimits() {
    const std::string seconds = std::to_string(CurlDownloader::getTimeouts().singleTimeoutSeconds());
    std::string options;
    for (const char* method : {"http", "https", "ftp"})
        options += "-o Acquire::" + std::string(method) + "::Timeout=" + seconds + " ";
    // apt 2.6 may never start a retry it has put off (seen with a silent server beside a signed
    // repository): retry at once.
    options += "-o Acquire::Retries::Delay=false ";
    return options;
}

// The pattern goes in as one shell word; exit code 0 is read as the release being served.
bool DebianAPTConfigurator::sourcesServeRelease(const std::string& pattern) {
    std::ostringstream output;
    const int code =
        exec::run_command("apt-cache -o " + util::shell_quote("APT::Default-Release=" + pattern) + " policy",
                          false, false, &output, &output);
    if (code != 0)
        Log::stream(2, true) << "No APT source serves the release " << utf8::one_line_text(pattern) << ":\n"
                             << util::trim(output.str());
    return code == 0;
}

// A failure line counts when it names a product URI followed by a blank or '/', as "Err:1
// file:/srv/repo ./ Release" names "file:/srv/repo". A GPG error on a trusted product source is
// ignored. All counted lines are gathered into one error.
void DebianAPTConfigurator::checkProductFetches(const std::string& output) const {
    std::string failures;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (!isFetchFailure(line))
            continue;
        // apt reads a trusted source whatever its signature says.
        const bool signatureOnly = line.find("GPG error") != std::string::npos;
        const bool product = std::any_of(productUris.begin(), productUris.end(), [&](const ProductUri& uri) {
            const bool named = line.find(uri.uri + " ") != std::string::npos ||
                               line.find(uri.uri + "/") != std::string::npos;
            return named && !(uri.trusted && signatureOnly);
        });
        if (product)
            failures += line + "\n";
    }
    if (!failures.empty())
        throw error(error::repository, 1, 1, 2) << "apt-get update could not read the product repositories:\n"
                                                << failures;
}

DebianAPTConfigurator::PolicyReleases DebianAPTConfigurator::readPolicyReleases(const std::string& output,
                                                                                const Opsys& system) {
    static const std::regex releaseLine("\\s*release.+v=(.+?),(.*)");
    PolicyReleases found;
    for (const std::string& line : policyLines(output)) {
        if (line.find("cdrom://") != std::string::npos)
            found.cdrom = true;
        std::smatch match;
        if (!std::regex_match(line, match, releaseLine))
            continue;
        const std::string version = match[1];
        Log::stream(3, true) << "DEBUG: checkSourceForCurrentRelease: " << version;
        // Under the running system's vendor, so that Debian 12.15 serves a Debian 12.11 system.
        if (Opsys("", system.getVendor(), version, "", "").matches(system, true))
            found.compatible = true;
        const std::string rest = match[2];
        const size_t at = rest.find("c=");
        if (at == std::string::npos)
            continue;
        // With no comma after "c=", the section runs to the end of the line.
        const std::string section = rest.substr(at + 2, rest.find_first_of(",\n", at + 2) - at - 2);
        Log::stream(3, true) << "DEBUG: checkSourceForCurrentRelease: add found section '" << section << "'";
        found.sections.insert(section);
    }
    return found;
}

void DebianAPTConfigurator::checkSourceForCurrentRelease() {
    const Opsys system;
    std::string output;
    const int code = runPolicy(output);
    Log::stream(3, true) << "DEBUG: checkSourceForCurrentRelease: find source compatible with OS release "
                         << system.getVersion();
    const PolicyReleases found = readPolicyReleases(output, system);
    if (found.cdrom)
        cdromInSources = true;
    // A failing policy command only warns; the lines it did print have already been read.
    if (code != 0)
        Log::stream(2, true) << "Warning: apt-cache policy command failed (" << code << "). Continue.";
    if (!found.compatible) {
        // Runs policy again so that the error carries fresh output.
        runPolicy(output);
        throw error(0, 0, 0, 0) << "Not found source for system packages (release " << system.getVersion()
                                << ") in APT software sources configuration:\n"
                                << output;
    }
    std::vector<std::string> wanted;
    // Missing extra sections only warn, and only for these two vendors.
    if (system.getVendor() == "Ubuntu")
        wanted = {"universe", "multiverse"};
    else if (system.getVendor() == "Debian")
        wanted = {"contrib", "non-free"};
    for (const std::string& section : wanted)
        if (!found.sections.count(section))
            Log::stream(0, true) << "Warning: not connected '" << section << "' repository section";
}

void DebianAPTConfigurator::prepareAvailablePackagesList(names_iterator first, names_iterator last) {
    Log::stream(2, true) << "DebianAPTConfigurator::prepareAvailablePackagesList()";
    std::string command = "env LANG=C LC_ALL=C apt-cache policy -- ";
    // Every requested name is first cached as null, so a name apt does not know answers null from
    // the cache without another query.
    for (names_iterator name = first; name != last; ++name) {
        availableCache[*name] = nullptr;
        command += util::shell_quote(*name) + " ";
    }
    command += "2>/dev/null";
    Log::stream(3, true) << "DEBUG: prepareAvailablePackagesList cmd = " << command;

    static const std::regex header("^(\\S+):");
    std::string current;
    for (const std::string& line : exec::get_output_lines(command, "")) {
        std::smatch match;
        if (std::regex_match(line, match, header)) {
            current = match[1];
            continue;
        }
        if (!std::regex_match(line, match, candidateLine()) || current.empty())
            continue;
        const std::string candidate = match[1];
        // "(none)" leaves the package null and resets current, so later candidate lines are
        // ignored until the next header.
        if (candidate == "(none)") {
            current.clear();
            continue;
        }
        // An architecture-qualified header such as "libc6:i386" is cached under both "libc6" and
        // "libc6:i386", sharing one package.
        const std::string key = current.substr(0, current.find(':'));
        const Package* package = availablePackage(key, candidate);
        std::vector<std::string> names{key};
        if (current != key)
            names.push_back(current);
        for (const std::string& name : names) {
            availableCache[name] = package;
            Log::stream(3, true) << "prepareAvailablePackagesList package found (" << key
                                 << ") : " << *package;
        }
    }
}

// A cached null is returned as an answer. A miss queries apt for that name alone, and the answer
// is not cached, so each miss queries again.
const Package* DebianAPTConfigurator::doGetAvailablePackage(const std::string& name) {
    const auto cached = availableCache.find(name);
    if (cached != availableCache.end()) {
        if (cached->second)
            Log::stream(3, true) << "DEBUG DebianAPTConfigurator package '" << utf8::one_line_text(name)
                                 << "' is available from cache: " << *cached->second;
        else
            Log::stream(3, true) << "DEBUG DebianAPTConfigurator package '" << utf8::one_line_text(name)
                                 << "' is present in cache but NULL";
        return cached->second;
    }
    Log::stream(3, true) << "DEBUG doGetAvailablePackage package not found in cache : "
                         << utf8::one_line_text(name);
    std::string candidate;
    const std::string command =
        "env LANG=C LC_ALL=C apt-cache policy -- " + util::shell_quote(name) + " 2>/dev/null";
    for (const std::string& line : exec::get_output_lines(command, "")) {
        std::smatch match;
        if (std::regex_match(line, match, candidateLine())) {
            candidate = match[1];
            break;
        }
    }
    if (candidate.empty() || candidate == "(none)") {
        Log::stream(2, true) << "Package " << utf8::one_line_text(name) << " not found in apt-cache";
        return nullptr;
    }
    Log::stream(2, true) << "Package " << utf8::one_line_text(name) << " with version '" << candidate
                         << "' is available from apt";
    return availablePackage(name, candidate);
}

// Removes the temporary list only if this object set out to write one.
void DebianAPTConfigurator::doCleanup() {
    Log::stream(3, true) << "~DebianAPTConfigurator: apt_conf_d_used=" << boolText(apt_conf_d_used);
    if (apt_conf_d_used && fileops::exists(listPath(temporaryList)))
        fileops::remove(listPath(temporaryList));
}

// A kept change keeps the persistent list, the imported keys, the added architecture and the
// fetched lists. Otherwise all of these are undone.
void DebianAPTConfigurator::doFinalize() {
    if (commitChanges) {
        commitPersistent();
        return;
    }
    rollbackPersistent();
    // A run that installs nothing leaves apt as it found it.
    dropAddedArchitecture();
    removeFetchedProductLists();
}

void DebianAPTConfigurator::commitPersistent() {
    Log::stream(3, true) << "DebianAPTConfigurator: commit persistent apt configuration";
    for (LastingFileBackup* file : {&persistentListBackup, &keyRingBackup, &keyRingCopyBackup})
        file->commit();
}

void DebianAPTConfigurator::rollbackPersistent() {
    Log::stream(3, true) << "DebianAPTConfigurator: rollback persistent apt configuration";
    for (LastingFileBackup* file : {&persistentListBackup, &keyRingBackup, &keyRingCopyBackup})
        file->rollback();
}
