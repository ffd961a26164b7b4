/*
 * For each build of each selected release, prints the operating system vendor and version
 * right-aligned in 15 columns, then the last path part of the build's description file; XML output
 * is refused before anything is written.
 */
#include "installer/driver/OSListReporter.h"

#include "common/runtime/Messages.h"
#include "common/runtime/error.h"
#include "common/runtime/utf8.h"
#include "installer/catalogue/Build.h"
#include "installer/catalogue/BuildManager.h"
#include "installer/catalogue/Release.h"
#include "installer/settings/Options.h"

#include <iomanip>

OSListReporter::OSListReporter(BuildManager* catalogue) : Reporter(ok, ""), catalogue(catalogue) {}

std::ostream& OSListReporter::put(std::ostream& out) const {
    if (Reporter::enableXmlOutput)
        throw error(error::user, 1, 1, 2) << Messages().getMessage("err_src_xmlblist");
    for (const boost::shared_ptr<Release>& release : catalogue->getReleases(true)) {
        if (!release->_selected)
            continue;
        for (const boost::shared_ptr<Build>& build : release->_builds) {
            // With no slash the whole path is kept; for "a/b/c.xml" rfind gives 3, so "c.xml" is
            // printed.
            const std::string::size_type slash = build->_config.rfind('/');
            out << std::right << std::setw(15)
                << utf8::one_line_text(build->_os_vendor + build->_os_version) + ": "
                << utf8::one_line_text(build->_config.substr(slash == std::string::npos ? 0 : slash + 1))
                << "\n";
        }
    }
    out.flush();
    return out;
}
