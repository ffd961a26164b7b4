/*
 * Parses the command style, where argv[1] is a command word such as install or list, into an
 * Options record. describe() builds, per word and level, the option groups that both parsing and
 * the help use: level 0 is the short help, 1 adds the download, proxy, environment and general
 * groups, 2 and above the extended options, and parsing_level also adds the positional command and
 * selectors. parse() checks the word, stores and notifies the values, then applyCommandRule()
 * turns the word into a run mode or a command and verb, refusing conflicting options. printHelp()
 * describes the word on a scratch record and prints the help page or a completion listing.
 */
#include "installer/driver/CommandStyleParser.h"

#include "common/runtime/Messages.h"
#include "common/runtime/Opsys.h"
#include "common/runtime/error.h"
#include "installer/driver/OptionsHelpPrinter.h"
#include "installer/reports/Reporter.h"
#include "installer/settings/Options.h"

#include <boost/format.hpp>
#include <boost/make_shared.hpp>
#include <boost/program_options/parsers.hpp>
#include <boost/program_options/value_semantic.hpp>
#include <boost/program_options/variables_map.hpp>

#include <array>
#include <memory>

namespace po = boost::program_options;

namespace {

// The values that fill the usage texts' placeholders.
const char* const example_version = "12.5.30";
const char* const example_release_id = "MOXEL_12_5_30";
// Columns kept for option descriptions in the help.
const unsigned min_description_columns = 40;
// The description used for parsing.
const uint64_t parsing_level = 100;

// One entry of the commands table; usage holds up to four message keys, a null pointer ending the
// list early.
struct command_info_t {
    const char* word;
    // Joined: the first, an empty line, then each further text on a line of its own.
    std::array<const char*, 4> usage;
    // Printed after the word on the help's usage line.
    const char* synopsis;
    // Whether selectors may follow the command word.
    bool selectors;
};

// findCommand searches this table in order. Only version and list-all take no selectors.
const command_info_t commands[] = {
    {"version", {"usage_cmd_version"}, "", false},
    {"help", {"usage_cmd_help"}, "[COMMAND] [--verbose | -v]", true},
    {"list-all", {"usage_cmd_list_all"}, "", false},
    {"list",
     {"usage_cmd_list", "usage_selector", "usage_cmd_list_tail"},
     "[SELECTOR ...] [(--presets | --components [--options])]",
     true},
    {"install",
     {"usage_cmd_install", "usage_components", "usage_selector", "usage_cmd_install_tail"},
     "[SELECTOR ...] [(--preset PRESET [--with COMPONENTS] [--without COMPONENTS] | --components "
     "COMPONENTS)]",
     true},
    {"upgrade", {"usage_cmd_upgrade", "usage_selector", "usage_cmd_upgrade_tail"}, "SELECTOR ...", true},
    {"update",
     {"usage_cmd_update", "usage_product", "usage_cmd_update_tail"},
     "[PRODUCT] [--repatch] [--panel-only]",
     true},
    {"add",
     {"usage_cmd_add", "usage_components", "usage_product", "usage_cmd_add_remove_tail"},
     "[PRODUCT] --components COMPONENTS",
     true},
    {"remove",
     {"usage_cmd_remove", "usage_components", "usage_product", "usage_cmd_add_remove_tail"},
     "[PRODUCT] --components COMPONENTS",
     true},
    {"stop", {"usage_cmd_stop"}, "[--terminate]", true},
};

error userError() {
    return error(error::user, 1, 1, 2);
}

// A word missing from the table is a user error naming the word.
const command_info_t& findCommand(const std::string& word) {
    for (const command_info_t& command : commands)
        if (word == command.word)
            return command;
    throw userError() << Messages().format("err_opt_unknown_command", word);
}

bool isOneOf(const std::string& word, std::initializer_list<const char*> words) {
    for (const char* candidate : words)
        if (word == candidate)
            return true;
    return false;
}

std::string usageText(const command_info_t& command) {
    Messages messages;
    std::string joined = messages.getMessage(command.usage[0]);
    // Example: keys A, B, C give text A, an empty line, B, then C on the next line; the loop stops
    // at four keys or the first null.
    for (size_t i = 1; i < command.usage.size() && command.usage[i]; ++i)
        joined += (i == 1 ? "\n\n" : "\n") + messages.getMessage(command.usage[i]);
    boost::format formatter(joined);
    // Most texts use only some of the three values.
    formatter.exceptions(boost::io::all_error_bits ^ boost::io::too_many_args_bit);
    // The values are fed in the order product id, example version, example release id.
    return (formatter % Options::defaultProductId % example_version % example_release_id).str();
}

// Builds the groups of one description.
class GroupBuilder {
public:
    // extended is fixed once per description; add() needs a group to exist, since it appends to
    // the last one.
    GroupBuilder(CommandDescription& description, bool extended)
        : description(description), extended(extended) {}

    GroupBuilder& group(const char* caption_key) {
        description.groups.push_back({Messages().getMessage(caption_key), {}});
        return *this;
    }
    // Each option goes both into its group, for the help, and into the flat description, for
    // parsing; a null key gives an empty description text.
    GroupBuilder& add(const char* name, const po::value_semantic* semantic, const char* description_key) {
        const std::string text = description_key ? Messages().getMessage(description_key) : std::string();
        auto option = boost::make_shared<po::option_description>(name, semantic, text.c_str());
        description.groups.back().options.push_back(option);
        description.options.add(option);
        return *this;
    }
    // Only in the full help and when parsing.
    GroupBuilder& addExtended(const char* name, const po::value_semantic* semantic,
                              const char* description_key) {
        // When not extended, no option_description takes the semantic, so it is deleted here when
        // owned goes out of scope.
        std::unique_ptr<const po::value_semantic> owned(semantic);
        if (extended)
            add(name, owned.release(), description_key);
        return *this;
    }

private:
    CommandDescription& description;
    bool extended;
};

// A value-less option, bound or not. A bound switch defaults to its setting, so that it never
// turns off what an earlier layer turned on.
po::typed_value<bool>* flag() {
    return po::bool_switch();
}
po::typed_value<bool>* flag(bool& setting) {
    // Example: debug set true by an earlier layer stays true when --debug is absent from this
    // command line.
    return po::bool_switch(&setting)->default_value(setting);
}

po::typed_value<std::vector<std::string>>* list(const char* value_name) {
    // multitoken lets one option take several following words, as in --components a b c.
    return po::value<std::vector<std::string>>()->multitoken()->value_name(value_name);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Parsing

void CommandStyleParser::parse(int argc, char** argv) {
    // A dash or no word here means the wrong parser was called, which is an internal error.
    if (argc <= 1 || argv[1][0] == '-')
        throw internal_error("installer/Options.cpp", 1847);
    options.commandWord = argv[1];
    options.strict = true;
    // Called for its check only: an unknown word throws before any option is parsed.
    findCommand(options.commandWord);
    if (parseOptions(argc, argv))
        applyCommandRule();
}

bool CommandStyleParser::parseOptions(int argc, char** argv) {
    const CommandDescription description = describe(options.commandWord, parsing_level);
    // Cleared so that values stored by an earlier parse do not remain.
    options.commandLineValues.map().clear();
    po::store(po::command_line_parser(argc, argv)
                  .options(description.options)
                  .positional(description.positional)
                  .run(),
              options.commandLineValues.map());
    // Without --help, notify runs the required checks and notifiers and fills bound settings. With
    // --help they are skipped, so a missing required option does not refuse the help request, and
    // verbose has to be read by hand.
    if (!options.isGiven("help")) {
        po::notify(options.commandLineValues.map());
        // Component lists are split later; their escapes are checked now, with the other values.
        for (const char* list_option : {"with", "without", "components"})
            if (options.isGiven(list_option) && options.commandLineValues.map()[list_option].value().type() ==
                                                    typeid(std::vector<std::string>))
                options.collectListOption(list_option);
        return true;
    }
    if (options.isGiven("verbose"))
        options.verbose = options.commandLineValues.map()["verbose"].as<uint64_t>();
    // Help mode returns false so applyCommandRule never runs.
    options.setRunMode("help", Options::mode_command_help);
    return false;
}

void CommandStyleParser::refuseConflict(const std::string& first, const std::string& second) const {
    // Thrown as a parser error, so it is reported like the parser's own refusals.
    if (options.isGiven(first) && options.isGiven(second))
        throw po::error(Messages().format("err_opt_conflict", first, second));
}

void CommandStyleParser::requireOption(const std::string& option, const std::string& required) const {
    if (options.isGiven(option) && !options.isGiven(required))
        throw po::error(Messages().format("err_opt_requires", option, required));
}

void CommandStyleParser::applyCommandRule() {
    const std::string& word = options.commandWord;
    // A change that is no dry run reports as an installation.
    const auto change = [&]() {
        // --dry-run turns a change into cmd_show_packages and returns false, so the install status
        // prefix is set only for a real change.
        if (options.isGiven("dry-run")) {
            options.setCommand(word, Options::cmd_show_packages);
            return false;
        }
        options.setCommand(word, Options::cmd_change);
        return true;
    };

    if (word == "version") {
        options.setRunMode(word, Options::mode_version);
    } else if (word == "help") {
        // help with exactly one selector shows that command's help, as in help install; any other
        // count lists the commands.
        options.setRunMode(word, options.selectors.size() == 1 ? Options::mode_command_help
                                                               : Options::mode_command_list);
    } else if (word == "list-all") {
        options.setCommand(word, Options::cmd_show_all_releases);
    } else if (word == "list") {
        // --presets excludes both --components and --options.
        refuseConflict("presets", "components");
        refuseConflict("presets", "options");
        options.setRunMode(word, Options::mode_command_line);
    } else if (word == "install") {
        refuseConflict("preset", "components");
        requireOption("with", "preset");
        requireOption("without", "preset");
        if (change())
            Reporter::statusPrefix = "install_";
        options.verb = Options::verb_install;
    } else if (word == "upgrade") {
        // upgrade and list set only command-line mode here, with no command; upgrade also sets its
        // verb.
        options.setRunMode(word, Options::mode_command_line);
        options.verb = Options::verb_upgrade;
    } else if (word == "update") {
        change();
        options.verb = Options::verb_update;
    } else if (word == "add" || word == "remove") {
        if (change())
            Reporter::statusPrefix = "install_";
        options.verb = Options::verb_add_remove;
    } else if (word == "stop") {
        options.setRunMode(word, Options::mode_stop);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Descriptions and help

CommandDescription CommandStyleParser::describe(const std::string& word, uint64_t level) {
    // An unknown word throws here too, so asking for help on it fails the same way.
    const command_info_t& command = findCommand(word);
    const bool parsing = level >= parsing_level;
    CommandDescription description;
    // Extended options come in at level 2 and above, which parsing_level (100) always reaches.
    GroupBuilder groups(description, level >= 2);

    if (word == "list") {
        groups.group("usage_hdr_command_opts")
            .add("presets", flag(), "usage_opt_list_presets")
            .add("components", flag(), "usage_opt_list_components")
            .add("options", flag(options.showOptions), "usage_opt_list_options");
    } else if (word == "install") {
        groups.group("usage_hdr_command_opts")
            .add("preset", po::value<std::string>(), "usage_opt_install_preset")
            .add("with", list("name ..."), "usage_opt_install_with")
            .add("without", list("name ..."), "usage_opt_install_without")
            .add("components", list("name ..."), "usage_opt_install_components")
            .add("options", list("name=value ..."), "usage_opt_install_options")
            .add("dry-run", flag(), "usage_opt_dry_run");
    } else if (word == "upgrade") {
        groups.group("usage_hdr_command_opts").add("dry-run", flag(), "usage_opt_dry_run");
    } else if (word == "update") {
        groups.group("usage_hdr_command_opts")
            .add("panel-only", flag(), "usage_opt_update_panel_only")
            .add("dry-run", flag(), "usage_opt_dry_run");
    } else if (word == "add" || word == "remove") {
        groups.group("usage_hdr_command_opts")
            .add("components", list("name ...")->required(), "usage_opt_addremove_components")
            .add("dry-run", flag(), "usage_opt_dry_run");
    } else if (word == "stop") {
        groups.group("usage_hdr_command_opts")
            .add("terminate", flag(options.terminate), "usage_opt_stop_terminate");
    }

    // A bare --verbose or -v sets 1.
    const auto verbose_option = [&]() { return po::value<uint64_t>(&options.verbose)->implicit_value(1); };
    const bool listing = word == "list" || word == "list-all";
    // version, help and stop get only the general group. Other words get the download, proxy,
    // environment and general groups at any level but 0; at level 0 only update shows --repatch.
    // Parsing, at level 100, always takes the full branch.
    if (isOneOf(word, {"version", "help", "stop"})) {
        groups.group("usage_hdr_general_opts")
            .add("help", flag(), "usage_opt_help")
            .addExtended("debug", flag(options.debug), "usage_opt_debug")
            .addExtended("verbose,v", verbose_option(), "usage_opt_verbose")
            .addExtended("completion,c", flag(), "usage_opt_completion")
            .addExtended("disable-self-upgrade", flag(options.disableSelfUpgrade),
                         "usage_opt_no_self_upgrade");
    } else if (level != 0) {
        groups.group("usage_hdr_download_opts")
            .add("source", po::value<std::string>()->notifier([this](const std::string& s) {
                options.source = SourceUrl(s);
            }),
                 "usage_opt_source")
            .add("target", po::value<std::string>(&options.target), "usage_opt_target")
            .add("tries",
                 po::value<int32_t>(&options.downloadRetryCount)
                     ->default_value(options.downloadRetryCount)
                     ->notifier([](int32_t n) {
                         if (n < 1)
                             throw userError() << Messages().format("err_retry_arg", "--tries");
                     }),
                 "usage_opt_tries")
            .addExtended("ext-catalog-url", po::value<std::string>(&options.extCatalogUrl), "usage_opt_ext");
        groups.group("usage_hdr_proxy_opts")
            .add("proxy-host", po::value<std::string>(&options.proxyHost), "usage_opt_proxy_host")
            .add("proxy-port", po::value<int32_t>(&options.proxyPort), "usage_opt_proxy_port")
            .add("proxy-user", po::value<std::string>(&options.proxyUser), "usage_opt_proxy_user")
            .add("proxy-password", po::value<std::string>(&options.proxyPassword), "usage_opt_proxy_pass");
        // The help shows the detected system; parsing must not detect it before the overrides are set.
        const auto override_option = [&](std::string& setting,
                                         const std::string& (Opsys::*detected)() const) {
            auto* value = po::value<std::string>(&setting);
            // In the help each override shows the detected value as its default.
            return parsing ? value : value->default_value((Opsys().*detected)());
        };
        groups.group("usage_hdr_env_opts")
            .add("override-os-name", override_option(Opsys::override_name, &Opsys::getName),
                 "usage_opt_override_os_name")
            .add("override-os-vendor", override_option(Opsys::override_vendor, &Opsys::getVendor),
                 "usage_opt_override_os_vendor")
            .add("override-os-version", override_option(Opsys::override_version, &Opsys::getVersion),
                 "usage_opt_override_os_version")
            .add("override-os-arch", override_option(Opsys::override_arch, &Opsys::getArch),
                 "usage_opt_override_os_arch")
            .add("override-environment", override_option(Opsys::override_environment, &Opsys::getEnvironment),
                 "usage_opt_override_env");
        // Patch options: always for update, add and remove, for other non-listing words only at
        // level 2 or more; listings never get them.
        const bool patching = isOneOf(word, {"update", "add", "remove"}) || (!listing && level >= 2);
        if (patching)
            groups.group("usage_hdr_patch_opts")
                .add("repatch", flag(options.reinstallPatch), "usage_opt_repatch")
                .addExtended("skip-patch", flag(options.skipPatch), "usage_opt_skip_patch");
        // Skip options: every non-listing word, and listings only at level 2 or above.
        if (!listing || level >= 2)
            groups.group("usage_hdr_skip_opts")
                .add("skip-components-check", flag(options.skipComponentsCheck), "usage_opt_skip_examine")
                .addExtended("skip-gpg-check", flag(options.skipGpgCheck), "usage_opt_skip_gpg")
                .addExtended("skip-cleanup", flag(options.skipCleanup), "usage_opt_skip_cleanup")
                .addExtended("disable-self-upgrade", flag(options.disableSelfUpgrade),
                             "usage_opt_no_self_upgrade");
        groups.group("usage_hdr_general_opts")
            .add("help", flag(), "usage_opt_help")
            .add("xml", flag(Reporter::enableXmlOutput), "usage_opt_xml")
            .add("debug", flag(options.debug), "usage_opt_debug")
            .add("truncate-log", flag(options.truncateLog), "usage_opt_truncate_log")
            .add("separate-logs", flag(options.separateLogs), "usage_opt_separate_log")
            .add("email", po::value<std::string>(&options.notifyEmail), "usage_opt_email")
            .addExtended("verbose,v", verbose_option(), "usage_opt_verbose")
            .addExtended("completion,c", flag(), "usage_opt_completion");
    } else if (word == "update") {
        groups.group("usage_hdr_patch_opts")
            .add("repatch", flag(options.reinstallPatch), "usage_opt_repatch");
    }

    // Only the parsing description gets the positional command and selectors, in a group with no
    // caption.
    if (parsing) {
        description.groups.push_back({});
        groups.add("command", po::value<std::string>(&options.commandWord)->required(), nullptr);
        description.positional.add("command", 1);
        if (command.selectors) {
            groups.add("selector", po::value<std::vector<std::string>>(&options.selectors), nullptr);
            // -1 gives every remaining positional argument to selector.
            description.positional.add("selector", -1);
        }
    }
    // The footer shows only in the short help.
    if (level == 0)
        description.footer = Messages().getMessage("usage_verbose");
    description.synopsis = command.synopsis;
    description.usage = usageText(command);
    return description;
}

void CommandStyleParser::printHelp(const Options& options, std::ostream& out) {
    // help WORD describes WORD; any other word describes itself.
    const std::string word = options.commandWord == "help" && options.selectors.size() == 1
                                 ? options.selectors.front()
                                 : options.commandWord;
    // A description binds its options to a record; the help only reads it, so a scratch copy serves.
    Options scratch(options);
    // options.verbose is the help level passed to describe().
    const CommandDescription description = CommandStyleParser(scratch).describe(word, options.verbose);

    // --completion prints an object mapping each long option to whether it takes no value, as in
    // "--dry-run": {"flag": true}.
    if (options.isGiven("completion")) {
        out << "{\n";
        const char* separator = "";
        for (const OptionGroup& group : description.groups) {
            for (const auto& option : group.options) {
                // An option that needs no token is a flag.
                const bool flag = option->semantic()->min_tokens() == 0;
                out << separator << "  \"--" << option->long_name()
                    << "\": {\"flag\": " << (flag ? "true" : "false") << "}";
                separator = ",\n";
            }
        }
        out << "\n}" << std::endl;
        return;
    }

    out << Messages().getMessage("usage_cmd_prefix") << word << " " << description.synopsis << "\n\n"
        << description.usage << "\n";
    // Descriptions keep at least 40 columns whatever the terminal width.
    OptionsHelpPrinter(static_cast<unsigned>(options.terminalWidth), min_description_columns)
        .print(out, description.groups);
    out << "\n" << description.footer << std::endl;
}
