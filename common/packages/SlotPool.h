#pragma once

#include "common/packages/HugePageArena.h"

#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <sanitizer/asan_interface.h>
#include <vector>

// Hands out fixed-size slots from blocks of the huge-page arena, for the hundreds of thousands of small
// entries of package lists: a slot costs its size and no more, where malloc adds a header and rounds
// up. Slots given back are handed out again (zero-filled again when `Zeroed`); the blocks are never
// given back, since nearly all entries live until the process ends.
template <size_t SlotSize, bool Zeroed> class SlotPool {
public:
    static_assert(SlotSize >= sizeof(void*) && SlotSize % alignof(void*) == 0, "slots hold a pointer");

    static SlotPool& instance() {
        static SlotPool* pool = new SlotPool;
        return *pool;
    }

    void* take() {
        std::lock_guard<std::mutex> hold(lock);
        if (freed) {
            void* slot = freed;
            ASAN_UNPOISON_MEMORY_REGION(slot, SlotSize);
            freed = *static_cast<void**>(slot);
            if (Zeroed)
                memset(slot, 0, SlotSize);
            return slot;
        }
        if (free_slots == 0)
            newBlock();
        void* slot = next;
        next += SlotSize;
        --free_slots;
        return slot;
    }

    void give(void* slot) {
        std::lock_guard<std::mutex> hold(lock);
        *static_cast<void**>(slot) = freed;
        freed = slot;
        // Under the address sanitizer, a use of an entry after it is gone is caught as with malloc.
        ASAN_POISON_MEMORY_REGION(slot, SlotSize);
    }

private:
    static constexpr size_t block_slots = (16 << 10) / SlotSize;
    static_assert(block_slots > 0, "a block holds at least one slot");

    void newBlock() {
        blocks.reserve(blocks.size() + 1);
        void* block = HugePageArena::take(block_slots * SlotSize);
        // Kept so that the blocks stay reachable, not to free them.
        blocks.push_back(block);
        next = static_cast<unsigned char*>(block);
        free_slots = block_slots;
    }

    std::mutex lock;
    std::vector<void*> blocks;
    unsigned char* next = nullptr;
    size_t free_slots = 0;
    // Slots given back, each holding the address of the next.
    void* freed = nullptr;
};

// Blocks of the sizes that package lists make by the hundred thousand (multiples of 8 bytes up to
// 128) come from the slot pool of their size, any other size from operator new.
namespace pooled {

constexpr size_t largest_slot = 128;

// Calls `use` with the pool of slots of `size` bytes; false when no pool serves that size.
template <size_t Size = sizeof(void*), class Use> bool withPool(size_t size, Use&& use) {
    if constexpr (Size > largest_slot) {
        return false;
    } else {
        if (size == Size) {
            use(SlotPool<Size, false>::instance());
            return true;
        }
        return withPool<Size + sizeof(void*)>(size, use);
    }
}

inline void* take(size_t size) {
    void* taken = nullptr;
    if (!withPool(size, [&taken](auto& pool) { taken = pool.take(); }))
        taken = ::operator new(size);
    return taken;
}

inline void give(void* block, size_t size) {
    if (!withPool(size, [block](auto& pool) { pool.give(block); }))
        ::operator delete(block);
}

} // namespace pooled

// Objects of the classes that derive from this come from the slot pool of their size (see `pooled`):
// the objects that a package list has by the ten thousand.
struct SlotPooled {
    static void* operator new(size_t size) { return pooled::take(size); }
    static void operator delete(void* object, size_t size) { pooled::give(object, size); }
};
