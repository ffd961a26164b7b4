#pragma once

#include "common/packages/Source.h"

#include <string>

// The packages installed on a Debian system, read through dpkg-query; type 's'. The brief read is
// all there is.
class SourceSysDeb : public Source {
public:
    explicit SourceSysDeb(Repository* repository);
    ~SourceSysDeb() override;

    // Keeps what the brief read finds in a cache file at `path`, which serves later reads while
    // dpkg's database stays as it was (InstalledPackagesCache).
    void useInstalledCache(const std::string& path) { cachePath = path; }
    // Reads every package whose files dpkg has on the system, also one held or selected for removal,
    // rather than those dpkg is to keep installed: what a change left.
    void readEveryPackageOnTheSystem() { everyPackageOnTheSystem = true; }

    // The installed version up to its first '-', or "" when the package is not installed.
    std::string getPkgVersionFromSystemDirectly(const std::string& name);

protected:
    void doGetBrief() override;
    void doGetFull() override;

private:
    std::string cachePath;
    bool everyPackageOnTheSystem = false;
};
