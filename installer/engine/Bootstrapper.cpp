/*
 * Reads bootstrapper actions from "action" XML elements and runs the ones that match a sequence,
 * stage and operation for the current selection. getActionsSequence walks the tree with
 * SequenceGetter to collect component actions under operation "install". For each marked product
 * it then adds the base component's build actions under "install" or "remove" and stable-sorts the
 * appended part by sequenceOrder. performActions runs the execute stage, then commit or rollback.
 */
#include "installer/engine/Bootstrapper.h"

#include "common/runtime/Log.h"
#include "common/runtime/checked_pointer.h"
#include "common/runtime/error.h"
#include "common/runtime/exec.h"
#include "common/runtime/tinybind.h"
#include "common/runtime/utf8.h"
#include "common/runtime/util.h"
#include "installer/catalogue/Build.h"
#include "installer/components/ComponentManager.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <map>
#include <sstream>

namespace Bootstrapper {

const std::string sequenceValidate = "validate";
const std::string sequencePrep = "prep";
const std::string sequencePkgs = "pkgs";
const std::string sequencePost = "post";
const std::string sequencePostPatch = "post-patch";
const std::string stageExecute = "execute";
const std::string stageCommit = "commit";
const std::string stageRollback = "rollback";
const std::string operationInstall = "install";
const std::string operationRemove = "remove";

Action::~Action() = default;

std::string Action_ExecCmd::describe() const {
    using utf8::one_line_text;
    std::ostringstream out;
    out << "parent_name='" << one_line_text(parentName) << "', sequence='" << one_line_text(sequence)
        << "', stage='" << one_line_text(stage) << "', sequence_order='" << sequenceOrder << "', operation='"
        << one_line_text(operation) << "', exec_cmd='" << one_line_text(execCmd) << "', m_arch='"
        << one_line_text(arch) << "'";
    return out.str();
}

bool Action_ExecCmd::execute() {
    const std::string description = describe();
    Log::stream(3, true) << " Execute bootstrapper action: " << utf8::one_line_text(execCmd);
    Timer timer;
    timer.start();
    std::ostringstream output;
    // Only exit code 0 counts as success; the captured output goes into the completion log line.
    const int code = exec::run_command(execCmd, true, false, &output, nullptr);
    Log::stream(2, true) << "Bootstrapper has finished action (exec time: " << timer.elapsed()
                         << " sec.): " << description << ", output: " << output.str();
    return code == 0;
}

boost::shared_ptr<Action> Action_ExecCmd::clone() const {
    return boost::make_shared<Action_ExecCmd>(*this);
}

// Replaces every non-overlapping occurrence from left to right, e.g. "a%X%b%X%" with "%X%"→"/opt"
// gives "a/optb/opt". Searching resumes after the match in the old text, so inserted text is never
// rescanned. An empty pattern returns early, since it would match at the same position forever.
void Action_ExecCmd::replaceInCommand(const std::string& from, const std::string& to) {
    if (from.empty())
        return;
    std::string result;
    std::string::size_type start = 0;
    std::string::size_type found;
    while ((found = execCmd.find(from, start)) != std::string::npos) {
        result.append(execCmd, start, found - start);
        result += to;
        start = found + from.size();
    }
    result.append(execCmd, start, std::string::npos);
    execCmd = result;
}

void loadActions(const tinybind::Element& element, const std::string& parentName, actions_t& actions) {
    for (tinybind::ChildIterator it(element, "action"), end; it != end; ++it) {
        const tinybind::Element child = *it;
        auto action = boost::make_shared<Action_ExecCmd>();
        action->parentName = parentName;
        action->sequence = child.requiredAttribute("sequence");
        tinybind::readAttribute(action->stage, child.get(), "stage");
        std::string order;
        // The value is parsed as a long and narrowed to int32_t; a parse error gets the action's
        // context added and is rethrown.
        if (tinybind::readAttribute(order, child.get(), "sequence-order")) {
            try {
                action->sequenceOrder = static_cast<int32_t>(util::to_long(order));
            } catch (error& e) {
                e.addLine(1, 1, 1, 3) << "Wrong sequence-order '" << utf8::one_line_text(order)
                                      << "' of a bootstrapper action of " << utf8::one_line_text(parentName);
                throw;
            }
        }
        tinybind::readAttribute(action->operation, child.get(), "operation");
        const char* critical = child.get()->Attribute("critical");
        // Critical unless the attribute is exactly "false": a missing attribute, "False" or "0"
        // all leave it critical.
        action->critical = !(critical && std::string(critical) == "false");
        action->execCmd = child.requiredAttribute("exec-cmd");
        tinybind::readAttribute(action->arch, child.get(), "arch");
        Log::stream(3, true) << " add action sequence: " << utf8::one_line_text(action->sequence)
                             << ", sequence_order:" << action->sequenceOrder
                             << ", operation:" << utf8::one_line_text(action->operation)
                             << ", stage:" << utf8::one_line_text(action->stage)
                             << ", exec_cmd: " << utf8::one_line_text(action->execCmd);
        actions.push_back(action);
    }
}

bool SequenceMatch::matches(const Action& action) const {
    return action.sequence == sequence && action.stage == stage && action.operation == operation;
}

namespace {

void appendMatching(const actions_t& actions, const SequenceMatch& match, action_refs_t& result) {
    for (const boost::shared_ptr<Action>& action : actions)
        if (match.matches(*action))
            result.push_back(action.get());
}

// Collects the component-specific actions during the walk and marks the products whose build-specific
// actions follow: 2 when a component of the product will be installed, 1 when components only go.
class SequenceGetter : public ComponentManager::Visitor {
public:
    SequenceGetter(SequenceMatch& match, action_refs_t& result) : match(match), result(result) {}

    void visit(const comp_ptr_t& component) override {
        addComponentActions(*component);
        // operator[] creates a 0 entry for every visited product; 2 is never lowered, so removal
        // then install and install then removal both end at 2.
        int& mark = products[component->getProductId()];
        if (component->willBeInstalled())
            mark = 2;
        else if (component->isMarkedForRemove() && mark != 2)
            mark = 1;
    }

    // Product id to mark; 0 for products that contribute nothing.
    std::map<std::string, int> products;

private:
    void addComponentActions(const AiComponent& component) {
        if (component.requestMode == REQ_REMOVE)
            return;
        // Components requested for removal contribute nothing; the others only when requested for
        // install, or when installed with upgraded packages.
        if (component.requestMode != REQ_INSTALL && !(component.isInstalled() && component.packagesUpgraded))
            return;
        if (component.bootstrapperActions.empty())
            return;
        // match is the caller's object, so this overwrite persists; getActionsSequence sets
        // operation again for each product.
        match.operation = operationInstall;
        Log::stream(3, true) << utf8::one_line_text(component.name) << ": get component specific actions for "
                             << match.sequence << "/" << match.stage << "/" << match.operation;
        appendMatching(component.bootstrapperActions, match, result);
    }

    SequenceMatch& match;
    action_refs_t& result;
};

bool runActions(const action_refs_t& actions) {
    // A failing non-critical action is ignored; the first failing critical one stops the run, and
    // later actions do not execute.
    for (Action* action : actions)
        if (!action->execute() && action->critical)
            return false;
    return true;
}

bool collectAndRun(ComponentManager* components, SequenceMatch& match) {
    action_refs_t actions;
    getActionsSequence(components, match, actions);
    return runActions(actions);
}

} // namespace

void getActionsSequence(ComponentManager* components, SequenceMatch& match, action_refs_t& result) {
    checked_pointer<ComponentManager> tree(components);
    // Sorting starts at this call's first appended entry, so hasActions' second call keeps its
    // commit actions after the execute ones.
    const size_t first = result.size();
    SequenceGetter getter(match, result);
    tree->accept(getter);
    for (const auto& product : getter.products) {
        if (product.second == 0)
            continue;
        match.operation = product.second == 2 ? operationInstall : operationRemove;
        Log::stream(3, true) << utf8::one_line_text(product.first) << ": get build specific actions for "
                             << match.sequence << "/" << match.stage << "/" << match.operation;
        // Without a base component the product's build actions are skipped.
        const comp_ptr_t base = tree->getBaseComponent(product.first);
        if (base)
            appendMatching(base->build->_bootstrapper_actions, match, result);
    }
    // The sort is stable, so at equal sequenceOrder component actions stay ahead of build actions,
    // each in walk order.
    std::stable_sort(result.begin() + static_cast<std::ptrdiff_t>(first), result.end(),
                     [](const Action* a, const Action* b) { return a->sequenceOrder < b->sequenceOrder; });
}

bool performActions(ComponentManager* components, const std::string& sequence) {
    SequenceMatch match{sequence, stageExecute, ""};
    const bool succeeded = collectAndRun(components, match);
    match.stage = succeeded ? stageCommit : stageRollback;
    // The commit or rollback result is ignored; only the execute stage decides the return value.
    collectAndRun(components, match);
    return succeeded;
}

bool performPkgsFailureActions(ComponentManager* components) {
    SequenceMatch match{sequencePkgs, stageRollback, ""};
    return collectAndRun(components, match);
}

bool hasActions(ComponentManager* components, const std::string& sequence) {
    action_refs_t actions;
    // Only the execute and commit stages count; rollback-only actions make this false.
    for (const std::string& stage : {stageExecute, stageCommit}) {
        SequenceMatch match{sequence, stage, ""};
        getActionsSequence(components, match, actions);
    }
    return !actions.empty();
}

} // namespace Bootstrapper
