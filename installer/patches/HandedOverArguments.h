#pragma once

#include <string>
#include <vector>

// An installer that launches another one, or restarts as a newer one, hands over its whole argument
// vector in its environment, which only root may read; the command line, which every local user may
// read, shows the arguments with their secrets masked. The launched installer puts the vector back in
// place of its command line before it parses it, so that every argument keeps its place: a setting
// stays with the product it was given for.
class HandedOverArguments {
public:
    // The environment variable that carries the arguments.
    static const char* const variable;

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

    // The arguments as anyone may see them: the proxy password, the values of component settings (their
    // names kept) and the user information of URLs masked.
    static std::vector<std::string> masked(const std::vector<std::string>& arguments);

    // The command line for the launched installer: `arguments` (the program path first) masked. When
    // masking hid something, the arguments go into this process's environment for it.
    static std::vector<std::string> handOver(const std::vector<std::string>& arguments);
    // Clears what handOver put into the environment, once the launched process has it.
    static void withdraw();
    // This process's command line with the handed-over arguments in place of their masked form, which
    // it must begin with; what the launcher added after them stays at the end. Takes the arguments out
    // of the environment, so that no child inherits them. The pointers stay valid until the next call.
    static char** takeBack(int& argc, char** argv);

    // One string for the environment, and back; decode throws on a string encode did not make.
    static std::string encode(const std::vector<std::string>& arguments);
    static std::vector<std::string> decode(const std::string& text);
};
