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
#include <random>
#include <string>
#include <vector>

namespace imgtk_test {

using imgtk::CDib;
using imgtk::RGBQUAD;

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

// Random bytes of a fixed seed.
inline std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

// A 300 dpi image of the depth and size with one block of lines holding
// the whole image, filled with the pattern of `seed`.
inline CDib MakeImage(uint16_t nBit, int32_t w, int32_t h, uint32_t seed,
                      const RGBQUAD* palette = nullptr) {
    CDib dib;
    EXPECT_EQ(1, dib.NewPixelBmp(nBit, h, w, 300, 300, palette));
    EXPECT_EQ(1, dib.AllocBuffer(h));
    Fill(dib.GetImgBuf(), size_t(dib.GetBufSize()), seed);
    return dib;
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
