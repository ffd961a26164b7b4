#pragma once

#include <string>
#include <vector>

// An installer that launches another one, or restarts as a newer one, hands over the proxy password and
// the component settings in its environment, which only root may read, and not on the command line,
// which every local user may.
class HandedOverArguments {
public:
    // The environment variables that carry the proxy password and the setting arguments.
    static const char* const proxyPasswordVariable;
    static const char* const settingsVariable;

    // Whether an argument is the option --proxy-password, and where its value is.
    enum password_argument_t { no_password = 0, password_follows = 1, password_attached = 2 };
    static int proxyPasswordArgument(const std::string& argument);
    // Whether an argument gives component settings ("name=value"), and where: --set-option of the
    // option style takes the next argument, --options of the command style every next argument up to
    // the next option; both may carry one after '='.
    enum settings_argument_t { no_settings = 0, setting_follows = 1, settings_follow = 2 };
    static int settingsArgument(const std::string& argument);
    // How many arguments from `at` on give settings: the option and its values; 0 for another argument.
    static size_t settingArgumentCount(const std::vector<std::string>& arguments, size_t at);

    // The arguments without the proxy password and the settings, which go into this process's
    // environment; nothing already there is cleared.
    static std::vector<std::string> handOver(const std::vector<std::string>& arguments);
    // Clears what handOver put into the environment, once the launched process has it.
    static void withdraw();
    // This process's command line with the settings handed over to it put back at its end; takes them
    // out of the environment. The pointers stay valid until the next call.
    static char** takeBack(int& argc, char** argv);

    // One string for the environment, and back; decode throws on a string encode did not make.
    static std::string encode(const std::vector<std::string>& arguments);
    static std::vector<std::string> decode(const std::string& text);
};
