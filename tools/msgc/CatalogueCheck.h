#pragma once

#include "tools/msgc/CatalogueFile.h"
#include "tools/msgc/GroupRules.h"
#include "tools/msgc/LocaleRules.h"

#include <set>
#include <string>

namespace msgc {

// Checks the data files of one text group against the rules of TextRules. The first fault found is
// thrown: a broken rule as RuleError ("file:line: locale:key:rule: reason"), naming the file and line
// of the text or of the locale's rules.
class CatalogueCheck {
public:
    // English on its own: every rule that needs no other text, and the recorded placeholder counts.
    static void checkEnglish(const CatalogueFile& english, const GroupRules& group);
    // A translation: the locale's key set, and every rule on every text less what the locale's rules
    // except; an exception that no text needs fails as well.
    static void checkTranslation(const std::string& locale, const CatalogueFile& translation,
                                 const CatalogueFile& english, const GroupRules& group,
                                 const LocaleRules& rules);
    // The locale's rules on their own: every key they name is a key of the group.
    static void checkLocaleRules(const std::string& locale, const LocaleRules& rules,
                                 const CatalogueFile& english);

private:
    // A key of the translation that its locale carries.
    static void checkCarried(const std::string& locale, const CatalogueFile& translation, const Entry& entry,
                             const CatalogueFile& english, const GroupRules& group,
                             const std::set<std::string>& not_carried);
};

} // namespace msgc
