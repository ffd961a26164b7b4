#pragma once

#include <initializer_list>
#include <iosfwd>
#include <string>

// The console half of every wizard page: title, legends, and the reading of keys, numbers, texts and
// passwords. Output goes to standard output and input comes from standard input.
//
// A page is written to screen() from its title to the first read that follows, then shown at once. On a
// terminal with fewer rows than the page, it is shown a screen at a time, each but the last ended by a
// wait for Enter; the last screen holds the legend and the prompt.
class TextDialog {
public:
    // A parsed answer of readChoice.
    struct Choice {
        int isNumber = 0;
        int number = 0;
        // Upper case; the default letter for an empty line; otherLetter for other text; 0 for a number.
        unsigned char letter = 0;
    };
    static constexpr unsigned char otherLetter = 255;

protected:
    // Where dialogs write: the page being drawn, else standard output.
    static std::ostream& screen();
    // Clears the screen (or writes five line feeds when clearing is off) and starts a page with the
    // title over a rule.
    static void showTitle(const std::string& title);
    // The legend header, one line per key, an empty line and the prompt without a line end.
    static void showLegend(std::initializer_list<const char*> legendKeys, const char* promptKey);
    // The text of a catalogue key.
    static const std::string& textOf(const char* key);

    // One line of input without its line feed; the stream state is the caller's to check.
    static std::string readLine();
    // One line read without echo when standard input is a terminal. End of input raises.
    static std::string readPassword();
    // Asks a password twice until both entries agree; an empty first entry keeps a non-empty current value.
    static std::string readNewPassword(const std::string& prompt, const std::string& current);
    // Writes " [hint]: " unless the hint is empty, reads a line and parses it. End of input raises.
    static Choice readChoice(const std::string& hint, char defaultLetter);
    // Writes the prompt and " [default]" unless it is empty, then ": "; an empty answer gives the default.
    static std::string readString(const std::string& prompt, const std::string& defaultValue);
    // Shows the text, logs it as a warning and waits for Enter.
    static void pressEnter(const std::string& text);
    // The key hint of a list of `count` numbered items after the letters of `prefix`.
    static std::string numberLegend(const std::string& prefix, unsigned count);
    // N is taken for F and P for B wherever a page or a confirmation accepts those letters.
    static bool isForward(const Choice& choice) { return choice.letter == 'F' || choice.letter == 'N'; }
    static bool isBack(const Choice& choice) { return choice.letter == 'B' || choice.letter == 'P'; }

private:
    // Shows the page drawn since showTitle, if any, a screen at a time when it is taller than the
    // terminal.
    static void showPendingPage();
    // Waits for Enter between two screens of a page.
    static void waitForMore();
    // A line read as an answer: a termination recorded meanwhile stops the wizard; lost input raises.
    static std::string readAnswerLine();
    // Raises the error of lost input when standard input failed or, with atEnd, reached its end.
    static void requireInput(bool atEnd);
};
