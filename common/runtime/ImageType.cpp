/*
 * Names an image's type by comparing its first bytes with each known signature in turn.
 */
#include "common/runtime/ImageType.h"

#include <cstring>

namespace image_type {

const char* contentType(const void* bytes, size_t size) {
    static const struct {
        const char* signature;
        size_t length;
        const char* type;
    } types[] = {
        {"\x89PNG\r\n\x1A\n", 8, "image/png"},
        {"GIF87a", 6, "image/gif"},
        {"GIF89a", 6, "image/gif"},
        {"\xFF\xD8\xFF", 3, "image/jpeg"},
    };
    // The size check keeps memcmp within the input; the first matching signature wins, and input
    // shorter than every signature gives null.
    for (const auto& type : types)
        if (size >= type.length && std::memcmp(bytes, type.signature, type.length) == 0)
            return type.type;
    return nullptr;
}

} // namespace image_type
