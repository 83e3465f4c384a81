// Counter-based random numbers for the simulator: every seeded value is a
// pure function of its coordinates (seed, scan, line, sample, ...), so the
// same scenario gives the same bytes in any process and in any order of
// generation, and no pattern repeats.
#pragma once

#include <cstdint>

namespace sim {

// SplitMix64's finaliser: a strong 64-bit mix for keys and seeded tables.
inline uint64_t Mix64(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A uniform value in [-1, 1) from a sequence state.
inline double NextUniform(uint64_t& state) {
    state = Mix64(state);
    return double(state >> 11) / double(1ull << 52) - 1.0;
}

// A uniform value in [0, 1) from a sequence state.
inline double NextUnit(uint64_t& state) {
    state = Mix64(state);
    return double(state >> 11) / double(1ull << 53);
}

// The 32-bit finaliser of a well-known hash, on key + counter: cheap and
// vectorisable, used once per image sample.
inline uint32_t Hash32(uint32_t key, uint32_t counter) {
    uint32_t x = key + counter * 0x9E3779B1u;
    x ^= x >> 16;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    x *= 0xC2B2AE35u;
    x ^= x >> 16;
    return x;
}

// An approximately normal value of unit variance from 32 random bits: the
// sum of their four bytes (Irwin-Hall, n = 4), centred and scaled. Its
// tails end at 3.5 sigma, which is all a sensor's noise needs.
inline float Gauss32(uint32_t h) {
    const int32_t sum =
        int32_t(h & 0xFF) + int32_t((h >> 8) & 0xFF) + int32_t((h >> 16) & 0xFF) + int32_t(h >> 24);
    return float(sum - 510) * (1.0f / 147.7836f);
}

} // namespace sim
