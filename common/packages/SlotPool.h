#pragma once

#include "common/runtime/error.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <sanitizer/asan_interface.h>
#include <vector>

// Hands out fixed-size slots from blocks taken with malloc (or calloc when zero-filled), for the
// hundreds of thousands of small entries of package lists: a slot costs its size and no more,
// where malloc adds a header and rounds up. Slots given back are handed out again; the blocks are
// never given back, since nearly all entries live until the process ends.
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
    static constexpr size_t block_slots = 0x4000;

    void newBlock() {
        blocks.reserve(blocks.size() + 1);
        void* block = Zeroed ? calloc(block_slots, SlotSize) : malloc(block_slots * SlotSize);
        if (!block)
            throw std::bad_alloc();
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

// An allocator of single objects from the slot pool of their size, for std::allocate_shared.
template <typename T> struct SlotAllocator {
    using value_type = T;
    // Slots follow each other, so a slot of sizeof(T) bytes keeps the next one aligned too.
    using Pool = SlotPool<sizeof(T), false>;

    SlotAllocator() = default;
    template <typename U> SlotAllocator(const SlotAllocator<U>&) {}

    T* allocate(size_t count) {
        static_assert(alignof(T) <= alignof(std::max_align_t), "over-aligned entry");
        if (count != 1)
            throw internal_error("common/SlotPool", 1);
        return static_cast<T*>(Pool::instance().take());
    }
    void deallocate(T* slot, size_t) { Pool::instance().give(slot); }

    template <typename U> bool operator==(const SlotAllocator<U>&) const { return true; }
    template <typename U> bool operator!=(const SlotAllocator<U>&) const { return false; }
};
