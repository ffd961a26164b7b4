/*
 * Turns the installed extensions into system packages of the repository. doGetBrief first looks at
 * each extension catalogue package already in the repository, then at the extensions listed as
 * installed that have no copy yet. For each one, addInstalledCopy asks for the installed version
 * and, when there is one, builds a type 's' package of that version that carries the original's
 * description, classes, properties and dependencies. The copies are added to the repository only
 * after both passes.
 */
#include "installer/sources/SourceSysMoxelExt.h"

#include "common/packages/ExtCatalogPackage.h"
#include "common/packages/Repository.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/error.h"
#include "installer/sources/ExtensionPackages.h"

#include <sstream>

namespace {

// Dependencies reach the copy as their printed text, through the text-taking add methods.
std::string text(const Dependency& dependency) {
    std::ostringstream out;
    dependency.print(out);
    return out.str();
}

// A linear search by name. It lets a listed extension be skipped when a copy of that name already
// exists, including one made earlier in the same loop.
bool named(const std::vector<Package*>& packages, const PooledString& name) {
    for (const Package* package : packages)
        if (package->getName() == name)
            return true;
    return false;
}

} // namespace

SourceSysMoxelExt::SourceSysMoxelExt(Repository* repository, ComponentManager* components)
    : Source(repository), components(components) {}

SourceSysMoxelExt::~SourceSysMoxelExt() = default;

void SourceSysMoxelExt::doGetFull() {}

void SourceSysMoxelExt::addInstalledCopy(const ExtCatalogPackage& package, std::vector<Package*>& copies) {
    const std::string version = ExtensionPackages(getRepository()).detectVersion(&package);
    // An empty version means the extension is not installed here, so no copy is made.
    if (version.empty())
        return;
    auto copy = std::make_unique<ExtCatalogPackage>(package.getName().str(), version);
    // The copy's own self-provide goes in first. The provides loop below leaves out the original's
    // self-provide, so the copy does not also carry it.
    copy->addProvide(copy->getSelfProvide());
    copy->setArch(package.getArch().str());
    copy->setType('s');
    copy->setXml(*package.getXml());
    for (const std::string& className : package.getClasses())
        copy->addClass(className);
    for (const auto& property : package.getProperties())
        copy->setProperty(property.first, property.second);
    for (const auto& require : package.getRequires())
        copy->addRequire(text(*require));
    for (const auto& conflict : package.getConflicts())
        copy->addConflict(text(*conflict));
    for (const auto& obsolete : package.getObsoletes())
        copy->addObsolete(text(*obsolete));
    const dependency_ptr own = package.getSelfProvide();
    for (const auto& provide : package.getProvides())
        if (provide != own)
            copy->addProvide(text(*provide));
    // The copy is handed to keepForever, and the pointer it returns is what goes into copies.
    copies.push_back(keepForever(std::move(copy)));
}

void SourceSysMoxelExt::doGetBrief() {
    Log::stream(2, true) << "Checking for installed in extension catalog packages";
    // Without a component manager the whole read fails with the err_no_cm message, before any copy
    // is made.
    if (!components)
        throw error(3, 1, 1, 3) << Messages().getMessage("err_no_cm");
    Repository* repository = getRepository();
    std::vector<Package*> copies;
    for (Package* package : repository->getPackages()) {
        Log::stream(3, true) << "debug: SourceSysMoxelExt::doGetBrief: " << package->getName();
        if (const auto* extension = dynamic_cast<const ExtCatalogPackage*>(package))
            addInstalledCopy(*extension, copies);
    }
    // A failure here only logs a warning and skips that extension. A failure for a repository
    // package in the first loop ends the read.
    for (const auto& listed : ExtensionPackages(repository).listInstalled()) {
        if (named(copies, listed->getName()))
            continue;
        try {
            addInstalledCopy(*listed, copies);
        } catch (const error& e) {
            Log::stream(1, true) << "WARNING: failed to get information about installed "
                                 << "'" << listed->getName() << "' extension: " << e.getText();
        }
    }
    Log::stream(3, true) << "debug: SourceSysMoxelExt::doGetBrief: add to repository system packages";
    // The copies are added only now, so the repository's package list is not changed while the
    // first loop walks it.
    for (Package* copy : copies)
        repository->addPackage(copy, this);
}
