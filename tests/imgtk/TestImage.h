// Small helpers of the toolkit tests: deterministic pixel fill, a temporary
// directory, and reading a file back as bytes.
#pragma once

#include "scankit/Dib.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace imgtk_test {

// Bytes that differ from line to line and column to column.
inline uint8_t PatternByte(uint32_t seed, uint32_t i) {
    uint32_t x = (i + 1) * 2654435761u ^ seed * 40503u;
    x ^= x >> 13;
    return static_cast<uint8_t>(x * 0x5bd1e995u >> 24);
}

inline void Fill(uint8_t* p, size_t n, uint32_t seed) {
    for (size_t i = 0; i < n; ++i)
        p[i] = PatternByte(seed, uint32_t(i));
}

inline std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

using testsupport::TempDir;

} // namespace imgtk_test
