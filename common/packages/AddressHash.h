#pragma once

#include <cstddef>
#include <cstdint>

// Hashes addresses for open-addressed tables that take the low bits: the bits of an address that
// vary are mixed into all of them (the finaliser of MurmurHash3).
struct AddressHash {
    static uint64_t mix(uint64_t bits) {
        bits ^= bits >> 33;
        bits *= 0xff51afd7ed558ccdULL;
        bits ^= bits >> 33;
        return bits;
    }
    size_t operator()(const void* address) const {
        return static_cast<size_t>(mix(reinterpret_cast<uintptr_t>(address)));
    }
};
