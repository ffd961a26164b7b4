/*
 * Finds, fetches and switches to another build of the installer kept in a cache directory.
 * switch_to_cached_binary checks the cache directory's owner, the candidate's recorded MD5 and its
 * self-reported version, and calls do_restart only for a version above the running one.
 * download_new_version fetches the demanded build and its MD5 from next to the source and stores
 * them under the name cached_binary_name gives. get_arguments_with_state rebuilds the command line
 * with the wizard's state, and do_restart replaces the process by the cached binary with those
 * arguments handed over. Binary names join vendor, normalized OS version, architecture and
 * version, so each cache entry serves one platform.
 */
#include "installer/patches/SelfUpgrade.h"

#include "common/packages/Version.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/Opsys.h"
#include "common/runtime/ProgramInfo.h"
#include "common/runtime/error.h"
#include "common/runtime/exec.h"
#include "common/runtime/fileops.h"
#include "common/runtime/md5rep.h"
#include "common/runtime/util.h"
#include "installer/catalogue/BuildManager.h"
#include "installer/catalogue/InstallerDemand.h"
#include "installer/catalogue/Product.h"
#include "installer/catalogue/Release.h"
#include "installer/fetch/FileFetcher.h"
#include "installer/patches/HandedOverArguments.h"
#include "installer/settings/Options.h"
#include "installer/settings/SourceUrl.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

// Walked by restartEnvironment to copy the current environment into the restarted process.
extern char** environ;

namespace SelfUpgrade {

namespace {

// Created owner-only by cache_dir; switch_to_cached_binary refuses it unless root owns it.
const char* const cache_path = "/var/cache/cordavine_installer";

// This process's environment, with the variable that names the handed-over arguments when there are
// any.
std::vector<std::string> restartEnvironment(const HandedOverArguments& handedOver) {
    // The trailing "=" makes the prefix match this variable only, not a longer name that begins
    // with it.
    const std::string name = std::string(HandedOverArguments::variable) + "=";
    std::vector<std::string> entries;
    // Every other entry is kept and an old value of this variable is dropped, so the new process
    // never sees a stale value beside the fresh one.
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, name.c_str(), name.size()) != 0)
            entries.emplace_back(*entry);
    if (handedOver.descriptor() != -1)
        entries.push_back(name + handedOver.environmentValue());
    return entries;
}

// A null-terminated vector for exec, pointing into `texts`.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(&text[0]);
    // exec needs the terminating null; the pointers stay valid only while `texts` is neither
    // changed nor destroyed.
    pointers.push_back(nullptr);
    return pointers;
}

// Drops parts at the end or appends "0" parts until there are `count`.
void resize(std::vector<std::string>& parts, size_t count) {
    parts.resize(count, "0");
}

// The OS version shortened to what a binary is built for: on Debian "11.7" keeps one part and pads
// to two, giving "11.0"; on Ubuntu "22.04" stays "22.04"; where isRedHatLike holds, "8.6" gives
// "8". Other vendors and non-Linux systems keep the full version.
std::string normalizedVersion(const Opsys& system) {
    if (system.getName() != "Linux")
        return system.getVersion();
    size_t keep = 0, total = 0;
    if (system.getVendor() == "Debian")
        keep = 1, total = 2;
    else if (system.getVendor() == "Ubuntu")
        keep = 2, total = 2;
    else if (system.isRedHatLike())
        keep = 1, total = 1;
    else
        return system.getVersion();
    std::vector<std::string> parts;
    std::istringstream in(system.getVersion());
    // Empty parts from doubled or trailing dots are dropped before counting.
    for (std::string part; std::getline(in, part, '.');)
        if (!part.empty())
            parts.push_back(part);
    // Cut first, then pad: parts beyond `keep` are lost, and "0" parts are added only up to
    // `total`.
    resize(parts, keep);
    resize(parts, total);
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : ".") + part;
    return text;
}

std::string lowered(std::string text) {
    util::to_lower(text);
    return text;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The MD5 of the candidate, read through a descriptor that refuses a symbolic link and a file that
// someone else than root owns or may write; empty when the file is not trusted.
std::string trustedMd5(const std::string& path) {
    // A descriptor of -1 means the file failed the ownership checks or could not be opened.
    const int fd = fileops::open_root_owned(path);
    if (fd == -1)
        return "";
    // Hashing through the descriptor's /proc path reads exactly the file that was opened and
    // checked, even if its name is replaced afterwards.
    const std::string md5 = util::md5_file_string("/proc/self/fd/" + std::to_string(fd));
    ::close(fd);
    return md5;
}

// Restarts into the candidate when its version is above the running one; otherwise deletes the
// candidate, so an older or equal build is not checked again on the next start.
void switchIfNewer(const std::string& candidate, const std::string& cachedVersion) {
    try {
        if (Version(cachedVersion) > Version(program_info::version)) {
            Log::stream(3, true) << "DEBUG: SelfUpgrade: in cache is more recent, switch to it";
            // do_restart never returns, so the removal below runs only for a version that is not
            // newer.
            do_restart(Options::savedArgv());
        }
        Log::stream(3, true) << "DEBUG: SelfUpgrade: not execute from cache, clean it.";
        fileops::remove(candidate);
    } catch (...) {
        Log::stream(3, true) << "Warning: unable to execute version from AI self-upgrade cache.";
    }
}

// The version "N.N.N" that follows `prefix` in a cached binary's name; empty for any other name.
std::string cachedVersion(const std::string& name, const std::string& prefix) {
    if (name.compare(0, prefix.size(), prefix) != 0)
        return std::string();
    const std::string version = name.substr(prefix.size());
    int dots = 0;
    bool digits = false;
    for (const char c : version) {
        if (c >= '0' && c <= '9') {
            digits = true;
        } else if (c == '.' && digits && dots < 2) {
            ++dots;
            digits = false;
        } else {
            return std::string();
        }
    }
    return dots == 2 && digits ? version : std::string();
}

} // namespace

// Maps the 32-bit x86 variants to one name so they share a binary: vendor Debian, version "11.7"
// and arch "i686" end the name with Debian_11.0_i386.
std::string default_binary_name() {
    const Opsys system;
    std::string arch = system.getArch();
    if (arch == "i486" || arch == "i586" || arch == "i686")
        arch = "i386";
    return "cordavine_installer_" + system.getVendor() + "_" + normalizedVersion(system) + "_" + arch;
}

std::string cache_dir() {
    if (!fileops::exists(cache_path)) {
        // A tight umask makes every directory created here owner-only; the previous mask is
        // restored so later files keep their usual modes.
        const mode_t previous = umask(077);
        std::error_code failed;
        // Failure is ignored here; switch_to_cached_binary detects a missing or foreign directory
        // through stat and its owner check.
        std::filesystem::create_directories(cache_path, failed);
        umask(previous);
    }
    // The trailing slash lets callers append a file name directly.
    return std::string(cache_path) + "/";
}

// A version demanded by the catalogue names the file outright, whether it exists or not; otherwise
// the highest well-formed version in the cache wins, with the running version as default, which
// switch_to_cached_binary then finds not newer.
std::string cached_binary_name() {
    const std::string base = default_binary_name();
    if (!InstallerDemand::current().version.empty())
        return base + "_" + InstallerDemand::current().version;
    Version best(program_info::version);
    std::string bestText = program_info::version;
    std::error_code failed;
    // With the error code, an unreadable directory yields no entries instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(cache_dir(), failed)) {
        const std::string text = cachedVersion(entry.path().filename().string(), base + "_");
        // Only regular files named base_N.N.N count, so the ".md5sum" companions and other files
        // are skipped.
        if (text.empty() || !entry.is_regular_file(failed))
            continue;
        if (Version(text) > best) {
            best = Version(text);
            bestText = text;
        }
    }
    return base + "_" + bestText;
}

std::string get_binary_version(const std::string& path) {
    std::string output;
    try {
        // The binary is run with a flag that makes it print its own version; any failure to run it
        // gives an empty version, which callers treat as unusable.
        output = exec::get_output(util::shell_quote(path), "--print-version-of-this-binary");
    } catch (...) {
        Log::stream(3, true) << "Warning: unable to get version from AI executable " << path;
        return "";
    }
    Log::stream(3, true) << "DEBUG: SelfUpgrade: version is " << output;
    return util::trim(output);
}

// Takes the first whitespace-separated word, as md5sum writes it; a missing or empty file leaves
// it empty and raises an error.
std::string read_md5sum(const std::string& path) {
    std::ifstream in(path);
    std::string word;
    in >> word;
    if (word.empty())
        throw error(1, 1, 1, 3) << Messages().getMessage("err_self_upgrade_no_md5sum");
    return word;
}

// Returns without switching at the first failing check, in this order: cache directory status,
// root ownership, already running from the cache, candidate present, MD5 file present, sums equal,
// version readable.
void switch_to_cached_binary() {
    Log::stream(3, true) << "DEBUG: SelfUpgrade: current version AI is " << program_info::version;
    const std::string dir = cache_dir();
    struct stat status;
    if (stat(dir.c_str(), &status) != 0) {
        Log::stream(3, true) << "DEBUG: SelfUpgrade: unable to get status of cache directory.";
        return;
    }
    if (!fileops::is_root_owned(status)) {
        Log::stream(2, true) << "DEBUG: SelfUpgrade: cache directory is unsecure, avoid to using it.";
        return;
    }
    const std::string candidate = dir + cached_binary_name();
    char** argv = Options::savedArgv();
    // A process started from the cache never restarts again, which keeps a cached build from
    // restarting into itself in a loop.
    if (argv && argv[0] && startsWith(argv[0], dir)) {
        Log::stream(3, true) << "DEBUG: SelfUpgrade: already runing from cache.";
        return;
    }
    Log::stream(3, true) << "DEBUG: SelfUpgrade: search cached AI binary in " << candidate;
    if (!fileops::exists(candidate)) {
        Log::stream(3, true) << "DEBUG: SelfUpgrade: not exists, return ";
        return;
    }
    Log::stream(3, true) << "DEBUG: SelfUpgrade: exists, checking md5sum for it";
    if (!fileops::exists(candidate + ".md5sum")) {
        Log::stream(3, true) << "DEBUG: SelfUpgrade: md5sum file is not exists, return ";
        return;
    }
    // The recorded sum is lowered before it is compared with the computed one.
    const std::string expected = lowered(read_md5sum(candidate + ".md5sum"));
    const std::string actual = trustedMd5(candidate);
    // An empty computed sum means trustedMd5 rejected the file.
    if (actual.empty() || actual != expected) {
        Log::stream(2, true) << "SelfUpgrade: md5 missmatch, do not execute this file.";
        return;
    }
    const std::string cachedVersion = get_binary_version(candidate);
    Log::stream(3, true) << "DEBUG: SelfUpgrade: version AI in cache is " << cachedVersion;
    if (cachedVersion.empty())
        return;
    switchIfNewer(candidate, cachedVersion);
}

// Stores under cached_binary_name, so switch_to_cached_binary finds the file on a later start.
void download_new_version(const SourceUrl& source) {
    Log::stream(0, true) << "Getting new version of Moxel Installer...";
    const InstallerDemand& wanted = InstallerDemand::current();
    const std::string binaryName = wanted.binaryName.empty() ? default_binary_name() : wanted.binaryName;
    const std::string dir = cache_dir();
    // The fetch base is the parent of the source location plus the demanded binary directory;
    // files land in the cache directory.
    FileFetcher fetcher(parentLocation(source.str()) + wanted.binaryDirectory + "/", dir);
    const std::string localName = cached_binary_name();
    const std::string localPath = dir + localName;

    // A sum given by the demand makes fetching the .md5sum file unnecessary.
    std::string md5 = lowered(wanted.md5);
    if (md5.empty())
        md5 = lowered(read_md5sum(fetcher.getFile(binaryName + ".md5sum", "", localName + ".md5sum")));
    // A cached file with the right sum is reused; otherwise it is fetched with the expected sum
    // passed along.
    if (!fileops::exists(localPath) || util::md5_file_string(localPath) != md5) {
        const std::string fetched = fetcher.getFile(binaryName, md5, localName);
        // A local source is read in place: copy, so the source keeps its file.
        if (strcasecmp(fetched.c_str(), localPath.c_str()) != 0)
            fileops::copy_file(fetched, localPath);
        // Recorded so a later switch_to_cached_binary can verify the file without fetching
        // anything.
        fileops::write_file(localPath + ".md5sum", md5);
    }
    // 0500 leaves the owner read and execute only, no write.
    if (chmod(localPath.c_str(), 0500) != 0)
        throw error(4, 2, 1, 3) << "Unable to change permissions on fresh Moxel Installer file.";

    // With a demanded version, the fetched binary must report exactly it; any other answer, older
    // or newer, ends with an error.
    if (!wanted.version.empty()) {
        const std::string fetchedVersion = get_binary_version(localPath);
        if (fetchedVersion != wanted.version)
            throw error(1, 1, 1, 3) << Messages().format("err_selfupg_avail_ver_too_low", fetchedVersion);
        Log::stream(3, true)
            << "DEBUG: SelfUpgrade: just downloaded version is satisfy requires from product's config";
    }
    Log::stream(0, true) << "Getting done, Moxel Installer is ready to restart.";
}

namespace {

// Appends the selected releases, naming a product only when it changes; the first "moxel" release
// goes without its product, which is the default one.
class SelectedReleasesWriter : public BuildManager::Visitor {
public:
    explicit SelectedReleasesWriter(std::vector<std::string>& arguments) : arguments(arguments) {}

    void visitRelease(boost::shared_ptr<Release> release) override {
        if (!release->_selected)
            return;
        const std::string& productId = release->_product->_id;
        // Trace with releases moxel/A, moxel/B, other/C: A and B add only --select-release-id, as
        // the default product stays implicit while no product was named; C first adds
        // --select-product-id other. A moxel release after another product names moxel again.
        if (!(lastProductId.empty() && productId == "moxel") && productId != lastProductId) {
            // Reached only when an empty id follows a named product; an empty id while none was
            // named equals the empty last id and is not named.
            if (productId.empty())
                throw internal_error("installer/SelfUpgrade", __LINE__);
            lastProductId = productId;
            arguments.push_back("--select-product-id");
            arguments.push_back(productId);
        }
        arguments.push_back("--select-release-id");
        arguments.push_back(release->_id);
    }
    // Only selected releases are written; the other visits add nothing.
    void leaveRelease(boost::shared_ptr<Release>) override {}
    void visitAddon(Addon&) override {}
    void visitBuild(Build&) override {}

private:
    std::vector<std::string>& arguments;
    std::string lastProductId;
};

} // namespace

// Returns pointers into static storage, so the result outlives the call, but every call rewrites
// it and invalidates the previous pointers.
char** get_arguments_with_state(const char* interactionMode, const SourceUrl& source,
                                const std::string& targetDir, const Downloader::Proxy& proxy,
                                BuildManager* catalogue) {
    Log::stream(3, true) << "DEBUG: SelfUpgrade::get_arguments_with_state entry.";
    static std::vector<std::string> arguments;
    static std::vector<char*> vector;
    // Starts from the original command line, so the state options follow the user's own.
    arguments.assign(Options::savedArgv(), Options::savedArgv() + Options::savedArgc());
    arguments.insert(arguments.end(), {"--source", source.str(), "--target", targetDir});
    if (!proxy.host.empty()) {
        arguments.insert(arguments.end(),
                         {"--proxy-host", proxy.host, "--proxy-port", std::to_string(proxy.port)});
        if (!proxy.user.empty())
            arguments.insert(arguments.end(),
                             {"--proxy-user", proxy.user, "--proxy-password", proxy.password});
    }
    // A null catalogue adds no release selection.
    if (catalogue) {
        SelectedReleasesWriter writer(arguments);
        catalogue->accept(writer);
    }
    arguments.insert(arguments.end(), {"--disable-browser", "--set-user-interaction-mode", interactionMode});
    vector.clear();
    for (std::string& argument : arguments)
        vector.push_back(&argument[0]);
    vector.push_back(nullptr);
    return vector.data();
}

// `argv` must be null-terminated. HandedOverArguments supplies the masked list for the command
// line and, when it has a descriptor, the file the new process reads the real arguments from,
// named in its environment variable.
void do_restart(char** argv) {
    Log::stream(0, true) << "Doing restart of Moxel Installer...";
    std::vector<std::string> given;
    for (char** argument = argv; *argument; ++argument)
        given.push_back(*argument);
    const HandedOverArguments handedOver(given);
    std::vector<std::string> arguments = handedOver.shown();
    // The same path cached_binary_name gives switch_to_cached_binary and download_new_version.
    arguments[0] = cache_dir() + cached_binary_name();
    std::vector<std::string> environment = restartEnvironment(handedOver);
    std::string line = "DEBUG: try to do execv with following args:";
    for (const std::string& argument : arguments)
        line += " '" + argument + "'";
    Log::stream(3, true) << line;
    // The new installer alone gets the handed-over arguments.
    if (handedOver.descriptor() != -1)
        fcntl(handedOver.descriptor(), F_SETFD, 0);
    // The pointer vectors are temporaries that live until the call ends, which is all execve
    // needs.
    execve(arguments[0].c_str(), pointersTo(arguments).data(), pointersTo(environment).data());
    // Reached only if execve failed; errno still holds its reason.
    std::cerr << "Can't re-run Dizadizezeroz: " << std::strerror(errno) << std::endl;
    std::exit(1);
}

} // namespace SelfUpgrade
