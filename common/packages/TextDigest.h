#pragma once

#include <cstdint>
#include <string_view>

namespace TextDigest {

// A 64-bit hash of the bytes, eight at a time; fast, not cryptographic.
uint64_t of(std::string_view text);

} // namespace TextDigest
