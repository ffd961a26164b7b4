#pragma once

#include "common/runtime/MessageLocales.h"

#include <map>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// Localised texts by key. A stateless handle over one process-wide text table; a locale switch
// publishes the table of the new locale. Each locale's table is built once and kept for the life of the
// process, so texts handed out stay valid and switching back and forth costs nothing.
class Messages {
public:
    class messages_rep {
    public:
        explicit messages_rep(const std::string& name);
        messages_rep(const messages_rep&) = delete;
        messages_rep& operator=(const messages_rep&) = delete;

        const std::string& getMessage(const char* key);
        const std::string& getLocale() const { return locale; }
        size_t size() const;

        // The locale a table built from `name` gets: English names and those of a catalogue stay as
        // they are, Arabic names of a country become "ar", anything else "en_US".
        static std::string localeOf(const std::string& name);

#define MOXEL_DECLARE_LOADERS(locale)                                                                        \
    void loadConsoleTexts_##locale();                                                                        \
    void loadWebTexts_##locale();                                                                            \
    void loadErrorTexts_##locale();
        MOXEL_MESSAGE_LOCALES(MOXEL_DECLARE_LOADERS)
#undef MOXEL_DECLARE_LOADERS

    private:
        // Used by the generated loaders: keys and texts alternate, each ended by NUL. One array of
        // characters has no pointers for the loader to relocate at start.
        void assign(const char* keys_and_texts, size_t size);
        void loadLocale(const std::string& code);
        // The catalogue a name selects on top of English; empty for English alone.
        static std::string catalogueOf(const std::string& name);

        std::map<std::string, std::string> texts;
        std::string locale;
        mutable std::shared_mutex texts_lock;
    };

    const std::string& getMessage(const char* key);
    const std::string& getMessage(const std::string& key) {
        return getMessage(key.c_str());
    }

    // The text of key with its placeholders filled. A text that does not take these arguments
    // is logged and shown followed by the arguments, so reporting an error never fails on it.
    template <typename... Args> std::string format(const char* key, const Args&... args);

    static const std::string& getLocale();
    static void setLocale(const std::string& name);
    // The table setLocale would publish for `name`, without publishing it: for one reply in another
    // language.
    static messages_rep& tableFor(const std::string& name);
    // The next lookup chooses the locale from the environment again, and tables are built anew;
    // earlier tables stay alive. For tests, which run many cases in one process.
    static void reset();
    static std::vector<std::pair<std::string, std::string>> getLanguages();

private:
    // Each argument as its stream output, which is what a placeholder shows.
    template <typename Arg> static std::string argumentText(const Arg& arg);
    std::string formatTexts(const char* key, const std::vector<std::string>& args);
    static std::string formatFallback(const char* key, const std::string& text, const std::string& reason,
                                      const std::vector<std::string>& args);
};

// True when the console can draw the texts of this locale.
bool isConsoleLocale(const std::string& name);

template <typename... Args> std::string Messages::format(const char* key, const Args&... args) {
    return formatTexts(key, {argumentText(args)...});
}

template <typename Arg> std::string Messages::argumentText(const Arg& arg) {
    std::ostringstream text;
    text << arg;
    return text.str();
}
