#pragma once

#include "common/packages/AddressHash.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

// A list of distinct pointers that finds where each one stands. The index is an open-addressed table
// of positions, four bytes a slot: a slot matches an item when the list holds that item at the
// slot's position. Slots of items replaced or taken off the end stay behind until the table is
// rebuilt; they can only match the item standing at their position now.
template <class T> class IndexedList {
    static constexpr uint32_t none = UINT32_MAX;

public:
    static constexpr size_t npos = SIZE_MAX;

    IndexedList() = default;
    explicit IndexedList(std::vector<T*> items) : entries(std::move(items)) { rebuild(); }

    const std::vector<T*>& items() const { return entries; }
    size_t size() const { return entries.size(); }
    T* operator[](size_t position) const { return entries[position]; }

    // Where the item stands; npos when it is not listed.
    size_t find(const T* item) const {
        if (slots.empty())
            return npos;
        for (size_t at = home(item);; at = (at + 1) & mask()) {
            const uint32_t position = slots[at];
            if (position == none)
                return npos;
            if (position < entries.size() && entries[position] == item)
                return position;
        }
    }

    void push_back(T* item) {
        if (entries.size() >= none)
            throw std::length_error("too many items in an indexed list");
        entries.push_back(item);
        remember(entries.size() - 1);
    }
    void pop_back() { entries.pop_back(); }
    void replace(size_t position, T* item) {
        entries[position] = item;
        remember(position);
    }

private:
    size_t mask() const { return slots.size() - 1; }
    size_t home(const T* item) const { return AddressHash()(item) & mask(); }

    void remember(size_t position) {
        if ((used + 1) * 4 > slots.size() * 3)
            rebuild();
        else
            place(position);
    }
    void place(size_t position) {
        size_t at = home(entries[position]);
        while (slots[at] != none)
            at = (at + 1) & mask();
        slots[at] = static_cast<uint32_t>(position);
        ++used;
    }
    // Slots for the items listed now, at most five eighths full: an eighth of the table fills
    // before the next rebuild.
    void rebuild() {
        size_t size = 16;
        while (size * 5 < entries.size() * 8)
            size *= 2;
        slots.assign(size, none);
        used = 0;
        for (size_t position = 0; position < entries.size(); ++position)
            place(position);
    }

    std::vector<T*> entries;
    // Positions in `entries`; `none` marks an empty slot. The size is a power of two.
    std::vector<uint32_t> slots;
    // Slots taken, including the ones left behind.
    size_t used = 0;
};
