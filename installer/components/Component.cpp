/*
 * Builds a component from a one-line text of name and description, and tells a component's package
 * format by the type of its first package.
 */
#include "installer/components/Component.h"

#include "common/packages/DebPackage.h"
#include "common/packages/RPMPackage.h"
#include "common/runtime/Messages.h"
#include "common/runtime/error.h"
#include "common/runtime/utf8.h"

Component::Component() = default;

// Splits at the first space: "core Core files" gives name "core" and description "Core files". A
// null, empty or space-led text leaves the name empty and throws; with no space, or nothing after
// it, the description is built from the name.
Component::Component(const char* text) {
    const std::string whole = text ? text : "";
    const size_t blank = whole.find(' ');
    name = whole.substr(0, blank);
    if (name.empty())
        throw error(1, 1, 1, 1) << Messages().getMessage("err_bad_component");
    if (blank != std::string::npos)
        description = whole.substr(blank + 1);
    if (description.empty())
        description = name + "(no description available";
}

namespace {

// Both format checks judge only the front package, so the first package alone decides; an empty
// package list raises an error instead of answering false.
const Package* firstPackage(const Component& component) {
    if (component.packages.empty())
        throw error(1, 1, 1, 3) << Messages().format("err_empty_comp", utf8::one_line_text(component.name));
    return component.packages.front();
}

} // namespace

bool Component::isRPMBased() const {
    return dynamic_cast<const RPMPackage*>(firstPackage(*this)) != nullptr;
}

bool Component::isDebBased() const {
    return dynamic_cast<const DebPackage*>(firstPackage(*this)) != nullptr;
}
