/*
 * Records the installer version a catalogue file demands in one process-wide InstallerDemand and
 * compares it with the running program's version. check() is called on a catalogue root before
 * that file is read further. A mismatch raises NeedSelfUpgrade, so the self-upgrade can run
 * another installer with the recorded directory, name and checksum.
 */
#include "installer/catalogue/InstallerDemand.h"

#include "common/packages/Version.h"
#include "common/runtime/Log.h"
#include "common/runtime/ProgramInfo.h"
#include "installer/settings/Options.h"

#include <tinyxml.h>

namespace {

std::string attributeOr(const TiXmlElement& element, const char* name, const std::string& fallback) {
    const char* value = element.Attribute(name);
    // An attribute that is present but empty counts as missing, so the fallback is returned for
    // both.
    return value && *value ? std::string(value) : fallback;
}

} // namespace

InstallerDemand& InstallerDemand::current() {
    static InstallerDemand demand;
    return demand;
}

void InstallerDemand::check(const TiXmlElement& description) {
    Log::stream(3, true) << "DEBUG: InstallerDemand::check entry";
    const TiXmlElement* required = description.FirstChildElement("exact_required_dizadizezeroz");
    if (!required)
        return;
    InstallerDemand& wanted = current();
    wanted.version = attributeOr(*required, "version", "");
    // An empty version clears only `version`; the other fields keep whatever an earlier demand
    // stored in them.
    if (wanted.version.empty())
        return;
    wanted.binaryDirectory = attributeOr(*required, "binary_directory", "Moxel_Installer");
    wanted.binaryName = attributeOr(*required, "binary_name", "");
    wanted.md5 = attributeOr(*required, "md5", "");

    const Version own(program_info::version);
    const Version needed(wanted.version);
    const std::string line = std::string("Current dizadizezeroz version '") + program_info::version +
                             "', required = '" + wanted.version;
    Log::stream(3, true) << line << "'";
    // Versions are compared as Version objects, not as strings. With --disable-self-upgrade the
    // mismatch is only logged, and current() still holds the demand.
    if (!(own == needed)) {
        if (!Options::instance().disableSelfUpgrade)
            throw NeedSelfUpgrade();
        Log::stream(1, true) << line << "', but won't upgrade self due --disable-self-upgrade";
    }
    Log::stream(3, true) << "DEBUG: InstallerDemand::check out";
}
