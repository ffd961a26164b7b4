/*
 * Checks DependencyList as an ordered list of shared entries: built with push_back, read by index
 * and iteration, changed by erase, shrink_to_fit, move and clear, while a copy taken earlier keeps
 * its own order.
 */
#include "common/packages/DependencyList.h"

#include "common/packages/DependencyLogical.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Names in iteration order, so whole lists compare as one vector.
std::vector<std::string> names(const DependencyList& list) {
    std::vector<std::string> result;
    for (const dependency_ptr& entry : list)
        result.push_back(entry->getName());
    return result;
}

// Names e<from> up to e<to-1>; numbered(1, 19) is e1..e18, what remains of twenty after erasing
// the last and the first.
std::vector<std::string> numbered(int from, int to) {
    std::vector<std::string> result;
    for (int i = from; i < to; ++i)
        result.push_back("e" + std::to_string(i));
    return result;
}

// Lists grow past the pooled block sizes, keep their order through erasing and trimming, and copies
// share the entries without seeing later changes.
TEST(DependencyListTest, KeepsOrderAndSharesEntriesWithCopies) {
    DependencyList list;
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.begin(), list.end());
    for (const std::string& name : numbered(0, 20))
        list.push_back(DependencyLogical::create(name, nullptr));
    ASSERT_EQ(names(list), numbered(0, 20));

    const DependencyList copy = list;
    EXPECT_EQ(copy[7], list[7]) << "the same entry";

    // Index 19 goes before 0 so it still names the last entry; erase(99) is past the end and the
    // check below expects it to change nothing.
    list.erase(19);
    list.erase(0);
    list.erase(99);
    list.shrink_to_fit();
    EXPECT_EQ(names(list), numbered(1, 19));
    EXPECT_EQ(names(copy), numbered(0, 20));

    list.push_back(list[0]);
    EXPECT_EQ(list.size(), 19u);
    EXPECT_EQ(list[18], copy[1]);

    DependencyList moved = std::move(list);
    EXPECT_EQ(moved.size(), 19u);
    moved.clear();
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(names(copy), numbered(0, 20));
}

} // namespace
