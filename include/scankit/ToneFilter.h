// CToneFilter: a 256-entry lookup table applied per byte to one colour
// channel (or every byte) of the incoming lines, in place.
//
// Channels: -1 nothing (switched off), 0 every byte of the line, 1 red
// (byte 2 of each pixel), 2 green (byte 1), 3 blue (byte 0). For gray
// (depth 8) lines the channel is ignored apart from -1.
//
// Tables compose by appending: after Append(next) the table applies its own
// mapping first and next second. Tone files hold the 256 table bytes, entry
// 0 first, nothing else.
#pragma once

#include "scankit/LineFilter.h"
#include "scankit/export.h"

#include <cstdint>
#include <memory>

namespace platform {
class File;
}

namespace imgtk {

class CPairLut;

constexpr int kToneTableSize = 256;

class SCANKIT_API CToneFilter : public CLineFilter {
public:
    CToneFilter();
    virtual ~CToneFilter();
    // Copies channel, table and format; the speed-up cache is not shared.
    CToneFilter(const CToneFilter& other);
    CToneFilter& operator=(const CToneFilter& other);

    void SetChannel(int16_t channel) { m_nChannel = channel; }
    int16_t GetChannel() const { return m_nChannel; }
    // Copy 256 bytes in or out; a null pointer copies nothing.
    void SetTable(const uint8_t* table);
    void GetTable(uint8_t* table) const;
    uint8_t* GetTable() { return m_Table; }
    const uint8_t* GetTable() const { return m_Table; }
    uint8_t& operator[](uint8_t i) { return m_Table[i]; }

    void ResetTable() { CalcDefault(m_Table); }
    void InvertTable() { CalcInvert(m_Table); }
    void ThresholdTable(uint8_t level) { CalcThreshold(m_Table, level); }

    // table[i] = i.
    static void CalcDefault(uint8_t* table);
    // Reverses the order of the entries: t(i) becomes t(255 - i).
    static void CalcInvert(uint8_t* table);
    // table[i] = 255 for i >= level, else 0.
    static void CalcThreshold(uint8_t* table, uint8_t level);

    // table[i] = next[table[i]]: own table first, next second.
    void Append(const CToneFilter& next) { Append(next.m_Table); }
    void Append(const uint8_t* next);

    // Reads a tone file of 256 bytes. Returns the bytes read; the table is
    // replaced only when all 256 were there (a short or missing file leaves
    // it as it was). Bytes beyond the 256th are not read.
    uint32_t Read(platform::File& file);
    // Writes the 256 table bytes.
    void Write(platform::File& file) const;

    // Nonzero when the table is the identity.
    virtual int IsDefault();

    // Refuses (0) depth 1, 4 or 8 images that are not gray, and images
    // without a header; otherwise records the format and returns 1.
    int Reset(CDib* dib);
    // 1 when there is nothing to do (channel -1, or IsDefault()) and after
    // converting depths 8, 24 and 32; 0 for other depths, and for 24 and 32
    // with a channel outside -1 to 3.
    int Convert(uint8_t* lines, int32_t nLines);

protected:
    int ConvertGray8(uint8_t* lines, int32_t nLines);
    int Convert24(uint8_t* lines, int32_t nLines);
    int Convert32(uint8_t* lines, int32_t nLines);

    int16_t m_nChannel = 0;
    uint8_t m_Table[kToneTableSize];

private:
    int ConvertPixels(uint8_t* lines, int32_t nLines, int bytesPerPixel);
    // Maps every byte of each line's first `bytes` bytes.
    void MapLines(uint8_t* lines, int32_t nLines, int32_t stride, size_t bytes);

    // Pair table for large blocks, built on first use.
    std::unique_ptr<CPairLut> m_pPairLut;
};

} // namespace imgtk
