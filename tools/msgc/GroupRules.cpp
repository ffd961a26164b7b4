#include "tools/msgc/GroupRules.h"

#include "tools/msgc/CatalogueFile.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace msgc {

namespace {

using ShownForms = std::vector<GroupRules::ShownLine>;

// A text shown in one way.
ShownForms shownAs(const std::string& before, const std::vector<std::string>& values,
                   const std::string& after) {
    return {{before, values, after}};
}

// A text shown with each set of values.
ShownForms shownWith(const std::string& before, const std::vector<std::vector<std::string>>& valueSets) {
    ShownForms forms;
    for (const std::vector<std::string>& values : valueSets)
        forms.push_back({before, values, ""});
    return forms;
}

// A prompt shown with each hint that its pages print after it.
ShownForms prompt(const std::vector<std::string>& hints) {
    ShownForms forms;
    for (const std::string& hint : hints)
        forms.push_back({"", {}, " [" + hint + "]: "});
    return forms;
}

// The hints of numbered lists after the letters of their pages: with one numbered line, and with as many
// as two digits count.
std::vector<std::string> numberHints(const std::vector<std::string>& letters) {
    std::vector<std::string> hints;
    for (const std::string& prefix : letters)
        for (const char* numbers : {"1", "1-99"})
            hints.push_back(prefix.empty() ? std::string(numbers) : prefix + "/" + numbers);
    return hints;
}

// How the console shows its texts (the wizard's pages, questions and messages, and the notices of a
// run), with the values it puts into and beside them at the widest the width check assumes: a count of
// three digits, a name (of a product, a component, a release) of thirteen letters, a version of three
// two-digit numbers, a release id of the name and the version, a package of twenty letters, the
// description of a Debian system, the download directory, the settings file and the run's journal as they
// are for root, who runs the installer. A list of releases or packages is measured with one and with two,
// which stand for one longer name too. Values that the user or a product chooses freely (the source's
// address, the proxy, its user, a command, a product's parameters file) have no widest form: a text they
// follow is measured alone. A prompt is measured with each hint its pages print. A text that also ends a
// run stands after "ERROR: " there.
std::map<std::string, ShownForms> consoleShownLines() {
    const std::string count = "999";
    const std::string name(13, 'n');
    const std::string version = "99.99.99";
    const std::string system = "'Debian' 'Linux' '12' 'x86_64'";
    const std::string release = name + "-" + version;
    const std::string releases = release + ", " + release;
    const std::string package(20, 'p');
    const std::string packages = package + ", " + package;
    const std::string journal = "/var/cordavine/run-journal";
    const std::string failure = "ERROR: ";
    const ShownForms alone = shownAs("", {}, "");
    // What a question prints after its text and waits on.
    const ShownForms question = shownAs("", {}, " [Y/n]: ");
    // The hints of the pages that take letters only: welcome, advanced settings (going back offered or
    // not), component settings in its three states, packages, and the screen after a component's settings.
    const ShownForms letterPrompt =
        prompt({"F/q", "B/q", "Q", "F/b/q", "F/r/b/q", "F/u/b/q", "F/b/q/s", "F/r"});
    // The hints of the pages with a numbered list: releases, installation types, components at the top
    // level and inside a group; "b/q" when the list has no numbered line.
    std::vector<std::string> listHints = numberHints({"F/b/q/s", "F/b/q", "F/b/q/a/d", "B/q/a/d"});
    listHints.push_back("b/q");
    const ShownForms listPrompt = prompt(listHints);
    // The hints of a setting's list of values.
    const ShownForms numberPrompt = prompt(numberHints({""}));
    return {
        // Titles, body lines, legends, prompts.
        {"hello_page_hdr", alone},
        {"settings_page_hdr", alone},
        {"wizard_current_settings", alone},
        {"source_product_source", alone},
        {"source_target_dir", shownAs("", {}, "/root/cordavine")},
        {"proxy_no_proxy", alone},
        {"proxy_proxy_host", alone},
        {"proxy_no_auth", alone},
        {"proxy_auth", alone},
        {"settings_download_retries", shownAs("", {}, count)},
        {"settings_page_cfg", shownAs("", {}, "/root/.dizadizezerozrc")},
        {"releases_page_hdr", alone},
        {"releases_page_body", alone},
        {"releases_no_avail", shownAs("", {system}, "")},
        {"insttypes_page_hdr", alone},
        {"insttypes_page_hdr1", shownAs("", {name + " " + name}, ":")},
        {"insttypes_page_body", alone},
        {"components_page_hdr", alone},
        {"components_page_hdr1", shownAs("", {}, name)},
        {"components_page_body1", alone},
        {"components_page_num_selected", shownAs("9. (*) " + name + "  ........ ", {count, count}, "")},
        {"components_page_body2", shownAs("", {name}, "")},
        {"components_page_body3", alone},
        {"components_page_bottom_toggle_components", alone},
        {"components_page_bottom_toggle_groups", alone},
        {"options_page_hdr", alone},
        {"options_page_body1", shownAs(count, {}, "")},
        {"options_page_body2", shownAs("", {count}, "")},
        {"options_page_body3", alone},
        {"options_page_body4", alone},
        {"options_page_body5", shownAs("", {name}, "")},
        {"packages_page_hdr", alone},
        {"packages_page_body_install", shownAs("", {count}, "")},
        {"packages_page_body_upgrade", shownAs("", {count}, "")},
        {"packages_page_body_remove", shownAs("", {count}, "")},
        {"wizard_legend_header", alone},
        {"wizard_legend_a_select_all", alone},
        {"wizard_legend_b_back", alone},
        {"wizard_legend_d_deselect_all", alone},
        {"wizard_legend_f_forward", alone},
        {"wizard_legend_f_forward_skip_params", alone},
        {"wizard_legend_f_forward_specify_params", alone},
        {"wizard_legend_q_quit", alone},
        {"wizard_legend_r_redefine_params_all", alone},
        {"wizard_legend_r_redefine_params_one", alone},
        {"wizard_legend_s_advanced_settings", alone},
        {"wizard_legend_s_show_packages", alone},
        {"wizard_legend_u_specify_undefined_params", alone},
        {"wizard_prompt_action", letterPrompt},
        {"wizard_prompt_action_or_number", listPrompt},
        {"wizard_prompt_action_or_number_retry", listPrompt},
        {"wizard_prompt_action_retry", letterPrompt},
        {"wizard_prompt_number", numberPrompt},
        {"wizard_prompt_number_retry", numberPrompt},
        {"retype_password", alone},
        // Questions: the lines of their texts, the last one followed by the answers it takes.
        {"question_continue", question},
        {"yesno_retry", question},
        {"question_show_settings", question},
        {"releases_upgrade_request1", shownAs("", {}, name + " " + version)},
        {"releases_upgrade_request2", question},
        {"ask_customer_feedback", question},
        {"components_toggle_also", alone},
        {"components_group_toggle_also", alone},
        {"components_install_also", shownAs("", {}, name)},
        {"components_remove_also", shownAs("", {}, name)},
        {"components_unmark_also", shownAs("", {}, name)},
        {"components_install_remove_them", question},
        {"need_also_remove_message", alone},
        {"components_deny_implicit_remove", alone},
        {"examine_unpassed", shownAs(failure, {}, "")},
        {"examine_skip_yesno", alone},
        {"hostname_check_failed", alone},
        {"install_again", question},
        {"warning_old_patch_is_not_reinstalled", alone},
        {"confirm_reinstallation_of_old_patch", question},
        // Messages, and the lines that the wizard prints in place of a page.
        {"components_atleast_one", alone},
        {"components_group_deny_conflict", alone},
        {"components_group_deny_conflict_suggestion", alone},
        {"need_also_message", alone},
        {"releases_no_selected", alone},
        {"components_allready_installed", alone},
        {"err_no_pagers", alone},
        {"message_press_enter", shownAs("", {}, " ")},
        // The notices of an interrupted run: the releases it left steps for, the file that notes them, the
        // products to remove and their parameters files, and the command to give again. Those that refuse
        // a run end it.
        {"interrupted_run_found", shownWith("", {{release, journal}, {releases, journal}})},
        {"interrupted_removal_found", shownWith("", {{release, journal}, {releases, journal}})},
        {"interrupted_run_unreadable", shownWith(failure, {{journal}})},
        {"interrupted_run_steps_left", shownWith(failure, {{release, journal, ""}, {releases, journal, ""}})},
        {"interrupted_run_steps_left_files",
         shownWith(failure, {{release, journal, "", ""}, {releases, journal, "", ""}})},
        {"interrupted_run_steps_noted", shownWith("", {{release, journal}, {releases, journal}})},
        {"interrupted_run_steps_done", shownWith("", {{release}, {releases}})},
        {"interrupted_run_command", shownWith("", {{""}})},
        {"run_journal_not_used", shownWith("", {{journal}})},
        // What an interrupted dpkg left, by the packages it names, or as a whole.
        {"dpkg_unfinished_installation", shownWith("", {{package}, {packages}})},
        {"dpkg_unfinished_removal", shownWith("", {{package}, {packages}})},
        {"dpkg_interrupted", alone},
    };
}

GroupRules consoleRules() {
    GroupRules rules;
    rules.english_only = {"os_win_workstation_not_supported", "releases_add_remove_components",
                          "releases_install_latest_update"};
    // Values the user types and programs the wizard runs.
    rules.quoted_words = {"list", "stable", "all", "testing", "dedicated", "vz", "Full", "less", "more"};
    rules.literal_tokens = {"installer help", "products.inf3",  "SOURCE",
                            "TARGET",         "PROXY_HOST",     "PROXY_PORT",
                            "PROXY_USER",     "PROXY_PASSWORD", "DOWNLOAD_RETRY_COUNT"};
    // The wizard accepts these letters whatever the locale.
    rules.action_letters = true;
    rules.shown_lines = consoleShownLines();
    rules.words_of_key = {{"yesno_retry", {"Y", "N"}}};
    // The first console catalogue's locales predate the step after a change.
    rules.not_carried = {{{"examine_postsetup"},
                          {"ar", "ca_ES", "cs_CZ", "da_DK", "de_DE", "el_GR", "es_ES", "fi_FI", "fr_FR",
                           "he_IL", "hu_HU", "id_ID", "it_IT", "ja_JP"}}};
    return rules;
}

GroupRules errorRules() {
    GroupRules rules;
    // No code looks these up; the locales outside the first error catalogue carry exactly the others.
    rules.not_carried.push_back({{"err_vendor_define",
                                  "err_opsys_define",
                                  "err_define_osversion",
                                  "err_define_os_unameversion",
                                  "err_define_osarch",
                                  "err_sysrelease",
                                  "err_sysrelease2",
                                  "err_sysarch",
                                  "err_timezone_not_configured",
                                  "err_date_get",
                                  "err_options_write",
                                  "err_pkg_info_brief",
                                  "err_msi_info_brief",
                                  "err_no_comps_selected",
                                  "err_srclist_restore",
                                  "err_srclist_backup",
                                  "err_inst_rpms_cmd",
                                  "err_inst_rpms_cmd_exec",
                                  "err_inst_msh",
                                  "err_inst_shpkg",
                                  "err_exec_shpkg",
                                  "err_rpmtrans_pipe",
                                  "err_rpmtrans_fork",
                                  "err_rpmtrans_noblock",
                                  "err_rpmtrans_read",
                                  "err_rpmtrans_sig",
                                  "err_rpmtrans_failed",
                                  "err_rpmdb_open",
                                  "err_pkgopen",
                                  "err_pkgread_rpmts",
                                  "err_pkg_instadd",
                                  "err_rpmtrans_check",
                                  "err_rpmtrans_err",
                                  "err_unkn_pkgsys",
                                  "err_rel_notsuit",
                                  "err_bad_prodverfile",
                                  "err_rmfile1",
                                  "err_rmdir",
                                  "err_rename",
                                  "err_opendir",
                                  "err_zypper_not_found",
                                  "err_zypper_version_unsupported",
                                  "err_addrepo_zypper",
                                  "err_pkginst_zypper",
                                  "err_pkginst_zypper_exec",
                                  "err_vzag_emptydta",
                                  "err_vzag_error",
                                  "err_vzag_emptysys",
                                  "err_vzag_sendrq",
                                  "err_vzag_recvans",
                                  "err_vzag_parseans",
                                  "err_vzag_badans",
                                  "err_vzag_unknans",
                                  "err_std_fn_not_match_re",
                                  "err_no_pkg_local_src",
                                  "err_util_exec",
                                  "err_component_not_resolved",
                                  "param_password_policy_not_valid",
                                  "param_password_policy_too_short",
                                  "param_password_policy_too_long",
                                  "param_password_policy_too_simple",
                                  "err_ext_catalog_feed_dwnld",
                                  "err_cmd_not_supported_on_platform"},
                                 {"he_IL", "hu_HU", "id_ID", "it_IT", "ja_JP", "ko_KR", "ms_MY", "nb_NO",
                                  "nl_NL", "pl_PL", "pt_BR", "pt_PT", "ro_RO", "ru_RU", "sv_SE", "th_TH",
                                  "tl_PH", "tr_TR", "uk_UA", "vi_VN", "zh_CN", "zh_TW"}});
    // Command words, the answers of a yes-or-no setting and attribute names of the catalogue files.
    rules.quoted_words = {
        "list",    "list-all", "help",      "install",    "update",  "add",
        "upgrade", "yes",      "no",        "id",         "config",  "name",
        "version", "os_name",  "os_vendor", "os_version", "os_arch", "upgrade_allowed_from"};
    // The installation type and the entity forms around a missing detail.
    rules.literal_tokens = {"Custom", "&lt;", "&gt;"};
    return rules;
}

GroupRules webRules() {
    GroupRules rules;
    // Every web text ends up inside one line of HTML or script.
    rules.line_breaks = false;
    rules.literal_tokens = {"SOURCE", ".inf3", "preferences.html"};
    rules.script_strings = {"web_show_only_installed",
                            "web_components_to_be_installed",
                            "web_components_to_be_removed",
                            "web_components_dropdown_leave_installed",
                            "web_components_dropdown_delete",
                            "web_components_dropdown_do_not_install",
                            "web_components_dropdown_to_install",
                            "web_components_uninstall_not_supported",
                            "web_components_group_hint_selected"};
    rules.confirmations = {"web_iup_cancel_confirm", "web_ac_cancel_confirm", "web_uc_cancel_confirm",
                           "web_install_cancel_confirm"};
    rules.html = true;
    rules.fixed_texts = {"web_warn_server_end"};
    rules.words_of_key = {{"web_progress_inactivity", {"30"}}};
    return rules;
}

} // namespace

std::set<std::string> GroupRules::keysNotCarriedIn(const std::string& locale) const {
    std::set<std::string> keys;
    for (const KeysNotCarried& family : not_carried)
        if (family.locales.count(locale))
            keys.insert(family.keys.begin(), family.keys.end());
    return keys;
}

void GroupRules::readPlaceholderCounts(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        throw CatalogueError(path, 0, "", "cannot be read");
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::istringstream fields(line);
        std::string key, rest;
        int count = -1;
        if (!(fields >> key) || key[0] == '#')
            continue;
        if (!(fields >> count) || count < 0 || (fields >> rest))
            throw CatalogueError(path, number, key, "expected the key and its number of %s");
        if (!placeholder_counts.emplace(key, count).second)
            throw CatalogueError(path, number, key, "duplicate key");
    }
}

GroupRules GroupRules::forGroup(const std::string& group) {
    if (group == "Console")
        return consoleRules();
    if (group == "Error")
        return errorRules();
    if (group == "Web")
        return webRules();
    throw std::invalid_argument("unknown text group " + group + " (expected Console, Web or Error)");
}

} // namespace msgc
