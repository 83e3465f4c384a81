/*
 * Corrects 24-bit lines in place with one tone table per colour, followed by an optional 3 by 3
 * matrix. The tables and the matrix come from the setters or a binary calibration file; a text
 * table of measured points supplies tables only. Both readers check their whole input before they
 * change a member, so a failed read keeps the former calibration. Reset binds the image and
 * prepares the three colour tables, and has to succeed before Convert is called.
 */
#include "scankit/ColorCalibrate.h"

#include "platform/File.h"
#include "platform/Number.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

namespace imgtk {

namespace {

constexpr int kRedFilter = 1;
constexpr int kGreenFilter = 2;
constexpr int kBlueFilter = 3;
constexpr int kAllFilter = 0;
constexpr uint8_t kMatrixFollows = 1;

// Reads up to `count` bytes, across short reads; returns the bytes read.
size_t ReadFully(platform::File& file, uint8_t* buf, size_t count) {
    size_t got = 0;
    while (got < count) {
        const size_t n = file.Read(buf + got, count - got);
        // A read of 0 bytes ends the loop, be it the end of the file or an error; callers judge by
        // the total.
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

// Assembles the value from its highest byte down, so the file's little-endian layout is read alike
// on any host. memcpy moves the bits into the double without breaking the aliasing rules.
double LoadLeDouble(const uint8_t* p) {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | p[i];
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

void StoreLeDouble(double d, uint8_t* p) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    for (int i = 0; i < 8; ++i, bits >>= 8)
        p[i] = static_cast<uint8_t>(bits);
}

// A matrix product limited to a byte: NaN and everything below 0 give 0.
inline uint8_t ToByte(double x) {
    if (!(x > 0.0))
        return 0;
    if (x >= 255.0)
        return 255;
    // The fraction is cut off, not rounded: 127.9 gives 127.
    return static_cast<uint8_t>(static_cast<int32_t>(x));
}

struct Point {
    double x;
    double y[3]; // red, green, blue
};

// A strict reader of the point table's text: numbers are decimal (sign,
// digits, optional fraction), separated by blanks, lines end in CR LF (a
// bare LF is accepted, and the last line may end with the text).
class PointText {
public:
    PointText(const char* text, size_t size) : m_p(text), m_end(text + size) {}

    void SkipBlanks() {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\t'))
            ++m_p;
    }
    bool LineEnd() {
        SkipBlanks();
        if (m_p == m_end)
            return true;
        // A CR is consumed before the LF is looked for, so a CR followed by anything but LF, other
        // than nothing at all, counts as a bad line.
        if (*m_p == '\r')
            ++m_p;
        if (m_p < m_end && *m_p == '\n') {
            ++m_p;
            return true;
        }
        return false;
    }
    std::optional<double> Number() {
        SkipBlanks();
        // The grammar is checked here (no exponent, hex, inf or nan); the
        // value comes from the one locale-independent, correctly rounded
        // reader, so "5.625" is exactly 5.625.
        const char* const start = m_p;
        if (m_p < m_end && (*m_p == '+' || *m_p == '-'))
            ++m_p;
        int digits = 0;
        while (m_p < m_end && *m_p >= '0' && *m_p <= '9') {
            // Levels are bytes; nine digits are more than any table needs.
            if (++digits > 9)
                return std::nullopt;
            ++m_p;
        }
        if (m_p < m_end && *m_p == '.') {
            ++m_p;
            while (m_p < m_end && *m_p >= '0' && *m_p <= '9') {
                // Fraction digits do not count towards the limit of nine. They are counted only so
                // that a lone sign or point is refused while ".5" passes the check.
                ++digits;
                ++m_p;
            }
        }
        double value = 0.0;
        if (digits == 0 ||
            platform::ParseDouble(std::string_view(start, size_t(m_p - start)), value) == 0)
            return std::nullopt;
        return value;
    }
    bool AtEnd() {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\r' || *m_p == '\n'))
            ++m_p;
        return m_p == m_end;
    }

private:
    const char* m_p;
    const char* m_end;
};

std::optional<std::vector<Point>> ParsePoints(const char* text, size_t size) {
    PointText in(text, size);
    const std::optional<double> count = in.Number();
    // The range is tested before the cast, which keeps the cast defined and bounds the allocation
    // below. A fractional count such as 2.5 differs from its integer part and is refused.
    if (!count || *count < 1 || *count > CColorCalibrate::kMaxPoints ||
        *count != static_cast<int>(*count) || !in.LineEnd())
        return std::nullopt;
    std::vector<Point> points(static_cast<size_t>(*count));
    for (Point& pt : points) {
        // Each line holds the level x, then the red, green and blue responses to it.
        const auto x = in.Number();
        const auto r = in.Number();
        const auto g = in.Number();
        const auto b = in.Number();
        if (!x || !r || !g || !b || !in.LineEnd())
            return std::nullopt;
        pt = Point{*x, {*r, *g, *b}};
    }
    return points;
}

// The 256-entry table of colour c: a piecewise linear walk from (0, 0) over
// the points, giving at level j the x whose response is j on the current
// segment. Empty when a segment used has two equal responses.
std::optional<std::array<uint8_t, kToneTableSize>> WalkTable(const std::vector<Point>& pts, int c) {
    std::array<uint8_t, kToneTableSize> table{};
    double xs = 0.0, ys = 0.0;
    size_t next = 0;
    // ParsePoints refuses a count below 1, so pts[0] exists.
    double xe = pts[0].x, ye = pts[0].y[c];
    for (int j = 0; j < kToneTableSize; ++j) {
        // Moves on by at most one segment per level. After the last point the final segment is
        // extended up to level 255.
        if (xe < j && next + 1 < pts.size()) {
            xs = xe;
            ys = ye;
            ++next;
            xe = pts[next].x;
            ye = pts[next].y[c];
        }
        // Equal responses would divide by zero below. As the walk starts at (0, 0), a first point
        // with response 0 fails as well.
        if (ye == ys)
            return std::nullopt;
        // Interpolates x and adds 0.5 to round. With a single point x = 200, response 100, level
        // 50 gives 100.5, stored as 100, and level 128 gives 256.5, limited to 255.
        const double e = xs + (xe - xs) / (ye - ys) * (j - ys) + 0.5;
        // Below 0 is limited like above 255: a wrapped byte would turn the
        // darkest levels white.
        table[j] = e >= 255.0 ? 255 : (e <= 0.0 ? 0 : static_cast<uint8_t>(static_cast<int>(e)));
    }
    return table;
}

} // namespace

// Each filter's channel number equals its index, which is why the k*Filter constants can index
// m_Tone.
CColorCalibrate::CColorCalibrate() {
    for (int k = 0; k < kTables; ++k)
        m_Tone[k].SetChannel(static_cast<int16_t>(k));
}

CColorCalibrate::~CColorCalibrate() {
    FreeBuffer();
}

// The copy gets a matrix buffer of its own. If that allocation fails, the copy is left without a
// matrix.
CColorCalibrate::CColorCalibrate(const CColorCalibrate& other) : CLineFilter(other) {
    for (int k = 0; k < kTables; ++k)
        m_Tone[k] = other.m_Tone[k];
    if (other.m_pMatrix)
        SetMatrix(other.m_pMatrix.get());
}

CColorCalibrate& CColorCalibrate::operator=(const CColorCalibrate& other) {
    if (this == &other)
        return *this;
    CLineFilter::operator=(other);
    for (int k = 0; k < kTables; ++k)
        m_Tone[k] = other.m_Tone[k];
    // Without the else branch, assigning from an object that has no matrix would leave the old one
    // active.
    if (other.m_pMatrix)
        SetMatrix(other.m_pMatrix.get());
    else
        FreeBuffer();
    return *this;
}

// Leaves an identity matrix in every successful case, also when a buffer already exists. Indexes
// 0, 4 and 8 are the diagonal of the row-by-row matrix.
int CColorCalibrate::AllocBuffer() {
    if (!m_pMatrix) {
        m_pMatrix.reset(new (std::nothrow) double[kMatrixSize]);
        if (!m_pMatrix)
            return 0;
    }
    for (int i = 0; i < kMatrixSize; ++i)
        m_pMatrix[i] = i % 4 == 0 ? 1.0 : 0.0;
    return 1;
}

void CColorCalibrate::FreeBuffer() {
    m_pMatrix.reset();
}

// The comparison is exact, so a matrix that differs from identity by a rounding error is still
// applied.
bool CColorCalibrate::IsIdentity(const double* m) {
    for (int i = 0; i < kMatrixSize; ++i)
        if (m[i] != (i % 4 == 0 ? 1.0 : 0.0))
            return false;
    return true;
}

void CColorCalibrate::SetGammaTable(const uint8_t* table, int16_t index) {
    if (index >= 0 && index < kTables)
        m_Tone[index].SetTable(table);
}

void CColorCalibrate::GetTable(uint8_t* table, int16_t index) const {
    if (index >= 0 && index < kTables)
        m_Tone[index].GetTable(table);
}

uint8_t* CColorCalibrate::GetGamma(int16_t index) {
    return index >= 0 && index < kTables ? m_Tone[index].GetTable() : nullptr;
}

// values needs room for kTables bytes, one for each table including table 0.
void CColorCalibrate::GetValue(uint8_t* values, int16_t level) const {
    if (values == nullptr || level < 0 || level >= kToneTableSize)
        return;
    for (int k = 0; k < kTables; ++k)
        values[k] = m_Tone[k].GetTable()[level];
}

// Null is ignored and does not remove a matrix; FreeBuffer does that.
void CColorCalibrate::SetMatrix(const double* m) {
    if (m == nullptr)
        return;
    if (!m_pMatrix && !AllocBuffer())
        return;
    std::copy(m, m + kMatrixSize, m_pMatrix.get());
}

int CColorCalibrate::Read(platform::File& file) {
    uint8_t buf[kFileBytesMatrix];
    // Asks for the longer form at once; a shorter file is accepted if its flag byte says that no
    // matrix follows.
    const size_t got = ReadFully(file, buf, sizeof buf);
    if (got < size_t(kFileBytesNoMatrix))
        return 0;
    const bool hasMatrix = buf[3 * kToneTableSize] != 0;
    if (hasMatrix && got < size_t(kFileBytesMatrix))
        return 0;
    // Allocating before the tables are set means that a failure here changes nothing.
    if (hasMatrix && !m_pMatrix && !AllocBuffer())
        return 0;
    m_Tone[kRedFilter].SetTable(buf);
    m_Tone[kGreenFilter].SetTable(buf + kToneTableSize);
    m_Tone[kBlueFilter].SetTable(buf + 2 * kToneTableSize);
    // A file without a matrix leaves the present one in place.
    if (hasMatrix) {
        for (int i = 0; i < kMatrixSize; ++i)
            m_pMatrix[i] = LoadLeDouble(buf + kFileBytesNoMatrix + 8 * i);
    }
    return 1;
}

int CColorCalibrate::Write(platform::File& file) {
    uint8_t buf[kFileBytesMatrix];
    m_Tone[kRedFilter].GetTable(buf);
    m_Tone[kGreenFilter].GetTable(buf + kToneTableSize);
    m_Tone[kBlueFilter].GetTable(buf + 2 * kToneTableSize);
    // The flag follows the three 256-byte tables, at offset 768. Read takes any nonzero value as a
    // matrix.
    buf[3 * kToneTableSize] = m_pMatrix ? kMatrixFollows : 0;
    size_t bytes = kFileBytesNoMatrix;
    if (m_pMatrix) {
        for (int i = 0; i < kMatrixSize; ++i)
            StoreLeDouble(m_pMatrix[i], buf + kFileBytesNoMatrix + 8 * i);
        bytes = kFileBytesMatrix;
    }
    // A short write counts as failure.
    return file.Write(buf, bytes) == bytes ? 1 : 0;
}

int CColorCalibrate::ReadData(platform::File& file) {
    std::unique_ptr<char[]> text(new (std::nothrow) char[kMaxPointTableBytes]);
    if (!text)
        return 0;
    // Text beyond kMaxPointTableBytes is not read.
    const size_t got =
        ReadFully(file, reinterpret_cast<uint8_t*>(text.get()), size_t(kMaxPointTableBytes));
    const auto points = ParsePoints(text.get(), got);
    if (!points)
        return 0;
    // All three tables are built before the first is stored, so one unusable colour cannot leave a
    // mixed set.
    const auto red = WalkTable(*points, 0);
    const auto green = WalkTable(*points, 1);
    const auto blue = WalkTable(*points, 2);
    if (!red || !green || !blue)
        return 0;
    m_Tone[kRedFilter].SetTable(red->data());
    m_Tone[kGreenFilter].SetTable(green->data());
    // Table 0 gets the green curve here, whereas Read leaves that table as it was.
    m_Tone[kAllFilter].SetTable(green->data());
    m_Tone[kBlueFilter].SetTable(blue->data());
    return 1;
}

int CColorCalibrate::Reset(CDib* dib) {
    if (!BindDibs(dib, nullptr)) {
        UnbindDibs();
        return 0;
    }
    // Table 0 is left out because Convert runs only the three colour filters.
    for (int k = kRedFilter; k <= kBlueFilter; ++k)
        m_Tone[k].Reset(dib);
    return 1;
}

int CColorCalibrate::Convert(uint8_t* lines, int32_t nLines) {
    if (m_pSrcDib == nullptr || m_pSrcDib->GetInfoHeader() == nullptr || m_pSrcDib->GetNBit() != 24)
        return 0;
    if (lines == nullptr || nLines <= 0)
        return 1;
    // The tone tables run over all the lines first, so the matrix works on corrected values.
    for (int k = kRedFilter; k <= kBlueFilter; ++k)
        m_Tone[k].Convert(lines, nLines);
    if (!m_pMatrix || IsIdentity(m_pMatrix.get()))
        return 1;
    const double* m = m_pMatrix.get();
    const int32_t stride = m_pSrcDib->GetLineByte();
    const int32_t width = std::max(m_pSrcDib->GetWidth(), 0);
    for (int32_t l = 0; l < nLines; ++l) {
        uint8_t* p = LineAt(lines, l, stride);
        for (int32_t x = 0; x < width; ++x, p += 3) {
            // The three samples are copied before any is overwritten, as each output needs all of
            // them. Pixels are stored blue first while the matrix rows run red, green, blue; a
            // first row of 0.5, 0.5, 0 turns R = 100, G = 50 into a red of 75.
            const double R = p[2], G = p[1], B = p[0];
            p[2] = ToByte(m[0] * R + m[1] * G + m[2] * B);
            p[1] = ToByte(m[3] * R + m[4] * G + m[5] * B);
            p[0] = ToByte(m[6] * R + m[7] * G + m[8] * B);
        }
    }
    return 1;
}

} // namespace imgtk
