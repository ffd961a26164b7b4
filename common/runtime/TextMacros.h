#pragma once

#include <string>

// "[key]" references in texts from the catalogue and the settings.
namespace TextMacros {

// The language part of the current locale's name: "de_DE" for "de_DE.UTF-8".
std::string localeLanguage();

// Replaces each "[key]" whose key `lookup` knows. After an empty replacement the search goes on
// where the reference stood.
template <typename Lookup> void replaceReferences(std::string& text, Lookup lookup) {
    std::string::size_type position = 0;
    for (;;) {
        const std::string::size_type open = text.find('[', position);
        if (open == std::string::npos)
            return;
        const std::string::size_type close = text.find(']', open);
        if (close == std::string::npos)
            return;
        std::string value;
        if (!lookup(text.substr(open + 1, close - open - 1), value)) {
            position = close;
            continue;
        }
        text.replace(open, close - open + 1, value);
        position = value.empty() ? open : open + value.size() - 1;
    }
}

// Replaces "[LOCALE]" by the language of the current locale, as in "en-US".
void expandMacros(std::string& text);

} // namespace TextMacros
