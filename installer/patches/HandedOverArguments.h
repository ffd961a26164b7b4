#pragma once

#include <string>
#include <vector>

// An installer that launches another one, or restarts as a newer one, hands over its whole argument
// vector in a sealed in-memory file whose descriptor the launched installer alone inherits; the command
// line, which every local user may read, shows the arguments with their secrets masked. The launched
// installer puts the vector back in place of its command line before it parses it, so that every
// argument keeps its place: a setting stays with the product it was given for.
//
// The environment variable names the descriptor as "descriptor:" and its number. The file holds a
// first line "moxel-handed-over-arguments 1", a line with the number of arguments the command line
// shows, then those arguments and the whole vector (both without the program path) as encode() makes
// them. The receiver compares what the command line shows, byte for byte, and recomputes nothing, so
// that other masking rules on either side change nothing; later installers keep reading this form.
// Installers before it put the encoded vector itself into the variable: that form is still taken.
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

    // Hands `arguments` (the program path first) over: shown() is the launched installer's command
    // line. When masking hid something, descriptor() is the close-on-exec sealed file and
    // environmentValue() the variable's value for the launched installer; otherwise -1 and "".
    explicit HandedOverArguments(const std::vector<std::string>& arguments);
    HandedOverArguments(const HandedOverArguments&) = delete;
    HandedOverArguments& operator=(const HandedOverArguments&) = delete;
    ~HandedOverArguments();

    const std::vector<std::string>& shown() const { return shownArguments; }
    int descriptor() const { return file; }
    std::string environmentValue() const;

    // This process's command line with the handed-over arguments in place of what it shows, which it
    // must begin with; what the launcher added after them stays at the end. Takes the variable out of
    // the environment and closes the file, so that no child inherits them. Raises an error when what
    // was handed over cannot be read or does not fit the command line: the masked values are never
    // taken for the real ones. The pointers stay valid until the next call.
    static char** takeBack(int& argc, char** argv);

    // The arguments as one string, and back; decode throws on a string encode did not make.
    static std::string encode(const std::vector<std::string>& arguments);
    static std::vector<std::string> decode(const std::string& text);

private:
    std::vector<std::string> shownArguments;
    int file = -1;
};
