#include "installer/console/TextDialog.h"

#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/Progress.h"
#include "common/runtime/TerminalStop.h"
#include "common/runtime/error.h"
#include "common/runtime/utf8.h"
#include "installer/console/PageRecord.h"
#include "installer/settings/Options.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <limits>
#include <optional>

#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The terminal's settings with and without the echo while a password is read, for the handler of SIGTSTP.
termios echo_on_settings;
termios echo_off_settings;
// Whether the echo is off for a password now.
std::atomic<bool> echo_turned_off(false);
// Set by the handler of SIGTSTP once the installer goes on.
std::atomic<bool> went_on_after_stop(false);
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs lock-free flags");

// Sets the terminal while the installer's process group has it. A shell that has taken it already (a
// wrapper of the installer stopped first) keeps its own settings. SIGTTOU is held meanwhile: the shell may
// take the terminal in between, and the signal would stop the installer then, and once more after fg.
// Async-signal-safe.
void setTerminalWhileOurs(const termios& settings) {
    sigset_t terminalOutput, previous;
    sigemptyset(&terminalOutput);
    sigaddset(&terminalOutput, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &terminalOutput, &previous);
    if (tcgetpgrp(STDIN_FILENO) == getpgrp())
        tcsetattr(STDIN_FILENO, TCSANOW, &settings);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// Ctrl-Z at a prompt stops the installer's whole process group, as the key would have. At a password
// prompt the shell gets the terminal with its echo, and the echo is off again once the installer goes on.
// Let go on in the background (the shell's bg), the installer stops as a read of the terminal there would
// have it, until the shell's fg: the page is then drawn again in the foreground.
void onStopAtPrompt(int) {
    const int savedErrno = errno;
    const bool withoutEcho = echo_turned_off.load();
    if (withoutEcho)
        setTerminalWhileOurs(echo_on_settings);
    TerminalStop::stopInstaller(SIGTSTP);
    const pid_t foreground = tcgetpgrp(STDIN_FILENO);
    if (foreground > 0 && foreground != getpgrp())
        TerminalStop::stopInstaller(SIGTTIN);
    if (withoutEcho)
        setTerminalWhileOurs(echo_off_settings);
    went_on_after_stop.store(true);
    errno = savedErrno;
}

// Turns off the echo of the terminal on standard input for its lifetime; nothing when there is none.
// Input typed ahead is kept. SIGTSTP is caught meanwhile, unless it is ignored.
class EchoOff {
public:
    EchoOff() : active(tcgetattr(STDIN_FILENO, &saved) == 0) {
        if (!active)
            return;
        echo_on_settings = saved;
        echo_off_settings = saved;
        echo_off_settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        stopCatch.emplace(onStopAtPrompt);
        echo_turned_off.store(true);
        active = tcsetattr(STDIN_FILENO, TCSANOW, &echo_off_settings) == 0;
        echo_turned_off.store(active);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    ~EchoOff() {
        // Before the echo is back, so that a stop meanwhile cannot turn it off again.
        echo_turned_off.store(false);
        if (active)
            tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    }
    bool isActive() const { return active; }

private:
    termios saved{};
    bool active;
    // Let go after the echo is back.
    std::optional<TerminalStop::Catch> stopCatch;
};

// Clears the screen for a page (or writes five line feeds when clearing is off).
void clearScreen() {
    if (noClearScreen) {
        std::cout << "\n\n\n\n\n";
    } else {
        std::cout.flush();
        (void)!std::system("clear");
    }
    PageRecord::begin();
}

// Draws the page again as recorded since the screen was cleared for it: below the lines of the shell, or
// on a cleared screen.
void drawPageAgain() {
    const std::optional<std::string> page = PageRecord::page();
    if (!page)
        return;
    clearScreen();
    std::cout << *page << std::flush;
}

// Reads standard input by `read` until it ends other than cut short by a stop of the installer. At a
// terminal, Ctrl-Z is caught meanwhile, unless it is ignored: once the installer goes on, the page is drawn
// again as it was, with its prompt, and the read goes on.
void readAcrossStops(const std::function<void()>& read) {
    for (;;) {
        // Not while the catch is held: a stop would cut a write to the terminal short.
        std::cout.flush();
        went_on_after_stop.store(false);
        {
            std::optional<TerminalStop::Catch> stopCatch;
            if (isatty(STDIN_FILENO))
                stopCatch.emplace(onStopAtPrompt, TerminalStop::CutShort::fails);
            read();
        }
        if (!went_on_after_stop.load() || !std::cin.eof())
            return;
        std::cin.clear();
        clearerr(stdin);
        drawPageAgain();
    }
}

// Appends a line of standard input without its line feed, or what a read cut short gave of it.
void appendLine(std::string& line) {
    std::string rest;
    std::getline(std::cin, rest);
    line += rest;
}

} // namespace

void TextDialog::showTitle(const std::string& title) {
    Progress::checkTermination();
    clearScreen();
    std::cout << title << "\n" << std::string(79, '=') << "\n\n";
}

void TextDialog::showLegend(std::initializer_list<const char*> legendKeys, const char* promptKey) {
    std::cout << textOf("wizard_legend_header") << "\n";
    for (const char* key : legendKeys)
        std::cout << textOf(key) << "\n";
    std::cout << "\n" << textOf(promptKey);
}

const std::string& TextDialog::textOf(const char* key) {
    return Messages().getMessage(key);
}

std::string TextDialog::readLine() {
    Progress::checkTermination();
    std::string line;
    readAcrossStops([&line] { appendLine(line); });
    return line;
}

std::string TextDialog::readPassword() {
    Progress::checkTermination();
    std::string line;
    {
        std::cout.flush();
        EchoOff echoOff;
        readAcrossStops([&line] { appendLine(line); });
        // The Enter key was not echoed either.
        if (echoOff.isActive())
            std::cout << "\n";
    }
    requireInput(false);
    return line;
}

std::string TextDialog::readNewPassword(const std::string& prompt, const std::string& current) {
    for (;;) {
        std::cout << prompt;
        if (!current.empty())
            std::cout << " [" << std::string(current.size(), '*') << "]";
        std::cout << ": ";
        const std::string first = readPassword();
        if (first.empty()) {
            if (!current.empty())
                return current;
            continue;
        }
        std::cout << textOf("retype_password");
        if (readPassword() == first)
            return first;
        std::cout << textOf("err_passwds_missmatch") << "\n";
    }
}

TextDialog::Choice TextDialog::readChoice(const std::string& hint, char defaultLetter) {
    if (!hint.empty())
        std::cout << " [" << hint << "]: ";
    const std::string line = readLine();
    if (Progress::requestCancel()) {
        std::cin.clear();
        Progress::checkTermination();
    }
    requireInput(false);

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
    std::cout << prompt;
    if (!defaultValue.empty())
        std::cout << " [" << utf8::one_line_text(defaultValue) << "]";
    std::cout << ": ";
    const std::string line = readLine();
    requireInput(false);
    return line.empty() ? defaultValue : line;
}

void TextDialog::pressEnter(const std::string& message) {
    std::cout << "\n\n" << message << "\n";
    Log::stream(1, true) << message;
    Progress::checkTermination();
    std::cout << textOf("message_press_enter") << " ";
    readAcrossStops([] { std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n'); });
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
    if (!std::cin.fail() && !std::cin.bad() && !(atEnd && std::cin.eof()))
        return;
    // A read cut short by Ctrl-C is the user's interrupt, not lost input.
    Progress::checkTermination();
    throw error(error::system, 2, 1, 1) << textOf("err_user_lost");
}
