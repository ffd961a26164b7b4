#include "common/runtime/Messages.h"

#include "common/runtime/Log.h"
#include "common/runtime/error.h"
#include "common/runtime/utf8.h"

#include <boost/format.hpp>

#include <regex>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace {

// A locale name as the log shows it: one from a browser's form may hold line breaks or direction controls.
std::string loggedName(const std::string& name) {
    return utf8::one_line_text(name);
}

const char* const supported_locales_text =
    "Supported locales are: ar_*.UTF-8 ca_ES.UTF-8 cs_CZ.UTF-8 da_DK.UTF-8 de_DE.UTF-8 el_GR.UTF-8 "
    "en_US.UTF-8 es_ES.UTF-8 fi_FI.UTF-8 fr_FR.UTF-8 he_IL.UTF-8 hu_HU.UTF-8 id_ID.UTF-8 it_IT.UTF-8 "
    "ja_JP.UTF-8 ko_KR.UTF-8 ms_MY.UTF-8 nb_NO.UTF-8 nl_NL.UTF-8 pl_PL.UTF-8 pt_BR.UTF-8 pt_PT.UTF-8 "
    "ro_RO.UTF-8 ru_RU.UTF-8 sv_SE.UTF-8 th_TH.UTF-8 tl_PH.UTF-8 tr_TR.UTF-8 uk_UA.UTF-8 vi_VN.UTF-8 "
    "zh_CN.UTF-8 zh_TW.UTF-8 ";

bool isEnglishName(const std::string& name) {
    // Only these four exact names count as English: "en_US.utf8" is not one, falls back to en_US
    // through localeOf and is warned about.
    return name == "C" || name == "POSIX" || name == "en_US" || name == "en_US.UTF-8";
}

// Said for every table asked for by such a name, also when the English table it gets is already built.
void warnWhenUnsupported(const std::string& name) {
    if (Messages::messages_rep::localeOf(name) != "en_US" || isEnglishName(name))
        return;
    Log::stream(1, true) << "Warning: Locale " << loggedName(name) << " is not supported, used en_US.";
    Log::stream(1, true) << supported_locales_text;
}

// Every table built stays alive, so a reference handed out stays valid; each locale has one table,
// published again by every switch to it.
class TableRegistry {
public:
    // The table of the locale `name` selects, built on first need. It is built outside the lock, since
    // building logs and a thread holding the log's lock may be looking a text up: a racing thread may
    // build the same table, and the first one kept wins.
    Messages::messages_rep& tableFor(const std::string& name) {
        warnWhenUnsupported(name);
        const std::string locale = Messages::messages_rep::localeOf(name);
        if (Messages::messages_rep* kept = find(locale))
            return *kept;
        auto built = std::make_unique<Messages::messages_rep>(name);
        std::lock_guard<std::mutex> guard(lock);
        // operator[] adds an empty entry for a new locale; when another thread kept its table
        // first, `built` is dropped at return and the kept one is handed out.
        Messages::messages_rep*& kept = byLocale[locale];
        if (!kept) {
            tables.push_back(std::move(built));
            kept = tables.back().get();
        }
        return *kept;
    }

    // The acquire load pairs with the release stores in publish and publishFirst, so a thread that
    // sees a table also sees all its loaded texts.
    Messages::messages_rep* current() const { return published.load(std::memory_order_acquire); }

    void publish(Messages::messages_rep& table) { published.store(&table, std::memory_order_release); }

    // The first table published wins over one another thread publishes at the same time.
    Messages::messages_rep& publishFirst(Messages::messages_rep& table) {
        Messages::messages_rep* expected = nullptr;
        // Stores only while nothing is published; if a table is already there, `expected` takes it
        // and the store is skipped, and current() returns the winner either way.
        published.compare_exchange_strong(expected, &table, std::memory_order_acq_rel);
        return *current();
    }

    void forget() {
        std::lock_guard<std::mutex> guard(lock);
        // Only the index is cleared: the tables stay owned in `tables`, so references handed out
        // before a reset stay valid, and the next tableFor builds a new table.
        byLocale.clear();
        published.store(nullptr, std::memory_order_release);
    }

private:
    Messages::messages_rep* find(const std::string& locale) {
        std::lock_guard<std::mutex> guard(lock);
        auto found = byLocale.find(locale);
        return found == byLocale.end() ? nullptr : found->second;
    }

    std::mutex lock;
    std::vector<std::unique_ptr<Messages::messages_rep>> tables;
    std::map<std::string, Messages::messages_rep*> byLocale;
    std::atomic<Messages::messages_rep*> published{nullptr};
};

TableRegistry& registry() {
    // Never destroyed, like the log's state, so texts can still be looked up while static objects
    // are torn down.
    static TableRegistry* instance = new TableRegistry;
    return *instance;
}

bool isCatalogue(const std::string& code) {
#define MOXEL_IS_CATALOGUE(loc)                                                                              \
    if (code == #loc)                                                                                        \
        return true;
    // One comparison per locale of MOXEL_MESSAGE_LOCALES, so a catalogue code must match a listed
    // name exactly, such as "pt_BR".
    MOXEL_MESSAGE_LOCALES(MOXEL_IS_CATALOGUE)
#undef MOXEL_IS_CATALOGUE
    return false;
}

// A name as the web interface gives it, "pt-BR" or "de_DE", completed to a locale name.
std::string withCharset(const std::string& name) {
    // A name with no dot gets the charset: "pt-BR" becomes "pt-BR.UTF-8"; "de_DE.ISO-8859-1" and
    // an empty name stay as they are.
    if (!name.empty() && name.find('.') == std::string::npos)
        return name + ".UTF-8";
    return name;
}

std::string completedName(const std::string& name) {
    std::string copy = withCharset(name);
    // Only the third character is changed: "pt-BR.UTF-8" becomes "pt_BR.UTF-8", so it matches the
    // catalogue's name in catalogueOf.
    if (copy.size() > 3 && copy[2] == '-')
        copy[2] = '_';
    return copy;
}

void setLocaleEnvironment(const std::string& name) {
    // The third argument 1 overwrites any earlier value.
    setenv("LC_ALL", name.c_str(), 1);
    setenv("LANG", name.c_str(), 1);
}

// The name the system gives the locale, or false when the system lacks it.
bool systemLocaleName(const std::string& name, std::string& system_name) {
    try {
        // std::locale throws std::runtime_error when the system lacks the locale; an empty name
        // asks for the environment's locale.
        system_name = std::locale(name.c_str()).name();
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

// Builds the first table from the environment. Nothing is locked while it logs: a racing thread
// may build a second table, and the first one published wins.
Messages::messages_rep& createRep() {
    std::string name;
    if (systemLocaleName("", name)) {
        Log::stream(2, true) << "Environment locale name is '" << name << "'";
    } else {
        Log::stream(1, true) << "Can't create locale object, check your locale settings.\n"
                                "Dizadizezeroz will use en_US locale.";
        // With the name cleared, tableFor finds no catalogue, so the English table is used.
        setLocaleEnvironment("C");
        name.clear();
    }
    // If setLocale published a table meanwhile, publishFirst keeps that one and it is what is
    // returned.
    return registry().publishFirst(registry().tableFor(name));
}

Messages::messages_rep& currentRep() {
    Messages::messages_rep* table = registry().current();
    return table ? *table : createRep();
}

} // namespace

Messages::messages_rep::messages_rep(const std::string& name) : locale(localeOf(name)) {
    // English comes first so that assign, which overwrites, leaves the English text for every key
    // the catalogue lacks.
    loadLocale("en_US");
    const std::string catalogue = catalogueOf(name);
    if (!catalogue.empty())
        loadLocale(catalogue);
}

// "de_DE.UTF-8" gives "de_DE", "ar_EG.UTF-8" gives "ar" through the pattern, "de_DE" without the
// charset and "en_US.UTF-8" give no catalogue.
std::string Messages::messages_rep::catalogueOf(const std::string& name) {
    if (isEnglishName(name))
        return std::string();
    const std::string suffix = ".UTF-8";
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        const std::string code = name.substr(0, name.size() - suffix.size());
        if (code != "en_US" && isCatalogue(code))
            return code;
    }
    // Each "." before the escaped dot matches any character, so every two-character country after
    // "ar_" selects the Arabic catalogue.
    static const std::regex arabic("ar_..\\.UTF-8");
    return std::regex_match(name, arabic) ? "ar" : std::string();
}

std::string Messages::messages_rep::localeOf(const std::string& name) {
    const std::string catalogue = catalogueOf(name);
    if (catalogue.empty())
        return isEnglishName(name) ? name : "en_US";
    // "de_DE.UTF-8" stays as it is, every Arabic name becomes "ar", an unknown name "en_US", and
    // "C" stays "C", so "C" and "en_US" each get a table of their own in the registry.
    return name == catalogue + ".UTF-8" ? name : catalogue;
}

void Messages::messages_rep::loadLocale(const std::string& code) {
#define MOXEL_LOAD_LOCALE(loc)                                                                               \
    if (code == #loc) {                                                                                      \
        loadConsoleTexts_##loc();                                                                            \
        loadWebTexts_##loc();                                                                                \
        loadErrorTexts_##loc();                                                                              \
    }
    // A code not in the list loads nothing.
    MOXEL_MESSAGE_LOCALES(MOXEL_LOAD_LOCALE)
#undef MOXEL_LOAD_LOCALE
}

void Messages::messages_rep::assign(const char* keys_and_texts, size_t size) {
    // The array ends with the NUL the literal adds after the last text's own.
    const char* const end = keys_and_texts + size - 1;
    for (const char* key = keys_and_texts; key < end;) {
        const char* const text = key + std::strlen(key) + 1;
        // The data alternates key and text, each ending in NUL; a later assign of the same key
        // replaces the earlier text.
        texts[key] = text;
        key = text + std::strlen(text) + 1;
    }
}

const std::string& Messages::messages_rep::getMessage(const char* key) {
    if (!key)
        throw internal_error("common/runtime/Messages", __LINE__);
    {
        // References into the std::map stay valid when other keys are inserted later, so a
        // returned text can be used after the lock is released.
        std::shared_lock<std::shared_mutex> reading(texts_lock);
        auto found = texts.find(key);
        if (found != texts.end())
            return found->second;
    }
    std::pair<std::map<std::string, std::string>::iterator, bool> inserted;
    {
        std::unique_lock<std::shared_mutex> writing(texts_lock);
        // emplace leaves an entry another thread added between the two locks in place, and
        // inserted.second is then false, so only one thread warns for the key; key "foo" gets the
        // text "foo_(non_localized)".
        inserted = texts.emplace(key, std::string(key) + "_(non_localized)");
    }
    // Logged outside the table lock: a thread holding the log lock may be waiting for this table.
    if (inserted.second)
        Log::stream(1, true) << "Warning: unlocalized key " << key;
    return inserted.first->second;
}

size_t Messages::messages_rep::size() const {
    std::shared_lock<std::shared_mutex> reading(texts_lock);
    return texts.size();
}

const std::string& Messages::getMessage(const char* key) {
    // Reads whatever table is published at this call, so a setLocale on another thread changes the
    // texts of later calls.
    return currentRep().getMessage(key);
}

const std::string& Messages::getLocale() {
    return currentRep().getLocale();
}

void Messages::reset() {
    registry().forget();
}

Messages::messages_rep& Messages::tableFor(const std::string& name) {
    // Builds or finds the table without publishing it or touching the environment.
    return registry().tableFor(completedName(name));
}

void Messages::setLocale(const std::string& name) {
    Log::stream(2, true) << "Messages::setLocale: try to create object for locale: "
                         << loggedName(withCharset(name));
    std::string copy = completedName(name);
    // The table is published before the system is asked: when the system lacks the locale, the
    // texts still switch, while the environment falls back to "C".
    registry().publish(registry().tableFor(copy));

    std::string system_name;
    if (systemLocaleName(copy, system_name)) {
        Log::stream(3, true) << "DEBUG: Messages::setLocale: check locale " << system_name;
    } else {
        Log::stream(2, true) << "Warning: locale name " << loggedName(copy)
                             << " is not valid, use 'C' instead";
        copy = "C";
    }
    setLocaleEnvironment(copy);
    Log::stream(3, true) << "DEBUG: Messages::setLocale: updated locale in environment to: "
                         << getenv("LC_ALL");
}

std::vector<std::pair<std::string, std::string>> Messages::getLanguages() {
    // The web interface's language choices, English first; the codes are catalogue codes without a
    // charset.
    return {{"en_US", "English"},
            {"ar", "Arabic"},
            {"ca_ES", "Catalan"},
            {"cs_CZ", "Czech"},
            {"da_DK", "Danish"},
            {"de_DE", "German"},
            {"el_GR", "Greek"},
            {"es_ES", "Spanish"},
            {"fi_FI", "Finnish"},
            {"fr_FR", "French"},
            {"he_IL", "Hebrew"},
            {"hu_HU", "Hungarian"},
            {"id_ID", "Indonesian"},
            {"it_IT", "Italian"},
            {"ja_JP", "Japanese"},
            {"ko_KR", "Korean"},
            {"ms_MY", "Malay"},
            {"nb_NO", "Norweigian"},
            {"nl_NL", "Dutch"},
            {"pl_PL", "Polish"},
            {"pt_BR", "Brazilian Portuguese"},
            {"pt_PT", "Portuguese"},
            {"ro_RO", "Romanian"},
            {"ru_RU", "Russian"},
            {"sv_SE", "Swedish"},
            {"th_TH", "Thai"},
            {"tl_PH", "Filipino"},
            {"tr_TR", "Turkish"},
            {"uk_UA", "Ukrainian"},
            {"vi_VN", "Vietnamese"},
            {"zh_CN", "Chinese (Simplified)"},
            {"zh_TW", "Chinese (Traditional)"}};
}

std::string Messages::formatTexts(const char* key, const std::vector<std::string>& args) {
    const std::string& text = getMessage(key);
    try {
        // boost::format throws a format_error for a bad format text or when the arguments do not
        // match its placeholders in number.
        boost::format formatter(text);
        for (const std::string& arg : args)
            formatter % arg;
        return formatter.str();
    } catch (const boost::io::format_error& e) {
        return formatFallback(key, text, e.what(), args);
    }
}

std::string Messages::formatFallback(const char* key, const std::string& text, const std::string& reason,
                                     const std::vector<std::string>& args) {
    Log::stream(1, true) << "Warning: cannot format the text of " << key << " with " << args.size()
                         << " arguments: " << reason;
    // Text "Saved %1%" with arguments "a" and "b" gives "Saved %1% a b".
    std::string result = text;
    for (const std::string& arg : args)
        result += " " + arg;
    return result;
}

bool isConsoleLocale(const std::string& name) {
    // 29 codes: ja_JP, ko_KR, th_TH, zh_CN and zh_TW of the catalogues are not among them, so
    // Log::consoleLocaleOk shows no progress line under those locales.
    static const char* const codes[] = {
        "C",     "POSIX", "en_US", "ar",    "ca_ES", "cs_CZ", "da_DK", "de_DE", "el_GR", "es_ES",
        "fi_FI", "fr_FR", "he_IL", "hu_HU", "id_ID", "it_IT", "ms_MY", "nb_NO", "nl_NL", "pl_PL",
        "pt_BR", "pt_PT", "ro_RO", "ru_RU", "sv_SE", "tl_PH", "tr_TR", "uk_UA", "vi_VN"};
    // Only the part before the first dot is compared: "ar" from getLocale matches, as does
    // "de_DE.UTF-8".
    const std::string code = name.substr(0, name.find('.'));
    for (const char* candidate : codes)
        if (code == candidate)
            return true;
    return false;
}
