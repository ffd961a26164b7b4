/*
 * Implements StageActions by forwarding each call. The bootstrapper calls go to Bootstrapper with
 * the component manager, the progress step goes to the global function, and each extension call
 * builds a new ExtensionPackages over the repository. Only references are held, so the component
 * manager and the repository must outlive the object.
 */
#include "installer/engine/RunStageActions.h"

#include "common/runtime/ProgressStep.h"
#include "installer/engine/Bootstrapper.h"
#include "installer/engine/ComponentsExamine.h"
#include "installer/sources/ExtensionPackages.h"

RunStageActions::RunStageActions(ComponentManager& components, Repository& repository)
    : components(components), repository(repository) {}

bool RunStageActions::performActions(const std::string& sequence) {
    return Bootstrapper::performActions(&components, sequence);
}

bool RunStageActions::performPkgsFailureActions() {
    return Bootstrapper::performPkgsFailureActions(&components);
}

// The global qualifier is needed because the member has the same name: without it this method
// would call itself.
void RunStageActions::reportProgressStep(const std::string& step, const std::string& text) {
    ::reportProgressStep(step, text);
}

bool RunStageActions::hasActions(const std::string& sequence) {
    return Bootstrapper::hasActions(&components, sequence);
}

bool RunStageActions::removesExtensions(const cpkgs_t& plan) {
    return ExtensionPackages(&repository).removesAny(plan);
}

void RunStageActions::removeExtensions(const cpkgs_t& plan) {
    ExtensionPackages(&repository).removeAll(plan);
}

void RunStageActions::installExtensions(const cpkgs_t& plan) {
    ExtensionPackages(&repository).installAll(plan);
}
