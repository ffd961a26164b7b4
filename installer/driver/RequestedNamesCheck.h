#pragma once

class ComponentManager;
class Options;
class ParamManager;

namespace driver {

// Refuses, with a user error, components, settings and an installation type that the command line
// names for a product and that the loaded builds of that product do not have; the error names the
// unknown names and the valid ones. Runs once the component tree is built, before anything on the
// system changes.
void checkRequestedNames(const Options& options, ComponentManager& components, ParamManager& settings);

} // namespace driver
