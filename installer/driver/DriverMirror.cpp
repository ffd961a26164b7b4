/*
 * Mirrors a remote source into options.target. It rejects a local path, lets the source's
 * catalogue visit a Mirror that shares the catalogue's fetcher, and then runs the mirror's update.
 */
#include "common/runtime/Messages.h"
#include "common/runtime/error.h"
#include "installer/catalogue/BuildManager.h"
#include "installer/driver/Driver.h"
#include "installer/driver/ReportError.h"
#include "installer/fetch/FileFetcher.h"
#include "installer/settings/Options.h"
#include "installer/settings/SourceUrl.h"
#include "installer/sources/Mirror.h"

namespace driver {

void runMirror(const Options& options) {
    const std::string& source = options.source.str();
    // Recorded before the check, so even the refusal of a local path is reported with its source.
    ReportError::set_source_url(source);
    if (isLocalPath(source))
        throw error(error::user, 1, 1, 2) << Messages().getMessage("err_mirr_src");
    FileFetcher fetcher(source, options.target);
    BuildManager catalogue(fetcher, locationBaseName(source));
    Mirror mirror(fetcher, options.mirrorOs);
    // The catalogue visits the mirror before update runs.
    catalogue.accept(mirror);
    mirror.update();
}

} // namespace driver
