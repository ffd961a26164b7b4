/*
 * Turns the package plan into a report of what will be installed, upgraded or removed. entries()
 * builds the list against the repository's installed packages and sorts it, and put() prints it
 * either as numbered text lines or, in XML mode, as a packages element wrapped in the result
 * document by Reporter::printXml. The XML groups count only build and system packages. The
 * reporter keeps a reference to the plan, which must outlive it.
 */
#include "installer/reports/PackagesReporter.h"

#include "common/packages/Dependency.h"
#include "common/packages/Package.h"
#include "common/packages/Repository.h"
#include "common/runtime/Messages.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstring>
#include <iomanip>

namespace {

// Counters of one XML group; byte totals are 64-bit, as a plan may exceed 4 GiB.
struct Group {
    explicit Group(const char* name) : element(name) {}
    // Attributes must be set before it is inserted into a parent, as insertion copies it.
    TiXmlElement element;
    int64_t installs = 0;
    int64_t upgrades = 0;
    int64_t bytes = 0;
};

// Matches by name, so any version of the package in the plan counts.
bool planHasName(const std::vector<const Package*>& plan, const Package* package) {
    return std::any_of(plan.begin(), plan.end(),
                       [&](const Package* p) { return p->getName() == package->getName(); });
}

} // namespace

PackagesReporter::PackagesReporter(const std::vector<const Package*>& plan, const Repository* repository,
                                   bool xml)
    : Reporter(ok, ""), plan(plan), repository(repository), xml(xml) {}

std::vector<PackagesReporter::entry_t> PackagesReporter::entries() const {
    const Repository& packages = *repository;
    std::vector<entry_t> list;
    for (const Package* package : plan) {
        // A 'd' package with an obsolete stands for removing the installed package its first
        // obsolete names; when nothing by that name is installed it adds no entry.
        if (package->getType() == 'd' && package->getObsolete(0)) {
            if (const Package* installed =
                    packages.findInstalled(PooledString(package->getObsolete(0)->getName())))
                list.emplace_back(installed, remove);
            continue;
        }
        // Any installed package of the same name makes this an upgrade.
        list.emplace_back(package, packages.findInstalled(package->getName()) ? upgrade : install);
    }
    // Only installed packages of type 's' that the plan does not bring back by name are added as
    // removals.
    for (const Package* package : plan)
        for (const Package* obsoleted : packages.getObsoletes(package))
            // One line per removed package, however many plan packages take it out.
            if (obsoleted->getType() == 's' && !planHasName(plan, obsoleted) &&
                std::find(list.begin(), list.end(), entry_t(obsoleted, remove)) == list.end())
                list.emplace_back(obsoleted, remove);
    // Actions sort install, upgrade, remove by their enum values; equal names keep plan order, as
    // the sort is stable.
    std::stable_sort(list.begin(), list.end(), [](const entry_t& a, const entry_t& b) {
        if (a.second != b.second)
            return a.second < b.second;
        return std::strcmp(a.first->getName().c_str(), b.first->getName().c_str()) < 0;
    });
    return list;
}

std::ostream& PackagesReporter::put(std::ostream& out) const {
    if (xml)
        putXml(out);
    else
        putText(out);
    return out;
}

void PackagesReporter::putText(std::ostream& out) const {
    // Indexed by the action's value, so the order must match action_t.
    static const char* const marks[] = {". [I] ", ". [U] ", ". [R] "};
    int number = 0;
    for (const entry_t& entry : entries()) {
        // A 'd' package listed as an install has no obsolete and prints nothing.
        if (entry.second == install && entry.first->getType() == 'd')
            continue;
        // Width 3 aligns numbers up to 999: entry 7, an upgrade, starts with "  7. [U] ".
        out << std::setw(3) << ++number << marks[entry.second];
        entry.first->print(out) << "\n";
    }
    // Counts only printed lines, so a plan whose entries are all skipped still gets the
    // no-packages message.
    if (number == 0)
        out << Messages().getMessage("packages_no_reqpackages") << "\n";
    out.flush();
}

void PackagesReporter::putXml(std::ostream& out) const {
    Group system("system_packages"), build("build_packages");
    for (const entry_t& entry : entries()) {
        const Package& package = *entry.first;
        // Only 'b' and 'u' packages are reported and removals never are, so remove_num is always
        // "0".
        Group* group = package.getType() == 'b' ? &build : package.getType() == 'u' ? &system : nullptr;
        if (!group || entry.second == remove)
            continue;
        TiXmlElement element("package");
        element.SetAttribute("action", entry.second == install ? "install" : "upgrade");
        element.SetAttribute("name", package.getName().c_str());
        element.SetAttribute("version",
                             package.hasVersion() ? package.getVersion().getVersionWithEpoch() : "");
        element.SetAttribute("release", package.hasVersion() ? package.getVersion().release.c_str() : "");
        element.SetAttribute("arch", package.getArch().c_str());
        element.SetAttribute("size", std::to_string(package.getSize()));
        group->element.InsertEndChild(element);
        ++(entry.second == install ? group->installs : group->upgrades);
        // Installs and upgrades both add their size to the group's bytes.
        group->bytes += package.getSize();
    }
    TiXmlElement packages("packages");
    // The counts go on the group elements before they are inserted below, as insertion copies
    // them.
    for (Group* group : {&system, &build}) {
        group->element.SetAttribute("install_num", std::to_string(group->installs));
        group->element.SetAttribute("upgrade_num", std::to_string(group->upgrades));
        group->element.SetAttribute("remove_num", "0");
        group->element.SetAttribute("bytes", std::to_string(group->bytes));
    }
    // The kernel group is always empty.
    TiXmlElement kernel("kernel_packages");
    kernel.SetAttribute("install_num", "0");
    kernel.SetAttribute("bytes", "0");
    // Children come in the order system, kernel, build.
    packages.InsertEndChild(system.element);
    packages.InsertEndChild(kernel);
    packages.InsertEndChild(build.element);
    printXml(out, &packages);
}
