// Line delivery of a user scan: the chip's data are read in large batches
// into the scan's line buffer (at most one chip read per call while lines
// are pending), converted there in place into output lines (colour rows
// aligned, resampled to the requested Y resolution) and handed out.
//
// Line buffer: headroom (one output line, and more when the scan makes more
// output lines than raw lines), then the raw area of chip lines; converted
// lines are written from the start of the buffer over raw lines already
// consumed.
#include "chipdrv/LM9831.h"
#include "scankit/Srgb.h"
#include "scankit/sh.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace chipdrv {

namespace {

// Gray scans started inside a scan start begin this many optical lines
// before their area (the carriage settles there).
constexpr uint32_t kGrayLeadOpticalLines = 10;

constexpr uint32_t kWideLevels = 16384; // 14-bit samples

// sRGB codes of every 14-bit linear sample (16383 = full scale): as a
// 14-bit code in the high bits of a 16-bit word, the way 14-bit samples
// are delivered, and as an 8-bit code for the reduced lines.
struct WideSrgb {
    uint16_t word[kWideLevels];
    uint8_t byte[kWideLevels];
    WideSrgb() {
        for (uint32_t x = 0; x < kWideLevels; ++x) {
            const double linear = x / double(kWideLevels - 1);
            word[x] = static_cast<uint16_t>(srgb::EncodeToCode(linear, 14) << 2);
            byte[x] = static_cast<uint8_t>(srgb::EncodeToCode(linear, 8));
        }
    }
};

const WideSrgb& WideSrgbTables() {
    static const WideSrgb tables;
    return tables;
}

uint32_t WideSample(const uint8_t* p) {
    return uint32_t((p[0] << 8) | p[1]) >> 2;
}

} // namespace

LineLayout CLM9831::ScanLineLayout(bool wide) const {
    LineLayout l;
    switch (m_LastParam.nSampleType) {
    case kSampleColor:
        l.format = m_nSampleLayout == 3 ? RawFormat::PixelColor : RawFormat::LineColor;
        break;
    case kSampleGray:
        l.format = RawFormat::Gray;
        break;
    default:
        l.format = RawFormat::LineArt;
        break;
    }
    l.wide = wide;
    l.bgr = m_nImageFormat == 1;
    l.scanBPL = m_nScanBPL;
    l.desiredBPL = m_nDesiredBPL;
    l.desiredPPL = m_nDesiredPPL;
    l.yScale = m_dYScale;
    // The rows' distance and the output pitch in the raw lines the motor
    // really makes.
    const double pitch =
        m_dRawLinesPerInch > 0.0 && m_nYResActual > 0 ? m_dRawLinesPerInch / m_nYResActual : 1.0;
    if (m_dRawLinesPerInch > 0.0 && m_nYResDesired > 0)
        l.yScale = m_dRawLinesPerInch / m_nYResDesired;
    for (int c = 0; c < 3; ++c)
        l.offset[c] = m_dLineOffset[c] * pitch;
    const double lead = GrayLeadLines();
    l.lead = lead - std::floor(lead);
    return l;
}

double CLM9831::GrayLeadLines() const {
    if (m_LastParam.nSampleType != kSampleGray)
        return 0.0;
    // At the resolution the motor actually scans (which may exceed the
    // requested one).
    const double perInch = m_dRawLinesPerInch > 0.0 ? m_dRawLinesPerInch : m_nYResActual;
    return kGrayLeadOpticalLines * perInch / std::max<uint16_t>(1, m_ScannerInfo.wOpticalRes);
}

void CLM9831::MatchMotorPitch() {
    m_dRawLinesPerInch = 0.0;
    const uint32_t step = reg::Get16(m_RegShadow, reg::kStepSize);
    // The line period with the final integration-time adjust (the scan
    // computation may have changed it after the line length was known).
    const uint32_t saved = m_nLineLength;
    const uint32_t lineLength = ComputeLineLength();
    m_nLineLength = saved;
    if (!m_LastParam.bMotorOn || step == 0 || lineLength == 0 || m_nChannels == 0)
        return;
    m_dRawLinesPerInch =
        4.0 * m_ScannerInfo.wStepsPerInch * step / (double(m_nChannels) * lineLength);
    // Enough raw lines for the last output line at that pitch.
    const LineLayout l = ScanLineLayout(false);
    const double* o = l.offset;
    const double spread = std::max({o[0], o[1], o[2]}) - std::min({o[0], o[1], o[2]});
    const double last =
        1.0 + FirstLineCentre(l) + l.lead + spread + (double(m_nDesiredLines) - 1.0) * l.yScale;
    const uint64_t lines = std::max<uint64_t>(m_nScanLines, static_cast<uint64_t>(std::ceil(last)));
    if (lines * m_nScanBPL <= UINT32_MAX) {
        m_nScanLines = static_cast<uint32_t>(lines);
        m_dwTotalBytes = static_cast<uint32_t>(lines * m_nScanBPL);
    }
}

int32_t CLM9831::GetLines(uint8_t* buffer, uint32_t* bytes) {
    return DeliverLines(buffer, bytes, false, false);
}

uint32_t CLM9831::HandOut(uint8_t* buffer, uint32_t index, uint32_t count, bool wide, bool reduce) {
    const uint32_t h = std::min(count, m_nPendingLines);
    if (h == 0)
        return 0;
    // The 14-bit path has no gamma map: an sRGB model encodes here what
    // the 8-bit path's gamma map encodes.
    const bool srgb = wide && OutputIsSrgb();
    const uint32_t samples = (IsColor(ScanLineLayout(wide)) ? 3 : 1) * m_nDesiredPPL;
    if (reduce && wide) {
        // The high byte of every 16-bit sample; reduced lines packed.
        const uint8_t* encode = WideSrgbTables().byte;
        for (uint32_t l = 0; l < h; ++l) {
            const uint8_t* src = m_pPendingLine + size_t(l) * m_nDesiredBPL;
            uint8_t* dst = buffer + (size_t(index) + l) * samples;
            for (uint32_t i = 0; i < samples; ++i)
                dst[i] = srgb ? encode[WideSample(src + 2 * i)] : src[2 * i];
        }
    } else {
        uint8_t* out = buffer + size_t(index) * m_nDesiredBPL;
        std::memcpy(out, m_pPendingLine, size_t(h) * m_nDesiredBPL);
        if (srgb) {
            const uint16_t* encode = WideSrgbTables().word;
            for (uint32_t l = 0; l < h; ++l) {
                uint8_t* line = out + size_t(l) * m_nDesiredBPL;
                for (uint32_t i = 0; i < samples && 2 * i + 1 < m_nDesiredBPL; ++i) {
                    const uint16_t v = encode[WideSample(line + 2 * i)];
                    line[2 * i] = static_cast<uint8_t>(v >> 8);
                    line[2 * i + 1] = static_cast<uint8_t>(v);
                }
            }
        }
    }
    m_pPendingLine += size_t(h) * m_nDesiredBPL;
    m_nPendingLines -= h;
    m_nDeliveredLines += h;
    return h;
}

int32_t CLM9831::DiscardLeadLines() {
    // Whole lines, as the chip sends them; the rest of the lead is where
    // the first line's position starts.
    const auto lines = static_cast<uint64_t>(GrayLeadLines());
    uint8_t* raw = m_LineBuf.Data() + m_nHeadroom;
    const uint32_t capacity = (m_LineBuf.Size() - m_nHeadroom) / m_nScanBPL;
    uint64_t left = lines;
    // In pieces the raw area holds: a high Y resolution has more lead
    // lines than a small buffer.
    while (left > 0) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, capacity));
        uint32_t bytes = n * m_nScanBPL;
        if (!ReadData(raw, &bytes, nullptr) || bytes == 0)
            return 0;
        left -= bytes / m_nScanBPL;
    }
    return 1;
}

int32_t CLM9831::ReadBatch(bool wide) {
    if (!WaitForData())
        return 0;
    const LineLayout layout = ScanLineLayout(wide);
    const bool firstBatch = m_dwReadbytes == 0;
    if (firstBatch) {
        InitLinePositions(layout, m_LinePos);
        m_nBatchLines = 0;
        if (m_LastParam.nSampleType == kSampleGray && !DiscardLeadLines())
            return 0;
    }
    uint8_t* raw = m_LineBuf.Data() + m_nHeadroom;
    const uint32_t area = m_LineBuf.Size() - m_nHeadroom;
    // The last raw lines of the previous batch come back to the start of
    // the raw area (all pending lines were handed out before).
    const uint32_t carried = firstBatch ? 0 : std::min(CarriedLines(layout), m_nBatchLines);
    if (carried > 0)
        std::memmove(raw, raw + size_t(m_nBatchLines - carried) * m_nScanBPL,
                     size_t(carried) * m_nScanBPL);
    const uint32_t room = area - carried * m_nScanBPL;
    uint32_t n = std::min(room, m_dwTotalBytes - m_dwReadbytes);
    if (!ReadData(raw + size_t(carried) * m_nScanBPL, &n, nullptr))
        return 0;
    // A read that brings nothing would leave the scan where it is.
    if (n == 0) {
        FailScan(SH_SCAN_DATA_STOPPED);
        return 0;
    }
    const uint32_t p = n / m_nScanBPL + carried;
    m_nBatchLines = p;
    m_dwReadbytes += n;
    const bool done = m_dwReadbytes >= m_dwTotalBytes;
    if (done) {
        // The carriage parks with the fast feed, not at the scan's step
        // size, which would take longer than any wait for it allows.
        RestoreFastFeed();
        // Every byte of the image is in: a stop or park that fails now
        // (the scanner unplugged as the carriage turns home) loses none of
        // it. The lines are handed out and ScanEnd reports the failure.
        if (!StopScan()) {
            FailScan(SH_SCAN_PARK_FAILED);
            m_bParkFailed = 1;
            m_nParkFailureTransfer = m_nScanFailureTransfer;
        }
    }
    if (layout.format == RawFormat::LineColor)
        LogMessage(0, "MakeLineColor");
    const int64_t made = ConvertLines(layout, m_LinePos, raw, p, m_LineBuf.Data(), UINT32_MAX, true);
    if (made < 0) {
        LogMessage(0, "CLM9831::GetLines(): output lines would overwrite raw lines");
        return 0;
    }
    m_nPendingLines = static_cast<uint32_t>(made);
    m_pPendingLine = m_LineBuf.Data();
    if (done) {
        m_nScanState = 0;
        if (!wide)
            LogMessage(0, "m_dwReadbytes = %d >= m_dwTotalBytes=%d", m_dwReadbytes, m_dwTotalBytes);
    }
    return 1;
}

int32_t CLM9831::DeliverLines(uint8_t* buffer, uint32_t* bytes, bool wide, bool reduce) {
    if (!bytes || !buffer || m_LineBuf.Empty() || m_nDesiredBPL == 0 || m_nScanBPL == 0)
        return 0;
    const uint32_t wanted = *bytes / m_nDesiredBPL;
    uint32_t handed = HandOut(buffer, 0, wanted, wide, reduce);
    if (handed < wanted && m_nDeliveredLines < m_nDesiredLines) {
        // A batch may make no line (all its raw lines serve lines of the
        // next one); read on while the chip has more.
        while (m_nPendingLines == 0 && m_dwReadbytes < m_dwTotalBytes) {
            if (!ReadBatch(wide))
                return 0;
        }
        handed += HandOut(buffer, handed, wanted - handed, wide, reduce);
    }
    *bytes = handed * m_nDesiredBPL;
    return 1;
}

} // namespace chipdrv
