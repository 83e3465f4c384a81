// A histogram of 8-bit sample levels and the mean level inside a range of
// it: the noise and flare measurements take the level of one kind of
// sample (dark, bright, a gray patch) out of a window that also holds
// others.
#pragma once

#include <array>
#include <cstdint>

namespace iq {

class LevelHistogram {
public:
    void Clear() { m_count.fill(0); }
    void Add(uint8_t level) { ++m_count[level]; }
    // Mean of the samples with levels lo..hi (clipped to 0..255); 0 when
    // lo > hi or no sample lies in the range.
    double RangeMean(int32_t lo, int32_t hi) const;

private:
    std::array<uint32_t, 256> m_count{};
};

} // namespace iq
