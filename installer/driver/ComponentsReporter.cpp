/*
 * Lists the components of the selected releases, as indented text or as XML, depending on the
 * reporter's XML switch. In text form, TextComponentsReporter visits every component and prints
 * one line each. With show-options, it then runs an OptionsPrinter over the whole parameter tree.
 * The printer prints only the parameters whose first owning component is the one being shown, and
 * it follows the printer's nesting of groups and variant branches. In XML form, each selected
 * release gets its own element. A CompNodeInserter visits all components once for each release and
 * keeps those that belong to it.
 */
#include "installer/driver/ComponentsReporter.h"

#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/error.h"
#include "common/runtime/tinybind.h"
#include "common/runtime/utf8.h"
#include "installer/catalogue/BuildManager.h"
#include "installer/catalogue/Product.h"
#include "installer/catalogue/Release.h"
#include "installer/components/AiComponent.h"
#include "installer/components/ComponentManager.h"
#include "installer/components/ParamBool.h"
#include "installer/components/ParamEnum.h"
#include "installer/components/ParamHidden.h"
#include "installer/components/ParamPassword.h"
#include "installer/patches/MUInstalledDB.h"
#include "installer/settings/Options.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/join.hpp>

#include <tinyxml.h>

namespace {

const char* const componentsReporterUnit = "installer/ComponentsReporter";
const char* const groupId = "__SUBGROUP";

// A yes/no value as the listing shows it.
std::string yesNo(const std::string& value) {
    // Matching ignores case, so "TRUE", "Y" and "yes" all become "yes". A value outside the six
    // accepted words throws internal_error, so a boolean parameter holding anything else stops the
    // listing.
    const std::string word = boost::algorithm::to_lower_copy(value);
    if (word == "true" || word == "yes" || word == "y")
        return "yes";
    if (word == "false" || word == "no" || word == "n")
        return "no";
    throw internal_error(componentsReporterUnit, 82);
}

// Each component with its state; with show-options, its settings below it.
class TextComponentsReporter : public ComponentManager::Visitor {
public:
    TextComponentsReporter(std::ostream& out, ParamManager& params, bool showOptions)
        : out(out), params(params), showOptions(showOptions) {}

    // The name is padded to 18 columns so the state brackets line up, e.g. "  core
    // [install] - …". Both texts are flattened to one line so a multi-line description cannot
    // break the layout.
    void visit(const comp_ptr_t& component) override {
        out << "  " << Reporter::padded(utf8::one_line_text(component->name), 18) << "["
            << component->getInstallModeName() << "] - " << utf8::one_line_text(component->getDescription())
            << "\n";
        if (!showOptions)
            return;
        // The printer walks every parameter of the manager, not just this component's. It filters
        // by ownership itself and counts only what it actually printed.
        ComponentsReporter::OptionsPrinter printer(component, out);
        params.accept(printer, nullptr, false);
        optionsPrinted += printer.printed();
    }

    // Runs after the last component. The "no options" notice goes to the log and is shown only
    // when no component printed a single setting in the whole listing.
    void done() override {
        if (showOptions && optionsPrinted == 0)
            Log::stream(0, true) << Messages().getMessage("comps_no_options");
    }

private:
    std::ostream& out;
    ParamManager& params;
    bool showOptions;
    int optionsPrinted = 0;
};

// Each name becomes its own <dependency id=… type=…/> child, so one component may list several
// dependencies of each type.
void addDependencies(TiXmlElement& list, const std::vector<std::string>& names, const char* type) {
    for (const std::string& name : names) {
        TiXmlElement dependency("dependency");
        dependency.SetAttribute("id", name);
        dependency.SetAttribute("type", type);
        list.InsertEndChild(dependency);
    }
}

// The kernelupdate attribute is always "false". The required attribute appears only when the
// component is required, so readers must treat its absence as not required. Classes are joined
// with commas, e.g. {"a","b"} gives "a,b".
TiXmlElement componentElement(const AiComponent& component) {
    TiXmlElement element("component");
    element.SetAttribute("id", component.name);
    element.SetAttribute("classes", boost::algorithm::join(component.classes, ","));
    element.SetAttribute("action", component.getInstallModeName());
    element.SetAttribute("serverbuildtime", std::to_string(component.getServerBuildTime()));
    element.SetAttribute("localbuildtime", std::to_string(component.getLocalBuildTime()));
    element.SetAttribute("serverversion", component.getServerVersion());
    element.SetAttribute("localversion", component.getLocalVersion());
    element.SetAttribute("kernelupdate", "false");
    if (component.required)
        element.SetAttribute("required", "true");
    tinybind::appendTextElement(element, "description", component.getDescription());
    TiXmlElement dependencies("dependencies");
    addDependencies(dependencies, component.hardwired_with, "hardwired");
    addDependencies(dependencies, component.requires, "required");
    addDependencies(dependencies, component.conflicts, "conflict");
    element.InsertEndChild(dependencies);
    return element;
}

// Fills `components` with the components of one release.
class CompNodeInserter : public ComponentManager::Visitor {
public:
    CompNodeInserter(TiXmlElement& components, const Release& release, bool showOptions)
        : components(components), release(release), showOptions(showOptions) {}

    // Every component of the manager reaches every inserter, one per release. Components with no
    // release, or with another release's id, are skipped here.
    void visit(const comp_ptr_t& component) override {
        const boost::shared_ptr<Release> owner = component->getRelease();
        if (!owner || owner->_id != release._id)
            return;
        if (showOptions)
            throw error(error::internal, 1, 1, 3)
                << "ComponentsReporter: --show-options with --enable-xml-output is not implemented.";
        components.InsertEndChild(componentElement(*component));
    }

private:
    TiXmlElement& components;
    const Release& release;
    bool showOptions;
};

} // namespace

ComponentsReporter::ComponentsReporter(Repository* repository, BuildManager* catalogue,
                                       ComponentManager* components, ParamManager* params)
    : Reporter(ok, ""), repository(repository), catalogue(catalogue), components(components), params(params) {
}

// One switch on Reporter decides the format for the whole output; the two paths share nothing
// else.
std::ostream& ComponentsReporter::put(std::ostream& out) const {
    if (Reporter::enableXmlOutput)
        putXml(out);
    else
        putText(out);
    return out;
}

void ComponentsReporter::putText(std::ostream& out) const {
    TextComponentsReporter reporter(out, *params, Options::instance().showOptions);
    components->accept(reporter);
    out.flush();
}

void ComponentsReporter::putXml(std::ostream& out) const {
    const bool showOptions = Options::instance().showOptions;
    TiXmlElement releases("releases");
    // Releases that are not selected are left out entirely. The component manager is traversed
    // once per remaining release, so the cost grows with releases times components.
    for (const boost::shared_ptr<Release>& release : catalogue->getReleases(true)) {
        if (!release->_selected)
            continue;
        const std::string version = release->_version.getVersionWithEpoch();
        TiXmlElement element("release");
        element.SetAttribute("id", release->_id);
        element.SetAttribute("version", version);
        // The patch is looked up by product id and by the same epoch-qualified version string
        // written to the version attribute. The attribute is absent when no patch record exists.
        if (const MUInstalledDB::PatchRecord* patch =
                MUInstalledDB::instance().lastPatch(release->prod()->_id, version))
            element.SetAttribute("installed_patch", patch->version.toString());
        tinybind::appendTextElement(element, "description", release->_name);
        TiXmlElement list("components");
        CompNodeInserter inserter(list, *release, showOptions);
        components->accept(inserter);
        element.InsertEndChild(list);
        releases.InsertEndChild(element);
    }
    printXml(out, &releases);
}

ComponentsReporter::OptionsPrinter::OptionsPrinter(const std::shared_ptr<AiComponent>& component,
                                                   std::ostream& out)
    : component(component), out(out) {}

// The value of inside is refreshed on every visit, including group and hidden parameters.
// beginBranch and endBranch rely on the value left by the parameter whose branch they open or
// close.
void ComponentsReporter::OptionsPrinter::visit(const param_ptr_t& param) {
    inside = param->getComponents().front() == component;
    // Group parameters and hidden parameters get no "Option:" line, but their branches can still
    // print headings and indent their children.
    if (!inside || param->id == groupId || dynamic_cast<const ParamHidden*>(param.get()))
        return;
    out << margin() << "Option: " << utf8::one_line_text(param->id) << " - "
        << utf8::one_line_text(param->displayName) << "\n";
    if (const auto* choice = dynamic_cast<const ParamEnum*>(param.get()))
        for (const auto& entry : choice->choiceList)
            out << margin() << "  " << utf8::one_line_text(entry.first) << " - "
                << utf8::one_line_text(entry.second) << "\n";
    printValue(*param);
    ++count;
}

// The current value wins over the default, and a parameter with neither prints no value line. Only
// printed options count, since count is raised after this call in visit.
void ComponentsReporter::OptionsPrinter::printValue(const Param& param) {
    std::string word, value;
    if (param.isValid()) {
        word = "Current: ";
        value = param.acceptedValue;
    } else if (param.hasDefault) {
        word = "Default: ";
        value = param.getDefault();
    } else {
        return;
    }
    // Booleans are normalised through yesNo. Passwords become one star per byte of the stored
    // value, e.g. "secret" prints "******".
    if (dynamic_cast<const ParamBool*>(&param))
        value = yesNo(value);
    else if (dynamic_cast<const ParamPassword*>(&param))
        value = std::string(value.size(), '*');
    out << margin() << "  " << word << utf8::one_line_text(value) << "\n";
}

// Nothing opens, and indentation stays put, for branches of another component's parameters. A
// boolean's branch is always labelled "yes", whatever branch name is passed.
void ComponentsReporter::OptionsPrinter::beginBranch(const param_ptr_t& param, const std::string& branch) {
    if (!inside)
        return;
    if (param->id == groupId)
        // A group has no name of its own: its heading is its description.
        out << margin() << "=== " << utf8::one_line_text(param->displayDescription) << " ===\n";
    else
        out << margin() << "For variant '"
            << (dynamic_cast<const ParamBool*>(param.get()) ? "yes" : utf8::one_line_text(branch))
            << "' following sub-options available:\n";
    indent += 2;
}

// Undoes the two-space step of the matching beginBranch under the same inside condition, so the
// margin returns to its previous depth.
void ComponentsReporter::OptionsPrinter::endBranch(const param_ptr_t& /*param*/,
                                                   const std::string& /*branch*/) {
    if (inside)
        indent -= 2;
}
