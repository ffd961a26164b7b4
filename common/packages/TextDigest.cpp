#include "common/packages/TextDigest.h"

#include <cstring>

namespace {

constexpr uint64_t k1 = 0x9e3779b97f4a7c15ULL;
constexpr uint64_t k2 = 0xbf58476d1ce4e5b9ULL;
constexpr uint64_t k3 = 0x94d049bb133111ebULL;

uint64_t rotateLeft(uint64_t value, int bits) {
    return (value << bits) | (value >> (64 - bits));
}

uint64_t mixWord(uint64_t hash, uint64_t word) {
    word *= k2;
    word ^= word >> 31;
    return rotateLeft(hash ^ word, 27) * k1 + k3;
}

} // namespace

// Eight bytes at a time, the length in the seed, finished as splitmix64 does.
uint64_t TextDigest::of(std::string_view text) {
    uint64_t hash = text.size() * k1;
    const char* at = text.data();
    size_t left = text.size();
    for (; left >= 8; at += 8, left -= 8) {
        uint64_t word;
        memcpy(&word, at, 8);
        hash = mixWord(hash, word);
    }
    if (left > 0) {
        uint64_t word = 0;
        memcpy(&word, at, left);
        hash = mixWord(hash, word);
    }
    hash = (hash ^ (hash >> 30)) * k2;
    hash = (hash ^ (hash >> 27)) * k3;
    return hash ^ (hash >> 31);
}
