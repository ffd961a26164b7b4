#pragma once

#include <string>

class TiXmlElement;

// The installer version that the last catalogue file with a demand asked for, which the self-upgrade
// then fetches and switches to.
class InstallerDemand {
public:
    // Thrown by the catalogue readers when another installer version must read the catalogue.
    class NeedSelfUpgrade {};

    // Empty when no catalogue file demanded a version.
    std::string version;
    std::string binaryDirectory;
    // Empty: the default binary name of this system.
    std::string binaryName;
    std::string md5;

    static InstallerDemand& current();
    // Reads `exact_required_dizadizezeroz` of a catalogue file's root into current(); raises
    // NeedSelfUpgrade when it names another version than this installer's, unless self-upgrade is
    // disabled.
    static void check(const TiXmlElement& description);
};
