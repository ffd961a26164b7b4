#pragma once

#include "installer/engine/LastingFileBackup.h"
#include "installer/engine/PersistentAptList.h"
#include "installer/engine/SystemSpecificConfigurator.h"

#include <map>
#include <set>
#include <string>
#include <vector>

class ComponentManager;
class Opsys;
class Repository;
class SourceManager;

// apt for one run: the products' source lines in a temporary list file and, for persistent
// repositories, in a lasting one; the repositories' keys; the i386 architecture on x86_64; the
// package index; the check that the system's own sources serve this release; candidate versions.
class DebianAPTConfigurator : public SystemSpecificConfigurator {
public:
    static const char* const sourcesList;
    static const char* const sourcesListBackup;
    static const char* const listDirectory;
    static const char* const temporaryList;
    static const char* const persistentList;
    // apt-key's key ring and apt-key's own copy of its previous state.
    static const char* const keyRing;
    static const char* const keyRingCopy;

    // `source` is the installation source location as the user gave it.
    DebianAPTConfigurator(const std::string& source, ComponentManager& components, SourceManager& sources,
                          Repository& repository);
    ~DebianAPTConfigurator() override;

    void reconfigureSources() override;
    void prepareAvailablePackagesList(names_iterator first, names_iterator last) override;
    std::shared_ptr<Installer> createInstaller(ComponentManager& components, StageActions& stages) override;
    // apt picks the candidate versions itself.
    bool settlesVersions() const override { return true; }

    // One "deb" line for a source text of a build description; the repository word is not used.
    std::string getSourceLine(const std::string& aptRepository, const std::string& sourceText,
                              const std::string& baseDir) const;

    // What the release lines of "apt-cache policy" output say about `system`: whether one of them
    // serves it, the sections they name, and whether a CD or DVD is among the sources.
    struct PolicyReleases {
        bool compatible = false;
        bool cdrom = false;
        std::set<std::string> sections;
    };
    static PolicyReleases readPolicyReleases(const std::string& output, const Opsys& system);

    // apt's options that give up a connection or transfer as the downloader's limits give up an
    // attempt, and retry without a pause, each followed by a blank.
    static std::string networkLimits();

    // Whether a source apt reads serves a release that the pattern names (its archive, codename or
    // version), as apt-get's -t and APT::Default-Release, which apt refuses otherwise, take it.
    static bool sourcesServeRelease(const std::string& pattern);

    // Before a package transaction: what an interrupted dpkg left unfinished, packages unpacked or half
    // configured or its own journal, is finished by dpkg, which apt requires. Raises err_debinstall when
    // dpkg fails.
    void finishInterruptedPackages();

    // False when a product repository is unsigned or signature checks are switched off.
    bool allReposSigned = true;
    // The system's apt sources name a CD or DVD.
    bool cdromInSources = false;

protected:
    const Package* doGetAvailablePackage(const std::string& name) override;
    void doConfigureSystem() override;
    void doPrepare() override {}
    void doCleanup() override;
    void doFinalize() override;

private:
    void setProxyEnvironment();
    void configureSources();
    void restoreSourcesList();
    void presavePersistent();
    void importGpgKeys();
    static bool isArchitectureRegistered(const std::string& architecture);
    void registerArchitecture(const std::string& architecture);
    static void unregisterArchitecture(const std::string& architecture);
    // What a run that installs nothing takes back: the i386 architecture it registered, and the lists
    // apt fetched of the product repositories that were not there before.
    void dropAddedArchitecture();
    void removeFetchedProductLists();
    void updatePackageIndex();
    void checkSourceForCurrentRelease();
    void commitPersistent();
    void rollbackPersistent();

    // The source lines of the run, persistent ones apart with their products; unsigned sources are
    // marked trusted.
    void collectSourceLines(std::vector<std::string>& temporary,
                            std::vector<PersistentAptList::ProductLine>& persistent);
    // The run's products' lines in the lasting list are replaced by `persistent`; other products' lines
    // stay. The file is not touched when the run neither has nor drops a line of it.
    void writePersistentList(const std::vector<PersistentAptList::ProductLine>& persistent);
    // Raises when a product repository could not be fetched, though apt-get counts that a warning.
    void checkProductFetches(const std::string& output) const;

    std::string source;
    SourceManager& sources;
    Repository& repository;
    bool apt_conf_d_used = false;
    LastingFileBackup persistentListBackup;
    // The products whose APT sources this run has seen, and the persistent lines they gave: a product
    // whose sources were dropped since, as when it is removed, keeps no line.
    std::set<std::string> runProducts;
    std::vector<PersistentAptList::ProductLine> runPersistentLines;
    // Both halves of apt-key's key ring, backed up before the first import.
    LastingFileBackup keyRingBackup;
    LastingFileBackup keyRingCopyBackup;
    struct ProductUri {
        std::string uri;
        bool trusted;
    };
    // The apt URIs of the product lines written last.
    std::vector<ProductUri> productUris;
    bool architectureAdded = false;
    // The files of apt's lists before the run fetched its own.
    std::set<std::string> listsBefore;
    // Null: asked for, no candidate.
    std::map<std::string, const Package*> availableCache;
};
