#include "pipeline/RGBCorrect.h"

#include "platform/File.h"
#include "scankit/Srgb.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

namespace pipeline {

namespace {

// Scale of the stored input tables (8-bit input onto a 10-bit scale) and of
// the stored coefficients (1048576 in the file is 256.0 and becomes 4096:
// the file's coefficients are 1/256 of the matrix values).
constexpr double kTableScale = 4.0;
constexpr double kCoefScale = 1048576.0;
// The products are clamped at this level; above it the curve gives 255.
constexpr int64_t kTop = 0x400000;
constexpr int kCurveShift = 9;
// Step of the output curve's abscissa: 1 / 8191, as the running sum forms it.
constexpr double kCurveStep = 0.00012208521548040532;

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The whitespace-separated words of a text, in order.
class Words {
public:
    Words(const char* text, size_t size) : m_text(text, size) {}
    std::optional<std::string_view> Next() {
        while (m_pos < m_text.size() && IsSpace(m_text[m_pos]))
            ++m_pos;
        if (m_pos >= m_text.size())
            return std::nullopt;
        const size_t start = m_pos;
        while (m_pos < m_text.size() && !IsSpace(m_text[m_pos]))
            ++m_pos;
        return m_text.substr(start, m_pos - start);
    }

private:
    std::string_view m_text;
    size_t m_pos = 0;
};

// A whole word as a number times scale, truncated toward zero; nothing for
// a word that is not entirely a finite number, or a result outside 32 bits.
std::optional<int32_t> Scaled(std::string_view word, double scale) {
    if (!word.empty() && word.front() == '+')
        word.remove_prefix(1);
    double v = 0.0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
    if (ec != std::errc() || end != word.data() + word.size() || !std::isfinite(v))
        return std::nullopt;
    const double s = std::trunc(v * scale);
    if (!(s > -2147483648.0 && s < 2147483648.0))
        return std::nullopt;
    return static_cast<int32_t>(s);
}

} // namespace

CRGBCorrect::CRGBCorrect() {
    SetIdentity();
    // The neutral curve until the model's settings give one: a zero curve
    // would turn every corrected pixel black.
    MakeOutputCurve(1.0, 1.0);
}

void CRGBCorrect::SetIdentity() {
    for (auto& table : m_Input)
        for (int i = 0; i < kTableSize; ++i)
            table[i] = 4 * i;
    m_Coef = {kOne, 0, 0, 0, kOne, 0, 0, 0, kOne};
    UpdateIdentity();
    BuildProducts();
}

int CRGBCorrect::Load(const std::string& path, bool stateFile) {
    platform::File file;
    if (!file.Open(path,
                   stateFile ? platform::File::Mode::ReadStateFile : platform::File::Mode::Read))
        return 0;
    const int64_t length = file.GetLength();
    if (length < 0 || length > static_cast<int64_t>(kMaxFileBytes))
        return 0;
    std::unique_ptr<char[]> text(new (std::nothrow) char[static_cast<size_t>(length) + 1]);
    if (!text)
        return 0;
    size_t got = 0;
    while (got < static_cast<size_t>(length)) {
        const size_t n = file.Read(text.get() + got, static_cast<size_t>(length) - got);
        if (n == 0)
            break;
        got += n;
    }
    return LoadText(text.get(), got);
}

int CRGBCorrect::LoadText(const char* text, size_t size) {
    if (text == nullptr)
        return 0;
    Words words(text, size);
    std::vector<int32_t> values;
    values.reserve(kFilePairs);
    for (int i = 0; i < kFilePairs; ++i) {
        const auto label = words.Next();
        const auto number = words.Next();
        if (!label || !number)
            return 0;
        const auto v = Scaled(*number, i < 3 * kTableSize ? kTableScale : kCoefScale);
        if (!v)
            return 0;
        values.push_back(*v);
    }
    for (int t = 0; t < 3; ++t)
        std::copy_n(values.begin() + t * kTableSize, kTableSize, m_Input[t].begin());
    std::copy_n(values.begin() + 3 * kTableSize, kCoefficients, m_Coef.begin());
    UpdateIdentity();
    BuildProducts();
    return 1;
}

void CRGBCorrect::MakeSrgbOutputCurve() {
    m_bSrgb = true;
    m_dGamma = 1.0;
    m_dHighlight = 1.0;
    double x = 0.0;
    for (int i = 0; i < kCurveSize; ++i) {
        m_Curve[i] = static_cast<uint8_t>(srgb::EncodeToCode(std::clamp(x, 0.0, 1.0), 8));
        x += kCurveStep;
    }
    BuildProducts();
}

double CRGBCorrect::Encode(double linear) const {
    const double x = std::clamp(linear, 0.0, 1.0);
    if (m_bSrgb)
        return srgb::Encode(x);
    const double v = std::pow(x, 1.0 / m_dGamma) * m_dHighlight;
    return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
}

void CRGBCorrect::MakeOutputCurve(double gamma, double highlight) {
    m_bSrgb = false;
    m_dGamma = gamma;
    m_dHighlight = highlight;
    const double exponent = 1.0 / gamma;
    double x = 0.0;
    for (int i = 0; i < kCurveSize; ++i) {
        const double xc = std::clamp(x, 0.0, 1.0);
        const double v = std::pow(xc, exponent) * highlight * 255.0;
        // Settings come from outside: a value that is not a number or
        // beyond the byte range must not reach the integer conversion.
        m_Curve[i] = std::isnan(v) ? 0 : static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
        x += kCurveStep;
    }
    BuildProducts();
}

int CRGBCorrect::Reset(imgtk::CDib* dib) {
    if (!BindDibs(dib, nullptr)) {
        UnbindDibs();
        return 0;
    }
    return 1;
}

void CRGBCorrect::UpdateIdentity() {
    const auto& c = m_Coef;
    m_bIdentity = c[1] == 0 && c[2] == 0 && c[3] == 0 && c[5] == 0 && c[6] == 0 && c[7] == 0 &&
                  c[0] == kOne && c[4] == kOne && c[8] == kOne;
}

uint8_t CRGBCorrect::Out(int64_t y) const {
    if (y <= 0)
        return 0;
    if (y >= kTop)
        return 255;
    return m_Curve[static_cast<size_t>(y >> kCurveShift)];
}

void CRGBCorrect::BuildProducts() {
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 3; ++j)
            for (int b = 0; b < kTableSize; ++b)
                m_Product[k][j][b] = int64_t(m_Coef[3 * k + j]) * m_Input[j][b];
    for (int k = 0; k < 3; ++k)
        for (int b = 0; b < kTableSize; ++b)
            m_Direct[k][b] = Out(int64_t(m_Input[k][b]) * kOne);
}

int CRGBCorrect::Apply(uint8_t* lines, int32_t nLines) {
    if (m_pSrcDib == nullptr || m_pSrcDib->GetNBit() != 24)
        return 0;
    if (lines == nullptr || nLines <= 0)
        return 1;
    const int32_t stride = m_pSrcDib->GetLineByte();
    const int32_t width = std::max(m_pSrcDib->GetWidth(), 0);
    // Pixel bytes are blue, green, red: byte 2 takes table 1 and matrix
    // row 0.
    const auto& dr = m_Direct[0];
    const auto& dg = m_Direct[1];
    const auto& db = m_Direct[2];
    const auto& p = m_Product;
    for (int32_t l = 0; l < nLines; ++l) {
        uint8_t* px = LineAt(lines, l, stride);
        if (m_bIdentity) {
            for (int32_t x = 0; x < width; ++x, px += 3) {
                px[0] = db[px[0]];
                px[1] = dg[px[1]];
                px[2] = dr[px[2]];
            }
            continue;
        }
        for (int32_t x = 0; x < width; ++x, px += 3) {
            const uint8_t r = px[2], g = px[1], b = px[0];
            const int64_t yr = p[0][0][r] + p[0][1][g] + p[0][2][b];
            const int64_t yg = p[1][0][r] + p[1][1][g] + p[1][2][b];
            const int64_t yb = p[2][0][r] + p[2][1][g] + p[2][2][b];
            px[2] = Out(yr);
            px[1] = Out(yg);
            px[0] = Out(yb);
        }
    }
    return 1;
}

} // namespace pipeline
