/*
 * Checks, before the wizard leaves the releases page, that the chosen releases can go ahead. It
 * gathers the selected releases by product and asks the user to confirm each one that upgrades an
 * installed product. It then runs the compatibility checker over the catalogue together with the
 * repository. A missing selection or a checker error is shown as a message and keeps the user on
 * the page, while a warning lets the user choose. All dialogs come from one DlgMaker.
 */
#include "installer/console/DlgReleases.h"

#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/utf8.h"
#include "installer/catalogue/BuildManager.h"
#include "installer/catalogue/Product.h"
#include "installer/catalogue/Release.h"
#include "installer/catalogue/ReleasesCompatibilityChecker.h"
#include "installer/console/DlgMaker.h"
#include "installer/console/DlgMessage.h"
#include "installer/console/DlgYesNo.h"

#include <map>

namespace {

// The value of Release::_update_mode for which the user must confirm the upgrade before going on.
constexpr int upgrade_mode = 2;

// The chosen releases by product id; two of one product are an internal error.
std::map<std::string, boost::shared_ptr<Release>> chosenReleases(const BuildManager& catalogue) {
    // Keyed by product id, so the upgrade questions below come in id order, not in the catalogue's
    // order.
    std::map<std::string, boost::shared_ptr<Release>> chosen;
    for (const boost::shared_ptr<Release>& release : catalogue.getReleases(true))
        if (release->_selected && !chosen.emplace(release->prod()->_id, release).second)
            throw internal_error("installer/DlgReleases", 32);
    return chosen;
}

} // namespace

bool DlgReleases::canContinue() {
    Messages messages;
    const std::unique_ptr<DlgMaker> maker = DlgMaker::create();
    const auto chosen = chosenReleases(*catalogue);
    if (chosen.empty()) {
        maker->message(messages.getMessage("releases_no_selected"))->run();
        return false;
    }
    for (const auto& entry : chosen) {
        const Release& release = *entry.second;
        if (release._update_mode != upgrade_mode)
            continue;
        // The question names the version now installed, and the installed release's version is
        // tried first.
        std::string installed = catalogue->getInstalledReleaseVersion(entry.first);
        // The installed release may be one the catalogue no longer lists.
        if (installed.empty())
            installed = catalogue->getInstalledProductVersion(entry.first);
        const std::string question = messages.getMessage("releases_upgrade_request1") +
                                     utf8::one_line_text(release.prod()->_name + " " + installed) +
                                     messages.getMessage("releases_upgrade_request2");
        // Any answer but yes keeps the user on the page, and the releases after this one are not
        // asked about.
        if (maker->yesNoDefaultYes(question)->run() != Dialog::YES)
            return false;
    }

    Log::stream(3, true) << "DlgReleases::canContinue: ReleasesCompatibilityChecker";
    ReleasesCompatibilityChecker checker(*catalogue, *repository);
    // The checker visits the whole catalogue, not only the releases in the chosen map.
    catalogue->accept(checker);
    if (checker.isError()) {
        Log::stream(3, true) << "DlgReleases::canContinue: bwc.isError()";
        maker->message(checker.getErrorText() + "\n")->run();
        return false;
    }
    if (checker.isWarning()) {
        Log::stream(3, true) << "DlgReleases::canContinue: bwc.isWarning()";
        return maker
                   ->yesNoDefaultYes(checker.getWarningText() + "\n\n" +
                                     messages.getMessage("question_continue"))
                   ->run() == Dialog::YES;
    }
    return true;
}
