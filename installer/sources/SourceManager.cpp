/*
 * Builds the run's list of package sources, one group per loaded build, and keeps what build
 * loading records alongside it. addBuildSources first checks every text of the build description
 * that ends up in APT lists, .repo files or package manager command lines. Only then does it
 * append a dist source for the build repository, plus SourceMoxel sources for the updates,
 * third-party and extras repositories whose directories are set. dropBuildSources removes a
 * build's sources by shared pointer identity. APT records are derived from dist sources alone.
 * Template names, port options and the OS template name live in a Bookkeeping struct behind a
 * unique_ptr.
 */
#include "installer/sources/SourceManager.h"

#include "common/runtime/Log.h"
#include "common/runtime/checked_pointer.h"
#include "common/runtime/error.h"
#include "common/runtime/utf8.h"
#include "installer/catalogue/Build.h"
#include "installer/catalogue/Product.h"
#include "installer/catalogue/Release.h"
#include "installer/catalogue/SourceTexts.h"
#include "installer/fetch/FileFetcher.h"
#include "installer/settings/Options.h"
#include "installer/sources/SourceDistMoxel.h"
#include "installer/sources/SourceMoxel.h"
#include "installer/sources/SourceSysMoxelExt.h"

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

#include <algorithm>
#include <cstring>
#include <sstream>

namespace {

const char* const sourceManagerUnit = "installer/SourceManager";

// "port:(name=value,...)" in double quotes, "empty" for no options.
std::string portEntryText(const std::string& port, const SourceManager::options_t& options) {
    // Options are joined with a comma before every option but the first, so {a=1, b=2} prints as
    // a=1,b=2 inside the parentheses.
    std::ostringstream text;
    text << '"' << port << ":(";
    if (options.empty())
        text << "empty";
    for (auto option = options.begin(); option != options.end(); ++option)
        text << (option == options.begin() ? "" : ",") << option->first << "=" << option->second;
    text << ")";
    return text.str();
}

// A line break would add lines of the source's choosing to the package manager's configuration, such as a
// repository of another host that it trusts without signatures.
void requireOneLine(const BuildInfFile& description, const std::string& field, const std::string& value) {
    SourceTexts::requireOneLine(SourceTexts::Owner::build, description.configName, field, value,
                                SourceTexts::Destination::packageManager);
}

// The repository record of the build itself (an empty `element`) or of its element `element`.
void requireRecordTexts(const BuildInfFile& description, const BuildInfFile::repository_t& record,
                        const char* dirField, const std::string& element) {
    const auto field = [&](const std::string& attribute) {
        // The build's own record uses the bare attribute name; an element record passes the name
        // through SourceTexts::attributeOf with the element, e.g. "thirdparty".
        return element.empty() ? attribute : SourceTexts::attributeOf(attribute, element);
    };
    requireOneLine(description, dirField, record.dir);
    requireOneLine(description, field("yum_repo_name"), record.yum_repo_name);
    // The repository id gets the stricter character check, since it is used as a yum repository
    // id.
    SourceManager::requireRepositoryId(description, field("yum_repo_id"), record.yum_repo_id);
}

// The build's texts that its sources write into the APT lists and the .repo files, and that the package
// managers get on their command lines; checked before any source of the build is added.
void requireListTexts(const Build& owner, const BuildInfFile& description) {
    const BuildInfFile::build_t& facts = description.build;
    requireOneLine(description, "apt_source", facts.apt_source);
    requireOneLine(description, "persistent_apt_source", facts.persistent_apt_source);
    requireOneLine(description, "release id", description.product.releaseId);
    requireOneLine(description, "config", description.configName);
    requireOneLine(description, "reference", owner._base_dir);
    requireRecordTexts(description, description.buildRepository, "build_dir", "");
    // Third-party and extras records are checked only when their directory is set, the same
    // condition under which addBuildSources adds their sources.
    if (!description.thirdpartyRepository.dir.empty())
        requireRecordTexts(description, description.thirdpartyRepository, "thirdparty_dir", "thirdparty");
    if (!description.extrasRepository.dir.empty())
        requireRecordTexts(description, description.extrasRepository, "extras_dir", "extras");
}

void applyRecord(SourceMoxel& source, const BuildInfFile::repository_t& record) {
    source.setPersistent(record.persistent);
    source.setYumRepoId(record.yum_repo_id);
    source.setYumRepoName(record.yum_repo_name);
}

} // namespace

// The characters yum and dnf take in a repository id: any other ends the section or leaves it unread, and
// --enablerepo reads ',' and '*' its own way.
void SourceManager::requireRepositoryId(const BuildInfFile& description, const std::string& field,
                                        const std::string& value) {
    // The c != '\0' test is needed because strchr also finds the string's terminating nul, so
    // without it a nul character would pass. An empty value passes, since all_of over an empty
    // range is true.
    const auto allowed = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               (c != '\0' && std::strchr("-_.:", c));
    };
    if (!std::all_of(value.begin(), value.end(), allowed))
        throw SourceTexts::refusedRepositoryId(description.configName, field, value);
}

struct SourceManager::Bookkeeping {
    std::vector<std::string> templateNames;
    port_options_t portOptions;
    std::string osTemplateName;
};

SourceManager::SourceManager(Repository* repository)
    : repository(repository), bookkeeping(std::make_unique<Bookkeeping>()) {}

SourceManager::~SourceManager() = default;

void SourceManager::addBuildSources(FileFetcher* fetcher, const boost::shared_ptr<Build>& build) {
    // The fetcher, the build and its loaded description are all read through checked_pointer
    // before anything is checked or appended.
    const FileFetcher& runFetcher = *checked_pointer<FileFetcher>(fetcher);
    const Build& owner = *checked_pointer<Build>(build.get());
    const BuildInfFile& description = *checked_pointer<BuildInfFile>(owner._build_description.get());
    // Checking comes before the first push_back, so a refused text leaves the source list
    // unchanged.
    requireListTexts(owner, description);

    // The dist source carries the build's GPG check flag and public key.
    auto dist = boost::make_shared<SourceDistMoxel>(repository, runFetcher, build);
    dist->setGpg(owner._gpgcheck, owner._gpg_public_key);
    applyRecord(*dist, description.buildRepository);
    sources.push_back(dist);

    // An updates source is added only when its directory is set and the useMoxelUpdates option is
    // on.
    if (!description.updatesRepository.dir.empty() && Options::instance().useMoxelUpdates)
        sources.push_back(boost::make_shared<SourceMoxel>(repository, runFetcher, build, 'u'));

    if (!description.thirdpartyRepository.dir.empty()) {
        auto thirdparty = boost::make_shared<SourceMoxel>(repository, runFetcher, build, 't');
        applyRecord(*thirdparty, description.thirdpartyRepository);
        sources.push_back(thirdparty);
    }

    if (!description.extrasRepository.dir.empty()) {
        auto extras = boost::make_shared<SourceMoxel>(repository, runFetcher, build, 'x');
        // Extras keep the build's check flag but get no key of their own.
        extras->setGpg(owner._gpgcheck, "");
        applyRecord(*extras, description.extrasRepository);
        sources.push_back(extras);
    }
}

void SourceManager::dropBuildSources(const boost::shared_ptr<Build>& build) {
    // erase returns the next element, so the iterator advances only on kept entries. Sources that
    // are not SourceMoxel, such as the extension source, are always kept.
    for (auto source = sources.begin(); source != sources.end();) {
        const SourceMoxel* moxel = dynamic_cast<const SourceMoxel*>(source->get());
        if (!moxel || moxel->getBuild() != build) {
            ++source;
            continue;
        }
        std::ostringstream name;
        moxel->print(name);
        Log::stream(3, true) << "DEBUG: drop " << name.str();
        source = sources.erase(source);
    }
}

void SourceManager::addExtensionSource(ComponentManager* components) {
    sources.push_back(boost::make_shared<SourceSysMoxelExt>(repository, components));
}

SourceManager::apt_sources_t SourceManager::getAptSources() const {
    apt_sources_t records = collectAptSources();
    // Callers that may legitimately have no records should ask hasAptSources first.
    if (records.empty())
        throw internal_error(sourceManagerUnit, 196);
    return records;
}

bool SourceManager::hasAptSources() const {
    return !collectAptSources().empty();
}

SourceManager::apt_sources_t SourceManager::collectAptSources() const {
    apt_sources_t records;
    for (const boost::shared_ptr<Source>& source : sources) {
        // Only dist sources give records; one build yields up to two, a plain one and a persistent
        // one, in that order.
        const auto dist = boost::dynamic_pointer_cast<const SourceDistMoxel>(source);
        if (!dist)
            continue;
        const boost::shared_ptr<Build> build = dist->getBuild();
        const Build& owner = *checked_pointer<const Build>(build.get());
        const BuildInfFile& description =
            *checked_pointer<const BuildInfFile>(owner._build_description.get());
        const BuildInfFile::build_t& facts = description.build;
        // The product is "" when the build has no parent release or the release has no product.
        const std::string product = owner._parent && owner._parent->prod() ? owner._parent->prod()->_id : "";
        if (!facts.apt_source.empty())
            records.push_back({facts.apt_repository, facts.apt_source, facts.os_release_name, owner._base_dir,
                               false, dist->getGpgCheck(), product});
        if (!facts.persistent_apt_source.empty())
            records.push_back({facts.apt_repository, facts.persistent_apt_source, facts.os_release_name,
                               owner._base_dir, true, dist->getGpgCheck(), product});
    }
    return records;
}

void SourceManager::setPortsArchive(const std::string& path, const std::string& version) {
    // Versions compare as strings, character by character. The first call always stores, because
    // the stored version starts empty. With "2.0" stored, "1.5" is ignored, while "2.0" or "2.1"
    // replaces the path.
    if (!portsArchiveVersion.empty() && portsArchiveVersion > version)
        return;
    portsArchivePath = path;
    portsArchiveVersion = version;
}

void SourceManager::addTemplateName(const std::string& name) {
    std::vector<std::string>& names = bookkeeping->templateNames;
    // Duplicates are dropped and first-seen order is kept.
    if (std::find(names.begin(), names.end(), name) == names.end())
        names.push_back(name);
}

void SourceManager::setOsTemplateName(const std::string& name) {
    std::string& recorded = bookkeeping->osTemplateName;
    // The first non-empty name is fixed; repeating it is accepted, and any other name, including
    // "", raises a repository error.
    if (!recorded.empty() && recorded != name)
        throw error(error::repository, 1, 1, 2) << "OS template name is already defined as " << recorded
                                                << " (try set name " << utf8::one_line_text(name) << ")";
    recorded = name;
}

void SourceManager::mergePortOptions(const port_options_t::value_type& port) {
    auto stored = bookkeeping->portOptions.find(port.first);
    if (stored == bookkeeping->portOptions.end()) {
        bookkeeping->portOptions.insert(port);
        return;
    }
    // Identical options are accepted silently; different ones leave the stored options in place
    // and only log a warning.
    if (stored->second == port.second)
        return;
    Log::stream(1, true) << "Warning: Options for port is differ: "
                         << portEntryText(stored->first, stored->second) << " from previous config and "
                         << portEntryText(port.first, port.second) << " try set now.";
}

const std::vector<std::string>& SourceManager::getTemplateNames() const {
    return bookkeeping->templateNames;
}

const SourceManager::port_options_t& SourceManager::getPortOptions() const {
    return bookkeeping->portOptions;
}

const std::string& SourceManager::getOsTemplateName() const {
    return bookkeeping->osTemplateName;
}
