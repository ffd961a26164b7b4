#include "installer/console/TextDlgPackages.h"

#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/error.h"
#include "common/runtime/exec.h"
#include "common/runtime/fileops.h"
#include "installer/console/DlgMaker.h"
#include "installer/console/DlgMessage.h"
#include "installer/reports/PackagesReporter.h"

#include <cstdio>
#include <iostream>
#include <sstream>

namespace {

// Hands the text to the pager and waits until the user leaves it.
void page(const std::string& command, const std::string& text) {
    std::cout.flush();
    FILE* pager = popen(command.c_str(), "we");
    if (!pager)
        throw error(error::system, 1, 1, 2) << "Cannot start '" << command << "'";
    std::fputs(text.c_str(), pager);
    pclose(pager);
}

} // namespace

int TextDlgPackages::run() {
    showPage();
    for (;;) {
        const Choice choice = readChoice("F/b/q/s", 'F');
        if (isBack(choice))
            return BACK;
        if (isForward(choice))
            return NEXT;
        if (choice.letter == 'Q')
            return QUIT;
        if (choice.letter == 'S') {
            showList();
            showPage();
        } else {
            screen() << textOf("wizard_prompt_action_retry");
        }
    }
}

namespace {

// The text for a single package, or the count in the text for several.
std::string countLine(int count, const char* oneKey, const char* manyKey) {
    if (count == 1)
        return Messages().getMessage(oneKey);
    return Messages().format(manyKey, count);
}

} // namespace

void TextDlgPackages::showPage() {
    const bool removesOnly = removeCount > 0 && installCount == 0 && upgradeCount == 0;
    showTitle(textOf(removesOnly ? "packages_page_hdr_remove" : "packages_page_hdr"));
    // A run that removes packages leaves out the counts that are 0.
    if (installCount > 0 || removeCount == 0)
        screen() << countLine(installCount, "packages_page_body_install_one", "packages_page_body_install")
                 << "\n";
    if (upgradeCount > 0 || removeCount == 0)
        screen() << countLine(upgradeCount, "packages_page_body_upgrade_one", "packages_page_body_upgrade")
                 << "\n";
    if (removeCount > 0)
        screen() << countLine(removeCount, "packages_page_body_remove_one", "packages_page_body_remove")
                 << "\n";
    screen() << "\n";
    showLegend({"wizard_legend_f_forward", "wizard_legend_b_back", "wizard_legend_q_quit",
                "wizard_legend_s_show_packages"},
               "wizard_prompt_action");
}

void TextDlgPackages::showList() {
    std::ostringstream list;
    list << PackagesReporter(*packages, repository, false);
    try {
        const std::unique_ptr<DlgMaker> maker = DlgMaker::create();
        if (exec::run_command("less --version", false, false, nullptr, nullptr) == 0) {
            page("less -m -C -Pm\"Use arrow keys for navigation and 'q' to return to installer\"",
                 list.str());
            return;
        }
        if (fileops::is_file("/bin/more")) {
            page("more -d", list.str());
        } else {
            Log::stream(0, true) << textOf("err_no_pagers");
            screen() << textOf("err_no_pagers") << "\n" << list.str();
        }
        maker->message("")->run();
    } catch (error& e) {
        e.addLine(error::system, 1, 1, 2) << textOf("err_show_pkglist");
        throw;
    }
}
