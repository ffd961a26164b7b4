/*
 * Visitors that write marks into a changeset, each optionally limited to one product and
 * optionally marking what it touches as explicit. MarkComponentsByName marks the components and
 * radio groups whose names were asked for, and done() reports the names it never met.
 * MarkAllComponents walks a node list and marks everything in it, descending into subgroups.
 */
#include "installer/components/ComponentsChangesetOps.h"

#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/error.h"
#include "common/runtime/utf8.h"
#include "installer/components/AiRadioGroup.h"
#include "installer/components/AiSubGroup.h"
#include "installer/settings/Options.h"

namespace {

const char* const componentsChangesetOpsUnit = "installer/ComponentsChangesetOps";

} // namespace

ComponentsChangeset::MarkComponentsByName::MarkComponentsByName(ComponentsChangeset* target,
                                                                const std::string& product,
                                                                const std::vector<std::string>& wanted,
                                                                request_mode_t requested, bool explicitChange)
    : changeset(target), productId(product), mode(requested), explicitMark(explicitChange),
      names(wanted.begin(), wanted.end()) {}

void ComponentsChangeset::MarkComponentsByName::record(const comp_ptr_t& component) {
    changeset->setMode(component, mode);
    if (explicitMark)
        changeset->setExplicit(component);
}

void ComponentsChangeset::MarkComponentsByName::visit(const comp_ptr_t& component) {
    if (!productId.empty() && component->getProductId() != productId)
        return;
    // Erasing a name as it matches means only the first component met with that name is marked,
    // and what remains at done() is exactly the names not found.
    if (names.erase(component->name) != 0)
        record(component);
}

void ComponentsChangeset::MarkComponentsByName::beginRadioGroup(const std::shared_ptr<AiRadioGroup>& group) {
    if (!productId.empty() && group->getProductId() != productId)
        return;
    if (names.erase(group->name) == 0)
        return;
    // Leave and remove mark every choice of the group; install marks only the choice that is
    // effective in this changeset; any other mode uses up the name but marks nothing.
    if (mode == REQ_LEAVE || mode == REQ_REMOVE) {
        for (const comp_ptr_t& child : group->children)
            record(child);
    } else if (mode == REQ_INSTALL) {
        record(group->getEffective(changeset.get()));
    }
}

void ComponentsChangeset::MarkComponentsByName::done() {
    if (names.empty())
        return;
    // The names may come from the source, as those of an installation type do.
    const std::string listed = utf8::quoted_one_line_texts({names.begin(), names.end()});
    // The log gets the quoted list, while the error message gets this plain comma-separated one.
    std::string joined;
    for (const std::string& name : names)
        joined += (joined.empty() ? "" : ", ") + utf8::one_line_text(name);
    if (productId.empty())
        Log::stream(2, true) << "Warning: the following component(s) were not found: " << listed;
    else
        Log::stream(2, true) << "Warning: the following component(s) were not found in product "
                             << utf8::one_line_text(productId) << ": " << listed;
    // Outside strict mode, missing names are only a warning.
    if (!Options::instance().strict)
        return;
    Messages messages;
    const std::string useList = messages.getMessage("err_comps_not_found_use_list");
    if (productId.empty())
        throw error(2, 1, 1, 2) << messages.format("err_comps_not_found", joined) + useList;
    throw error(2, 1, 1, 2) << messages.format("err_comps_not_found_in_prod", utf8::one_line_text(productId),
                                               joined) +
                                   useList;
}

ComponentsChangeset::MarkAllComponents::MarkAllComponents(ComponentsChangeset* target,
                                                          const std::string& product,
                                                          request_mode_t requested, bool skipHiddenOnes,
                                                          bool explicitChange)
    : changeset(target), productId(product), mode(requested), explicitMark(explicitChange),
      skipHidden(skipHiddenOnes) {}

void ComponentsChangeset::MarkAllComponents::record(const comp_ptr_t& component) {
    changeset->setMode(component, mode);
    if (explicitMark)
        changeset->setExplicit(component);
}

void ComponentsChangeset::MarkAllComponents::mark(nodes_t::const_iterator first,
                                                  nodes_t::const_iterator last) {
    for (auto it = first; it != last; ++it) {
        const std::shared_ptr<AiCompNode>& node = *it;
        // The product filter applies at every level, so a subgroup of another product is skipped
        // along with all its children.
        if (!productId.empty() && node->getProductId() != productId)
            continue;
        if (const auto sub = std::dynamic_pointer_cast<AiSubGroup>(node)) {
            mark(sub->children.cbegin(), sub->children.cend());
        } else if (const auto radio = std::dynamic_pointer_cast<AiRadioGroup>(node)) {
            if (mode == REQ_LEAVE || mode == REQ_REMOVE) {
                for (const comp_ptr_t& child : radio->children)
                    record(child);
            } else if (mode == REQ_INSTALL) {
                const comp_ptr_t effective = radio->getEffective(changeset.get());
                // The effective choice is not marked again when the changeset already has it
                // ending up newly installed.
                if (!changeset->willBeInstalledNew(effective))
                    record(effective);
            }
        } else if (const comp_ptr_t component = std::dynamic_pointer_cast<AiComponent>(node)) {
            // The hidden check covers plain components only; children of radio groups are marked
            // whether visible or not.
            if (skipHidden && !component->isVisible())
                continue;
            record(component);
        } else {
            // Only subgroups, radio groups and components are expected in the node list.
            throw internal_error(componentsChangesetOpsUnit, 141);
        }
    }
}
