/*
 * Installs read() as the settings record's command-line layer and picks the parser from the first
 * argument. No argument, or one starting with a dash, goes to the option-style parser; a leading
 * word goes to the command-style parser, which sets the command word and leaves the tier defaults
 * and the consistency check for later.
 */
#include "installer/driver/CommandLine.h"

#include "common/runtime/Messages.h"
#include "common/runtime/error.h"
#include "common/runtime/fileops.h"
#include "installer/driver/CommandStyleParser.h"
#include "installer/driver/OptionStyleParser.h"
#include "installer/settings/Options.h"
#include "installer/web/SelfSignedCertificate.h"

namespace {

// Every refusal is a user error with the same codes, carrying the message found under `key`.
[[noreturn]] void refuse(const char* key) {
    throw error(error::user, 1, 1, 2) << Messages().getMessage(key);
}

} // namespace

void CommandLine::install() {
    Options::setCommandLineLayer(&CommandLine::read);
}

void CommandLine::read(Options& options, int argc, char** argv) {
    if (argc <= 1 || argv[1][0] == '-')
        OptionStyleParser(options).parse(argc, argv);
    else
        CommandStyleParser(options).parse(argc, argv);
    // The command-style parser always fills commandWord from argv[1], so an empty one means the
    // option style ran and nothing postpones the defaults and the check.
    if (options.commandWord.empty()) {
        options.applyTierDefaults();
        check(options);
    }
}

void CommandLine::check(Options& options) {
    if (options.showOptions && options.command != Options::cmd_show_components)
        refuse("err_opt_show_options_wo_components");
    if (options.runMode == Options::mode_web) {
        if (!options.sslCert.empty() && !fileops::exists(options.sslCert))
            throw error(error::user, 2, 1, 2) << Messages().format("err_misfile", options.sslCert);
        // Web mode with no certificate and no withoutSsl gets a self-signed certificate path; if
        // making it fails, a further user line is added to the same error before it is rethrown.
        if (options.sslCert.empty() && !options.withoutSsl) {
            try {
                options.sslCert = SelfSignedCertificate().getPath();
            } catch (error& e) {
                e.addLine(error::user, 2, 1, 2) << Messages().getMessage("err_ssl_strong_recomended");
                throw;
            }
        }
    }
    if (options.reinstallPatch && options.skipPatch)
        refuse("err_opt_repatch_skip_patch_conflict");
    if (options.interactiveUninstall && !options.removeEverything)
        refuse("err_opt_int_uninst_wo_rm_everything");
}
