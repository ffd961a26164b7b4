/*
 * Walks and edits the component trees held in nodes. accept drives a Visitor over every top-level
 * node, and walk dispatches by node type, so most queries here are small local visitors that
 * gather a flag or names during one walk. Tree edits go through find_and_edit, which searches the
 * top-level list and sub-group lists recursively and reports success by throwing done; the two
 * edit wrappers catch it and log when nothing matched. Base-component lookup and markComponents
 * read the top-level list directly instead of walking.
 */
#include "installer/components/ComponentManager.h"

#include "common/packages/Package.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/checked_pointer.h"
#include "common/runtime/error.h"
#include "common/runtime/utf8.h"
#include "installer/catalogue/Build.h"
#include "installer/components/AiRadioGroup.h"
#include "installer/components/AiSubGroup.h"
#include "installer/components/ComponentsChangeset.h"

#include <set>

namespace {

const char* const componentManagerUnit = "installer/ComponentManager";

// Log lines identify nodes by their pointer value.
const void* address(const void* object) {
    return object;
}

} // namespace

void ComponentManager::Visitor::beginRadioGroup(const std::shared_ptr<AiRadioGroup>&) {}
void ComponentManager::Visitor::beginSubGroup(const std::shared_ptr<AiSubGroup>&) {}
void ComponentManager::Visitor::endSubGroup(const std::shared_ptr<AiSubGroup>&) {}
void ComponentManager::Visitor::endRadioGroup(const std::shared_ptr<AiRadioGroup>&) {}
void ComponentManager::Visitor::done() {}
ComponentManager::Visitor::~Visitor() = default;

ComponentManager::ComponentManager() = default;

ComponentManager::~ComponentManager() = default;

void ComponentManager::accept(Visitor& visitor) {
    // Walk copies of the lists: a visitor that edits a list by mistake cannot invalidate the walk.
    const nodes_t topLevel = nodes;
    for (const std::shared_ptr<AiCompNode>& node : topLevel)
        walk(node, visitor);
    // done() runs once even when there are no nodes.
    visitor.done();
}

// A node is tried as a component first, then as a radio group, then as a sub-group; any other node
// type is an internal error. Radio-group children are components, so they are visited directly and
// not walked further.
void ComponentManager::walk(const std::shared_ptr<AiCompNode>& node, Visitor& visitor) {
    if (const comp_ptr_t component = std::dynamic_pointer_cast<AiComponent>(node)) {
        visitor.visit(component);
    } else if (const auto radio = std::dynamic_pointer_cast<AiRadioGroup>(node)) {
        visitor.beginRadioGroup(radio);
        const std::vector<comp_ptr_t> children = radio->children;
        for (const comp_ptr_t& child : children)
            visitor.visit(child);
        visitor.endRadioGroup(radio);
    } else if (const auto sub = std::dynamic_pointer_cast<AiSubGroup>(node)) {
        visitor.beginSubGroup(sub);
        const nodes_t children = sub->children;
        for (const std::shared_ptr<AiCompNode>& child : children)
            walk(child, visitor);
        visitor.endSubGroup(sub);
    } else {
        throw internal_error(componentManagerUnit, 1046);
    }
}

// Targets are matched by pointer identity, not by name. The search goes depth-first, entering only
// sub-groups; when the edit happens, done is thrown up through every recursive call.
void ComponentManager::find_and_edit(nodes_t& list, const std::shared_ptr<AiGroup>& target,
                                     const comp_ptr_t& replacement) {
    for (size_t i = 0; i < list.size(); ++i) {
        const auto group = std::dynamic_pointer_cast<AiGroup>(list[i]);
        if (group && group == target) {
            if (!replacement) {
                Log::stream(3, true) << "DEBUG: find_and_edit: erase " << address(target.get());
                list.erase(list.begin() + i);
                throw done();
            }
            Log::stream(3, true) << "DEBUG: find_and_edit: replace " << utf8::one_line_text(target->name)
                                 << " (" << address(target.get()) << ") with "
                                 << utf8::one_line_text(replacement->name) << " ("
                                 << address(replacement.get()) << ")";
            list[i] = replacement;
            replacement->radioGroup = nullptr;
            // Replacing G2 in [C1, G1, G2] first gives [C1, G1, C]; the first group found is at
            // index 1, so the swap yields [C1, C, G1].
            for (size_t j = 0; j < list.size(); ++j) {
                if (std::dynamic_pointer_cast<AiGroup>(list[j])) {
                    std::swap(list[i], list[j]);
                    break;
                }
            }
            throw done();
        }
        // A recursive call that finds nothing returns normally, and the loop goes on with the next
        // entry.
        if (const auto sub = std::dynamic_pointer_cast<AiSubGroup>(list[i]))
            find_and_edit(sub->children, target, replacement);
    }
}

// A group that is not found is only logged at debug level, and no error reaches the caller.
void ComponentManager::edit_components_tree_remove(const std::shared_ptr<AiGroup>& group) {
    try {
        find_and_edit(nodes, group, comp_ptr_t());
    } catch (const done&) {
        return;
    }
    Log::stream(3, true) << "DEBUG: edit_components_tree_remove: " << address(group.get()) << " not found!";
}

void ComponentManager::edit_components_tree_replace(const std::shared_ptr<AiGroup>& group,
                                                    const comp_ptr_t& component) {
    try {
        find_and_edit(nodes, group, component);
    } catch (const done&) {
        return;
    }
    Log::stream(3, true) << "DEBUG: edit_components_tree_replace: " << address(group.get()) << " not found!";
}

// Only top-level components are considered, so groups and anything inside them are skipped. With
// top-level [group, "core", "base"] of one product the result is "base"; without "base" it is
// "core". An empty tree raises a user error, while a tree with no matching component is an
// internal error.
comp_ptr_t ComponentManager::getBaseComponent(const std::string& productId) const {
    if (nodes.empty())
        throw error(3, 1, 1, 3) << Messages().getMessage("err_binf3_nocomps2");
    comp_ptr_t first;
    for (const std::shared_ptr<AiCompNode>& node : nodes) {
        const comp_ptr_t component = std::dynamic_pointer_cast<AiComponent>(node);
        if (!component || (!productId.empty() && component->getProductId() != productId))
            continue;
        if (component->name == "base")
            return component;
        if (!first)
            first = component;
    }
    if (!first)
        throw internal_error(componentManagerUnit, 86);
    return first;
}

// The empty product id takes the first "base" of any product. When its build supports
// uninstalling, the component is left as it is.
void ComponentManager::selectBaseComponent() {
    const comp_ptr_t base = getBaseComponent("");
    if (base->build->_uninstall_support)
        return;
    base->select();
    base->setRequired();
}

// The product filter applies only at the level passed in. Sub-group children are entered with an
// empty id, so every node under a matching sub-group is marked.
void ComponentManager::markComponents(nodes_t::const_iterator first, nodes_t::const_iterator last,
                                      request_mode_t mode, const std::string& productId, bool visibleOnly) {
    for (auto it = first; it != last; ++it) {
        const std::shared_ptr<AiCompNode>& node = *it;
        if (!productId.empty() && node->getProductId() != productId)
            continue;
        if (const auto sub = std::dynamic_pointer_cast<AiSubGroup>(node)) {
            markComponents(sub->children.cbegin(), sub->children.cend(), mode, "", visibleOnly);
            continue;
        }
        comp_ptr_t component;
        if (const auto radio = std::dynamic_pointer_cast<AiRadioGroup>(node))
            component = radio->getEffective();
        else
            component = std::dynamic_pointer_cast<AiComponent>(node);
        // A radio group whose effective child is null ends up here as an internal error.
        if (!component)
            throw internal_error(componentManagerUnit, 1170);
        if (visibleOnly && !component->isVisible())
            continue;
        if (component->getInstallMode() == AiComponent::NOT_AVAILABLE)
            continue;
        // Leaving keeps required components at their current request mode.
        if (mode == REQ_LEAVE && component->required)
            continue;
        component->requestMode = mode;
    }
}

void ComponentManager::markAdditionalPackagesForUpgrade(const cpkgs_t& packages) {
    {
        Log::stream line(3, true);
        line << "DEBUG ComponentManager::markAdditionalPackagesForUpgrade: ";
        for (const Package* package : packages)
            line << *package << " ";
    }
    // The packages are appended to additionalUpgradePackages, so packages from earlier calls stay.
    additionalUpgradePackages.insert(additionalUpgradePackages.end(), packages.begin(), packages.end());
}

// Every visited component counts, including radio-group children that are not the effective one.
// An empty tree gives true.
bool ComponentManager::isAllInstalled() {
    class IsAllInstalled : public Visitor {
    public:
        void visit(const comp_ptr_t& component) override {
            if (component->getInstallMode() != AiComponent::UP2DATE)
                all = false;
        }
        bool all = true;
    } visitor;
    accept(visitor);
    return visitor.all;
}

// Only install and remove requests count; a component left as it is does not.
bool ComponentManager::isAnySelected() {
    class IsAnySelected : public Visitor {
    public:
        void visit(const comp_ptr_t& component) override {
            if (component->requestMode == REQ_INSTALL || component->requestMode == REQ_REMOVE)
                any = true;
        }
        bool any = false;
    } visitor;
    accept(visitor);
    return visitor.any;
}

std::vector<std::string> ComponentManager::getSelection() {
    class Selection : public Visitor {
    public:
        void visit(const comp_ptr_t& component) override {
            if (component->requestMode == REQ_INSTALL)
                names.push_back(component->getFullName());
        }
        std::vector<std::string> names;
    } visitor;
    accept(visitor);
    return visitor.names;
}

// A null release never matches, so the result is then false. Checker keeps a reference to the
// argument, which stays valid because the visitor lives only during this call.
bool ComponentManager::isSelectedFromRelease(const boost::shared_ptr<Release>& release) {
    class Checker : public Visitor {
    public:
        explicit Checker(const boost::shared_ptr<Release>& wanted) : release(wanted) {}
        void visit(const comp_ptr_t& component) override {
            if (release && component->requestMode == REQ_INSTALL && component->getRelease() == release)
                found = true;
        }
        const boost::shared_ptr<Release>& release;
        bool found = false;
    } visitor(release);
    accept(visitor);
    return visitor.found;
}

// Collecting into a set drops repeated template names and sorts them before they are copied out.
std::vector<std::string> ComponentManager::getEZTemplListToInstall() {
    class EZTemplListToInstall : public Visitor {
    public:
        void visit(const comp_ptr_t& component) override {
            if (component->requestMode == REQ_INSTALL)
                names.insert(component->ezTemplates.begin(), component->ezTemplates.end());
        }
        std::set<std::string> names;
    } visitor;
    accept(visitor);
    return std::vector<std::string>(visitor.names.begin(), visitor.names.end());
}

// Unavailable components are skipped. Install is tested before removal, so a component marked for
// both is recorded as an install.
void ComponentManager::getCurrentChanges(ComponentsChangeset* changeset) {
    class CurrentChanges : public Visitor {
    public:
        explicit CurrentChanges(ComponentsChangeset* target) : changeset(target) {}
        void visit(const comp_ptr_t& component) override {
            if (component->getInstallMode() == AiComponent::NOT_AVAILABLE)
                return;
            if (component->isMarkedForInstall())
                record(component, REQ_INSTALL);
            else if (component->isMarkedForRemove())
                record(component, REQ_REMOVE);
        }
        void record(const comp_ptr_t& component, request_mode_t mode) {
            changeset->setMode(component, mode);
            changeset->setExplicit(component);
        }
        ComponentsChangeset* changeset;
    } visitor(checked_pointer<ComponentsChangeset>(changeset).get());
    accept(visitor);
}
