/*
 * Detects the host's kernel name, distribution vendor and version, machine architecture and
 * container environment, and compares such descriptions. opsys_detect reads /etc/lsb-release,
 * falls back to a distribution release file, checks /proc for a container, takes the name and
 * architecture from uname, and then lets each non-empty static override replace its field. The
 * first default-constructed Opsys runs detection and stores the result behind a process-wide
 * pointer that later ones share, until forgetServer clears it. matches compares vendor and name
 * exactly, versions by family rules, and lets i586 and i686 systems accept builds for older x86
 * architectures.
 */
#include "common/runtime/Opsys.h"

#include "common/runtime/Log.h"
#include "common/runtime/fileops.h"
#include "common/runtime/util.h"

#include <regex>

#include <sys/utsname.h>

#include <ostream>

// Overrides take effect only in a detection that runs after they are set, so set them before the
// first default Opsys or call forgetServer afterwards.
std::string Opsys::override_name;
std::string Opsys::override_vendor;
std::string Opsys::override_version;
std::string Opsys::override_arch;
std::string Opsys::override_environment;

namespace {

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

bool isRedHatVendor(const std::string& vendor) {
    return vendor == "CentOS" || vendor == "RedHat" || vendor == "CloudLinux" || vendor == "VZLinux";
}

// Two values differ unless they are equal, or `lenient` is set and one of them is empty.
bool differ(const std::string& a, const std::string& b, bool lenient) {
    // With lenient, "Debian" against "" does not differ; without it, the same pair differs.
    return a != b && (!lenient || (!a.empty() && !b.empty()));
}

void readLsbRelease(std::string& vendor, std::string& version) {
    std::vector<std::string> lines;
    if (!fileops::read_lines("/etc/lsb-release", lines))
        return;
    // Values keep any quotes they have, so DISTRIB_ID="Ubuntu" yields a vendor that includes the
    // quotes.
    static const std::regex assignment("^(.+)=(.+)$", std::regex::extended);
    std::smatch match;
    for (const std::string& line : lines) {
        if (!std::regex_match(line, match, assignment))
            continue;
        if (match[1] == "DISTRIB_ID")
            vendor = match[2];
        else if (match[1] == "DISTRIB_RELEASE")
            version = match[2];
    }
}

// Only the first file that exists is read, so CloudLinux-release is consulted before
// redhat-release. The vendor is set even when no version can be parsed, and it replaces any vendor
// lsb-release gave.
void readReleaseFile(std::string& vendor, std::string& version) {
    static const struct {
        const char* path;
        const char* vendor;
    } release_files[] = {
        {"/etc/debian_version", "Debian"},
        {"/etc/CloudLinux-release", "CloudLinux"},
        {"/etc/redhat-release", "RedHat"},
    };
    for (const auto& release : release_files) {
        if (!fileops::exists(release.path))
            continue;
        vendor = release.vendor;
        std::vector<std::string> lines;
        fileops::read_lines(release.path, lines);
        const std::string line = lines.empty() ? std::string() : lines.front();

        // "Red Hat Enterprise Linux Server release 7.9 (Maipo)" gives "7.9" and then "el7.9",
        // while "CentOS release 6.5 (Final)" gives "6.5".
        static const std::regex numbered("[^0-9.]* ?([0-9.]+) ?.*", std::regex::extended);
        std::smatch match;
        if (std::regex_match(line, match, numbered)) {
            version = match[1];
            if (contains(line, "Enterprise Server"))
                version = "es" + version;
            else if (contains(line, "Enterprise Linux"))
                version = "el" + version;
        }
        // Rebuilds of Red Hat keep its release file name but name themselves in the first line.
        if (vendor == "RedHat" && contains(line, "CentOS"))
            vendor = "CentOS";
        if (vendor == "RedHat" && contains(line, "CloudLinux"))
            vendor = "CloudLinux";
        if (vendor == "RedHat" && contains(line, "Virtuozzo"))
            vendor = "VZLinux";
        return;
    }
}

// The first envID line of our own status decides; the host itself has envID 0.
bool inContainer() {
    // A missing /proc/vz, an unreadable status file or a missing envID line all count as not in a
    // container. "envID: 0" and "envID: 000" mean the host, and "envID: 101" means a container.
    if (!fileops::is_directory("/proc/vz"))
        return false;
    try {
        std::vector<std::string> lines;
        fileops::read_lines("/proc/self/status", lines);
        static const std::regex env_id("^envID:[[:space:]]*([[:digit:]]+)$", std::regex::extended);
        std::smatch match;
        for (const std::string& line : lines) {
            if (std::regex_match(line, match, env_id))
                return match[1].str().find_first_not_of('0') != std::string::npos;
        }
    } catch (const std::exception&) {
    }
    return false;
}

void applyOverride(std::string& field, const std::string& value) {
    if (!value.empty())
        field = value;
}

} // namespace

Opsys::opsys_rep::opsys_rep(const std::string& name, const std::string& vendor, const std::string& version,
                            const std::string& arch, const std::string& environment)
    : name(name), vendor(vendor), version(version), arch(arch), environment(environment) {}

void Opsys::opsys_rep::print(std::ostream& out) const {
    out << "'" << vendor << "' '" << name << "' '" << version << "' '" << arch << "'";
    if (!environment.empty())
        out << " under " << environment;
}

Opsys::opsys_detect::opsys_detect() {
    readLsbRelease(vendor, version);
    if (vendor.empty() || version.empty())
        readReleaseFile(vendor, version);

    // CloudLinux is never marked as running under vz.
    if (vendor != "CloudLinux" && inContainer())
        environment = "vz";

    utsname system;
    // When uname fails, name and arch stay empty, which lenient matching accepts.
    if (uname(&system) == 0) {
        arch = system.machine;
        name = system.sysname;
    }

    applyOverride(name, override_name);
    applyOverride(vendor, override_vendor);
    applyOverride(version, override_version);
    applyOverride(arch, override_arch);
    applyOverride(environment, override_environment);

    Log::stream(2, true) << "Got OS name " << name << ", vendor " << vendor << ", version " << version
                         << ", arch " << arch << ", environment " << environment;
}

namespace {

// Never destroyed: threads may still ask for it while static objects are torn down at exit.
std::shared_ptr<const Opsys::opsys_rep>& server() {
    static auto* described = new std::shared_ptr<const Opsys::opsys_rep>;
    return *described;
}

} // namespace

Opsys::Opsys() {
    std::shared_ptr<const opsys_rep>& described = server();
    if (!described)
        described = std::make_shared<const opsys_detect>();
    rep = described;
}

// Opsys objects that already exist keep the old description through their own shared pointer.
void Opsys::forgetServer() {
    server().reset();
}

// An explicit description, which never touches the shared detected one.
Opsys::Opsys(const std::string& name, const std::string& vendor, const std::string& version,
             const std::string& arch, const std::string& environment)
    : rep(std::make_shared<const opsys_rep>(name, vendor, version, arch, environment)) {}

bool Opsys::isDebianLike() const {
    return rep->vendor == "Debian" || rep->vendor == "Ubuntu";
}

bool Opsys::isRedHatLike() const {
    return isRedHatVendor(rep->vendor);
}

// Version and arch follow this object's rules and vendor, so a.matches(b) and b.matches(a) can
// disagree.
bool Opsys::matches(const Opsys& system, bool lenient) const {
    if (differ(rep->vendor, system.rep->vendor, lenient))
        return false;
    if (differ(rep->name, system.rep->name, lenient))
        return false;
    if (!versionMatches(system.rep->version, lenient))
        return false;
    return archMatches(system.rep->arch, lenient);
}

// Debian and Red Hat families compare util::major_version of both strings. Microsoft compares the
// text before the first '-', so "10.0-19045" matches "10.0-22000"; without a '-' the whole strings
// are compared.
bool Opsys::versionMatches(const std::string& version, bool lenient) const {
    const std::string& own = rep->version;
    if (own == version || (lenient && (own.empty() || version.empty())))
        return true;
    const std::string& vendor = rep->vendor;
    // Ubuntu releases are compared whole: 18.04 and 18.10 are different systems.
    if (vendor == "Debian" || isRedHatVendor(vendor))
        return util::major_version(own) == util::major_version(version);
    if (vendor == "Microsoft")
        return own.substr(0, own.find('-')) == version.substr(0, version.find('-'));
    return false;
}

// rep->arch is the build and `arch` is the target system. An i686 system accepts i586, i486 and
// i386 builds, an i586 system accepts i486 and i386, and all others need an exact match.
bool Opsys::archMatches(const std::string& arch, bool lenient) const {
    const std::string& build = rep->arch;
    if (build == arch || (lenient && (build.empty() || arch.empty())))
        return true;
    if (arch == "i686")
        return build == "i586" || build == "i486" || build == "i386";
    if (arch == "i586")
        return build == "i486" || build == "i386";
    return false;
}

// Output looks like 'Ubuntu' 'Linux' '18.04' 'x86_64' under vz.
std::ostream& operator<<(std::ostream& out, const Opsys& os) {
    os.print(out);
    return out;
}
