// CScalingTable: the index table that maps positions between two
// resolutions, one per direction of a CScaling.
//
// A reduction table (target below source resolution) holds, for each
// destination position i, the source index that position takes: the last
// source pixel of each group of ratio pixels. Its length is the destination
// length. An interpolation table (target not below source) holds, for each
// source position i, the destination position where it lands; the
// destination length is entry[count - 1] + 1.
//
// Positions are summed in double precision, but the step added is the
// resolution ratio first rounded to single precision: the tables (and so
// every image size the toolkit computes) depend on that rounding, e.g.
// 300 -> 90 dpi over 20 pixels keeps 2, 6, 9, 12, 16, 19.
//
// Reset allocates count + 1 zero-filled entries; the entry after the last
// one written stays 0.
#pragma once

#include "scankit/export.h"

#include <cstdint>
#include <memory>

namespace imgtk {

class SCANKIT_API CScalingTable {
public:
    CScalingTable();
    ~CScalingTable();
    // Copies are deep: every copy owns its entries.
    CScalingTable(const CScalingTable& other);
    CScalingTable& operator=(const CScalingTable& other);

    // Builds a reduction table if dstRes < srcRes, else an interpolation
    // table, over count source positions. Returns the destination length;
    // 0 (no entries) for a resolution of 0, a count below 1, a table whose
    // destination would not fit 32 bits, or an allocation failure.
    int32_t Reset(uint16_t srcRes, uint16_t dstRes, int32_t count);

    // Entry i. An index outside the allocated entries refers to a spare
    // entry that reads 0 (writes to it are discarded at the next access).
    int32_t& operator[](int32_t i);
    int32_t operator[](int32_t i) const;
    // The entries (GetSize() of them), null before a successful Reset.
    const int32_t* Data() const { return m_pEntries.get(); }
    // Entries allocated (count + 1 after a successful Reset, else 0).
    int32_t GetSize() const { return m_nSize; }
    // Entries written by the last Reset (reduction: destination length;
    // interpolation: source count).
    int32_t GetUsed() const { return m_nUsed; }

    // Keep-mask: clears n bytes of mask and marks with 1 which of `count`
    // consecutive elements, beginning `start` elements from the front (or
    // from the back with fromEnd), a reduction from srcRes to dstRes keeps.
    // Returns the number kept. Marks that would fall outside the n bytes are
    // not written.
    static int32_t GetScalingBit(uint8_t* mask, int16_t srcRes, int16_t dstRes, int16_t n,
                                 int16_t start, int16_t count, int fromEnd);

protected:
    int32_t ResetReduce(uint16_t srcRes, uint16_t dstRes, int32_t count);
    int32_t ResetInterpolate(uint16_t srcRes, uint16_t dstRes, int32_t count);
    int AllocBuffer(int32_t count);
    void FreeBuffer();

private:
    std::unique_ptr<int32_t[]> m_pEntries;
    int32_t m_nSize = 0;
    int32_t m_nUsed = 0;
    int32_t m_nSpare = 0;
};

} // namespace imgtk
