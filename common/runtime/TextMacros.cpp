/*
 * Fills "[LOCALE]" references with the current locale's language, cut at the encoding and written
 * with a hyphen, by passing a one-entry table to replaceReferences.
 */
#include "common/runtime/TextMacros.h"

#include "common/runtime/Messages.h"

#include <map>

namespace TextMacros {

std::string localeLanguage() {
    const std::string& locale = Messages::getLocale();
    return locale.substr(0, locale.find('.'));
}

void expandMacros(std::string& text) {
    std::string language = localeLanguage();
    // Only a name with '_' third and more after it, such as "en_US", becomes "en-US"; "C" or
    // "POSIX" pass unchanged.
    if (language.size() > 3 && language[2] == '_')
        language[2] = '-';
    const std::map<std::string, std::string> macros = {{"LOCALE", language}};
    replaceReferences(text, [&macros](const std::string& key, std::string& value) {
        const auto found = macros.find(key);
        if (found == macros.end())
            return false;
        value = found->second;
        return true;
    });
}

} // namespace TextMacros
