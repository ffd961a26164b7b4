#pragma once

#include "common/packages/Dependency.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

// Provides by key, each key's in the order they were added. Keys are interned texts compared by
// address. Flat, since an archive has well over a hundred thousand names that are mostly provided
// once: an array of keys, an array of links between the provides of a key, and an open-addressed
// table of key numbers.
class ProvideTable {
    struct Link {
        dependency_ptr provide;
        uint32_t next;
    };
    static constexpr uint32_t none = UINT32_MAX;

public:
    struct Key {
        const char* first;
        const char* second; // null for capabilities

        bool operator==(const Key& other) const { return first == other.first && second == other.second; }
    };

    // The provides of one key. Stays valid while the table grows, not when it is cleared.
    class Range {
    public:
        class iterator {
        public:
            using iterator_category = std::forward_iterator_tag;
            using value_type = dependency_ptr;
            using difference_type = std::ptrdiff_t;
            using pointer = const value_type*;
            using reference = const value_type&;

            iterator(const std::vector<Link>* links, uint32_t at) : links(links), at(at) {}
            reference operator*() const { return (*links)[at].provide; }
            pointer operator->() const { return &(*links)[at].provide; }
            iterator& operator++() {
                at = (*links)[at].next;
                return *this;
            }
            bool operator==(const iterator& other) const { return at == other.at; }
            bool operator!=(const iterator& other) const { return at != other.at; }

        private:
            const std::vector<Link>* links;
            uint32_t at;
        };

        Range(const std::vector<Link>* links, uint32_t first) : links(links), first(first) {}
        iterator begin() const { return {links, first}; }
        iterator end() const { return {links, none}; }
        bool empty() const { return first == none; }

    private:
        const std::vector<Link>* links;
        uint32_t first;
    };

    ProvideTable();

    // Appends the provide to the key's, making the key known.
    void add(Key key, const dependency_ptr& provide);
    // Makes the key known with no provides, so that an empty answer can be kept too.
    void addKey(Key key);
    bool contains(Key key) const;
    // Empty for an unknown key.
    Range find(Key key) const;
    // Room for this many more provides, each under a key of its own at most.
    void reserve(size_t provides);
    void clear();

private:
    struct Chain {
        Key key;
        uint32_t first;
        uint32_t last;
    };

    // The slot of the key, or the empty slot where it belongs.
    size_t slotOf(Key key) const;
    Chain& chainOf(Key key);
    // Rebuilds the slots for at least `keys` keys at most half full.
    void rehash(size_t keys);

    std::vector<Chain> chains;
    std::vector<Link> links;
    // Chain numbers; `none` marks an empty slot. The size is a power of two.
    std::vector<uint32_t> slots;
    unsigned shift;
};
