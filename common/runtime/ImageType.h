#pragma once

#include <cstddef>

// The images the web wizard shows, told by their first bytes rather than by a name or a claim.
namespace image_type {

// "image/png", "image/gif" or "image/jpeg"; null for bytes that are none of these.
const char* contentType(const void* bytes, size_t size);

} // namespace image_type
