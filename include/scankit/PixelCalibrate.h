// CPixelCalibrate: flat-field correction of scanned lines in software.
//
// Every pixel column is corrected against its own black and white reference:
// the measured black m and white w of the column are mapped to the target
// black K and white W, t = K + (W - K) (v - m) / (w - m) (integer division
// truncating toward zero, limited to 0 ... 255; K for a column with m = w).
// In black-only mode the white reference is ignored (w = W); then the
// correction comes from 100 precomputed tables, one per black level, which
// is why black reference bytes are limited to 99 wherever they enter.
//
// The references are two 24-bit lines in a 2-line CDib: buffer line 0 the
// black, line 1 the white reference, at the reference's resolution. They
// are saved as a small bitmap file (black reference as the bottom row).
// An image at a lower resolution than the reference uses a reduction table
// over the reference columns: image column c uses reference column
// table[startColumn + c].
//
// Gray lines use one reference channel: 0 the mean of the three, 1 red,
// 2 green, 3 blue (black-only tables: 0 green).
#pragma once

#include "scankit/Dib.h"
#include "scankit/LineFilter.h"
#include "scankit/ScalingTable.h"
#include "scankit/export.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace platform {
class File;
}

namespace imgtk {

class SCANKIT_API CPixelCalibrate : public CLineFilter {
public:
    // Black levels with a precomputed black-only table, and the largest
    // black reference byte kept.
    static constexpr int kBlackLevels = 100;
    static constexpr uint8_t kMaxRefBlack = kBlackLevels - 1;
    static constexpr int32_t kLookupBytes = kBlackLevels * 3 * 256;

    // Indices of the target levels (SetRefBW order, black last).
    enum Target { kGray = 0, kRed = 1, kGreen = 2, kBlue = 3, kBlack = 4 };

    CPixelCalibrate();
    ~CPixelCalibrate();
    // The lookup pointers point into the object's own block: not copyable.
    CPixelCalibrate(const CPixelCalibrate&) = delete;
    CPixelCalibrate& operator=(const CPixelCalibrate&) = delete;

    // Target black and the four target whites (gray, red, green, blue; a
    // null pointer keeps them). Only the low byte of each is used.
    void SetRefBW(int16_t black, const int16_t* whites);
    int16_t GetRefLevel(Target which) const { return m_nRefLevel[which]; }

    // Reference from two stride-aligned 24-bit lines of width pixels, black
    // first: the black line's bytes are limited to 99 in the caller's buffer
    // and both lines copied. 0 (state unchanged) for a null buffer, a width
    // below 1 or a failed allocation.
    int SetBlackWhite(uint8_t* lines, int32_t width, uint16_t dpi);
    // Reads a reference file. 0, keeping the previous state, for anything
    // but a complete 24-bit bitmap of 2 lines and at least 1 pixel.
    int Read(platform::File& file);
    // Writes the reference file; 0 without a reference or when the file
    // refuses the bytes.
    int Write(platform::File& file);

    // Prepares the correction of image (borrowed). 0, and the filter passes
    // lines through until the next successful Reset, when: there is no
    // reference; the image has no header or a depth other than 8 and 24;
    // the reference resolution is below the image's; or the image columns
    // startColumn ... startColumn + width - 1 are not all covered by the
    // reference.
    int Reset(CDib* image, int16_t startColumn, int16_t grayChannel, int blackOnly);
    // Builds the 100 black-only tables; 0 without the lookup block.
    int CalcTable();
    // Kept for the filter interface: does nothing, returns 1.
    int Append(uint8_t* lines, int16_t n);
    // 1 without change when there is no reference or no image; converts
    // depths 8 and 24 and returns 1; 0 (unchanged) for other depths.
    int Convert(uint8_t* lines, int32_t nLines);

    int HasReference() const { return !m_bNoReference; }
    int IsBlackOnly() const { return m_bBlackOnly; }
    const CDib& GetReference() const { return m_RefDib; }
    int16_t GetStartColumn() const { return m_nStartColumn; }
    int16_t GetGrayChannel() const { return m_nGrayChannel; }
    // Reference column that image column c uses (-1 outside the table).
    int32_t RefColumnOf(int32_t c) const;
    // Black-only table of a level (0 ... 99) for a channel (0 red, 1 green,
    // 2 blue); null without the lookup block.
    const uint8_t* GetBlackTable(int level, int channel) const;
    // Off: every byte through its column's 256-entry table, the path the
    // fixed-point one (on by default; vectorised where the processor has
    // it) is compared with. Both give the same bytes.
    void UseFastPath(bool on) {
        m_bUseFast = on;
        m_bMapValid = false;
    }

protected:
    int ConvertGray8(uint8_t* lines, int32_t nLines);
    int Convert24(uint8_t* lines, int32_t nLines);
    int AllocBuffer();
    void FreeBuffer();

private:
    // Correction parameters of one byte column.
    struct Column {
        int32_t black;       // measured black m (or the black-only level)
        int32_t white;       // measured white w
        int32_t targetWhite; // W
    };
    int TakeReference(CDib&& ref);
    void LimitBlack(uint8_t* blackLine, int32_t bytes) const;
    // Reference column of image column c, -1 when outside.
    int32_t RefColumn(int32_t c) const;
    Column ColumnOf(int32_t byteColumn, int bytesPerPixel) const;
    void MapTable(const Column& col, uint8_t* table) const;
    // Fixed-point form of byte column i, or an exception keeping table.
    void FitColumn(int32_t i, const Column& col, const uint8_t* table);
    int Prepare();
    int ConvertLines(uint8_t* lines, int32_t nLines, int bytesPerPixel);

    CDib* m_pImage = nullptr;
    int16_t m_nStartColumn = 0;
    int16_t m_nGrayChannel = 0;
    int32_t m_bNoReference = 1;
    int32_t m_bBlackOnly = 0;
    int16_t m_nRefLevel[5] = {255, 255, 255, 255, 0};
    CDib m_RefDib;
    CScalingTable m_ColTable;
    int32_t m_nTableLen = 0;
    std::unique_ptr<uint8_t[]> m_pLookup;
    uint8_t* m_pRedTable[kBlackLevels] = {};
    uint8_t* m_pGreenTable[kBlackLevels] = {};
    uint8_t* m_pBlueTable[kBlackLevels] = {};

    // Per byte column a 256-entry table: the whole correction as one lookup
    // per byte. Rebuilt when the reference, the targets or the image format
    // change.
    std::unique_ptr<uint8_t[]> m_pColumnMap;
    size_t m_nColumnMapBytes = 0;
    int32_t m_nMappedBytes = 0; // byte columns covered by the map
    int32_t m_nMapWidth = -1;   // image width and depth the map was built for
    uint16_t m_nMapBits = 0;
    bool m_bMapValid = false;

    // The fixed-point form per byte column (black, gain as integer and
    // 16-bit fraction), and the columns it does not fit with their tables.
    bool m_bUseFast = true;
    bool m_bFastReady = false;
    std::vector<uint16_t> m_FastBlack, m_FastGainInt, m_FastGainFrac;
    std::vector<int32_t> m_ExceptCols;
    std::vector<uint8_t> m_ExceptTables;
};

} // namespace imgtk
