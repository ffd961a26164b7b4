#pragma once

#include "common/packages/AddressHash.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// A map from addresses to values in one flat table (open addressing, linear probing): no allocation
// per entry, and clearing keeps the table. Keys are compared by address and are never null; entries
// are never taken out one by one.
template <class Key, class Value> class PointerMap {
public:
    // Null when the key has no entry.
    Value* find(const Key* key) {
        if (slots.empty())
            return nullptr;
        for (size_t at = home(key);; at = (at + 1) & mask()) {
            if (slots[at].key == key)
                return &slots[at].value;
            if (!slots[at].key)
                return nullptr;
        }
    }
    const Value* find(const Key* key) const { return const_cast<PointerMap*>(this)->find(key); }
    bool contains(const Key* key) const { return find(key) != nullptr; }

    // The entry of the key, made with a value-initialised value when there is none.
    Value& operator[](const Key* key) {
        if ((used + 1) * 4 > slots.size() * 3)
            grow();
        size_t at = home(key);
        while (slots[at].key && slots[at].key != key)
            at = (at + 1) & mask();
        if (!slots[at].key) {
            slots[at] = Slot{key, Value()};
            ++used;
        }
        return slots[at].value;
    }

    // Adds the entry unless the key has one; whether it did.
    bool emplace(const Key* key, const Value& value) {
        if (contains(key))
            return false;
        (*this)[key] = value;
        return true;
    }

    void clear() {
        for (Slot& slot : slots)
            slot = Slot();
        used = 0;
    }

private:
    struct Slot {
        const Key* key = nullptr;
        Value value = Value();
    };

    size_t mask() const { return slots.size() - 1; }
    size_t home(const Key* key) const { return AddressHash()(key) & mask(); }

    void grow() {
        std::vector<Slot> old(slots.empty() ? 16 : slots.size() * 2);
        old.swap(slots);
        used = 0;
        for (const Slot& slot : old)
            if (slot.key)
                (*this)[slot.key] = slot.value;
    }

    std::vector<Slot> slots;
    size_t used = 0;
};
