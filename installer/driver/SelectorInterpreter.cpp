/*
 * Turns the command style's typed selectors into the record's choices, in the order interpret runs
 * them. The catalogue's main release list gives four sets of valid words (product ids, tiers,
 * release ids and versions), and each typed selector must fall into exactly one of them. At most
 * one product id, release id or version may result, and a release id may not come with a version.
 * The single values go into the options' selector fields and the tiers into the tier list. The
 * command word then picks one rule, which reads those fields and turns them into release
 * selectors, product requests and a command, and any refusal raises a user error with a formatted
 * message.
 */
#include "installer/driver/SelectorInterpreter.h"

#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/error.h"
#include "common/runtime/utf8.h"
#include "common/runtime/util.h"
#include "installer/catalogue/BuildManager.h"
#include "installer/catalogue/Product.h"
#include "installer/catalogue/Release.h"
#include "installer/driver/CommandLine.h"
#include "installer/settings/Options.h"

#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/program_options/variables_map.hpp>

#include <set>

namespace {

const std::string log_prefix = "Options::interpretSelectors(): ";

// Every refusal in this file raises this user error, with its message lines appended by <<.
error userError() {
    return error(error::user, 1, 1, 2);
}

// What the catalogue's main release list offers, or the selectors of each kind.
struct selector_sets_t {
    std::set<std::string> productIds;
    std::set<std::string> tiers;
    std::set<std::string> releaseIds;
    std::set<std::string> versions;
};

// Builds the valid sets from every release in the catalogue's list. A release's tags are one
// comma-separated text, so tags "stable,beta" give the tiers "stable" and "beta". Sets drop
// duplicates, so several releases of one product add its id once.
selector_sets_t catalogueSets(const BuildManager& catalogue) {
    selector_sets_t sets;
    for (const auto& release : catalogue._releases) {
        sets.productIds.insert(release->_product->_id);
        std::vector<std::string> tiers;
        boost::algorithm::split(tiers, release->_tags.toString(), [](char c) { return c == ','; });
        sets.tiers.insert(tiers.begin(), tiers.end());
        sets.releaseIds.insert(release->_id);
        sets.versions.insert(release->_version.toString());
    }
    return sets;
}

// Each value as a blank and the value in single quotes, on one line.
std::string quoted(const std::set<std::string>& values) {
    return utf8::quoted_one_line_texts(std::vector<std::string>(values.begin(), values.end()));
}

// The typed selectors as an error repeats them: one line, no control of the terminal's.
std::string shown(const std::string& selector) {
    return utf8::one_line_text(selector);
}

// Puts each selector into every kind whose valid set holds it and counts the hits; "all" counts as
// a tier whether or not any release has that tag. A selector that hits no kind raises, and so does
// one that hits several, such as a word that is both a release id and a version; the error names
// the selector.
selector_sets_t classify(const std::vector<std::string>& selectors, const selector_sets_t& valid) {
    selector_sets_t found;
    for (const std::string& selector : selectors) {
        int matches = 0;
        if (valid.productIds.count(selector)) {
            found.productIds.insert(selector);
            ++matches;
        }
        if (valid.tiers.count(selector) || selector == "all") {
            found.tiers.insert(selector);
            ++matches;
        }
        if (valid.releaseIds.count(selector)) {
            found.releaseIds.insert(selector);
            ++matches;
        }
        if (valid.versions.count(selector)) {
            found.versions.insert(selector);
            ++matches;
        }
        if (matches != 1)
            throw userError() << Messages().format(matches == 0 ? "err_opt_selector_no_match"
                                                                : "err_opt_selector_ambigous",
                                                   shown(selector))
                              << Messages().getMessage("err_opt_selector_use_list");
    }
    return found;
}

// Raises when a kind holds more than one distinct selector, listing them all, each made one line.
// Typing the same product id twice leaves one entry in the set and passes.
void refuseSeveral(const std::set<std::string>& values, const char* key) {
    if (values.size() <= 1)
        return;
    std::vector<std::string> texts;
    for (const std::string& value : values)
        texts.push_back(shown(value));
    throw userError() << Messages().format(key, boost::algorithm::join(texts, ", "))
                      << Messages().getMessage("err_opt_selector_only_one");
}

// The only value of a set that refuseSeveral has passed, or "" when that kind was not typed. The
// rules test the fields for "" to find an absent selector.
std::string single(const std::set<std::string>& values) {
    return values.empty() ? std::string() : *values.begin();
}

} // namespace

void SelectorInterpreter::interpret(const BuildManager& catalogue) {
    const selector_sets_t valid = catalogueSets(catalogue);
    // The valid sets are logged even in the option style, which returns just below.
    Log::stream(3, true) << log_prefix + "valid product ids:" + quoted(valid.productIds);
    Log::stream(3, true) << log_prefix + "valid tags (tiers):" + quoted(valid.tiers);
    Log::stream(3, true) << log_prefix + "valid release ids:" + quoted(valid.releaseIds);
    Log::stream(3, true) << log_prefix + "valid versions:" + quoted(valid.versions);
    // The option style has neither selectors nor a command word.
    if (options.commandWord.empty())
        return;

    // Raises before any field of options is written, so a bad selector leaves the record as it
    // was.
    const selector_sets_t found = classify(options.selectors, valid);
    // One text each: the log writes an empty piece as "~empty".
    Log::stream(3, true) << log_prefix + "classified selectors: " + "prod_ids = (" +
                                quoted(found.productIds) + "), tags = (" + quoted(found.tiers) + "), " +
                                "rel_ids = (" + quoted(found.releaseIds) + "), versions = (" +
                                quoted(found.versions) + ")";

    // Tiers are the one kind that may be given several times; the others must be single before
    // single() takes their first.
    refuseSeveral(found.productIds, "err_opt_selector_multiple_prod_ids");
    refuseSeveral(found.releaseIds, "err_opt_selector_multiple_rel_ids");
    refuseSeveral(found.versions, "err_opt_selector_multiple_versions");
    // A release id and a version both pin a release, so the two together are refused even when
    // they would name the same one.
    if (!found.releaseIds.empty() && !found.versions.empty())
        throw userError() << Messages().format("err_opt_selector_rel_id_and_version",
                                               shown(single(found.releaseIds)), shown(single(found.versions)))
                          << Messages().getMessage("err_opt_selector_only_one");

    options.productIdSelector = single(found.productIds);
    options.releaseIdSelector = single(found.releaseIds);
    options.versionSelector = single(found.versions);
    Log::stream(3, true) << log_prefix +
                                "prod_id_selector=" + utf8::one_line_text(options.productIdSelector) + ", " +
                                "rel_id_selector=" + utf8::one_line_text(options.releaseIdSelector) + ", " +
                                "version_selector=" + utf8::one_line_text(options.versionSelector);

    // "all" wins over any other tier typed with it: all versions are shown and the tier list is
    // not set. Otherwise the tiers go in sorted order, as the set keeps them.
    if (found.tiers.count("all"))
        options.showAllVersions();
    else if (!found.tiers.empty())
        options.setTierList(std::vector<std::string>(found.tiers.begin(), found.tiers.end()));

    // Whether any tier, "all" included, was typed. A command word that no branch names gets no
    // rule, but still gets the defaults and the check below.
    const bool tier_selected = !found.tiers.empty();
    if (options.commandWord == "list")
        applyListRule(catalogue, tier_selected);
    else if (options.commandWord == "install")
        applyInstallRule(catalogue);
    else if (options.commandWord == "upgrade")
        applyUpgradeRule(catalogue, tier_selected);
    else if (options.commandWord == "update")
        applyUpdateRule(catalogue, tier_selected);
    else if (options.commandWord == "add" || options.commandWord == "remove")
        applyAddRemoveRule(catalogue, tier_selected);

    // Runs after the rule, so the tier defaults and CommandLine::check see the command and product
    // requests the rule set.
    options.applyTierDefaults();
    CommandLine::check(options);
}

// Turns a version into the id of the release it names within the typed product; the version field
// keeps its value. A version without a product id raises, since versions are looked up within one
// product. A version the product lacks raises too.
void SelectorInterpreter::resolveVersionSelector(const BuildManager& catalogue) {
    if (options.versionSelector.empty())
        return;
    if (options.productIdSelector.empty())
        throw userError() << Messages().format("err_opt_version_requires_prod_id",
                                               shown(options.versionSelector));
    const auto release = catalogue.findReleaseByVersion(options.productIdSelector, options.versionSelector);
    if (!release)
        throw userError() << Messages().format("err_opt_no_rel_for_version_in_prod_id",
                                               shown(options.versionSelector),
                                               shown(options.productIdSelector));
    options.releaseIdSelector = release->_id;
}

// ---------------------------------------------------------------------------------------------------------
// The rules of the commands

void SelectorInterpreter::applyListRule(const BuildManager& catalogue, bool tierSelected) {
    const std::string& word = options.commandWord;
    // With an exact release, by id or by version, the listing is of that release: its installation
    // types when presets is given, else its components.
    if (!options.releaseIdSelector.empty() || !options.versionSelector.empty()) {
        resolveVersionSelector(catalogue);
        if (!options.releaseIdSelector.empty()) {
            options.addReleaseSelector(ReleaseSelector::by_id, options.productIdSelector,
                                       options.releaseIdSelector);
            options.keptReleaseIds.push_back(options.releaseIdSelector);
        }
        options.setCommand(word, options.isGiven("presets") ? Options::cmd_show_installation_types
                                                            : Options::cmd_show_components);
        return;
    }
    // Without an exact release, the listing options that describe one release are refused.
    if (options.isGiven("presets") || options.isGiven("components") || options.isGiven("options"))
        throw userError() << Messages().getMessage("err_opt_list_requires_exact_release");
    // A tier alone lists the default product's releases rather than the products.
    if (tierSelected && options.productIdSelector.empty())
        options.productIdSelector = Options::defaultProductId;
    if (options.productIdSelector.empty()) {
        options.setCommand(word, Options::cmd_show_products);
        return;
    }
    options.setCommand(word, Options::cmd_show_releases);
    options.addReleaseSelector(ReleaseSelector::current, options.productIdSelector, "");
}

void SelectorInterpreter::applyInstallRule(const BuildManager& catalogue) {
    const std::string& word = options.commandWord;
    // Resolving first turns a typed version into a release id before the product is settled. A
    // version without a product id raises here.
    resolveVersionSelector(catalogue);
    // A release chosen by its id belongs to its own product, not to the default one.
    if (options.productIdSelector.empty() && !options.releaseIdSelector.empty())
        options.productIdSelector = catalogue.findRelease(options.releaseIdSelector)->_product->_id;
    // Neither a product nor a release was typed, so the default product is installed.
    if (options.productIdSelector.empty())
        options.productIdSelector = Options::defaultProductId;
    const std::string& product = options.productIdSelector;

    // An exact release is pinned by id and kept; otherwise the product's latest release is
    // selected.
    if (!options.releaseIdSelector.empty()) {
        options.addReleaseSelector(ReleaseSelector::by_id, product, options.releaseIdSelector);
        options.keptReleaseIds.push_back(options.releaseIdSelector);
    } else {
        options.addReleaseSelector(ReleaseSelector::latest, product, "");
    }

    // preset takes precedence over components: with both given, components is not read. with and
    // without fill the request's lists to install and remove. With neither preset nor components,
    // the installation type is "Custom".
    if (options.isGiven("preset")) {
        options.setProductMode(product, word, ProductRequest::installation_type);
        ProductRequest& request = options.productRequests[product];
        request.installationType = options.commandLineValues.map()["preset"].as<std::string>();
        request.installComponents = options.collectListOption("with");
        request.removeComponents = options.collectListOption("without");
    } else if (options.isGiven("components")) {
        options.setProductMode(product, word, ProductRequest::explicit_components);
        options.productRequests[product].installComponents = options.collectListOption("components");
    } else {
        options.setProductMode(product, word, ProductRequest::installation_type);
        options.productRequests[product].installationType = "Custom";
    }

    // Each value of options goes to setComponentSetting for the product, in the order given.
    if (options.isGiven("options"))
        for (const std::string& setting :
             options.commandLineValues.map()["options"].as<std::vector<std::string>>())
            options.setComponentSetting(product, setting);
}

void SelectorInterpreter::applyUpgradeRule(const BuildManager& catalogue, bool tierSelected) {
    const std::string& word = options.commandWord;
    const std::vector<std::string> installed = catalogue.getInstalledProducts();
    // With exactly one product installed, it stands in for a missing product id; with none or
    // several installed, the id stays empty.
    if (options.productIdSelector.empty() && installed.size() == 1)
        options.productIdSelector = installed.front();

    boost::shared_ptr<Release> target_release;
    // A release id finds its release in the whole catalogue. A version is looked up only with a
    // product id; without one, no target is sought and the command falls through to the listings
    // below.
    if (!options.releaseIdSelector.empty()) {
        target_release = catalogue.findRelease(options.releaseIdSelector);
        if (!target_release)
            throw userError() << Messages().format("err_opt_no_rel_id", shown(options.releaseIdSelector));
    } else if (!options.versionSelector.empty() && !options.productIdSelector.empty()) {
        target_release = catalogue.findReleaseByVersion(options.productIdSelector, options.versionSelector);
        if (!target_release)
            throw userError() << Messages().format("err_opt_no_rel_for_version_in_prod_id",
                                                   shown(options.versionSelector),
                                                   shown(options.productIdSelector));
    }

    // A target release changes the product it belongs to, which may differ from the typed product
    // id. A tier without a release upgrades the product to its latest release, a product alone
    // lists its releases, and nothing typed lists the products.
    if (target_release) {
        const std::string& product = target_release->_product->_id;
        options.setCommand(word, Options::cmd_change);
        options.setProductMode(product, word, ProductRequest::upgrade_installed);
        options.addReleaseSelector(ReleaseSelector::by_id, product, target_release->_id);
        options.keptReleaseIds.push_back(target_release->_id);
    } else if (tierSelected && !options.productIdSelector.empty()) {
        options.setCommand(word, Options::cmd_change);
        options.setProductMode(options.productIdSelector, word, ProductRequest::upgrade_installed);
        options.addReleaseSelector(ReleaseSelector::latest, options.productIdSelector, "");
    } else if (!options.productIdSelector.empty()) {
        options.setCommand(word, Options::cmd_show_releases);
        options.addReleaseSelector(ReleaseSelector::current, options.productIdSelector, "");
    } else {
        options.setCommand(word, Options::cmd_show_products);
    }

    // A dry run of a change only shows its packages; the listing commands are left as they are.
    if (options.isGiven("dry-run") && options.command == Options::cmd_change)
        options.setCommand(word, Options::cmd_show_packages);
}

void SelectorInterpreter::applyUpdateRule(const BuildManager& catalogue, bool tierSelected) {
    const std::string& word = options.commandWord;
    const bool panel_only = options.isGiven("panel-only");
    // panel-only works on the default product alone: another product id raises, and a missing one
    // becomes the default.
    if (panel_only) {
        if (!options.productIdSelector.empty() && options.productIdSelector != Options::defaultProductId)
            throw userError() << Messages().format("err_opt_panel_only_requires_moxel",
                                                   Options::defaultProductId,
                                                   shown(options.productIdSelector));
        options.productIdSelector = Options::defaultProductId;
    }
    // Only a product id may select what update works on; a release id, version or tier raises,
    // naming the command word.
    if (!options.releaseIdSelector.empty() || !options.versionSelector.empty() || tierSelected)
        throw userError() << Messages().format("err_opt_only_prod_id_selector", word);

    // Example: with products a and b installed and no product id, both get requests; with only a
    // installed, a is chosen. A typed product id narrows the list to itself, whether installed or
    // not.
    std::vector<std::string> products = catalogue.getInstalledProducts();
    if (options.productIdSelector.empty() && products.empty())
        throw userError() << Messages().getMessage("err_opt_no_installed_prods");
    if (options.productIdSelector.empty() && products.size() == 1)
        options.productIdSelector = products.front();
    if (!options.productIdSelector.empty())
        products = {options.productIdSelector};

    for (const std::string& product : products) {
        options.setProductMode(product, word, ProductRequest::upgrade_installed);
        options.addReleaseSelector(ReleaseSelector::current, product, "");
        // With panel-only, each request also gets the component class "aspect=panel".
        if (panel_only)
            options.productRequests[product].componentClasses.push_back("aspect=panel");
    }
}

void SelectorInterpreter::applyAddRemoveRule(const BuildManager& catalogue, bool tierSelected) {
    const std::string& word = options.commandWord;
    if (!options.releaseIdSelector.empty() || !options.versionSelector.empty() || tierSelected)
        throw userError() << Messages().format("err_opt_only_prod_id_selector", word);

    // Unlike update, add and remove work on one product only. Without a product id, having several
    // products installed raises with their ids, and having none raises too.
    if (options.productIdSelector.empty()) {
        const std::vector<std::string> installed = catalogue.getInstalledProducts();
        if (installed.empty())
            throw userError() << Messages().getMessage("err_opt_no_installed_prods");
        if (installed.size() > 1)
            throw userError() << Messages().format("err_opt_need_prod_id",
                                                   boost::algorithm::join(installed, ", "));
        options.productIdSelector = installed.front();
    }
    const std::string& product = options.productIdSelector;

    // The components option fills the list to install for add and the list to remove for remove.
    options.setProductMode(product, word, ProductRequest::explicit_components);
    options.addReleaseSelector(ReleaseSelector::current, product, "");
    ProductRequest& request = options.productRequests[product];
    (word == "add" ? request.installComponents : request.removeComponents) =
        options.collectListOption("components");
}
