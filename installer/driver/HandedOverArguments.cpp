/*
 * Implements the hand-over of secret arguments through the environment. handOver splits the proxy
 * password and the setting arguments out of a command line into two variables. The launched
 * process's takeBack appends the settings back onto its argv, and withdraw clears both variables.
 * The settings travel as one length-prefixed string made by encode and read back by decode.
 */
#include "installer/driver/HandedOverArguments.h"

#include "common/runtime/error.h"
#include "common/runtime/util.h"
#include "installer/driver/Options.h"

std::vector<std::string> HandedOverArguments::handOver(const std::vector<std::string>& arguments) {
    std::vector<std::string> kept;
    std::vector<std::string> settings;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        switch (Options::proxyPasswordArgument(argument)) {
        case Options::password_attached:
            // For an argument of the form name=value, everything after the first '=' is the
            // password.
            util::set_env(Options::handedOverProxyPasswordVariable, argument.substr(argument.find('=') + 1));
            continue;
        case Options::password_follows:
            // A password option that is the last argument has no value: it is dropped and nothing
            // is set.
            if (i + 1 < arguments.size())
                util::set_env(Options::handedOverProxyPasswordVariable, arguments[++i]);
            continue;
        default:
            break;
        }
        // The number of arguments from i on that form one setting; 0 means this argument is no
        // setting.
        const size_t count = Options::settingArgumentCount(arguments, i);
        if (count == 0) {
            kept.push_back(argument);
            continue;
        }
        settings.insert(settings.end(), arguments.begin() + i, arguments.begin() + i + count);
        // With count 2 at i = 3, i becomes 4, and the loop's increment moves on to 5.
        i += count - 1;
    }
    // With no settings found, any earlier value of the variable stays.
    if (!settings.empty())
        util::set_env(Options::handedOverSettingsVariable, encode(settings));
    return kept;
}

void HandedOverArguments::withdraw() {
    util::unset_env(Options::handedOverProxyPasswordVariable);
    util::unset_env(Options::handedOverSettingsVariable);
}

char** HandedOverArguments::takeBack(int& argc, char** argv) {
    const std::string handedOver = util::get_env(Options::handedOverSettingsVariable);
    if (handedOver.empty())
        return argv;
    // Removed so that a process launched later does not receive the same settings again.
    util::unset_env(Options::handedOverSettingsVariable);
    // Static, so the returned pointers outlive the call; the next call reassigns these vectors and
    // invalidates them.
    static std::vector<std::string> arguments;
    static std::vector<char*> pointers;
    arguments.assign(argv, argv + argc);
    const std::vector<std::string> settings = decode(handedOver);
    arguments.insert(arguments.end(), settings.begin(), settings.end());
    pointers.clear();
    for (std::string& argument : arguments)
        pointers.push_back(&argument[0]);
    // A null pointer ends the array as it ends argv; argc does not count it.
    pointers.push_back(nullptr);
    argc = int(arguments.size());
    return pointers.data();
}

// Each argument as its length, a colon and its bytes: an argument may hold any byte but NUL.
std::string HandedOverArguments::encode(const std::vector<std::string>& arguments) {
    // For example, {"ab", ""} encodes to "2:ab0:".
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
        // A length of 1 to 9 digits always fits stoul, and it must not reach past the end of the
        // text.
        if (colon == std::string::npos || length.empty() || length.size() > 9 ||
            length.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(length) > text.size() - colon - 1)
            throw internal_error("installer/HandedOverArguments", __LINE__);
        arguments.push_back(text.substr(colon + 1, std::stoul(length)));
        // Decoding "2:ab0:" reads "ab", moves to offset 4, reads an empty argument, and ends at
        // offset 6.
        at = colon + 1 + std::stoul(length);
    }
    return arguments;
}
