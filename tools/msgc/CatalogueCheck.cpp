/*
 * Checks one text group's catalogue files and throws a RuleError at the first fault found. English
 * is checked alone against every text rule with no counterpart and no locale rules. A translation
 * is checked first for the keys its locale's rules name, then entry by entry for whether it may
 * carry the key and for every text rule, then for English keys it lacks, and last for exceptions
 * that no fault used.
 */
#include "tools/msgc/CatalogueCheck.h"

#include "tools/msgc/TextRules.h"

#include <set>

namespace msgc {

namespace {

// Rule name reported for every fault in the key set rather than in a text.
const char* const keys_rule = "keys";

} // namespace

void CatalogueCheck::checkEnglish(const CatalogueFile& english, const GroupRules& group) {
    // English has no locale, so it is checked with empty locale rules and no English counterpart
    // (the nullptr below).
    const LocaleRules none;
    for (const Entry& entry : english.entries())
        for (const TextRule& rule : textRules()) {
            const std::string fault = rule.fault({entry, nullptr, group, none});
            if (!fault.empty())
                throw RuleError(english.path(), entry.line, "en_US", entry.key, rule.name, fault);
        }
    for (const auto& count : group.placeholder_counts)
        if (!english.find(count.first))
            throw RuleError(english.path(), 0, "en_US", count.first, "placeholder-count",
                            "a count is recorded for a key that English does not have");
}

void CatalogueCheck::checkTranslation(const std::string& locale, const CatalogueFile& translation,
                                      const CatalogueFile& english, const GroupRules& group,
                                      const LocaleRules& rules) {
    checkLocaleRules(locale, rules, english);
    const std::set<std::string> not_carried = group.keysNotCarriedIn(locale);
    // Exceptions that excused a fault, keyed by address; this matches only because exceptionFor
    // hands back pointers to the same objects that exceptions() iterates below.
    std::set<const LocaleRules::Exception*> used;
    for (const Entry& entry : translation.entries()) {
        // Throws unless the key is in English and carried by this locale, so the English text
        // found on the next line is never null.
        checkCarried(locale, translation, entry, english, group, not_carried);
        const TextUnderCheck check{entry, english.find(entry.key), group, rules};
        for (const TextRule& rule : textRules()) {
            const std::string fault = rule.fault(check);
            if (fault.empty())
                continue;
            // A fault is excused only by an exception for this exact key and rule; otherwise the
            // first unexcused fault ends the check.
            const LocaleRules::Exception* exception = rules.exceptionFor(entry.key, rule.name);
            if (!exception)
                throw RuleError(translation.path(), entry.line, locale, entry.key, rule.name, fault);
            used.insert(exception);
        }
    }
    for (const Entry& entry : english.entries())
        if (!translation.find(entry.key) && !group.english_only.count(entry.key) &&
            !not_carried.count(entry.key))
            throw RuleError(translation.path(), 0, locale, entry.key, keys_rule,
                            "key missing from the translation");
    // An exception that excused nothing fails: the message tells apart a text that now keeps the
    // rule from a key the translation lacks.
    for (const LocaleRules::Exception& exception : rules.exceptions())
        if (!used.count(&exception))
            throw RuleError(rules.path(), exception.line, locale, exception.key, exception.rule,
                            translation.find(exception.key) ? "the text keeps the rule; drop the exception"
                                                            : "the translation has no text of this key");
}

void CatalogueCheck::checkLocaleRules(const std::string& locale, const LocaleRules& rules,
                                      const CatalogueFile& english) {
    for (const LocaleRules::NamedKey& named : rules.namedKeys())
        if (!english.find(named.key))
            throw RuleError(rules.path(), named.line, locale, named.key, keys_rule,
                            "key not in the English file");
}

// Throws at the entry's own line, in this order: key unknown to English, English-only key, key
// this locale does not carry.
void CatalogueCheck::checkCarried(const std::string& locale, const CatalogueFile& translation,
                                  const Entry& entry, const CatalogueFile& english, const GroupRules& group,
                                  const std::set<std::string>& not_carried) {
    if (!english.find(entry.key))
        throw RuleError(translation.path(), entry.line, locale, entry.key, keys_rule,
                        "key not in the English file");
    if (group.english_only.count(entry.key))
        throw RuleError(translation.path(), entry.line, locale, entry.key, keys_rule,
                        "English-only key: translations do not carry it");
    if (not_carried.count(entry.key))
        throw RuleError(translation.path(), entry.line, locale, entry.key, keys_rule,
                        "the translations of this locale do not carry the key");
}

} // namespace msgc
