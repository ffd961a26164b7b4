/*
 * Keeps a list as a single pointer to a pooled block whose header is followed by entries
 * constructed in place. push_back doubles the room when the block is full. resize, shrink_to_fit
 * and clear all go through replaceBlock, which installs the new block before freeing the old one.
 * A copy gets a block of exactly the source's size and shares the source's entries.
 */
#include "common/packages/DependencyList.h"

#include "common/packages/SlotPool.h"

#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

// The size and room, then the entries; small blocks come from slot pools.
struct DependencyList::Block {
    uint32_t size;
    uint32_t room;

    // The header comes first, then one pointer per slot of room. The same size must reach
    // pooled::give, so a block's room never changes after make.
    static size_t bytesFor(uint32_t room) { return sizeof(Block) + size_t(room) * sizeof(dependency_ptr); }
    static Block* make(uint32_t room) { return new (pooled::take(bytesFor(room))) Block{0, room}; }
    static void free(Block* block) {
        if (!block)
            return;
        // Only the first size slots hold constructed entries; the slots beyond them are raw
        // memory.
        std::destroy_n(block->entries(), block->size);
        pooled::give(block, bytesFor(block->room));
    }
    dependency_ptr* entries() { return reinterpret_cast<dependency_ptr*>(this + 1); }
};

static_assert(sizeof(dependency_ptr) == sizeof(void*), "a list slot is one pointer");

DependencyList::DependencyList(const DependencyList& other) {
    if (other.empty())
        return;
    // A copy takes no spare room, only the source's size.
    block = Block::make(other.block->size);
    std::uninitialized_copy_n(other.begin(), other.block->size, block->entries());
    block->size = other.block->size;
}

DependencyList::DependencyList(DependencyList&& other) noexcept
    : block(std::exchange(other.block, nullptr)) {}

DependencyList& DependencyList::operator=(DependencyList other) noexcept {
    std::swap(block, other.block);
    return *this;
}

DependencyList::~DependencyList() {
    Block::free(block);
}

DependencyList::const_iterator DependencyList::begin() const {
    return block ? block->entries() : nullptr;
}

size_t DependencyList::size() const {
    return block ? block->size : 0;
}

void DependencyList::push_back(dependency_ptr entry) {
    const uint32_t count = uint32_t(size());
    if (!block || count == block->room) {
        // Doubling past this bound would wrap the 32-bit room. Short of that, the rooms run 1, 2,
        // 4, 8 and so on.
        if (count > UINT32_MAX / 2)
            throw std::length_error("too many dependency entries");
        resize(count == 0 ? 1 : count * 2);
    }
    // The slot past the size is raw memory, so it is constructed in place rather than assigned.
    new (block->entries() + count) dependency_ptr(std::move(entry));
    ++block->size;
}

void DependencyList::erase(size_t index) {
    if (index >= size())
        return;
    dependency_ptr* entries = block->entries();
    // The tail shifts down one slot, and then the moved-from last slot is destroyed, keeping the
    // order: erasing index 1 of [a, b, c] gives [a, c].
    std::move(entries + index + 1, entries + block->size, entries + index);
    std::destroy_at(entries + --block->size);
}

void DependencyList::clear() {
    replaceBlock(nullptr);
}

void DependencyList::shrink_to_fit() {
    if (block && block->size < block->room)
        resize(block->size);
}

// The moved-from entries left in the old block are destroyed when replaceBlock frees it.
void DependencyList::resize(uint32_t room) {
    Block* fresh = nullptr;
    if (room > 0) {
        fresh = Block::make(room);
        if (block) {
            std::uninitialized_move_n(block->entries(), block->size, fresh->entries());
            fresh->size = block->size;
        }
    }
    replaceBlock(fresh);
}

void DependencyList::replaceBlock(Block* fresh) {
    // The exchange comes first, so the list never points at a block that has been freed.
    Block::free(std::exchange(block, fresh));
}
