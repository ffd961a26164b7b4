/*
 * Runs the console page on which the user picks the components of the selected products. The page
 * lists the current product's nodes from the component manager, or the children of the sub-group
 * last entered, each with a number. At top level with more than one product, the products are
 * numbered first, and choosing one makes it current. showList and selectItem must number items in
 * the same way, so that a number read by run reaches the item printed with it. groupStack holds
 * the entered sub-groups, and its last element decides which nodes are shown, which legend is
 * offered and what B does.
 */
#include "installer/console/TextDlgComponents.h"

#include "common/runtime/Messages.h"
#include "common/runtime/error.h"
#include "common/runtime/utf8.h"
#include "installer/catalogue/Build.h"
#include "installer/catalogue/BuildManager.h"
#include "installer/catalogue/Product.h"
#include "installer/catalogue/Release.h"
#include "installer/components/AiRadioGroup.h"
#include "installer/components/AiSubGroup.h"
#include "installer/components/ComponentManager.h"
#include "installer/components/ComponentManagerPasses.h"
#include "installer/components/ComponentsChangeset.h"
#include "installer/components/ComponentsChangesetOps.h"
#include "installer/console/ChangeState.h"

#include <iomanip>
#include <iostream>

namespace {

const char* const textDlgComponentsUnit = "installer/TextDlgComponents";

// Nodes of another product are never listed. A node that is not a component, such as a group, is
// listed whenever its product matches, while a component is listed only when visible.
bool isListed(const std::shared_ptr<AiCompNode>& node, const std::string& productId) {
    if (node->getProductId() != productId)
        return false;
    const comp_ptr_t component = std::dynamic_pointer_cast<AiComponent>(node);
    return !component || component->isVisible();
}

} // namespace

TextDlgComponents::TextDlgComponents(ComponentManager* manager, BuildManager* catalogue)
    : DlgComponents(manager) {
    // Only selected releases give products and may turn on uninstallSupported, and the products
    // keep the catalogue's order.
    for (const boost::shared_ptr<Release>& release : catalogue->getReleases(true)) {
        if (!release->_selected)
            continue;
        for (const boost::shared_ptr<Build>& build : release->_builds)
            if (build->_uninstall_support)
                uninstallSupported = true;
        products.push_back(ProductEntry{release->prod()->_id, release->prod()->_name});
    }
    // The page has nothing to offer without a selected release.
    if (products.empty())
        throw internal_error(textDlgComponentsUnit, 36);
    currentProductId = products.front().productId;
    // Before any page is shown, the manager gets a MarkComponentsForUpgrade pass built with an
    // empty argument, and its result is committed.
    ComponentManager::MarkComponentsForUpgrade upgrades({});
    manager->accept(upgrades);
    upgrades.commit(*manager);
}

int TextDlgComponents::run() {
    groupStack.clear();
    // Each run starts at top level, with the first of productIds as the current product.
    currentProductId = *productIds.begin();
    // With everything installed and no build able to uninstall, there is nothing to change, so the
    // page quits after a note.
    if (manager->isAllInstalled() && !uninstallSupported) {
        std::cout << "\n" << textOf("components_allready_installed") << "\n";
        return QUIT;
    }
    showPage();
    for (;;) {
        const bool topLevel = groupStack.empty();
        const Choice choice =
            readChoice(numberLegend(topLevel ? "F/b/q/a/d" : "B/q/a/d", itemCount), topLevel ? 'F' : 'B');
        if (choice.isNumber) {
            try {
                // A false result means the number matched no shown item. An error raised while
                // toggling is shown and waited on before the page is drawn again.
                if (selectItem(choice.number))
                    showPage();
                else
                    std::cout << textOf("wizard_prompt_action_or_number_retry");
            } catch (const error& e) {
                pressEnter(e.getText());
                showPage();
            }
        } else if (isForward(choice) && topLevel) {
            // F is taken only at top level; inside a group it falls through to the retry prompt.
            if (checkAnySelected())
                return NEXT;
            showPage();
        } else if (isBack(choice)) {
            if (topLevel)
                return BACK;
            // B inside a group leaves only the innermost entered group.
            groupStack.pop_back();
            showPage();
        } else if (choice.letter == 'Q') {
            return QUIT;
        } else if (choice.letter == 'A' || choice.letter == 'D') {
            selectAll(choice.letter == 'A' ? REQ_INSTALL : REQ_LEAVE);
            showPage();
        } else {
            std::cout << textOf("wizard_prompt_action_or_number_retry");
        }
    }
}

void TextDlgComponents::selectAll(request_mode_t mode) {
    ComponentsChangeset changeset;
    // Marks only the nodes now shown, and only those of the current product.
    ComponentsChangeset::MarkAllComponents marker(&changeset, currentProductId, mode, true, true);
    const nodes_t& nodes = shownNodes();
    marker.mark(nodes.begin(), nodes.end());
    // The manager resolves the changeset, and it is applied only when the user accepts it in
    // confirmChangeset; otherwise the selection stays as it was.
    manager->resolveComponents(&changeset);
    if (confirmChangeset(changeset))
        manager->setRequestModes(changeset);
}

bool TextDlgComponents::checkAnySelected() {
    // Going forward needs at least one selected component; otherwise the user is told, and run
    // draws the page again.
    if (manager->isAnySelected())
        return true;
    pressEnter(textOf("components_atleast_one"));
    return false;
}

bool TextDlgComponents::hasSubGroup(const nodes_t& nodes) const {
    for (const std::shared_ptr<AiCompNode>& node : nodes)
        if (std::dynamic_pointer_cast<AiSubGroup>(node) && isListed(node, currentProductId))
            return true;
    return false;
}

const nodes_t& TextDlgComponents::shownNodes() const {
    // The nodes that item numbers refer to: the manager's top-level nodes, or the children of the
    // last entered group.
    return groupStack.empty() ? manager->nodes : groupStack.back()->children;
}

std::vector<const TextDlgComponents::ProductEntry*> TextDlgComponents::listedProducts() const {
    std::vector<const ProductEntry*> listed;
    // Products keep the constructor's order and are filtered to those in productIds.
    for (const ProductEntry& entry : products)
        if (productIds.count(entry.productId))
            listed.push_back(&entry);
    return listed;
}

std::string TextDlgComponents::selectedText(const std::string& productId,
                                            const std::string& groupName) const {
    // Counts are taken over the whole manager for one product and kept by group name; showPage
    // asks with an empty group name on the product lines.
    ComponentManager::SelectedCounter counter(productId);
    manager->accept(counter);
    const ComponentManager::SelectedCounter::counts_t& counts = counter.getCounts();
    const auto found = counts.find(groupName);
    // A group without countable components has none selected of none.
    const std::pair<int, int> pair = found == counts.end() ? std::make_pair(0, 0) : found->second;
    return Messages().format("components_page_num_selected", pair.first, pair.second);
}

void TextDlgComponents::showPage() {
    // last ends as the highest number printed, which run shows in the legend as the range of
    // numbers.
    unsigned last = 0;
    if (!groupStack.empty()) {
        showTitle(textOf("components_page_hdr") + " / " + utf8::one_line_text(groupStack.back()->name));
        std::cout << textOf("components_page_body3") << "\n";
        last = showList(groupStack.back()->children, 1);
    } else if (productIds.size() > 1) {
        showTitle(textOf("components_page_hdr"));
        std::cout << textOf("components_page_body1") << "\n\n";
        unsigned number = 1;
        std::string currentName;
        for (const ProductEntry* entry : listedProducts()) {
            const bool current = entry->productId == currentProductId;
            if (current)
                currentName = utf8::one_line_text(entry->productName);
            std::cout << number++ << ". (" << (current ? '*' : ' ') << ") "
                      << utf8::one_line_text(entry->productName) << "  ........ "
                      << selectedText(entry->productId, "") << "\n";
        }
        std::cout << "\n" << Messages().format("components_page_body2", currentName) << "\n\n";
        last = showList(manager->nodes, number);
    } else {
        const std::vector<const ProductEntry*> listed = listedProducts();
        // A single product still needs one entry in productIds to name the page.
        if (listed.empty())
            throw internal_error(textDlgComponentsUnit, 115);
        const std::string name = utf8::one_line_text(listed.front()->productName);
        showTitle(textOf("components_page_hdr1") + name);
        std::cout << " " << selectedText(listed.front()->productId, "") << "\n\n"
                  << Messages().format("components_page_body2", utf8::one_line_text(name)) << "\n\n";
        last = showList(manager->nodes, 1);
    }
    itemCount = last;
    std::cout << "\n"
              << textOf(hasSubGroup(shownNodes()) ? "components_page_bottom_toggle_groups"
                                                  : "components_page_bottom_toggle_components")
              << "\n\n";
    if (groupStack.empty())
        showLegend({"wizard_legend_f_forward", "wizard_legend_b_back", "wizard_legend_q_quit",
                    "wizard_legend_a_select_all", "wizard_legend_d_deselect_all"},
                   "wizard_prompt_action_or_number");
    else
        showLegend({"wizard_legend_b_back", "wizard_legend_q_quit", "wizard_legend_a_select_all",
                    "wizard_legend_d_deselect_all"},
                   "wizard_prompt_action_or_number");
}

unsigned TextDlgComponents::showList(const nodes_t& nodes, unsigned counter) {
    // Returns counter - 1 when nothing is listed, so an empty list after two products leaves
    // itemCount at 2.
    unsigned last = counter - 1;
    for (const std::shared_ptr<AiCompNode>& node : nodes) {
        if (!isListed(node, currentProductId))
            continue;
        // A radio group takes no number itself: each of its visible children does, under the
        // group's description.
        if (const auto radio = std::dynamic_pointer_cast<AiRadioGroup>(node)) {
            std::cout << "\n  " << utf8::one_line_text(radio->getDescription()) << "\n";
            for (const comp_ptr_t& child : radio->children)
                if (child->isVisible()) {
                    last = counter;
                    std::cout << std::setw(2) << counter++ << ". (" << child->getStatusChar() << ") "
                              << utf8::one_line_text(child->getDescription()) << "\n";
                }
            std::cout << "\n";
            continue;
        }
        last = counter;
        std::cout << std::setw(2) << counter++;
        // A sub-group shows <+> and its selected count, and choosing its number enters it.
        if (const auto sub = std::dynamic_pointer_cast<AiSubGroup>(node)) {
            std::cout << ". [" << sub->getStatusChar() << "] <+> "
                      << utf8::one_line_text(sub->getDescription()) << " // "
                      << selectedText(currentProductId, sub->name) << "\n";
        } else {
            const comp_ptr_t component = std::dynamic_pointer_cast<AiComponent>(node);
            // A required component shows * in place of its status, yet still takes a number.
            if (component && component->required)
                std::cout << ".  *  " << utf8::one_line_text(node->getDescription()) << "\n";
            else
                std::cout << ". [" << node->getStatusChar() << "] "
                          << utf8::one_line_text(node->getDescription()) << "\n";
        }
    }
    return last;
}

bool TextDlgComponents::selectItem(int number) {
    int position = 1;
    // Product numbers come first only where showPage printed them: at top level with more than one
    // product.
    if (groupStack.empty() && productIds.size() > 1) {
        for (const ProductEntry* entry : listedProducts()) {
            // position counts on past the products, so node numbers continue after them, as in
            // showList.
            if (position++ == number) {
                currentProductId = entry->productId;
                return true;
            }
        }
    }
    for (const std::shared_ptr<AiCompNode>& node : shownNodes()) {
        if (!isListed(node, currentProductId))
            continue;
        if (const auto radio = std::dynamic_pointer_cast<AiRadioGroup>(node)) {
            for (const comp_ptr_t& child : radio->children)
                if (child->isVisible() && position++ == number) {
                    toggleComponent(child);
                    return true;
                }
            continue;
        }
        // Each listed node outside a radio group takes one number, whether or not it is the one
        // chosen.
        if (position++ != number)
            continue;
        // A sub-group is entered by pushing it onto groupStack, and a component is toggled; any
        // other kind of node is an internal error.
        if (const auto sub = std::dynamic_pointer_cast<AiSubGroup>(node))
            groupStack.push_back(sub);
        else if (const comp_ptr_t component = std::dynamic_pointer_cast<AiComponent>(node))
            toggleComponent(component);
        else
            throw internal_error(textDlgComponentsUnit, 320);
        return true;
    }
    // No shown item has this number, which covers numbers below 1 and above itemCount.
    return false;
}
