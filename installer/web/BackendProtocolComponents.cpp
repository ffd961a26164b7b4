/*
 * Writes the component tree into the answer and reads the component choices of a request.
 * sendComponents walks the component manager with a ComponentSender. The sender creates a
 * "product" element under "products" for each product it meets, and nests "group" and
 * "alternative_components" elements as the walk enters and leaves groups. It keeps the open groups
 * on a path stack so that each component lands in the innermost one.
 * sendComponentsDependenciesInfo lists a changeset's implicit changes and then the conflicting
 * components found by a second walk of the tree.
 */
#include "installer/web/BackendProtocol.h"

#include "common/runtime/Log.h"
#include "common/runtime/error.h"
#include "common/runtime/tinybind.h"
#include "common/runtime/utf8.h"
#include "common/runtime/util.h"
#include "installer/catalogue/Build.h"
#include "installer/catalogue/Product.h"
#include "installer/catalogue/Release.h"
#include "installer/components/AiRadioGroup.h"
#include "installer/components/AiSubGroup.h"
#include "installer/components/ComponentsChangeset.h"
#include "installer/web/ComponentSender.h"

#include <algorithm>
#include <string>

namespace {

const char* const backendProtocolComponentsUnit = "installer/BackendProtocol";

// Reaches the product through the build's parent; neither pointer is checked here.
const Product& productOf(const Build& build) {
    return *build._parent->prod();
}

// Appends a "component" of the given type for each conflicting component of the tree.
class ConflictingComponentsCollector : public ComponentManager::Visitor {
public:
    ConflictingComponentsCollector(TiXmlElement& info, const ComponentsChangeset& changeset)
        : info(info), changeset(changeset) {}

    // Every component of the tree is visited; only those the changeset reports as conflicting are
    // written, each as type "conflict".
    void visit(const comp_ptr_t& component) override {
        if (changeset.isConflicting(component))
            BackendProtocol::appendComponentElement(info, "conflict", component);
    }

private:
    TiXmlElement& info;
    const ComponentsChangeset& changeset;
};

} // namespace

// "products" is appended at once so productElement can find it. The excluded product ids go into a
// set that is checked for every component.
BackendProtocol::ComponentSender::ComponentSender(TiXmlElement& root, ComponentsChangeset& changeset,
                                                  const std::vector<std::string>& excluded)
    : root(root), changeset(changeset), excludedProducts(excluded.begin(), excluded.end()) {
    tinybind::appendElement(root, "products");
}

void BackendProtocol::ComponentSender::visit(const comp_ptr_t& component) {
    // A component of an excluded product is skipped. Its product element is never created unless
    // something else is written under it.
    if (excludedProducts.count(productOf(*component->build)._id))
        return;
    // A hidden component is listed only when it is installed and flagged to be shown when
    // installed while hidden.
    if (component->hidden && !(component->showInstalledHidden && component->isInstalled()))
        return;
    TiXmlElement* element = tinybind::appendElement(*productElement(*component->build), "component");
    element->SetAttribute("id", component->name);
    element->SetAttribute("action", component->getInstallModeName());
    // Whole 64-bit seconds: a 32-bit value would wrap for builds after January 2038.
    element->SetAttribute("serverbuildtime", std::to_string(component->getServerBuildTime()));
    element->SetAttribute("localbuildtime", std::to_string(component->getLocalBuildTime()));
    element->SetAttribute("serverversion", component->getServerVersion());
    element->SetAttribute("localversion", component->getLocalVersion());
    // The marks come from the changeset the sender was built with, not from the component itself.
    tinybind::setBoolAttribute(*element, "markedForInstall", changeset.isMarkedForInstall(component));
    tinybind::setBoolAttribute(*element, "markedForRemove", changeset.isMarkedForRemove(component, true));
    tinybind::setBoolAttribute(*element, "installed", component->isInstalled());
    tinybind::setBoolAttribute(*element, "uninstall_support", component->uninstallSupport);
    if (component->required)
        element->SetAttribute("required", "true");
    element->SetAttribute("description", component->description);
}

void BackendProtocol::ComponentSender::beginRadioGroup(const std::shared_ptr<AiRadioGroup>& group) {
    // "selected" follows the process-wide marks, whatever changeset the tree is written with.
    TiXmlElement* element = beginGroup("alternative_components", *group);
    tinybind::setBoolAttribute(*element, "selected", group->hasWillBeInstalled());
}

void BackendProtocol::ComponentSender::beginSubGroup(const std::shared_ptr<AiSubGroup>& group) {
    beginGroup("group", *group);
}

// The element is appended under the current innermost group before its own frame is pushed. A
// nested group therefore sits inside its parent, and the components visited until the matching end
// call go inside it.
TiXmlElement* BackendProtocol::ComponentSender::beginGroup(const char* tag, const AiGroup& group) {
    TiXmlElement* element = tinybind::appendElement(*productElement(*group.build), tag);
    element->SetAttribute("name", group.name);
    element->SetAttribute("description", group.description);
    pathStack.emplace_back(tag, group.name);
    return element;
}

// Pops the frame that beginGroup pushed. Begin and end calls must pair up, or later components go
// under the wrong group or the path lookup throws.
void BackendProtocol::ComponentSender::endSubGroup(const std::shared_ptr<AiSubGroup>&) {
    pathStack.pop_back();
}

void BackendProtocol::ComponentSender::endRadioGroup(const std::shared_ptr<AiRadioGroup>&) {
    pathStack.pop_back();
}

// Finds the product's element, or creates it with its "components" list on first use, then
// descends the path stack from the outermost frame, matching each group by tag and name. Example:
// a stack of ("group", "a") then ("alternative_components", "b") returns the "b" element inside
// "a" under the product's "components".
TiXmlElement* BackendProtocol::ComponentSender::productElement(const Build& build) {
    const Product& product = productOf(build);
    TiXmlElement* products = tinybind::findElement(root, "products");
    if (!products)
        throw tinybind::notfound("products", root.Value());
    TiXmlElement* element = tinybind::findElement(*products, "product", "id", product._id);
    if (!element) {
        element = tinybind::appendElement(*products, "product");
        element->SetAttribute("id", product._id);
        element->SetAttribute("name", product._name);
        element->SetAttribute("action", build._parent->getActionName());
        tinybind::setBoolAttribute(*element, "uninstall_support", build._uninstall_support);
        tinybind::appendElement(*element, "components");
    }
    TiXmlElement* parent = element->FirstChildElement("components");
    // "components" is created together with the product element; failing to find it, or a group on
    // the path, is treated as an internal error.
    if (!parent)
        throw internal_error(backendProtocolComponentsUnit, 547);
    for (const auto& frame : pathStack) {
        parent = tinybind::findElement(*parent, frame.first, "name", frame.second);
        if (!parent)
            throw internal_error(backendProtocolComponentsUnit, 555);
    }
    return parent;
}

void BackendProtocol::sendComponents(ComponentManager* components, const std::vector<std::string>& excluded,
                                     ComponentsChangeset* changeset) {
    Log::stream(3, true) << "DEBUG: BackendProtocol::sendComponents: show_prod_ids: "
                         << utf8::quoted_one_line_texts(excluded);
    if (!components)
        throw internal_error(backendProtocolComponentsUnit, 568);
    // A null changeset is resolved to the process-wide one before the walk. The sender writes
    // under the root of the current answer, so reset must have run.
    ComponentSender sender(getRoot(), *ComponentsChangeset::instance(changeset), excluded);
    components->accept(sender);
}

std::vector<ComponentSelection> BackendProtocol::parseComponentSelection(const tinybind::Element& request) {
    std::vector<ComponentSelection> selections;
    const tinybind::Element products = request.child("products");
    // Each product element gives one selection, even when it lists no components.
    for (tinybind::ChildIterator product(products, "product"), end; product != end; ++product) {
        ComponentSelection selection;
        selection.productId = (*product).attribute("id");
        const tinybind::Element list = (*product).child("components");
        for (tinybind::ChildIterator component(list, "component"); component != end; ++component) {
            const std::string id = (*component).attribute("id");
            const std::string state = (*component).attribute("state");
            // Only the states "install" and "remove" are taken; any other state, including a
            // missing one, is logged and dropped.
            if (state == "install")
                selection.idsToInstall.push_back(id);
            else if (state == "remove")
                selection.idsToRemove.push_back(id);
            else
                Log::stream(3, true) << "DEBUG: BackendProtocol::parseComponentSelection : ignored state ("
                                     << state << ") of component " << id;
        }
        selections.push_back(std::move(selection));
    }
    return selections;
}

bool BackendProtocol::parseConfirmReinstallOldPatch(const tinybind::Element& request, bool& confirm) {
    tinybind::Element answer = request;
    // findChild moves the element onto its "reinstall_old_patch" child. When there is none, false
    // is returned and confirm is left as the caller set it.
    answer.findChild("reinstall_old_patch");
    if (!answer)
        return false;
    confirm = util::to_bool(answer.attribute("confirm"));
    return true;
}

void BackendProtocol::sendComponentsDependenciesInfo(ComponentManager* components,
                                                     const ComponentsChangeset& changeset) {
    // The status becomes "warning" before the checks below, so it is already set if the null
    // manager throws.
    setStatus("warning");
    TiXmlElement info("dependencies_info");
    // The changeset keeps its entries by identity; the answer lists them by name so it reads the
    // same on every run.
    std::vector<std::pair<comp_cptr_t, request_mode_t>> entries(changeset.getModeMap().begin(),
                                                                changeset.getModeMap().end());
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.first->getFullName() < b.first->getFullName();
    });
    // Entries the changeset marks explicit are skipped, which leaves only the implicit changes.
    // Entries whose mode is neither install nor remove are also left out.
    for (const auto& entry : entries) {
        if (changeset.isExplicit(entry.first))
            continue;
        if (entry.second == REQ_INSTALL)
            appendComponentElement(info, "install", entry.first);
        else if (entry.second == REQ_REMOVE)
            appendComponentElement(
                info, changeset.isMarkedForRemove(entry.first, true) ? "remove" : "denied-remove",
                entry.first);
    }
    if (!components)
        throw internal_error(backendProtocolComponentsUnit, 1225);
    // The conflicts come after the sorted entries and follow the order of the tree walk.
    ConflictingComponentsCollector collector(info, changeset);
    components->accept(collector);
    // InsertEndChild stores a copy of info, so the local element may go out of scope afterwards.
    getRoot().InsertEndChild(info);
}

void BackendProtocol::appendComponentElement(TiXmlElement& parent, const std::string& type,
                                             const comp_cptr_t& component) {
    // A null component writes nothing rather than an empty element.
    if (!component)
        return;
    TiXmlElement* element = tinybind::appendElement(parent, "component");
    element->SetAttribute("id", component->name);
    element->SetAttribute("description", component->description);
    element->SetAttribute("type", type);
}

void BackendProtocol::sendConfirmReinstallOldPatch(bool needsConfirm) {
    Log::stream(3, true) << "DEBUG : BackendProtocol::sendConfirmReinstallOldPatch : " << needsConfirm;
    // The answer always says whether confirmation is needed, true or false.
    tinybind::setBoolAttribute(*tinybind::appendElement(getRoot(), "reinstall_old_patch"), "needs_confirm",
                               needsConfirm);
}
