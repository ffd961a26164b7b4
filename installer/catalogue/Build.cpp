/*
 * Describes one OS build of a release or add-on: printing it for logs, matching its OS against a
 * target, and tracking which release owns it. setParent can move an add-on build under a release
 * without adding it to that release's build list. belongsToParentRelease detects this by comparing
 * pointers. Bootstrapper packages accumulate over calls, while the actions are replaced each time.
 */
#include "installer/catalogue/Build.h"

#include "common/runtime/Log.h"
#include "common/runtime/Opsys.h"
#include "common/runtime/utf8.h"
#include "installer/catalogue/Release.h"

Build::Build(const boost::shared_ptr<Release>& parent, const std::string& os_name,
             const std::string& os_vendor, const std::string& os_version, const std::string& os_arch,
             const std::string& os_release_name, const std::string& environment, const std::string& config,
             const std::string& deprecated)
    : _os_name(os_name), _os_vendor(os_vendor), _os_version(os_version), _os_arch(os_arch),
      _os_release_name(os_release_name), _environment(environment), _config(config),
      _deprecated(deprecated == "true"), _parent(parent) {}

void Build::print(std::ostream& out) const {
    out << "build for " << utf8::one_line_text(_os_name) << " " << utf8::one_line_text(_os_vendor) << " "
        << utf8::one_line_text(_os_version) << " " << utf8::one_line_text(_os_arch);
    if (!_environment.empty())
        out << " under " << utf8::one_line_text(_environment);
    if (!_config.empty())
        out << " (" << utf8::one_line_text(_config) << ")";
}

bool Build::isCompatible(const Opsys& os) const {
    // Builds a temporary Opsys from the stored fields and matches it with false as the second
    // argument. An empty environment goes through to the match as it is.
    return Opsys(_os_name, _os_vendor, _os_version, _os_arch, _environment).matches(os, false);
}

bool Build::belongsToParentRelease() const {
    // Compares identity, not equality: another Build with the same OS fields does not count.
    // _parent must already be set.
    for (const boost::shared_ptr<Build>& build : _parent->_builds)
        if (build.get() == this)
            return true;
    return false;
}

void Build::setParent(const boost::shared_ptr<Release>& release) {
    // Only a change of parent is logged; the first assignment to an empty parent is silent.
    if (_parent)
        Log::stream(3, true) << "DEBUG: Build (addon?) " << *this << " change parent from " << *_parent
                             << " to " << *release;
    _parent = release;
}

void Build::setBootstrapper(const std::vector<Package*>& packages,
                            const std::vector<boost::shared_ptr<Bootstrapper::Action>>& actions) {
    // Packages from earlier calls stay in front, so repeated calls grow the list in call order.
    _bootstrapper_packages.insert(_bootstrapper_packages.end(), packages.begin(), packages.end());
    _bootstrapper_actions = actions;
}

std::ostream& operator<<(std::ostream& out, const Build& build) {
    build.print(out);
    return out;
}
