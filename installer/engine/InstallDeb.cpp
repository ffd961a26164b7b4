#include "installer/engine/InstallDeb.h"

#include "common/packages/DebPackage.h"
#include "common/packages/ExtCatalogPackage.h"
#include "common/packages/Package.h"
#include "common/packages/Repository.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/ReportText.h"
#include "common/runtime/error.h"
#include "common/runtime/exec.h"
#include "common/runtime/fileops.h"
#include "common/runtime/md5rep.h"
#include "common/runtime/utf8.h"
#include "common/runtime/util.h"
#include "installer/catalogue/Build.h"
#include "installer/catalogue/ProductsProgress.h"
#include "installer/components/AiComponent.h"
#include "installer/components/ComponentManager.h"
#include "installer/engine/DebianAPTConfigurator.h"
#include "installer/engine/StageActions.h"
#include "installer/engine/TransactionStartMark.h"
#include "installer/settings/Options.h"

#include <regex>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <sstream>

#include <sys/stat.h>

namespace {

const char* const installDebUnit = "installer/InstallDeb";
const char* const lockText = "E: Could not get lock ";

DebianAPTConfigurator* aptConfiguratorOf(SystemSpecificConfigurator* configurator) {
    auto* apt = dynamic_cast<DebianAPTConfigurator*>(configurator);
    if (!apt)
        throw error(error::internal, 1, 1, 3) << Messages().getMessage("err_deb_initobj");
    return apt;
}

std::string checkedName(const std::string& name) {
    if (!DebPackage::isValidName(name))
        throw error(error::repository, 1, 1, 2)
            << "'" << utf8::one_line_text(name) << "' is not a valid Debian package name.";
    return name;
}

std::string listText(const cpkgs_t& list) {
    if (list.empty())
        return "(empty)";
    std::ostringstream text;
    for (const Package* package : list)
        text << *package << " ";
    return text.str();
}

std::string commandOutput(const std::string& command) {
    std::ostringstream output;
    exec::run_command(command, false, false, &output, &output);
    return output.str();
}

// Why apt-get refused: the packages whose dependencies it cannot meet and its error lines, as it
// wrote them; its whole output when it names neither.
std::string aptRefusal(const std::string& output) {
    std::string reason;
    bool unmet = false;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line == "The following packages have unmet dependencies:")
            unmet = true;
        else if (unmet && line.compare(0, 1, " ") != 0)
            unmet = false;
        if (unmet || line.compare(0, 3, "E: ") == 0)
            reason += "\n" + line;
    }
    return reason.empty() ? "\n" + util::trim(output) : reason;
}

bool hasName(const cpkgs_t& list, const std::string& name) {
    return std::any_of(list.begin(), list.end(),
                       [&name](const Package* package) { return package->getName().str() == name; });
}

// Whether dpkg still has the package in any state but "not-installed": a package it has forgotten, or
// never had, is removed already (apt-get would not find it).
bool dpkgStillHas(const std::string& name) {
    std::ostringstream status;
    const int code = exec::run_command("dpkg-query --show --showformat='${db:Status-Status}' -- " +
                                           util::shell_quote(name) + " 2>/dev/null",
                                       false, false, &status, nullptr);
    return code == 0 && !status.str().empty() && status.str() != "not-installed";
}

// Where apt-get keeps the packages it downloads, as apt-config tells it, with a trailing '/'; apt's
// default when apt-config cannot say.
std::string aptArchiveDirectory() {
    std::ostringstream output;
    const int code = exec::run_command("apt-config shell ARCHIVES Dir::Cache::archives/d 2>/dev/null", false,
                                       false, &output, nullptr);
    static const std::regex assignment("ARCHIVES='(/[^']*/)'\n?");
    std::smatch match;
    const std::string text = output.str();
    if (code == 0 && std::regex_match(text, match, assignment))
        return match[1];
    return "/var/cache/apt/archives/";
}

// The name apt-get gives the file of a package in its cache: its name, version and architecture, each
// ':' written as "%3a". The version and architecture are the build's: a '/' in them would name a file
// outside the cache, so such a name is refused as the other names from a source are.
std::string cachedArchiveName(const Package& package) {
    std::string name = package.getName().str() + "_" + package.getVersion().toString() + "_" +
                       package.getArch().str() + ".deb";
    if (name.find('/') != std::string::npos)
        throw error(error::repository, 1, 1, 2)
            << "The installation source names the package file " << util::escape_c_string(name)
            << ", which is not a file name without '/'.";
    for (size_t colon; (colon = name.find(':')) != std::string::npos;)
        name.replace(colon, 1, "%3a");
    return name;
}

// A regular file, or a link to one. Reading anything else there (a FIFO, a link to a device) could block
// or never end; apt-get does not take it for a package either, as its size is not one.
bool isRegularFile(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Why the file `cached` is not known to be the package the source names, "" when it is: the build gives
// the package's digest, an MD5 or the first half of a SHA-256, and the file's digest of that kind begins
// with it.
std::string notTheSources(const Package& package, const std::string& cached) {
    static const std::array<unsigned char, 16> noDigest{};
    if (package.getMd5() == noDigest)
        return "the source gives no MD5 of the package to check it by";
    const std::string expected = util::md5ToHex(package.getMd5().data());
    if (package.getDigestKind() == Package::DigestKind::sha256) {
        const std::string actual = util::sha256_file_string(cached);
        if (!actual.empty() && actual.compare(0, expected.size(), expected) == 0)
            return "";
        return "its SHA-256 " + actual + " does not begin with the source's " + expected;
    }
    const std::string actual = util::md5_file_string(cached);
    return actual == expected ? "" : "its MD5 " + actual + " is not the source's " + expected;
}

// apt-get takes a file in its cache of a package's name, version and size for that package without
// looking at its contents when its index gives no strong hash (SHA-256) of the package, and then
// downloads none either. A file there that is not the package the source names, by the digest its build
// gives, is removed, and so is one that the build gives no digest to check by: apt-get then downloads the
// source's package, or fails, rather than installing another one.
void removeCachedArchivesNotFromSource(const cpkgs_t& list) {
    std::string archives;
    for (const Package* package : list) {
        if (package->getType() != 'b' || !package->hasVersion())
            continue;
        const std::string name = cachedArchiveName(*package);
        if (archives.empty())
            archives = aptArchiveDirectory();
        const std::string cached = archives + name;
        if (!isRegularFile(cached))
            continue;
        const std::string reason = notTheSources(*package, cached);
        if (reason.empty())
            continue;
        Log::stream(2, true) << "Removing " << utf8::one_line_text(cached) << " from apt's cache: " << reason;
        fileops::remove(cached);
    }
}

bool hasRemoverOf(const cpkgs_t& list, const std::string& name) {
    return std::any_of(list.begin(), list.end(), [&name](const Package* package) {
        return isRemoverPackage(package) && package->getObsolete(0)->getName() == name;
    });
}

} // namespace

InstallDeb::InstallDeb(Repository* repository, ComponentManager* componentManager,
                       SystemSpecificConfigurator* configurator, StageActions& stages)
    : Installer(repository, componentManager, configurator, stages),
      aptConfigurator(aptConfiguratorOf(configurator)) {
    if (!fileops::exists("/usr/bin/apt-get"))
        throw error(error::system, 1, 1, 2) << Messages().getMessage("err_no_apt");
}

std::string InstallDeb::makeAptCommand() const {
    const comp_ptr_t base = componentManager->getBaseComponent("");
    // apt prefers the packages of the build's release, but refuses to run at all where no source
    // serves it: so on a system whose only sources are the products', once a removal has dropped them.
    const std::string release = base->build->_os_release_name + "*";
    const std::string preferred =
        DebianAPTConfigurator::sourcesServeRelease(release) ? "-t " + util::shell_quote(release) + " " : "";
    // Unsigned product sources are marked trusted in their list lines; every other source keeps
    // apt's signature checks.
    return "DEBIAN_FRONTEND=noninteractive LANG=C apt-get --assume-yes --show-upgraded --purge "
           "--no-reinstall "
           "-o APT::Get::List-Cleanup=true -o Dpkg::options::=--force-confdef "
           "-o Dpkg::options::=--force-confold "
           " -o APT::Get::AllowUnauthenticated=false"
           " -o Acquire::Retries=" +
           std::to_string(Options::instance().downloadRetryCount) + "  " + preferred +
           DebianAPTConfigurator::networkLimits();
}

std::string InstallDeb::makePackageArguments(const cpkgs_t& list) const {
    std::string text;
    for (const Package* package : list) {
        if (dynamic_cast<const ExtCatalogPackage*>(package))
            continue;
        std::string word;
        if (package->getType() == 'd' && package->getRequire(0)) {
            word = checkedName(package->getRequire(0)->getName());
        } else if (isRemoverPackage(package)) {
            const std::string name = package->getObsolete(0)->getName();
            const Package* installed = repository->findInstalled(PooledString(name));
            if (dynamic_cast<const ExtCatalogPackage*>(installed) ||
                (!installed && !dpkgStillHas(checkedName(name))))
                continue;
            word = checkedName(name) + "-";
        } else if (package->getType() == 'd') {
            continue;
        } else if (package->getType() == 'b' && package->hasVersion() &&
                   !package->getVersion().toString().empty()) {
            word = checkedName(package->getName().str()) + "=" + package->getVersion().toString();
        } else {
            word = checkedName(package->getName().str());
        }
        text += util::shell_quote(word) + " ";
    }
    return text;
}

const cpkgs_t& InstallDeb::resolveDependencies() {
    componentManager->getBootstrapperPackagesToInstall(bootstrapperPackages, repository.get());
    if (!packages.empty())
        throw internal_error(installDebUnit, 70);
    packages = bootstrapperPackages;
    componentManager->getPackagesToInstall(packages, repository.get(), configurator.raw());
    if (packages.empty())
        return packages;
    stages.reportProgressStep("checking_deps", Messages().getMessage("checking_deps"));

    std::string command;
    std::ostringstream output;
    int code = -1;
    try {
        command = makeAptCommand() + " --just-print install -- " + makePackageArguments(packages);
        code = exec::run_command(command, false, false, &output, &output);
        if (code != 0) {
            Log::stream(0, true) << output.str();
            throw error(error::dependencies, 1, 1, 3)
                << Messages().getMessage("err_installation_stopped_apt_error") << aptRefusal(output.str());
        }
        readSimulation(output.str());
    } catch (const error& failure) {
        reportResolveFailure(failure, command, code, output.str());
        throw;
    }
    return packages;
}

void InstallDeb::readSimulation(const std::string& output) {
    static const std::regex installLine("(Inst|Conf) ([a-z0-9+.-]+) \\(([A-Za-z0-9.+:~-]+) .+\\)");
    static const std::regex removeLine("(Remv|Purg) ([a-z0-9+.-]+)");
    std::map<std::string, std::unique_ptr<Package>> installs;
    std::map<std::string, Package*> removals;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        Log::stream(3, true) << "DEBUG: output: " << line;
        std::smatch match;
        if (std::regex_search(line, match, installLine)) {
            const std::string name = match[2];
            const auto removal = removals.find(name);
            if (removal != removals.end()) {
                Log::stream(2, true) << "  delete from remove list " << *removal->second;
                removals.erase(removal);
            } else if (!installs.count(name)) {
                auto package = std::make_unique<DebPackage>(name, match[3]);
                package->setType('u');
                Log::stream(2, true) << "  add to install list " << *package;
                installs[name] = std::move(package);
            }
        } else if (std::regex_search(line, match, removeLine)) {
            const std::string name = match[2];
            const auto install = installs.find(name);
            if (install != installs.end()) {
                Log::stream(2, true) << "  delete from install list " << *install->second;
                installs.erase(install);
            } else if (!removals.count(name)) {
                Package* remover = repository->addRemoverFor(name);
                Log::stream(2, true) << "  add to remove list " << *remover;
                removals[name] = remover;
            }
        }
    }
    for (auto& install : installs)
        if (!hasName(packages, install.first))
            packages.push_back(keepForever(std::move(install.second)));
    for (const auto& removal : removals)
        if (!hasRemoverOf(packages, removal.first))
            packages.push_back(removal.second);
}

void InstallDeb::reportResolveFailure(const error& failure, const std::string& command, int code,
                                      const std::string& output) const {
    ReportText::Stream(-1) << "Apt failed to resolve packages:" << std::endl
                           << "Error: " << failure.getText() << std::endl
                           << "Command line: " << command << std::endl
                           << "Return code: " << code << std::endl
                           << "Output:" << output << std::endl
                           << "Sources list:\n"
                           << commandOutput("cat /etc/apt/sources.list") << std::endl
                           << "Installed in system packages:\n"
                           << commandOutput("dpkg -l") << std::endl;
    Log::stream(0, true) << "\n\n" << Messages().getMessage("err_installation_stopped");
}

void InstallDeb::finishInterruptedTransaction() {
    aptConfigurator->finishInterruptedPackages();
}

void InstallDeb::installPackages(const cpkgs_t& list) {
    Log::stream(3, true) << "DEBUG:  installing packages: " << listText(list);
    const std::string arguments = makePackageArguments(list);
    if (arguments.empty())
        return;

    std::string command;
    std::string output;
    int code = -1;
    try {
        if (aptConfigurator->cdromInSources)
            Log::stream(0, true) << "\n\n" << Messages().getMessage("warn_apt_cdrom_in_source") << "\n";
        // apt-get downloads first; the last of its hooks before dpkg tells whether dpkg began, whatever ends
        // the run. That hook reads the package list apt hands it, as apt's hooks of its kind must.
        const TransactionStartMark mark([this] { noteChangeBegun(); });
        command = makeAptCommand() + " -o " +
                  util::shell_quote("DPkg::Pre-Install-Pkgs::=cat >/dev/null; rm -f " + mark.path()) +
                  " install -- " + arguments;
        if (ProductsProgress* progress = ProductsProgress::instance())
            progress->set_started();
        reportStage(list, 2);
        removeCachedArchivesNotFromSource(list);
        code = runWithLockRetries(command, output);
        if (code != 0)
            throw error(error::packages, 1, 3, 3) << Messages().getMessage("err_debinstall");
        reportStage(list, 3);
    } catch (const error& failure) {
        ReportText::Stream(-1) << "Apt failed to install packages:" << std::endl
                               << "Error: " << failure.getText() << std::endl
                               << "Command line: " << command << std::endl
                               << "Return code: " << code << std::endl
                               << "Output:\n"
                               << output << std::endl;
        throw;
    }
    Log::stream(3, true) << "DEBUG:  installed packages: " << arguments;
}

int InstallDeb::runWithLockRetries(const std::string& command, std::string& output) {
    Messages messages;
    int code = -1;
    for (int retry = 0;; ++retry) {
        if (retry > 0) {
            Log::stream(0, true) << messages.format("download_retry",
                                                    messages.getMessage("err_deb_inst_exec"),
                                                    std::to_string(retryPauseSeconds));
            pauseBeforeRetry(retryPauseSeconds);
            Log::stream(0, true) << messages.getMessage("installling_pkgs")
                                 << messages.format("download_retry_progress", std::to_string(retry),
                                                    std::to_string(lockRetries));
        }
        std::ostringstream buffer;
        try {
            code = exec::run_command(command, true, false, &buffer, &buffer);
        } catch (error& failure) {
            output = buffer.str();
            failure.addLine(error::system, 1, 2, 2) << messages.getMessage("err_deb_inst_exec");
            throw;
        }
        output = buffer.str();
        if (code == 0 || output.find(lockText) == std::string::npos || retry == lockRetries)
            return code;
    }
}

void InstallDeb::pauseBeforeRetry(int seconds) {
    util::sleep_seconds(seconds);
}
