/*
 * Loads the selected releases and the add-ons that apply to them into the installer's component
 * model. Each visited build has its description fetched and parsed. It then yields AiComponent
 * nodes, packages that are registered with a source, and settings that are passed to the source
 * manager. Releases must be visited before add-ons, because an add-on attaches only to a release
 * seen earlier. commit then builds the groups and publishes nodes to the component manager; the
 * destructor warns if commit never ran.
 */
#include "installer/components/BuildLoader.h"

#include "common/packages/PkgManager.h"
#include "common/packages/Repository.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/Opsys.h"
#include "common/runtime/fileops.h"
#include "common/runtime/tinybind.h"
#include "common/runtime/utf8.h"
#include "common/runtime/util.h"
#include "installer/catalogue/Addon.h"
#include "installer/catalogue/Build.h"
#include "installer/catalogue/Product.h"
#include "installer/catalogue/ProductInf3FileGuard.h"
#include "installer/catalogue/Release.h"
#include "installer/components/AiComponent.h"
#include "installer/components/AiRadioGroup.h"
#include "installer/components/AiSubGroup.h"
#include "installer/components/ComponentManager.h"
#include "installer/components/InstallationType.h"
#include "installer/components/ParamManager.h"
#include "installer/components/PatchLoader.h"
#include "installer/fetch/FileFetcher.h"
#include "installer/settings/FeedbackFlags.h"
#include "installer/settings/Options.h"
#include "installer/sources/SourceConfig.h"
#include "installer/sources/SourceConfigLazyAddon.h"
#include "installer/sources/SourceManager.h"

#include <boost/make_shared.hpp>
#include <boost/tokenizer.hpp>

#include <algorithm>

namespace {

// The sources that loaders make bring packages into the run's repository, which must find them as
// long as it lives; like the packages, they are kept until the process ends.
std::vector<std::unique_ptr<Source>>& keptSources() {
    // The function-local static is created on first use and is destroyed only at process exit.
    static std::vector<std::unique_ptr<Source>> sources;
    return sources;
}

// The returned raw pointer stays valid for the rest of the process because keptSources owns the
// object.
template <class S, class... Args> S* makeKeptSource(Args&&... args) {
    auto source = std::make_unique<S>(std::forward<Args>(args)...);
    S* made = source.get();
    keptSources().push_back(std::move(source));
    return made;
}

// The description's directory with one trailing '/'; "" for a description at the source root, whose
// relative paths need no prefix.
std::string baseDirOf(const std::string& configName) {
    // The result has exactly one trailing slash, so a dirname of "dir" becomes "dir/" and one that
    // already ends in '/' is left unchanged.
    std::string dir = fileops::dirname(configName);
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    return dir;
}

std::vector<BuildInfFile::examine_t> withBaseDir(const std::vector<BuildInfFile::examine_t>& examinations,
                                                 const std::string& baseDir) {
    // The records are copied so that the description's own examinations keep their original base
    // directory.
    std::vector<BuildInfFile::examine_t> copies = examinations;
    for (BuildInfFile::examine_t& examine : copies)
        examine.baseDir = baseDir;
    return copies;
}

// A build without a parent release gets "", which matches what AiComponent::getProductId gives and
// so lets findLoaded compare the two.
std::string productIdOf(const boost::shared_ptr<Build>& build) {
    return build->_parent ? build->_parent->prod()->_id : std::string();
}

// The record's EZ templates, or one name made from the prefix and the component name.
std::vector<std::string> ezTemplatesFor(const BuildInfFile::component_t& record,
                                        const BuildInfFile& description) {
    // Without a configured prefix, a fixed default is used. With prefix "p", component "web"
    // yields "p-web", while "base" yields just "p".
    if (!record.ezTemplates.empty())
        return record.ezTemplates;
    const std::string prefix =
        description.build.ezTemplatePrefix.empty() ? "moxel8" : description.build.ezTemplatePrefix;
    const std::string generated = record.name == "base" ? prefix : prefix + "-" + record.name;
    Log::stream(3, true) << "EZ template name for component " << utf8::one_line_text(record.name)
                         << " was generated: " << utf8::one_line_text(generated);
    return {generated};
}

} // namespace

// ---------------------------------------------------------------------------------------------------------

BuildLoader::ErrLoadRelease::ErrLoadRelease(const error& cause, const boost::weak_ptr<Release>& release)
    : error(cause), release(release) {}

// One config source is made per loader and is shared by release builds and non-lazy add-ons; lazy
// add-ons get their own sources later.
BuildLoader::BuildLoader(Repository* repository, ComponentManager* componentManager, FileFetcher* fetcher,
                         SourceManager* sourceManager, ParamManager* paramManager, PatchLoader* patchLoader,
                         ActionLoader actionLoader,
                         std::vector<boost::shared_ptr<ProductInf3FileGuard>>* fileGuards)
    : repository(repository), componentManager(componentManager), fetcher(fetcher),
      sourceManager(sourceManager), paramManager(paramManager), patchLoader(patchLoader),
      actionLoader(actionLoader), fileGuards(fileGuards),
      configSource(makeKeptSource<SourceConfig>(repository)) {
    Log::stream(3, true) << "DEBUG: BuildLoader::BuildLoader() entry";
}

BuildLoader::~BuildLoader() {
    // committed is set only at the very end of commit, so any load that failed or was abandoned
    // leaves it false.
    if (!committed)
        Log::stream(2, true) << "Warning: BuildLoader finish with unsuccess.";
}

void BuildLoader::leaveRelease(boost::shared_ptr<Release>) {}

void BuildLoader::visitBuild(Build&) {}

void BuildLoader::visitRelease(boost::shared_ptr<Release> release) {
    // Unselected releases are skipped entirely, so add-ons never attach to them.
    if (!release->_selected)
        return;
    try {
        Log::stream(3, true) << "DEBUG: BuildLoader: visit release " << utf8::one_line_text(release->_id);
        // The release is recorded before any step that can fail.
        visitedReleases.push_back(release);

        // The same Opsys value is used both to pick the build and to check it, so the two checks
        // agree.
        const Opsys os;
        const boost::shared_ptr<Build> build = release->SelectBestBuild(os);
        if (!build) {
            Log::stream(1, true) << "unable to find suitable to installation build from release "
                                 << utf8::one_line_text(release->_id);
            throw error(2, 1, 1, 2) << Messages().getMessage("err_rel_notsupp");
        }
        if (!build->isCompatible(os)) {
            Log::stream(1, true) << "This build is not compatible with current OS: Current OS is " << os
                                 << "\n but this build for " << *build;
            throw error(2, 1, 1, 1) << Messages().getMessage("err_build_incomp");
        }
        Log::stream(3, true) << "BuildLoader: load " << *build;

        // The description must be read first, because every field read below comes from it.
        readDescription(build);
        const BuildInfFile& description = *build->_build_description;
        build->_os_release_name = description.build.os_release_name;
        build->_parameters_file = description.product.parametersFile;
        feedbackRequested = description.build.sendFeedback;

        // Only here are installation types added, so installation types come from release builds
        // and never from add-ons.
        loadBuild(build, kind_release, configSource);
        if (release->getUpdateMode() == 1)
            addInstallationTypes(build);
        patchLoader->loadPatches(build);
    } catch (const error& e) {
        throw ErrLoadRelease(e, release);
    } catch (...) {
        Log::stream(3, true) << "DEBUG: BuildLoader: release visit failed (throwing an exception).";
        throw;
    }
}

void BuildLoader::visitAddon(Addon& addon) {
    Log::stream(3, true) << "DEBUG: BuildLoader: visit addon " << utf8::one_line_text(addon._id);

    // The add-on goes to the first visited release it applies to. With no such release it is
    // silently ignored.
    boost::shared_ptr<Release> release;
    for (const boost::shared_ptr<Release>& visited : visitedReleases) {
        if (addon.applicableTo(*visited)) {
            release = visited;
            break;
        }
    }
    if (!release)
        return;

    const boost::shared_ptr<Build> build = addon._builds.getBestBuild(Opsys());
    if (!build) {
        Log::stream(2, true) << "Addon " << utf8::one_line_text(addon._id) << " have no build for current OS";
        return;
    }
    Log::stream(2, true) << "Attach addon " << utf8::one_line_text(addon._id) << " to release " << *release;
    // The parent is set before loading so that the add-on's components report the release's
    // product id, which lets groups in commit find them.
    build->setParent(release);

    try {
        readDescription(build);
        if (addon._lazy) {
            // The map keeps one lazy source per build. Binding a reference to the map entry stores
            // the newly made source for later visits.
            SourceConfigLazyAddon*& lazy = lazySources[build];
            if (!lazy)
                lazy = makeKeptSource<SourceConfigLazyAddon>(repository, boost::weak_ptr<Build>(build));
            loadBuild(build, kind_lazy_addon, lazy);
        } else {
            loadBuild(build, kind_addon, configSource);
        }
    } catch (const error& e) {
        // Add-on failures are reported against the release the add-on was attached to.
        throw ErrLoadRelease(e, release);
    } catch (...) {
        Log::stream(3, true) << "DEBUG: BuildLoader: addon visit failed (throwing an exception).";
        throw;
    }
}

void BuildLoader::readDescription(const boost::shared_ptr<Build>& build) {
    // The guard is stored in fileGuards so it is not released when this call returns. The
    // description is parsed from the guard's local path.
    auto guard = boost::make_shared<ProductInf3FileGuard>(*fetcher, build->_config);
    fileGuards->push_back(guard);
    build->_build_description = boost::make_shared<BuildInfFile>(guard->getLocalPath(), build->_config);
}

// Components and the bootstrapper load first, and their XML failures are turned into repository
// errors. Then the build's settings are handed to the source manager, and finally the
// description's own package lists are registered with the given source.
void BuildLoader::loadBuild(const boost::shared_ptr<Build>& build, build_kind_t kind, SourceConfig* source) {
    BuildInfFile& description = *build->_build_description;
    try {
        loadComponents(build, kind, source);
        loadBootstrapper(build, source);
    } catch (const tinybind::err& failure) {
        // The XML helpers' failures in settings and bootstrapper actions are faults of the description.
        throw error(error::repository, 1, 1, 3)
            << failure.text << ". Error while parse " << utf8::one_line_text(description.configName);
    }

    build->_gpgcheck = description.build.gpgCheck;
    build->_gpg_public_key = description.build.gpgPublicKey;

    // Lazy add-ons bring their packages only through their own lazy source, so they add no build
    // sources here.
    if (kind != kind_lazy_addon)
        sourceManager->addBuildSources(fetcher, build);

    for (const std::string& name : description.preferredPackages)
        PkgManager::preferredPackages().insert(name);
    // Removable package names are collected across all builds, and commit turns them into
    // removers.
    removerNames.insert(description.removablePackages.begin(), description.removablePackages.end());
    for (const std::string& name : description.forceRemovePackages)
        sourceManager->addTemplateName(name);

    const std::vector<std::string>& locations = fetcher->getSources();
    // The parts are joined as given: a first location "L", a config directory "d" and an updates
    // directory "u" give "Ld/u/ports.tgz". With no locations, the path starts at the description's
    // directory.
    const std::string portsArchive = (locations.empty() ? std::string() : locations.front()) +
                                     fileops::dirname(description.configName) + "/" +
                                     description.updatesRepository.dir + "/ports.tgz";
    sourceManager->setPortsArchive(portsArchive, "");
    for (const auto& port : description.portOptions)
        sourceManager->mergePortOptions(port);
    if (!description.build.ezTemplateSuffix.empty())
        sourceManager->setOsTemplateName(description.build.ezTemplateSuffix);
    else
        Log::stream(2, true) << "Warning: ez_template_suffix is NOT defined in  "
                             << utf8::one_line_text(description.configName);

    build->_uninstall_support = description.build.uninstallSupport;

    // Build-level examinations get the description's directory as their base, so relative paths
    // resolve against it.
    const std::vector<BuildInfFile::examine_t> examinations =
        withBaseDir(description.build.examinations, baseDirOf(description.configName));
    build->_examine.insert(build->_examine.end(), examinations.begin(), examinations.end());

    for (const std::vector<Package*>* packages :
         {&description.updatePackages, &description.thirdpartyPackages, &description.extCatalogPackages})
        for (Package* package : *packages)
            source->addPackage(package);
}

// When the description has no bootstrapper element, nothing is set on the build and no packages
// are added.
void BuildLoader::loadBootstrapper(const boost::shared_ptr<Build>& build, SourceConfig* source) {
    const BuildInfFile& description = *build->_build_description;
    if (!description.build.bootstrapper.element)
        return;
    std::vector<boost::shared_ptr<Bootstrapper::Action>> actions;
    actionLoader(tinybind::Element(description.build.bootstrapper.element.get()), build->_parent->_id,
                 actions);
    build->setBootstrapper(description.build.bootstrapper.packages, actions);
    for (Package* package : description.build.bootstrapper.packages)
        source->addPackage(package);
}

void BuildLoader::loadComponents(const boost::shared_ptr<Build>& build, build_kind_t kind,
                                 SourceConfig* source) {
    BuildInfFile& description = *build->_build_description;
    const std::string& configName = description.configName;
    const std::string baseDir = baseDirOf(configName);

    Log::stream(3, true) << "Load components from build " << utf8::one_line_text(configName);
    Log::stream(3, true) << "Debug: from inf " << description.components.size() << " components";
    for (const boost::shared_ptr<BuildInfFile::component_t>& record : description.components)
        Log::stream(3, true) << "Debug:   " << utf8::one_line_text(record->name);

    // Records are processed in description order, so within one build a later record with an
    // earlier name replaces that earlier node.
    for (const boost::shared_ptr<BuildInfFile::component_t>& recordPointer : description.components) {
        const BuildInfFile::component_t& record = *recordPointer;
        // An include record fails the whole load once its document has been fetched.
        if (record.name == BuildInfFile::includeRecordName) {
            fetcher->getDocument(record.description);
            throw error(1, 1, 1, 3) << "  included components inside .build.inf3 temporary not supported";
        }
        // Only this one component name of this one product is skipped, and only when the flag is
        // set.
        if (skipPagewrightComponent && description.product.id == "moxel" && record.name == "pagewright") {
            Log::stream(3, true) << "Skip component " << utf8::one_line_text(record.name) << " by some hack";
            continue;
        }

        // The earlier match is by name alone, across every build loaded so far, whatever its
        // product.
        auto earlier =
            std::find_if(loadedComponents.begin(), loadedComponents.end(),
                         [&](const loaded_component_t& loaded) { return loaded.node->name == record.name; });
        // For a release build, the earlier node wins and the release's record is skipped. For
        // add-ons, the record goes on and replaces the earlier node below.
        if (earlier != loadedComponents.end() && kind == kind_release) {
            Log::stream(2, true) << "Skip component " << utf8::one_line_text(record.name) << " from "
                                 << utf8::one_line_text(configName)
                                 << " - it has already come from <include> or addon";
            continue;
        }

        // The node is built before the environment check because that check needs the component's
        // own environment.
        auto node = std::make_shared<AiComponent>(build, record.name, record.description, record.environment,
                                                  record.keyPackageSets);
        if (kind == kind_lazy_addon)
            node->lazyAddonBuild = build;

        // An incompatible component is removed from every installation type so no type names a
        // component that does not exist. addInstallationTypes then drops any type left empty.
        if (!node->isEnvironmentCompatible()) {
            Log::stream(2, true) << "Skip component " << utf8::one_line_text(record.name)
                                 << " because incompatible environment";
            for (BuildInfFile::installation_type_t& type : description.installationTypes)
                type.components.erase(
                    std::remove(type.components.begin(), type.components.end(), record.name),
                    type.components.end());
            Log::stream(3, true) << "Removed component " << utf8::one_line_text(record.name)
                                 << " from all installation types";
            continue;
        }

        node->requires = record.requires;
        node->hardwired_with = record.hardwired_with;
        node->conflicts = record.conflicts;
        node->uninstallSupport = record.uninstallSupport;
        // Hidden components are shown when the showHiddenComponents option is set.
        node->hidden = record.hidden && !Options::instance().showHiddenComponents;
        node->showInstalledHidden = record.showInstalledHidden;
        // Without a template suffix, no EZ template names are given to the component.
        if (!description.build.ezTemplateSuffix.empty())
            node->ezTemplates = ezTemplatesFor(record, description);
        node->portOptions = record.portOptions;
        node->packages.assign(record.packages.begin(), record.packages.end());
        node->expackages = record.expackages;
        node->rmpackages = record.rmpackages;
        const std::vector<BuildInfFile::examine_t> examinations = withBaseDir(record.examinations, baseDir);
        node->examinations.insert(node->examinations.end(), examinations.begin(), examinations.end());
        node->classes.insert(record.classes.begin(), record.classes.end());

        // Packages are registered with the source even when this node replaces an earlier one.
        for (Package* package : record.packages)
            source->addPackage(package);
        for (Package* package : record.bootstrapper.packages) {
            node->bootstrapper.push_back(package);
            source->addPackage(package);
        }
        if (record.bootstrapper.element)
            actionLoader(tinybind::Element(record.bootstrapper.element.get()), record.name,
                         node->bootstrapperActions);

        if (record.settingsElement)
            paramManager->loadSettings(node, tinybind::Element(record.settingsElement.get()));

        // The replacement takes the earlier entry's place in the list, so component order and the
        // grouped flag stay where the first load put them.
        if (earlier != loadedComponents.end()) {
            Log::stream(2, true) << "Overwrite component " << utf8::one_line_text(record.name)
                                 << " with component from <include> or addon at "
                                 << utf8::one_line_text(configName);
            // The settings of the node that leaves the tree would outlive it without an owner.
            paramManager->dropSettingsOf(earlier->node);
            earlier->node = node;
        } else {
            loadedComponents.push_back({node, false});
        }
        node->denyImplicitRemoval = record.denyImplicitRemoval;
    }

    Log::stream(3, true) << "Debug: after create AiComponent objects: " << loadedComponents.size()
                         << " components";
    for (const loaded_component_t& loaded : loadedComponents)
        Log::stream(3, true) << "Debug:   " << utf8::one_line_text(loaded.node->name);
    // Recording the build here is what lets commit build its groups later.
    loadedBuilds.push_back(build);
}

// Declared types that are left with components are passed on. A Full type is added unless a
// declared type already carries that name, and a Custom type is always added last.
void BuildLoader::addInstallationTypes(const boost::shared_ptr<Build>& build) {
    const BuildInfFile& description = *build->_build_description;
    bool hasFull = false;
    for (const BuildInfFile::installation_type_t& declared : description.installationTypes) {
        // Components dropped for this system may have emptied the type.
        if (declared.components.empty()) {
            Log::stream(2, true) << "Installation type " << utf8::one_line_text(declared.name)
                                 << " has no components left for this system; dropped";
            continue;
        }
        InstallationType type;
        try {
            // A type may carry several names, and the declared name is split as an escaped list. A
            // malformed name is reported with the description it came from.
            type.names = util::split_escaped_list(declared.name);
        } catch (const boost::escaped_list_error& e) {
            throw error(1, 1, 1, 3) << "Wrong name of installation type '"
                                    << utf8::one_line_text(declared.name) << "' in "
                                    << utf8::one_line_text(description.configName) << ": " << e.what();
        }
        type.description = declared.description;
        type.kind = InstallationType::DECLARED;
        type.components = declared.components;
        if (std::find(type.names.begin(), type.names.end(), "Full") != type.names.end())
            hasFull = true;
        componentManager->addType(build, type);
    }
    if (!hasFull) {
        InstallationType full;
        full.names = {"Full"};
        full.description = "Install all components.";
        full.kind = InstallationType::FULL;
        componentManager->addType(build, full);
    }
    InstallationType custom;
    custom.names = {"Custom"};
    custom.description = "Custom components selection. Recommended only for experienced users.";
    custom.kind = InstallationType::CUSTOM;
    componentManager->addType(build, custom);
}

// Both the name and the product id must match, and the first such entry in load order is returned.
BuildLoader::loaded_component_t* BuildLoader::findLoaded(const std::string& name,
                                                         const std::string& productId) {
    for (loaded_component_t& loaded : loadedComponents)
        if (loaded.node->name == name && loaded.node->getProductId() == productId)
            return &loaded;
    return nullptr;
}

// Radio groups take only direct components, while subgroups also nest further groups recursively.
// Members that cannot be found are logged and skipped. Found members are flagged as grouped so
// that commit does not also list them at the top level.
std::shared_ptr<AiGroup> BuildLoader::makeGroup(const BuildInfFile::group_t& group,
                                                const boost::shared_ptr<Build>& build,
                                                const std::string& productId) {
    if (group.radio) {
        auto radio =
            std::make_shared<AiRadioGroup>(group.name, group.description, build, group.defaultComponent);
        // The flag is set even when no rules are listed. In that case drop_not_allowed_switches
        // removes every alternative except the installed one.
        if (group.hasSwitchRules) {
            radio->hasSwitchRules = true;
            for (const auto& rule : group.switchRules)
                radio->addSwitch(rule.first, rule.second);
        }
        for (const std::string& member : group.components) {
            loaded_component_t* found = findLoaded(member, productId);
            if (!found) {
                Log::stream(3, true) << "components group warning: unable to find specified component "
                                     << utf8::one_line_text(member) << " for group "
                                     << utf8::one_line_text(group.name) << ", ignore";
                continue;
            }
            radio->addChild(found->node);
            found->grouped = true;
        }
        return radio;
    }

    auto sub = std::make_shared<AiSubGroup>(group.name, group.description, build);
    for (const std::string& member : group.components) {
        loaded_component_t* found = findLoaded(member, productId);
        if (!found) {
            Log::stream(3, true) << "Components grouping warning: unable to find component with name "
                                 << utf8::one_line_text(member) << " for group '"
                                 << utf8::one_line_text(group.name) << "'";
            continue;
        }
        sub->children.push_back(found->node);
        found->grouped = true;
    }
    for (const BuildInfFile::group_t& nested : group.groups)
        sub->children.push_back(makeGroup(nested, build, productId));
    return sub;
}

// Groups are built here, after every build has loaded, so add-on components that share the
// release's product id can join the release's groups.
void BuildLoader::commit() {
    Log::stream(3, true) << "DEBUG: BuildLoader::commit() entry";
    for (const boost::shared_ptr<Build>& build : loadedBuilds)
        for (const BuildInfFile::group_t& group : build->_build_description->groups)
            groupNodes.push_back(makeGroup(group, build, productIdOf(build)));

    // Ungrouped components are published first and non-empty groups after them, which sets the
    // order of the component manager's nodes.
    for (const loaded_component_t& loaded : loadedComponents)
        if (!loaded.grouped)
            componentManager->nodes.push_back(loaded.node);
    for (const std::shared_ptr<AiGroup>& group : groupNodes)
        if (!group->isEmpty())
            componentManager->nodes.push_back(group);

    for (const std::string& name : removerNames)
        repository->addRemoverFor(name);

    if (visitedReleases.empty())
        Log::stream(0, true) << "Warning: no any release selected!";
    Log::stream(2, true) << "BuildLoader: " << visitedReleases.size() << " releases processed";

    // feedbackRequested holds the value from the last release visited, because each visit
    // overwrites it.
    setFeedbackRequired(feedbackRequested);
    committed = true;
}
