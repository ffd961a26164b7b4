/*
 * Resolves a requested set of component state changes against the relations between components,
 * then applies the result. A Resolver walk notes each available component without an entry. A
 * queue seeded with the changeset's entries then applies the radio-group rule and the relation
 * rules to each entry, recording derived modes in the changeset and queueing them in turn. After
 * resolution, every pair of entries is checked for a conflict. resolveAndApply and
 * changeComponentState throw on conflict and otherwise apply the entries product by product
 * through MarkSpecifiedNamesComponents. needAlsoInstall and needAlsoRemove name the components a
 * planned package list pulls in or takes out.
 */
#include "installer/components/ComponentManager.h"

#include "common/packages/Package.h"
#include "common/packages/Repository.h"
#include "common/runtime/Log.h"
#include "common/runtime/checked_pointer.h"
#include "common/runtime/error.h"
#include "common/runtime/fileops.h"
#include "common/runtime/utf8.h"
#include "installer/components/AiRadioGroup.h"
#include "installer/components/ComponentManagerPasses.h"
#include "installer/components/ComponentsChangeset.h"

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Extends a changeset with the changes the relations between components imply.
class Resolver : public ComponentManager::Visitor {
public:
    // The changeset is extended in place; the caller keeps ownership.
    explicit Resolver(ComponentsChangeset* target) : cs(target) {}

    // Components without an entry are the ones the relation rules may still change.
    void visit(const comp_ptr_t& component) override {
        // Unavailable components never enter others, so no rule ever schedules them.
        if (component->getInstallMode() != AiComponent::NOT_AVAILABLE && !cs->contains(component))
            others.emplace(component, true);
    }

    // Every initial entry is marked explicit before any rule runs. Derived entries are appended
    // behind them and processed in turn, in FIFO order.
    void resolve() {
        for (const auto& entry : cs->getModeMap()) {
            queue.push_back(entry.first);
            initial.insert(entry.first);
            cs->setExplicit(entry.first);
        }
        while (!queue.empty()) {
            // current is a copy, so entries pushed by the rules do not disturb it before the pop.
            const comp_cptr_t current = queue.front();
            applyRadioRule(current);
            applyRelationRules(current);
            queue.pop_front();
        }
    }

    // Stops at the first conflicting pair.
    void checkConflicts() {
        // Every ordered pair is tried, so each unordered pair is examined twice.
        const ComponentsChangeset::mode_map_t& entries = cs->getModeMap();
        for (const auto& outer : entries) {
            for (const auto& inner : entries) {
                const comp_cptr_t& a = outer.first;
                const comp_cptr_t& b = inner.first;
                if (a == b || !inConflict(a, b))
                    continue;
                // Both members are flagged in the changeset, and checking stops at the first pair
                // found.
                conflict = true;
                cs->addConflict(a);
                cs->addConflict(b);
                logConflict(a, b);
                return;
            }
        }
    }

    bool conflict = false;

private:
    // Every recorded component is queued so its own rules run later.
    void record(const comp_cptr_t& component, request_mode_t mode, bool isExplicit) {
        cs->setMode(component, mode);
        queue.push_back(component);
        if (isExplicit)
            cs->setExplicit(component);
    }

    // One alternative of a radio group going in takes the others out.
    void applyRadioRule(const comp_cptr_t& current) {
        // The rule fires only when the changeset makes current installed.
        const AiRadioGroup* group = current->radioGroup.raw();
        if (!group || !cs->willBeInstalled(current))
            return;
        const bool asked = initial.count(current) != 0;
        for (const comp_ptr_t& sibling : group->children) {
            if (sibling == current)
                continue;
            // A sibling's removal counts as explicit when the sibling would not be installed
            // anyway, or when current was part of the initial request. For example, a user
            // selecting A in group {A, B} with B installed records B as an explicit removal.
            record(sibling, REQ_REMOVE, !sibling->willBeInstalled() || asked);
            const auto other = others.find(sibling);
            if (other != others.end())
                other->second = false;
        }
    }

    // Only open candidates are tried, and the first branch that fits decides. A changed candidate
    // is closed, so later components in the queue cannot override it.
    void applyRelationRules(const comp_cptr_t& current) {
        for (auto& entry : others) {
            if (!entry.second)
                continue;
            const comp_cptr_t candidate = entry.first;
            request_mode_t mode = REQ_UNSPECIFIED;
            if (cs->willBeInstalled(current) && current->conflictsWith(candidate, cs.get()) &&
                candidate->willBeInstalled()) {
                mode = REQ_REMOVE;
            } else if (cs->willBeInstalledOlder(current) && candidate->hardwiredToOlder(current, cs.get()) &&
                       candidate->willBeInstalledNew()) {
                // A candidate hardwired to current's older state is left as it is when it is in
                // the UPGRADE state, and removed otherwise.
                mode = candidate->getInstallMode() == AiComponent::UPGRADE ? REQ_LEAVE : REQ_REMOVE;
            } else if (cs->willBeInstalledNew(current) && current->hardwiredToOlder(candidate, cs.get()) &&
                       candidate->willBeInstalledOlder()) {
                // The reverse case pulls a hardwired candidate from its older state to the new one
                // by requesting install.
                mode = REQ_INSTALL;
            } else if (cs->willBeInstalled(current) && current->needs(candidate, cs.get()) &&
                       candidate->willBeNotInstalled()) {
                mode = REQ_INSTALL;
            } else if (cs->willBeNotInstalled(current) && candidate->needs(current, cs.get()) &&
                       candidate->willBeInstalled()) {
                // Removing current removes the installed candidates that need it.
                mode = REQ_REMOVE;
            }
            if (mode == REQ_UNSPECIFIED)
                continue;
            record(candidate, mode, false);
            entry.second = false;
        }
    }

    // A pair conflicts when a needed side goes away while the needing side stays, when conflicting
    // components are both installed, or when two members of one radio group are both installed.
    bool inConflict(const comp_cptr_t& a, const comp_cptr_t& b) const {
        if (a->needs(b, cs.get()) && cs->willBeInstalled(a) && cs->willBeNotInstalled(b))
            return true;
        if (b->needs(a, cs.get()) && cs->willBeInstalled(b) && cs->willBeNotInstalled(a))
            return true;
        if (a->conflictsWith(b, cs.get()) && cs->willBeInstalled(a) && cs->willBeInstalled(b))
            return true;
        const AiRadioGroup* group = a->radioGroup.raw();
        return group && group == b->radioGroup.raw() && cs->willBeInstalled(a) && cs->willBeInstalled(b);
    }

    void logConflict(const comp_cptr_t& a, const comp_cptr_t& b) const {
        Log::stream line(2, true);
        line << "Warning: found inter-component dependencies conflict between "
             << "'" << utf8::one_line_text(a->name)
             << "' (will be installed: " << (cs->willBeInstalled(a) ? 1 : 0)
             << ", request = " << requestModeName(cs->getMode(a)) << ") and "
             << "'" << utf8::one_line_text(b->name)
             << "' (will be installed: " << (cs->willBeInstalled(b) ? 1 : 0)
             << ", request = " << requestModeName(cs->getMode(b)) << ") "
             << "while trying to resolve ";
        // initial is empty only when the changeset had no entries.
        if (initial.empty()) {
            line << "unknown (empty) initial component change";
            return;
        }
        // Only the first initial change, in set order, is named; the rest are counted.
        const comp_cptr_t& first = *initial.begin();
        line << requestModeName(cs->getMode(first)) << " of component '" << utf8::one_line_text(first->name)
             << "'";
        if (initial.size() > 1)
            line << " and " << static_cast<int>(initial.size() - 1) << " more change(s)";
    }

    checked_pointer<ComponentsChangeset> cs;
    std::deque<comp_cptr_t> queue;
    // Open while no rule has changed the component yet.
    std::map<comp_cptr_t, bool> others;
    std::set<comp_cptr_t> initial;
};

// Collects basenames across all sections; duplicates are kept.
std::vector<std::string> keyPackageNames(const AiComponent& component) {
    std::vector<std::string> names;
    for (const Component::keypackages_t& section : component.keyPackageSets)
        for (const std::string& name : section.keypackages)
            names.push_back(fileops::basename(name));
    return names;
}

} // namespace

// The walk must run before resolve() so that others is filled. On false, the changeset still holds
// the derived entries and the flagged conflict pair.
bool ComponentManager::resolveComponents(ComponentsChangeset* changeset) {
    Resolver resolver(checked_pointer<ComponentsChangeset>(changeset).get());
    accept(resolver);
    Log::stream(3, true) << "DEBUG: ComponentManager::resolveComponents() before resolve: " << *changeset;
    resolver.resolve();
    resolver.checkConflicts();
    Log::stream(3, true) << "DEBUG: ComponentManager::resolveComponents() after resolve: " << *changeset
                         << "; resolution " << (resolver.conflict ? "resulted in conflicts" : "succeeded");
    return !resolver.conflict;
}

void ComponentManager::setRequestModes(const ComponentsChangeset& changeset) {
    // Names are only unique within a product, so each product's entries are applied to that
    // product alone, in the order the products first appear.
    std::vector<std::string> productIds;
    std::map<std::string, ComponentsChangeset> byProduct;
    for (const auto& entry : changeset.getModeMap()) {
        const std::string productId = entry.first->getProductId();
        // The count is checked before operator[] creates the entry, so a product's first
        // appearance is still detected.
        if (byProduct.count(productId) == 0)
            productIds.push_back(productId);
        byProduct[productId].setMode(entry.first, entry.second);
    }
    for (const std::string& productId : productIds) {
        const ComponentsChangeset& part = byProduct[productId];
        // Within a product, removals are applied first, then installs, then leaves.
        const std::pair<std::vector<std::string>, request_mode_t> steps[] = {
            {part.getNamesToRemove(), REQ_REMOVE},
            {part.getNamesToInstall(), REQ_INSTALL},
            {part.getNamesToLeave(), REQ_LEAVE},
        };
        for (const auto& step : steps) {
            // Each marker is scoped to one product, so a name repeated in another product is
            // untouched.
            MarkSpecifiedNamesComponents marker(this, productId, step.first, step.second);
            accept(marker);
        }
    }
}

void ComponentManager::resolveAndApply(ComponentsChangeset* changeset) {
    if (!resolveComponents(changeset))
        throw error(5, 1, 1, 2)
            << "Unable to resolve components request mode changeset due to inter-component "
               "dependencies. "
            << "You possibly need to remove some of the conflicting components. "
            << "Check '" << Log::get_file_name() << "' for more details.";
    // Reached only when resolution found no conflict.
    setRequestModes(*changeset);
}

void ComponentManager::changeComponentState(const comp_ptr_t& component, request_mode_t mode) {
    // The component is dereferenced only to name it in the error message.
    const AiComponent& target = *checked_pointer<AiComponent>(component.get());
    ComponentsChangeset changeset;
    changeset.setMode(component, mode);
    if (!resolveComponents(&changeset))
        throw error(5, 1, 1, 2) << "Unable to change state for " << utf8::one_line_text(target.getFullName())
                                << " due to inter-component dependencies. "
                                << "Check '" << Log::get_file_name() << "' for more details.";
    setRequestModes(changeset);
}

// A walk maps package names, including key package basenames, to their component. Names of
// components requested for install go into selected; all others record an owner. A later component
// overwrites an earlier owner of the same name.
std::vector<std::string> ComponentManager::needAlsoInstall(const cpkgs_t& planned) {
    class NeedAlso : public Visitor {
    public:
        void visit(const comp_ptr_t& component) override {
            std::vector<std::string> names;
            for (const Package* package : component->packages)
                names.push_back(package->getName().str());
            const std::vector<std::string> keyNames = keyPackageNames(*component);
            names.insert(names.end(), keyNames.begin(), keyNames.end());
            for (const std::string& name : names) {
                if (component->requestMode == REQ_INSTALL)
                    selected.insert(name);
                else
                    owner[name] = component->name;
            }
        }
        std::set<std::string> selected;
        std::map<std::string, std::string> owner;
    } visitor;
    accept(visitor);

    std::vector<std::string> dragged;
    std::set<std::string> result;
    for (const Package* package : planned) {
        // Only planned packages of type 'b' are considered.
        if (package->getType() != 'b')
            continue;
        const std::string name = package->getName().str();
        const auto found = visitor.owner.find(name);
        // A name belonging to any install-requested component is never reported, even when another
        // component also owns it.
        if (visitor.selected.count(name) != 0 || found == visitor.owner.end())
            continue;
        dragged.push_back(name);
        result.insert(found->second);
    }
    Log::stream(2, true)
        << "The following packages from not selected components will be installed because they "
           "are required by other components' packages you selected for installation: "
        << utf8::quoted_one_line_texts(dragged);
    // The set returns sorted, unique component names.
    return std::vector<std::string>(result.begin(), result.end());
}

// Only key package names of installed components not already requested for removal are tracked.
std::vector<comp_cptr_t> ComponentManager::needAlsoRemove(const cpkgs_t& planned,
                                                          const Repository* repository, bool* denied) {
    class NeedAlsoRemove : public Visitor {
    public:
        void visit(const comp_ptr_t& component) override {
            if (!component->isInstalled() || component->requestMode == REQ_REMOVE)
                return;
            for (const std::string& name : keyPackageNames(*component))
                owner[name] = component;
        }
        std::map<std::string, comp_cptr_t> owner;
    } visitor;
    accept(visitor);

    const Repository& packages = *checked_pointer<const Repository>(repository);
    std::set<comp_cptr_t> affected;
    std::set<comp_cptr_t> deniedSet;
    const auto note = [&](const std::string& name) {
        const auto found = visitor.owner.find(name);
        if (found == visitor.owner.end())
            return;
        affected.insert(found->second);
        if (found->second->denyImplicitRemoval)
            deniedSet.insert(found->second);
    };
    for (const Package* remover : planned) {
        if (remover->getType() != 'd')
            continue;
        for (const Package* obsoleted : packages.getObsoletes(remover))
            note(obsoleted->getName().str());
        // The loop ends at the first index whose obsolete converts to false.
        for (size_t i = 0; const dependency_ptr obsolete = remover->getObsolete(i); ++i)
            note(obsolete->getName());
    }

    // With a non-null denied pointer and at least one affected component that denies implicit
    // removal, only those components are returned and *denied becomes true. With a null pointer,
    // every affected component is returned.
    const bool onlyDenied = denied && !deniedSet.empty();
    if (denied)
        *denied = onlyDenied;
    const std::set<comp_cptr_t>& chosen = onlyDenied ? deniedSet : affected;
    std::vector<std::string> names;
    for (const comp_cptr_t& component : chosen)
        names.push_back(component->name);
    Log::stream(2, true) << "The following components should be removed due to packages dependencies: "
                         << utf8::quoted_one_line_texts(names);
    return std::vector<comp_cptr_t>(chosen.begin(), chosen.end());
}
