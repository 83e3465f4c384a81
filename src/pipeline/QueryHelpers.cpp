// The stateless helpers of the pipeline's interface: halftoning and edge
// search on an image the caller holds, tone curves, and the histograms the
// last preview effect pass counted.
#include "pipeline/ScanPipeline.h"

#include "scankit/SkewWand.h"

#include <algorithm>
#include <cstring>

namespace pipeline {

namespace {

// A local descriptor from a caller's header; false for a header the
// toolkit cannot describe (unknown depth, no size, an image of 2 GiB or
// more).
bool FromHeader(const imgtk::BITMAPINFOHEADER& bi, imgtk::CDib& dib) {
    return bi.biWidth > 0 && bi.biHeight > 0 && imgtk::CDib::IsKnownDepth(bi.biBitCount) &&
           dib.NewBmp(&bi);
}

constexpr int16_t kNamedPatterns = 12;
constexpr int16_t kAreaRunLength = 5;
constexpr int32_t kAreaThresholdDefault = 30;

} // namespace

int32_t CScanPipeline::HTConvert(uint8_t* data, uint8_t* header, int16_t patternId) {
    if (data == nullptr || header == nullptr)
        return 0;
    imgtk::BITMAPINFOHEADER bi;
    std::memcpy(&bi, header, sizeof bi);
    imgtk::CDib src, dst;
    // Only the twelve named patterns: the user pattern is the pipeline's
    // (SS_SetUserPattern), not a caller's image helper's.
    if (!FromHeader(bi, src) || patternId < 0 || patternId >= kNamedPatterns) {
        m_nErrCode = kErrFormat;
        return 0;
    }
    imgtk::CHalftone ht;
    ht.SetPattern(patternId);
    if (!ht.Reset(&src, &dst)) {
        m_nErrCode = kErrFormat;
        return 0;
    }
    // A source the filter cannot halftone (1-bit, 14-, 16-, 32-, 42-bit)
    // keeps its pixels, and then its header too: a header describing the
    // halftone while the lines still hold the source would be a lie.
    if (ht.Convert(data, bi.biHeight) == 0) {
        m_nErrCode = kErrFormat;
        return 0;
    }
    std::memcpy(header, dst.GetInfoHeader(), sizeof bi);
    return 1;
}

int32_t CScanPipeline::GetToneTable(uint8_t* table, int16_t brightness, int16_t contrast,
                                    int16_t highlight, int16_t gamma, int16_t shadow) {
    if (table == nullptr)
        return 0;
    imgtk::CGammaFilter::CalcTable(table, 8, brightness, contrast, highlight, gamma, shadow);
    return 1;
}

int32_t CScanPipeline::GetHistoCount(double* bins, int16_t channel) {
    if (bins == nullptr || channel < 0 || channel > 3)
        return 0;
    m_Histo[channel].GetHistoTable(bins);
    return 1;
}

uint8_t CScanPipeline::GetHistoAutoThreshold(int16_t channel) {
    if (channel < 0 || channel > 3)
        return 0;
    return m_Histo[channel].CalcAutoThreshold();
}

int32_t CScanPipeline::GetAutoArea(const uint8_t* data, const uint8_t* header, int32_t* left,
                                   int32_t* top, int32_t* right, int32_t* bottom, double* angle,
                                   int16_t margin) {
    if (data == nullptr || header == nullptr)
        return 0;
    imgtk::BITMAPINFOHEADER bi;
    std::memcpy(&bi, header, sizeof bi);
    imgtk::CDib dib;
    if (!FromHeader(bi, dib)) {
        m_nErrCode = kErrFormat;
        return 0;
    }
    const char* key = m_Hw.GetInitKey();
    const int32_t threshold = key != nullptr && *key != '\0'
                                  ? m_Hw.ReadSettingInt("AutoEdgeBlack", kAreaThresholdDefault)
                                  : kAreaThresholdDefault;
    imgtk::CSkewWand wand;
    wand.Reset(&dib, 0, kAreaRunLength,
               static_cast<int16_t>(std::clamp<int32_t>(threshold, INT16_MIN, INT16_MAX)));
    wand.FindEdge(data, bi.biHeight);
    int32_t l = 0, t = 0, r = 0, b = 0;
    wand.GetRect(&l, &t, &r, &b, margin);
    // One pixel more on each side, inside the image.
    l = std::max(l - 1, 0);
    t = std::max(t - 1, 0);
    r = std::min(r + 1, bi.biWidth);
    b = std::min(b + 1, bi.biHeight);
    if (left)
        *left = l;
    if (top)
        *top = t;
    if (right)
        *right = r;
    if (bottom)
        *bottom = b;
    if (angle)
        *angle = wand.CalcSkewAngle();
    return 1;
}

} // namespace pipeline
