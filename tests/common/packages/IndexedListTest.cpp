#include "common/packages/IndexedList.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

constexpr size_t npos = IndexedList<int>::npos;

// Every item of `expected` found at its position, and every other object of `pool` not found.
void expectPositions(const IndexedList<int>& list, const std::vector<int*>& expected,
                     const std::vector<int>& pool) {
    ASSERT_EQ(list.items(), expected);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(list.find(expected[i]), i);
    const std::set<const int*> listed(expected.begin(), expected.end());
    for (const int& object : pool) {
        if (!listed.count(&object)) {
            EXPECT_EQ(list.find(&object), npos) << &object - pool.data();
        }
    }
}

// Addresses next to each other, as a package list's are; enough of them to rebuild the index many
// times, by growth and by the slots that replaced and dropped items leave behind.
TEST(IndexedListTest, FindsEachItemThroughAppendsReplacementsAndTruncation) {
    std::vector<int> pool(7000);
    std::vector<int*> expected;
    IndexedList<int> list;
    EXPECT_EQ(list.find(&pool[0]), npos);
    for (size_t i = 0; i < 3000; ++i) {
        list.push_back(&pool[i]);
        expected.push_back(&pool[i]);
    }
    expectPositions(list, expected, pool);

    // Items swapped back and forth with unlisted ones, each time leaving a slot behind.
    for (int round = 0; round < 3; ++round)
        for (size_t i = 0; i < 3000; i += 3) {
            expected[i] = &pool[round % 2 ? i : 3000 + i];
            list.replace(i, expected[i]);
        }
    expectPositions(list, expected, pool);

    // The dropped end is found no more, and what takes its positions is.
    for (int i = 0; i < 1000; ++i) {
        list.pop_back();
        expected.pop_back();
    }
    expectPositions(list, expected, pool);
    for (size_t i = 6000; i < 6500; ++i) {
        list.push_back(&pool[i]);
        expected.push_back(&pool[i]);
    }
    expectPositions(list, expected, pool);
}

TEST(IndexedListTest, StartsFromAGivenList) {
    std::vector<int> pool(100);
    std::vector<int*> items;
    for (size_t i = 0; i < pool.size(); i += 2)
        items.push_back(&pool[i]);
    IndexedList<int> list(items);
    expectPositions(list, items, pool);
    EXPECT_EQ(list.size(), 50u);
    EXPECT_EQ(list[49], &pool[98]);
}

} // namespace
