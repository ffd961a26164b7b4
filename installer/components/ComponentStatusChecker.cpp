/*
 * Decides the install mode of one component from what is installed and what the source or package
 * manager offers, then writes that mode, with the versions and build times behind it, into the
 * component. check() walks the key-package sections through checkSection, which sets three flags
 * and folds each package it sees into the installed and available records. checkBuildPackages then
 * refines or replaces those flags from the build's own packages. status() ranks the flags into a
 * mode, and record() stores it and tells the release. The flags, records and missedBase are never
 * reset, so a second call on the same checker starts from the first call's results.
 */
#include "installer/components/ComponentStatusChecker.h"

#include "common/packages/Package.h"
#include "common/packages/Repository.h"
#include "common/packages/Version.h"
#include "common/runtime/Log.h"
#include "common/runtime/fileops.h"
#include "common/runtime/utf8.h"
#include "installer/catalogue/Build.h"
#include "installer/catalogue/Release.h"

#include <algorithm>

namespace {

// Strictly lower: an installed package equal in version to the offered one still counts as latest.
bool lower(const Package* package, const Package* than) {
    return package->getVersion().compare(than->getVersion()) < 0;
}

const char* flag(bool value) {
    return value ? "true" : "false";
}

} // namespace

// Null is skipped, since the lookups return it for absent packages. Example: build 100 with
// version 2.0, then build 200 with version 1.5, leaves buildTime 200 and version 2.0.
void ComponentStatusChecker::Record::update(const Package* package) {
    if (!package)
        return;
    buildTime = std::max(buildTime, package->getBuildTime());
    if (!version || version->compare(package->getVersion()) < 0)
        version = &package->getVersion();
}

ComponentStatusChecker::ComponentStatusChecker(AiComponent& checked, const Repository* packages,
                                               AvailablePackages* packageManager)
    : component(checked), repository(packages), configurator(packageManager) {}

void ComponentStatusChecker::check() {
    Log::stream(3, true) << "Check installation state for component "
                         << utf8::one_line_text(component.getFullName()) << ":";
    // A component already unavailable keeps its mode, packages and recorded values, and record()
    // is not called.
    if (component.installMode == AiComponent::NOT_AVAILABLE)
        return;

    checkKeypackages();
    Log::stream(3, true) << " by keypackages: installed_latest=" << flag(is_comp_installed_latest)
                         << " installed=" << flag(is_comp_installed)
                         << " available=" << flag(is_comp_available)
                         << " available_buildtime=" << available.buildTime
                         << " available_version=" << (available.version ? available.version->toString() : "")
                         << " installed_version=" << (installed.version ? installed.version->toString() : "");
    checkBuildPackages();

    const int mode = status();
    component.installMode = mode;
    // Installed key packages the build does not list join the component's packages; only check()
    // does this, and findsInstalled() leaves the list alone.
    component.packages.insert(component.packages.end(), missedBase.begin(), missedBase.end());
    record(mode);
}

bool ComponentStatusChecker::findsInstalled() {
    if (component.installMode == AiComponent::NOT_AVAILABLE)
        return false;
    checkKeypackages();
    checkBuildPackages();
    const int mode = status();
    // INSTALL and NOT_AVAILABLE both give false, and nothing is written to the component or the
    // release.
    return mode == AiComponent::UPGRADE || mode == AiComponent::UP2DATE;
}

void ComponentStatusChecker::checkKeypackages() {
    for (const Component::keypackages_t& section : component.keyPackageSets) {
        // The first section found installed in its latest state decides.
        if (is_comp_installed_latest)
            break;
        checkSection(section);
    }
}

void ComponentStatusChecker::checkSection(const Component::keypackages_t& section) {
    // latest is cleared by any installed no-key package, any missing key package, any key package
    // or provider older than its offer, and finally by the section not being installed.
    bool latest = true;
    for (const std::string& name : section.nokeypackages) {
        if (!latest)
            break;
        if (const Package* present = findInstalled(name)) {
            latest = false;
            Log::stream(3, true) << "  In system installed " << *present;
        } else {
            Log::stream(3, true) << "  Package " << utf8::one_line_text(name) << " is not installed";
        }
    }

    // A section is installed only if none of its no-key packages is installed and every key
    // package and provider is, so a single installed no-key package makes the whole section
    // uninstalled.
    bool sectionInstalled = latest;
    bool sectionAvailable = true;
    for (const std::string& name : section.keypackages) {
        if (!sectionInstalled && !sectionAvailable)
            break;
        const Package* present = findInstalled(name);
        if (!present)
            sectionInstalled = latest = false;
        // On FreeBSD the package manager cannot tell the available version of a bare name.
        if (name.find('/') == std::string::npos && configurator && component.build->_os_vendor == "FreeBSD")
            continue;
        // For the bare names skipped above, the records, missedBase and availability are not
        // touched either, so only their installed state counts.
        const Package* offered = findAvailable(name);
        if (offered)
            Log::stream(3, true) << "  Following package is available: " << *offered;
        else
            Log::stream(3, true) << "  New version of package " << utf8::one_line_text(name)
                                 << " is not available.";
        installed.update(present);
        available.update(offered);
        if (present && !hasOwnPackage(present))
            addMissedBase(present);
        // A key package counts as available when it is either installed or offered; only one that
        // is neither makes the section unavailable.
        if (!present && !offered)
            sectionAvailable = false;
        if (present && offered && lower(present, offered))
            latest = false;
    }

    for (const std::string& capability : section.keyprovides) {
        if (!sectionAvailable)
            break;
        const Package* provider = findInstalledProvider(capability);
        installed.update(provider);
        if (!provider) {
            Log::stream(3, true) << "  No package installed in system provides " << capability;
            sectionInstalled = sectionAvailable = false;
            break;
        }
        const Package* offered = findAvailable(provider->getName().str());
        available.update(offered);
        if (!offered) {
            Log::stream(3, true) << "  New version of package " << *provider << " that provides "
                                 << capability << " is not available";
            sectionAvailable = false;
        } else if (lower(provider, offered)) {
            latest = false;
        }
    }

    if (!sectionInstalled)
        latest = false;
    // Assigned, not ORed: each section overwrites it, and checkKeypackages stops at the first
    // section that sets it true.
    is_comp_installed_latest = latest;
    // Installed and available accumulate across sections, so one installed section is enough for
    // UPGRADE.
    is_comp_installed |= sectionInstalled;
    is_comp_available |= sectionAvailable;
}

void ComponentStatusChecker::checkBuildPackages() {
    const cpkgs_t& packages = component.packages;
    // When key sets exist but do not show the component both available and installed latest, the
    // build packages only lift the available build time. Without key sets, or when the key sets
    // say up to date and available, the build packages decide.
    if (!component.keyPackageSets.empty() && !(is_comp_available && is_comp_installed_latest)) {
        for (const Package* package : packages)
            available.buildTime = std::max(available.buildTime, package->getBuildTime());
        return;
    }
    Log::stream(3, true) << " Iterate for build packages...";
    // An empty build list keeps the key-package result; with no key sets either, all flags stay
    // false and status() gives NOT_AVAILABLE.
    if (packages.empty())
        return;
    // Each build package can only clear installed_latest, so one missing or older package gives
    // UPGRADE if is_comp_installed is set, here or earlier by key packages, and otherwise INSTALL.
    is_comp_installed_latest = is_comp_available = true;
    for (const Package* package : packages) {
        available.update(package);
        const Package* present = findInstalled(package->getName().str());
        installed.update(present);
        if (present) {
            is_comp_installed = true;
            if (lower(present, package))
                is_comp_installed_latest = false;
        } else {
            Log::stream(3, true) << "  Package " << package->getName().str() << " is not installed";
            is_comp_installed_latest = false;
        }
    }
}

const Package* ComponentStatusChecker::findInstalled(const std::string& name) const {
    // Installed packages are looked up by fileops::basename of the name.
    return repository->findInstalled(PooledString(fileops::basename(name)));
}

// A newer provider offered by a source does not make the capability installed.
const Package* ComponentStatusChecker::findInstalledProvider(const std::string& capability) const {
    return repository->findBestInstalledProvider(capability);
}

const Package* ComponentStatusChecker::findAvailable(const std::string& name) const {
    return component.findBestPackage(name, repository.get(), configurator, true);
}

bool ComponentStatusChecker::hasOwnPackage(const Package* package) const {
    for (const Package* own : component.packages)
        if (own->getName() == package->getName())
            return true;
    return false;
}

void ComponentStatusChecker::addMissedBase(const Package* package) {
    // Two sections may name the same key package: list it once.
    if (std::find(missedBase.begin(), missedBase.end(), package) != missedBase.end())
        return;
    Log::stream(3, true) << "adding missed base package " << *package << " to component "
                         << utf8::one_line_text(component.getFullName());
    missedBase.push_back(package);
}

// The strongest state wins: installed latest, then installed at all, then available; with no flag
// set the mode is NOT_AVAILABLE.
int ComponentStatusChecker::status() const {
    if (is_comp_installed_latest)
        return AiComponent::UP2DATE;
    if (is_comp_installed)
        return AiComponent::UPGRADE;
    if (is_comp_available)
        return AiComponent::INSTALL;
    return AiComponent::NOT_AVAILABLE;
}

void ComponentStatusChecker::record(int mode) {
    // Available values are stored for every mode but NOT_AVAILABLE, installed ones only when
    // something is installed; otherwise the component keeps its earlier values.
    if (mode != AiComponent::NOT_AVAILABLE) {
        component.availableBuildTime = available.buildTime;
        component.availableVersion = available.version ? available.version->toString() : "";
    }
    if (mode == AiComponent::UPGRADE || mode == AiComponent::UP2DATE) {
        component.installedBuildTime = installed.buildTime;
        component.installedVersion = installed.version ? installed.version->toString() : "";
    }
    Log::stream(3, true) << "Component " << utf8::one_line_text(component.getFullName()) << ": mode=" << mode;
    Log::stream(1, true) << "Component " << utf8::one_line_text(component.getFullName()) << ": mode "
                         << component.getInstallModeName() << ", "
                         << " installed_buildtime=" << component.installedBuildTime << ", "
                         << " available_buildtime=" << component.availableBuildTime;

    // Only upgrades and installable components that are not installed reach the release; UP2DATE
    // and NOT_AVAILABLE leave it unchanged.
    const boost::shared_ptr<Release> release = component.getRelease();
    if (mode == AiComponent::UPGRADE && release)
        release->setComponentUpgradeAvailable();
    else if (mode == AiComponent::INSTALL && release)
        release->addNotInstalledComponent(component.name);
}
