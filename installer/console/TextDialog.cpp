#include "installer/console/TextDialog.h"

#include "installer/console/ScreenPager.h"

#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/Progress.h"
#include "common/runtime/error.h"
#include "installer/settings/Options.h"

#include <cctype>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <sstream>

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Standard output as the process started with it; a page goes elsewhere (a test's capture) unpaged.
std::streambuf* const standardOutput = std::cout.rdbuf();

// The page drawn since the last title, until it is shown.
std::ostringstream pendingPage;
bool pagePending = false;

// The size of the terminal on standard input and output; false when either is not a terminal.
bool terminalSize(unsigned& rows, unsigned& columns) {
    winsize size{};
    if (std::cout.rdbuf() != standardOutput || !isatty(STDIN_FILENO) ||
        ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0)
        return false;
    rows = size.ws_row;
    columns = size.ws_col;
    return true;
}

// Turns off the echo of the terminal on standard input for its lifetime; nothing when there is none.
// Input typed ahead is kept.
class EchoOff {
public:
    EchoOff() : active(tcgetattr(STDIN_FILENO, &saved) == 0) {
        if (!active)
            return;
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        active = tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    ~EchoOff() {
        if (active)
            tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    }
    bool isActive() const { return active; }

private:
    termios saved{};
    bool active;
};

} // namespace

std::ostream& TextDialog::screen() {
    if (pagePending)
        return pendingPage;
    return std::cout;
}

void TextDialog::showTitle(const std::string& title) {
    Progress::checkTermination();
    if (noClearScreen) {
        std::cout << "\n\n\n\n\n";
    } else {
        std::cout.flush();
        (void)!std::system("clear");
    }
    // A page drawn and never read is dropped.
    pendingPage.str("");
    pagePending = true;
    screen() << title << "\n" << std::string(79, '=') << "\n\n";
}

void TextDialog::showLegend(std::initializer_list<const char*> legendKeys, const char* promptKey) {
    screen() << textOf("wizard_legend_header") << "\n";
    for (const char* key : legendKeys)
        screen() << textOf(key) << "\n";
    screen() << "\n" << textOf(promptKey);
}

void TextDialog::showPendingPage() {
    if (!pagePending)
        return;
    pagePending = false;
    const std::string page = pendingPage.str();
    pendingPage.str("");
    unsigned rows = 0;
    unsigned columns = 0;
    if (!terminalSize(rows, columns)) {
        std::cout << page;
        return;
    }
    const std::vector<std::string> screens = ScreenPager(rows, columns).split(page);
    for (size_t i = 0; i + 1 < screens.size(); ++i) {
        std::cout << screens[i];
        waitForMore();
    }
    std::cout << screens.back();
}

void TextDialog::waitForMore() {
    std::cout << textOf("message_press_enter") << " ";
    std::cout.flush();
    readAnswerLine();
}

const std::string& TextDialog::textOf(const char* key) {
    return Messages().getMessage(key);
}

std::string TextDialog::readLine() {
    showPendingPage();
    Progress::checkTermination();
    std::string line;
    std::getline(std::cin, line);
    return line;
}

std::string TextDialog::readPassword() {
    showPendingPage();
    Progress::checkTermination();
    std::string line;
    {
        std::cout.flush();
        EchoOff echoOff;
        std::getline(std::cin, line);
        // The Enter key was not echoed either.
        if (echoOff.isActive())
            std::cout << "\n";
    }
    requireInput(false);
    return line;
}

std::string TextDialog::readNewPassword(const std::string& prompt, const std::string& current) {
    for (;;) {
        screen() << prompt;
        if (!current.empty())
            screen() << " [" << std::string(current.size(), '*') << "]";
        screen() << ": ";
        const std::string first = readPassword();
        if (first.empty()) {
            if (!current.empty())
                return current;
            continue;
        }
        screen() << textOf("retype_password");
        if (readPassword() == first)
            return first;
        screen() << textOf("err_passwds_missmatch") << "\n";
    }
}

std::string TextDialog::readAnswerLine() {
    const std::string line = readLine();
    if (Progress::requestCancel()) {
        std::cin.clear();
        Progress::checkTermination();
    }
    requireInput(false);
    return line;
}

TextDialog::Choice TextDialog::readChoice(const std::string& hint, char defaultLetter) {
    if (!hint.empty())
        screen() << " [" << hint << "]: ";
    const std::string line = readAnswerLine();

    Choice choice;
    const unsigned char first = line.empty() ? 0 : static_cast<unsigned char>(line[0]);
    if (line.empty())
        choice.letter = static_cast<unsigned char>(defaultLetter);
    else if (std::isalpha(first))
        choice.letter = line.size() == 1 ? static_cast<unsigned char>(std::toupper(first)) : otherLetter;
    else {
        choice.isNumber = 1;
        choice.number = static_cast<int>(std::atol(line.c_str()));
    }
    return choice;
}

std::string TextDialog::readString(const std::string& prompt, const std::string& defaultValue) {
    screen() << prompt;
    if (!defaultValue.empty())
        screen() << " [" << defaultValue << "]";
    screen() << ": ";
    const std::string line = readLine();
    requireInput(false);
    return line.empty() ? defaultValue : line;
}

void TextDialog::pressEnter(const std::string& message) {
    screen() << "\n\n" << message << "\n";
    showPendingPage();
    Log::stream(1, true) << message;
    Progress::checkTermination();
    std::cout << textOf("message_press_enter") << " ";
    std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    // Input that ends before the Enter key is lost as well.
    requireInput(true);
}

std::string TextDialog::numberLegend(const std::string& prefix, unsigned count) {
    if (count == 0)
        return "b/q";
    if (count == 1)
        return prefix + "/1";
    return prefix + "/1-" + std::to_string(count);
}

void TextDialog::requireInput(bool atEnd) {
    if (std::cin.fail() || std::cin.bad() || (atEnd && std::cin.eof()))
        throw error(error::system, 2, 1, 1).setFlag(error::flag_input_lost) << textOf("err_user_lost");
}
