/*
 * Maps a provide key to all its provides in insertion order. An open-addressed table of 32-bit
 * numbers points into chains, one per key, and each chain links its provides through the links
 * array by index. Indexes rather than pointers stay valid when the arrays grow, and none marks
 * both an empty slot and the end of a chain. The slot table is kept at least twice the key count
 * and is rebuilt from chains whenever it would fall below that.
 */
#include "common/packages/ProvideTable.h"

#include <algorithm>
#include <stdexcept>

namespace {

// The table starts with 2^4 slots.
constexpr unsigned first_bits = 4;

// Room for `more` items, growing at least twofold: indexes updated package by package reserve a
// little each time, and exact reservations would copy the whole array at every step.
template <class T> void reserveMore(std::vector<T>& items, size_t more) {
    if (items.size() + more > items.capacity())
        items.reserve(std::max(items.size() + more, items.capacity() * 2));
}

} // namespace

ProvideTable::ProvideTable() {
    rehash(0);
}

// Appends at the chain's tail in one step through last. Fails once the link count reaches none,
// which would clash with the end marker.
void ProvideTable::add(Key key, const dependency_ptr& provide) {
    if (links.size() >= none)
        throw std::length_error("too many provides");
    Chain& chain = chainOf(key);
    const auto at = static_cast<uint32_t>(links.size());
    links.push_back({provide, none});
    if (chain.first == none)
        chain.first = at;
    else
        links[chain.last].next = at;
    chain.last = at;
}

void ProvideTable::addKey(Key key) {
    chainOf(key);
}

// Also true for keys added by addKey that have no provides.
bool ProvideTable::contains(Key key) const {
    return slots[slotOf(key)] != none;
}

ProvideTable::Range ProvideTable::find(Key key) const {
    const uint32_t number = slots[slotOf(key)];
    return Range(&links, number == none ? none : chains[number].first);
}

// Treats every coming provide as a possible new key, so the slot table is rebuilt once here rather
// than during the following adds.
void ProvideTable::reserve(size_t provides) {
    reserveMore(links, provides);
    reserveMore(chains, provides);
    if ((chains.size() + provides) * 2 > slots.size())
        rehash(chains.size() + provides);
}

void ProvideTable::clear() {
    chains.clear();
    links.clear();
    rehash(0);
}

// Multiplies both addresses, combines them by XOR and takes the top bits as the home slot, since
// shift is 64 minus the table's bit count. Then probes linearly to the key's slot or the first
// empty one.
size_t ProvideTable::slotOf(Key key) const {
    const uint64_t mixed = reinterpret_cast<uintptr_t>(key.first) * 0x9e3779b97f4a7c15ULL ^
                           reinterpret_cast<uintptr_t>(key.second) * 0xc2b2ae3d27d4eb4fULL;
    const size_t mask = slots.size() - 1;
    for (size_t at = size_t(mixed >> shift);; at = (at + 1) & mask) {
        const uint32_t number = slots[at];
        if (number == none || chains[number].key == key)
            return at;
    }
}

// The slot found before the push goes stale if the new key pushes chains above half the slots. In
// that case rehash places every key, this one included; otherwise the new key takes the empty
// slot.
ProvideTable::Chain& ProvideTable::chainOf(Key key) {
    const size_t slot = slotOf(key);
    if (slots[slot] != none)
        return chains[slots[slot]];
    if (chains.size() + 1 >= none)
        throw std::length_error("too many provide names");
    chains.push_back({key, none, none});
    if (chains.size() * 2 > slots.size())
        rehash(chains.size());
    else
        slots[slot] = static_cast<uint32_t>(chains.size() - 1);
    return chains.back();
}

// Picks the smallest power of two, from 16 upward, that is at least twice the key count; for
// example, 20 keys give 64 slots.
void ProvideTable::rehash(size_t keys) {
    unsigned bits = first_bits;
    while ((size_t(1) << bits) < keys * 2)
        ++bits;
    shift = 64 - bits;
    slots.assign(size_t(1) << bits, none);
    for (size_t number = 0; number < chains.size(); ++number)
        slots[slotOf(chains[number].key)] = static_cast<uint32_t>(number);
}
