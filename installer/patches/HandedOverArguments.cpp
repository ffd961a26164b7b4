/*
 * Passes a command line on through an environment variable while keeping secrets off the visible
 * command line. The constructor masks proxy passwords and setting values. Only when masking
 * changes something does it write a sealed in-memory file holding a header, the count of shown
 * options, and then the shown and the real options in length-prefixed form; environmentValue names
 * that descriptor. takeBack reads and unsets the variable, accepts either the descriptor form or a
 * bare encoded vector, checks that the command line starts with the shown options, and rebuilds
 * argv with the real ones. The destructor closes the descriptor, so the object must outlive any
 * use of it.
 */
#include "installer/patches/HandedOverArguments.h"

#include "common/runtime/Messages.h"
#include "common/runtime/error.h"
#include "common/runtime/fileops.h"
#include "common/runtime/util.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

const char* const HandedOverArguments::variable = "MOXEL_HANDED_OVER_ARGUMENTS";

namespace {

// Each hidden value shows as the same eight characters, so the length of a secret does not appear.
const char* const mask = "********";
const std::string descriptor_prefix = "descriptor:";
// readParcel refuses content that does not start with exactly this line.
const std::string file_header = "moxel-handed-over-arguments 1\n";
// readSealedFile demands all four seals, so the size and bytes it checks cannot change while it
// reads them.
const unsigned int all_seals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

// At most nine digits, so stoi and stoul never overflow; signs, spaces and the empty string are
// rejected.
bool isSmallNumber(const std::string& text) {
    return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
}

// What arrived: the arguments as the command line shows them, and as they were given.
struct Parcel {
    // The masked form that must appear on the receiving command line.
    std::vector<std::string> shown;
    // The real values that replace the shown ones.
    std::vector<std::string> arguments;
};

// `key` says why the arguments are refused.
error refusal(const char* key) {
    return error(error::system, 1, 1, 3) << Messages().getMessage(key);
}

// A close-on-exec in-memory file holding `data`, sealed against every change, above the standard
// descriptors.
int sealedFile(const std::string& data) {
    // Sealing is only possible when the file was created with MFD_ALLOW_SEALING.
    const int fd = fileops::memory_file("moxel-handed-over-arguments", data, MFD_ALLOW_SEALING);
    if (fd == -1)
        throw error(error::system, 1, 1, 2)
            << Messages().format("err_memory_file_create", std::strerror(errno));
    // On failure the descriptor is closed before throwing, so it is not leaked.
    if (fcntl(fd, F_ADD_SEALS, all_seals) != 0) {
        const int saved = errno;
        close(fd);
        throw error(error::system, 1, 1, 2)
            << Messages().format("err_memory_file_seal", std::strerror(saved));
    }
    return fd;
}

// The whole content of a sealed file; closes it.
std::string readSealedFile(int fd) {
    struct stat info;
    const int seals = fcntl(fd, F_GET_SEALS);
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || seals == -1 ||
        (unsigned(seals) & all_seals) != all_seals) {
        close(fd);
        throw refusal("err_handed_over_not_sealed");
    }
    // The size is read once; the grow and shrink seals keep it fixed during the reads.
    std::string data(size_t(info.st_size), '\0');
    size_t done = 0;
    while (done < data.size()) {
        // pread with an explicit offset ignores the descriptor's file position; EINTR retries,
        // while 0 or an error stops the loop and ends in a refusal.
        const ssize_t got = pread(fd, &data[done], data.size() - done, off_t(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += size_t(got);
    }
    close(fd);
    if (done != data.size())
        throw refusal("err_handed_over_unreadable");
    return data;
}

Parcel readParcel(const std::string& number) {
    // The standard descriptors are never the file, and are not to be closed on its refusal.
    if (!isSmallNumber(number) || std::stoi(number) <= 2)
        throw refusal("err_handed_over_no_descriptor");
    const std::string data = readSealedFile(std::stoi(number));
    // The count line runs from after the header to the next newline. Example:
    // "moxel-handed-over-arguments 1\n2\n..." gives count "2".
    const size_t count_end = data.find('\n', file_header.size());
    if (data.compare(0, file_header.size(), file_header) != 0 || count_end == std::string::npos)
        throw refusal("err_handed_over_unknown_form");
    const std::string count = data.substr(file_header.size(), count_end - file_header.size());
    std::vector<std::string> both;
    try {
        both = HandedOverArguments::decode(data.substr(count_end + 1));
    } catch (const error&) {
        throw refusal("err_handed_over_unreadable");
    }
    // The first count decoded entries are the shown options and the rest are the real ones.
    // Example: 4 entries with count 2 split 2 and 2.
    if (!isSmallNumber(count) || std::stoul(count) > both.size())
        throw refusal("err_handed_over_unreadable");
    const auto split = both.begin() + long(std::stoul(count));
    return {std::vector<std::string>(both.begin(), split), std::vector<std::string>(split, both.end())};
}

// The vector itself in the variable, masked on the command line by the same rules as here.
Parcel legacyParcel(const std::string& text) {
    Parcel parcel;
    try {
        // In this form the variable holds the encoded real arguments themselves, and the shown
        // form is computed here.
        parcel.arguments = HandedOverArguments::decode(text);
    } catch (const error&) {
        throw refusal("err_handed_over_unreadable");
    }
    parcel.shown = HandedOverArguments::masked(parcel.arguments);
    return parcel;
}

// A setting keeps its name: "name=value" becomes "name=********".
std::string maskedSetting(const std::string& setting) {
    // Example: "proxy=pw" becomes "proxy=********"; text without '=' is returned unchanged.
    const size_t equals = setting.find('=');
    return equals == std::string::npos ? setting : setting.substr(0, equals + 1) + mask;
}

} // namespace

// Only the part before '=' is compared: it must be at least 10 characters and a prefix of the
// option. Examples: "--proxy-pa=x" gives password_attached, "--proxy-password" alone gives
// password_follows, and "--proxy-p" gives no_password.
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
    // Example: "--set-opt=a=b" has name "--set-opt", 9 characters, a prefix of "--set-option", so
    // setting_follows.
    const auto abbreviates = [&](const std::string& option, size_t shortest) {
        return name.size() >= shortest && option.compare(0, name.size(), name) == 0;
    };
    if (abbreviates("--set-option", 7))
        return setting_follows;
    if (abbreviates("--options", 4))
        return settings_follow;
    return no_settings;
}

// Counts the argument plus the values it owns. For --set-option that is 1 when '=' is attached or
// the argument is last, otherwise 2. For --options it also takes each following argument not
// starting with '-'. Example: ["--options", "a=1", "b=2", "-v"] at 0 gives 3.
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
        // Passwords are checked first, so a password option is never treated as a setting.
        switch (proxyPasswordArgument(argument)) {
        case password_attached:
            shown.push_back(argument.substr(0, equals + 1) + mask);
            continue;
        case password_follows:
            shown.push_back(argument);
            // A password option given as the last argument has nothing after it to mask.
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
            // Other arguments only lose any credentials written into a URL.
            shown.push_back(util::without_url_credentials(argument));
            continue;
        }
        // equals is the first '=', so "--set-option=proxy=x" becomes
        // "--set-option=proxy=********".
        shown.push_back(equals == std::string::npos
                            ? argument
                            : argument.substr(0, equals + 1) + maskedSetting(argument.substr(equals + 1)));
        for (size_t value = i + 1; value < i + count; ++value)
            shown.push_back(maskedSetting(arguments[value]));
        // Skips the values just masked; the loop's own ++i steps past the last one.
        i += count - 1;
    }
    return shown;
}

HandedOverArguments::HandedOverArguments(const std::vector<std::string>& arguments) {
    if (arguments.empty())
        return;
    // argv[0] is kept as given and never masked.
    const std::vector<std::string> options(arguments.begin() + 1, arguments.end());
    const std::vector<std::string> options_shown = masked(options);
    shownArguments.push_back(arguments.front());
    shownArguments.insert(shownArguments.end(), options_shown.begin(), options_shown.end());
    if (options_shown != options)
        file = sealedFile(file_header + std::to_string(options_shown.size()) + "\n" + encode(options_shown) +
                          encode(options));
}

HandedOverArguments::~HandedOverArguments() {
    if (file != -1)
        close(file);
}

std::string HandedOverArguments::environmentValue() const {
    // The "descriptor:" form is the one takeBack tells apart from the bare encoded form.
    return file == -1 ? std::string() : descriptor_prefix + std::to_string(file);
}

char** HandedOverArguments::takeBack(int& argc, char** argv) {
    const char* value = std::getenv(variable);
    if (!value)
        return argv;
    const std::string text = value;
    // The variable is removed before parsing, so it is gone even when the parcel is refused.
    util::unset_env(variable);
    const Parcel parcel = text.compare(0, descriptor_prefix.size(), descriptor_prefix) == 0
                              ? readParcel(text.substr(descriptor_prefix.size()))
                              : legacyParcel(text);
    // The arguments after argv[0]; empty when argc is below 1, which is then refused.
    const std::vector<std::string> given(argv + std::min(argc, 1), argv + argc);
    if (argc < 1 || given.size() < parcel.shown.size() ||
        !std::equal(parcel.shown.begin(), parcel.shown.end(), given.begin()))
        throw refusal("err_handed_over_command_line");
    // Static because the returned array points into these strings, and argv must stay valid after
    // the call; a later call overwrites them.
    static std::vector<std::string> arguments;
    static std::vector<char*> pointers;
    arguments.assign(argv, argv + 1);
    arguments.insert(arguments.end(), parcel.arguments.begin(), parcel.arguments.end());
    // Arguments beyond the shown ones stay as given. Example: argv ["prog", "--proxy-password",
    // "********", "-v"] with two shown entries gives ["prog", "--proxy-password", "pw", "-v"] and
    // argc 4.
    arguments.insert(arguments.end(), given.begin() + parcel.shown.size(), given.end());
    pointers.clear();
    for (std::string& argument : arguments)
        pointers.push_back(&argument[0]);
    // A terminating null entry, as argv has.
    pointers.push_back(nullptr);
    argc = int(arguments.size());
    return pointers.data();
}

// Each argument as its length, a colon and its bytes: an argument may hold any byte but NUL.
std::string HandedOverArguments::encode(const std::vector<std::string>& arguments) {
    // Example: ["ab", ""] encodes as "2:ab0:".
    std::string text;
    for (const std::string& argument : arguments)
        text += std::to_string(argument.size()) + ":" + argument;
    return text;
}

// Reverses encode; empty text gives no arguments. A missing colon, a length that is not a small
// number, or a length running past the end raises an internal error. Example: "3:ab" fails because
// 3 > 2.
std::vector<std::string> HandedOverArguments::decode(const std::string& text) {
    std::vector<std::string> arguments;
    size_t at = 0;
    while (at < text.size()) {
        const size_t colon = text.find(':', at);
        const std::string length = text.substr(at, colon == std::string::npos ? colon : colon - at);
        if (colon == std::string::npos || !isSmallNumber(length) ||
            std::stoul(length) > text.size() - colon - 1)
            throw internal_error("installer/HandedOverArguments", __LINE__);
        arguments.push_back(text.substr(colon + 1, std::stoul(length)));
        at = colon + 1 + std::stoul(length);
    }
    return arguments;
}
