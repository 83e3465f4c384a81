// Preview and preview effects: a quick colour scan of the bed in bitmap
// order, and the chain of any description run over the stored preview
// lines at the preview's own resolution, so a front end shows an effect
// without scanning again.
#include "pipeline/ScanPipeline.h"

#include "platform/File.h"
#include "scankit/sh.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace pipeline {

namespace {

constexpr int16_t kPreviewCalibrationMode = -1;
constexpr int kPaperSources = 5;

// A descriptor from a header (the gray ramp of a new image); false for a
// header that describes no image the toolkit knows.
bool FromHeader(const uint8_t* info, imgtk::CDib& dib) {
    imgtk::BITMAPINFOHEADER bi;
    std::memcpy(&bi, info, sizeof bi);
    dib = imgtk::CDib();
    return bi.biWidth > 0 && bi.biHeight > 0 && imgtk::CDib::IsKnownDepth(bi.biBitCount) &&
           dib.NewBmp(&bi);
}

} // namespace

int32_t CScanPipeline::PreviewScanInit(const SSScanStruct* s, uint8_t* info, int32_t* stride) {
    if (s == nullptr) {
        m_nErrCode = kErrFormat;
        return 0;
    }
    SSScanStruct local = *s;
    ApplySafetyRules(local);
    SH_ScannerCaps caps{};
    const uint8_t* bytes = m_Hw.GetCaps();
    if (bytes != nullptr)
        std::memcpy(&caps, bytes, sizeof caps);
    const int16_t source = local.request.paperSource;
    local.request.imageType = SS_IMAGE_RGB;
    local.request.resolution =
        static_cast<int16_t>(caps.wPreviewRes[source >= 0 && source < kPaperSources ? source : 0]);
    for (int i = 0; i < 4; ++i)
        local.request.reserved20[i] = static_cast<uint16_t>(m_PreviewExp[i]);
    // A warm scanner is not calibrated for a preview.
    local.request.reserved33 = static_cast<uint16_t>(kPreviewCalibrationMode);
    local.pixelCalibration = 1;
    local.rgbCorrectOff = 1;
    local.invert = 0;
    local.histoEqualization = 0;
    local.toneAdjust = 0;
    local.filter = 0;
    local.removeDarkEdge = 0;
    local.reserved129 = 0;
    local.reserved133 = 0;
    local.outputOrder = 1;

    m_bFastPreview = m_Hw.ReadSettingInt("CanFastPreview", 0) != 0;
    int32_t lineOrder = 0;
    const int32_t fast = m_bFastPreview;
    if (!SetUpScan(&local, info, stride, &lineOrder, 1, fast != 0))
        return 0;
    m_bFastPreview = fast;
    if (info == nullptr || !FromHeader(info, m_PrevSrcDib)) {
        m_nErrCode = kErrFormat;
        return 0;
    }
    return 1;
}

int32_t CScanPipeline::PreviewEffectInit(const SSScanStruct* s, uint8_t* info) {
    if (s == nullptr || info == nullptr || !FromHeader(info, m_PrevSrcDib)) {
        m_nErrCode = kErrFormat;
        return 0;
    }
    m_bScanning = false;
    m_Current = *s;
    m_PrevBelow.clear();
    m_nPrevDone = 0;
    m_nPrevHalftoneRows = 0;
    uint16_t dpi = 0;
    m_PrevSrcDib.GetDPI(&dpi, nullptr);
    m_Current.request.resolution = static_cast<int16_t>(dpi);
    m_Current.removeDarkEdge = 0;
    m_Current.reserved129 = 0;
    m_Current.reserved133 = 0;
    ApplySafetyRules(m_Current);
    // The safety rules keep a resolution inside the scanner's range; the
    // effect works at the preview's own.
    m_Current.request.resolution = static_cast<int16_t>(dpi);
    if (!Scannable(m_Current))
        return 0;
    m_nLineOrder = 1;

    const int16_t type = m_Current.request.imageType;
    const int16_t channel = std::clamp<int16_t>(m_Current.request.imageChannel, 0, 3);
    if (type == SS_IMAGE_RGB)
        m_PrevGrayDib = m_PrevSrcDib;
    else
        m_PrevReduce.Reset4Gray8(&m_PrevSrcDib, &m_PrevGrayDib, channel);
    const char* key = m_Hw.GetInitKey();
    const int16_t factor = static_cast<int16_t>(
        key != nullptr && *key != '\0' ? m_Hw.ReadSettingInt("PreviewFactor", 0) : 0);
    for (int i = 1; i <= 3; ++i) {
        m_PrevGamma[i].SetToneAdjust(0, 0, factor, 0, 0);
        m_PrevGamma[i].Reset(&m_PrevGrayDib);
    }
    m_PrevGamma[0].Reset(&m_PrevGrayDib);
    m_RawDib = m_PrevGrayDib;
    if (!m_RawDib.GetInfoHeader()) {
        m_nErrCode = kErrFormat;
        return 0;
    }
    SetupChain();
    if (m_Current.request.reserved33 == 0)
        for (auto& h : m_Histo)
            h.HistoReset(&m_FirstDib);
    if (const imgtk::BITMAPINFOHEADER* bi = m_FinalDib.GetInfoHeader()) {
        imgtk::BITMAPINFOHEADER out = *bi;
        // Gray effects come back as colour, three equal bytes a pixel.
        if (type == SS_IMAGE_GRAY)
            out.biBitCount = 24;
        std::memcpy(info, &out, sizeof out);
    }
    ResetScanState();
    m_bScanning = false;
    m_bDirect = true;
    return 1;
}

void CScanPipeline::FilterPreviewBlock(uint8_t* buf, int32_t lines) {
    // The stored preview comes bottom region first, each block flipped to
    // top line first: a block's last line lies on the first line of the
    // block before it, which is kept for it. The block's first line has its
    // upper neighbour in the next block, which has not come yet; it takes
    // itself, as at the image's top. The call gives back as many lines as
    // it took, at their places.
    const size_t stride = size_t(m_FirstDib.GetLineByte());
    const int32_t below = m_PrevBelow.empty() ? 0 : 1;
    uint8_t* work = Scratch(lines + 1);
    std::memcpy(work, buf, size_t(lines) * stride);
    if (below)
        std::memcpy(work + size_t(lines) * stride, m_PrevBelow.data(), stride);
    m_PrevBelow.assign(buf, buf + stride);
    m_Spatial.Reset(&m_FirstDib);
    m_Spatial.Convert(work, lines + below);
    const int32_t done = m_Spatial.GetLinesOut();
    if (done < lines)
        m_Spatial.Convert(work + size_t(done) * stride, 0);
    std::memcpy(buf, work, size_t(lines) * stride);
}

void CScanPipeline::PhasePreviewHalftone(int32_t top) {
    // The pattern is tiled from the image's top line, as a scan (or the
    // whole preview in one call) tiles it; the stored preview comes bottom
    // region first, so each block starts the pattern at the row its top
    // line has in the image. The halftone only counts the lines it
    // converts: it is moved on over scratch lines to that row.
    const int32_t side = m_Halftone.GetPattern(nullptr);
    if (side <= 1)
        return;
    const int32_t want = top % side;
    const int32_t skip = ((want - m_nPrevHalftoneRows % side) % side + side) % side;
    if (skip > 0)
        m_Halftone.Convert(Scratch(skip), skip);
    m_nPrevHalftoneRows = want;
}

int32_t CScanPipeline::PreviewEffect(uint8_t* buf, int32_t nLines) {
    if (buf == nullptr || nLines <= 0 || !m_PrevSrcDib.GetInfoHeader() ||
        !m_FinalDib.GetInfoHeader())
        return 0;
    const int32_t n = std::min(nLines, m_PrevSrcDib.GetHeight());
    const int16_t type = m_Current.request.imageType;
    if (type == SS_IMAGE_RGB) {
        for (int i = 1; i <= 3; ++i)
            m_PrevGamma[i].Convert(buf, n);
    } else {
        m_PrevReduce.Convert(buf, n);
        m_PrevGamma[std::clamp<int16_t>(m_Current.request.imageChannel, 0, 3)].Convert(buf, n);
    }
    // Stored previews are in bitmap order, bottom line first; the chain
    // takes lines top first, as the hardware delivers them.
    imgtk::CRotate::VFlip(buf, n, m_RawDib.GetLineByte());
    const int32_t lines = FirstStage(buf, n);
    if (lines <= 0)
        return 0;
    if (m_Current.request.reserved33 == 0)
        for (auto& h : m_Histo)
            h.HistoCount(buf, lines);
    if (type != SS_IMAGE_LINEART && m_bSpatialActive)
        FilterPreviewBlock(buf, lines);
    // The block's top line lies this many lines below the image's top.
    const int32_t top = std::max(0, m_PrevSrcDib.GetHeight() - m_nPrevDone - n);
    m_nPrevDone = std::min(m_nPrevDone + n, m_PrevSrcDib.GetHeight());
    if (type == SS_IMAGE_HALFTONE) {
        PhasePreviewHalftone(top);
        m_nPrevHalftoneRows += lines;
    }
    const int32_t out = OutputStage(buf, lines, true);
    if (out <= 0)
        return 0;
    if (m_FinalDib.GetNBit() == 8) {
        // Widened in place from the last line and pixel back, so no gray
        // byte is overwritten before it is read.
        const int32_t w = m_FinalDib.GetWidth();
        const size_t s8 = size_t(m_FinalDib.GetLineByte());
        const size_t s24 = size_t(imgtk::CDib::StrideOf(3 * w));
        for (int32_t l = out - 1; l >= 0; --l) {
            const uint8_t* src = buf + size_t(l) * s8;
            uint8_t* dst = buf + size_t(l) * s24;
            for (int32_t x = w - 1; x >= 0; --x) {
                const uint8_t v = src[x];
                dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = v;
            }
            // Zero padding, as every finished line has: the same effect
            // gives the same bytes, however the preview was cut.
            std::memset(dst + size_t(3) * size_t(w), 0, s24 - size_t(3) * size_t(w));
        }
    }
    return 1;
}

} // namespace pipeline
