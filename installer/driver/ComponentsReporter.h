/*
 * Declares the reporter that lists the selected releases' components. It holds the nested
 * OptionsPrinter, a parameter visitor that prints one component's settings with their values and
 * nesting. The reporter keeps checked pointers to the catalogue, the component manager and the
 * parameter manager, and reads them when its output is written.
 */
#pragma once

#include "common/runtime/checked_pointer.h"
#include "installer/components/ParamManager.h"
#include "installer/reports/Reporter.h"

#include <memory>

class AiComponent;
class BuildManager;
class ComponentManager;
class Repository;

// The components of the selected releases with their installation state and, with show-options,
// their settings and current or default values.
class ComponentsReporter : public Reporter {
public:
    ComponentsReporter(Repository* repository, BuildManager* catalogue, ComponentManager* components,
                       ParamManager* params);

    std::ostream& put(std::ostream& out) const override;

    // Prints the settings of one component, indented by their nesting.
    class OptionsPrinter : public ParamManager::Visitor {
    public:
        OptionsPrinter(const std::shared_ptr<AiComponent>& component, std::ostream& out);

        void visit(const param_ptr_t& param) override;
        void beginBranch(const param_ptr_t& param, const std::string& branch) override;
        void endBranch(const param_ptr_t& param, const std::string& branch) override;

        int printed() const { return count; }

    private:
        void printValue(const Param& param);
        // Spaces equal to the current depth, placed before every line the printer writes.
        std::string margin() const { return std::string(indent, ' '); }

        std::shared_ptr<AiComponent> component;
        std::ostream& out;
        // Starts at 4 so options sit under the component's two-space line. Each opened branch adds
        // 2 spaces.
        size_t indent = 4;
        // True while the last visited parameter belongs to this component; branch headings and
        // indentation depend on it.
        bool inside = false;
        int count = 0;
    };

private:
    void putText(std::ostream& out) const;
    void putXml(std::ostream& out) const;

    checked_pointer<Repository> repository;
    checked_pointer<BuildManager> catalogue;
    checked_pointer<ComponentManager> components;
    checked_pointer<ParamManager> params;
};
