// CColorCalibrate: colour correction of 24-bit lines by one tone table per
// channel followed by an optional 3 x 3 matrix.
//
// Four tone filters: 0 (every byte), 1 red, 2 green, 3 blue; Convert applies
// 1, 2 and 3, then the matrix (unless it is missing or exactly the identity):
//   R' = m0 R + m1 G + m2 B,  G' = m3 R + m4 G + m5 B,  B' = m6 R + m7 G + m8 B
// with R, G, B bytes 2, 1, 0 of a pixel, in double precision, truncated and
// limited to 0 ... 255.
//
// Calibration file (raw bytes): red, green and blue tables of 256 bytes,
// one flag byte (1: a matrix follows), then the 9 matrix entries as
// little-endian IEEE doubles: 769 bytes without a matrix, 841 with.
//
// Point table (text, at most 4096 bytes): the number of points n (1 ... 25)
// on the first line, then n lines "x yRed yGreen yBlue" of the measured
// response y to level x. The tables walk the points piecewise linearly from
// (0, 0).
#pragma once

#include "scankit/LineFilter.h"
#include "scankit/ToneFilter.h"
#include "scankit/export.h"

#include <cstdint>
#include <memory>

namespace platform {
class File;
}

namespace imgtk {

class SCANKIT_API CColorCalibrate : public CLineFilter {
public:
    static constexpr int kMatrixSize = 9;
    static constexpr int kTables = 4;
    // Bytes of a calibration file without and with the matrix.
    static constexpr int32_t kFileBytesNoMatrix = 3 * kToneTableSize + 1;
    static constexpr int32_t kFileBytesMatrix = kFileBytesNoMatrix + kMatrixSize * 8;
    // Limits of a point table.
    static constexpr int32_t kMaxPointTableBytes = 4096;
    static constexpr int32_t kMaxPoints = 25;

    CColorCalibrate();
    ~CColorCalibrate();
    // Copies are deep: each copy owns its matrix.
    CColorCalibrate(const CColorCalibrate& other);
    CColorCalibrate& operator=(const CColorCalibrate& other);

    // 256 bytes into or out of tone filter index (0 ... 3); other indices
    // and null pointers copy nothing.
    void SetGammaTable(const uint8_t* table, int16_t index);
    void GetTable(uint8_t* table, int16_t index) const;
    // That filter's table; null for an index outside 0 ... 3.
    uint8_t* GetGamma(int16_t index);
    // values[k] = table k at level, k = 0 ... 3 (nothing outside 0 ... 255).
    void GetValue(uint8_t* values, int16_t level) const;
    CToneFilter& GetToneFilter(int index) { return m_Tone[index & 3]; }

    // Creates the matrix if missing and copies the 9 values (row by row).
    void SetMatrix(const double* m);
    // The matrix, or null when there is none.
    double* GetMatrix() { return m_pMatrix.get(); }
    const double* GetMatrix() const { return m_pMatrix.get(); }

    // Calibration file. Read returns 0 and changes nothing for a file shorter
    // than its flag says, or when the matrix cannot be allocated; a flag of
    // 0 keeps any existing matrix. Write returns 0 when the file refuses
    // bytes.
    int Read(platform::File& file);
    int Write(platform::File& file);
    // Point table: red table to filter 1, green to filters 2 and 0, blue to
    // filter 3. 0 and nothing changed for a table that is not well formed
    // (count outside 1 ... 25, fewer lines than the count, text that is not
    // a number, consecutive points of equal response on a segment used).
    int ReadData(platform::File& file);

    // Records the format (borrowed) and resets tone filters 1, 2, 3 with it.
    // 0 when dib is null or has no header.
    int Reset(CDib* dib);
    // 24-bit lines only (0 otherwise, unchanged); returns 1.
    int Convert(uint8_t* lines, int32_t nLines);

    // True when m is exactly the identity.
    static bool IsIdentity(const double* m);

protected:
    int AllocBuffer();
    void FreeBuffer();

private:
    std::unique_ptr<double[]> m_pMatrix;
    CToneFilter m_Tone[kTables];
};

} // namespace imgtk
