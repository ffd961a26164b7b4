/*
 * Builds the settings record in layers, where each later step may overwrite what earlier ones set:
 * built-in defaults, the rc file, environment variables, the per-product options.ini, and then
 * whatever command-line reader a front end installed through setCommandLineLayer. instance creates
 * the record lazily from the arguments saveArguments stored, so both saveArguments and
 * setCommandLineLayer must run before the first instance call to take effect. The setters for run
 * mode, command and product mode turn a conflicting second choice into a user error that names the
 * new option and the earlier one. parseRcLine reads lines of both files; the component form allows
 * more name characters and \x byte escapes.
 */
#include "installer/settings/Options.h"

#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/Opsys.h"
#include "common/runtime/error.h"
#include "common/runtime/fileops.h"
#include "common/runtime/utf8.h"
#include "common/runtime/util.h"
#include "installer/reports/Reporter.h"

#include <boost/algorithm/string/split.hpp>
#include <boost/program_options/cmdline.hpp>
#include <boost/program_options/errors.hpp>
#include <boost/program_options/variables_map.hpp>
#include <boost/token_functions.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

// A file-scope flag set by the CLEAR_SCREEN rc key. It lives outside the Options record, so
// neither setDefaults nor forget resets it.
bool noClearScreen = false;

const char* const Options::defaultProductId = "moxel";
const char* const Options::defaultSource = "https://updates.moxel.example/";

// The record that instance returns; forget drops it, so the next call builds a new one.
std::unique_ptr<Options> Options::the_instance;
// Stored by saveArguments. Until then they are zero and null, which the constructor treats as a
// run without arguments.
int Options::saved_argc = 0;
char** Options::saved_argv = nullptr;

namespace {

const char* const rc_file_name = ".dizadizezerozrc";
// Split at commas by setDefaults; tiersAreDefault marks that this list is still the one in use.
const char* const default_tiers = "stable,release,current";

bool isBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}
bool isLetter(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
}
bool isNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}
// Setting ids may also hold "-" and begin with a digit or "_".
bool isSettingIdChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
bool isHexDigit(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}
// Whether a section header holds the product id as it is: its reader takes every character up to "]",
// blanks dropped, and a quoted id where the header begins with a quote.
bool fitsPlainHeader(const std::string& productId) {
    // Example: moxel fits as it is, but my app holds a blank and a]b holds "]", so both go into
    // the quoted form.
    return productId.find(']') == std::string::npos &&
           std::none_of(productId.begin(), productId.end(), isBlank) && productId.compare(0, 1, "\"") != 0;
}

// What a program reads when no front end installed its reader: the empty command line, as the option
// style reads it. Arguments that nobody can read are a fault of the program, not a setting to drop.
void readEmptyCommandLine(Options& options, int argc, char**) {
    if (argc > 1)
        throw internal_error("installer/Options.cpp", __LINE__);
    // Without a reader, the tier rule for the web service is the only step left to apply.
    options.applyTierDefaults();
}

// Set while other objects are still being constructed: created on first use.
Options::CommandLineLayer& commandLineLayer() {
    static Options::CommandLineLayer layer = readEmptyCommandLine;
    return layer;
}

error userError() {
    // The error kind used below for mistakes in settings values and lines.
    return error(error::user, 1, 1, 2);
}

// The whole file, or false with errno set.
bool readWholeFile(const std::string& path, std::string& content) {
    // O_CLOEXEC keeps the descriptor from being inherited by any program started through exec.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1)
        return false;
    content.clear();
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got > 0) {
            content.append(buffer, static_cast<size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            // close may change errno, so the read error is saved and restored for the caller,
            // which passes it to strerror.
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return false;
        }
    }
    ::close(fd);
    return true;
}

// The quoted id a header line holds whole, as the settings saver writes it: a C literal, then "]" after
// blanks. False for any other line.
bool readQuotedSectionId(const std::string& line, std::string& id) {
    size_t at = 0;
    if (!util::read_c_string(line, at, id))
        return false;
    while (at < line.size() && isBlank(line[at]))
        ++at;
    // Example: "a b"  ]tail gives true with the id a b, and the text after "]" is ignored; "a b"
    // tail gives false.
    return at < line.size() && line[at] == ']';
}

// The product id of a section header of options.ini, read after its "[" up to its "]"; the rest of the
// line is ignored. A quoted id is read whole; any other id, also one that begins with a quote it does not
// close, is every character up to "]", blanks dropped. False when the end of the file cuts the header off.
bool readSectionId(std::istream& in, std::string& id) {
    id.clear();
    in >> std::ws;
    // A quote after the blanks first tries the rest of the line as one quoted id.
    if (in.peek() == '"') {
        std::string line;
        // getline consumes the line from the stream, so on fallback the id is rebuilt from this
        // copy.
        std::getline(in, line);
        if (readQuotedSectionId(line, id))
            return true;
        id.clear();
        const std::string::size_type end = line.find(']');
        std::copy_if(line.begin(), end == std::string::npos ? line.end() : line.begin() + end,
                     std::back_inserter(id), [](char c) { return !isBlank(c); });
        // With no "]" on this line, id keeps its characters and the loop below goes on appending
        // from the following lines until it finds one; newlines count as blanks, so the header
        // joins up.
        if (end != std::string::npos)
            return true;
    }
    int c;
    while ((c = in.get()) != std::char_traits<char>::eof() && c != ']')
        if (!isBlank(static_cast<char>(c)))
            id += static_cast<char>(c);
    // The end of the text before "]" reports the header as cut off, and the caller stops reading
    // the file.
    if (c == std::char_traits<char>::eof())
        return false;
    std::string rest;
    std::getline(in, rest);
    return true;
}

std::vector<std::string> splitAtCommas(const std::string& text) {
    std::vector<std::string> pieces;
    // Example: "a,,b" gives a, an empty piece and b, and an empty text gives one empty piece.
    boost::algorithm::split(pieces, text, [](char c) { return c == ','; });
    return pieces;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Records

ReleaseSelector::ReleaseSelector(const std::string& productId, const std::string& releaseId)
    : productId(productId), kind(by_id), releaseId(releaseId) {
    // A selector by id needs a release id; selectors of the other kinds carry none.
    if (releaseId.empty())
        throw internal_error("installer/Options.h", 115);
}

ReleaseSelector::ReleaseSelector(const std::string& productId, int kind) : productId(productId), kind(kind) {
    // by_id belongs to the other constructor, which takes the release id.
    if (kind == by_id)
        throw internal_error("installer/Options.h", 111);
}

// ---------------------------------------------------------------------------------------------------------
// Construction

Options& Options::instance() {
    // Built on first use from the arguments stored at that moment; arguments saved later are not
    // read.
    if (!the_instance) {
        try {
            the_instance = std::make_unique<Options>(saved_argc, saved_argv);
        } catch (...) {
            // The error handlers of the run still need settings.
            the_instance = std::make_unique<Options>();
            // Rethrows after leaving a defaults-only record in place, so later instance calls
            // return that record without trying the parse again.
            throw;
        }
    }
    return *the_instance;
}

void Options::setCommandLineLayer(CommandLineLayer layer) {
    // An empty function would otherwise be called by every constructor, so it falls back to the
    // empty-command-line reader.
    commandLineLayer() = layer ? std::move(layer) : readEmptyCommandLine;
}

void Options::saveArguments(int argc, char** argv) {
    saved_argc = argc;
    saved_argv = argv;
}

// Also resets the two Reporter settings, so the next record starts as it would in a fresh process.
// noClearScreen is left as it is.
void Options::forget() {
    the_instance.reset();
    saved_argc = 0;
    saved_argv = nullptr;
    Reporter::enableXmlOutput = false;
    Reporter::statusPrefix.clear();
}

// Holds only the defaults; it reads no file, no environment and no arguments.
Options::Options() {
    setDefaults();
}

Options::Options(int argc, char** argv) {
    // Built before the process saved its arguments: as if run without any.
    static char program_name[] = "installer";
    static char* no_arguments[] = {program_name, nullptr};
    if (argv == nullptr) {
        argc = 1;
        argv = no_arguments;
    }
    // The order sets precedence: each later step may overwrite fields set by earlier ones, and the
    // command-line reader runs last.
    setDefaults();
    readRcFile();
    readEnvironment();
    readComponentOptions();
    commandLineLayer()(*this, argc, argv);
}

void Options::setDefaults() {
    componentSettings.clear();
    commandLineSettings.clear();
    runMode = mode_console;
    command = cmd_none;
    verb = verb_none;
    releaseSelectors.clear();
    productRequests.clear();
    source = SourceUrl(defaultSource);
    useMoxelUpdates = true;
    target = fileops::get_home_dir() + "/cordavine";
    tier = splitAtCommas(default_tiers);
    tiersAreDefault = true;
    keptReleaseIds.clear();
    allVersions = false;
    proxyHost.clear();
    proxyPort = 3128;
    proxyUser.clear();
    proxyPassword.clear();
    truncateLog = false;
    separateLogs = false;
    notifyEmail.clear();
    verbose = 0;
    strict = false;
    debug = false;
    noDaemon = false;
    webDefaultPage.clear();
    skipCleanup = false;
    disableSelfUpgrade = false;
    showHiddenComponents = false;
    extCatalogUrl.clear();
    skipComponentsCheck = false;
    forceRemovePackagesTree = false;
    showOptions = false;
    removeEverything = false;
    interactiveUninstall = false;
    sslCert.clear();
    sslProtocols.clear();
    sslCiphers.clear();
    sslCipherServerPreference.clear();
    withoutSsl = false;
    openBrowser = true;
    mirrorOs.clear();
    removePackage.clear();
    reinstallPatch = false;
    skipPatch = false;
    setFeedbackProduct.clear();
    setFeedbackGroupId.clear();
    interactionModeHandedOver = false;
    downloadRetryCount = 3;
    skipGpgCheck = false;
    terminate = false;
    commandWord.clear();
    selectors.clear();
    commandLineValues.map().clear();
    productIdSelector.clear();
    releaseIdSelector.clear();
    versionSelector.clear();
    // A width of zero is treated as unknown and replaced by 80 columns.
    terminalWidth = util::terminal_width();
    if (terminalWidth == 0)
        terminalWidth = 80;
}

// ---------------------------------------------------------------------------------------------------------
// Setters with conflict rules

void Options::setRunMode(const std::string& name, int mode) {
    // --mirror-os may be given once per build.
    if (mode == mode_mirror && runMode == mode_mirror)
        return;
    // Console is the starting mode, so the first call always passes. After that, any other mode
    // means an earlier option chose one, and the error names both options. setCommand switches to
    // the command-line mode, so a run mode chosen after a command fails here.
    if (runMode != mode_console)
        throw userError() << Messages().format("err_cmd_override", utf8::one_line_text(name), runModeOption);
    runMode = mode;
    runModeOption = name;
}

void Options::setCommand(const std::string& name, int code) {
    // Every command switches to the command-line mode without the check that setRunMode applies.
    runMode = mode_command_line;
    runModeOption = name;
    // A dry run combined with a change stays a dry run.
    if ((command == cmd_change && code == cmd_show_packages) ||
        (command == cmd_show_packages && code == cmd_change)) {
        // Example: change followed by show_packages, or the reverse, leaves cmd_show_packages, and
        // commandOption keeps the first option's name.
        command = cmd_show_packages;
        return;
    }
    // Repeating the same command is allowed; a different one after the first is a user error.
    if (command != cmd_none && command != code)
        throw userError() << Messages().format("err_cmd_override", utf8::one_line_text(name), commandOption);
    command = code;
    commandOption = name;
}

void Options::setProductMode(const std::string& productId, const std::string& name, int mode) {
    // operator[] adds a request for a product id not seen before, and the check passes while its
    // mode is none.
    ProductRequest& request = productRequests[productId];
    if (request.mode != ProductRequest::none && request.mode != mode)
        throw userError() << Messages().format("err_cmd_override", utf8::one_line_text(name),
                                               productModeOption);
    request.mode = mode;
    // productModeOption is shared by all products, so an error names the option that was last set
    // for any product.
    productModeOption = name;
}

// Selectors of the other kinds fall back to the default product when no product id is given.
// Selectors by id keep the id as given, and their constructor throws on an empty release id.
void Options::addReleaseSelector(int kind, const std::string& productId, const std::string& releaseId) {
    if (kind == ReleaseSelector::by_id)
        releaseSelectors.emplace_back(productId, releaseId);
    else
        releaseSelectors.emplace_back(productId.empty() ? std::string(defaultProductId) : productId, kind);
}

// Unlike setRunMode, this replaces any earlier mode without a check and marks the mode as handed
// over.
void Options::setUserInteractionMode(const std::string& name, const std::string& value) {
    if (value == "textUI")
        runMode = mode_console;
    else if (value == "webUI")
        runMode = mode_web;
    else
        throw error(error::internal, 1, 1, 2)
            << "Invalid argument for option --" << utf8::one_line_text(name) << "=" << value;
    runModeOption = name;
    interactionModeHandedOver = true;
}

// ---------------------------------------------------------------------------------------------------------
// Tiers

void Options::setTiers(const std::string& text) {
    tier.clear();
    // The empty check keeps the list empty, because splitting "" would leave one empty tier.
    if (!text.empty())
        tier = splitAtCommas(text);
    // Any explicit list, even an empty one, stops applyTierDefaults from replacing it.
    tiersAreDefault = false;
}

void Options::setTierList(const std::vector<std::string>& list) {
    tier = list;
    tiersAreDefault = false;
}

// Clears the tier list and, through setTiers, marks it as chosen.
void Options::showAllVersions() {
    allVersions = true;
    setTiers("");
}

// Only the untouched default list is replaced; a list from the rc file or the command line stays.
void Options::applyTierDefaults() {
    // The web wizard's service process offers only stable and release builds unless told otherwise.
    if (tiersAreDefault && !util::get_env("WEB_SECRET").empty())
        setTiers("stable,release");
}

// ---------------------------------------------------------------------------------------------------------
// Other operations

void Options::setWebDefaultPage(const std::string& page) {
    webDefaultPage = page;
    // Also put in the environment, where readEnvironment picks it up for a later record and where
    // programs started afterwards inherit it.
    util::set_env("AI_WEB_UI_DEFAULT_PAGE_OVERRIDE", page);
    Log::stream(3, true) << "DEBUG: Options: set AI_WEB_UI_DEFAULT_PAGE_OVERRIDE env var to " << page;
}

std::string Options::componentOptionsHeader(const std::string& productId) {
    // Example: moxel gives [moxel], while an id with a blank goes between the brackets as an
    // escaped C literal, which readQuotedSectionId reads back.
    return "[" + (fitsPlainHeader(productId) ? productId : util::escape_c_string(productId)) + "]";
}

void Options::setComponentSetting(const std::string& productId, const std::string& text) {
    std::istringstream in(text);
    std::string name, value;
    // Parsed in the component form, so quoting and \x escapes work as in options.ini. False here
    // means the text held only blanks or a comment.
    if (!parseRcLine(in, name, value, true))
        throw userError() << Messages().format("err_rc_line", text);
    const std::string product = productId.empty() ? std::string(defaultProductId) : productId;
    // Overwrites any value options.ini gave for this product and name; commandLineSettings records
    // the name on each call, repeats included.
    componentSettings[product][name] = value;
    commandLineSettings[product].push_back(name);
}

bool Options::runInBackground() const {
    // Only a change command with XML output goes to the background, and noDaemon prevents it.
    return !noDaemon && command == cmd_change && Reporter::enableXmlOutput;
}

bool Options::isProdIDSelected(const std::string& productId) const {
    bool selected = false;
    // True when any release selector names the product, whatever its kind.
    for (const ReleaseSelector& selector : releaseSelectors)
        if (selector.productId == productId)
            selected = true;
    Log::stream(3, true) << "Options::isProdIDSelected: " << utf8::one_line_text(productId) << " "
                         << selected;
    return selected;
}

bool Options::isGiven(const std::string& name) const {
    const auto found = commandLineValues.map().find(name);
    // An option filled only from its default value counts as not given.
    return found != commandLineValues.map().end() && !found->second.defaulted();
}

std::vector<std::string> Options::collectListOption(const std::string& name) const {
    std::vector<std::string> pieces;
    const auto found = commandLineValues.map().find(name);
    if (found == commandLineValues.map().end())
        return pieces;
    // The option must be stored as a list of strings, or Boost's as throws bad_any_cast. Each
    // stored value is split by util::split_escaped_list, and the pieces of all values are appended
    // in order.
    for (const std::string& value : found->second.as<std::vector<std::string>>()) {
        std::vector<std::string> split;
        try {
            split = util::split_escaped_list(value);
        } catch (const boost::escaped_list_error&) {
            // A bad escape is a command-line mistake like any other wrong value.
            boost::program_options::invalid_option_value invalid(value);
            // Rethrown as Boost's own invalid-value error, with the option name and the
            // long-option prefix, so it is reported like any other bad option value.
            invalid.set_option_name(name);
            invalid.set_prefix(boost::program_options::command_line_style::allow_long);
            throw invalid;
        }
        pieces.insert(pieces.end(), split.begin(), split.end());
    }
    return pieces;
}

bool Options::isCompletionRequested() const {
    // Completion applies only in the help mode, and the debug setting turns it off.
    return !debug && runMode == mode_command_help && isGiven("completion");
}

std::string Options::webLaunchCommand(const std::vector<std::string>& arguments) {
    // Runs through /bin/sh: a C-style literal would let "$" and "`" through.
    std::string text;
    // Each argument is quoted on its own and followed by a blank, and the fixed options come after
    // one more blank.
    for (const std::string& argument : arguments)
        text += util::shell_quote(argument) + " ";
    return text + " --web-interface --with-ssl --disable-browser";
}

// ---------------------------------------------------------------------------------------------------------
// rc file, environment and component settings

bool Options::parseRcLine(std::istream& in, std::string& name, std::string& value, bool componentOptions) {
    // Reads lines until one holds a setting and skips blank and comment lines. False means the
    // stream ran out first, with name and value left empty.
    name.clear();
    value.clear();
    std::string line;
    while (std::getline(in, line)) {
        std::string::size_type pos = 0;
        const std::string::size_type end = line.size();
        while (pos < end && isBlank(line[pos]))
            ++pos;
        if (pos == end || line[pos] == '#')
            continue;

        // In the rc form a name must begin with a letter and go on with letters, digits and "_".
        // The component form also allows "-", and a digit, "_" or "-" as the first character.
        if (!(componentOptions ? isSettingIdChar(line[pos]) : isLetter(line[pos])))
            throw userError() << Messages().getMessage("err_rc_param");
        const std::string::size_type name_start = pos;
        while (pos < end && (componentOptions ? isSettingIdChar(line[pos]) : isNameChar(line[pos])))
            ++pos;
        name = line.substr(name_start, pos - name_start);

        while (pos < end && isBlank(line[pos]))
            ++pos;
        // A name with no "=" after it, or with a comment after it, gives the line error; any other
        // character in that place gives the "=" sign error.
        if (pos == end || line[pos] == '#')
            throw userError() << Messages().format("err_rc_line", line);
        if (line[pos] != '=')
            throw userError() << Messages().format("err_rc_eqsign", line);
        ++pos;
        while (pos < end && isBlank(line[pos]))
            ++pos;
        // An "=" followed only by blanks or a comment gives the missing-value error.
        if (pos == end || line[pos] == '#')
            throw userError() << Messages().format("err_rc_value", line);

        // Words up to an unquoted '#'; the blanks between words stay, those after the last go.
        std::string gap;
        // Example: a  "b #c"  d # x gives the value a  b #c  d. The blanks inside and between
        // words stay, the trailing blank and the comment are dropped, and "#" inside quotes is
        // plain text.
        while (pos < end && line[pos] != '#') {
            if (isBlank(line[pos])) {
                gap += line[pos++];
                continue;
            }
            value += gap;
            gap.clear();
            if (line[pos] == '"') {
                ++pos;
                while (pos < end && line[pos] != '"') {
                    // A backslash takes the next character as it is, so \" puts a quote into the
                    // value instead of closing it.
                    if (line[pos] == '\\' && pos + 1 < end) {
                        ++pos;
                        // Only the component form reads \xHH, two hex digits that give one byte;
                        // for example, \x41 gives the byte with value 0x41. Other escapes, such as
                        // \x4 followed by the quote, fall back to keeping the x as it is.
                        const bool byte_escape = componentOptions && line[pos] == 'x' && pos + 2 < end &&
                                                 isHexDigit(line[pos + 1]) && isHexDigit(line[pos + 2]);
                        if (byte_escape) {
                            value += static_cast<char>(std::stoi(line.substr(pos + 1, 2), nullptr, 16));
                            pos += 3;
                            continue;
                        }
                    }
                    value += line[pos++];
                }
                // A quote left open up to the end of the line is an error, because a value never
                // goes on to the next line.
                if (pos == end)
                    throw error(0, 1, 1, 0) << Messages().getMessage("err_noquote_closed");
                ++pos;
            } else {
                // An unquoted word ends at a blank or a "#", so a "#" right after a word starts a
                // comment.
                while (pos < end && !isBlank(line[pos]) && line[pos] != '#')
                    value += line[pos++];
            }
        }
        return true;
    }
    return false;
}

// XDG_CONFIG_HOME is used as it is when absolute and is taken as relative to the home directory
// otherwise. When it is unset, home/.config is used, and an empty value gives the home directory
// itself. The config directory is tried before the home directory.
std::vector<std::string> Options::rcFilePaths() {
    const std::string home = fileops::get_home_dir();
    std::string config_dir;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"))
        config_dir = xdg[0] == '/' ? std::string(xdg) : home + "/" + xdg;
    else
        config_dir = home + "/.config";
    return {config_dir + "/" + rc_file_name, home + "/" + rc_file_name};
}

std::string Options::findRcFile() {
    // The first path that is a file wins; an empty result means none of them is one.
    for (const std::string& path : rcFilePaths())
        if (fileops::is_file(path))
            return path;
    return std::string();
}

// Only these four spellings are accepted, so Yes or 1 is a user error that names the key.
bool Options::parseYesNo(const std::string& key, const std::string& value) {
    if (value == "yes" || value == "YES")
        return true;
    if (value == "no" || value == "NO")
        return false;
    throw userError() << Messages().format("err_bool_val", value, key);
}

// A sign is allowed but must be followed by digits, and digits must make up the rest of the value.
// Example: +5 gives 5, while 0, -2, 5x, " 5" and any value above INT32_MAX are errors.
int Options::parseRetryCount(const std::string& name, const std::string& value) {
    std::string::size_type digits = 0;
    if (!value.empty() && (value[0] == '+' || value[0] == '-'))
        digits = 1;
    bool valid = digits < value.size();
    for (std::string::size_type i = digits; i < value.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(value[i])))
            valid = false;
    if (valid) {
        errno = 0;
        const long count = std::strtol(value.c_str(), nullptr, 10);
        if (errno == 0 && count >= 1 && count <= INT32_MAX)
            return static_cast<int>(count);
    }
    throw userError() << Messages().format("err_retry_arg", utf8::one_line_text(name));
}

std::string Options::componentOptionsPath() {
    return fileops::get_home_dir() + "/.dizadizezeroz/options.ini";
}

void Options::readRcFile() {
    try {
        Log::stream(1, true) << "Try to find rcfile...";
        const std::string path = findRcFile();
        if (path.empty()) {
            Log::stream(1, true) << "Dizadizezeroz rcfile not found.";
            return;
        }
        Log::stream(1, true) << "Dizadizezeroz found rcfile at " << path;
        std::string content;
        // Unlike options.ini, an rc file that exists but cannot be read fails the run.
        if (!readWholeFile(path, content))
            throw error(error::system, 1, 1, 2) << Messages().format("err_rcfile_open", path);

        std::istringstream in(content);
        std::string name, value;
        // Each setting is applied as soon as it is read, so a later line overrides an earlier one
        // for the same key, and a bad line stops the reading after the earlier lines have taken
        // effect.
        while (parseRcLine(in, name, value))
            applyRcSetting(name, value);
    } catch (error& e) {
        // Every error of this type, from finding, reading or applying the file, gains a line about
        // rc file syntax before it is rethrown.
        e.addLine(error::user, 1, 1, 2) << Messages().getMessage("err_rc_syntax");
        throw;
    }
}

void Options::applyRcSetting(const std::string& name, const std::string& value) {
    // The proxy password must not reach the log file, nor the value of an unknown key: it may be a
    // misspelt password.
    struct LogLine {
        // The destructor writes the log line on every return, retired keys and value errors
        // included, after known has been settled. It masks the value of PROXY_PASSWORD and of any
        // unknown key.
        const std::string& name;
        const std::string& value;
        bool known = true;
        ~LogLine() {
            Log::stream(2, true) << "Option from rc file:: '" << utf8::one_line_text(name) << "' = '"
                                 << (known && name != "PROXY_PASSWORD" ? value : std::string("********"))
                                 << "'";
        }
    } line{name, value};

    static const char* const retired_keys[] = {
        "SOURCE_TYPE",       "CHECK_DISK_SPACE",     "ALLOW_TO_USE_UP2DATE",    "USE_YUM",
        "ADDITIONAL_SOURCE", "ALLOW_KERNEL_INSTALL", "UPGRADE_SYSTEM_PACKAGES", "SEND_EXECUTION_SUMMARY",
        "HOLD_PACKAGES"};
    // Retired keys are logged with their value and then ignored rather than rejected.
    for (const char* retired : retired_keys) {
        if (name == retired) {
            Log::stream(0, true) << Messages().getMessage("err_rc_ignored") << "'"
                                 << utf8::one_line_text(name) << "' = '" << value << "'";
            return;
        }
    }

    // Called only in the branches of yes/no keys, so only those keys require yes or no.
    const auto yes_no = [&]() { return parseYesNo(name, value); };
    if (name == "SOURCE")
        source = SourceUrl(value);
    else if (name == "USE_MOXEL_UPDATES")
        useMoxelUpdates = yes_no();
    else if (name == "TARGET")
        target = value;
    else if (name == "PROXY_HOST")
        proxyHost = value;
    else if (name == "PROXY_PORT")
        proxyPort = static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 10));
    else if (name == "PROXY_USER")
        proxyUser = value;
    else if (name == "PROXY_PASSWORD")
        proxyPassword = value;
    else if (name == "REMOVE_PACKAGES_TREE")
        forceRemovePackagesTree = yes_no();
    else if (name == "SKIP_EXAMINE")
        skipComponentsCheck = yes_no();
    else if (name == "NOTIFY_EMAIL")
        notifyEmail = value;
    else if (name == "CLEAR_SCREEN")
        noClearScreen = !yes_no();
    else if (name == "TRUNCATE_LOG")
        truncateLog = yes_no();
    else if (name == "SEPARATE_LOGS")
        separateLogs = yes_no();
    else if (name == "STRICT")
        strict = yes_no();
    else if (name == "DEBUG")
        debug = yes_no();
    else if (name == "OVERRIDE_OS_NAME")
        Opsys::override_name = value;
    else if (name == "OVERRIDE_OS_VENDOR")
        Opsys::override_vendor = value;
    else if (name == "OVERRIDE_OS_VERSION")
        Opsys::override_version = value;
    else if (name == "OVERRIDE_OS_ARCH")
        Opsys::override_arch = value;
    else if (name == "OVERRIDE_ENVIRONMENT")
        Opsys::override_environment = value;
    else if (name == "RELEASE_TIERS_FILTER")
        setTiers(value);
    else if (name == "SHOW_HIDDEN_COMPONENTS")
        showHiddenComponents = yes_no();
    else if (name == "SHOW_ALL_RELEASES" || name == "SHOW_ALL_VERSIONS" ||
             name == "DISABLE_RELEASE_TIERS_FILTER") {
        // A no value changes nothing, so it cannot undo an earlier yes.
        if (yes_no())
            showAllVersions();
    } else if (name == "DOWNLOAD_RETRY_COUNT")
        downloadRetryCount = parseRetryCount("DOWNLOAD_RETRY_COUNT", value);
    else if (name == "SKIP_GPG_CHECK")
        skipGpgCheck = yes_no();
    else if (name == "EXT_CATALOG_URL")
        extCatalogUrl = value;
    else if (name == "SSL_PROTOCOLS")
        sslProtocols = value;
    else if (name == "SSL_CIPHERS")
        sslCiphers = value;
    else if (name == "SSL_CIPHER_SERVER_PREFERENCE")
        sslCipherServerPreference = value;
    else {
        // Unknown keys are logged and skipped, and the closing log line masks their value.
        line.known = false;
        Log::stream(0, true) << Messages().getMessage("err_rc_param") << "'" << utf8::one_line_text(name)
                             << "'";
    }
}

void Options::readEnvironment() {
    // Any value of MOXEL_INSTALLER_DEBUG, even an empty one, turns debug on; when it is unset, the
    // choice from the rc file stays.
    if (std::getenv("MOXEL_INSTALLER_DEBUG"))
        debug = true;
    if (const char* page = std::getenv("AI_WEB_UI_DEFAULT_PAGE_OVERRIDE"))
        webDefaultPage = page;
}

void Options::readComponentOptions() {
    const std::string path = componentOptionsPath();
    // A missing file is not an error, and an unreadable one is only logged.
    if (!fileops::exists(path))
        return;
    Log::stream(2, true) << "Read component settings from " << path;
    std::string content;
    if (!readWholeFile(path, content)) {
        const std::string reason = std::strerror(errno);
        Log::stream(1, true) << "ERROR: " << Messages().format("err_fileread2", path, reason);
        return;
    }

    std::istringstream in(content);
    std::string product;
    bool have_product = false;
    // Each pass reads a header, a comment line or one setting; a setting belongs to the header
    // read last.
    for (;;) {
        in >> std::ws;
        const int next = in.peek();
        if (next == std::char_traits<char>::eof())
            return;
        if (next == '[') {
            in.get();
            std::string id;
            // A cut-off header ends the reading and keeps the settings read so far.
            if (!readSectionId(in, id))
                return;
            product = id;
            have_product = true;
            Log::stream(2, true) << "read options.ini: prod_id=" << utf8::one_line_text(product);
            continue;
        }
        if (next == '#') {
            // Comments may stand anywhere, also right before a header.
            std::string comment;
            std::getline(in, comment);
            continue;
        }
        std::string name, value;
        // parseRcLine reads the line that begins at the peeked character as one setting; false
        // means no setting was left.
        if (!parseRcLine(in, name, value, true))
            return;
        // Values are logged when they are applied, by settings that know whether they are passwords.
        Log::stream(2, true) << "read options.ini: '" << utf8::one_line_text(name) << "'";
        // A setting before any header fails the whole read.
        if (!have_product)
            throw error(error::internal, 1, 1, 2)
                << "broken component options.ini file: [prod_id] must precede any name=val lines";
        // A repeated name under the same product keeps the last value, and headers with the same
        // id add to one product.
        componentSettings[product][name] = value;
    }
}
