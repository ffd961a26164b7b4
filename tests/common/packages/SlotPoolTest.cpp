/*
 * Tests that a SlotPool hands out distinct slots across more than one block, reuses given-back
 * slots, and, with true as its second argument, returns a reused slot zeroed. It also tests that a
 * dropped DependencyLogical frees its slot for the next create, and, under AddressSanitizer, that
 * reading a dropped entry is caught.
 */
#include "common/packages/SlotPool.h"

#include "common/packages/DependencyLogical.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

namespace {

TEST(SlotPoolTest, SlotsGivenBackAreHandedOutAgainZeroedWhereAsked) {
    using Pool = SlotPool<24, true>;
    std::vector<void*> taken;
    // More than one block's worth, so that a second block is taken too.
    for (int i = 0; i < 0x4001; ++i) {
        taken.push_back(Pool::instance().take());
        // Filling each slot with 0xab means the zero check below can only pass if the pool cleared
        // the slot on reuse.
        memset(taken.back(), 0xab, 24);
    }
    EXPECT_EQ(std::set<void*>(taken.begin(), taken.end()).size(), taken.size()) << "each slot once";
    Pool::instance().give(taken[7]);
    Pool::instance().give(taken[3]);
    void* again = Pool::instance().take();
    EXPECT_EQ(again, taken[3]) << "the last slot given back comes first";
    EXPECT_EQ(Pool::instance().take(), taken[7]);
    const unsigned char zeros[24] = {};
    EXPECT_EQ(memcmp(again, zeros, sizeof zeros), 0);
    // Each slot is given back exactly once, including the two taken again above, which are the
    // same pointers.
    for (void* slot : taken)
        Pool::instance().give(slot);
}

TEST(SlotPoolTest, EntriesThatAreDroppedLeaveTheirSlotForTheNext) {
    // The temporary handle dies at the end of this statement, so its slot is already free when the
    // next create runs; first is only compared, never read.
    const void* first = DependencyLogical::create("libc6 >= 2.36", nullptr).get();
    auto second = DependencyLogical::create("libc6 >= 2.36", nullptr);
    EXPECT_EQ(second.get(), first);
    EXPECT_EQ(second->getName(), "libc6");
    EXPECT_NE(DependencyLogical::create("tool", nullptr).get(), second.get());
}

#if defined(__SANITIZE_ADDRESS__)
TEST(SlotPoolDeathTest, AnEntryReadAfterItIsGoneIsCaught) {
    // The handle dies here too, leaving gone pointing at a poisoned slot, so the read below must
    // be reported.
    const auto* gone = DependencyLogical::create("libc6 >= 2.36", nullptr).get();
    EXPECT_DEATH(printf("%d", gone->getRelation()), "use-after-poison");
}
#endif

} // namespace
