/*
 * Runs as a visitor over the catalogue and compares each chosen, actual, not yet installed release
 * with every other release in the BuildManager that is also chosen, actual and not installed, and
 * that belongs to a different product. An incompatibility declared by the visited release's
 * product goes to the error stream. A best-with declaration that omits the partner's chosen
 * version goes to the warning stream and to a BestWithInfo record kept per declaring product.
 * Since a pair is met from both sides, each side reports only what its own product declares. The
 * streams only grow, so results build up over the whole walk, and isError and isWarning just test
 * whether anything was written.
 */
#include "installer/catalogue/ReleasesCompatibilityChecker.h"

#include "common/packages/Version.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/error.h"
#include "common/runtime/utf8.h"
#include "installer/catalogue/Product.h"
#include "installer/catalogue/Release.h"

#include <algorithm>
#include <optional>

ReleasesCompatibilityChecker::ReleasesCompatibilityChecker(BuildManager& manager, Repository&)
    : manager(manager) {
    Log::stream(3, true) << "DEBUG: Checking selected releases for compatibility with each others.";
}

bool ReleasesCompatibilityChecker::isError() const {
    // Any text in the error stream counts as an error, because checkIncompatible is the only place
    // that writes it.
    return !errors.str().empty();
}

bool ReleasesCompatibilityChecker::isWarning() const {
    return !warnings.str().empty();
}

void ReleasesCompatibilityChecker::visit(const boost::shared_ptr<Release>& release) {
    const Release& r = *release;
    // isActual raises when the state is not computed, so every release must have had
    // calculateState before the walk; the same holds for each secondary below.
    if (!r.isActual()) {
        Log::stream(3, true) << utf8::one_line_text(r._name) << " not actual, skip check";
        return;
    }
    if (r.isCurrentlyInstalled()) {
        Log::stream(3, true) << utf8::one_line_text(r._name) << " is currently installed, skip check";
        return;
    }
    if (!r._selected) {
        Log::stream(3, true) << r << " not checked, skip check";
        return;
    }
    Log::stream(3, true) << "ReleasesCompatibilityChecker: check " << utf8::one_line_text(r._name);
    // The list includes `r` itself, which the same-product test below skips.
    for (const boost::shared_ptr<Release>& secondary : manager._releases) {
        const Release& s = *secondary;
        // Skipping the release's own product also keeps isBestWith from raising its internal
        // error.
        if (s._product->_id == r._product->_id)
            continue;
        // A release that does not fit this system takes no part, whichever side it is on.
        if (!s.isActual()) {
            Log::stream(3, true) << "  secondary " << utf8::one_line_text(s._name) << " not actual, skip";
            continue;
        }
        if (s.isCurrentlyInstalled()) {
            Log::stream(3, true) << "  secondary " << utf8::one_line_text(s._name) << " is current, skip";
            continue;
        }
        if (!s._selected) {
            Log::stream(3, true) << "  secondary " << utf8::one_line_text(s._name)
                                 << " is not checked for install, skip";
            continue;
        }
        Log::stream(3, true) << "  secondary is " << utf8::one_line_text(s._name)
                             << " checked and current, check it";
        // One direction only: an incompatibility declared by `s`'s product is reported when `s` is
        // visited.
        if (r.isIncompatibleWith(s))
            checkIncompatible(r, s);
        if (isBestWith(r, s))
            reportBest(r, s);
    }
}

void ReleasesCompatibilityChecker::checkIncompatible(const Release& release, const Release& other) {
    // The break goes only between entries, so the error text has no leading line break.
    if (!errors.str().empty())
        errors << "\n";
    errors << Messages().format("err_incompatible_products", utf8::one_line_text(release._product->_name),
                                utf8::one_line_text(other._product->_name));
}

bool ReleasesCompatibilityChecker::isBestWith(const Release& release, const Release& other) {
    Log::stream(3, false) << "debug: ReleasesCompatibilityChecker::isBestWith: have products " << release
                          << " and " << other << " any best with link?... ";
    const std::string& productId = release._product->_id;
    const std::string& otherId = other._product->_id;
    if (productId == otherId)
        throw internal_error("installer/ReleasesCompatibilityChecker", 97);
    // Any release of `release`'s product is searched, not just `release`. If only another release
    // of that product names the partner, reportBest finds no entry in `release`'s own list and
    // writes nothing.
    const bool linked = std::any_of(
        manager._releases.begin(), manager._releases.end(), [&](const boost::shared_ptr<Release>& candidate) {
            return candidate->_product->_id == productId && candidate->_best_with.count(otherId) > 0;
        });
    Log::stream(3, true) << (linked ? "yes" : "no");
    return linked;
}

void ReleasesCompatibilityChecker::reportBest(const Release& release, const Release& other) {
    Log::stream(3, true) << "  ReleasesCompatibilityChecker::reportBest: here I need report that " << release
                         << " fit to " << other;
    const std::string& otherId = other._product->_id;
    // Kept apart from the versions so that a partner declared as "0.0" still counts.
    std::optional<Version> best;
    Log::stream(3, true) << "    ReleasesCompatibilityChecker::reportBest: iterate by " << release
                         << " best_with records";
    // Only entries for the partner's product matter; the multimap keeps them in file order.
    for (const auto& entry : release._best_with) {
        Log::stream(3, true) << "   iter: " << entry.first << " - " << entry.second;
        if (entry.first != otherId)
            continue;
        const Version current(entry.second);
        Log::stream(3, true) << "    check: currVersion=" << current;
        // With entries B:1.0 and B:2.0, a chosen B 2.0 returns here with no warning, while a
        // chosen B 3.0 ends the loop with best = 2.0 and warns "works better with B 2.0".
        if (current == other._version) {
            Log::stream(3, true) << "   currVersion == b->ver() == " << other._version
                                 << " - bestMatch set to true";
            return;
        }
        // The first matching entry seeds best; after that, only a strictly higher version replaces
        // it.
        if (!best) {
            best = current;
            Log::stream(3, true) << "     bestVersion is None, = currVersion, " << *best;
        }
        if (current > *best) {
            best = current;
            Log::stream(3, true) << "     currVersion > bestVersion, bestVersion = currVersion, " << *best;
        }
    }
    // The release names no version of the partner's product, so there is nothing to warn about.
    if (!best)
        return;

    Log::stream(3, true) << utf8::one_line_text(release._name) << " works better with "
                         << utf8::one_line_text(other._product->_name) << " " << *best << ", but "
                         << utf8::one_line_text(other._name) << " was selected";
    // Unlike errors, each warning line starts with a line break, even the first one.
    warnings << "\n"
             << utf8::one_line_text(release._name) << " works better with "
             << utf8::one_line_text(other._product->_name) << " " << *best << ", but "
             << utf8::one_line_text(other._name) << " was selected";

    const std::string& productId = release._product->_id;
    // One record per declaring product. Later warnings add alternatives to it, and its version
    // stays the one from the release that first warned.
    auto record = std::find_if(bestWith.begin(), bestWith.end(), [&productId](const BestWithInfo& info) {
        return info.productId == productId;
    });
    if (record == bestWith.end()) {
        BestWithInfo info;
        info.productId = productId;
        info.description = release._product->_name;
        info.version = release._version.version.str();
        record = bestWith.insert(bestWith.end(), info);
    }
    // Partner product id, partner product name, the highest version named and the chosen partner
    // version, in the order BestWithInfo takes them.
    record->alternatives.push_back(
        {otherId, other._product->_name, best->version.str(), other._version.version.str()});
}
