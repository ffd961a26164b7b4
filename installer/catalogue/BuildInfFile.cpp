/*
 * Parses a build description XML file into the BuildInfFile fields: OS attributes, product and
 * release info, components, installation types, component groups, repositories, external catalogue
 * packages, package lists and build flags. The constructor loads the document and checks the root.
 * It then runs the read steps in a fixed order, which readExtCatalog relies on because it uses
 * product.releaseVersion and the components already read. Every Package created goes into a
 * process-wide pool, so the raw pointers stored here stay valid after the object is destroyed.
 * Helper parse failures become repository errors with the file path appended.
 */
#include "installer/catalogue/BuildInfFile.h"

#include "common/packages/ExtCatalogPackage.h"
#include "common/packages/Package.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/Opsys.h"
#include "common/runtime/error.h"
#include "common/runtime/tinybind.h"
#include "common/runtime/utf8.h"
#include "common/runtime/util.h"
#include "installer/catalogue/InstallerDemand.h"
#include "installer/catalogue/SourceTexts.h"
#include "installer/fetch/ExtCatalog.h"
#include "installer/settings/Options.h"

#include <boost/make_shared.hpp>
#include <boost/tokenizer.hpp>
#include <tinyxml.h>

#include <cstdio>
#include <mutex>

// Name given to the placeholder component records made from include elements; their description
// holds the included config path instead of text.
const char* const BuildInfFile::includeRecordName = "dummy_component_name_for_include";

namespace {

const char* const buildInfFileUnit = "installer/BuildInfFile";

// Packages of build descriptions are referenced by plain pointers from the repository and the
// component tree for the rest of the run, also after the description that named them is gone.
Package* keepForRun(std::unique_ptr<Package> package) {
    // The mutex serialises appends from concurrent callers. Nothing is ever removed from the pool,
    // so every returned pointer lives until static destruction.
    static std::mutex lock;
    static std::vector<std::unique_ptr<Package>> pool;
    std::lock_guard<std::mutex> hold(lock);
    pool.push_back(std::move(package));
    return pool.back().get();
}

Package* createPackage(const TiXmlElement* element, Package::type_t type, int line) {
    // A null result from the factory is reported as an internal error tagged with the caller's
    // line, which the caller passes in as __LINE__.
    std::unique_ptr<Package> package = Package::createFromXml(tinybind::Element(element), type);
    if (!package)
        throw internal_error(buildInfFileUnit, line);
    package->setType(type);
    return keepForRun(std::move(package));
}

// The error of a missing attribute keeps the helpers' text, which says where the element is.
std::string requiredAttribute(const TiXmlElement* element, const char* name) {
    try {
        return tinybind::Element(element).requiredAttribute(name);
    } catch (const tinybind::err& failure) {
        // The thrown error carries two lines: the helper's text first, then the localised message
        // naming the missing attribute.
        error missing(error::repository, 1, 1, 3);
        missing << failure.text;
        missing.addLine(error::repository, 1, 1, 3)
            << Messages().format("err_missing_attr", std::string(name));
        throw missing;
    }
}

std::string optionalAttribute(const TiXmlElement* element, const char* name) {
    std::string value;
    // value starts empty, which is what callers get back when the helper assigns nothing.
    tinybind::readAttribute(value, element, name);
    return value;
}

bool flagAttribute(const TiXmlElement* element, const char* name) {
    const std::string value = optionalAttribute(element, name);
    // Only exactly "yes" or "true" count; "1", "True" or an absent attribute give false.
    return value == "yes" || value == "true";
}

// The components' own switches accept "true" only.
bool trueAttribute(const TiXmlElement* element, const char* name) {
    return optionalAttribute(element, name) == "true";
}

std::string withoutFinalNewline(std::string text) {
    // Drops a single trailing '\n' only: "a\n\n" becomes "a\n".
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// Visits only direct children with the given tag, in document order.
template <typename Visit> void forEachChild(const TiXmlElement* parent, const char* name, Visit visit) {
    for (const TiXmlElement* child = parent->FirstChildElement(name); child;
         child = child->NextSiblingElement(name))
        visit(child);
}

BuildInfFile::examine_t readExamine(const TiXmlElement* element) {
    BuildInfFile::examine_t examine;
    examine.scope = requiredAttribute(element, "scope");
    examine.name = requiredAttribute(element, "name");
    examine.script = requiredAttribute(element, "script");
    examine.launcher = optionalAttribute(element, "launcher");
    examine.options = optionalAttribute(element, "options");
    // scope, name and script must be present or the element fails; always takes "yes" or "true".
    examine.always = flagAttribute(element, "always");
    return examine;
}

BuildInfFile::bootstrapper_t readBootstrapper(const TiXmlElement* element) {
    BuildInfFile::bootstrapper_t bootstrapper;
    // The element is deep-copied so it outlives the TiXmlDocument, which is local to the
    // constructor.
    bootstrapper.element = std::make_shared<const TiXmlElement>(*element);
    forEachChild(element, "package", [&](const TiXmlElement* child) {
        // Bootstrapper packages get type 'b', the same as component packages, and enter the
        // run-long pool.
        Package* package = createPackage(child, 'b', __LINE__);
        bootstrapper.packages.push_back(package);
        Log::stream(3, true) << " add package " << package->getFileName();
    });
    Log::stream(3, true) << bootstrapper.packages.size() << " build packages added from bootstrapper";
    return bootstrapper;
}

std::vector<std::string> readNames(const TiXmlElement* parent, const char* name, bool required) {
    std::vector<std::string> names;
    forEachChild(parent, name, [&](const TiXmlElement* child) {
        // With required set, a child lacking a name throws. Otherwise it adds an empty string
        // instead of being skipped.
        names.push_back(required ? requiredAttribute(child, "name") : optionalAttribute(child, "name"));
    });
    return names;
}

// The names of the "package" children of a section; a build without the section gets a note in the log.
std::vector<std::string> readPackageList(const TiXmlElement* root, const char* section, bool required,
                                         const char* missing) {
    // Only the first section with this tag is read; later repeats are ignored.
    if (const TiXmlElement* element = root->FirstChildElement(section))
        return readNames(element, "package", required);
    Log::stream(1, true) << missing;
    return {};
}

// The first text node of each such child: one component name each.
std::vector<std::string> readComponentNames(const TiXmlElement* parent, const char* name) {
    std::vector<std::string> names;
    forEachChild(parent, name, [&](const TiXmlElement* child) {
        // A child with no text is skipped, so an empty requires element adds nothing.
        if (const TiXmlText* text = tinybind::firstTextChild(child))
            names.push_back(text->Value());
    });
    return names;
}

BuildInfFile::group_t readGroup(const TiXmlElement* element) {
    BuildInfFile::group_t group;
    group.name = optionalAttribute(element, "name");
    group.description = optionalAttribute(element, "description");
    // Any type other than exactly "radio", including none, gives a non-radio group.
    group.radio = optionalAttribute(element, "type") == "radio";
    for (const TiXmlElement* child = element->FirstChildElement(); child;
         child = child->NextSiblingElement()) {
        const std::string tag = child->Value();
        if (tag == "component") {
            // A component without a name raises the helper's error, which the constructor turns
            // into a repository error with the path.
            group.components.push_back(tinybind::Element(child).requiredAttribute("name"));
            // If several components are marked default, the last one wins.
            if (trueAttribute(child, "default"))
                group.defaultComponent = group.components.back();
        } else if (tag == "switch_rules") {
            // Set even when there are no allow children, so an empty switch_rules section differs
            // from an absent one.
            group.hasSwitchRules = true;
            forEachChild(child, "allow", [&](const TiXmlElement* allow) {
                // Missing from or to attributes become empty strings in the rule pair.
                group.switchRules.emplace_back(optionalAttribute(allow, "from"),
                                               optionalAttribute(allow, "to"));
            });
        } else if (tag == "group") {
            // Nested groups are read recursively with the same rules.
            group.groups.push_back(readGroup(child));
        }
    }
    return group;
}

BuildInfFile::repository_t readRepository(const TiXmlElement* element, const char* dirAttribute) {
    BuildInfFile::repository_t repository;
    // Only the directory attribute's name differs per section (build_dir, thirdparty_dir,
    // extras_dir); the other attributes are shared.
    repository.dir = requiredAttribute(element, dirAttribute);
    repository.headers_file = optionalAttribute(element, "headers_file");
    repository.persistent = flagAttribute(element, "persistent_repo");
    repository.yum_repo_id = optionalAttribute(element, "yum_repo_id");
    repository.yum_repo_name = optionalAttribute(element, "yum_repo_name");
    return repository;
}

} // namespace

BuildInfFile::BuildInfFile(const std::string& localPath, const std::string& configName)
    : configName(configName) {
    Messages messages;
    // An empty path is rejected before any load attempt.
    if (localPath.empty())
        throw error(error::repository, 1, 1, 3) << messages.getMessage("err_inf_fname");
    Log::stream(3, true) << "Load and parse component list from " << localPath;

    TiXmlDocument document;
    bool loaded = false;
    try {
        // A load can fail in two ways: the helper throws, or it returns false and the document's
        // own error text explains why.
        loaded = tinybind::loadFile(document, localPath);
    } catch (const tinybind::err& failure) {
        throw error(error::repository, 1, 1, 3)
            << messages.format("err_config_parse", localPath, failure.text);
    }
    if (!loaded)
        throw error(error::repository, 1, 1, 3)
            << messages.format("err_config_parse", localPath, std::string(document.ErrorDesc()));
    const TiXmlElement* root = document.RootElement();
    if (!root)
        throw error(error::repository, 1, 1, 3) << messages.format("err_inf3_root", localPath);

    // The demand check runs before the root name is checked, so its errors come first.
    InstallerDemand::check(*root);
    const std::string rootName = root->Value();
    // Two root names are accepted: build and build_1.
    if (rootName != "build" && rootName != "build_1")
        throw error(error::repository, 1, 1, 3) << messages.format("err_binf3_build", localPath);

    // These two steps run outside the try below, so their errors get no path suffix. readProduct
    // only logs its failures.
    readOsAttributes(root);
    readProduct(root);
    try {
        try {
            // Order matters: readExtCatalog uses product.releaseVersion and the components read by
            // the steps before it.
            readComponents(root);
            readInstallationTypes(root);
            readComponentGroups(root);
            readRepositories(root);
            readExtCatalog(root);
            readPackageLists(root);
            readBuildFlags(root);
        } catch (const tinybind::err& failure) {
            // The helpers' text names the element and its place; it must reach the user as the
            // installer's own error, not as an unexpected exception.
            throw error(error::repository, 1, 1, 3) << failure.text;
        }
    } catch (error& e) {
        // Every installer error from the steps gets the file path appended before being rethrown,
        // including those converted from helper errors just above.
        e << ". Error while parse " << localPath;
        throw;
    }
}

BuildInfFile::~BuildInfFile() = default;

void BuildInfFile::readOsAttributes(const TiXmlElement* root) {
    build.os_name = requiredAttribute(root, "os_name");
    build.os_vendor = requiredAttribute(root, "os_vendor");
    build.os_version = requiredAttribute(root, "os_version");
    build.os_arch = requiredAttribute(root, "os_arch");
    build.environment = requiredAttribute(root, "environment");
    build.os_release_name = optionalAttribute(root, "os_release_name");
    build.ezTemplatePrefix = optionalAttribute(root, "ez-template-prefix");
    build.ezTemplateSuffix = optionalAttribute(root, "ez-template-suffix");
    build.deprecated = optionalAttribute(root, "deprecated");
}

void BuildInfFile::readProduct(const TiXmlElement* root) {
    // The whole product section is optional. Any helper or installer error stops reading it and
    // logs this warning. Fields filled before the failure keep their values.
    const char* const warning =
        "Warning: There is some error during read optional config section 'product': ";
    try {
        const tinybind::Element element = tinybind::Element(root).child("product");
        product.id = element.attribute("id");
        // Each keypackages group adds one names vector, while the upgrade and product codes of all
        // groups are flattened into single lists.
        for (tinybind::ChildIterator group(element, "keypackages"), end; group != end; ++group) {
            std::vector<std::string> names;
            // The default-constructed end from the outer loop also ends every inner child
            // iteration.
            for (tinybind::ChildIterator name(*group, "keypackage"); name != end; ++name)
                names.push_back((*name).text(false));
            product.keyPackages.push_back(names);
            for (tinybind::ChildIterator code(*group, "upgrade_code"); code != end; ++code)
                product.upgradeCodes.push_back((*code).text(false));
            for (tinybind::ChildIterator code(*group, "product_code"); code != end; ++code)
                product.productCodes.push_back((*code).text(false));
        }
        const tinybind::Element release = element.child("release");
        // A failure from here on leaves the remaining release fields as they were.
        product.releaseId = release.attribute("id");
        product.releaseName = release.attribute("name");
        product.releaseCodename = release.attribute("codename");
        product.releaseVersion = release.attribute("version");
        product.upgradeAllowedFrom = release.attribute("upgrade_allowed_from");
        product.parametersFile = release.attribute("parameters_file");
    } catch (const error& e) {
        Log::stream(1, true) << warning << withoutFinalNewline(e.getText());
    } catch (const tinybind::err& e) {
        Log::stream(1, true) << warning << e.text;
    }
}

void BuildInfFile::readComponents(const TiXmlElement* root) {
    // Only component and include children are handled here; other root children are read by later
    // steps.
    for (const TiXmlElement* child = root->FirstChildElement(); child; child = child->NextSiblingElement()) {
        const std::string tag = child->Value();
        if (tag == "component") {
            if (boost::shared_ptr<component_t> component = readComponent(child))
                components.push_back(component);
        } else if (tag == "include") {
            auto include = boost::make_shared<component_t>();
            // An include becomes a placeholder record in document order, keeping its place among
            // the real components.
            include->name = includeRecordName;
            include->description = requiredAttribute(child, "config");
            components.push_back(include);
        }
    }
    // Dropped components leave no record; a description needs at least one.
    if (components.empty())
        throw error(error::repository, 1, 1, 3)
            << Messages().format("err_binf3_comps", utf8::one_line_text(configName));
}

boost::shared_ptr<BuildInfFile::component_t> BuildInfFile::readComponent(const TiXmlElement* element) {
    auto component = boost::make_shared<component_t>();
    // Uninstall support defaults to on; only the exact text "false" turns it off.
    component->uninstallSupport = optionalAttribute(element, "uninstall_support") != "false";
    component->name = requiredAttribute(element, "name");
    SourceTexts::requireName(SourceTexts::Owner::build, configName, "component name", component->name);
    component->description = requiredAttribute(element, "description");
    // An empty description gets a placeholder: name "db" becomes "db (description empty)".
    // readExtCatalog looks for this exact text when it fills in catalogue names.
    if (component->description.empty())
        component->description = component->name + " (description empty)";

    try {
        // On a tokenizer escape error, a new repository error is built with the tokenizer's text.
        // An installer error from the splitter gets the same explanatory line and is rethrown.
        component->classes = util::split_escaped_list(optionalAttribute(element, "classes"));
    } catch (const boost::escaped_list_error& failure) {
        error e(error::repository, 1, 1, 3);
        e << failure.what();
        e.addLine(error::repository, 1, 1, 3) << "Failed to parse list of classes for product component '"
                                              << utf8::one_line_text(component->name) << "'.";
        throw e;
    } catch (error& e) {
        e.addLine(error::repository, 1, 1, 3) << "Failed to parse list of classes for product component '"
                                              << utf8::one_line_text(component->name) << "'.";
        throw;
    }

    component->hidden = trueAttribute(element, "hidden");
    component->showInstalledHidden = trueAttribute(element, "show_installed_hidden");
    component->denyImplicitRemoval = trueAttribute(element, "deny_implicit_removal");
    component->environment = optionalAttribute(element, "environment");

    // Only the first bootstrapper child of the component is read.
    if (const TiXmlElement* bootstrapper = element->FirstChildElement("bootstrapper")) {
        Log::stream(3, true) << "parse bootstrapper for component " << utf8::one_line_text(component->name);
        component->bootstrapper = readBootstrapper(bootstrapper);
    }

    forEachChild(element, "keypackages", [&](const TiXmlElement* child) {
        keypackages_t set;
        set.keypackages = readNames(child, "keypackage", true);
        set.nokeypackages = readNames(child, "nokeypackage", true);
        set.keyprovides = readNames(child, "keyprovide", true);
        // A keypackages set must list at least one keypackage, nokeypackage or keyprovide; an
        // empty set aborts the whole description.
        if (set.keypackages.empty() && set.nokeypackages.empty() && set.keyprovides.empty())
            throw error(error::repository, 1, 1, 3)
                << Messages().format("err_binf3_compkey", utf8::one_line_text(component->name));
        component->keyPackageSets.push_back(set);
    });

    if (const TiXmlElement* expackages = element->FirstChildElement("expackages"))
        component->expackages = readNames(expackages, "expackage", false);
    if (const TiXmlElement* rmpackages = element->FirstChildElement("rmpackages"))
        component->rmpackages = readNames(rmpackages, "rmpackage", false);
    component->ezTemplates = readNames(element, "eztemplate", true);

    component->hardwired_with = readComponentNames(element, "hardwired_with");
    component->requires = readComponentNames(element, "requires");
    component->conflicts = readComponentNames(element, "conflicts");
    // Each relation's names are checked under a field label built from the relation and the
    // component name.
    for (const auto& relation : {std::make_pair("hardwired_with", &component->hardwired_with),
                                 std::make_pair("requires", &component->requires),
                                 std::make_pair("conflicts", &component->conflicts)})
        requireComponentNames(SourceTexts::attributeOf(relation.first, utf8::one_line_text(component->name)),
                              *relation.second);

    forEachChild(element, "package", [&](const TiXmlElement* child) {
        component->packages.push_back(createPackage(child, 'b', __LINE__));
        // If several packages carry settings, the last one's settings win. The element is copied
        // so it outlives the document.
        if (const TiXmlElement* settings = child->FirstChildElement("settings"))
            component->settingsElement = std::make_shared<const TiXmlElement>(*settings);
    });

    forEachChild(element, "examine",
                 [&](const TiXmlElement* child) { component->examinations.push_back(readExamine(child)); });

    if (const TiXmlElement* ports = element->FirstChildElement("comp_ports_options")) {
        forEachChild(ports, "port", [&](const TiXmlElement* port) {
            std::map<std::string, std::string> options;
            forEachChild(port, "option", [&](const TiXmlElement* option) {
                // Duplicate option names in a port keep the last value; a repeated port name
                // replaces the earlier map.
                options[optionalAttribute(option, "name")] = optionalAttribute(option, "value");
            });
            component->portOptions[optionalAttribute(port, "name")] = options;
        });
    }

    // A component with no packages, key sets, templates or port options is dropped with a warning.
    // Examinations, relations or a bootstrapper alone do not keep it.
    if (component->packages.empty() && component->keyPackageSets.empty() && component->ezTemplates.empty() &&
        component->portOptions.empty()) {
        Log::stream(0, true) << "Warning: component " << utf8::one_line_text(component->name)
                             << " have no build or keypackages, ignore.";
        return nullptr;
    }
    return component;
}

void BuildInfFile::readInstallationTypes(const TiXmlElement* root) {
    const TiXmlElement* types = root->FirstChildElement("installation_types");
    // The installation_types section is optional; without it the list stays empty.
    if (!types)
        return;
    forEachChild(types, "type", [&](const TiXmlElement* element) {
        installation_type_t type;
        type.name = optionalAttribute(element, "name");
        type.description = optionalAttribute(element, "description");
        forEachChild(element, "component", [&](const TiXmlElement* component) {
            // Component names come from the element text here, not from a name attribute as in
            // groups.
            type.components.push_back(tinybind::Element(component).text(false));
        });
        // A type with no name or no components stops parsing as an internal error.
        if (type.name.empty() || type.components.empty())
            throw internal_error(buildInfFileUnit, __LINE__);
        requireComponentNames(SourceTexts::attributeOf("component", utf8::one_line_text(type.name)),
                              type.components);
        installationTypes.push_back(type);
    });
}

void BuildInfFile::requireComponentNames(const std::string& field,
                                         const std::vector<std::string>& names) const {
    for (const std::string& name : names)
        SourceTexts::requireName(SourceTexts::Owner::build, configName, field, name);
}

void BuildInfFile::readComponentGroups(const TiXmlElement* root) {
    if (const TiXmlElement* section = root->FirstChildElement("component_groups"))
        forEachChild(section, "group",
                     [&](const TiXmlElement* group) { groups.push_back(readGroup(group)); });
}

void BuildInfFile::readRepositories(const TiXmlElement* root) {
    // The build repository is read from the root element itself, so build_dir is required on the
    // root.
    buildRepository = readRepository(root, "build_dir");

    if (const TiXmlElement* updates = root->FirstChildElement("updates")) {
        updatesRepository.dir = requiredAttribute(updates, "updates_dir");
        updatesRepository.headers_file = optionalAttribute(updates, "headers_file");
        forEachChild(updates, "package", [&](const TiXmlElement* entry) {
            // An entry with a file attribute is an update package. One without it names a port
            // whose option children go into portOptions.
            if (entry->Attribute("file")) {
                updatePackages.push_back(createPackage(entry, 'u', __LINE__));
                return;
            }
            const std::string port = requiredAttribute(entry, "name");
            std::map<std::string, std::string> options;
            forEachChild(entry, "option", [&](const TiXmlElement* option) {
                const std::string name = requiredAttribute(option, "name");
                options[name] = requiredAttribute(option, "value");
            });
            // A repeated port name replaces the options stored for it earlier.
            portOptions[port] = options;
        });
    } else {
        Log::stream(1, true) << "No updates section in this build";
    }

    if (const TiXmlElement* thirdparty = root->FirstChildElement("thirdparty")) {
        thirdpartyRepository = readRepository(thirdparty, "thirdparty_dir");
        forEachChild(thirdparty, "package", [&](const TiXmlElement* entry) {
            thirdpartyPackages.push_back(createPackage(entry, 't', __LINE__));
        });
    } else {
        Log::stream(1, true) << "No thirdparty section in this build";
    }

    if (const TiXmlElement* extras = root->FirstChildElement("extras"))
        extrasRepository = readRepository(extras, "extras_dir");
    else
        Log::stream(1, true) << "No extra section in this build";
}

void BuildInfFile::readExtCatalog(const TiXmlElement* root) {
    const TiXmlElement* section = root->FirstChildElement("ext_catalog");
    if (!section) {
        Log::stream(3, true) << "No ext_catalog section in this build";
        return;
    }
    const TiXmlElement* templatePackage = section->FirstChildElement("package");
    if (!templatePackage)
        Log::stream(3, true) << "No package section in ext_catalog section";

    // A URL set in the options takes precedence; only without it is the section's url attribute
    // required.
    std::string url = Options::instance().extCatalogUrl;
    if (url.empty())
        url = requiredAttribute(section, "url");

    try {
        // Fetches the feed for "unix" and the release version read by readProduct.
        const ExtCatalog::Feed feed =
            ExtCatalog::downloadFeed(ExtCatalog::createFeedDownloader(url), "unix", product.releaseVersion);

        // Candidates for a catalogue name are components whose description is empty or still the
        // placeholder set by readComponent.
        std::vector<boost::shared_ptr<component_t>> undescribed;
        for (const boost::shared_ptr<component_t>& component : components)
            if (component->description.empty() ||
                component->description == component->name + " (description empty)")
                undescribed.push_back(component);

        for (const auto& entry : feed) {
            const std::string& code = entry.first;
            const ExtCatalog::FeedItem& item = entry.second;
            // Each feed entry starts from a copy of the template package, or from a bare package
            // element, with name, version and release overridden. Code "abc" gives the name
            // "ext-abc".
            TiXmlElement element = templatePackage ? TiXmlElement(*templatePackage) : TiXmlElement("package");
            const std::string name = "ext-" + code;
            element.SetAttribute("name", name);
            element.SetAttribute("file", "");
            element.SetAttribute("version", item.version);
            element.SetAttribute("release", item.release);
            element.SetAttribute("arch", "noarch");

            Package* package = createPackage(&element, 'e', __LINE__);
            // Type 'e' must produce an ExtCatalogPackage; any other class is an internal error.
            auto* extension = dynamic_cast<ExtCatalogPackage*>(package);
            if (!extension)
                throw internal_error(buildInfFileUnit, __LINE__);
            extension->setCode(code);
            extension->setDisplayName(item.name);
            extension->setDownloadUrl(item.download_url);
            extCatalogPackages.push_back(package);

            // Entries without a display name still become packages but name no component.
            if (item.name.empty())
                continue;
            // The first candidate listing this package as a keypackage takes the display name and
            // leaves the list. Each component is named at most once, and each entry names at most
            // one component.
            for (auto component = undescribed.begin(); component != undescribed.end(); ++component) {
                bool named = false;
                for (const keypackages_t& set : (*component)->keyPackageSets)
                    for (const std::string& key : set.keypackages)
                        named = named || key == name;
                if (named) {
                    (*component)->description = item.name;
                    undescribed.erase(component);
                    break;
                }
            }
        }
    } catch (const error& e) {
        // Catalogue errors are logged and parsing goes on. Packages and names added before the
        // failure remain.
        Log::stream(2, true) << Messages().format("err_ext_catalog_collect_packages",
                                                  withoutFinalNewline(e.getText()));
    }
}

void BuildInfFile::readPackageLists(const TiXmlElement* root) {
    // The removable and preferred lists require a name on each package; the force-remove list
    // keeps a missing name as an empty string.
    removablePackages =
        readPackageList(root, "removable_packages", true, "No removers section in this build.");
    forceRemovePackages =
        readPackageList(root, "force_remove_packages", false, "No force remove packages list in this build.");
    preferredPackages =
        readPackageList(root, "preferred_packages", true, "No preferrers section in this build.");
}

void BuildInfFile::readBuildFlags(const TiXmlElement* root) {
    build.sendFeedback = flagAttribute(root, "send_feedback");
    build.uninstallSupport = flagAttribute(root, "uninstall_support");

    const std::string gpgcheck = optionalAttribute(root, "gpgcheck");
    // "deb" and "rpm" turn the check on only when the running system belongs to that family. Any
    // other value, or none, leaves gpgCheck unchanged.
    if (gpgcheck == "yes" || gpgcheck == "true")
        build.gpgCheck = true;
    else if (gpgcheck == "deb")
        build.gpgCheck = Opsys().isDebianLike();
    else if (gpgcheck == "rpm")
        build.gpgCheck = Opsys().isRedHatLike();
    // Only the text of the first gpg_public_key element is kept.
    if (const TiXmlElement* key = root->FirstChildElement("gpg_public_key"))
        build.gpgPublicKey = tinybind::Element(key).text(false);

    // The build-level bootstrapper is read like a component's, from the first such child of the
    // root.
    if (const TiXmlElement* bootstrapper = root->FirstChildElement("bootstrapper")) {
        Log::stream(3, true) << "parse bootstrapper for build";
        build.bootstrapper = readBootstrapper(bootstrapper);
    }

    forEachChild(root, "examine",
                 [&](const TiXmlElement* element) { build.examinations.push_back(readExamine(element)); });

    build.apt_repository = optionalAttribute(root, "apt_repository");
    build.apt_source = optionalAttribute(root, "apt_source");
    build.persistent_apt_source = optionalAttribute(root, "persistent_apt_source");
}
