#include "common/packages/HugePageArena.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

namespace {

constexpr uintptr_t hugePage = 2 << 20;
// Address space taken at a time; only the pages touched are ever backed.
constexpr size_t regionSize = 64 << 20;

uintptr_t roundUp(uintptr_t value, uintptr_t unit) {
    return (value + unit - 1) / unit * unit;
}

class Regions {
public:
    void* take(size_t size) {
        std::lock_guard<std::mutex> hold(lock);
        const size_t needed = roundUp(size, alignof(std::max_align_t));
        if (size_t(end - next) < needed)
            mapRegion(needed);
        void* block = reinterpret_cast<void*>(next);
        next += needed;
        return block;
    }

private:
    // A new region starting on a huge-page boundary; what was left of the last one stays unused.
    void mapRegion(size_t atLeast) {
        const size_t size = roundUp(atLeast > regionSize ? atLeast : regionSize, hugePage);
        void* mapped = mmap(nullptr, size + hugePage, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mapped == MAP_FAILED)
            throw std::bad_alloc();
        next = roundUp(reinterpret_cast<uintptr_t>(mapped), hugePage);
        end = next + size;
        madvise(reinterpret_cast<void*>(next), size, MADV_HUGEPAGE);
    }

    std::mutex lock;
    uintptr_t next = 0;
    uintptr_t end = 0;
};

} // namespace

void* HugePageArena::take(size_t size) {
#ifdef __SANITIZE_ADDRESS__
    void* block = calloc(1, size);
    if (!block)
        throw std::bad_alloc();
    return block;
#else
    static Regions* regions = new Regions;
    return regions->take(size);
#endif
}
