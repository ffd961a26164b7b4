/*
 * Holds the run's component settings as a tree and drives each task on them through one walk.
 * create builds the tree from the build description, placing each setting before its nested ones,
 * and accept walks it in that order, handing each setting to a Visitor. ParamLoader puts or checks
 * values from options.ini, the command line or the form; ParamFileSaver composes options.ini;
 * ParamFileExport composes one parameters file per product. The last manager constructed becomes
 * the instance Param uses to expand defaults. The destructor removes exported files unless the
 * run's record keeps them, and may save options.ini, depending on how the run ends.
 */
#include "installer/components/ParamManager.h"

#include "common/packages/Repository.h"
#include "common/packages/Source.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/Regexp.h"
#include "common/runtime/TextMacros.h"
#include "common/runtime/error.h"
#include "common/runtime/fileops.h"
#include "common/runtime/tinybind.h"
#include "common/runtime/utf8.h"
#include "common/runtime/util.h"
#include "installer/catalogue/Build.h"
#include "installer/components/AiComponent.h"
#include "installer/components/ComponentManager.h"
#include "installer/components/ComponentStatusChecker.h"
#include "installer/components/ParamBool.h"
#include "installer/components/ParamDomain.h"
#include "installer/components/ParamEmail.h"
#include "installer/components/ParamEnum.h"
#include "installer/components/ParamFloat.h"
#include "installer/components/ParamGroup.h"
#include "installer/components/ParamHidden.h"
#include "installer/components/ParamHostname.h"
#include "installer/components/ParamInteger.h"
#include "installer/components/ParamPassword.h"
#include "installer/components/ParamPath.h"
#include "installer/components/ParamStatic.h"
#include "installer/components/ParamString.h"
#include "installer/components/ParamUrl.h"
#include "installer/components/ParametersFile.h"
#include "installer/settings/Options.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const paramManagerUnit = "installer/ParamManager";

// Set by the constructor and cleared by the destructor only while it still points at that manager;
// Param reads it through instance().
ParamManager* the_manager = nullptr;
// Set while other objects are still being constructed: created on first use.
ParamManager::ExportedFilesRecord& exportedFilesRecord() {
    static ParamManager::ExportedFilesRecord record;
    return record;
}
// options.ini holds the values of steps an interrupted run left (keepOptionsFile).
bool optionsFileKept = false;

// Set while other objects are still being constructed: created on first use.
ParamManager::InstalledPackagesReader& installedPackagesReader() {
    static ParamManager::InstalledPackagesReader reader;
    return reader;
}

// Whether components are installed now, as the packages installed when first asked tell, read once;
// without a reader, as the run found them.
class InstalledNow {
public:
    // Without a reader, falls back to the install mode the run found. With one, reads the
    // installed packages on the first call only and caches each component's answer by its address.
    bool has(AiComponent& component) {
        if (!installedPackagesReader()) {
            const int found = component.getInstallMode();
            return found == AiComponent::UPGRADE || found == AiComponent::UP2DATE;
        }
        if (!read) {
            // The reader's source is held for the life of this object.
            reader = installedPackagesReader()(packages);
            if (reader)
                reader->setQuiet();
            packages.getBrief();
            read = true;
        }
        const auto known = answers.find(&component);
        if (known != answers.end())
            return known->second;
        // The assignment yields the stored answer, so the first query and later ones agree.
        return answers[&component] = ComponentStatusChecker(component, &packages, nullptr).findsInstalled();
    }

private:
    Repository packages;
    std::unique_ptr<Source> reader;
    bool read = false;
    std::map<const AiComponent*, bool> answers;
};

// Passwords and secure values stay out of the log and of error texts.
bool isSecret(const Param& param) {
    return param.behaviourMode == Param::secure || dynamic_cast<const ParamPassword*>(&param);
}

// The value the setting takes for the text, which it accepts; the setting is left as it is.
std::string acceptedForm(Param& param, const std::string& text) {
    // assign may turn the text into another form. acceptedValue is put back afterwards, so e.g.
    // the branch a SubParams would follow is learned without setting it.
    const std::string before = param.acceptedValue;
    param.assign(text);
    const std::string accepted = param.acceptedValue;
    param.acceptedValue = before;
    return accepted;
}

std::string shownValue(const Param& param, const std::string& value) {
    return isSecret(param) ? "********" : utf8::one_line_text(value);
}

std::string shownQuotedValue(const Param& param) {
    return isSecret(param) ? "********" : util::escape_c_string(param.acceptedValue);
}

// One options.ini line: the id, "=", the value escaped as a C string, and a newline.
std::string settingsLine(const std::string& id, const std::string& value) {
    return id + "=" + util::escape_c_string(value) + "\n";
}

std::string settingsLine(const Param& param) {
    return settingsLine(param.id, param.acceptedValue);
}

// The product of the first owner; getComponents raises when there is none.
std::string productOf(const Param& param) {
    return param.getComponents().front()->getProductId();
}

// Settings whose values options.ini keeps: regular ones the user gives, no static text or hidden value.
bool isSavedKind(const Param& param) {
    return !dynamic_cast<const ParamStatic*>(&param) && !dynamic_cast<const ParamHidden*>(&param) &&
           param.behaviourMode == Param::regular;
}

bool isSettingElement(const std::string& name) {
    return name == "group" || name == "setting";
}

// The process's file-creation mask, changed for the life of the object.
class UmaskGuard {
public:
    // umask returns the mask it replaces; the destructor restores that mask also when an exception
    // leaves the scope.
    explicit UmaskGuard(mode_t mask) : saved(::umask(mask)) {}
    UmaskGuard(const UmaskGuard&) = delete;
    UmaskGuard& operator=(const UmaskGuard&) = delete;
    ~UmaskGuard() { ::umask(saved); }

private:
    mode_t saved;
};

// E.g. "failed\n\n" becomes "failed", so a multi-line error text logs without blank lines.
std::string withoutTrailingNewline(std::string text) {
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// A new empty file that only its owner may read or write.
std::string privateTemporaryFile() {
    std::string path = "/tmp/moxel-params.XXXXXX";
    // mkostemp replaces the six X's with a unique name and creates the file. O_CLOEXEC keeps the
    // descriptor from child processes, and only the path is kept.
    const int fd = ::mkostemp(&path[0], O_CLOEXEC);
    if (fd == -1)
        throw error(error::system, 1, 1, 2) << Messages().format("err_file_create", path);
    ::close(fd);
    return path;
}

// Whether a component of the setting is installed, which makes it read-only (Param::is_readonly), as far as
// the installed packages tell.
bool isOfInstalledComponent(const Param& param, const Repository& installedPackages) {
    // Asks the given packages, not the install mode, about each owner; one installed owner is
    // enough.
    return std::any_of(
        param.ownerComponents.begin(), param.ownerComponents.end(),
        [&installedPackages](const std::shared_ptr<AiComponent>& component) {
            return ComponentStatusChecker(*component, &installedPackages, nullptr).findsInstalled();
        });
}

// What options.ini holds now; what cannot be read is left out.
ParamManager::values_t savedValues() {
    Options saved;
    try {
        saved.readComponentOptions();
    } catch (const error& e) {
        // A read failure is logged, and whatever componentSettings holds by then is returned.
        Log::stream(1, true) << withoutTrailingNewline(e.getText());
    }
    return saved.componentSettings;
}

std::string optionsFilePath() {
    return fileops::get_home_dir() + "/" + ".dizadizezeroz/options.ini";
}

// The file's bytes; false when it cannot be read.
bool readWhole(const std::string& path, std::string& content) {
    // Binary mode keeps the bytes as they are, so a snapshot written back matches the original.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Reaching the end sets eof and fail but not bad, so only a real read error fails.
    return !in.bad();
}

// The file's content; "" when there is none or it cannot be read.
std::string currentContent(const std::string& path) {
    std::vector<std::string> lines;
    if (!fileops::read_lines(path, lines))
        return "";
    // Each line gets a newline after it, the form ParamFileSaver writes, so an unchanged file
    // compares equal.
    std::string content;
    for (const std::string& line : lines)
        content += line + "\n";
    return content;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Visitors

void ParamManager::Visitor::begin() {}
// The defaults do nothing, so a visitor overrides only the calls it needs.
void ParamManager::Visitor::visit(const param_ptr_t& /*param*/) {}
void ParamManager::Visitor::beginSubParams(const param_ptr_t& /*param*/) {}
void ParamManager::Visitor::beginBranch(const param_ptr_t& /*param*/, const std::string& /*branch*/) {}
void ParamManager::Visitor::endBranch(const param_ptr_t& /*param*/, const std::string& /*branch*/) {}
void ParamManager::Visitor::endSubParams(const param_ptr_t& /*param*/) {}
void ParamManager::Visitor::end() {}
// False makes walk follow the setting's own value, or every branch when the setting has none.
bool ParamManager::Visitor::choosesBranch(const Param& /*param*/, std::string& /*branch*/) const {
    return false;
}
ParamManager::Visitor::~Visitor() = default;

// Keeps a pointer to the options' values, not a copy, so the options must outlive the loader.
ParamManager::ParamLoader::ParamLoader(Options* options) : values(&options->componentSettings) {}

// A non-null checkedAgainst turns the loader into a checker. Values are then validated but never
// set, and read-only state comes from those packages.
ParamManager::ParamLoader::ParamLoader(const values_t* values, bool fromForm,
                                       const Repository* checkedAgainst)
    : values(values), fromForm(fromForm), checkedAgainst(checkedAgainst) {}

void ParamManager::ParamLoader::visit(const param_ptr_t& param) {
    Log::stream(3, true) << "ParamManager::ParamLoader::visit: entry";
    if (dynamic_cast<ParamStatic*>(param.get()) || dynamic_cast<ParamHidden*>(param.get())) {
        // The form asks for neither: they take their defaults, as on the console, and so reach the
        // parameters file with the others.
        if (fromForm && param->hasDefault && !param->is_readonly())
            param->setValue(param->getDefault());
        return;
    }
    const std::string product = productOf(*param);
    if (product.empty())
        throw internal_error(paramManagerUnit, 447);

    // A product or setting missing from the values leaves the setting untouched and adds no error.
    const auto settings = values->find(product);
    if (settings == values->end())
        return;
    const auto entry = settings->second.find(param->id);
    if (entry == settings->second.end())
        return;
    std::string value = entry->second;
    // The form never shows a password: a field left empty keeps the password's value or, while it has
    // none, gives it its default, as the console's empty answer does.
    if (fromForm && value.empty() && dynamic_cast<ParamPassword*>(param.get())) {
        // E.g. a password holding "x" keeps it. One without a value takes getValue, which is its
        // default or "", and goes on to be set.
        if (param->hasValue() && !param->getValue().empty())
            return;
        value = param->getValue();
    }
    const std::string shown = shownValue(*param, value);

    // Before the run knows what is installed, the installed packages tell.
    if (checkedAgainst ? isOfInstalledComponent(*param, *checkedAgainst) : param->is_readonly()) {
        Log::stream(2, true) << "DEBUG: ParamLoader: skip of set read-only option: ["
                             << utf8::one_line_text(product) << "][" << utf8::one_line_text(param->id)
                             << "]=" << shown;
        return;
    }
    Log::stream(2, true) << "DEBUG: ParamLoader: " << (checkedAgainst ? "check" : "set component from")
                         << " option: [" << utf8::one_line_text(product) << "]["
                         << utf8::one_line_text(param->id) << "]=" << shown;
    // An empty form field is refused outright and falls through to the error line.
    if (fromForm && value.empty()) {
        param->refuse(value);
    } else if (checkedAgainst && param->validate(value)) {
        // A checked SubParams remembers the form its value takes, so choosesBranch can make walk
        // follow the branch that value would open.
        if (dynamic_cast<SubParams*>(param.get()))
            checkedBranches[param.get()] = acceptedForm(*param, value);
        return;
    } else if (!checkedAgainst && param->setValue(value)) {
        return;
    }
    Log::stream(3, true) << "DEBUG: ParamLoader: Set param error: " << param->getShownErrorMessage();
    // Each rejection adds one line; raiseRefusedValues turns the lines into one error.
    errors << Messages().format("err_param_invalid", utf8::one_line_text(param->id), shown) << " : "
           << param->getShownErrorMessage() << "\n";
}

bool ParamManager::ParamLoader::choosesBranch(const Param& param, std::string& branch) const {
    const auto checked = checkedBranches.find(&param);
    if (checked == checkedBranches.end())
        return false;
    branch = checked->second;
    return true;
}

// Both the kept sections and the output string are held by reference. The text is appended only in
// the destructor, so the caller reads it after the saver is gone.
ParamManager::ParamFileSaver::ParamFileSaver(std::string& out, const sections_t& kept)
    : kept(kept), out(out) {}

ParamManager::ParamFileSaver::~ParamFileSaver() {
    // Blocks are keyed by product id, so products come out in sorted order. Within a product, this
    // run's settings come first in walk order, followed by kept values this run did not give. E.g.
    // kept a=1 and b=2, with a run that gives a=5, produce a=5 and then b=2.
    std::map<std::string, std::string> blocks;
    std::map<std::string, std::set<std::string>> given;
    for (const auto& product : products) {
        for (const param_ptr_t& param : product.second) {
            blocks[product.first] += settingsLine(*param);
            given[product.first].insert(param->id);
        }
    }
    for (const auto& product : kept)
        for (const auto& setting : product.second)
            if (!given[product.first].count(setting.first))
                blocks[product.first] += settingsLine(setting.first, setting.second);
    // With nothing to write, the output is left untouched.
    if (blocks.empty()) {
        Log::stream(3, true) << "ParamManager::ParamFileSaver::~ParamFileSaver: nothing to dump";
        return;
    }
    for (const auto& block : blocks)
        out += Options::componentOptionsHeader(block.first) + "\n" + block.second + "\n\n\n";
}

void ParamManager::ParamFileSaver::visit(const param_ptr_t& param) {
    // A setting without a value adds no line, so a kept value for its id can still be written.
    if (!isSavedKind(*param) || !param->hasValue())
        return;
    const std::string product = productOf(*param);
    if (product.empty()) {
        Log::stream(0, true) << "ERROR: ParamManager: param " << param->id << " without product ID";
        return;
    }
    products[product].push_back(param);
}

// pathOf may give an empty path when the build names no parameters file; write then makes a
// temporary one.
ParamManager::ParamFileExport::file_t::file_t(const std::string& productId, const std::string& named)
    : productId(productId), path(ParametersFile::pathOf(productId, named)),
      o(std::make_unique<std::ostringstream>()) {
    Log::stream(3, true) << "DEBUG: ParamManager::ParamFileExport::file_t::file_t create "
                         << static_cast<const void*>(o.get());
}

ParamManager::ParamFileExport::file_t::~file_t() {
    Log::stream(3, true) << "ParamManager::ParamFileExport::file_t::~file_t: o = "
                         << static_cast<const void*>(o.get());
}

// A named path goes through ParametersFile, which is told whether an existing file may be
// replaced. Otherwise a private temporary file takes the text and its path is stored, so
// exportToFiles records it for removal.
void ParamManager::ParamFileExport::file_t::write(bool replaceable) {
    if (!path.empty()) {
        ParametersFile(productId, path).write(o->str(), replaceable);
        return;
    }
    path = privateTemporaryFile();
    Log::stream(2, true) << "The build of product " << utf8::one_line_text(productId)
                         << " names no parameters file; using " << path;
    try {
        // Secure values go into this file: no one but the owner may read it.
        fileops::write_file(path, o->str(), 0600);
    } catch (error& e) {
        ::unlink(path.c_str());
        // The temporary file is unlinked above before the error gains a line and is rethrown, so a
        // failed write leaves no file behind.
        e.addLine(error::system, 1, 1, 2) << Messages().format("err_file_create", path);
        throw;
    }
}

ParamManager::ParamFileExport::~ParamFileExport() = default;

void ParamManager::ParamFileExport::visit(const param_ptr_t& param) {
    if (!param->hasValue())
        return;
    const std::shared_ptr<AiComponent>& component = param->getComponents().front();
    const std::string product = component->getProductId();
    // One file per product, in the order the products are first met, found by a linear search.
    auto file = std::find_if(files.begin(), files.end(), [&product](const std::shared_ptr<file_t>& f) {
        return f->productId == product;
    });
    if (file == files.end()) {
        files.push_back(std::make_shared<file_t>(product, component->build->_parameters_file));
        // After push_back, the new entry is the last one.
        file = files.end() - 1;
    }
    Log::stream(3, true) << "DEBUG: export to file param " << utf8::one_line_text(param->id) << "="
                         << shownQuotedValue(*param);
    Log::stream(3, true) << " file " << static_cast<const void*>((*file)->o.get());
    *(*file)->o << settingsLine(*param);
}

// ---------------------------------------------------------------------------------------------------------
// The manager

ParamManager::ParamManager() {
    the_manager = this;
}

ParamManager::~ParamManager() {
    try {
        // Values refused stop the run: options.ini keeps what it held, the refused values among them. A run
        // that a failure, a stop or the user's cancel ends before its change began leaves it as it found it,
        // and so does a change taken back.
        const bool ending = (std::uncaught_exceptions() == 0 && !savedOnlyAfterChange) || changeBegan;
        if (!loadedValuesRefused && !optionsFileTakenBack && ending)
            saveOptionsFile();
    } catch (...) {
        // saveOptionsFile logs its failures itself.
    }
    const ExportedFilesRecord& record = exportedFilesRecord();
    // keepsFiles is optional. When it answers true the list is emptied, so nothing is removed and
    // filesRemoved is not called.
    if (!exportedFiles.empty() && record.keepsFiles && record.keepsFiles()) {
        Log::stream(2, true) << "The parameters files stay for the steps the run left";
        exportedFiles.clear();
    }
    // Each removal has its own handlers, so one failure is logged and the rest are still removed.
    for (const std::string& path : exportedFiles) {
        try {
            fileops::remove(path);
        } catch (const error& e) {
            Log::stream(0, true) << withoutTrailingNewline(e.getText());
        } catch (const std::exception& e) {
            Log::stream(0, true) << e.what();
        }
    }
    // The record of the run kept the files' names for as long as they were there.
    if (!exportedFiles.empty() && record.filesRemoved)
        record.filesRemoved();
    if (the_manager == this)
        the_manager = nullptr;
}

// Null while no manager is alive.
ParamManager* ParamManager::instance() {
    return the_manager;
}

void ParamManager::setExportedFilesRecord(ExportedFilesRecord record) {
    exportedFilesRecord() = std::move(record);
}

void ParamManager::keepOptionsFile() {
    // Process-wide and never reset: once it is set, saveOptionsFile writes nothing for the rest of
    // the process.
    optionsFileKept = true;
}

void ParamManager::setInstalledPackagesReader(InstalledPackagesReader reader) {
    installedPackagesReader() = std::move(reader);
}

// Records every product and component the run touches. An empty product set later stops
// saveOptionsFile, and removingProducts reads the components.
void ParamManager::prepare(ComponentManager& components) {
    class Products : public ComponentManager::Visitor {
    public:
        explicit Products(ParamManager& manager) : manager(manager) {}
        void visit(const comp_ptr_t& component) override {
            manager.runProducts.insert(component->getProductId());
            manager.runComponents.insert(component);
        }

    private:
        ParamManager& manager;
    } products(*this);
    components.accept(products);
}

void ParamManager::loadSettings(const std::shared_ptr<AiComponent>& component,
                                const tinybind::Element& settings) {
    // Each child element becomes a top-level setting or group; create raises on any other tag.
    for (tinybind::ChildIterator child(settings, ""), end; child != end; ++child)
        create(topLevelParams, component, *child, nullptr, "");
}

void ParamManager::dropSettingsOf(const std::shared_ptr<AiComponent>& component) {
    // Matches on the first owner only; nested settings go with the top-level ones that hold them.
    topLevelParams.erase(std::remove_if(topLevelParams.begin(), topLevelParams.end(),
                                        [&component](const param_ptr_t& param) {
                                            return param->getComponents().front() == component;
                                        }),
                         topLevelParams.end());
}

void ParamManager::create(params_t& topLevel, const std::shared_ptr<AiComponent>& component,
                          const tinybind::Element& element, const std::shared_ptr<SubParams>& parent,
                          const std::string& branch) {
    const std::string name = element.name();
    param_ptr_t param;
    if (name == "group") {
        // Every group gets the same fixed id and the same placeholder texts, so groups are not
        // told apart by id.
        param = std::make_shared<ParamGroup>(component, "__SUBGROUP");
        param->setTexts("__group_cant_have_name__", get_localized_text_from_subnode(element, "description"),
                        "__group_cant_have_errmsg__");
    } else if (name != "setting") {
        throw error(error::repository, 1, 1, 3)
            << "Unsupported tag <" << utf8::one_line_text(name) << "> in config.";
    } else {
        param = createSetting(topLevel, component, element);
        if (!param)
            throw internal_error(paramManagerUnit, 95);
    }

    // Placed before its nested settings are read, so every list stays in document order.
    if (parent) {
        parent->addToBranch(branch, param);
    } else {
        Log::stream(3, true) << "ParamManager::create: push back " << param->id;
        topLevel.push_back(param);
    }

    const std::shared_ptr<SubParams> sub = std::dynamic_pointer_cast<SubParams>(param);
    if (!sub)
        return;
    // Under an enum, nested settings sit inside choice elements and go to the branch of that
    // choice's id. A boolean's nested settings go to the branch "true". Any other type attribute,
    // or none, puts them under the branch named by the empty string.
    const std::string type = element.attribute("type");
    if (type == "enum") {
        for (tinybind::ChildIterator choice(element, "choice"), end; choice != end; ++choice) {
            const std::string choiceId = (*choice).attribute("id");
            // Only group and setting children are read; a choice's name and any other elements are
            // skipped.
            for (tinybind::ChildIterator child(*choice, ""), last; child != last; ++child)
                if (isSettingElement((*child).name()))
                    create(topLevel, component, *child, sub, choiceId);
        }
        return;
    }
    const std::string nestedBranch = type == "boolean" ? "true" : "";
    for (tinybind::ChildIterator child(element, ""), end; child != end; ++child)
        if (isSettingElement((*child).name()))
            create(topLevel, component, *child, sub, nestedBranch);
}

param_ptr_t ParamManager::createSetting(params_t& /*topLevel*/, const std::shared_ptr<AiComponent>& component,
                                        const tinybind::Element& element) {
    if (element.name() != "setting")
        throw internal_error(paramManagerUnit, 167);
    const std::string id = element.attribute("id");
    const std::string type = element.attribute("type");
    // Ids may hold only ASCII letters, digits, "_" and "-". "db_port-2" passes, while "db port"
    // raises an error that names the component and the build.
    if (!Regexp("^[a-zA-Z0-9_-]+$", false).match(id.c_str()))
        throw error(error::repository, 1, 1, 3)
            << "invalid '<setting id=' in config: '" << utf8::one_line_text(id) << "' (component '"
            << utf8::one_line_text(component->name) << "' of the build "
            << utf8::one_line_text(component->build->_config) << ")";

    const std::string name = get_localized_text_from_subnode(element, "name");
    const std::string description = get_localized_text_from_subnode(element, "description");
    const std::string errorText = get_localized_text_from_subnode(element, "error-message");

    param_ptr_t param;
    // Bound, length and pattern attributes are handed on as text, and each setting type reads them
    // itself.
    if (type == "integer") {
        param =
            std::make_shared<ParamInteger>(component, id, element.attribute("min"), element.attribute("max"));
    } else if (type == "boolean") {
        param = std::make_shared<ParamBool>(component, id);
    } else if (type == "string") {
        param = std::make_shared<ParamString>(component, id, element.attribute("min-length"),
                                              element.attribute("max-length"), element.attribute("regex"));
    } else if (type == "password") {
        param = std::make_shared<ParamPassword>(component, id, element.attribute("min-length"),
                                                element.attribute("max-length"), element.attribute("regex"),
                                                element.attribute("validate-with-login"));
    } else if (type == "float") {
        param =
            std::make_shared<ParamFloat>(component, id, element.attribute("min"), element.attribute("max"));
    } else if (type == "email") {
        param = std::make_shared<ParamEmail>(component, id);
    } else if (type == "domain-name") {
        param = std::make_shared<ParamDomain>(component, id);
    } else if (type == "host-name") {
        param = std::make_shared<ParamHostname>(component, id);
    } else if (type == "static-text") {
        param = std::make_shared<ParamStatic>(component, id);
    } else if (type == "hidden") {
        param = std::make_shared<ParamHidden>(component, id);
    } else if (type == "enum") {
        ParamEnum::choices_t choices;
        // Choices keep document order, with their localized names; create reads the nested
        // settings inside them later.
        for (tinybind::ChildIterator choice(element, "choice"), end; choice != end; ++choice)
            choices.emplace_back((*choice).attribute("id"), get_localized_text_from_subnode(*choice, "name"));
        auto choiceParam = std::make_shared<ParamEnum>(component, id);
        choiceParam->setChoices(choices);
        param = choiceParam;
    } else if (type == "path") {
        param = std::make_shared<ParamPath>(component, id, element.boolAttribute("exists"));
    } else if (type == "url") {
        param = std::make_shared<ParamUrl>(component, id);
    } else {
        throw error(error::repository, 1, 1, 3) << "Unsupported 'setting type' in config: " << type;
    }
    param->setTexts(name, description, errorText);

    // An absent or "regular" behaviour keeps the default mode; any other unknown value raises.
    const std::string behaviour = element.attribute("behaviour");
    if (behaviour == "secure") {
        param->behaviourMode = Param::secure;
    } else if (behaviour == "detectable") {
        param->behaviourMode = Param::detectable;
        element.child("read-setting-value");
        // Read for the description's sake; it changes nothing.
        (void)(element.attribute("lock") == "true");
    } else if (!behaviour.empty() && behaviour != "regular") {
        throw error(error::repository, 1, 1, 3) << "Unsupported attribute 'behaviour' value " << behaviour;
    }

    std::string defaultValue;
    // The default is set only when readAttribute returns true.
    if (tinybind::readAttribute(defaultValue, element.get(), "default-value"))
        param->setDefault(defaultValue);
    return param;
}

std::string ParamManager::get_localized_text_from_subnode(const tinybind::Element& element,
                                                          const std::string& subnode) {
    const std::string lang = TextMacros::localeLanguage();
    Log::stream(3, true) << "DEBUG: ParamManager::get_localized_text_from_subnode. Find for lang=" << lang;
    std::string result;
    // The first subnode's text is the fallback, or the first non-empty one when earlier ones are
    // empty. A subnode in the locale's language replaces it, and the last such subnode wins. E.g.
    // with lang "de", name "Port" followed by name lang="de" "Anschluss" gives "Anschluss"; with
    // "fr" it gives "Port".
    for (tinybind::ChildIterator child(element, subnode), end; child != end; ++child) {
        if (result.empty())
            result = (*child).text(false);
        if ((*child).attribute("lang") == lang)
            result = (*child).text(false);
    }
    return result;
}

void ParamManager::accept(Visitor& visitor, const param_ptr_t& from, bool editableOnly) {
    // Without from, every setting is visited. With it, the settings before from are walked without
    // visits so that its position can be found, and then from and everything after it are visited.
    bool started = !from;
    visitor.begin();
    // Iterates a copy, so the walk is not disturbed if the list changes during a visit.
    for (const param_ptr_t& param : params_t(topLevelParams)) {
        // editableOnly filters top-level settings only; nested ones follow their parent.
        if (editableOnly && (param->hasUnselectedComponent() || param->is_readonly()))
            continue;
        if (param == from)
            started = true;
        walk(visitor, param, from, started);
    }
    visitor.end();
}

void ParamManager::walk(Visitor& visitor, const param_ptr_t& param, const param_ptr_t& from, bool& started) {
    if (started)
        visitor.visit(param);
    const std::shared_ptr<SubParams> sub = std::dynamic_pointer_cast<SubParams>(param);
    if (!sub)
        return;
    if (started)
        visitor.beginSubParams(param);

    // The visit may just have set the value, or checked one: the branch is chosen after it.
    std::vector<std::string> branches;
    std::string checked;
    // A visitor's chosen branch comes first, then the accepted value. A value without a branch
    // walks nothing nested, and a setting without a value walks every branch in name order.
    const bool chosen = visitor.choosesBranch(*sub, checked);
    if (chosen || sub->hasValue()) {
        const std::string& branch = chosen ? checked : sub->acceptedValue;
        if (sub->branchMap.count(branch))
            branches.push_back(branch);
    } else {
        branches = sub->getBranchNames();
    }
    for (const std::string& branch : branches) {
        if (started)
            visitor.beginBranch(param, branch);
        for (const param_ptr_t& nested : sub->getBranch(branch)) {
            // Once from is met, started stays true for the rest of the walk. The settings that
            // enclose from then get their end calls, although they never got their begin calls.
            if (nested == from)
                started = true;
            walk(visitor, nested, from, started);
        }
        if (started)
            visitor.endBranch(param, branch);
    }
    if (started)
        visitor.endSubParams(param);
}

void ParamManager::loadFromOptions() {
    // Values come from the options' componentSettings. Refusals are raised after the whole walk,
    // so every bad value is reported at once.
    ParamLoader loader(&Options::instance());
    accept(loader, nullptr, false);
    refuseLoadedValues(loader.getErrors());
}

void ParamManager::loadValues(const values_t& values) {
    ParamLoader loader(&values);
    accept(loader, nullptr, false);
    refuseLoadedValues(loader.getErrors());
}

void ParamManager::loadStoredValues() {
    loadValues(savedValues());
}

void ParamManager::refuseLoadedValues(const std::string& errors) {
    // A later load without refusals clears the flag again. While it is set, the destructor leaves
    // options.ini alone.
    loadedValuesRefused = !errors.empty();
    raiseRefusedValues(errors);
}

void ParamManager::checkOptionValues(const Repository& installedPackages) {
    // Only the values this run gives: a stored one may belong to an installed component, whose
    // settings the run leaves as they are, and is checked where it is loaded.
    const Options& options = Options::instance();
    values_t given;
    // at() demands that every name on the command line has a value in componentSettings.
    for (const auto& product : options.commandLineSettings)
        for (const std::string& name : product.second)
            given[product.first][name] = options.componentSettings.at(product.first).at(name);
    ParamLoader checker(&given, false, &installedPackages);
    accept(checker, nullptr, false);
    raiseRefusedValues(checker.getErrors());
}

void ParamManager::raiseRefusedValues(const std::string& errors) {
    if (errors.empty())
        return;

    // One line per rejected value, printed in walk order; the error prints its last line first.
    std::vector<std::string> lines;
    std::istringstream in(errors);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    error failure(error::user, 1, 1, 1);
    // E.g. with lines A, B and C, the error starts with C and adds B, then A, so it prints A, B,
    // C.
    failure << lines.back();
    for (auto line = lines.rbegin() + 1; line != lines.rend(); ++line)
        failure.addLine(error::user, 1, 1, 1) << *line;
    throw failure;
}

// Only top-level settings, with none read-only and none that has an owner left out of the run.
params_t ParamManager::editableParams() {
    params_t editable;
    for (const param_ptr_t& param : topLevelParams)
        if (!param->is_readonly() && !param->hasUnselectedComponent())
            editable.push_back(param);
    return editable;
}

int ParamManager::countComponentsWithParams() {
    std::set<const AiComponent*> components;
    for (const param_ptr_t& param : editableParams())
        for (const std::shared_ptr<AiComponent>& component : param->ownerComponents)
            components.insert(component.get());
    return static_cast<int>(components.size());
}

int ParamManager::countComponentsWithValidParams() {
    // A valid setting adds 1 and an invalid one takes away 100. Two valid settings count their
    // component; two valid and one invalid give -98, and the component is not counted.
    std::map<const AiComponent*, int> scores;
    for (const param_ptr_t& param : editableParams()) {
        const bool valid = param->isValid();
        for (const std::shared_ptr<AiComponent>& component : param->ownerComponents)
            scores[component.get()] += valid ? 1 : -100;
    }
    return static_cast<int>(
        std::count_if(scores.begin(), scores.end(), [](const auto& score) { return score.second > 0; }));
}

void ParamManager::checkParametersFiles(const std::vector<std::string>& leftByInterruptedRun) {
    // Distinct pairs of product and path, so a file shared by several components is checked once.
    // An empty path names no file and is skipped.
    std::set<std::pair<std::string, std::string>> files;
    for (const param_ptr_t& param : topLevelParams)
        for (const std::shared_ptr<AiComponent>& component : param->getComponents())
            files.insert(
                {component->getProductId(),
                 ParametersFile::pathOf(component->getProductId(), component->build->_parameters_file)});
    for (const auto& file : files) {
        if (file.second.empty())
            continue;
        const bool left = std::find(leftByInterruptedRun.begin(), leftByInterruptedRun.end(), file.second) !=
                          leftByInterruptedRun.end();
        // A file that an interrupted run left may be replaced when it is exported.
        if (left)
            replaceableFiles.insert(file.second);
        ParametersFile(file.first, file.second).check(left);
    }
}

std::vector<std::shared_ptr<ParamManager::ParamFileExport::file_t>> ParamManager::collectExports() {
    ParamFileExport exporter;
    // Editable settings only, so read-only values and those of components outside the run are not
    // exported.
    accept(exporter, nullptr, true);
    return exporter.files;
}

std::vector<std::string> ParamManager::parametersFilesToWrite() {
    std::vector<std::string> paths;
    // Files without a named path get a temporary one only when they are written, so none of them
    // is listed here.
    for (const std::shared_ptr<ParamFileExport::file_t>& file : collectExports())
        if (!file->path.empty())
            paths.push_back(file->path);
    return paths;
}

std::map<std::string, Param::behaviour_t> ParamManager::parametersFilesForUnsavedSettings() {
    class UnsavedSettings : public Visitor {
    public:
        void visit(const param_ptr_t& param) override {
            // Secure and detectable values never reach options.ini.
            if (param->behaviourMode == Param::regular)
                return;
            const std::shared_ptr<AiComponent>& component = param->getComponents().front();
            const std::string path =
                ParametersFile::pathOf(component->getProductId(), component->build->_parameters_file);
            if (path.empty())
                return;
            const auto behaviour = static_cast<Param::behaviour_t>(param->behaviourMode);
            // emplace keeps the first behaviour noted for a path, and a secure setting then
            // overrides it. Detectable followed by secure gives secure; secure followed by
            // detectable stays secure.
            const auto noted = files.emplace(path, behaviour);
            if (behaviour == Param::secure)
                noted.first->second = Param::secure;
        }
        std::map<std::string, Param::behaviour_t> files;
    } unsaved;
    accept(unsaved, nullptr, true);
    return unsaved.files;
}

void ParamManager::exportToFiles() {
    for (const std::shared_ptr<ParamFileExport::file_t>& file : collectExports()) {
        // Files in keptFiles are left as they are. A file is replaceable when an interrupted run
        // left it or this manager wrote it before.
        if (keptFiles.count(file->path))
            continue;
        const bool replaceable =
            replaceableFiles.count(file->path) ||
            std::find(exportedFiles.begin(), exportedFiles.end(), file->path) != exportedFiles.end();
        file->write(replaceable);
        // Every file written holds secrets: it is removed at the end, with those of earlier exports,
        // also when a later one fails.
        if (std::find(exportedFiles.begin(), exportedFiles.end(), file->path) == exportedFiles.end())
            exportedFiles.push_back(file->path);
    }
}

void ParamManager::saveOptionsFileForChange() {
    changeBegan = true;
    optionsFileTakenBack = false;
    // Each call takes a new snapshot, so takeBackOptionsFile restores the file as it was just
    // before the latest change.
    optionsFileFound = std::make_unique<OptionsFileFound>();
    const std::string path = optionsFilePath();
    struct stat status;
    if (::stat(path.c_str(), &status) == 0) {
        optionsFileFound->there = readWhole(path, optionsFileFound->content);
        // Only the permission bits are kept, to be put back with the content.
        optionsFileFound->mode = status.st_mode & 07777;
        // What cannot be read cannot be put back: the change's values stay.
        if (!optionsFileFound->there) {
            Log::stream(1, true) << "ERROR: "
                                 << Messages().format("err_fileread1", path, std::strerror(errno));
            optionsFileFound.reset();
        }
    }
    saveOptionsFile();
}

void ParamManager::takeBackOptionsFile() {
    optionsFileTakenBack = true;
    if (!optionsFileFound)
        return;
    const std::string path = optionsFilePath();
    try {
        // A snapshot that records no file removes the file. Otherwise the file is rewritten only
        // when it cannot be read or differs, and with the umask cleared the saved mode applies
        // unchanged.
        if (!optionsFileFound->there) {
            fileops::remove(path);
        } else if (std::string now; !readWhole(path, now) || now != optionsFileFound->content) {
            UmaskGuard mask(0);
            fileops::write_file(path, optionsFileFound->content, optionsFileFound->mode, true);
        }
        Log::stream(2, true) << path << " holds again what it held before the change";
    } catch (const error& e) {
        Log::stream(0, true) << "ERROR: " << withoutTrailingNewline(e.getText());
    }
}

void ParamManager::saveOnlyAfterChange() {
    // From now on the destructor saves only when a change has begun.
    savedOnlyAfterChange = true;
}

void ParamManager::saveOptionsFile() {
    try {
        // A mask of 077 keeps a directory created below to its owner, for the length of the call.
        UmaskGuard mask(077);
        const std::string path = optionsFilePath();
        const std::string dir = fileops::dirname(path);
        if (runProducts.empty()) {
            Log::stream(3, true) << "ParamManager: no product of this run; " << path << " stays as it was";
            return;
        }
        if (optionsFileKept) {
            Log::stream(3, true) << "ParamManager: " << path
                                 << " holds the values of steps left; it stays as it was";
            return;
        }

        // Sections of products that are not part of the run are kept for a later run, and so are the
        // values of what a removal leaves installed.
        const values_t saved = savedValues();
        sections_t kept = valuesStayingInstalled(saved);
        for (const auto& product : saved)
            if (!runProducts.count(product.first))
                kept[product.first].assign(product.second.begin(), product.second.end());
        std::string content;
        {
            // The braces end the saver's life here, which is when it appends its text to content.
            ParamFileSaver saver(content, kept);
            accept(saver, nullptr, true);
        }
        if (content == currentContent(path)) {
            Log::stream(3, true) << "ParamManager: " << path << " holds the values of this run already";
            return;
        }

        if (fileops::exists(dir) && !fileops::is_directory(dir)) {
            Log::stream(0, true) << "ERROR: path " << dir << " exists, but it is not directory";
            return;
        }
        if (!fileops::exists(dir)) {
            try {
                fileops::create_directory(dir);
            } catch (const error& e) {
                Log::stream(0, true) << "ERROR: " << withoutTrailingNewline(e.getText());
                return;
            }
        }
        try {
            // Mode 0600 keeps the values to the owner; a failure is logged, not raised.
            fileops::write_file(path, content, 0600, true);
        } catch (const error& e) {
            Log::stream(0, true) << "ERROR: " << Messages().format("err_file_create", path);
            Log::stream(1, true) << withoutTrailingNewline(e.getText());
        }
    } catch (const error& e) {
        // A failure anywhere above is logged as well, so a failure to save reaches the log rather
        // than the caller.
        Log::stream(0, true) << withoutTrailingNewline(e.getText());
    } catch (const std::exception& e) {
        Log::stream(0, true) << e.what();
    }
}

std::set<std::string> ParamManager::removingProducts() const {
    std::set<std::string> products;
    // A product counts once any of its components in the run is to be removed.
    for (const std::shared_ptr<AiComponent>& component : runComponents)
        if (component->requestMode == REQ_REMOVE)
            products.insert(component->getProductId());
    return products;
}

ParamManager::sections_t ParamManager::valuesStayingInstalled(const values_t& saved) {
    // For products with a removal, keeps each saved value whose setting has an owner still
    // installed now, as InstalledNow reads it, with one entry per id.
    class Staying : public Visitor {
    public:
        Staying(const values_t& saved, std::set<std::string> products)
            : saved(saved), products(std::move(products)) {}

        void visit(const param_ptr_t& param) override {
            if (!isSavedKind(*param))
                return;
            const std::string product = productOf(*param);
            const auto section = saved.find(product);
            if (!products.count(product) || section == saved.end())
                return;
            const auto value = section->second.find(param->id);
            // taken keeps one entry per id when the same id appears in more than one branch.
            if (value == section->second.end() || taken[product].count(param->id))
                return;
            const std::vector<std::shared_ptr<AiComponent>>& owners = param->getComponents();
            if (std::none_of(owners.begin(), owners.end(), [this](const std::shared_ptr<AiComponent>& owner) {
                    return installed.has(*owner);
                }))
                return;
            kept[product].emplace_back(param->id, value->second);
            taken[product].insert(param->id);
        }

        sections_t kept;

    private:
        const values_t& saved;
        const std::set<std::string> products;
        std::map<std::string, std::set<std::string>> taken;
        InstalledNow installed;
    };
    std::set<std::string> products = removingProducts();
    if (products.empty())
        return {};
    Staying staying(saved, std::move(products));
    // Every setting is visited, not only the editable ones.
    accept(staying, nullptr, false);
    return staying.kept;
}

void ParamManager::expandDefault(std::string& text) {
    // Macros are expanded before references. Each reference is then looked up by id among the
    // top-level settings and replaced with getValue, which may expand that setting's own default
    // under Param's expansion guard.
    TextMacros::expandMacros(text);
    TextMacros::replaceReferences(text, [this](const std::string& id, std::string& value) {
        for (const param_ptr_t& param : topLevelParams) {
            if (param->id == id) {
                value = param->getValue();
                return true;
            }
        }
        // Ids of nested settings are not searched. A miss returns false, which leaves what happens
        // to the reference to replaceReferences.
        return false;
    });
}
