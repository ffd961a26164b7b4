/*
 * Builds packages from a package file name, an XML package element or one record of package cache
 * text, and keeps their seldom-used fields (file facts, XML, properties, classes) in out-of-line
 * blocks. Those blocks are made on the first write and read as shared empty ones until then. File
 * entries handed over by deferFiles stay encoded until getProvides, or getProvide past the made
 * entries, makes them. getProvidesFor makes them only for a file dependency; they are then
 * appended once after the other provides. visitFileKeys, visitFiles and countFileEntries cover
 * made and deferred entries alike without making any, and keepForever gives packages an owner that
 * lasts to the end of the process.
 */
#include "common/packages/Package.h"

#include "common/packages/DebPackage.h"
#include "common/packages/DependencyFile.h"
#include "common/packages/DependencyLogical.h"
#include "common/packages/ExtCatalogPackage.h"
#include "common/packages/FileOwners.h"
#include "common/packages/PackageCacheReader.h"
#include "common/packages/RPMPackage.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/checked_pointer.h"
#include "common/runtime/error.h"
#include "common/runtime/fileops.h"
#include "common/runtime/md5rep.h"
#include "common/runtime/tinybind.h"
#include "common/runtime/utf8.h"
#include "common/runtime/util.h"

#include <tinyxml.h>

#include <cstring>

namespace {

// The made file entries of a provides list, in order.
template <class Visit> void forEachMadeFile(const Package::dependencies_t& provides, Visit visit) {
    // Only entries already in the list are seen; deferred file entries not yet made by getProvides
    // are skipped here, so callers handle them separately.
    for (const dependency_ptr& provide : provides)
        if (provide->getKind() == Dependency::FILE_ENTRY)
            visit(static_cast<const DependencyFile&>(*provide));
}

// The FileOwners digest of the entry's directory and base name; visitFileKeys and visitFiles use
// it to key and describe made entries.
uint64_t digestOf(const DependencyFile& file) {
    return FileOwners::digestOf(file.getDir().c_str(), file.getBase().c_str());
}

// The fields a package keeps out of line: made on the first change, read as a shared empty one
// until then.
template <class T> T& madeOnce(std::unique_ptr<T>& held) {
    // The first write allocates the block; every later call returns the same one, so references
    // stay valid while the package lives.
    if (!held)
        held = std::make_unique<T>();
    return *held;
}

template <class T> const T& heldOrEmpty(const std::unique_ptr<T>& held) {
    // One shared default per type, handed out only as a const reference, so readers of a package
    // without the block never allocate.
    static const T none;
    return held ? *held : none;
}

bool endsWith(const std::string& text, const char* suffix) {
    // A text shorter than the suffix is false; for example "a.rpm" with ".rpm" compares the last
    // four characters.
    size_t length = strlen(suffix);
    return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

// The value of a required attribute of a package element.
std::string packageAttribute(const TiXmlElement* element, const char* attribute) {
    std::string value;
    // Only a missing attribute is an error: it is logged, then err_bad_pkgtag is raised; a present
    // but empty value is returned as "".
    if (!tinybind::readAttribute(value, element, attribute)) {
        Log::stream(1, true) << "No '" << attribute << "' attribute for tag 'package'";
        throw error(error::repository, 1, 1, 3) << Messages().getMessage("err_bad_pkgtag");
    }
    return value;
}

} // namespace

Package::Package(const std::string& name, std::unique_ptr<Version> version)
    : name(name), version(std::move(version)) {}

Package::Package(const std::string& name, const std::string& versionText)
    : Package(name, std::make_unique<Version>(versionText)) {}

Package::~Package() = default;

std::unique_ptr<Package> Package::createFromFile(const std::string& name, const std::string& versionText,
                                                 const std::string& fileName) {
    std::unique_ptr<Package> package;
    // Only the suffix decides the class, so "x.rpm.deb" makes a DebPackage; any other name, the
    // empty one included, raises an error, and the file itself is never opened.
    if (endsWith(fileName, ".rpm"))
        package = std::make_unique<RPMPackage>(name, versionText);
    else if (endsWith(fileName, ".deb"))
        package = std::make_unique<DebPackage>(name, versionText);
    else
        throw error(0, 0, 0, 0) << "Unable to create package object from file " << fileName;
    package->setFileName(fileName);
    return package;
}

std::unique_ptr<Package> Package::createFromXml(const tinybind::Element& element, type_t type) {
    const TiXmlElement* e = element.get();
    // A null element raises tinybind::err before any attribute is read.
    if (!e)
        throw tinybind::err{0, "no element pointer"};
    // All four are required even when empty, so "file" must be present for 'e' packages too.
    std::string name = packageAttribute(e, "name");
    std::string file = packageAttribute(e, "file");
    std::string versionText = packageAttribute(e, "version");
    std::string release = packageAttribute(e, "release");
    // For example version "1.2" with release "3" gives "1.2-3"; an empty release leaves the
    // version as it is.
    if (!release.empty())
        versionText += "-" + release;

    std::unique_ptr<Package> package;
    // Catalogue packages keep a copy of the element and read their dependencies from its children;
    // every other type is classed by the file suffix, so an empty file attribute raises there.
    if (type == 'e') {
        package = std::make_unique<ExtCatalogPackage>(name, versionText);
        package->setXml(*e);
        package->parseRequires();
    } else {
        package = createFromFile(name, versionText, file);
    }
    package->setArch(packageAttribute(e, "arch"));
    // Digest, build time and size are required only for packages that name a file.
    if (!file.empty()) {
        package->setMd5(packageAttribute(e, "md5"));
        package->setBuildTime(packageAttribute(e, "buildtime"));
        package->setSize(packageAttribute(e, "size"));
    }
    package->setType(type);

    std::string classList;
    // Splits at every comma: "a,b" gives "a" then "b" (the last substr takes the rest), "a,,b"
    // adds an empty class, and duplicates collapse in the set.
    if (tinybind::readAttribute(classList, e, "classes")) {
        size_t start = 0;
        for (;;) {
            size_t comma = classList.find(',', start);
            package->addClass(classList.substr(start, comma - start));
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
    return package;
}

std::unique_ptr<Package> Package::createFromCache(FILE* file, int* lineCounter) {
    return PackageCacheReader(file, lineCounter).readRecord();
}

const Version& Package::getVersion() const {
    return *checked_pointer<const Version>(version.get());
}

bool Package::visitProvides(const Dependency* dependency) const {
    // getProvidesFor keeps a capability from making the deferred file entries; only a file
    // dependency makes them.
    for (const dependency_ptr& provide : getProvidesFor(*dependency))
        if (dependency->matches(provide.get()))
            return true;
    return false;
}

void Package::readInfo() {
    throw error(0, 1, 1, 3) << Messages().getMessage("err_basepkg_noread");
}

dependency_ptr Package::createDependency(const std::string& text) const {
    // The empty text is not a path and becomes a capability; a path gets mode 0 and no digest.
    if (!text.empty() && text[0] == '/')
        return DependencyFile::create(text, 0, "", this);
    return DependencyLogical::create(text, this);
}

void Package::readFileStat() {
    const std::string path(getFileName());
    setInstallTime(fileops::last_write_time(path));
    std::string digest = util::md5_file_string(path);
    // A failed digest raises after the install time was already set; the digest and size stay
    // unchanged.
    if (digest.empty())
        throw error(error::internal, 1, 1, 3) << "Unable to get MD5 checksum of " << path << " file.";
    setMd5(digest);
    size = static_cast<int64_t>(fileops::file_size(path));
    // A zero size, an empty file included, is only logged, not raised.
    if (size == 0)
        Log::stream(0, true) << "ERROR: Can't get size for " << path;
}

void Package::setVersion(std::unique_ptr<Version> newVersion) {
    version = std::move(newVersion);
}

void Package::setArch(const std::string& text) {
    arch = PooledString(text.empty() ? "noarch" : text);
}

void Package::setBuildTime(const std::string& text) {
    setBuildTime(util::to_long(text));
}

void Package::setSize(const std::string& text) {
    size = util::to_long(text);
}

void Package::setMd5(const std::string& text) {
    unsigned char digest[16];
    DependencyFile::parseMd5(text, digest);
    FileFacts& facts = ownFacts();
    std::copy(std::begin(digest), std::end(digest), facts.md5.begin());
    // Any length other than 64 digits is taken as MD5.
    facts.digestKind = text.size() == 64 ? DigestKind::sha256 : DigestKind::md5;
}

std::string_view Package::getFileName() const {
    // The made name is stored, so a later setVersion does not change it; for example "foo" with
    // version "1.0" gives "foo-1.0" (with the epoch when getVersionWithEpoch adds one).
    if (fileName.empty())
        fileName = CompactString(std::string(name.c_str()) + "-" +
                                 (version ? version->getVersionWithEpoch() : "(no version)"));
    return fileName.view();
}

Package::FileFacts& Package::ownFacts() {
    return madeOnce(facts);
}

const Package::FileFacts& Package::readFacts() const {
    return heldOrEmpty(facts);
}

Package::Extras& Package::ownExtras() {
    return madeOnce(extras);
}

const Package::Extras& Package::readExtras() const {
    return heldOrEmpty(extras);
}

const TiXmlElement* Package::getXml() const {
    return checked_pointer<const TiXmlElement>(readExtras().xml.get()).get();
}

void Package::setXml(const TiXmlElement& element) {
    ownExtras().xml = std::make_unique<TiXmlElement>(element);
}

const std::map<std::string, std::string>& Package::getProperties() const {
    return readExtras().properties;
}

std::string Package::getProperty(const std::string& propertyName) const {
    const auto& properties = getProperties();
    auto found = properties.find(propertyName);
    // An unset property and one set to "" look the same here.
    return found == properties.end() ? "" : found->second;
}

void Package::setProperty(const std::string& propertyName, const std::string& value) {
    ownExtras().properties[propertyName] = value;
}

const std::set<std::string>& Package::getClasses() const {
    return readExtras().classes;
}

void Package::addRequire(const std::string& text) {
    // Ignored requirements are dropped before a dependency is created, so they never reach the
    // list.
    if (text.empty() || isIgnoredRequirement(text))
        return;
    requireList.push_back(createDependency(text));
}

void Package::addProvide(const std::string& text) {
    if (!text.empty())
        provideList.push_back(createDependency(text));
}

void Package::addConflict(const std::string& text) {
    if (!text.empty())
        conflictList.push_back(createDependency(text));
}

void Package::addObsolete(const std::string& text) {
    if (!text.empty())
        obsoleteList.push_back(createDependency(text));
}

const Package::dependencies_t& Package::getProvides() const {
    // makeOnce guards the building, so the deferred entries are appended once, after the provides
    // already in the list, whose positions therefore stay put.
    if (unmadeFiles())
        deferredFiles->makeOnce([this] {
            deferredFiles->visit([this](const DeferredFiles::Entry& entry) {
                provideList.push_back(
                    DependencyFile::create(entry.path, entry.mode, entry.md5, entry.link, this));
            });
        });
    return provideList;
}

void Package::visitFileKeys(const std::function<void(uint64_t key)>& visit) const {
    // Deferred entries come first with their stored keys, then made ones keyed from digest and
    // mode; visitFiles uses the opposite order.
    if (const DeferredFiles* unmade = unmadeFiles())
        for (size_t i = 0; i < unmade->size(); ++i)
            visit(unmade->fileKey(i));
    forEachMadeFile(provideList, [&visit](const DependencyFile& file) {
        visit(FileOwners::entryKey(digestOf(file), file.getMode()));
    });
}

void Package::visitFiles(
    const std::function<void(const DeferredFiles::Entry& entry, const Package* master)>& visit) const {
    forEachMadeFile(provideList, [&visit](const DependencyFile& file) {
        const std::string path = file.getName();
        const DeferredFiles::Entry entry{path, file.getMode(), digestOf(file),
                                         file.getMd5() ? file.getMd5()->bytes : nullptr,
                                         file.getLink().c_str()};
        // A made entry reports its own master, which differs from this package after
        // copyDependencies; deferred entries always report this package.
        visit(entry, file.getMaster());
    });
    if (const DeferredFiles* unmade = unmadeFiles())
        unmade->visit([this, &visit](const DeferredFiles::Entry& entry) { visit(entry, this); });
}

size_t Package::countFileEntries() const {
    // Made and deferred entries are disjoint while the deferred ones are unmade, so the two counts
    // add without overlap.
    size_t count = unmadeFiles() ? unmadeFiles()->size() : 0;
    forEachMadeFile(provideList, [&count](const DependencyFile&) { ++count; });
    return count;
}

const DeferredFiles* Package::unmadeFiles() const {
    // Once the entries are made they live in provideList, so null sends callers there alone.
    return deferredFiles && !deferredFiles->made() ? deferredFiles.get() : nullptr;
}

void Package::copyDependencies(const Package& other) {
    requireList = other.requireList;
    // getProvides makes the other package's deferred files first, so the copy is complete;
    // dropping our own deferred entries keeps them from being appended on top.
    provideList = other.getProvides();
    deferredFiles.reset();
    conflictList = other.conflictList;
    obsoleteList = other.obsoleteList;
}

void Package::trimLists() {
    requireList.shrink_to_fit();
    provideList.shrink_to_fit();
    conflictList.shrink_to_fit();
    obsoleteList.shrink_to_fit();
}

void Package::removeRequire(size_t index) {
    requireList.erase(index);
}

bool Package::requiresPackage(const Package* other) const {
    // A requirement whose provider slot is empty is skipped.
    for (const dependency_ptr& require : requireList)
        for (size_t i = 0; i < require->getProviderCount(); ++i) {
            dependency_ptr provider = require->getProvider(i);
            if (provider && provider->getMaster() == other)
                return true;
        }
    return false;
}

void Package::parseRequires() {
    const TiXmlElement* xml = readExtras().xml.get();
    // Only packages that were given an XML element can parse; others raise an internal error.
    if (!xml)
        throw internal_error("common/Package", 573);
    Log::stream(3, true) << "debug: Package::parseRequires " << name << " filename " << fileName.c_str();
    bool hasActions = false;
    for (const TiXmlElement* child = xml->FirstChildElement(); child; child = child->NextSiblingElement()) {
        const TiXmlText* textNode = tinybind::firstTextChild(child);
        // A child without text gives "", which the add methods ignore.
        std::string text = textNode ? textNode->Value() : "";
        const std::string& tag = child->ValueStr();
        if (tag == "requires")
            addRequire(text);
        else if (tag == "provides")
            addProvide(text);
        else if (tag == "conflicts")
            addConflict(text);
        else if (tag == "obsoletes")
            addObsolete(text);
        else if (tag == "actions")
            hasActions = true;
    }
    // Tests the stored file name, not getFileName, so a name made from name and version does not
    // count.
    if (!fileName.empty() || hasActions) {
        dependency_ptr self = getSelfProvide();
        provideList.push_back(self);
        Log::stream(3, true) << "debug: Package " << name << "::parseRequires: add self provides " << *self;
    }
}

dependency_ptr Package::getSelfProvide() const {
    // Made once and kept, so every caller gets the same dependency object and can compare it by
    // identity.
    if (!selfProvide)
        selfProvide = createDependency(std::string(name.c_str()) + " = " + getVersion().toString());
    return selfProvide;
}

std::ostream& Package::print(std::ostream& out) const {
    out << utf8::one_line_text(name.str());
    if (version)
        out << "-" << *version;
    if (!arch.empty())
        out << "." << utf8::one_line_text(arch.str());
    return out;
}

// For example with property A = "1", "v[A].[A]" becomes "v1.1"; an unknown name stays, and the
// search goes on from its ']'.
std::string Package::evaluateString(const std::string& text) const {
    std::string result = text;
    size_t position = 0;
    for (;;) {
        size_t open = result.find('[', position);
        if (open == std::string::npos)
            break;
        size_t close = result.find(']', open + 1);
        // An unclosed '[' ends the expansion and leaves the rest as it is.
        if (close == std::string::npos)
            break;
        std::string propertyName = result.substr(open + 1, close - open - 1);
        auto found = getProperties().find(propertyName);
        if (found == getProperties().end()) {
            Log::stream(3, true) << "debug: Package::evaluateString: undefined property " << propertyName
                                 << " in expression " << text;
            // Continuing from the ']' keeps the unknown placeholder and avoids finding its '['
            // again.
            position = close;
            continue;
        }
        const std::string& value = found->second;
        result.replace(open, close - open + 1, value);
        // A value is not expanded again, but may complete a placeholder with the text after it.
        if (!value.empty())
            position = open + value.size() - 1;
        else
            position = open == 0 ? 0 : open - 1;
    }
    return result;
}

std::ostream& operator<<(std::ostream& out, const Package& package) {
    return package.print(out);
}

bool isRemoverPackage(const Package* package) {
    // A dummy package without any obsoletes entry is not a remover.
    return package->getType() == 'd' && package->getObsolete(0) != nullptr;
}

Package* keepForever(std::unique_ptr<Package> package) {
    // Reachable to the end, so that leak checkers see them kept on purpose.
    static std::vector<std::unique_ptr<Package>>* kept = new std::vector<std::unique_ptr<Package>>;
    kept->push_back(std::move(package));
    return kept->back().get();
}
