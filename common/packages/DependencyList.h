#pragma once

#include "common/packages/Dependency.h"

#include <cstddef>
#include <cstdint>

// One of a package's lists of shared dependency entries, in order. An archive has tens of thousands
// of packages with four lists each, so a list is one pointer, null while it is empty, to a block
// that holds its size and room before the entries.
class DependencyList {
public:
    using value_type = dependency_ptr;
    using const_iterator = const dependency_ptr*;
    using iterator = const_iterator;

    DependencyList() = default;
    // Shares the entries.
    DependencyList(const DependencyList& other);
    DependencyList(DependencyList&& other) noexcept;
    DependencyList& operator=(DependencyList other) noexcept;
    ~DependencyList();

    const_iterator begin() const;
    const_iterator end() const { return begin() + size(); }
    size_t size() const;
    bool empty() const { return size() == 0; }
    const dependency_ptr& operator[](size_t index) const { return begin()[index]; }

    void push_back(dependency_ptr entry);
    // Does nothing past the end.
    void erase(size_t index);
    void clear();
    // Gives back the room beyond the size.
    void shrink_to_fit();

private:
    struct Block;

    // Moves the entries into a block with that room, at least the size; none for 0.
    void resize(uint32_t room);
    void replaceBlock(Block* fresh);

    Block* block = nullptr;
};
