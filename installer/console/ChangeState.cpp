/*
 * Turns a component's row and its displayed mark into a ChangeState object whose apply makes the
 * change. rowOf maps an install mode to a row of the table in rows(). create finds the mark in
 * that row and, when toggling, steps to the next entry, skipping removal for a component that
 * cannot be removed. Each concrete state's apply calls change with a request mode, which resolves
 * dependencies on a changeset holding just this component. confirmChangeset then tells the user,
 * or asks, about what else would change, and the request modes are set only when the change is
 * confirmed. A row or mark with no valid state yields ChangeStateInvalid, whose apply raises with
 * the reason.
 */
#include "installer/console/ChangeState.h"

#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/utf8.h"
#include "installer/catalogue/Build.h"
#include "installer/components/ComponentManager.h"
#include "installer/components/ComponentsChangeset.h"
#include "installer/console/DlgMaker.h"
#include "installer/console/DlgMessage.h"
#include "installer/console/DlgYesNo.h"

#include <boost/algorithm/string/join.hpp>
#include <boost/format.hpp>

#include <set>
#include <utility>
#include <vector>

namespace {

class ChangeStateLeaveInstalled : public ChangeState {
public:
    using ChangeState::ChangeState;
    bool apply(ComponentManager* manager) override { return change(manager, REQ_LEAVE); }
};

class ChangeStateLeaveNotInstalled : public ChangeState {
public:
    using ChangeState::ChangeState;
    bool apply(ComponentManager* manager) override { return change(manager, REQ_LEAVE); }
};

class ChangeStateNoUpdate : public ChangeState {
public:
    using ChangeState::ChangeState;
    bool apply(ComponentManager* manager) override { return change(manager, REQ_LEAVE); }
};

class ChangeStateInstall : public ChangeState {
public:
    using ChangeState::ChangeState;
    bool apply(ComponentManager* manager) override { return change(manager, REQ_INSTALL); }
};

class ChangeStateUpdate : public ChangeState {
public:
    using ChangeState::ChangeState;
    bool apply(ComponentManager* manager) override { return change(manager, REQ_INSTALL); }
};

class ChangeStateRemove : public ChangeState {
public:
    using ChangeState::ChangeState;
    bool apply(ComponentManager* manager) override { return change(manager, REQ_REMOVE); }
};

// A change that cannot be made; applying it tells why.
class ChangeStateInvalid : public ChangeState {
public:
    using ChangeState::ChangeState;
    bool apply(ComponentManager* manager) override;
};

bool ChangeStateInvalid::apply(ComponentManager*) {
    Messages messages;
    // This is the same test create uses for a not-available component.
    if (row == 3 || mark == '!')
        throw error(error::repository, 1, 1, 2)
            << messages.format("err_comp_notavail", utf8::one_line_text(component->getFullName()));
    // The reasons are checked in this order, so a build without uninstall support is reported even
    // when the component's own flag is also unset.
    if (!component->build->_uninstall_support)
        throw error(error::user, 1, 1, 1)
            << messages.format("err_comp_instalr", utf8::one_line_text(component->description));
    // Toggling from '=' in row 0 lands back on '=' when removal is skipped; this names the
    // component's own lack of uninstall support.
    if (mark == '=' && !component->uninstallSupport)
        throw error(error::user, 1, 1, 1) << messages.format("err_comp_uninstall_not_supported",
                                                             utf8::one_line_text(component->description));
    // Any other invalid state is unexpected, so it is logged and then raised as an internal error.
    Log::stream(2, true)
        << "Warning: components state machine reached ChangeStateInvalid with unrecognized state";
    throw internal_error("installer/DlgComponents", 247);
}

using Entry = std::pair<char, std::shared_ptr<const ChangeState::BaseInstantiator>>;
using Row = std::vector<Entry>;

// Each entry pairs a mark with a shared factory for its state class.
template <typename State> Entry entry(char mark) {
    return Entry(mark, std::make_shared<const ChangeState::Instantiator<State>>());
}

// Rows 0 to 2; a not-available component (row 3) has no states.
std::vector<Row>& rows() {
    // The table is filled on the first call, while all three rows are empty. Row 0 (up to date)
    // holds '=' and 'X', row 1 (upgradable) holds '*', ' ' and 'X', and row 2 (not installed)
    // holds ' ' and '*'. The order of the entries sets the toggle cycle.
    static std::vector<Row> table(3);
    if (table[0].empty() && table[1].empty() && table[2].empty()) {
        table[0] = {entry<ChangeStateLeaveInstalled>('='), entry<ChangeStateRemove>('X')};
        table[1] = {entry<ChangeStateUpdate>('*'), entry<ChangeStateNoUpdate>(' '),
                    entry<ChangeStateRemove>('X')};
        table[2] = {entry<ChangeStateLeaveNotInstalled>(' '), entry<ChangeStateInstall>('*')};
    }
    return table;
}

// Both the build and the component must allow removal for 'X' to be offered.
bool mayBeRemoved(const AiComponent& component) {
    return component.build->_uninstall_support && component.uninstallSupport;
}

// Names are collected in a set, so several entries with one name count once; a count of 1 selects
// the singular message.
size_t explicitNameCount(const ComponentsChangeset& changeset) {
    std::set<std::string> names;
    for (const auto& entry : changeset.getModeMap())
        if (changeset.isExplicit(entry.first))
            names.insert(entry.first->name);
    return names.size();
}

// Component names of the source, each on one line.
std::string joined(const std::vector<std::string>& names) {
    std::vector<std::string> shown;
    for (const std::string& name : names)
        shown.push_back(utf8::one_line_text(name));
    return boost::algorithm::join(shown, ", ");
}

// Asks, or tells, through a dialog of a factory of its own.
int askYesNo(const std::string& text) {
    // Each call makes and frees its own factory and dialog.
    const std::unique_ptr<DlgMaker> maker(DlgMaker::create());
    const std::unique_ptr<DlgYesNo> question(maker->yesNoDefaultYes(text));
    return question->run();
}

void tell(const std::string& text) {
    const std::unique_ptr<DlgMaker> maker(DlgMaker::create());
    const std::unique_ptr<DlgMessage> message(maker->message(text));
    message->run();
}

} // namespace

int ChangeState::rowOf(int installMode) {
    switch (installMode) {
    case AiComponent::UP2DATE:
        return 0;
    case AiComponent::UPGRADE:
        return 1;
    case AiComponent::INSTALL:
        return 2;
    default:
        return 3;
    }
}

std::unique_ptr<ChangeState> ChangeState::create(int row, char mark, const comp_ptr_t& component,
                                                 bool toggle) {
    if (row == 3 || mark == '!')
        return std::make_unique<ChangeStateInvalid>(row, mark, component);
    // at() raises on a row outside 0..2; row 3 has already been handled above.
    const Row& entries = rows().at(row);
    size_t index = 0;
    // Finds the current mark; a mark that the row lacks is an internal error.
    while (index < entries.size() && entries[index].first != mark)
        ++index;
    if (index == entries.size())
        throw internal_error("installer/DlgComponents", 265);
    if (toggle) {
        // Steps cyclically to the next entry, e.g. in row 1 '*' gives ' ', ' ' gives 'X', and 'X'
        // wraps to '*'.
        index = (index + 1) % entries.size();
        // A skipped 'X' moves one entry further, so ' ' in row 1 then gives '*'.
        if (entries[index].first == 'X' && !mayBeRemoved(*component))
            index = (index + 1) % entries.size();
        // Landing back on the current mark, as '=' in row 0 does when 'X' is skipped, means there
        // is no other state to move to.
        if (entries[index].first == mark)
            return std::make_unique<ChangeStateInvalid>(row, mark, component);
    }
    // Without toggle, the state for the current mark is made.
    return entries[index].second->create(row, mark, component);
}

bool ChangeState::change(ComponentManager* manager, request_mode_t mode) {
    // The changeset starts with only this component's mode; resolveComponents adds what the change
    // implies.
    ComponentsChangeset changeset;
    changeset.setMode(component, mode);
    if (!manager->resolveComponents(&changeset))
        throw error(error::dependencies, 1, 1, 2)
            << (boost::format("Unable to change state for %s due to inter-component dependencies") %
                utf8::one_line_text(component->getFullName()))
                   .str();
    const bool confirmed = confirmChangeset(changeset);
    // setRequestModes is called only on confirmation; false tells the caller nothing was applied.
    if (confirmed)
        manager->setRequestModes(changeset);
    return confirmed;
}

bool confirmChangeset(ComponentsChangeset& changeset) {
    Messages messages;
    const std::vector<std::string> conflicts = changeset.getConflictNames();
    // Conflicts are only reported, never offered for confirmation.
    if (!conflicts.empty()) {
        tell(messages.getMessage("components_group_deny_conflict") + "\n" + joined(conflicts) + "\n" +
             messages.getMessage("components_group_deny_conflict_suggestion") + "\n");
        return false;
    }
    const std::vector<std::string> toInstall = changeset.getImplicitNamesToInstall();
    const std::vector<std::string> toRemove = changeset.getImplicitNamesToRemove();
    const std::vector<std::string> toLeave = changeset.getImplicitNamesToLeave();
    // A change that implies nothing else needs no question.
    if (toInstall.empty() && toRemove.empty() && toLeave.empty())
        return true;

    const std::vector<comp_cptr_t> denied = changeset.getDeniedImplicitRemovals();
    // Any denied implicit removal blocks the whole change; each one is shown as "name
    // (description)".
    if (!denied.empty()) {
        std::string text = messages.getMessage("components_deny_implicit_remove");
        for (size_t i = 0; i < denied.size(); ++i)
            text += (i ? ", " : "") + utf8::one_line_text(denied[i]->name) + " (" +
                    utf8::one_line_text(denied[i]->description) + ")";
        tell(text + "\n");
        return false;
    }

    const bool single = explicitNameCount(changeset) == 1;
    std::string text =
        messages.getMessage(single ? "components_toggle_also" : "components_group_toggle_also");
    text += "\n";
    if (!toInstall.empty())
        text += messages.getMessage("components_install_also") + joined(toInstall) + "\n";
    if (!toRemove.empty())
        text += messages.getMessage("components_remove_also") + joined(toRemove) + "\n";
    if (!toLeave.empty())
        text += messages.getMessage("components_unmark_also") + joined(toLeave) + "\n";
    text += "\n" + messages.getMessage("components_install_remove_them");
    // Only an explicit YES confirms, and the dialog's default answer is yes.
    return askYesNo(text) == Dialog::YES;
}
