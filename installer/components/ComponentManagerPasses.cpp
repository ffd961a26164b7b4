/*
 * Implements the tree visitors that mark, count, check and reshape components, plus the transitive
 * need lookup. Each visitor is passed to accept(), which calls visit for components and begin/end
 * hooks for radio groups and subgroups; done() is the hook after the walk.
 * ShriveledRadioGroupsRemover and MarkComponentsForUpgrade only collect during the walk and change
 * the tree or the requests afterwards. MarkNeedForRequired starts a nested
 * MarkSpecifiedNamesComponents walk for each required component, using getComponentsForCheckWith
 * to list what it transitively needs. SelectedCounter keeps a stack of open subgroup names so that
 * counts roll up into the enclosing group.
 */
#include "installer/components/ComponentManagerPasses.h"

#include "common/packages/Package.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/Progress.h"
#include "common/runtime/error.h"
#include "common/runtime/utf8.h"
#include "installer/components/AiRadioGroup.h"
#include "installer/components/AiSubGroup.h"

#include <map>

namespace {

// The unit name passed with a code to internal_error when a walk reaches an impossible state.
const char* const componentManagerPassesUnit = "installer/ComponentManager";

// An empty wanted list never matches.
bool sharesWord(const std::set<std::string>& words, const std::vector<std::string>& wanted) {
    for (const std::string& word : wanted)
        if (words.count(word))
            return true;
    return false;
}

// Each name goes out quoted and preceded by a space, on the caller's line.
template <typename Names> void writeNames(Log::stream& line, const Names& names) {
    for (const std::string& name : names)
        line << " '" << utf8::one_line_text(name) << "'";
}

} // namespace

// Names accumulate in walk order across all components.
void ComponentManager::PreparePackagesList::visit(const comp_ptr_t& component) {
    component->appendPackageNames(names);
}

// Construction itself publishes the progress step and logs the message at level 0, so the check is
// announced before any visit.
ComponentManager::CheckInstalled::CheckInstalled(const Repository* packages,
                                                 AvailablePackages* packageManager)
    : repository(packages), configurator(packageManager) {
    const std::string text = Messages().getMessage("checking_comps_status");
    Progress::step("checking_comps_status", text);
    Log::stream(0, true) << text;
}

void ComponentManager::CheckInstalled::visit(const comp_ptr_t& component) {
    component->checkInstalled(repository, configurator);
}

ComponentManager::ShriveledRadioGroupsRemover::ShriveledRadioGroupsRemover(ComponentManager* owner)
    : manager(owner) {}

// Disallowed switches are dropped first, so the counts below are of the remaining children. Groups
// with two or more children are untouched. A group with none must report isEmpty(), otherwise an
// internal error is thrown.
void ComponentManager::ShriveledRadioGroupsRemover::beginRadioGroup(
    const std::shared_ptr<AiRadioGroup>& group) {
    group->drop_not_allowed_switches();
    const size_t left = group->children.size();
    if (left > 1)
        return;
    // The replacement waits for the child's visit, because that visit supplies the component
    // pointer.
    if (left == 1) {
        pending = group;
        return;
    }
    if (!group->isEmpty())
        throw internal_error(componentManagerPassesUnit, 1328);
    toErase.push_back(group);
}

void ComponentManager::ShriveledRadioGroupsRemover::visit(const comp_ptr_t& component) {
    // The walk visits a radio group's children right after beginning it: this is its only child.
    if (!pending)
        return;
    // Groups with more than one child leave pending empty, so their children are ignored here.
    toReplace.emplace_back(pending, component);
    pending.reset();
}

// Erasures run before replacements. Each surviving child is first put in the group's place and
// then renamed to the group's name.
void ComponentManager::ShriveledRadioGroupsRemover::done() {
    for (const std::shared_ptr<AiRadioGroup>& group : toErase)
        manager->edit_components_tree_remove(group);
    for (const auto& [group, component] : toReplace) {
        Log::stream(3, true) << "rename component " << utf8::one_line_text(component->name) << "("
                             << static_cast<const void*>(component.get()) << ") to "
                             << utf8::one_line_text(group->name);
        manager->edit_components_tree_replace(group, component);
        component->name = group->name;
    }
}

ComponentManager::MarkSpecifiedNamesComponents::MarkSpecifiedNamesComponents(
    ComponentManager* /*manager*/, const std::string& product, const std::vector<std::string>& wanted,
    request_mode_t request)
    : productId(product), mode(request), names(wanted.begin(), wanted.end()) {}

// A name is consumed by the first node that matches it in walk order; later nodes with the same
// name are not marked. For example, names {"a"} with two components "a" in the product marks only
// the first.
bool ComponentManager::MarkSpecifiedNamesComponents::take(const std::string& name,
                                                          const std::string& productIdOfNode) {
    auto found = names.find(name);
    if (found == names.end())
        return false;
    // The name stays wanted for the product it was given for.
    if (!productId.empty() && productIdOfNode != productId)
        return false;
    names.erase(found);
    return true;
}

void ComponentManager::MarkSpecifiedNamesComponents::visit(const comp_ptr_t& component) {
    // Matching by name also covers radio groups, through beginRadioGroup, since both use the same
    // set.
    if (!take(component->name, component->getProductId()))
        return;
    const int status = component->getInstallMode();
    // An unavailable component still consumes its name, so done() does not report it as missing.
    if (status == AiComponent::NOT_AVAILABLE) {
        Log::stream(2, true) << " skip component " << utf8::one_line_text(component->name)
                             << ": not available";
        return;
    }
    switch (mode) {
    case REQ_LEAVE:
        component->leave();
        break;
    case REQ_INSTALL:
        if (status == AiComponent::UP2DATE)
            component->leave();
        else
            component->select();
        break;
    case REQ_REMOVE:
        if (status == AiComponent::INSTALL)
            component->leave();
        else
            component->remove();
        break;
    // Any other request mode is an error thrown during the walk.
    default:
        throw error(3, 1, 1, 3) << "MarkSpecifiedNamesComponents::visit: unexpected request_mode_t: "
                                << static_cast<int>(mode);
    }
}

void ComponentManager::MarkSpecifiedNamesComponents::beginRadioGroup(
    const std::shared_ptr<AiRadioGroup>& group) {
    if (!take(group->name, group->getProductId()))
        return;
    // Only the group's effective alternative is changed. Install acts only when nothing in the
    // group will be installed, and remove only when something will be; otherwise the group is left
    // as it is.
    if (mode == REQ_INSTALL && !group->hasWillBeInstalled()) {
        const comp_ptr_t alternative = group->getEffective();
        if (alternative->getInstallMode() != AiComponent::NOT_AVAILABLE)
            alternative->select();
    } else if (mode == REQ_REMOVE && group->hasWillBeInstalled()) {
        const comp_ptr_t alternative = group->getEffective();
        if (alternative->getInstallMode() != AiComponent::NOT_AVAILABLE)
            alternative->remove();
    }
}

// Whatever is still in names was never met by a visited node of the matching product.
void ComponentManager::MarkSpecifiedNamesComponents::done() {
    if (names.empty())
        return;
    Log::stream line(2, true);
    if (productId.empty())
        line << "Warning: following component(s) not found: ";
    else
        line << "Warning: following component(s) not found in product " << utf8::one_line_text(productId)
             << ": ";
    writeNames(line, names);
}

ComponentManager::MarkNeedForRequired::MarkNeedForRequired(ComponentManager* owner) : manager(owner) {}

// The nested marker runs a second full walk from inside this one. It is limited to the required
// component's product and requests install of each returned name.
void ComponentManager::MarkNeedForRequired::visit(const comp_ptr_t& component) {
    if (!component->required)
        return;
    const std::vector<std::string> names = manager->getComponentsForCheckWith(component);
    {
        Log::stream line(3, true);
        line << "MarkNeedForRequired: for " << utf8::one_line_text(component->name) << " "
             << utf8::one_line_text(component->description) << " also need: ";
        writeNames(line, names);
    }
    MarkSpecifiedNamesComponents marker(manager.get(), component->getProductId(), names, REQ_INSTALL);
    manager->accept(marker);
}

ComponentManager::MarkComponentsForUpgrade::MarkComponentsForUpgrade(
    const std::vector<std::string>& classFilter)
    : filter(classFilter) {}

bool ComponentManager::MarkComponentsForUpgrade::matches(const std::set<std::string>& classes) const {
    return sharesWord(classes, filter);
}

// Only components in the UPGRADE state are considered.
void ComponentManager::MarkComponentsForUpgrade::visit(const comp_ptr_t& component) {
    if (component->getInstallMode() != AiComponent::UPGRADE)
        return;
    // Whole-component upgrades go into the changeset and are resolved together in commit().
    if (filter.empty() || matches(component->classes)) {
        changeset.setMode(component, REQ_INSTALL);
        return;
    }
    // Only the packages of the wanted classes are upgraded; the component keeps its state.
    bool any = false;
    for (const Package* package : component->packages) {
        if (matches(package->getClasses())) {
            packages.push_back(package);
            any = true;
        }
    }
    // The component is flagged only when at least one of its packages matched the filter.
    if (any)
        component->setPackagesUpgraded(true);
}

// resolveAndApply throws on a conflict, in which case the single packages are never handed over.
void ComponentManager::MarkComponentsForUpgrade::commit(ComponentManager& manager) {
    manager.resolveAndApply(&changeset);
    manager.markAdditionalPackagesForUpgrade(packages);
}

ComponentManager::SelectedCounter::SelectedCounter(const std::string& product) : productId(product) {}

// Counts of the innermost open subgroup. groups starts with the empty name, so top-level items
// land under "".
std::pair<int, int>& ComponentManager::SelectedCounter::top() {
    return counts[groups.back()];
}

// Components inside a radio group are skipped here, because the group is counted once at its end.
void ComponentManager::SelectedCounter::visit(const comp_ptr_t& component) {
    if (inRadioGroup || component->getProductId() != productId)
        return;
    if (!component->isVisible())
        return;
    std::pair<int, int>& count = top();
    ++count.second;
    if (component->willBeInstalled())
        ++count.first;
}

void ComponentManager::SelectedCounter::beginRadioGroup(const std::shared_ptr<AiRadioGroup>&) {
    inRadioGroup = true;
}

// A radio group adds one item. For example, three alternatives of which one will be installed add
// (1, 1) to the enclosing group.
void ComponentManager::SelectedCounter::endRadioGroup(const std::shared_ptr<AiRadioGroup>& group) {
    inRadioGroup = false;
    if (group->getProductId() != productId)
        return;
    std::pair<int, int>& count = top();
    ++count.second;
    if (group->hasWillBeInstalled())
        ++count.first;
}

void ComponentManager::SelectedCounter::beginSubGroup(const std::shared_ptr<AiSubGroup>& group) {
    groups.push_back(group->name);
}

// The stack must be non-empty, its top must be this group, and the product level must remain after
// the pop. Any other state is an internal error. For example, subgroup B at (2, 3) inside a top
// level at (1, 1) leaves the top at (3, 4), and B keeps its own entry.
void ComponentManager::SelectedCounter::endSubGroup(const std::shared_ptr<AiSubGroup>& group) {
    if (groups.empty())
        throw internal_error(componentManagerPassesUnit, 1421);
    if (groups.back() != group->name)
        throw internal_error(componentManagerPassesUnit, 1422);
    groups.pop_back();
    if (groups.empty())
        throw internal_error(componentManagerPassesUnit, 1426);
    const std::pair<int, int> inner = counts[group->name];
    std::pair<int, int>& outer = top();
    outer.first += inner.first;
    outer.second += inner.second;
}

// The first walk splits the other components that are not up to date into those the required
// component needs directly and open candidates. The loop then follows needs breadth-first through
// the candidates. The result lists every reached component not already requested for install.
std::vector<std::string> ComponentManager::getComponentsForCheckWith(const comp_ptr_t& required) {
    class ComponentsForCheckWith : public Visitor {
    public:
        explicit ComponentsForCheckWith(const comp_ptr_t& component) : required(component) {}
        void visit(const comp_ptr_t& component) override {
            // Up-to-date components are neither needed nor candidates, so the search never follows
            // needs through them.
            if (component == required || component->getInstallMode() == AiComponent::UP2DATE)
                return;
            if (required->needs(component))
                needed.push_back(component);
            else
                candidates.emplace(component, true);
        }
        const comp_ptr_t& required;
        std::vector<comp_ptr_t> needed;
        // Candidate -> still open.
        std::map<comp_ptr_t, bool> candidates;
    } visitor(required);
    accept(visitor);

    std::vector<std::string> names;
    std::vector<comp_ptr_t>& needed = visitor.needed;
    // Indexing by position is needed because needed grows inside the loop. For example, R needs A
    // and A needs B: needed starts as [A], and A's pass appends B and closes it.
    for (size_t i = 0; i < needed.size(); ++i) {
        const comp_ptr_t current = needed[i];
        for (auto& [candidate, open] : visitor.candidates) {
            // Closing the candidate makes each component join needed at most once.
            if (open && current->needs(candidate)) {
                needed.push_back(candidate);
                open = false;
            }
        }
        if (current->requestMode != REQ_INSTALL)
            names.push_back(current->name);
    }
    return names;
}
