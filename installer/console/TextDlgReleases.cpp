/*
 * Console page for choosing which products take part and which release each one uses. It works
 * over a flat items list in which a product line (one with a productId) is followed by its release
 * lines. The constructor fills items from the catalogue's usable releases and preselects selected
 * or installed releases. numbering then assigns screen numbers, hiding product lines in update or
 * single-product mode and hiding the releases of a product that is out. showPage and toggleItem
 * both call numbering with the same hideProduct flag, so a typed number reaches the line that
 * showed it.
 */
#include "installer/console/TextDlgReleases.h"

#include "common/runtime/Messages.h"
#include "common/runtime/Opsys.h"
#include "common/runtime/error.h"
#include "common/runtime/utf8.h"
#include "installer/catalogue/BuildManager.h"
#include "installer/catalogue/Product.h"
#include "installer/catalogue/Release.h"
#include "installer/console/DlgAdvSettings.h"
#include "installer/console/DlgMaker.h"
#include "installer/console/DlgYesNo.h"
#include "installer/settings/FeedbackFlags.h"

#include <algorithm>
#include <iostream>
#include <sstream>

namespace {

// Interface id that this console page passes to isDisplayTagShown.
constexpr int text_interface = 1;

bool isProductLine(const TextDlgReleases::Item& item) {
    return !item.productId.empty();
}

} // namespace

TextDlgReleases::TextDlgReleases(BuildManager* catalogue, Repository* repository, bool showAllReleases)
    : DlgReleases(catalogue, repository), showAllReleases(showAllReleases) {
    const Opsys os;
    std::string productId;
    // A product line is added whenever the product id differs from that of the previous usable
    // release, so a product whose releases are not adjacent gets a second product line.
    for (const boost::shared_ptr<Release>& release : catalogue->getReleases(true)) {
        if (!release->hasUsableBuild(os))
            continue;
        if (items.empty() || release->prod()->_id != productId) {
            productId = release->prod()->_id;
            std::string selected = catalogue->getSelectedReleaseId(productId);
            // When nothing is selected, the installed release is selected, so a product already on
            // the system starts in.
            if (selected.empty()) {
                selected = catalogue->getInstalledReleaseId(productId);
                if (!selected.empty())
                    catalogue->selectRelease(productId, selected);
            }
            items.push_back(Item{nullptr, !selected.empty(), productId, release->prod()->_name});
        }
        items.push_back(Item{release.get(), false, "", ""});
        // An installed release is selected even when another release was selected before, so the
        // installed one wins.
        if (release->isCurrentlyInstalled())
            catalogue->selectRelease(productId, release->_id);
    }
}

int TextDlgReleases::run() {
    const bool mayPassUnseen = firstRun && isAutoForward();
    firstRun = false;
    // Passing unseen also needs canContinue; otherwise the page is shown even on the first run.
    if (mayPassUnseen && canContinue()) {
        askCustomerFeedback();
        return NEXT;
    }
    const bool updateMode = isUpdateChoice();
    // In update or single-product mode, product lines are hidden and releases are numbered from 1.
    const bool hideProduct = updateMode || isSingleProduct();
    showPage(updateMode, hideProduct);
    for (;;) {
        const Choice choice = readChoice(numberLegend("F/b/q/s", itemCount), 'F');
        if (choice.isNumber) {
            if (toggleItem(choice.number, hideProduct))
                showPage(updateMode, hideProduct);
            else
                std::cout << textOf("wizard_prompt_action_or_number_retry");
        } else if (isForward(choice)) {
            if (canContinue()) {
                askCustomerFeedback();
                return NEXT;
            }
            // A refused forward redraws the page and waits again.
            showPage(updateMode, hideProduct);
        } else if (isBack(choice)) {
            return BACK;
        } else if (choice.letter == 'Q') {
            return QUIT;
        } else if (choice.letter == 'S') {
            // Without a settings dialog, S only redraws the page; QUIT from the dialog ends this
            // page too.
            if (settingsDialog && settingsDialog->run() == QUIT)
                return QUIT;
            showPage(updateMode, hideProduct);
        } else {
            std::cout << textOf("wizard_prompt_action_or_number_retry");
        }
    }
}

std::vector<unsigned> TextDlgReleases::numbering(bool hideProduct) const {
    std::vector<unsigned> numbers;
    unsigned next = 1;
    bool productSelected = false;
    for (const Item& item : items) {
        if (isProductLine(item)) {
            // With hideProduct, every product's releases are numbered; otherwise only those of a
            // product that has a selection are.
            productSelected = hideProduct || item.hasSelection;
            numbers.push_back(hideProduct ? 0 : next++);
        } else {
            numbers.push_back(productSelected ? next++ : 0);
        }
    }
    // Example: [A selected, A r1, A r2, B unselected, B r1] gives 1,2,3,4,0, and with hideProduct
    // it gives 0,1,2,0,3.
    return numbers;
}

void TextDlgReleases::showPage(bool updateMode, bool hideProduct) {
    showTitle(textOf("releases_page_hdr"));
    if (items.empty()) {
        std::ostringstream system;
        system << Opsys();
        std::cout << Messages().format("releases_no_avail", system.str()) << "\n\n\n";
    } else {
        if (!updateMode)
            std::cout << textOf("releases_page_body") << "\n";
        const std::vector<unsigned> numbers = numbering(hideProduct);
        for (size_t i = 0; i < items.size(); ++i) {
            const Item& item = items[i];
            if (numbers[i] == 0)
                continue;
            if (isProductLine(item))
                std::cout << "\n"
                          << numbers[i] << ". [" << (item.hasSelection ? '*' : ' ') << "] "
                          << utf8::one_line_text(item.productName) << "\n";
            else
                showRelease(item, numbers[i], updateMode, hideProduct);
        }
        // itemCount is the highest number on the page, which caps the numbers offered in the
        // prompt hint.
        itemCount = *std::max_element(numbers.begin(), numbers.end());
        std::cout << "\n";
    }
    showLegend({"wizard_legend_f_forward", "wizard_legend_b_back", "wizard_legend_q_quit",
                "wizard_legend_s_advanced_settings"},
               "wizard_prompt_action_or_number");
}

void TextDlgReleases::showRelease(const Item& item, unsigned number, bool updateMode,
                                  bool hideProduct) const {
    const Release& release = *item.release;
    // Release lines are indented under a shown product line; the star comes from
    // release._selected.
    std::cout << (hideProduct ? "" : "  ") << number << ". " << (release._selected ? "(*) " : "( ) ");
    if (updateMode)
        std::cout << textOf(number == 1 ? "releases_install_latest_update"
                                        : "releases_add_remove_components");
    else if (showAllReleases)
        std::cout << utf8::one_line_text(release._name);
    else {
        std::cout << utf8::one_line_text(release.prod()->_name) << " "
                  << utf8::one_line_text(release._codename);
        // The first three lines are short enough without the version.
        if (number >= 4)
            std::cout << " " << utf8::one_line_text(release._version.toString());
    }
    // The tag is left out in update mode.
    if (!updateMode && release.isDisplayTagShown(text_interface))
        std::cout << " (" << utf8::one_line_text(release.getDisplayTag()) << ")";
    std::cout << "\n";
}

bool TextDlgReleases::toggleItem(int number, bool hideProduct) {
    const std::vector<unsigned> numbers = numbering(hideProduct);
    for (size_t i = 0; i < items.size(); ++i) {
        // A number of 0 or less never matches, since hidden lines carry 0 and shown ones start at
        // 1.
        if (number <= 0 || numbers[i] != static_cast<unsigned>(number))
            continue;
        Item& item = items[i];
        if (isProductLine(item)) {
            toggleProduct(item);
            return true;
        }
        if (!item.release)
            throw error(error::internal, 1, 1, 3) << "bad item object";
        // The release is picked through the catalogue by product id, and the (*) marks are read
        // back from release._selected on the next redraw.
        catalogue->selectRelease(item.release->prod()->_id, item.release->_id);
        return true;
    }
    return false;
}

// Takes the product out, or brings it in with its first release or, when one is, its installed release.
void TextDlgReleases::toggleProduct(Item& item) {
    if (item.hasSelection) {
        catalogue->unselectProduct(item.productId);
        item.hasSelection = false;
        return;
    }
    item.hasSelection = true;
    bool first = true;
    // Walks every catalogue release: the first one of this product is selected, then each
    // installed one selects over it, so the last installed release wins.
    for (const boost::shared_ptr<Release>& release : catalogue->_releases) {
        if (release->prod()->_id != item.productId)
            continue;
        if (first || release->isCurrentlyInstalled())
            catalogue->selectRelease(item.productId, release->_id);
        first = false;
    }
}

void TextDlgReleases::askCustomerFeedback() {
    // The question is only asked while the feedback choice is still unknown.
    if (!isFeedbackUnknown())
        return;
    const std::unique_ptr<DlgMaker> maker = DlgMaker::create();
    std::cout << "\n";
    // The yes/no dialog defaults to yes, and only YES enables feedback.
    setFeedbackEnabled(maker->yesNoDefaultYes(textOf("ask_customer_feedback"))->run() == YES);
}

bool TextDlgReleases::isAutoForward() const {
    // Requires exactly a product line followed by one release line, and not the show-all mode.
    return !showAllReleases && items.size() == 2 && isProductLine(items[0]) && !isProductLine(items[1]) &&
           items[1].release->_selected;
}

bool TextDlgReleases::isUpdateChoice() const {
    if (showAllReleases || items.size() != 3 || !isProductLine(items[0]) || isProductLine(items[1]) ||
        isProductLine(items[2]))
        return false;
    // items[1] must be installed and share a non-empty codename with items[2].
    const Release& installed = *items[1].release;
    return installed.isCurrentlyInstalled() && !installed._codename.empty() &&
           installed._codename == items[2].release->_codename;
}

bool TextDlgReleases::isSingleProduct() const {
    // Counts product lines; the show-all mode never counts as a single product.
    return !showAllReleases && std::count_if(items.begin(), items.end(), isProductLine) == 1;
}
