#include "tools/msgc/GroupRules.h"

#include "tools/msgc/CatalogueFile.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace msgc {

namespace {

// How the console wizard shows its texts (its pages, questions and messages), with the values it puts
// into and beside them at the widest the width check assumes: a count of three digits, a name (of a
// product, a component, a release) of thirteen letters, a version of three two-digit numbers, a release
// id of the name and the version, the description of a Debian system, the download directory, the
// settings file and the run's journal as they are for root, who runs the installer. Values that the user
// chooses freely (the source's address, the proxy, its user, a command) have no widest form: a text they
// follow is measured alone. A prompt is measured with the shortest hint of its pages; the hint grows with
// the page's list. A text that also ends a run stands after "ERROR: " there.
std::map<std::string, GroupRules::ShownLine> consoleShownLines() {
    const std::string count = "999";
    const std::string name(13, 'n');
    const std::string version = "99.99.99";
    const std::string system = "'Debian' 'Linux' '12' 'x86_64'";
    const std::string release = name + "-" + version;
    const std::string journal = "/var/cordavine/run-journal";
    const GroupRules::ShownLine alone;
    // What a question prints after its text and waits on.
    const GroupRules::ShownLine question{"", {}, " [Y/n]: "};
    // What a prompt prints after its text: the hint of the page, at its shortest.
    const GroupRules::ShownLine letterPrompt{"", {}, " [Q]: "};
    const GroupRules::ShownLine listPrompt{"", {}, " [b/q]: "};
    const GroupRules::ShownLine numberPrompt{"", {}, " [1]: "};
    return {
        // Titles, body lines, legends, prompts.
        {"hello_page_hdr", alone},
        {"settings_page_hdr", alone},
        {"wizard_current_settings", alone},
        {"source_product_source", alone},
        {"source_target_dir", {"", {}, "/root/cordavine"}},
        {"proxy_no_proxy", alone},
        {"proxy_proxy_host", alone},
        {"proxy_no_auth", alone},
        {"proxy_auth", alone},
        {"settings_download_retries", {"", {}, count}},
        {"settings_page_cfg", {"", {}, "/root/.dizadizezerozrc"}},
        {"releases_page_hdr", alone},
        {"releases_page_body", alone},
        {"releases_no_avail", {"", {system}, ""}},
        {"insttypes_page_hdr", alone},
        {"insttypes_page_hdr1", {"", {name + " " + name}, ":"}},
        {"insttypes_page_body", alone},
        {"components_page_hdr", alone},
        {"components_page_hdr1", {"", {}, name}},
        {"components_page_body1", alone},
        {"components_page_num_selected", {"9. (*) " + name + "  ........ ", {count, count}, ""}},
        {"components_page_body2", {"", {name}, ""}},
        {"components_page_body3", alone},
        {"components_page_bottom_toggle_components", alone},
        {"components_page_bottom_toggle_groups", alone},
        {"options_page_hdr", alone},
        {"options_page_body1", {count, {}, ""}},
        {"options_page_body2", {"", {count}, ""}},
        {"options_page_body3", alone},
        {"options_page_body4", alone},
        {"options_page_body5", {"", {name}, ""}},
        {"packages_page_hdr", alone},
        {"packages_page_body_install", {"", {count}, ""}},
        {"packages_page_body_upgrade", {"", {count}, ""}},
        {"packages_page_body_remove", {"", {count}, ""}},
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
        {"releases_upgrade_request1", {"", {}, name + " " + version}},
        {"releases_upgrade_request2", question},
        {"ask_customer_feedback", question},
        {"components_toggle_also", alone},
        {"components_group_toggle_also", alone},
        {"components_install_also", {"", {}, name}},
        {"components_remove_also", {"", {}, name}},
        {"components_unmark_also", {"", {}, name}},
        {"components_install_remove_them", question},
        {"need_also_remove_message", alone},
        {"components_deny_implicit_remove", alone},
        {"examine_unpassed", {"ERROR: ", {}, ""}},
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
        {"message_press_enter", {"", {}, " "}},
        // The notices of an interrupted run: the releases it left steps for, the file that notes them, and
        // the command to give again, whose arguments have no widest form.
        {"interrupted_run_steps_noted", {"", {release, journal}, ""}},
        {"interrupted_run_steps_done", {"", {release}, ""}},
        {"interrupted_run_command", {"", {""}, ""}},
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
