/*
 * Computes a count-weighted mean level over part of the histogram.
 */
#include "iq/LevelHistogram.h"

#include <algorithm>

namespace iq {

double LevelHistogram::RangeMean(int32_t lo, int32_t hi) const {
    lo = std::max(lo, 0);
    hi = std::min(hi, 255);
    if (lo > hi)
        return 0.0;
    // 64 bits wide, since level times count can exceed 32 bits.
    uint64_t sum = 0, n = 0;
    for (int32_t k = lo; k <= hi; ++k) {
        sum += uint64_t(k) * m_count[size_t(k)];
        n += m_count[size_t(k)];
    }
    return n ? double(sum) / double(n) : 0.0;
}

} // namespace iq
