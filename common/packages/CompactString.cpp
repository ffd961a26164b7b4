#include "common/packages/CompactString.h"

#include "common/packages/SlotPool.h"

#include <cstring>

namespace {

// Whole words, so that texts of similar lengths share a pool.
size_t blockSize(size_t length) {
    return (length + 1 + sizeof(void*) - 1) & ~(sizeof(void*) - 1);
}

} // namespace

CompactString::CompactString(std::string_view from) {
    // Kept up to a zero byte, as a C string reads it: the block's size follows from its length.
    from = from.substr(0, from.find('\0'));
    if (from.empty())
        return;
    text = static_cast<char*>(pooled::take(blockSize(from.size())));
    memcpy(text, from.data(), from.size());
    text[from.size()] = '\0';
}

CompactString::~CompactString() {
    if (text)
        pooled::give(text, blockSize(strlen(text)));
}
