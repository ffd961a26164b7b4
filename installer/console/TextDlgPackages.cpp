/*
 * Summary page of how many packages will be installed, upgraded and, when there are any, removed,
 * with S to view the full list. showList renders the list through PackagesReporter and pipes it to
 * less, or else more, or else prints it straight. After more or plain printing, an empty message
 * dialog waits for the user before run redraws the page. Errors on the list path get an extra line
 * and are rethrown.
 */
#include "installer/console/TextDlgPackages.h"

#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/error.h"
#include "common/runtime/exec.h"
#include "common/runtime/fileops.h"
#include "common/runtime/utf8.h"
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
    // popen opens the pager's input for writing, and the e flag sets close-on-exec on the pipe.
    FILE* pager = popen(command.c_str(), "we");
    if (!pager)
        throw error(error::system, 1, 1, 2) << "Cannot start '" << command << "'";
    // The pager shows what it gets, escape sequences included.
    std::fputs(utf8::terminal_text(text).c_str(), pager);
    // pclose waits for the pager to exit, which is what keeps this call blocked until the user
    // leaves it.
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
            std::cout << textOf("wizard_prompt_action_retry");
        }
    }
}

void TextDlgPackages::showPage() {
    showTitle(textOf("packages_page_hdr"));
    std::cout << Messages().format("packages_page_body_install", installCount) << "\n"
              << Messages().format("packages_page_body_upgrade", upgradeCount) << "\n";
    if (removeCount > 0)
        std::cout << Messages().format("packages_page_body_remove", removeCount) << "\n";
    std::cout << "\n";
    showLegend({"wizard_legend_f_forward", "wizard_legend_b_back", "wizard_legend_q_quit",
                "wizard_legend_s_show_packages"},
               "wizard_prompt_action");
}

void TextDlgPackages::showList() {
    std::ostringstream list;
    list << PackagesReporter(*packages, repository, false);
    try {
        const std::unique_ptr<DlgMaker> maker = DlgMaker::create();
        // A zero exit status from less --version is taken to mean less can be used.
        if (exec::run_command("less --version", false, false, nullptr, nullptr) == 0) {
            page("less -m -C -Pm\"Use arrow keys for navigation and 'q' to return to installer\"",
                 list.str());
            // After less, the page returns at once without the extra dialog.
            return;
        }
        if (fileops::is_file("/bin/more")) {
            page("more -d", list.str());
        } else {
            Log::stream(0, true) << textOf("err_no_pagers");
            std::cout << textOf("err_no_pagers") << "\n" << list.str();
        }
        // An empty message dialog holds the output on screen until the user answers it.
        maker->message("")->run();
    } catch (error& e) {
        // Adds this page's message to the error and passes it on.
        e.addLine(error::system, 1, 1, 2) << textOf("err_show_pkglist");
        throw;
    }
}
