/*
 * Keeps one process-wide stream buffer in front of std::cout that copies every write into a page
 * record before passing it on. begin empties the record and page reads it; both do nothing before
 * install.
 */
#include "installer/console/PageRecord.h"

#include <iostream>

namespace {

// Never deleted: std::cout may print through it up to the end of the process.
PageRecord* installed_record = nullptr;

} // namespace

void PageRecord::install() {
    if (!installed_record) {
        // The buffer std::cout had until now becomes the target of every later write.
        installed_record = new PageRecord(std::cout.rdbuf());
        std::cout.rdbuf(installed_record);
    }
}

void PageRecord::begin() {
    if (!installed_record)
        return;
    std::lock_guard<std::mutex> guard(installed_record->lock);
    installed_record->shown.clear();
}

std::optional<std::string> PageRecord::page() {
    if (!installed_record)
        return std::nullopt;
    std::lock_guard<std::mutex> guard(installed_record->lock);
    return installed_record->shown;
}

PageRecord::int_type PageRecord::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    const char one = traits_type::to_char_type(c);
    return xsputn(&one, 1) == 1 ? c : traits_type::eof();
}

std::streamsize PageRecord::xsputn(const char* text, std::streamsize count) {
    std::lock_guard<std::mutex> guard(lock);
    // Recorded even when the target takes fewer characters than given.
    shown.append(text, static_cast<size_t>(count));
    return target->sputn(text, count);
}

int PageRecord::sync() {
    return target->pubsync();
}
