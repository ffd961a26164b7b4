#include "common/packages/TextDigest.h"

#include <cstring>

namespace {

constexpr uint64_t k1 = 0x9e3779b97f4a7c15ULL;
constexpr uint64_t k2 = 0xbf58476d1ce4e5b9ULL;
constexpr uint64_t k3 = 0x94d049bb133111ebULL;
// Words taken side by side in long texts, each into a hash of its own.
constexpr int lanes = 4;

uint64_t rotateLeft(uint64_t value, int bits) {
    return (value << bits) | (value >> (64 - bits));
}

uint64_t mixWord(uint64_t hash, uint64_t word) {
    word *= k2;
    word ^= word >> 31;
    return rotateLeft(hash ^ word, 27) * k1 + k3;
}

uint64_t wordAt(const char* at) {
    uint64_t word;
    memcpy(&word, at, sizeof word);
    return word;
}

} // namespace

// Long texts a block of four words at a time, one word into each lane, which the processor works
// on side by side; then the lanes and the rest a word at a time into one hash, the length in the
// seed, finished as splitmix64 does.
uint64_t TextDigest::of(std::string_view text) {
    uint64_t hash = text.size() * k1;
    const char* at = text.data();
    size_t left = text.size();
    constexpr size_t block = lanes * sizeof(uint64_t);
    if (left >= block) {
        uint64_t lane[lanes] = {hash, hash ^ k1, hash ^ k2, hash ^ k3};
        for (; left >= block; at += block, left -= block)
            for (int i = 0; i < lanes; ++i)
                lane[i] = mixWord(lane[i], wordAt(at + i * sizeof(uint64_t)));
        hash = lane[0];
        for (int i = 1; i < lanes; ++i)
            hash = mixWord(hash, lane[i]);
    }
    for (; left >= sizeof(uint64_t); at += sizeof(uint64_t), left -= sizeof(uint64_t))
        hash = mixWord(hash, wordAt(at));
    if (left > 0) {
        uint64_t word = 0;
        memcpy(&word, at, left);
        hash = mixWord(hash, word);
    }
    hash = (hash ^ (hash >> 30)) * k2;
    hash = (hash ^ (hash >> 27)) * k3;
    return hash ^ (hash >> 31);
}
