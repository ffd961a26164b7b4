#include "common/packages/HugePageArena.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <new>
#include <string>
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

// The process's address space now, in bytes.
size_t addressSpaceInUse() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0)
            return std::stoul(line.substr(7)) << 10;
    return 0;
}

// In a child: leaves 16 MB of address space and takes a block that needs a new region; exits 0 when
// that throws std::bad_alloc.
[[noreturn]] void takeBlockWithoutRoomForARegion() {
    const size_t inUse = addressSpaceInUse();
    rlimit limit = {};
    limit.rlim_cur = limit.rlim_max = inUse + (16 << 20);
    if (inUse == 0 || setrlimit(RLIMIT_AS, &limit) != 0)
        _exit(2);
    try {
        HugePageArena::take(64 << 20);
    } catch (const std::bad_alloc&) {
        _exit(0);
    }
    _exit(1);
}

// With no address space left for a new region, taking a block throws std::bad_alloc, as a failed
// allocation does anywhere else, instead of handing out a bad block.
TEST(HugePageArenaTest, NoAddressSpaceForARegionIsBadAlloc) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "under the address sanitizer the blocks come from calloc";
#endif
    EXPECT_EXIT(takeBlockWithoutRoomForARegion(), ::testing::ExitedWithCode(0), "");
}

} // namespace
