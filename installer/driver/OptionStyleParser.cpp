/*
 * Turns "--name value" arguments into settings on an Options record and prints the option style's
 * help texts. Each long option is one row of option_table, which pairs the name and argument kind
 * that getopt_long needs with a handler. longOptions builds getopt_long's array from the table and
 * gives each row the code 256 plus its index. parse maps each returned code back to that row's
 * handler and passes it a ParseState, which carries the selected product and the last release id
 * from one option to the next. Order on the command line therefore matters: --select-product-id
 * only affects the options after it, and --mirror-os needs an earlier --select-release-id.
 */
#include "installer/driver/OptionStyleParser.h"

#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/Opsys.h"
#include "common/runtime/error.h"
#include "common/runtime/util.h"
#include "installer/reports/Reporter.h"
#include "installer/settings/Options.h"

#include <getopt.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

// What one call of the option-style parser remembers between options.
struct ParseState {
    // The record that every handler writes into. It is borrowed from the parser for the length of
    // one parse call.
    Options& options;
    // Set by --select-product-id and read only by the options that follow it. It stays empty until
    // then, and request() replaces the empty value with the default product.
    std::string product;
    // The id of the most recent --select-release-id, which --mirror-os pairs with its own value.
    // Empty means no release has been named yet.
    std::string lastReleaseId;

    // The product a change request is for; the default product stands in for none.
    ProductRequest& request(const std::string& name, int mode) {
        // setProductMode records the mode under the resolved id before the request is looked up.
        // The caller gets back that product's request and adds its type or component names to it.
        const std::string id = product.empty() ? std::string(Options::defaultProductId) : product;
        options.setProductMode(id, name, mode);
        return options.productRequests[id];
    }
    // Adds a current-release selector with no id, for whichever product has been selected so far.
    // The product may be empty here, unlike in request().
    void selectCurrent() { options.addReleaseSelector(ReleaseSelector::current, product, ""); }
};

using Apply = void (*)(ParseState& state, const std::string& name, const std::string& value);

// One row of the table. The name has no leading dashes. hasArg is one of getopt's no_argument,
// required_argument or optional_argument. apply receives the state, this name and the argument, or
// "" when there is none.
struct OptionSpec {
    const char* name;
    int hasArg;
    Apply apply;
};

// Deprecated options still parse, so a command line that uses them is not refused. The option only
// logs a warning, and any argument it has is dropped.
void deprecated(ParseState&, const std::string& name, const std::string&) {
    Log::stream(0, true) << Messages().format("warn_deprecated_option", "--" + name);
}

// Shared by --help, --usage and -h.
void help(ParseState& s, const std::string&, const std::string&) {
    s.options.setRunMode("help", Options::mode_command_list);
}

void version(ParseState& s, const std::string&, const std::string&) {
    s.options.setRunMode("version", Options::mode_version);
}

// The run mode is set in every case except the early return. Only "update" and "components" change
// the default web page. Any other argument, or none at all, leaves the default page as it is.
void serviceMode(ParseState& s, const std::string& name, const std::string& page) {
    // The launched back end sees the launch request again among its parent's arguments.
    if (!util::get_env("WEB_SECRET").empty()) {
        Log::stream(2, true) << "DEBUG: ignore option --service-mode because environment variable "
                             << "WEB_SECRET"
                             << " is already set.";
        // Returning here leaves both the run mode and the default page untouched.
        return;
    }
    s.options.setRunMode(name, Options::mode_service);
    if (page == "update")
        s.options.setWebDefaultPage("update_components");
    else if (page == "components")
        s.options.setWebDefaultPage("components");
}

// --skip-branch-filter and --all-versions both come here, so the two spellings have the same
// effect.
void showAllVersions(ParseState& s, const std::string&, const std::string&) {
    s.options.showAllVersions();
}

// --branch and --tier share this handler, so either spelling sets the same tiers value.
void setTiers(ParseState& s, const std::string&, const std::string& value) {
    s.options.setTiers(value);
}

// The long options in the order of the help texts.
const OptionSpec option_table[] = {
    {"source-type", required_argument, deprecated},
    {"source", required_argument,
     [](ParseState& s, const std::string&, const std::string& v) { s.options.source = SourceUrl(v); }},
    {"target", required_argument,
     [](ParseState& s, const std::string&, const std::string& v) { s.options.target = v; }},
    {"add-source", required_argument, deprecated},
    {"disable-moxel-sys-updates", no_argument,
     [](ParseState& s, const std::string&, const std::string&) { s.options.useMoxelUpdates = false; }},
    {"proxy-host", required_argument,
     [](ParseState& s, const std::string&, const std::string& v) { s.options.proxyHost = v; }},
    {"proxy-port", required_argument,
     [](ParseState& s, const std::string&, const std::string& v) {
         // atoi stops at the first non-digit and gives 0 for text with no leading number. So
         // "8080" gives 8080, "80x" gives 80 and "abc" gives 0, and no error is raised here.
         s.options.proxyPort = std::atoi(v.c_str());
     }},
    {"proxy-user", required_argument,
     [](ParseState& s, const std::string&, const std::string& v) { s.options.proxyUser = v; }},
    {"proxy-password", required_argument,
     [](ParseState& s, const std::string&, const std::string& v) { s.options.proxyPassword = v; }},
    {"query-status", no_argument,
     [](ParseState& s, const std::string& n, const std::string&) {
         s.options.setRunMode(n, Options::mode_query_status);
         // This static prefix is overwritten by any later install or remove option, which sets
         // "install_". The last option on the command line decides which prefix is used.
         Reporter::statusPrefix = "query_";
     }},
    {"check-updates", no_argument,
     [](ParseState& s, const std::string& n, const std::string&) {
         s.options.setCommand(n, Options::cmd_check_updates);
         // Besides choosing the command, the release listings add a current-release selector for
         // the product selected so far. This selector sits alongside any selectors given
         // explicitly.
         s.selectCurrent();
     }},
    {"show-all-releases", no_argument,
     [](ParseState& s, const std::string& n, const std::string&) {
         s.options.setCommand(n, Options::cmd_show_all_releases);
         s.selectCurrent();
     }},
    {"show-os-list", no_argument,
     [](ParseState& s, const std::string& n, const std::string&) {
         // Unlike the release listings, this listing and the installation-type, component and
         // package listings add no selector.
         s.options.setCommand(n, Options::cmd_show_os_list);
     }},
    {"show-releases", no_argument,
     [](ParseState& s, const std::string& n, const std::string&) {
         s.options.setCommand(n, Options::cmd_show_releases);
         s.selectCurrent();
     }},
    {"show-installation-types", no_argument,
     [](ParseState& s, const std::string& n, const std::string&) {
         s.options.setCommand(n, Options::cmd_show_installation_types);
     }},
    {"show-components", no_argument,
     [](ParseState& s, const std::string& n, const std::string&) {
         s.options.setCommand(n, Options::cmd_show_components);
     }},
    {"show-options", no_argument,
     [](ParseState& s, const std::string&, const std::string&) { s.options.showOptions = true; }},
    {"show-packages", no_argument,
     [](ParseState& s, const std::string& n, const std::string&) {
         s.options.setCommand(n, Options::cmd_show_packages);
     }},
    {"show-additional-source-types", no_argument, deprecated},
    {"show-additional-sources", no_argument, deprecated},
    {"mirror-os", required_argument,
     [](ParseState& s, const std::string& n, const std::string& v) {
         // The run mode is set before the order is checked. A --mirror-os with no
         // --select-release-id before it raises err_mirror_order.
         s.options.setRunMode(n, Options::mode_mirror);
         if (s.lastReleaseId.empty())
             throw error(error::user, 1, 1, 2) << Messages().getMessage("err_mirror_order");
         // Each --mirror-os pairs with the most recent release id. For example,
         // "--select-release-id A --mirror-os x --select-release-id B --mirror-os y" records (A,
         // x) and then (B, y).
         s.options.mirrorOs.emplace_back(s.lastReleaseId, v);
     }},
    {"installation-type", required_argument,
     [](ParseState& s, const std::string& n, const std::string& v) {
         s.options.setCommand(n, Options::cmd_change);
         // The installation type goes into the request of the product selected so far.
         s.request(n, ProductRequest::installation_type).installationType = v;
     }},
    {"install-component", required_argument,
     [](ParseState& s, const std::string& n, const std::string& v) {
         s.options.setCommand(n, Options::cmd_change);
         // Repeated --install-component options add one name each to the same request, in
         // command-line order.
         s.request(n, ProductRequest::explicit_components).installComponents.push_back(v);
         Reporter::statusPrefix = "install_";
     }},
    {"install-everything", no_argument,
     [](ParseState& s, const std::string& n, const std::string&) {
         s.options.setCommand(n, Options::cmd_change);
         // No argument is needed here: choosing the install_all mode on the product's request is
         // the whole effect.
         s.request(n, ProductRequest::install_all);
         Reporter::statusPrefix = "install_";
     }},
    {"upgrade-installed-components", no_argument,
     [](ParseState& s, const std::string& n, const std::string&) {
         s.options.setCommand(n, Options::cmd_change);
         s.request(n, ProductRequest::upgrade_installed);
     }},
    {"include-components-from-class", required_argument,
     [](ParseState& s, const std::string& n, const std::string& v) {
         s.options.setCommand(n, Options::cmd_change);
         // Each class name is added to the product's request under the upgrade_installed mode, the
         // same mode that --upgrade-installed-components sets.
         s.request(n, ProductRequest::upgrade_installed).componentClasses.push_back(v);
     }},
    {"remove-component", required_argument,
     [](ParseState& s, const std::string& n, const std::string& v) {
         s.options.setCommand(n, Options::cmd_change);
         // Removals get a current-release selector, then land in the same explicit_components
         // request as installs. One command line can therefore both install and remove components.
         s.selectCurrent();
         s.request(n, ProductRequest::explicit_components).removeComponents.push_back(v);
         Reporter::statusPrefix = "install_";
     }},
    {"remove-package", required_argument,
     [](ParseState& s, const std::string& n, const std::string& v) {
         s.options.setCommand(n, Options::cmd_change);
         s.selectCurrent();
         // Package names go into a list on Options, kept apart from the product requests.
         s.options.removePackage.push_back(v);
     }},
    {"force-remove-packages-tree", no_argument,
     [](ParseState& s, const std::string&, const std::string&) { s.options.forceRemovePackagesTree = true; }},
    {"remove-everything", no_argument,
     [](ParseState& s, const std::string& n, const std::string&) {
         s.options.setCommand(n, Options::cmd_change);
         s.selectCurrent();
         s.request(n, ProductRequest::remove_all);
         // Besides the remove_all request for the product, a flag on the record marks that
         // everything is to be removed.
         s.options.removeEverything = true;
     }},
    {"interactive-uninstall", no_argument,
     [](ParseState& s, const std::string&, const std::string&) { s.options.interactiveUninstall = true; }},
    {"select-product-id", required_argument,
     [](ParseState& s, const std::string&, const std::string& v) { s.product = v; }},
    {"set-option", required_argument,
     [](ParseState& s, const std::string&, const std::string& v) {
         // The setting is tied to the product selected so far, which may still be empty at this
         // point.
         s.options.setComponentSetting(s.product, v);
     }},
    {"select-release-id", required_argument,
     [](ParseState& s, const std::string&, const std::string& v) {
         s.options.addReleaseSelector(ReleaseSelector::by_id, s.product, v);
         // A release id has three effects: a selector for the current product, the pairing for
         // later --mirror-os options, and an entry in keptReleaseIds.
         s.lastReleaseId = v;
         s.options.keptReleaseIds.push_back(v);
     }},
    {"select-release-latest", no_argument,
     [](ParseState& s, const std::string&, const std::string&) {
         // Like the other selectors, this one is added for the product selected so far.
         s.options.addReleaseSelector(ReleaseSelector::latest, s.product, "");
     }},
    {"select-release-current", no_argument,
     [](ParseState& s, const std::string&, const std::string&) { s.selectCurrent(); }},
    {"enable-xml-output", no_argument,
     [](ParseState&, const std::string&, const std::string&) { Reporter::enableXmlOutput = true; }},
    {"override-os-name", required_argument,
     [](ParseState&, const std::string&, const std::string& v) { Opsys::override_name = v; }},
    {"override-os-vendor", required_argument,
     [](ParseState&, const std::string&, const std::string& v) { Opsys::override_vendor = v; }},
    {"override-os-version", required_argument,
     [](ParseState&, const std::string&, const std::string& v) { Opsys::override_version = v; }},
    {"override-os-arch", required_argument,
     [](ParseState&, const std::string&, const std::string& v) { Opsys::override_arch = v; }},
    {"override-environment", required_argument,
     [](ParseState&, const std::string&, const std::string& v) { Opsys::override_environment = v; }},
    {"install-system-only", no_argument, deprecated},
    {"allow-kernel-install", no_argument, deprecated},
    {"disable-major-updates", no_argument, deprecated},
    {"upgrade-system-packages", no_argument, deprecated},
    {"web-interface", no_argument,
     [](ParseState& s, const std::string& n, const std::string&) {
         s.options.setRunMode(n, Options::mode_web);
     }},
    {"ssl-cert", required_argument,
     [](ParseState& s, const std::string&, const std::string& v) { s.options.sslCert = v; }},
    {"without-ssl", no_argument,
     [](ParseState& s, const std::string&, const std::string&) { s.options.withoutSsl = true; }},
    {"console-interface", no_argument,
     [](ParseState& s, const std::string& n,
        const std::string&) { s.options.setRunMode(n, Options::mode_console); }},
    {"disable-browser", no_argument,
     [](ParseState& s, const std::string&, const std::string&) { s.options.openBrowser = false; }},
    {"with-ssl", no_argument,
     [](ParseState& s, const std::string&, const std::string&) { s.options.withoutSsl = false; }},
    {"service-mode", optional_argument, serviceMode},
    {"reinstall-patch", no_argument,
     [](ParseState& s, const std::string&, const std::string&) { s.options.reinstallPatch = true; }},
    {"skip-patch", no_argument,
     [](ParseState& s, const std::string&, const std::string&) { s.options.skipPatch = true; }},
    {"download-retry-count", required_argument,
     [](ParseState& s, const std::string&,
        const std::string&
            v) { s.options.downloadRetryCount = Options::parseRetryCount("--download-retry-count", v); }},
    {"skip-gpg-check", no_argument,
     [](ParseState& s, const std::string&, const std::string&) { s.options.skipGpgCheck = true; }},
    {"no-clear", no_argument,
     [](ParseState&, const std::string&, const std::string&) { noClearScreen = true; }},
    {"truncate-log", no_argument,
     [](ParseState& s, const std::string&, const std::string&) { s.options.truncateLog = true; }},
    {"separate-logs", no_argument,
     [](ParseState& s, const std::string&, const std::string&) { s.options.separateLogs = true; }},
    {"no-daemon", no_argument,
     [](ParseState& s, const std::string&, const std::string&) { s.options.noDaemon = true; }},
    {"notify-email", required_argument,
     [](ParseState& s, const std::string&, const std::string& v) { s.options.notifyEmail = v; }},
    {"skip-components-check", no_argument,
     [](ParseState& s, const std::string&, const std::string&) { s.options.skipComponentsCheck = true; }},
    {"version", no_argument, version},
    {"print-version-of-this-binary", no_argument,
     [](ParseState& s, const std::string& n, const std::string&) {
         s.options.setRunMode(n, Options::mode_bare_version);
     }},
    {"set-user-interaction-mode", required_argument,
     [](ParseState& s, const std::string& n, const std::string& v) {
         // The option's name and its raw value are both handed to Options, which decides whether
         // the mode is accepted.
         s.options.setUserInteractionMode(n, v);
     }},
    {"skip-cleanup", no_argument,
     [](ParseState& s, const std::string&, const std::string&) { s.options.skipCleanup = true; }},
    {"disable-self-upgrade", no_argument,
     [](ParseState& s, const std::string&, const std::string&) { s.options.disableSelfUpgrade = true; }},
    {"usage", no_argument, help},
    {"help", no_argument, help},
    {"help-options", no_argument,
     [](ParseState& s, const std::string& n,
        const std::string&) { s.options.setRunMode(n, Options::mode_help_options); }},
    {"debug", no_argument,
     [](ParseState& s, const std::string&, const std::string&) { s.options.debug = true; }},
    {"no-space-check", no_argument, deprecated},
    {"enable-feedback", no_argument,
     [](ParseState& s, const std::string& n,
        const std::string&) { s.options.setCommand(n, Options::cmd_enable_feedback); }},
    {"disable-feedback", no_argument,
     [](ParseState& s, const std::string& n,
        const std::string&) { s.options.setCommand(n, Options::cmd_disable_feedback); }},
    {"branch", required_argument, setTiers},
    {"tier", required_argument, setTiers},
    {"skip-branch-filter", no_argument, showAllVersions},
    {"all-versions", no_argument, showAllVersions},
    {"set-feedback-product", required_argument,
     [](ParseState& s, const std::string& n, const std::string& v) {
         s.options.setCommand(n, Options::cmd_set_feedback_product);
         // The command and its value are set together, so the value is always recorded with the
         // command that uses it.
         s.options.setFeedbackProduct = v;
     }},
    {"set-feedback-group-id", required_argument,
     [](ParseState& s, const std::string& n, const std::string& v) {
         s.options.setCommand(n, Options::cmd_set_feedback_group_id);
         // Like the feedback product, the group id is stored next to the command that consumes it.
         s.options.setFeedbackGroupId = v;
     }},
    {"show-hidden-components", no_argument,
     [](ParseState& s, const std::string&, const std::string&) { s.options.showHiddenComponents = true; }},
    {"ext-catalog-url", required_argument,
     [](ParseState& s, const std::string&, const std::string& v) { s.options.extCatalogUrl = v; }},
};

// The count is derived from the array itself, so a new row needs no other change. It also bounds
// the code range that parse accepts.
const int option_count = sizeof(option_table) / sizeof(option_table[0]);
// Long options answer with their index after this, clear of the short options and '?'.
const int long_option_base = 256;

// Row i gets code 256 + i and a null flag pointer, so getopt_long returns that code; for example
// "source", row 1, returns 257. The final all-zero entry is the end marker that getopt_long
// requires.
std::vector<option> longOptions() {
    std::vector<option> options;
    for (int i = 0; i < option_count; ++i)
        options.push_back({option_table[i].name, option_table[i].hasArg, nullptr, long_option_base + i});
    options.push_back({nullptr, 0, nullptr, 0});
    return options;
}

} // namespace

void OptionStyleParser::parse(int argc, char** argv) {
    // Each parse starts with no product and no release id, so nothing carries over from an earlier
    // call.
    ParseState state{options, "", ""};
    const std::vector<option> long_options = longOptions();
    // The parser keeps its position between calls; 0 starts it afresh.
    optind = 0;
    // With opterr set, getopt_long prints its own message for an unknown option or a missing
    // argument before returning '?'. That '?' then reaches the user error below.
    opterr = 1;
    for (;;) {
        // -h and -v take no argument. The long-option index is not requested because the returned
        // code already identifies the row.
        const int found = getopt_long(argc, argv, "hv", long_options.data(), nullptr);
        if (found == -1)
            break;
        // Codes outside the short options and the 256-based range, '?' included, raise
        // err_unkn_option. For long options, a null optarg means no argument was given, for
        // example an optional argument written without "=", and the handler gets "".
        if (found == 'h')
            help(state, "help", "");
        else if (found == 'v')
            version(state, "version", "");
        else if (found >= long_option_base && found < long_option_base + option_count)
            option_table[found - long_option_base].apply(state, option_table[found - long_option_base].name,
                                                         optarg ? optarg : "");
        else
            throw error(error::user, 1, 1, 2) << Messages().getMessage("err_unkn_option");
    }
    // By default GNU getopt_long moves non-option words to the end, so every argument from optind
    // onward is a leftover.
    if (optind < argc) {
        error stray(0, 0, 0, 0);
        // All leftover words are gathered, one per line, under a single message before the error
        // is thrown. The user therefore sees every stray argument at once.
        stray << Messages().getMessage("err_unkn_arg");
        for (int i = optind; i < argc; ++i)
            stray << argv[i] << "\n";
        throw stray;
    }
}

// The help is printed as a fixed sequence of message keys, from header to end, and flushed so it
// appears complete before any later output.
void OptionStyleParser::printUsage() {
    static const char* const keys[] = {
        "usage_header",     "usage_install",    "usage_remove",   "usage_upgrade", "usage_selectors",
        "usage_list",       "usage_feedback",   "usage_download", "usage_proxy",   "usage_override",
        "usage_no_warn",    "usage_automation", "usage_web",      "usage_console", "usage_obsolete",
        "usage_deprecated", "usage_logging",    "usage_help",     "usage_end"};
    Messages messages;
    for (const char* key : keys)
        std::cout << messages.getMessage(key);
    std::cout.flush();
}

void OptionStyleParser::printCommands() {
    // The command list is a single message, flushed straight away like the usage text.
    std::cout << Messages().getMessage("usage_commands");
    std::cout.flush();
}
