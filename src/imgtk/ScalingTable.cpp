/*
 * Works out which samples survive, or where they land, when a line of count samples goes from one
 * resolution to another. Reset sizes the table and then fills it in one of two ways: a reduction
 * stores the source indices to keep, an interpolation stores a destination position for each
 * source sample. GetScalingBit delivers a reduction as a byte mask instead and leaves the table
 * alone. Both reductions use the same walk, so equal ratios and counts keep the same samples.
 */
#include "scankit/ScalingTable.h"

#include <climits>
#include <cstring>
#include <new>

namespace imgtk {

namespace {

// The cast truncates toward zero, so this rounds to nearest only for x not below -0.5.
int32_t Nearest(double x) {
    return static_cast<int32_t>(x + 0.5);
}

// The reduction walk: calls keep(k) for each source index k of `count`
// that a reduction by `ratio` keeps, in increasing order, at most `limit`
// times. The running position is a double, the step the ratio rounded to
// single precision; the start value uses the double ratio.
template <typename Keep> int32_t WalkReduce(double ratio, int32_t count, int32_t limit, Keep keep) {
    const double step = static_cast<float>(ratio);
    // For 300 to 200 with count 6 the ratio is 1.5: positions 0.5, 2.0, 3.5 and 5.0 keep indices
    // 1, 2, 4 and 5; 6.5 rounds to 7, past the last index 5, and ends the walk.
    double pos = ratio - 1.0;
    int32_t kept = 0;
    while (kept < limit && Nearest(pos) <= count - 1) {
        keep(Nearest(pos));
        ++kept;
        pos += step;
    }
    return kept;
}

} // namespace

CScalingTable::CScalingTable() = default;

CScalingTable::~CScalingTable() {
    FreeBuffer();
}

CScalingTable::CScalingTable(const CScalingTable& other) {
    *this = other;
}

CScalingTable& CScalingTable::operator=(const CScalingTable& other) {
    if (this == &other)
        return *this;
    FreeBuffer();
    // AllocBuffer adds one entry to its argument, hence m_nSize - 1. If it fails, this table stays
    // empty.
    if (other.m_pEntries && AllocBuffer(other.m_nSize - 1)) {
        std::memcpy(m_pEntries.get(), other.m_pEntries.get(), sizeof(int32_t) * other.m_nSize);
        m_nUsed = other.m_nUsed;
    }
    return *this;
}

int CScalingTable::AllocBuffer(int32_t count) {
    FreeBuffer();
    // INT32_MAX is refused because the extra entry would not fit the 32-bit m_nSize.
    if (count < 0 || count >= INT32_MAX)
        return 0;
    const size_t n = static_cast<size_t>(count) + 1;
    m_pEntries.reset(new (std::nothrow) int32_t[n]);
    if (!m_pEntries)
        return 0;
    std::memset(m_pEntries.get(), 0, sizeof(int32_t) * n);
    m_nSize = static_cast<int32_t>(n);
    return 1;
}

void CScalingTable::FreeBuffer() {
    m_pEntries.reset();
    m_nSize = 0;
    m_nUsed = 0;
}

int32_t& CScalingTable::operator[](int32_t i) {
    if (i >= 0 && i < m_nSize)
        return m_pEntries[i];
    // Clearing the spare on each out-of-range access keeps a stray write from showing up in a
    // later out-of-range read.
    m_nSpare = 0;
    return m_nSpare;
}

int32_t CScalingTable::operator[](int32_t i) const {
    return i >= 0 && i < m_nSize ? m_pEntries[i] : 0;
}

int32_t CScalingTable::Reset(uint16_t srcRes, uint16_t dstRes, int32_t count) {
    // An interpolation whose destination cannot be a 32-bit length is
    // refused before its entries are allocated.
    if (srcRes != 0 && dstRes >= srcRes && count > 0 &&
        double(static_cast<float>(double(dstRes) / srcRes)) * count + 1.0 >= double(INT32_MAX)) {
        FreeBuffer();
        return 0;
    }
    // This runs before the arguments are checked, so a zero resolution or a count below 1 still
    // replaces the old entries with zeros.
    if (!AllocBuffer(count < 0 ? 0 : count))
        return 0;
    if (srcRes == 0 || dstRes == 0 || count < 1)
        return 0;
    return dstRes < srcRes ? ResetReduce(srcRes, dstRes, count)
                           : ResetInterpolate(srcRes, dstRes, count);
}

int32_t CScalingTable::ResetReduce(uint16_t srcRes, uint16_t dstRes, int32_t count) {
    if (srcRes == 0 || dstRes == 0 || count < 1 || m_nSize < count + 1)
        return 0;
    const double ratio = srcRes == dstRes ? 1.0 : double(srcRes) / double(dstRes);
    int32_t* e = m_pEntries.get();
    // With count as the limit, e cannot run past the entries checked for above.
    m_nUsed = WalkReduce(ratio, count, count, [&](int32_t k) { *e++ = k; });
    return m_nUsed;
}

int32_t CScalingTable::ResetInterpolate(uint16_t srcRes, uint16_t dstRes, int32_t count) {
    if (srcRes == 0 || dstRes == 0 || count < 1 || m_nSize < count + 1)
        return 0;
    const double step = static_cast<float>(double(dstRes) / double(srcRes));
    // The last entry must stay a 32-bit position (with one to spare for the
    // destination length).
    if (step * double(count) + 1.0 >= double(INT32_MAX))
        return 0;
    double sum = 0.0;
    // For 200 to 300 with count 4 the step is 1.5: sums 0, 1.5, 3 and 4.5 store 0, 2, 3 and 5, and
    // the returned destination length is 6.
    for (int32_t i = 0; i < count; ++i) {
        m_pEntries[i] = Nearest(sum);
        sum += step;
    }
    m_nUsed = count;
    return m_pEntries[count - 1] + 1;
}

int32_t CScalingTable::GetScalingBit(uint8_t* mask, int16_t srcRes, int16_t dstRes, int16_t n,
                                     int16_t start, int16_t count, int fromEnd) {
    if (mask == nullptr || n <= 0)
        return 0;
    std::memset(mask, 0, static_cast<size_t>(n));
    if (count <= 0)
        return 0;
    auto mark = [&](int32_t idx) {
        // Indices outside the mask are dropped, but the returned count still includes them.
        if (idx >= 0 && idx < n)
            mask[idx] = 1;
    };
    if (dstRes >= srcRes) {
        const int32_t first = fromEnd ? n - start - count : start;
        for (int32_t i = 0; i < count; ++i)
            mark(first + i);
        return count;
    }
    if (dstRes <= 0)
        return 0;
    const double ratio = double(srcRes) / double(dstRes);
    // Counting from the end mirrors each index: with n 10, start 0 and kept indices 1, 2, 4 and 5,
    // bytes 8, 7, 5 and 4 are set.
    return WalkReduce(ratio, count, count,
                      [&](int32_t k) { mark(fromEnd ? n - start - k - 1 : start + k); });
}

} // namespace imgtk
