#pragma once

#include "installer/components/Param.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/types.h>

class AiComponent;
class ComponentManager;
class Options;
class Repository;
class Source;
namespace tinybind {
class Element;
}

// Owner of every component setting of the run, and the one way to go over them. The last manager
// created is the process's; its destruction saves options.ini and removes the parameters files, but
// for what a run leaves that changed nothing: options.ini as the run found it when a failure, a stop or the
// user's cancel ends the run before its change began, or once the change is taken back; and for the
// parameters files that the record of the run keeps for the steps it left.
class ParamManager {
public:
    // Product id to (setting id to value text).
    using values_t = std::map<std::string, std::map<std::string, std::string>>;
    // Product id to its settings lines, each a setting id and value text, in the order they are written.
    using sections_t = std::map<std::string, std::vector<std::pair<std::string, std::string>>>;
    // Makes the reader of the packages on the system for a repository, every package a change left
    // there; null where the system has none to read.
    using InstalledPackagesReader = std::function<std::unique_ptr<Source>(Repository&)>;

    class Visitor {
    public:
        virtual void begin();
        virtual void visit(const param_ptr_t& param);
        // The setting's branches follow.
        virtual void beginSubParams(const param_ptr_t& param);
        virtual void beginBranch(const param_ptr_t& param, const std::string& branch);
        virtual void endBranch(const param_ptr_t& param, const std::string& branch);
        virtual void endSubParams(const param_ptr_t& param);
        virtual void end();
        // The branch the walk takes for the visited setting where it is not the one of the setting's
        // value; false to leave it to the value.
        virtual bool choosesBranch(const Param& param, std::string& branch) const;
        virtual ~Visitor();
    };

    // Gives every setting it visits the value stored for it, and collects a line per rejected value.
    class ParamLoader : public Visitor {
    public:
        // The component settings of the options.
        explicit ParamLoader(Options* options);
        // Values from elsewhere, such as the web wizard's form; the map must outlive the loader.
        // Every field of the form is required: with `fromForm` an empty value is refused, except for
        // a password, which the form never shows: an empty value leaves a stored password as it is
        // and gives one without a value its default. Static texts and hidden settings, which the form
        // does not ask for, take their defaults. With `checkedAgainst` each value is only validated and
        // no setting changes; a setting of a component that those installed packages show installed is
        // skipped, as it is read-only once the run knows what is installed.
        explicit ParamLoader(const values_t* values, bool fromForm = false,
                             const Repository* checkedAgainst = nullptr);

        void visit(const param_ptr_t& param) override;
        // Checking, the branch of each value it accepted: the one the run takes once it sets it.
        bool choosesBranch(const Param& param, std::string& branch) const override;
        std::string getErrors() const { return errors.str(); }

    private:
        const values_t* values;
        bool fromForm = false;
        const Repository* checkedAgainst = nullptr;
        std::ostringstream errors;
        std::map<const Param*, std::string> checkedBranches;
    };

    // Collects the values options.ini keeps and writes the file when destroyed.
    class ParamFileSaver : public Visitor {
    public:
        // `out` receives the content; the caller writes it to the file. The lines of `kept`, saved
        // before, follow the run's own in their sections, but for the settings the run gives a value.
        ParamFileSaver(std::string& out, const sections_t& kept);
        ~ParamFileSaver() override;

        void visit(const param_ptr_t& param) override;

    private:
        std::map<std::string, params_t> products;
        sections_t kept;
        std::string& out;
    };

    // Writes each product's settings to the parameters file its build names.
    class ParamFileExport : public Visitor {
    public:
        // The lines of one parameters file, written as a whole once the walk is over.
        class file_t {
        public:
            // `named` is the build's parameters-file name (see ParametersFile::pathOf).
            file_t(const std::string& productId, const std::string& named);
            file_t(const file_t&) = delete;
            file_t& operator=(const file_t&) = delete;
            ~file_t();

            // Writes the collected lines, readable by the owner only, to the path or, when the build
            // names none, to a new private temporary file. A regular file at the path is replaced only
            // when `replaceable`. Raises err_file_create, or as ParametersFile::write does.
            void write(bool replaceable);

            std::string productId;
            std::string path;
            std::unique_ptr<std::ostringstream> o;
        };

        ~ParamFileExport() override;
        void visit(const param_ptr_t& param) override;

        std::vector<std::shared_ptr<file_t>> files;
    };

    ParamManager();
    ParamManager(const ParamManager&) = delete;
    ParamManager& operator=(const ParamManager&) = delete;
    ~ParamManager();

    // The manager of the process, or null.
    static ParamManager* instance();
    // The record of the run's change, which names the parameters files a manager exports; the driver
    // installs it. While the record keeps steps to do, the files stay for them; once a manager has
    // removed them, it is told.
    struct ExportedFilesRecord {
        std::function<bool()> keepsFiles;
        std::function<void()> filesRemoved;
    };
    static void setExportedFilesRecord(ExportedFilesRecord record);
    // options.ini holds the values that steps an interrupted run left are to be done with: no manager of
    // the process rewrites it.
    static void keepOptionsFile();
    // The reader that tells what a removal left installed; the driver installs it. Without one, the
    // components installed are those the run found installed.
    static void setInstalledPackagesReader(InstalledPackagesReader reader);

    // Takes note of the products and components of the run: the products' sections of options.ini are
    // rewritten.
    void prepare(ComponentManager& components);

    // Reads a component's settings element into top-level settings and their nested ones.
    void loadSettings(const std::shared_ptr<AiComponent>& component, const tinybind::Element& settings);
    // Forgets the settings of a component that another one replaced in the tree.
    void dropSettingsOf(const std::shared_ptr<AiComponent>& component);
    static void create(params_t& topLevel, const std::shared_ptr<AiComponent>& component,
                       const tinybind::Element& element, const std::shared_ptr<SubParams>& parent,
                       const std::string& branch);
    static param_ptr_t createSetting(params_t& topLevel, const std::shared_ptr<AiComponent>& component,
                                     const tinybind::Element& element);
    // The text of the subnode in the current locale's language, else of the first subnode.
    static std::string get_localized_text_from_subnode(const tinybind::Element& element,
                                                       const std::string& subnode);

    // With editableOnly, top-level settings of components that are installed already or are not
    // going to be installed are left out. Nothing before `from` is reported; a null `from` starts
    // at once.
    void accept(Visitor& visitor, const param_ptr_t& from, bool editableOnly);
    // Raises one user error holding a line per rejected value; accepted values stay set, but the end of
    // the manager then leaves options.ini as it was.
    void loadFromOptions();
    // As loadFromOptions, from values of a command other than the options' own.
    void loadValues(const values_t& values);
    // As loadFromOptions, from options.ini alone: none of the values the command line gives.
    void loadStoredValues();
    // Raises as loadFromOptions does for the values the command line gives, but sets nothing: for a run
    // that must refuse a value before it changes the system. The settings of components that
    // `installedPackages` show installed are skipped, as loading skips them.
    void checkOptionValues(const Repository& installedPackages);
    // Components with editable settings, and those of them whose settings are all valid.
    int countComponentsWithParams();
    int countComponentsWithValidParams();

    // Before anything is changed: raises when the parameters file of a product with settings could
    // not be made (ParametersFile::check). A regular file at a path of `leftByInterruptedRun` is
    // taken as the installer's own and replaced.
    void checkParametersFiles(const std::vector<std::string>& leftByInterruptedRun = {});
    // The paths the next export writes to; the private temporary files it makes are not among them.
    std::vector<std::string> parametersFilesToWrite();
    // The parameters files that a secure or detectable setting would be written to once it has a value:
    // options.ini never keeps such values, and no file but these does. Each with the behaviour of those
    // settings: secure when one of them is, else detectable.
    std::map<std::string, Param::behaviour_t> parametersFilesForUnsavedSettings();
    // Writes the parameters files, but for keptFiles; raises when one cannot be written.
    void exportToFiles();
    // Rewrites the sections of the run's products with exactly the values of this run (an empty
    // section goes) and keeps the others; without products of the run, the file stays as it was. A
    // product whose components the run removes keeps too the saved values of the settings of its
    // components that are installed when the file is written, whether the removal failed, was
    // interrupted or has yet to run. Never raises: failures are logged.
    void saveOptionsFile();
    // The run's change begins: options.ini takes its values now, so that a run killed on the way leaves
    // them for the next run, which finishes the change. What the file held before is kept.
    void saveOptionsFileForChange();
    // The change ended before it changed anything: options.ini holds again, byte for byte, what it held
    // before saveOptionsFileForChange, and the end of the manager leaves it so. Never raises: failures
    // are logged.
    void takeBackOptionsFile();
    // From now on the end of the manager saves options.ini only when the run's change began: otherwise, as
    // after a stop, it leaves the file as the run found it. For a run the user cancels, and for settings
    // that go before the change.
    void saveOnlyAfterChange();

    // Expands macros, then replaces each "[id]" of a top-level setting by that setting's value.
    void expandDefault(std::string& text);

    params_t topLevelParams;
    std::vector<std::string> exportedFiles;
    // The products whose components the run holds, and those components.
    std::set<std::string> runProducts;
    std::set<std::shared_ptr<AiComponent>> runComponents;
    // Parameters files an interrupted run left, which the export may replace.
    std::set<std::string> replaceableFiles;
    // Parameters files an interrupted run left as it made them, with the values it was given: the
    // export leaves them as they are, and they stay the interrupted run's to remove.
    std::set<std::string> keptFiles;

private:
    // One user error with a line per line of the loader's errors; nothing when there are none.
    static void raiseRefusedValues(const std::string& errors);
    // The loader's errors noted, then raised.
    void refuseLoadedValues(const std::string& errors);

    // The last values loaded were refused: the run goes no further, and its values are not the ones to
    // keep in options.ini.
    bool loadedValuesRefused = false;
    // options.ini as the run's change found it: its content and mode, none when it was not there.
    struct OptionsFileFound {
        bool there = false;
        std::string content;
        mode_t mode = 0600;
    };
    std::unique_ptr<OptionsFileFound> optionsFileFound;
    bool changeBegan = false;
    bool optionsFileTakenBack = false;
    bool savedOnlyAfterChange = false;
    void walk(Visitor& visitor, const param_ptr_t& param, const param_ptr_t& from, bool& started);
    // The file, or none, that the next export writes for each product with a value to export.
    std::vector<std::shared_ptr<ParamFileExport::file_t>> collectExports();
    // The top-level settings an editable-only walk visits.
    params_t editableParams();
    // The products of the run whose components it removes.
    std::set<std::string> removingProducts() const;
    // Of the saved values of a product the run removes components of, those of settings of components
    // installed now, in walk order.
    sections_t valuesStayingInstalled(const values_t& saved);
};
