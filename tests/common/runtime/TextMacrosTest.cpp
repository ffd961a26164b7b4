/*
 * Checks that expandMacros replaces only the exact [LOCALE] token with the current locale as a
 * language tag; other bracketed text stays as it is.
 */
#include "common/runtime/TextMacros.h"

#include "common/runtime/Messages.h"

#include <gtest/gtest.h>

namespace {

TEST(TextMacrosTest, LocaleInTheFormOfALanguageTag) {
    // pt_BR.UTF-8 gives pt-BR: the encoding is dropped and the underscore becomes a hyphen.
    Messages::setLocale("pt_BR.UTF-8");
    struct {
        std::string text, expanded;
    } cases[] = {
        {"[LOCALE]/readme", "pt-BR/readme"},
        {"docs/[other]/[LOCALE]", "docs/[other]/pt-BR"},
        {"[locale]", "[locale]"},
        {"[LOCALE", "[LOCALE"},
        {"[x[LOCALE]]", "[x[LOCALE]]"},
        {"[LOCALE][LOCALE]", "pt-BRpt-BR"},
        {"", ""},
    };
    for (auto& c : cases) {
        std::string text = c.text;
        TextMacros::expandMacros(text);
        EXPECT_EQ(text, c.expanded) << c.text;
    }
}

TEST(TextMacrosTest, ShortLocaleNamesStayAsTheyAre) {
    Messages::setLocale("ar_SA.UTF-8");
    std::string text = "[LOCALE]";
    // ar_SA.UTF-8 expands to ar alone.
    TextMacros::expandMacros(text);
    EXPECT_EQ(text, "ar");
}

} // namespace
