#include "common/packages/ChainTable.h"

#include "PackageTestSupport.h"
#include "common/packages/DependencyLogical.h"
#include "common/packages/PooledString.h"
#include "common/packages/ProvideKey.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Keyed by two texts, as file provides are; capabilities have the second one null.
using ProvideTable = ChainTable<ProvideKey, dependency_ptr, ProvideKey::Hash>;
using Key = ProvideKey;
using packagetest::texts;

Key name(const std::string& text) {
    return {PooledString(text).c_str(), nullptr};
}

dependency_ptr provide(const std::string& text) {
    return DependencyLogical::create(text, nullptr);
}

// Enough keys to rehash many times, their provides added in rounds so that each key's chain is
// interleaved with the others; a range taken before the growth still reads its chain after.
TEST(ChainTableTest, KeysKeepTheirProvidesInOrderThroughGrowth) {
    ProvideTable table;
    table.add(name("n0"), provide("n0 = 0"));
    const ProvideTable::Range early = table.find(name("n0"));
    const int keys = 5000;
    for (int round = 0; round < 3; ++round)
        for (int k = 0; k < keys; ++k)
            if (round == 0 ? k > 0 : k % (round + 1) == 0)
                table.add(name("n" + std::to_string(k)),
                          provide("n" + std::to_string(k) + " = " + std::to_string(round)));
    EXPECT_EQ(texts(early), (std::vector<std::string>{"n0 = 0", "n0 = 1", "n0 = 2"}));
    EXPECT_EQ(texts(table.find(name("n3"))), (std::vector<std::string>{"n3 = 0", "n3 = 2"}));
    EXPECT_EQ(texts(table.find(name("n4999"))), (std::vector<std::string>{"n4999 = 0"}));
    // A file key differs from the capability of its first text alone.
    const Key file{PooledString("n1").c_str(), PooledString("bin").c_str()};
    EXPECT_FALSE(table.contains(file));
    EXPECT_TRUE(table.find(file).empty());
}

TEST(ChainTableTest, KnownEmptyKeysAndClearing) {
    ProvideTable table;
    table.addKey(name("nothing"));
    EXPECT_TRUE(table.contains(name("nothing")));
    EXPECT_TRUE(table.find(name("nothing")).empty());
    EXPECT_FALSE(table.contains(name("unknown")));
    table.add(name("nothing"), provide("nothing = 1"));
    EXPECT_EQ(texts(table.find(name("nothing"))), std::vector<std::string>{"nothing = 1"});
    table.reserve(100);
    table.clear();
    EXPECT_FALSE(table.contains(name("nothing")));
    table.add(name("again"), provide("again"));
    EXPECT_EQ(texts(table.find(name("again"))), std::vector<std::string>{"again"});
}

} // namespace
