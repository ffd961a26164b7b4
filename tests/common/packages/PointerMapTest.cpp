#include "common/packages/PointerMap.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Enough entries to grow the table many times; addresses next to each other, as a list's are.
TEST(PointerMapTest, KeepsEveryEntryThroughGrowthAndClearing) {
    std::vector<int> keys(5000);
    PointerMap<int, size_t> map;
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < keys.size(); i += 2)
            EXPECT_TRUE(map.emplace(&keys[i], i));
        EXPECT_FALSE(map.emplace(&keys[0], 99)) << "an entry is never replaced";
        ++map[&keys[2]];
        for (size_t i = 0; i < keys.size(); ++i) {
            const size_t* found = map.find(&keys[i]);
            if (i % 2) {
                EXPECT_EQ(found, nullptr) << i;
            } else {
                ASSERT_NE(found, nullptr) << i;
                EXPECT_EQ(*found, i == 2 ? 3 : i);
            }
        }
        map.clear();
        EXPECT_FALSE(map.contains(&keys[0]));
    }
}

} // namespace
