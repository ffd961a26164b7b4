#include "installer/patches/HandedOverArguments.h"

#include "common/runtime/error.h"
#include "common/runtime/util.h"

#include <algorithm>
#include <cstdlib>

const char* const HandedOverArguments::variable = "MOXEL_HANDED_OVER_ARGUMENTS";

namespace {

const char* const mask = "********";

// A setting keeps its name: "name=value" becomes "name=********".
std::string maskedSetting(const std::string& setting) {
    const size_t equals = setting.find('=');
    return equals == std::string::npos ? setting : setting.substr(0, equals + 1) + mask;
}

} // namespace

int HandedOverArguments::proxyPasswordArgument(const std::string& argument) {
    // The option parser takes any unambiguous abbreviation, down to "--proxy-pa".
    static const std::string option = "--proxy-password";
    const std::string::size_type equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    if (name.size() < 10 || option.compare(0, name.size(), name) != 0)
        return no_password;
    return equals == std::string::npos ? password_follows : password_attached;
}

int HandedOverArguments::settingsArgument(const std::string& argument) {
    // Both parsers take unambiguous abbreviations: "--set-o" and "--op" are the shortest.
    const std::string name = argument.substr(0, argument.find('='));
    const auto abbreviates = [&](const std::string& option, size_t shortest) {
        return name.size() >= shortest && option.compare(0, name.size(), name) == 0;
    };
    if (abbreviates("--set-option", 7))
        return setting_follows;
    if (abbreviates("--options", 4))
        return settings_follow;
    return no_settings;
}

size_t HandedOverArguments::settingArgumentCount(const std::vector<std::string>& arguments, size_t at) {
    const std::string& argument = arguments[at];
    const int settings = settingsArgument(argument);
    if (settings == no_settings)
        return 0;
    size_t end = at + 1;
    if (settings == setting_follows) {
        if (argument.find('=') == std::string::npos && end < arguments.size())
            ++end;
        return end - at;
    }
    while (end < arguments.size() && arguments[end][0] != '-')
        ++end;
    return end - at;
}

std::vector<std::string> HandedOverArguments::masked(const std::vector<std::string>& arguments) {
    std::vector<std::string> shown;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const size_t equals = argument.find('=');
        switch (proxyPasswordArgument(argument)) {
        case password_attached:
            shown.push_back(argument.substr(0, equals + 1) + mask);
            continue;
        case password_follows:
            shown.push_back(argument);
            if (i + 1 < arguments.size()) {
                shown.push_back(mask);
                ++i;
            }
            continue;
        default:
            break;
        }
        // The types of the settings are not known here: every value is masked.
        const size_t count = settingArgumentCount(arguments, i);
        if (count == 0) {
            shown.push_back(util::without_url_credentials(argument));
            continue;
        }
        shown.push_back(equals == std::string::npos
                            ? argument
                            : argument.substr(0, equals + 1) + maskedSetting(argument.substr(equals + 1)));
        for (size_t value = i + 1; value < i + count; ++value)
            shown.push_back(maskedSetting(arguments[value]));
        i += count - 1;
    }
    return shown;
}

std::vector<std::string> HandedOverArguments::handOver(const std::vector<std::string>& arguments) {
    if (arguments.empty()) {
        withdraw();
        return arguments;
    }
    const std::vector<std::string> options(arguments.begin() + 1, arguments.end());
    std::vector<std::string> shown = masked(options);
    if (shown == options)
        withdraw();
    else
        util::set_env(variable, encode(options));
    shown.insert(shown.begin(), arguments.front());
    return shown;
}

void HandedOverArguments::withdraw() {
    util::unset_env(variable);
}

char** HandedOverArguments::takeBack(int& argc, char** argv) {
    const char* value = std::getenv(variable);
    if (!value || argc < 1)
        return argv;
    const std::string text = value;
    withdraw();
    const std::vector<std::string> handedOver = decode(text);
    const std::vector<std::string> shown = masked(handedOver);
    const std::vector<std::string> given(argv + 1, argv + argc);
    // Arguments handed over for another command line are not this process's.
    if (given.size() < shown.size() || !std::equal(shown.begin(), shown.end(), given.begin()))
        return argv;
    static std::vector<std::string> arguments;
    static std::vector<char*> pointers;
    arguments.assign(argv, argv + 1);
    arguments.insert(arguments.end(), handedOver.begin(), handedOver.end());
    arguments.insert(arguments.end(), given.begin() + shown.size(), given.end());
    pointers.clear();
    for (std::string& argument : arguments)
        pointers.push_back(&argument[0]);
    pointers.push_back(nullptr);
    argc = int(arguments.size());
    return pointers.data();
}

// Each argument as its length, a colon and its bytes: an argument may hold any byte but NUL.
std::string HandedOverArguments::encode(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments)
        text += std::to_string(argument.size()) + ":" + argument;
    return text;
}

std::vector<std::string> HandedOverArguments::decode(const std::string& text) {
    std::vector<std::string> arguments;
    size_t at = 0;
    while (at < text.size()) {
        const size_t colon = text.find(':', at);
        const std::string length = text.substr(at, colon == std::string::npos ? colon : colon - at);
        if (colon == std::string::npos || length.empty() || length.size() > 9 ||
            length.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(length) > text.size() - colon - 1)
            throw internal_error("installer/HandedOverArguments", __LINE__);
        arguments.push_back(text.substr(colon + 1, std::stoul(length)));
        at = colon + 1 + std::stoul(length);
    }
    return arguments;
}
