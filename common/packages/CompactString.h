#pragma once

#include <string>
#include <string_view>
#include <utility>

// An owned, zero-terminated copy of a text in one pooled block: a pointer where std::string takes
// 32 bytes and a heap block of its own for anything longer than 15 characters. For the texts that
// each of tens of thousands of packages has one of.
class CompactString {
public:
    CompactString() = default;
    explicit CompactString(std::string_view text);
    CompactString(const CompactString& other) : CompactString(other.view()) {}
    CompactString(CompactString&& other) noexcept : text(std::exchange(other.text, nullptr)) {}
    CompactString& operator=(CompactString other) noexcept {
        std::swap(text, other.text);
        return *this;
    }
    ~CompactString();

    bool empty() const { return text == nullptr; }
    const char* c_str() const { return text ? text : ""; }
    std::string_view view() const { return c_str(); }

private:
    // Null for the empty text.
    char* text = nullptr;
};
