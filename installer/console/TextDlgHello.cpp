#include "installer/console/TextDlgHello.h"

#include <ostream>

int TextDlgHello::run() {
    showPage();
    for (;;) {
        const Choice choice = readChoice("F/q", 'F');
        if (isForward(choice))
            return NEXT;
        if (choice.letter == 'Q')
            return QUIT;
        screen() << textOf("wizard_prompt_action_retry");
    }
}

void TextDlgHello::showPage() {
    showTitle(textOf("hello_page_hdr"));
    screen() << textOf("hello_page_body") << "\n";
    showLegend({"wizard_legend_f_forward", "wizard_legend_q_quit"}, "wizard_prompt_action");
}
