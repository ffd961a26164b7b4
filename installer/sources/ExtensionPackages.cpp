/*
 * Runs the extension tool at toolPath to read, install and remove extension packages. Each run
 * builds a command from a validated extension code or a download URL and sets the tool's
 * environment variable for that run only. It then reads the output: XML for a version, or one
 * "code - name" line per installed extension. installAll and removeAll pick from a plan the
 * packages that concern extensions, and find installed ones through the Repository. removesAny
 * tells whether removeAll would run the tool at all.
 */
#include "installer/sources/ExtensionPackages.h"

#include "common/packages/Repository.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/ProgressStep.h"
#include "common/runtime/SystemCmd.h"
#include "common/runtime/error.h"
#include "common/runtime/exec.h"
#include "common/runtime/fileops.h"
#include "common/runtime/tinybind.h"
#include "common/runtime/utf8.h"
#include "common/runtime/util.h"

#include <tinyxml.h>

#include <regex>
#include <sstream>

const char* const ExtensionPackages::toolPath = "/usr/local/zeq/bin/extension";

namespace {

const char* const phpExecVariable = "MOXEL_INTERNAL_PHP_EXEC";

// The tool expects the variable while it runs; it is gone again afterwards, whatever happened.
class ToolEnvironment {
public:
    ToolEnvironment() { util::set_env(phpExecVariable, "1"); }
    ~ToolEnvironment() { util::unset_env(phpExecVariable); }
    ToolEnvironment(const ToolEnvironment&) = delete;
    ToolEnvironment& operator=(const ToolEnvironment&) = delete;
};

std::string versionText(const Package& package) {
    const Version& version = package.getVersion();
    // Example: epoch 2, version "1.4" and release "3" give "2:1.4-3"; without epoch and release,
    // just "1.4".
    std::string text = version.hasEpoch ? std::to_string(version.epoch) + ":" : "";
    text += version.version.c_str();
    if (!version.release.empty())
        text += "-" + version.release.str();
    return text;
}

template <typename List> std::string names(const List& packages) {
    // Each name is preceded by a blank, so the list reads " a b" after a log text ending in a
    // colon.
    std::ostringstream out;
    for (const auto* package : packages)
        out << " " << package->getName();
    return out.str();
}

// The packages of the plan that remove another.
cpkgs_t removersIn(const cpkgs_t& packages) {
    cpkgs_t removers;
    // A plan package of type 'd' that obsoletes something counts as a removal of what it
    // obsoletes.
    for (const Package* package : packages)
        if (package->getType() == 'd' && !package->getObsoletes().empty())
            removers.push_back(package);
    return removers;
}

} // namespace

ExtensionPackages::ExtensionPackages(Repository* repository) : repository(repository) {}

bool ExtensionPackages::isValidCode(const std::string& code) {
    // Allows only letters, digits, '.', '_' and '-', and at least one of them. detectVersion and
    // change check this before a code can reach a command line.
    static const std::regex pattern("[A-Za-z0-9._-]+");
    return std::regex_match(code, pattern);
}

int ExtensionPackages::runTool(const std::string& arguments, std::string& output, std::string& errors) {
    // The guard is created first, so the variable is set for the whole run. `output` and `errors`
    // are replaced, not appended to.
    ToolEnvironment environment;
    std::ostringstream out;
    std::ostringstream err;
    const int code = exec::run_command(std::string(toolPath) + " " + arguments, false, false, &out, &err);
    output = out.str();
    errors = err.str();
    return code;
}

std::string ExtensionPackages::detectVersion(const ExtCatalogPackage* package) {
    // Every failure path returns "", so a caller cannot tell a missing tool from an extension
    // without a version.
    if (!package)
        return "";
    const std::string name = package->getName().str();
    if (!fileops::exists(toolPath)) {
        Log::stream(3, true) << "DEBUG skip detecting extension '" << utf8::one_line_text(name)
                             << "' version: " << toolPath << " does not exist";
        return "";
    }
    const std::string code = package->getCode();
    if (!isValidCode(code)) {
        Log::stream(1, true) << "WARNING: failed to detect extension package '" << utf8::one_line_text(name)
                             << "' version, error: invalid extension code " << util::printable(code);
        return "";
    }
    try {
        std::string output;
        std::string errors;
        if (runTool("--get-xml-info " + util::shell_quote(code), output, errors) != 0) {
            Log::stream(1, true) << "WARNING: failed to detect extension package '"
                                 << utf8::one_line_text(name) << "' version, stdout: " << output
                                 << "\nstderr: " << errors;
            return "";
        }
        TiXmlDocument document;
        tinybind::parseText(document, output);
        Log::stream(3, true) << "DEBUG detect extension package " << utf8::one_line_text(name)
                             << " version: " << output;
        // A parse failure that the document reports, rather than throws, also leaves no root and
        // so gives no version.
        const TiXmlElement* root = document.Error() ? nullptr : document.RootElement();
        if (!root) {
            Log::stream(3, true) << "DEBUG unable to fetch xml root";
            return "";
        }
        // A root element without a fullVersion attribute gives "".
        const char* version = root->Attribute("fullVersion");
        return version ? version : "";
    } catch (const error& e) {
        Log::stream(1, true) << "WARNING: failed to detect extension package '" << utf8::one_line_text(name)
                             << "' version, error: " << e.getText();
        return "";
    }
}

ExtensionPackages::owned_t ExtensionPackages::listInstalled() {
    owned_t packages;
    if (!fileops::exists(toolPath)) {
        Log::stream(3, true) << "DEBUG skip detecting installed extensions: " << toolPath
                             << " does not exist";
        return packages;
    }
    try {
        Log::stream(3, true) << "DEBUG: detecting installed extensions";
        // The guard is declared before the command, so it is destroyed after it and the variable
        // stays set while the output is read.
        ToolEnvironment environment;
        SystemCmd command(std::string(toolPath) + " --list", SystemCmd::mode_read);
        // A line such as "foo-bar - Foo Bar" gives code "foo-bar" and display name "Foo Bar";
        // lines that do not match are skipped. Codes here admit no '.' or '_', unlike isValidCode.
        static const std::regex line_pattern("^([a-zA-Z0-9-]+)\\s+-\\s+(.*)$");
        char buffer[4096];
        while (fgets(buffer, sizeof buffer, command.stream)) {
            util::trim(buffer);
            Log::stream(3, true) << "DEBUG: output: " << buffer;
            std::cmatch match;
            if (!std::regex_match(buffer, match, line_pattern))
                continue;
            // The package is built from catalogue XML with fixed values: name "ext-" plus the
            // code, an empty file, version and release "0", arch noarch, and type 'e'.
            TiXmlElement element("package");
            element.SetAttribute("name", "ext-" + match[1].str());
            element.SetAttribute("file", "");
            element.SetAttribute("version", "0");
            element.SetAttribute("release", "0");
            element.SetAttribute("arch", "noarch");
            std::unique_ptr<Package> made = Package::createFromXml(tinybind::Element(&element), 'e');
            std::unique_ptr<ExtCatalogPackage> extension(dynamic_cast<ExtCatalogPackage*>(made.release()));
            extension->setCode(match[1].str());
            extension->setDisplayName(match[2].str());
            packages.push_back(std::move(extension));
        }
        // An `error` from reading or from check() keeps the extensions found so far and only logs
        // a warning.
        command.check();
    } catch (const error& e) {
        Log::stream(1, true) << "WARNING: failed to detect installed extensions, error: " << e.getText();
    }
    Log::stream detected(2, true);
    detected << "Detected installed extensions: ";
    for (const auto& package : packages)
        detected << " '" << package->getCode() << "'";
    return packages;
}

void ExtensionPackages::change(const ExtCatalogPackage* package, bool installing) {
    if (!package)
        return;
    const std::string name = package->getName().str();
    const std::string version = versionText(*package);
    Log::stream(3, true) << (installing ? "DEBUG installing extension package "
                                        : "DEBUG uninstalling extension package ")
                         << utf8::one_line_text(name) << " version " << version;
    // Both the progress step key and the message depend on the direction. The text shown is that
    // message, the display name and the version.
    const char* step = installing ? "install_install_package" : "install_remove";
    reportProgressStep(step, Messages().getMessage(step) + package->getDisplayName() + " " + version);

    const char* failure = installing ? "err_ext_package_install" : "err_ext_package_remove";
    const std::string code = package->getCode();
    // An invalid code throws before the tool runs. This holds for installs too, even though an
    // install passes the download URL rather than the code.
    if (!isValidCode(code))
        throw error(4, 0, 2, 2) << Messages().format(failure, package->getDisplayName(), code,
                                                     "invalid extension code " + util::printable(code));
    const std::string arguments = installing ? "--upgrade-url " + util::shell_quote(package->getDownloadUrl())
                                             : "--uninstall " + util::shell_quote(code);
    std::string output;
    std::string errors;
    const int exitCode = runTool(arguments, output, errors);
    if (exitCode == 0)
        return;
    // A non-zero exit is logged with both output streams and then thrown with the tool's standard
    // error as the reason.
    Log::stream(1, true) << "Extension package " << utf8::one_line_text(name) << " " << version
                         << (installing ? " installation failed with code "
                                        : " uninstallation failed with code ")
                         << exitCode << ", stdout: " << output << "\nstderr: " << errors;
    throw error(4, 0, 2, 2) << Messages().format(failure, package->getDisplayName(), code, errors);
}

void ExtensionPackages::install(const ExtCatalogPackage* package) {
    change(package, true);
}

void ExtensionPackages::uninstall(const ExtCatalogPackage* package) {
    change(package, false);
}

void ExtensionPackages::removeAll(const cpkgs_t& packages) {
    const cpkgs_t removals = removersIn(packages);
    Log::stream(3, true) << "DEBUG remove extension packages:" << names(removals);
    // Only extensions that are currently installed are uninstalled, in the plan order of their
    // removal packages.
    for (const ExtCatalogPackage* extension : installedExtensionsNamedBy(removals))
        uninstall(extension);
}

bool ExtensionPackages::removesAny(const cpkgs_t& packages) const {
    // Uses the same selection as removeAll but runs nothing.
    return !installedExtensionsNamedBy(removersIn(packages)).empty();
}

std::vector<const ExtCatalogPackage*>
ExtensionPackages::installedExtensionsNamedBy(const cpkgs_t& removers) const {
    std::vector<const ExtCatalogPackage*> extensions;
    for (const Package* removal : removers) {
        // Only the first obsoleted name of each removal is looked up. An installed package that is
        // not an extension is ignored.
        const Package* installed =
            repository->findInstalled(PooledString(removal->getObsolete(0)->getName()));
        if (const auto* extension = dynamic_cast<const ExtCatalogPackage*>(installed))
            extensions.push_back(extension);
    }
    return extensions;
}

void ExtensionPackages::installAll(const cpkgs_t& packages) {
    std::vector<const ExtCatalogPackage*> installations;
    for (const Package* package : packages) {
        const auto* extension = dynamic_cast<const ExtCatalogPackage*>(package);
        // Skips packages that are not extensions, packages of type 's', and packages of type 'd'
        // with requirements; the rest are installed in plan order.
        if (!extension || extension->getType() == 's' ||
            (extension->getType() == 'd' && !extension->getRequires().empty()))
            continue;
        installations.push_back(extension);
    }
    Log::stream(3, true) << "DEBUG install extension packages:" << names(installations);
    for (const ExtCatalogPackage* extension : installations)
        install(extension);
}
