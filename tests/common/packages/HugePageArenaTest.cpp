#include "common/packages/HugePageArena.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

// The blocks stay reachable, as the pools keep theirs: they are never given back.
std::vector<void*>& keptBlocks() {
    static auto* blocks = new std::vector<void*>;
    return *blocks;
}

// Blocks of every size the pools ask for, and one larger than a whole region, come zero-filled,
// aligned for any object, writable to their last byte and apart from each other.
TEST(HugePageArenaTest, BlocksAreZeroedAlignedAndApart) {
    const size_t sizes[] = {1, 24, 16 << 10, 64 << 10, (size_t(64) << 20) + 1, 40};
    std::vector<std::pair<uintptr_t, uintptr_t>> ranges;
    for (const size_t size : sizes) {
        SCOPED_TRACE(size);
        auto* block = static_cast<unsigned char*>(HugePageArena::take(size));
        ASSERT_NE(block, nullptr);
        keptBlocks().push_back(block);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t), 0u);
        EXPECT_EQ(block[0], 0);
        EXPECT_EQ(block[size - 1], 0);
        block[0] = 0xab;
        block[size - 1] = 0xcd;
        const uintptr_t start = reinterpret_cast<uintptr_t>(block);
        for (const auto& [otherStart, otherEnd] : ranges)
            EXPECT_TRUE(start + size <= otherStart || otherEnd <= start) << "overlaps another block";
        ranges.emplace_back(start, start + size);
    }
}

} // namespace
