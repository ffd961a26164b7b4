/*
 * Lets the user pick an installation type for each selected product. run keeps currentProductId
 * and redraws the page after each accepted number. With one selection, showPage prints only that
 * product's types; with several, it prints a numbered product list and then the current product's
 * types. It stores the highest number shown in itemCount. selectItem maps a typed number back onto
 * that same layout, so it and showPage must number lines alike. The L answer returns NEXT with
 * customize set.
 */
#include "installer/console/TextDlgInstTypes.h"

#include "common/runtime/Messages.h"
#include "common/runtime/utf8.h"
#include "installer/catalogue/BuildManager.h"
#include "installer/catalogue/Release.h"
#include "installer/components/ComponentManager.h"

#include <iomanip>
#include <iostream>

int TextDlgInstTypes::run() {
    // customize is cleared on every entry, so an earlier L answer does not carry over when the
    // page comes up again.
    customize = false;
    // With no selected product there is nothing to choose, and the page is passed forward.
    if (selections.empty())
        return NEXT;
    // The first selected product starts as the current one.
    currentProductId = selections.front().first;
    showPage();
    for (;;) {
        // itemCount comes from the last showPage, so the number hint matches what is on screen.
        const Choice choice = readChoice(numberLegend("F/b/q", itemCount), 'F');
        if (choice.isNumber) {
            if (selectItem(choice.number))
                showPage();
            else
                std::cout << textOf("wizard_prompt_action_or_number_retry");
        } else if (isBack(choice)) {
            return BACK;
        } else if (isForward(choice)) {
            customize = false;
            return NEXT;
        } else if (choice.letter == 'L') {
            // Forward, with the components page for every product.
            customize = true;
            return NEXT;
        } else if (choice.letter == 'Q') {
            return QUIT;
        } else {
            std::cout << textOf("wizard_prompt_action_or_number_retry");
        }
    }
}

std::string TextDlgInstTypes::currentLabel() const {
    // The label is the product name, followed by one space and the release codename when a
    // selected release exists and the catalogue finds it.
    std::string label = utf8::one_line_text(manager->getProduct(currentProductId).productName);
    const std::string releaseId = catalogue->getSelectedReleaseId(currentProductId);
    if (!releaseId.empty())
        if (const boost::shared_ptr<Release> release = catalogue->findRelease(releaseId))
            label += " " + utf8::one_line_text(release->_codename);
    return label;
}

void TextDlgInstTypes::showPage() {
    const std::string label = currentLabel();
    if (selections.size() == 1) {
        showTitle(Messages().format("insttypes_page_hdr1", label));
        std::cout << textOf("insttypes_page_body") << "\n\n";
    } else {
        showProducts(label);
    }
    const InstTypes::Product& product = manager->getProduct(currentProductId);
    const Selection* selection = findSelection(currentProductId);
    // Type numbers follow the product lines when several products are listed. With 3 products the
    // first type is 4; with one selection the types start at 1.
    unsigned number = selections.size() == 1 ? 0 : manager->products.size();
    for (const InstallationType& type : product.types) {
        // A type is starred when the product's stored selection holds its first name.
        const bool chosen = selection && selection->second == type.names.front();
        std::cout << std::setw(2) << ++number << ". (" << (chosen ? '*' : ' ') << ") "
                  << utf8::one_line_text(type.names.front()) << "\n       "
                  << utf8::one_line_text(type.description) << "\n\n";
    }
    // After the loop, number is the highest line number printed, and run uses it for the hint.
    itemCount = number;
    std::cout << "\n";
    showLegend({"wizard_legend_f_forward", "wizard_legend_b_back", "wizard_legend_q_quit"},
               "wizard_prompt_action_or_number");
}

void TextDlgInstTypes::showProducts(const std::string& label) {
    showTitle(textOf("insttypes_page_hdr"));
    std::cout << textOf("insttypes_page_body") << "\n\n";
    unsigned number = 0;
    for (const InstTypes::Product& product : manager->products) {
        const Selection* selection = findSelection(product.productId);
        // A product without a stored selection asks getType for an empty name.
        const InstallationType& chosen = product.getType(selection ? selection->second : std::string());
        // Here the star marks the product whose types are listed below, not a chosen type.
        std::cout << std::setw(2) << ++number << ". (" << (product.productId == currentProductId ? '*' : ' ')
                  << ") " << utf8::one_line_text(product.productName) << " ("
                  << utf8::one_line_text(chosen.names.front()) << " installation)\n";
    }
    std::cout << "\n" << Messages().format("insttypes_page_hdr1", label) << ":\n\n";
}

bool TextDlgInstTypes::selectItem(int number) {
    // position counts the product lines first, so it ends one past the last of them. With a single
    // selection it stays at 1.
    int position = 1;
    if (selections.size() > 1) {
        for (const InstTypes::Product& product : manager->products) {
            // A number within the product lines switches the current product instead of choosing a
            // type.
            if (position == number) {
                currentProductId = product.productId;
                return true;
            }
            ++position;
        }
    }
    const std::vector<InstallationType>& types = manager->getProduct(currentProductId).types;
    // Example: 2 products and number 4 give position 3 and index 1, the second type of the current
    // product.
    const int index = number - position;
    if (index < 0 || index >= static_cast<int>(types.size()))
        return false;
    // The type's first name is stored, which is the same name showPage compares against when it
    // places the star.
    selectionFor(currentProductId).second = types[index].names.front();
    return true;
}
