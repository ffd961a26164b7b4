#include "installer/driver/RequestedNamesCheck.h"

#include "common/runtime/Messages.h"
#include "common/runtime/error.h"
#include "installer/components/AiComponent.h"
#include "installer/components/AiRadioGroup.h"
#include "installer/components/ComponentManager.h"
#include "installer/components/InstTypes.h"
#include "installer/components/Param.h"
#include "installer/components/ParamGroup.h"
#include "installer/components/ParamManager.h"
#include "installer/settings/Options.h"

#include <boost/algorithm/string/join.hpp>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace driver {

namespace {

using names_t = std::set<std::string>;

// The names a request may give per product: its components and radio groups.
class ComponentNames : public ComponentManager::Visitor {
public:
    void visit(const comp_ptr_t& component) override {
        names[component->getProductId()].insert(component->name);
    }
    void beginRadioGroup(const std::shared_ptr<AiRadioGroup>& group) override {
        names[group->getProductId()].insert(group->name);
    }

    std::map<std::string, names_t> names;
};

// Every setting id per product, nested ones of every branch included.
class SettingNames : public ParamManager::Visitor {
public:
    void visit(const param_ptr_t& param) override {
        if (!std::dynamic_pointer_cast<ParamGroup>(param))
            names[param->getComponents().front()->getProductId()].insert(param->id);
    }

    std::map<std::string, names_t> names;
};

std::string joined(const names_t& names) {
    return boost::algorithm::join(names, ", ");
}

// A line for a product with unknown names: what is unknown, then what is valid.
void addUnknown(std::string& lines, const std::string& product, const std::vector<std::string>& requested,
                const names_t& valid, const char* unknownKey, const char* validKey, const char* noneKey) {
    names_t unknown;
    for (const std::string& name : requested)
        if (!valid.count(name))
            unknown.insert(name);
    if (unknown.empty())
        return;
    Messages messages;
    lines += (lines.empty() ? "" : "\n") + messages.format(unknownKey, product, joined(unknown)) +
             (valid.empty() ? messages.getMessage(noneKey) : messages.format(validKey, joined(valid)));
}

// A line when the product's installation types do not know the requested one: the type's option, the
// value given, then the names it takes. A product without types (one installed already) is left to
// the selection, which refuses any type for it.
void addUnknownType(std::string& lines, const Options& options, const InstTypes& types,
                    const std::string& product, const ProductRequest& request) {
    const InstTypes::products_t::const_iterator entry = types.findProduct(product);
    if (request.mode != ProductRequest::installation_type || entry == types.products.end() ||
        entry->findType(request.installationType))
        return;
    std::vector<std::string> valid;
    for (const InstallationType& type : entry->types)
        valid.push_back(type.names.front());
    Messages messages;
    const char* option = options.commandWord.empty() ? "installation-type" : "preset";
    lines += (lines.empty() ? "" : "\n") +
             messages.format("err_param_invalid", option, request.installationType) + " : " +
             messages.format("param_enum_choices", boost::algorithm::join(valid, ", "));
}

} // namespace

void checkRequestedNames(const Options& options, ComponentManager& components, ParamManager& settings) {
    ComponentNames componentNames;
    components.accept(componentNames);
    SettingNames settingNames;
    settings.accept(settingNames, nullptr, false);

    std::string lines;
    for (const auto& request : options.productRequests) {
        std::vector<std::string> requested = request.second.installComponents;
        requested.insert(requested.end(), request.second.removeComponents.begin(),
                         request.second.removeComponents.end());
        addUnknown(lines, request.first, requested, componentNames.names[request.first],
                   "err_comps_not_found_in_prod", "valid_components_in_prod", "no_components_in_prod");
        addUnknownType(lines, options, components, request.first, request.second);
    }
    for (const auto& product : options.commandLineSettings)
        addUnknown(lines, product.first, product.second, settingNames.names[product.first],
                   "settings_not_found_in_prod", "valid_settings_in_prod", "no_settings_in_prod");
    if (!lines.empty())
        throw error(error::user, 1, 1, 2) << lines;
}

} // namespace driver
