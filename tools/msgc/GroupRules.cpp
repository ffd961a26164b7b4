#include "tools/msgc/GroupRules.h"

#include "tools/msgc/CatalogueFile.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace msgc {

namespace {

GroupRules consoleRules() {
    GroupRules rules;
    rules.english_only = {"os_win_workstation_not_supported", "releases_add_remove_components",
                          "releases_install_latest_update",
                          // pending translation
                          "interrupted_run_steps_noted", "interrupted_run_steps_done"};
    // Values the user types and programs the wizard runs.
    rules.quoted_words = {"list", "stable", "all", "testing", "dedicated", "vz", "Full", "less", "more"};
    rules.literal_tokens = {"installer help", "products.inf3",  "SOURCE",
                            "TARGET",         "PROXY_HOST",     "PROXY_PORT",
                            "PROXY_USER",     "PROXY_PASSWORD", "DOWNLOAD_RETRY_COUNT"};
    // The wizard accepts these letters whatever the locale.
    rules.action_letters = true;
    // The wizard's titles, instructions, legends and prompts.
    rules.page_lines = {"components_atleast_one",
                        "components_page_body1",
                        "components_page_body3",
                        "components_page_bottom_toggle_components",
                        "components_page_bottom_toggle_groups",
                        "components_page_hdr",
                        "hello_page_hdr",
                        "insttypes_page_body",
                        "insttypes_page_hdr",
                        "message_press_enter",
                        "options_page_body3",
                        "options_page_body4",
                        "options_page_hdr",
                        "packages_page_hdr",
                        "question_continue",
                        "releases_page_body",
                        "releases_page_hdr",
                        "settings_page_hdr",
                        "wizard_current_settings",
                        "wizard_legend_a_select_all",
                        "wizard_legend_b_back",
                        "wizard_legend_d_deselect_all",
                        "wizard_legend_f_forward",
                        "wizard_legend_f_forward_skip_params",
                        "wizard_legend_f_forward_specify_params",
                        "wizard_legend_header",
                        "wizard_legend_q_quit",
                        "wizard_legend_r_redefine_params_all",
                        "wizard_legend_r_redefine_params_one",
                        "wizard_legend_s_advanced_settings",
                        "wizard_legend_s_show_packages",
                        "wizard_legend_u_specify_undefined_params",
                        "wizard_prompt_action",
                        "wizard_prompt_action_or_number",
                        "wizard_prompt_action_or_number_retry",
                        "wizard_prompt_action_retry",
                        "wizard_prompt_number",
                        "wizard_prompt_number_retry",
                        "yesno_retry"};
    rules.words_of_key = {{"yesno_retry", {"Y", "N"}}};
    // The first console catalogue's locales predate the step after a change.
    rules.not_carried = {{{"examine_postsetup"},
                          {"ar", "ca_ES", "cs_CZ", "da_DK", "de_DE", "el_GR", "es_ES", "fi_FI", "fr_FR",
                           "he_IL", "hu_HU", "id_ID", "it_IT", "ja_JP"}}};
    return rules;
}

GroupRules errorRules() {
    GroupRules rules;
    rules.english_only = {// pending translation
                          "err_interrupted_run_detectable_settings"};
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
