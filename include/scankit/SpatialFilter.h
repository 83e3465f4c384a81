// CSpatialFilter: a 3 x 3 convolution of gray (8-bit) or colour (24-bit)
// lines, in place, block after block.
//
// sum = sum of m[r][c] x neighbour over the window (per channel byte for
// 24-bit lines). With a divisor below 2 the value is sum limited to
// 0 ... 255; otherwise (sum + divisor / 2) / divisor, truncated toward
// zero, keeping its low 8 bits. Outside the image the window repeats the
// edge pixel (left, right, top and bottom).
//
// Block boundaries: output line j of the image needs input line j + 1,
// which for the last line of a block arrives only with the next block.
// Filtering each block on its own would put a seam at every block
// boundary, so the filter holds the last line of each block back and
// delivers it at the start of the next block's output: a block's output
// lines stand at the start of its buffer, GetLinesOut() of them (one less
// than the input for the first block of an image, as many as the input
// after that). The held last line of the image comes with a final
// Convert(lines, 0), into a buffer with room for one line. The lines
// delivered are therefore exactly those of the whole image filtered at
// once, in order, whatever the cut into blocks. Mask 0 ("None") changes
// nothing and holds nothing back.
#pragma once

#include "scankit/Dib.h"
#include "scankit/LineFilter.h"
#include "scankit/export.h"

#include <cstdint>
#include <memory>

namespace imgtk {

class SCANKIT_API CSpatialFilter : public CLineFilter {
public:
    static const short MaskCount;
    // The six names, each ended by a zero byte, then an empty name (48 bytes).
    static const char MaskNames[48];
    // The six masks one after the other: side n, divisor, n x n
    // coefficients row by row.
    static const int32_t MaskData[];
    static constexpr int16_t kMaxSide = 8;

    CSpatialFilter();
    ~CSpatialFilter();
    // Copies own their work lines and continue from the same position.
    CSpatialFilter(const CSpatialFilter& other);
    CSpatialFilter& operator=(const CSpatialFilter& other);

    static int16_t EnumMasks(char* names);
    static int16_t GetMaskID(const char* name);
    // name must hold 16 bytes.
    static int GetMaskName(int16_t id, char* name);
    // IDs 0 to 5: sets n and the divisor, copies n x n coefficients (64
    // values of room), returns 1; other IDs (also 6) return 0.
    static int LoadMask(int16_t id, int32_t* coefficients, int16_t* n, int32_t* divisor);
    static int LoadMask(const char* name, int32_t* coefficients, int16_t* n, int32_t* divisor);
    static int16_t GetUserdefID() { return 6; }

    int SetMask(int16_t id);
    int SetMask(const char* name);
    // User mask (ID 6): side n (1 to 8), divisor and n x n coefficients.
    // The window uses the first nine coefficients (missing ones count 0).
    // Returns 0 and keeps the current mask for a null pointer or a side
    // outside 1..8.
    int SetMask(const int32_t* coefficients, int16_t n, int32_t divisor);
    int16_t GetMaskID() const { return m_nID; }
    int GetMaskName(char* name) const;
    // Copies the n x n coefficients and the divisor if both pointers are
    // not null; returns n.
    int16_t GetMask(int32_t* coefficients, int32_t* divisor) const;

    // Refuses (0) depth codes 1 and 4, and 8 unless the image is gray.
    int Reset(CDib* dib);
    // Mask 0: returns 1, lines unchanged. Codes 8 and 24: filters and
    // returns the stride. Other codes: 0, lines unchanged. nLines 0 delivers
    // the held line, if any.
    int32_t Convert(unsigned char* lines, int32_t nLines);
    // Finished lines the last Convert left at the start of its buffer.
    int32_t GetLinesOut() const { return m_nLinesOut; }

protected:
    int32_t ProcessScanFilter(unsigned char* lines, int32_t nLines);
    int32_t ConvertGray8(unsigned char* lines, int32_t nLines) {
        return ProcessScanFilter(lines, nLines);
    }
    int32_t Convert24(unsigned char* lines, int32_t nLines) {
        return ProcessScanFilter(lines, nLines);
    }
    int AllocBuffer(int32_t bytes);
    void FreeBuffer();

private:
    void FilterLine(uint8_t* out, const uint8_t* above, const uint8_t* centre,
                    const uint8_t* below) const;
    uint8_t* SavedLine(int32_t slot) const;
    void DeliverHeldLine(unsigned char* lines);

    int16_t m_nID = 0;
    int16_t m_nSide = 0;
    int32_t m_nDivisor = 0;
    int32_t m_Coef[64] = {};
    int32_t m_nProcessed = 0;
    int32_t m_nRing = 0; // slot of the next input line
    int32_t m_nLinesOut = 0;
    // Three saved input lines, line j in slot j mod 3.
    std::unique_ptr<uint8_t[]> m_pWork;
    int32_t m_nWorkBytes = 0;
    uint16_t m_nBit = 0;
    int32_t m_nStride = 0;
    int32_t m_nBytes = 0;
};

} // namespace imgtk
