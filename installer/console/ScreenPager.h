#pragma once

#include <string>
#include <vector>

// Splits a page's text into screens for a terminal of a given size: the last screen holds as many of
// the page's last lines as fit, so that the legend and the prompt stay in view; the lines before it
// come in screens of one row less, the row left for the wait between two screens.
class ScreenPager {
public:
    ScreenPager(unsigned rows, unsigned columns) : rows(rows), columns(columns) {}

    // The text in screens, each a run of whole lines ended by a line feed but the last, which ends as
    // the text does. One screen when the text fits.
    std::vector<std::string> split(const std::string& text) const;
    // Terminal rows a line takes: its columns (wide characters count two, combining marks none)
    // wrapped at the terminal's width; an empty line takes one.
    unsigned rowsOf(const std::string& line) const;

private:
    unsigned rows;
    unsigned columns;
};
