#include "installer/console/TextDlgAdvSettings.h"

#include "installer/settings/Options.h"
#include "installer/settings/SourceUrl.h"

#include <ostream>

int TextDlgAdvSettings::run() {
    showPage();
    for (;;) {
        const Choice choice = afterFailure ? readChoice("Q", 'Q') : readChoice("B/q", 'B');
        if (!afterFailure && isBack(choice))
            return BACK;
        if (choice.letter == 'Q')
            return QUIT;
        screen() << textOf("wizard_prompt_action_retry");
    }
}

void TextDlgAdvSettings::showPage() {
    showTitle(textOf("settings_page_hdr"));
    screen() << textOf("wizard_current_settings") << "\n";
    screen() << textOf("source_product_source");
    if (source == Options::defaultSource)
        screen() << textOf("source_from_moxel");
    else
        screen() << textOf(isLocalPath(source) ? "source_from_local" : "source_from_network") << " "
                 << source;
    screen() << "\n";
    if (!isLocalPath(source))
        showNetworkSettings();
    screen() << "\n" << textOf("settings_page_body") << "\n";
    screen() << textOf("settings_page_cfg") << Options::rcFilePaths().back() << "\n\n";
    if (afterFailure)
        showLegend({"wizard_legend_q_quit"}, "wizard_prompt_action");
    else
        showLegend({"wizard_legend_b_back", "wizard_legend_q_quit"}, "wizard_prompt_action");
}

// The proxy password is never shown.
void TextDlgAdvSettings::showNetworkSettings() {
    screen() << textOf("source_target_dir") << target << "\n";
    if (proxyHost.empty()) {
        screen() << textOf("proxy_no_proxy") << "\n";
    } else {
        screen() << textOf("proxy_proxy_host") << proxyHost << ':' << proxyPort << "\n";
        if (proxyUser.empty())
            screen() << textOf("proxy_no_auth");
        else
            screen() << textOf("proxy_auth") << proxyUser;
        screen() << "\n";
    }
    screen() << textOf("settings_download_retries") << Options::instance().downloadRetryCount << "\n";
}
