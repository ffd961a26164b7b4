/*
 * Collects every piece written through ReportText::Stream into one process-wide string behind a
 * mutex, also sending it to the log unless the stream's level is negative. After each append
 * keepNewest trims the oldest lines so the text stays within maxTextBytes; text copies it, take
 * empties it and forget clears it.
 */
#include "common/runtime/ReportText.h"

#include "common/runtime/Log.h"

#include <mutex>

namespace {

std::mutex textLock;

std::string& sharedText() {
    static std::string text;
    return text;
}

// Drops the oldest lines until the text fits.
void keepNewest(std::string& text) {
    // Example: at maxTextBytes + 10 bytes the cut starts at 10 and moves just past the next
    // newline; without a newline exactly 10 bytes go, even mid-line.
    if (text.size() <= ReportText::maxTextBytes)
        return;
    size_t cut = text.size() - ReportText::maxTextBytes;
    const size_t lineStart = text.find('\n', cut);
    cut = lineStart == std::string::npos ? cut : lineStart + 1;
    text.erase(0, cut);
}

} // namespace

ReportText::Stream& ReportText::Stream::operator<<(std::ostream& (*manipulator)(std::ostream&)) {
    std::ostringstream text;
    manipulator(text);
    return write(text.str());
}

ReportText::Stream& ReportText::Stream::write(const std::string& text) {
    if (text.empty())
        return *this;
    // Logging happens before the lock is taken, so a slow log never holds up readers of the text.
    if (level >= 0)
        Log::stream(level, false) << text;
    std::lock_guard<std::mutex> hold(textLock);
    sharedText() += text;
    keepNewest(sharedText());
    return *this;
}

std::string ReportText::text() {
    std::lock_guard<std::mutex> hold(textLock);
    return sharedText();
}

std::string ReportText::take() {
    std::lock_guard<std::mutex> hold(textLock);
    std::string text;
    text.swap(sharedText());
    return text;
}

void ReportText::forget() {
    std::lock_guard<std::mutex> hold(textLock);
    sharedText().clear();
}
