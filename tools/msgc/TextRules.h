#pragma once

#include "tools/msgc/CatalogueFile.h"
#include "tools/msgc/GroupRules.h"
#include "tools/msgc/LocaleRules.h"

#include <string>
#include <vector>

namespace msgc {

// What a rule looks at: one text, the English text of its key (none while English itself is
// checked), and the rules of the group and of the locale.
struct TextUnderCheck {
    const Entry& entry;
    const Entry* english;
    const GroupRules& group;
    const LocaleRules& locale;
};

// One rule on texts. Its name is what a failure names and what a locale's exception refers to;
// a rule that is not exceptable holds for every text of every locale. The check returns the fault,
// or an empty string when the text keeps the rule.
struct TextRule {
    const char* name;
    bool exceptable;
    std::string (*fault)(const TextUnderCheck&);
};

// Every rule, in the order the check applies them.
const std::vector<TextRule>& textRules();
const TextRule* findTextRule(const std::string& name);

} // namespace msgc
