// Where the samples of a calibration scan lie in the lines read into a work
// area. The chip delivers a colour line either pixel-interleaved (red,
// green, blue of each pixel together) or as three single-colour runs, and a
// gray line as one run; samples are one byte, or two bytes high first
// holding a 14-bit value shifted left by 2. The calibration steps look at
// the lines in two ways: by column and colour (the ADC steps) and by sample
// index along the line (the black-level and shading steps).
#pragma once

#include <algorithm>
#include <cstdint>

namespace chipdrv {

class CalibLines {
public:
    enum class Layout { Interleaved, Runs, Gray };

    CalibLines(uint8_t* area, uint32_t bytesPerLine, Layout layout, bool wide, int grayChannel)
        : m_pArea(area), m_nBPL(bytesPerLine), m_Layout(layout), m_nSize(wide ? 2 : 1),
          m_nGray(grayChannel) {}

    bool Wide() const { return m_nSize == 2; }
    uint32_t BytesPerLine() const { return m_nBPL; }
    // The largest sample value and the histogram bins it needs.
    uint32_t MaxValue() const { return Wide() ? 16383u : 255u; }
    uint32_t Bins() const { return MaxValue() + 1; }

    uint32_t At(uint32_t line, uint32_t offset) const {
        const uint8_t* p = m_pArea + static_cast<size_t>(line) * m_nBPL + offset;
        return Wide() ? static_cast<uint32_t>((p[0] << 8) | p[1]) >> 2 : p[0];
    }
    // Writes an 8-bit value over a one-byte sample.
    void Put(uint32_t line, uint32_t offset, uint32_t value) {
        m_pArea[static_cast<size_t>(line) * m_nBPL + offset] = static_cast<uint8_t>(value);
    }

    // --- by column and colour ----------------------------------------------
    // Byte offset of colour `c` of column `x` in a line; a gray line gives
    // its one sample for every colour.
    uint32_t ColumnOffset(int c, uint32_t x) const {
        switch (m_Layout) {
        case Layout::Interleaved:
            return 3 * m_nSize * x + m_nSize * static_cast<uint32_t>(c);
        case Layout::Runs:
            return static_cast<uint32_t>(c) * (m_nBPL / 3) + m_nSize * x;
        case Layout::Gray:
            break;
        }
        return m_nSize * x;
    }
    // Columns whose three samples lie inside the line.
    uint32_t FittingColumns() const {
        switch (m_Layout) {
        case Layout::Interleaved:
            return m_nBPL / (3 * m_nSize);
        case Layout::Runs:
            return m_nBPL / 3 / m_nSize;
        case Layout::Gray:
            break;
        }
        return m_nBPL / m_nSize;
    }
    uint32_t Columns(uint32_t pixels) const { return std::min(pixels, FittingColumns()); }

    // --- by sample index ------------------------------------------------------
    struct Sample {
        int channel;
        uint32_t pixel;
        uint32_t offset; // byte offset in the line
    };
    uint32_t SampleCount() const { return m_nBPL / m_nSize; }
    Sample SampleAt(uint32_t w) const {
        switch (m_Layout) {
        case Layout::Interleaved:
            return {static_cast<int>(w % 3), w / 3, w * m_nSize};
        case Layout::Runs:
            return {static_cast<int>(w % 3), w / 3, (w % 3) * (m_nBPL / 3) + m_nSize * (w / 3)};
        case Layout::Gray:
            break;
        }
        return {m_nGray, w, w * m_nSize};
    }

private:
    uint8_t* m_pArea;
    uint32_t m_nBPL;
    Layout m_Layout;
    uint32_t m_nSize;
    int m_nGray;
};

} // namespace chipdrv
