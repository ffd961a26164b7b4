#pragma once

#include <cstddef>

// Memory that is never given back, for the package model's pools: carved in order from large regions
// advised to huge pages where the system gives them on request, so that a model of hundreds of
// thousands of small entries first touches a few huge pages rather than thousands of small ones (a
// page fault each, and more where the hypervisor shadows the page tables). Callers take blocks of a
// few tens of kilobytes, so that a pool that uses little of its block leaves little of a huge page
// unused. Under the address sanitizer the blocks come from malloc, whose blocks its leak checker
// reads for pointers.
class HugePageArena {
public:
    // `size` zero-filled bytes aligned for any object; throws std::bad_alloc when none are left.
    static void* take(size_t size);
};
