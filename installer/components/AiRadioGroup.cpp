/*
 * Keeps a set of alternative components and tells which of them is in effect. addChild links each
 * child back to the group through its radioGroup pointer, and the destructor and
 * drop_not_allowed_switches clear that pointer when a child leaves. The effective child is the
 * first child the changeset will install, or else the default child. Switch rules are (from, to)
 * name pairs; drop_not_allowed_switches uses them to remove the alternatives that the installed
 * child may not switch to, and it needs the children's install status to be known already.
 */
#include "installer/components/AiRadioGroup.h"

#include "common/runtime/Log.h"
#include "common/runtime/error.h"
#include "common/runtime/utf8.h"
#include "installer/components/ComponentsChangeset.h"

#include <algorithm>

namespace {

const char* const aiRadioGroupUnit = "installer/AiRadioGroup";

} // namespace

AiRadioGroup::AiRadioGroup(const std::string& groupName, const std::string& groupDescription,
                           boost::shared_ptr<Build> owner, const std::string& defaultChild)
    : AiGroup(groupName, groupDescription, std::move(owner)), defaultName(defaultChild) {}

// Logging is wrapped in a handler that swallows everything, because an exception leaving a
// destructor would end the process.
AiRadioGroup::~AiRadioGroup() {
    try {
        Log::stream(3, true) << "DEBUG: ~AiRadioGroup: " << utf8::one_line_text(name) << " ("
                             << static_cast<const void*>(this) << ")";
    } catch (...) {
        // A debug line is not worth ending the process for.
    }
    // Children that outlive the group must not point back at it.
    for (const comp_ptr_t& child : children)
        if (child && child->radioGroup.raw() == this)
            child->radioGroup = nullptr;
}

char AiRadioGroup::getStatusChar() const {
    return hasWillBeInstalled() ? '*' : ' ';
}

// Nothing stops the same component from being added twice. The back pointer set here is what the
// destructor and drop_not_allowed_switches later clear.
void AiRadioGroup::addChild(const comp_ptr_t& component) {
    component->radioGroup = this;
    children.push_back(component);
}

// Setting the flag here is what makes drop_not_allowed_switches do anything at all.
void AiRadioGroup::addSwitch(const std::string& from, const std::string& to) {
    switches.emplace_back(from, to);
    hasSwitchRules = true;
}

// Children are checked in insertion order and the first match wins, so the result depends on the
// order in which children were added. Returns null when no child is marked.
comp_ptr_t AiRadioGroup::getWillBeInstalled(ComponentsChangeset* changeset) const {
    ComponentsChangeset* const cs = ComponentsChangeset::instance(changeset);
    for (const comp_ptr_t& child : children)
        if (cs->willBeInstalled(child))
            return child;
    return comp_ptr_t();
}

bool AiRadioGroup::hasWillBeInstalled(ComponentsChangeset* changeset) const {
    return getWillBeInstalled(changeset) != nullptr;
}

// When no child has defaultName, the first child is returned; for children a, b and defaultName
// "x", the result is a.
comp_ptr_t AiRadioGroup::getDefault() const {
    if (children.empty())
        throw internal_error(aiRadioGroupUnit, 127);
    for (const comp_ptr_t& child : children)
        if (child->name == defaultName)
            return child;
    return children.front();
}

// getDefault cannot fail here because an empty group has already been ruled out, so the throw is
// reached only when there are no children.
comp_ptr_t AiRadioGroup::getEffective(ComponentsChangeset* changeset) const {
    comp_ptr_t effective = getWillBeInstalled(changeset);
    if (!effective && !children.empty())
        effective = getDefault();
    if (!effective)
        throw internal_error(aiRadioGroupUnit, 211);
    return effective;
}

// getInstallMode raises an internal error until the status has been checked, so this must run
// after checkInstalled. A child that reads as UPGRADE because of a micro-update also counts as
// installed.
void AiRadioGroup::drop_not_allowed_switches() {
    if (!hasSwitchRules)
        return;
    comp_ptr_t installed;
    for (const comp_ptr_t& child : children) {
        const int status = child->getInstallMode();
        if (status == AiComponent::UPGRADE || status == AiComponent::UP2DATE) {
            installed = child;
            break;
        }
    }
    const std::string from = installed ? installed->name : std::string();
    Log::stream(3, true) << "DEBUG: drop_not_allowed_switches: from=" << from;
    // With nothing installed every alternative stays.
    if (from.empty())
        return;

    // The scan starts over after each erase because erase invalidates the iterator. For example,
    // with a installed, the single rule (a, b) and children a, b, c, only c is erased.
    bool erased = true;
    while (erased) {
        erased = false;
        for (auto it = children.begin(); it != children.end(); ++it) {
            // This copy keeps the child alive for the logging and unlinking that follow, even
            // after erase drops the group's own reference.
            const comp_ptr_t child = *it;
            if (child == installed)
                continue;
            const std::string& to = child->name;
            Log::stream(3, true) << "DEBUG: drop_not_allowed_switches: to=" << to;
            const bool allowed =
                std::find(switches.begin(), switches.end(), std::make_pair(from, to)) != switches.end();
            Log::stream(3, true) << "DEBUG: drop_not_allowed_switches: allowed="
                                 << (allowed ? "true" : "false");
            if (!allowed) {
                Log::stream(3, true) << "DEBUG: drop_not_allowed_switches: erase component "
                                     << static_cast<const void*>(child.get()) << " " << to;
                child->radioGroup = nullptr;
                children.erase(it);
                erased = true;
                break;
            }
        }
    }
}
