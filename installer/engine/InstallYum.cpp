/*
 * Plans and installs packages on yum systems through an external helper, which is run once with -s
 * to check the plan and once with -p to install. Both commands are built from the same specs:
 * install specs of the form name or name@arch, and names to remove. ExtCatalogPackage entries are
 * left out of both. After the check, the names the helper reports as removed become remover
 * packages in the main list.
 */
#include "installer/engine/InstallYum.h"

#include "common/packages/ExtCatalogPackage.h"
#include "common/packages/Package.h"
#include "common/packages/Repository.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/ReportText.h"
#include "common/runtime/error.h"
#include "common/runtime/exec.h"
#include "common/runtime/util.h"
#include "installer/catalogue/ProductsProgress.h"
#include "installer/components/ComponentManager.h"
#include "installer/engine/TransactionStartMark.h"
#include "installer/engine/YumConfigurator.h"
#include "installer/settings/Options.h"

#include <sstream>

namespace {

const char* const installYumUnit = "installer/InstallYum";

// A configurator of any other kind raises an internal error, so yumConfigurator is never null
// after construction.
YumConfigurator* yumConfiguratorOf(SystemSpecificConfigurator* configurator) {
    auto* yum = dynamic_cast<YumConfigurator*>(configurator);
    if (!yum)
        throw internal_error(installYumUnit, 122);
    return yum;
}

} // namespace

InstallYum::InstallYum(Repository* repository, ComponentManager* componentManager,
                       SystemSpecificConfigurator* configurator, StageActions& stages)
    : Installer(repository, componentManager, configurator, stages),
      yumConfigurator(yumConfiguratorOf(configurator)) {}

InstallYum::Specs InstallYum::collectPackageSpecs(const cpkgs_t& list) const {
    Specs specs;
    for (const Package* package : list) {
        if (dynamic_cast<const ExtCatalogPackage*>(package))
            continue;
        // A remover stands for removing the package that its first obsolete names. That name is
        // dropped when the installed package of the name is an ExtCatalogPackage.
        if (isRemoverPackage(package)) {
            const std::string name = package->getObsolete(0)->getName();
            if (!dynamic_cast<const ExtCatalogPackage*>(repository->findInstalled(PooledString(name))))
                specs.remove.insert(name);
            continue;
        }
        const std::string arch = package->getArch().str();
        // For example, name "foo" with arch "x86_64" gives "foo@x86_64", and an empty arch gives
        // "foo".
        specs.install.insert(package->getName().str() + (arch.empty() ? "" : "@" + arch));
    }
    return specs;
}

// Words come in this order: the quoted helper path, one -e per enabled repository id, the mode, -l
// with the log file, -v in debug mode, one -i per install spec, one -r per name, --tries, and the
// network limits.
std::string InstallYum::buildHelperCommand(const std::string& mode, const Specs& specs) const {
    std::string command = util::shell_quote(YumConfigurator::getHelperPath());
    for (const std::string& id : yumConfigurator->getEnabledIds())
        command += " -e " + util::shell_quote(id);
    command += " " + mode + " -l " + util::shell_quote(Log::get_file_name());
    if (Options::instance().debug)
        command += " -v";
    for (const std::string& spec : specs.install)
        command += " -i " + util::shell_quote(spec);
    for (const std::string& name : specs.remove)
        command += " -r " + util::shell_quote(name);
    return command + " --tries=" + std::to_string(Options::instance().downloadRetryCount) +
           YumConfigurator::helperNetworkLimits();
}

// Appends to the main list rather than requiring it to be empty, and runs the helper even when no
// spec results.
const cpkgs_t& InstallYum::resolveDependencies() {
    componentManager->getBootstrapperPackagesToInstall(bootstrapperPackages, repository.get());
    packages.insert(packages.end(), bootstrapperPackages.begin(), bootstrapperPackages.end());
    componentManager->getPackagesToInstall(packages, repository.get(), configurator.raw());

    Specs specs = collectPackageSpecs(packages);
    const std::string command = buildHelperCommand("-s", specs);
    std::ostringstream output;
    std::ostringstream errors;
    int code = -1;
    try {
        code = exec::run_command(command, true, false, &output, &errors);
        // Exit code 2 is reported as err_yum_no_repos and any other non-zero code as
        // err_pkginst_yum. An error raised by run_command itself reaches the same report.
        if (code == 2)
            throw error(error::packages, 1, 1, 2) << Messages().getMessage("err_yum_no_repos");
        if (code != 0)
            throw error(error::packages, 1, 3, 3) << Messages().getMessage("err_pkginst_yum");
    } catch (const error& failure) {
        ReportText::Stream(-1) << "Yum failed to resolve packages:" << std::endl
                               << "Error: " << failure.getText() << std::endl
                               << "Command line: " << command << std::endl
                               << "Input:\n"
                               << std::endl
                               << "Output:\n"
                               << output.str() << errors.str() << std::endl;
        throw;
    }
    // Each output line beginning with "- " names a package the simulation removes; for example, "-
    // foo" adds "foo" to the removals.
    std::istringstream lines(output.str());
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, 2, "- ") == 0)
            specs.remove.insert(line.substr(2));
    // Every name in the remove set gets a remover from the repository, appended to the main list.
    // This covers both the names requested and those the helper reported.
    for (const std::string& name : specs.remove) {
        Package* remover = repository->addRemoverFor(name);
        Log::stream(2, true) << "  add to remove list " << *remover;
        packages.push_back(remover);
    }
    return packages;
}

// Returns early when both sets are empty, for example for a list holding only ExtCatalogPackage
// entries.
void InstallYum::installPackages(const cpkgs_t& list) {
    const Specs specs = collectPackageSpecs(list);
    if (specs.install.empty() && specs.remove.empty())
        return;
    std::string command;
    std::ostringstream output;
    try {
        // The helper downloads first; it tells whether its transaction began, whatever ends the run.
        const TransactionStartMark mark([this] { noteChangeBegun(); });
        // The mark lives until the try block ends, however the run ends, and the helper is given
        // its path.
        command = buildHelperCommand("-p", specs) + " --begin-mark " + util::shell_quote(mark.path());
        if (ProductsProgress* progress = ProductsProgress::instance())
            progress->set_started();
        reportStage(list, 2);
        // Standard output and errors go to one stream, so the report shows them in the order they
        // were written.
        if (exec::run_command(command, true, false, &output, &output) != 0)
            throw error(error::packages, 1, 3, 3) << Messages().getMessage("err_pkginst_yum");
        reportStage(list, 3);
    } catch (error& failure) {
        // Every error in the block, including a non-zero exit, gets err_pkginst_yum_exec added
        // before it is reported and rethrown.
        failure.addLine(error::system, 1, 1, 2) << Messages().getMessage("err_pkginst_yum_exec");
        ReportText::Stream(-1) << "Yum failed to install packages:" << std::endl
                               << "Error: " << failure.getText() << std::endl
                               << "Command line: " << command << std::endl
                               << "Output:\n"
                               << output.str() << std::endl;
        throw;
    }
}
