#include "installer/patches/HandedOverArguments.h"

#include "common/runtime/error.h"
#include "common/runtime/util.h"

const char* const HandedOverArguments::proxyPasswordVariable = "MOXEL_HANDED_OVER_PROXY_PASSWORD";
const char* const HandedOverArguments::settingsVariable = "MOXEL_HANDED_OVER_SETTINGS";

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

std::vector<std::string> HandedOverArguments::handOver(const std::vector<std::string>& arguments) {
    std::vector<std::string> kept;
    std::vector<std::string> settings;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        switch (proxyPasswordArgument(argument)) {
        case password_attached:
            util::set_env(proxyPasswordVariable, argument.substr(argument.find('=') + 1));
            continue;
        case password_follows:
            if (i + 1 < arguments.size())
                util::set_env(proxyPasswordVariable, arguments[++i]);
            continue;
        default:
            break;
        }
        const size_t count = settingArgumentCount(arguments, i);
        if (count == 0) {
            kept.push_back(argument);
            continue;
        }
        settings.insert(settings.end(), arguments.begin() + i, arguments.begin() + i + count);
        i += count - 1;
    }
    if (!settings.empty())
        util::set_env(settingsVariable, encode(settings));
    return kept;
}

void HandedOverArguments::withdraw() {
    util::unset_env(proxyPasswordVariable);
    util::unset_env(settingsVariable);
}

char** HandedOverArguments::takeBack(int& argc, char** argv) {
    const std::string handedOver = util::get_env(settingsVariable);
    if (handedOver.empty())
        return argv;
    util::unset_env(settingsVariable);
    static std::vector<std::string> arguments;
    static std::vector<char*> pointers;
    arguments.assign(argv, argv + argc);
    const std::vector<std::string> settings = decode(handedOver);
    arguments.insert(arguments.end(), settings.begin(), settings.end());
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
