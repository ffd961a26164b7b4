#pragma once

#include "common/packages/ChainRange.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

// Values by key, each key's in the order they were added. Flat, for tables of many keys that mostly
// have one value: an array of keys with the ends of their chains, parallel arrays of the values and of
// the links from each value to the next of its key, and an open-addressed table of key numbers.
// Hash maps a key to bits that are well mixed down to the lowest.
template <class Key, class Value, class Hash> class ChainTable {
public:
    using Range = ChainRange<Value>;

    ChainTable() { rehash(0); }

    // Appends the value to the key's, making the key known.
    void add(const Key& key, const Value& value) {
        if (values.size() >= none)
            throw std::length_error("too many values in a chain table");
        Chain& chain = chainOf(key);
        const auto at = static_cast<uint32_t>(values.size());
        values.push_back(value);
        next.push_back(none);
        if (chain.first == none)
            chain.first = at;
        else
            next[chain.last] = at;
        chain.last = at;
    }
    // Makes the key known with no values, so that an empty answer can be kept too.
    void addKey(const Key& key) { chainOf(key); }
    bool contains(const Key& key) const { return slots[slotOf(key)] != none; }
    // Empty for an unknown key.
    Range find(const Key& key) const {
        const uint32_t number = slots[slotOf(key)];
        return Range(&values, &next, number == none ? none : chains[number].first);
    }
    // Room for this many more values, each under a key of its own at most; the slots grow with the
    // keys actually added.
    void reserve(size_t more) {
        reserveMore(values, more);
        reserveMore(next, more);
        reserveMore(chains, more);
    }
    void clear() {
        chains.clear();
        values.clear();
        next.clear();
        rehash(0);
    }

private:
    static constexpr uint32_t none = Range::none;

    struct Chain {
        Key key;
        uint32_t first;
        uint32_t last;
    };

    // The table starts with 2^4 slots.
    static constexpr unsigned firstBits = 4;

    // Room for `more` items, growing at least twofold: tables updated a little at a time reserve a
    // little each time, and exact reservations would copy the whole array at every step.
    template <class T> static void reserveMore(std::vector<T>& items, size_t more) {
        if (items.size() + more > items.capacity())
            items.reserve(std::max(items.size() + more, items.capacity() * 2));
    }

    // The slot of the key, or the empty slot where it belongs.
    size_t slotOf(const Key& key) const {
        const size_t mask = slots.size() - 1;
        for (size_t at = Hash()(key) & mask;; at = (at + 1) & mask) {
            const uint32_t number = slots[at];
            if (number == none || chains[number].key == key)
                return at;
        }
    }

    Chain& chainOf(const Key& key) {
        const size_t slot = slotOf(key);
        if (slots[slot] != none)
            return chains[slots[slot]];
        if (chains.size() + 1 >= none)
            throw std::length_error("too many keys in a chain table");
        chains.push_back({key, none, none});
        if (chains.size() * 4 > slots.size() * 3)
            rehash(chains.size());
        else
            slots[slot] = static_cast<uint32_t>(chains.size() - 1);
        return chains.back();
    }

    // Rebuilds the slots for at least `keys` keys at most half full.
    void rehash(size_t keys) {
        unsigned bits = firstBits;
        while ((size_t(1) << bits) < keys * 2)
            ++bits;
        slots.assign(size_t(1) << bits, none);
        for (size_t number = 0; number < chains.size(); ++number)
            slots[slotOf(chains[number].key)] = static_cast<uint32_t>(number);
    }

    std::vector<Chain> chains;
    std::vector<Value> values;
    std::vector<uint32_t> next;
    // Chain numbers; `none` marks an empty slot. The size is a power of two; at most three quarters
    // are taken.
    std::vector<uint32_t> slots;
};
