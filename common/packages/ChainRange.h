#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

// The values of one key of a chain table, read through the table's arrays: stays valid while the
// table grows, not when it is cleared.
template <class Value> class ChainRange {
public:
    static constexpr uint32_t none = UINT32_MAX;

    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Value;
        using difference_type = std::ptrdiff_t;
        using pointer = const Value*;
        using reference = const Value&;

        iterator(const std::vector<Value>* values, const std::vector<uint32_t>* next, uint32_t at)
            : values(values), next(next), at(at) {}
        reference operator*() const { return (*values)[at]; }
        pointer operator->() const { return &(*values)[at]; }
        iterator& operator++() {
            at = (*next)[at];
            return *this;
        }
        bool operator==(const iterator& other) const { return at == other.at; }
        bool operator!=(const iterator& other) const { return at != other.at; }

    private:
        // The table's arrays, so that an iterator outlives the range it came from.
        const std::vector<Value>* values;
        const std::vector<uint32_t>* next;
        uint32_t at;
    };

    // The chain starting at `first` (`none` for an empty one), each value followed by the one at
    // its `next` entry.
    ChainRange(const std::vector<Value>* values, const std::vector<uint32_t>* next, uint32_t first)
        : values(values), next(next), first(first) {}
    iterator begin() const { return {values, next, first}; }
    iterator end() const { return {values, next, none}; }
    bool empty() const { return first == none; }

private:
    const std::vector<Value>* values;
    const std::vector<uint32_t>* next;
    uint32_t first;
};
