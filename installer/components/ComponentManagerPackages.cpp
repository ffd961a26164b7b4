/*
 * Builds the ordered lists of packages to install or remove for the components marked in the tree.
 * getPackagesToInstall walks the tree with a visitor. For a component marked for install, it looks
 * up the component's listed packages in the build headers, adds removers for its rmpackages and
 * picks its key packages. A component marked for removal contributes removers for its packages.
 * The manager's extra and upgrade packages are appended after the walk.
 * getBootstrapperPackagesToInstall does the same for bootstrapper packages. Every scheduled
 * install is registered with the product progress tracker when a component is known.
 */
#include "installer/components/ComponentManager.h"

#include "common/packages/Package.h"
#include "common/packages/RPMPackage.h"
#include "common/packages/Repository.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/checked_pointer.h"
#include "common/runtime/error.h"
#include "common/runtime/fileops.h"
#include "common/runtime/utf8.h"
#include "installer/catalogue/Build.h"
#include "installer/catalogue/ProductsProgress.h"
#include "installer/components/AiRadioGroup.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

// The match is by name only, so a name already in out counts as present even when its version or
// architecture differs.
bool holdsName(const cpkgs_t& out, PooledString name) {
    return std::any_of(out.begin(), out.end(),
                       [name](const Package* package) { return package->getName() == name; });
}

// A null installed package means nothing is installed and gives false. Otherwise a compare result
// of zero or more (for example installed 2.1 against planned 2.0) means the planned package would
// not be newer.
bool installedSameOrNewer(const Package* installed, const Package* package) {
    return installed && installed->getVersion().compare(package->getVersion()) >= 0;
}

// Does nothing without a progress instance or a component, so packages added with a null component
// (the manager's extra lists) are never registered.
void registerProgress(const AiComponent* component, const Package* package) {
    ProductsProgress* progress = ProductsProgress::instance();
    if (progress && component)
        progress->add_product_package(component->getRelease(), package->getName().str());
}

// Appends the build packages of the list; each must be one of the build's package headers.
void addPackages(const AiComponent* component, const cpkgs_t& list, Repository& repository, cpkgs_t& out) {
    // Each entry of the list is resolved to the repository's own package with the same name,
    // version and architecture. That package, not the list entry, is what gets scheduled.
    for (const Package* wanted : list) {
        const Package* package =
            repository.findPackage(wanted->getName(), wanted->getVersion(), wanted->getArch().str());
        // A single entry missing from the build headers aborts the whole call. It is logged first,
        // then thrown as an error carrying the err_misheaders message, so the packages already
        // appended stay in out.
        if (!package) {
            Log::stream(1, true) << "Package " << *wanted
                                 << " from inf3 file not found in build headers (hdr.gz) file.";
            throw error(1, 1, 1, 3) << Messages().format("err_misheaders", ".inf3", ".hdr.gz");
        }
        // The first package scheduled for a name wins; later entries with that name are dropped
        // without a log line.
        if (holdsName(out, package->getName()))
            continue;
        if (const Package* installed = repository.findInstalled(package->getName())) {
            // Skipped packages are logged and not registered with progress.
            if (installedSameOrNewer(installed, package)) {
                Log::stream(1, true)
                    << "  skip package '" << *package << "'"
                    << " from component " << (component ? utf8::one_line_text(component->name) : "<unknown>")
                    << " - same or newer version of this package is already installed (in system "
                    << *installed << ")";
                continue;
            }
            const std::string from = installed->getArch().str();
            const std::string to = package->getArch().str();
            // The warning is only for RPM packages whose installed and new architectures are both
            // known, differ, and both start with 'i', for example i386 to i686. The package is
            // still scheduled.
            if (dynamic_cast<const RPMPackage*>(package) && !from.empty() && !to.empty() && from != to &&
                from[0] == 'i' && to[0] == 'i')
                Log::stream(1, true) << "Warning: The package architecture will be changed during upgrade: "
                                        "Trying to upgrade "
                                     << *installed << " to " << *package;
        }
        // out keeps the order of the list, after whatever the caller already put in it.
        out.push_back(package);
        Log::stream(3, true) << "  Scheduling the following package for installation: "
                             << package->getFileName();
        registerProgress(component, package);
    }
}

// Writes a single log line: the title, then either "(empty)" or every package followed by a space.
void logPackageList(const char* title, const cpkgs_t& out) {
    Log::stream line(2, true);
    line << title;
    if (out.empty())
        line << "(empty)";
    for (const Package* package : out)
        line << *package << " ";
}

// Holds a reference to the caller's list, so the list must outlive the visitor.
class PackagesToInstall : public ComponentManager::Visitor {
public:
    PackagesToInstall(cpkgs_t& out, Repository& repository, checked_pointer<AvailablePackages> configurator)
        : out(out), repository(&repository), configurator(configurator) {}

    // Components marked neither for install nor for removal contribute nothing.
    void visit(const comp_ptr_t& component) override {
        if (component->isMarkedForInstall())
            addForInstall(*component);
        else if (component->isMarkedForRemove())
            addForRemove(*component);
    }

private:
    // Order of output: listed packages first, then removers from rmpackages, then key packages.
    // Only the first section with key provides that matches adds key packages: its keypackages
    // plus the names of the installed providers of its keyprovides. If no section matches, the
    // first section's keypackages are used.
    void addForInstall(const AiComponent& component) {
        Log::stream(3, true) << "Get packages for installation from selected component "
                             << utf8::one_line_text(component.name);
        addPackages(&component, component.packages, *repository, out);
        if (!component.rmpackages.empty()) {
            Log::stream(3, true) << "Get packages for removal from selected component "
                                 << utf8::one_line_text(component.name) << " (via <rmpackages>)";
            for (const std::string& name : component.rmpackages) {
                // Names in rmpackages that are not installed are skipped silently, so no remover
                // is created for them.
                if (!repository->findInstalled(PooledString(name)))
                    continue;
                out.push_back(repository->addRemoverFor(name));
                Log::stream(3, true) << "  Scheduling the following package for remove: "
                                     << utf8::one_line_text(name);
            }
        }
        // This return also guards the front() call below, which needs at least one section.
        if (component.keyPackageSets.empty())
            return;
        for (const Component::keypackages_t& section : component.keyPackageSets) {
            // Sections with empty keyprovides are never chosen here; they can only be reached
            // through the fallback below.
            if (section.keyprovides.empty() || !component.matchesKeySection(section, repository.get()))
                continue;
            addKeyPackages(component, section.keypackages);
            addKeyPackages(component, providerNames(section));
            return;
        }
        // Reached when no section matched, including when every section lacks key provides. The
        // first section is used even when its own key provides failed to match.
        addKeyPackages(component, component.keyPackageSets.front().keypackages);
    }

    // The installed packages behind the key provides of the section, in order.
    std::vector<std::string> providerNames(const Component::keypackages_t& section) const {
        // The order of names follows keyprovides. Any capability without an installed provider
        // throws, so one missing provider stops the whole install list.
        std::vector<std::string> names;
        for (const std::string& capability : section.keyprovides) {
            const Package* provider = repository->findBestInstalledProvider(capability);
            if (!provider)
                throw error(1, 1, 1, 3) << "Failed to add package to install list by key provide: "
                                           "no packages that provide '"
                                        << capability << "' are installed.";
            names.push_back(provider->getName().str());
        }
        return names;
    }

    void addKeyPackages(const AiComponent& component, const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            // The duplicate check uses the basename, because key package names can carry a path.
            // The full name is still passed to findBestPackage.
            if (holdsName(out, PooledString(fileops::basename(name))))
                continue;
            const Package* best =
                component.findBestPackage(name, repository.get(), configurator.raw(), false);
            if (!best) {
                Log::stream(1, true) << "Warning: key package " << utf8::one_line_text(name)
                                     << " is not available";
                continue;
            }
            // Prefer the repository's entry with the same name, version and architecture. If there
            // is none, the candidate itself is scheduled.
            const Package* package =
                repository->findPackage(best->getName(), best->getVersion(), best->getArch().str());
            if (!package)
                package = best;
            const Package* installed = repository->findInstalled(package->getName());
            // Unlike addPackages, this path logs skips at level 2 and never emits the
            // architecture-change warning.
            if (installedSameOrNewer(installed, package)) {
                Log::stream(2, true) << "  skip  keypackage '" << *package << "'"
                                     << " from component " << utf8::one_line_text(component.name)
                                     << " - same or newer version of this package is already installed"
                                     << " (in system " << *installed << ")";
                continue;
            }
            out.push_back(package);
            Log::stream(3, true) << "  add package from keypackage to install list: "
                                 << package->getFileName();
            registerProgress(&component, package);
        }
    }

    void addForRemove(const AiComponent& component) {
        Log::stream(3, true) << "Get packages for removal from selected component "
                             << utf8::one_line_text(component.name);
        // A component outside any radio group goes straight to the removers below.
        if (const AiRadioGroup* group = component.radioGroup.raw()) {
            const comp_ptr_t chosen = group->getEffective();
            // A group whose effective alternative is marked for install contributes no removers
            // for this component.
            if (chosen && chosen->isMarkedForInstall()) {
                // Switching alternatives: the package resolver replaces the packages itself.
                Log::stream(3, true) << "  Skip packages of component " << utf8::one_line_text(component.name)
                                     << " as it is part of radio group "
                                     << "and packages should be removed via package dependencies "
                                     << "(of packages from component " << utf8::one_line_text(chosen->name)
                                     << ")";
                return;
            }
        }
        // Unlike rmpackages, these removers are created whether or not the package is installed.
        for (const Package* package : component.packages) {
            out.push_back(repository->addRemoverFor(package->getName().str()));
            Log::stream(3, true) << "  Scheduling the following package for remove: " << package->getName();
        }
    }

    cpkgs_t& out;
    checked_pointer<Repository> repository;
    checked_pointer<AvailablePackages> configurator;
};

} // namespace

// Appends to out without clearing it; the repository is dereferenced through a checked_pointer.
void ComponentManager::getPackagesToInstall(cpkgs_t& out, Repository* repository,
                                            checked_pointer<AvailablePackages> configurator) {
    Repository& packages = *checked_pointer<Repository>(repository);
    Log::stream(2, true) << "Getting packages to installation list:";
    PackagesToInstall visitor(out, packages, configurator);
    accept(visitor);

    // extraPackages is handled completely before additionalUpgradePackages. Within each list,
    // ordinary packages go through addPackages first, and removers are added after them.
    for (const cpkgs_t* list : {&extraPackages, &additionalUpgradePackages}) {
        cpkgs_t removers;
        cpkgs_t rest;
        for (const Package* package : *list)
            (isRemoverPackage(package) ? removers : rest).push_back(package);
        // A null component means these packages are logged as from "<unknown>", are not registered
        // with progress, and still throw when missing from the build headers.
        addPackages(nullptr, rest, packages, out);
        // A remover is kept only when the package named by its first obsolete is installed.
        for (const Package* remover : removers)
            if (packages.findInstalled(PooledString(remover->getObsolete(0)->getName())))
                out.push_back(remover);
    }

    logPackageList("Following packages will be installed: ", out);
    Log::stream(2, true) << " ----------------";
}

// Appends to out without clearing it. Only components marked for install contribute.
void ComponentManager::getBootstrapperPackagesToInstall(cpkgs_t& out, Repository* repository) {
    class PackagesToInstall : public Visitor {
    public:
        PackagesToInstall(cpkgs_t& out, Repository& repository, ComponentManager& manager)
            : out(out), repository(repository), manager(manager) {}

        void visit(const comp_ptr_t& component) override {
            if (!component->isMarkedForInstall())
                return;
            Log::stream(3, true) << "Get bootstrapper packages to installation from selected component "
                                 << utf8::one_line_text(component->name);
            // The component's own bootstrapper packages are added for every selected component.
            addPackages(component.get(), component->bootstrapper, repository, out);
            const std::string productId = component->getProductId();
            // The products set makes the build-level packages go in once per product id. For
            // example, with two selected components of product P, the first adds its own and P's
            // build packages, and the second adds only its own.
            if (!products.insert(productId).second)
                return;
            Log::stream(3, true) << "Get bootstrapper packages to installation from selected product with id "
                                 << utf8::one_line_text(productId);
            // The product's base component only labels the log lines and the progress registration
            // of the build packages.
            const comp_ptr_t base = manager.getBaseComponent(productId);
            const std::vector<Package*>& buildPackages = component->build->_bootstrapper_packages;
            // Copies the build's list into a cpkgs_t so it can be passed to addPackages.
            addPackages(base.get(), cpkgs_t(buildPackages.begin(), buildPackages.end()), repository, out);
        }

    private:
        cpkgs_t& out;
        Repository& repository;
        ComponentManager& manager;
        std::set<std::string> products;
    };

    Log::stream(2, true) << "\nGetting bootstrapper packages to installation list:";
    PackagesToInstall visitor(out, *checked_pointer<Repository>(repository), *this);
    accept(visitor);
    logPackageList("Following bootstrapper packages will be installed: ", out);
    Log::stream(2, true) << " ---------------- ";
}
