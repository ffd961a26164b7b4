#pragma once

#include "common/packages/CompactString.h"
#include "common/packages/DeferredFiles.h"
#include "common/packages/Dependency.h"
#include "common/packages/DependencyList.h"
#include "common/packages/PooledString.h"
#include "common/packages/SlotPool.h"
#include "common/packages/Version.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

class Source;
class TiXmlElement;
namespace tinybind {
class Element;
}

// One package the installer knows of: identity, file facts, dependency lists and annotations.
// Packages are made once and referenced by plain pointers for the rest of the run.
class Package : public SlotPooled {
public:
    // 'n' none, 's' installed, 'b' of a build, 'u' of an update source, 't' thirdparty of a build,
    // 'r' resolver priority only, 'e' extension catalogue, 'd' dummy, 'z' to be taken out.
    using type_t = char;
    using dependencies_t = DependencyList;

    Package(const std::string& name, std::unique_ptr<Version> version);
    Package(const std::string& name, const std::string& versionText);
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;
    virtual ~Package();

    // ".rpm" makes an RPMPackage, ".deb" a DebPackage with Debian version rules; the file is not read.
    static std::unique_ptr<Package> createFromFile(const std::string& name, const std::string& versionText,
                                                   const std::string& fileName);
    // A "package" element of a build description or of the extension catalogue ('e').
    static std::unique_ptr<Package> createFromXml(const tinybind::Element& element, type_t type);
    // One record of the package cache text, from the current position of the file to just after
    // its 'X' line; every line read, comments included, adds one to *lineCounter.
    static std::unique_ptr<Package> createFromCache(FILE* file, int* lineCounter);

    // Raises the checked-pointer error when the package has no version.
    virtual const Version& getVersion() const;
    // Whether the dependency matches one of the provides list; the own provide is not tried.
    virtual bool visitProvides(const Dependency* dependency) const;
    // Fills the package from its file; only the package-file classes can.
    virtual void readInfo();
    // A path (leading '/') makes a file entry without mode or digest, anything else a capability.
    virtual dependency_ptr createDependency(const std::string& text) const;

    PooledString getName() const { return name; }
    void setName(const std::string& text) { name = PooledString(text); }
    bool hasVersion() const { return version != nullptr; }
    void setVersion(std::unique_ptr<Version> newVersion);
    type_t getType() const { return type; }
    void setType(type_t newType) { type = newType; }
    PooledString getArch() const { return arch; }
    // An empty text gives "noarch".
    void setArch(const std::string& text);

    int64_t getBuildTime() const { return readFacts().buildTime; }
    void setBuildTime(int64_t seconds) { ownFacts().buildTime = seconds; }
    // Decimal text; other characters raise err_non_digit.
    void setBuildTime(const std::string& text);
    int64_t getInstallTime() const { return readFacts().installTime; }
    void setInstallTime(int64_t seconds) { ownFacts().installTime = seconds; }
    int64_t getSize() const { return size; }
    void setSize(int64_t bytes) { size = bytes; }
    void setSize(const std::string& text);
    // What getMd5() holds: an MD5, or the first half of a SHA-256 that was given in its place.
    enum class DigestKind : unsigned char { md5, sha256 };

    const std::array<unsigned char, 16>& getMd5() const { return readFacts().md5; }
    DigestKind getDigestKind() const { return readFacts().digestKind; }
    // Hexadecimal digest text; empty gives zeros. 64 digits are a SHA-256, of which the first half is kept.
    void setMd5(const std::string& text);
    // Without a file name, one is made from the name and version and kept.
    std::string_view getFileName() const;
    void setFileName(std::string_view text) { fileName = CompactString(text); }

    // The package's own copy of its XML element; raises the checked-pointer error when it has none.
    const TiXmlElement* getXml() const;
    void setXml(const TiXmlElement& element);

    const std::map<std::string, std::string>& getProperties() const;
    // "" when unset.
    std::string getProperty(const std::string& propertyName) const;
    void setProperty(const std::string& propertyName, const std::string& value);

    // Entries by index; empty past the end.
    dependency_ptr getRequire(size_t index) const { return at(requireList, index); }
    // Made entries keep their positions, so only an index past them makes the deferred files.
    dependency_ptr getProvide(size_t index) const {
        return at(index < provideList.size() ? provideList : getProvides(), index);
    }
    dependency_ptr getConflict(size_t index) const { return at(conflictList, index); }
    dependency_ptr getObsolete(size_t index) const { return at(obsoleteList, index); }
    const dependencies_t& getRequires() const { return requireList; }
    // File entries read from a package cache are made on the first call, after the other provides.
    const dependencies_t& getProvides() const;
    const dependencies_t& getConflicts() const { return conflictList; }
    const dependencies_t& getObsoletes() const { return obsoleteList; }

    // Empty texts are ignored, and so are requirements on rpm's own features.
    void addRequire(const std::string& text);
    void addProvide(const std::string& text);
    void addProvide(const dependency_ptr& provide) { provideList.push_back(provide); }
    // File entries of a package cache, encoded by DeferredFiles::encode; they are made when the
    // provides are first asked for.
    void deferFiles(const std::string& records, size_t count) {
        deferredFiles = std::make_unique<DeferredFiles>(records, count);
    }
    // The same, with the keys that DeferredFiles::fileKeyBytes gave for them, read in place from
    // memory that `holder` keeps, with the block of keys the package is part of, if any.
    void deferFiles(std::string_view records, std::string_view keyBytes, std::shared_ptr<const void> holder,
                    const FileOwners::Block* block = nullptr, size_t blockNumber = 0) {
        deferredFiles =
            std::make_unique<DeferredFiles>(records, keyBytes, std::move(holder), block, blockNumber);
    }
    // The deferred file entries while they are not made yet, else null.
    const DeferredFiles* unmadeFiles() const;
    // The provides made so far: without the deferred file entries until getProvides() made them.
    const dependencies_t& getMadeProvides() const { return provideList; }
    // The provides that can match the dependency: a capability never meets a file entry, so only
    // a file dependency makes the deferred files.
    const dependencies_t& getProvidesFor(const Dependency& dependency) const {
        return dependency.getKind() == Dependency::FILE_ENTRY ? getProvides() : provideList;
    }
    // FileOwners::entryKey of every file entry, made or deferred; makes nothing.
    void visitFileKeys(const std::function<void(uint64_t key)>& visit) const;
    // Every file entry, made or deferred, in the order of getProvides(), with the package the entry
    // names as its master; makes nothing.
    void visitFiles(
        const std::function<void(const DeferredFiles::Entry& entry, const Package* master)>& visit) const;
    // The number of file entries, made or deferred.
    size_t countFileEntries() const;
    void addConflict(const std::string& text);
    void addObsolete(const std::string& text);
    // Shares the other package's entries in place of this package's four lists, files included.
    void copyDependencies(const Package& other);
    void removeRequire(size_t index);
    // Gives back the lists' spare room, for packages that are read in bulk and not changed after.
    void trimLists();
    // Whether a resolved provider of one of the requirements belongs to the other package.
    bool requiresPackage(const Package* other) const;
    // The repository link pass that last filled the provider lists of the requirements this
    // package is the master of; 0 for none.
    uint32_t getLinkPass() const { return linkPass; }
    void setLinkPass(uint32_t pass) { linkPass = pass; }
    // Reads the dependency children of the package's own XML element.
    void parseRequires();

    const std::set<std::string>& getClasses() const;
    void addClass(const std::string& className) { ownExtras().classes.insert(className); }

    Source* getSource() const { return source; }
    void setSource(Source* origin) { source = origin; }

    // "name = version", made once so that it can be compared by identity.
    dependency_ptr getSelfProvide() const;

    // name[-version][.arch], on one line (utf8::one_line_text): for the log, listings and errors.
    std::ostream& print(std::ostream& out) const;
    // Replaces every [PROPERTY] placeholder with the property's value; unknown ones stay.
    std::string evaluateString(const std::string& text) const;

protected:
    // Modification time, digest and size of the package file.
    void readFileStat();

private:
    // Fields that packages of builds and catalogues have and the many packages of package lists do not.
    struct Extras {
        std::unique_ptr<TiXmlElement> xml;
        std::map<std::string, std::string> properties;
        std::set<std::string> classes;
    };

    // Facts of a package file, which package lists mostly leave out.
    struct FileFacts : SlotPooled {
        int64_t buildTime = 0;
        int64_t installTime = 0;
        std::array<unsigned char, 16> md5{};
        DigestKind digestKind = DigestKind::md5;
    };

    static dependency_ptr at(const dependencies_t& list, size_t index) {
        return index < list.size() ? list[index] : nullptr;
    }
    FileFacts& ownFacts();
    // Shared zero facts when the package has none.
    const FileFacts& readFacts() const;
    Extras& ownExtras();
    // A shared empty set of extras when the package has none.
    const Extras& readExtras() const;

    PooledString name;
    std::unique_ptr<Version> version;
    type_t type = 'n';
    uint32_t linkPass = 0;
    PooledString arch;
    mutable CompactString fileName;
    int64_t size = 0;
    std::unique_ptr<FileFacts> facts;
    std::unique_ptr<Extras> extras;
    dependencies_t requireList;
    // Grows once from const getProvides(), when the deferred files are made.
    mutable dependencies_t provideList;
    std::unique_ptr<DeferredFiles> deferredFiles;
    dependencies_t conflictList;
    dependencies_t obsoleteList;
    Source* source = nullptr;
    mutable dependency_ptr selfProvide;
};

std::ostream& operator<<(std::ostream& out, const Package& package);

// A dummy package whose first obsoletes entry names the package to take out.
bool isRemoverPackage(const Package* package);

// Keeps the package until the process ends, as every package lives; returns it.
Package* keepForever(std::unique_ptr<Package> package);
