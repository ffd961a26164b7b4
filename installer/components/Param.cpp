/*
 * Carries the behaviour every component setting shares. setValue checks the read-only state,
 * records the text, asks the subclass's validate and only then assigns, leaving flags that tell
 * whether the last text was accepted and whether any value is set. A default is stored as written
 * and expanded each time it is read, through the ParamManager instance, which may quote other
 * settings. A thread-local list stops a default that leads back to itself. SubParams keeps nested
 * settings in named branches and is valid only when the branch of its accepted value is.
 */
#include "installer/components/Param.h"

#include "common/runtime/Log.h"
#include "common/runtime/error.h"
#include "common/runtime/utf8.h"
#include "installer/components/AiComponent.h"
#include "installer/components/ParamManager.h"

#include <algorithm>

namespace {

const char* const paramUnit = "installer/Param";

// The settings whose defaults are being expanded on this thread, innermost last. A default that
// quotes a setting already on this list would expand for ever.
thread_local std::vector<const Param*> expanding;

// Pushes the setting on construction and pops it on destruction; the check throws before the push,
// so a refused guard removes nothing. E.g. A's default quotes B and B's quotes A: reading A pushes
// A, B's value pushes B, and A's turn comes again, finds A on the list and raises; unwinding then
// pops B, then A.
class ExpansionGuard {
public:
    explicit ExpansionGuard(const Param* param) {
        if (std::find(expanding.begin(), expanding.end(), param) != expanding.end())
            throw error(error::repository, 1, 1, 3)
                << "The default value of the setting '" << param->id << "' refers to itself";
        expanding.push_back(param);
    }
    ExpansionGuard(const ExpansionGuard&) = delete;
    ExpansionGuard& operator=(const ExpansionGuard&) = delete;
    ~ExpansionGuard() { expanding.pop_back(); }
};

} // namespace

Param::Param(const std::shared_ptr<AiComponent>& component, const std::string& id)
    : id(id), ownerComponents{component} {}

Param::~Param() = default;

// A set value is enough here; SubParams also asks its chosen branch.
bool Param::isValid() const {
    return hasValue();
}

void Param::assign(const std::string& text) {
    acceptedValue = text;
}

void Param::setTexts(const std::string& name, const std::string& description, const std::string& error) {
    displayName = name;
    displayDescription = description;
    errorMessage = error;
}

void Param::setDefault(const std::string& text) {
    defaultValue = text;
    hasDefault = true;
}

std::string Param::getDefault() const {
    if (!hasDefault)
        throw error(error::internal, 1, 1, 3)
            << "Param::getDefault - default value is not set for opton " << utf8::one_line_text(id);
    std::string text = defaultValue;
    // Without a manager the default comes back as written, unexpanded.
    if (ParamManager* manager = ParamManager::instance()) {
        ExpansionGuard guard(this);
        manager->expandDefault(text);
    }
    return text;
}

// Uses the virtual isValid, so a SubParams whose chosen branch is invalid reports its default here
// although acceptedValue holds a value.
std::string Param::getValue() const {
    if (isValid())
        return acceptedValue;
    if (hasDefault)
        return getDefault();
    return std::string();
}

// The read-only check comes first, so a refused change leaves enteredText as it was. A rejected
// text changes only enteredText and lastValueAccepted.
bool Param::setValue(const std::string& text) {
    if (is_readonly())
        throw error(error::internal, 1, 1, 2) << "Param::setValue: try to change read-only param";
    enteredText = text;
    if (!validate(text)) {
        lastValueAccepted = false;
        return false;
    }
    assign(text);
    valueNotSet = false;
    lastValueAccepted = true;
    return true;
}

void Param::refuse(const std::string& text) {
    enteredText = text;
    // Clears the previous rejection's reason, so the error message then shows the setting's own
    // text alone.
    validationDetail.clear();
    lastValueAccepted = false;
}

bool Param::is_readonly() const {
    bool readonly = false;
    // Walks every owner without stopping early. One upgraded or up-to-date owner makes the setting
    // read-only, and the answer is logged on each call.
    for (const std::shared_ptr<AiComponent>& component : ownerComponents) {
        const int status = component->getInstallMode();
        if (status == AiComponent::UPGRADE || status == AiComponent::UP2DATE)
            readonly = true;
    }
    Log::stream(3, true) << "Param::is_readonly: " << utf8::one_line_text(id) << " return "
                         << (readonly ? "true" : "false");
    return readonly;
}

// With no owners the answer is false.
bool Param::hasUnselectedComponent() const {
    for (const std::shared_ptr<AiComponent>& component : ownerComponents)
        if (!component->isMarkedForInstall())
            return true;
    return false;
}

namespace {

// The setting's error text followed by why the validator rejected the text, when it tells.
std::string withValidationDetail(const std::string& errorMessage, const std::string& validationDetail) {
    if (validationDetail.empty())
        return errorMessage;
    // A setting without an error text of its own still says why.
    if (errorMessage.empty())
        return validationDetail;
    // E.g. "Invalid port" and "expected 1 to 10" give "Invalid port - expected 1 to 10".
    return errorMessage + " - " + validationDetail;
}

} // namespace

std::string Param::getErrorMessage() const {
    return withValidationDetail(errorMessage, validationDetail);
}

std::string Param::getShownErrorMessage() const {
    return withValidationDetail(utf8::one_line_text(errorMessage), validationDetail);
}

const std::vector<std::shared_ptr<AiComponent>>& Param::getComponents() const {
    // Callers take front() of this list, so an empty one is refused here.
    if (ownerComponents.empty())
        throw internal_error(paramUnit, 98);
    return ownerComponents;
}

bool SubParams::isValid() const {
    if (valueNotSet)
        return false;
    // A value with no branch of its own has nothing nested to check, so the setting is valid.
    const auto branch = branchMap.find(acceptedValue);
    if (branch == branchMap.end())
        return true;
    for (const param_ptr_t& nested : branch->second)
        if (!nested->isValid())
            return false;
    return true;
}

// Names come in the map's sorted order, not in the order of the description.
std::vector<std::string> SubParams::getBranchNames() const {
    std::vector<std::string> names;
    for (const auto& branch : branchMap)
        names.push_back(branch.first);
    return names;
}

void SubParams::addToBranch(const std::string& branch, const param_ptr_t& param) {
    // operator[] creates the branch when its first setting arrives.
    branchMap[branch].push_back(param);
}

params_t SubParams::getBranch(const std::string& branch) const {
    Log::stream(3, true) << "DEBUG: SubParams::getBranch: br=" << branch << ", param ID "
                         << utf8::one_line_text(id);
    const auto found = branchMap.find(branch);
    if (found == branchMap.end())
        throw internal_error(paramUnit, 192);
    return found->second;
}
