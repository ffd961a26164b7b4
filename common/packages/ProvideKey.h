#pragma once

#include "common/packages/AddressHash.h"

#include <cstddef>
#include <cstdint>

// Name identity of a provide, by interned texts compared by address: a capability name and null, or
// a file's directory and base name.
struct ProvideKey {
    const char* first;
    const char* second; // null for capabilities

    bool operator==(const ProvideKey& other) const { return first == other.first && second == other.second; }

    struct Hash {
        size_t operator()(const ProvideKey& key) const {
            return static_cast<size_t>(
                AddressHash::mix(reinterpret_cast<uintptr_t>(key.first) ^ AddressHash()(key.second)));
        }
    };
};
