// A scanner fed from memory for the pipeline benchmarks: the raw lines of a
// 600 dpi colour page come from a page or a band of pre-made lines (memcpy), so a
// benchmark measures the chain and nothing of USB or the simulator.
#pragma once

#include "chipdrv/ScannerCaps.h"
#include "pipeline/ScanHardware.h"
#include "pipeline/ScanPipeline.h"
#include "scankit/Dib.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace bench {

// Stands in for the scanner hardware under the pipeline and supplies the helpers that set up and
// run one scan over it. RealScanInit works out the geometry in Describe, rewinds to the first line
// and fills the noise band; Scan then copies lines until the page's height is reached. m_Raw
// carries the geometry between the two calls, so an init must succeed before lines are read.
// ColourChain builds the request, and RunScan drives a pipeline through init, block reads and end,
// counting the finished lines.
class MemoryScanner final : public pipeline::ScanHardware {
public:
    static constexpr int32_t kOptical = 600;
    static constexpr int32_t kBandLines = 256;

    // page: the raw 600 dpi BGR lines to deliver, packed (a page of the
    // scan's size, which must outlive the scanner); null: repeat a band
    // of noise.
    explicit MemoryScanner(const std::vector<uint8_t>* page = nullptr) : m_pPage(page) {
        chipdrv::FillDefaultScannerCaps(m_Caps);
        m_Caps.wXRes[0] = kOptical;
        m_Caps.wScanDPIMax = 2400;
    }

    int32_t ConnectScannerAuto() override { return 1; }
    int32_t ConnectScanner2(int32_t, int32_t, int32_t) override { return 1; }
    int32_t IsScannerHot() override { return 1; }
    int32_t MotorAutoLER() override { return 1; }
    const uint8_t* GetCaps() override { return reinterpret_cast<const uint8_t*>(&m_Caps); }
    int32_t CanScanner(int32_t) override { return 0; }
    const char* GetInitKey() override { return "Bench"; }
    const char* GetInitFname() override { return ""; }
    int32_t GetPreviewExp() override { return 0; }
    int32_t GetDefaultScanParam(int16_t* reserved, SH_ScanRequest* r) override {
        if (reserved)
            *reserved = 0;
        // Clearing first leaves left and top at 0, so the default area is the full 8.5 x 11
        // inches: 5100 x 6600 raw pixels at 600 dpi.
        std::memset(r, 0, sizeof *r);
        r->padLines = 1;
        r->resolution = kOptical;
        r->imageChannel = 2;
        r->threshold = 128;
        r->right = 8.5f;
        r->bottom = 11.0f;
        return 1;
    }
    int32_t GetSafeScanParam(SH_ScanRequest*) override { return 1; }
    int32_t CalcScanInfo(const SH_ScanRequest* r, uint8_t* info, int32_t* stride) override {
        return Describe(*r, info, stride);
    }
    int32_t RealScanInit(const SH_ScanRequest* r, uint8_t* info, int32_t* stride, int32_t* order,
                         int32_t) override {
        if (!Describe(*r, info, stride))
            return 0;
        *order = 1;
        m_nNext = 0;
        // At 8.5 inches a line has 5100 x 3 = 15300 bytes and the band 256 x 15300 = 3916800. A
        // later scan of the same width finds the size unchanged and keeps the noise, so only the
        // first one pays for it.
        const size_t bytes = size_t(kBandLines) * size_t(m_Raw.GetLineByte());
        if (m_Band.size() != bytes) {
            m_Band.resize(bytes);
            uint32_t x = 0x12345678;
            for (uint8_t& b : m_Band) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                // The top six bits give 0..63, so the noise lies in 96..159.
                b = static_cast<uint8_t>(96 + (x >> 26));
            }
        }
        return 1;
    }
    int32_t Scan(uint8_t* buffer, int16_t lines) override {
        const int32_t stride = m_Raw.GetLineByte();
        // Near the end fewer lines are left than asked for: 6592 lines into a page of 6600, a
        // request for 64 gives 8 and the next one 0. The outer max turns a negative count into 0.
        const int32_t n = std::max(0, std::min<int32_t>(lines, m_Raw.GetHeight() - m_nNext));
        for (int32_t i = 0; i < n; ++i)
            std::memcpy(buffer + size_t(i) * size_t(stride),
                        m_pPage != nullptr
                            ? m_pPage->data() + size_t(m_nNext + i) * size_t(stride)
                            : m_Band.data() + size_t((m_nNext + i) % kBandLines) * size_t(stride),
                        size_t(stride));
        m_nNext += n;
        return n;
    }
    int32_t PreviewInit(const SH_ScanRequest* r, uint8_t* info, int32_t* stride,
                        int32_t* order) override {
        // A preview rewinds the same line counter as a real scan, so starting one restarts the
        // page.
        return RealScanInit(r, info, stride, order, 1);
    }
    int32_t PreviewScan(uint8_t* buffer, int16_t lines) override { return Scan(buffer, lines); }
    int32_t ScanEnd() override { return 1; }
    int32_t SetImageOutDepth(int32_t) override { return 1; }
    int32_t CalibSmart(const uint16_t*, int32_t) override { return 1; }
    int32_t Calibrate(const uint16_t*, int16_t, int32_t) override { return 1; }
    int16_t MotorGetPos() override { return 0; }
    int32_t ADFLoadPage() override { return 1; }
    // Reads hand back the caller's default and writes are dropped, so stored settings cannot
    // change a run.
    int32_t ReadSectionInt(const char*, const char*, int32_t def) override { return def; }
    int32_t ReadSettingInt(const char*, int32_t def) override { return def; }
    void WriteSettingInt(const char*, int32_t) override {}
    std::string ModuleDir() override { return {}; }

private:
    int32_t Describe(const SH_ScanRequest& r, uint8_t* info, int32_t* stride) {
        // The size is in 600 dpi pixels whatever r.resolution says. The cast drops fractions of a
        // pixel.
        const int32_t w = static_cast<int32_t>((r.right - r.left) * kOptical);
        const int32_t h = static_cast<int32_t>((r.bottom - r.top) * kOptical);
        if (w <= 0 || h <= 0 || !m_Raw.NewPixelBmp(24, h, w, kOptical, kOptical))
            return 0;
        // Needs the stride of the bitmap just set up. A page shorter than the request is refused
        // here, because Scan copies from it without a bounds check of its own.
        if (m_pPage != nullptr && m_pPage->size() < size_t(h) * size_t(m_Raw.GetLineByte()))
            return 0;
        std::memcpy(info, m_Raw.GetInfoHeader(), 40);
        *stride = m_Raw.GetLineByte();
        return 1;
    }

    const std::vector<uint8_t>* m_pPage;
    chipdrv::ScannerCaps m_Caps{};
    imgtk::CDib m_Raw;
    std::vector<uint8_t> m_Band;
    int32_t m_nNext = 0;
};

// The benchmarks' colour chain: a tone curve, a 3 x 3 sharpening and a
// reduction to 300 dpi of a Letter page scanned at 600 dpi.
inline SSScanStruct ColourChain(pipeline::CScanPipeline& p, float heightInches) {
    SSScanStruct s;
    p.GetDefaultScanStruct(nullptr, &s);
    s.request.imageType = SS_IMAGE_RGB;
    s.request.resolution = 300;
    s.request.left = 0.0f;
    s.request.top = 0.0f;
    s.request.right = 8.5f;
    s.request.bottom = heightInches;
    s.toneAdjust = 1;
    for (int i = 0; i < 4; ++i) {
        s.brightness[i] = 10;
        s.contrast[i] = 15;
        s.gamma[i] = 5;
    }
    s.filter = 3; // Sharp
    return s;
}

// Runs one whole scan in blocks of `block` finished lines; returns the
// finished lines.
inline int64_t RunScan(pipeline::CScanPipeline& p, const SSScanStruct& desc, int32_t block,
                       std::vector<uint8_t>& buf) {
    // RealScanInit takes a non-const pointer, so it gets a copy and desc stays as it was for the
    // next run.
    SSScanStruct s = desc;
    uint8_t info[40];
    int32_t stride = 0, order = 0;
    if (!p.RealScanInit(&s, info, &stride, &order, 1))
        return -1;
    // The stride is known only after the init. The caller's buffer keeps its capacity, so a repeat
    // of the same size allocates nothing here.
    buf.resize(size_t(block) * size_t(stride));
    int64_t lines = 0;
    for (;;) {
        const int32_t n = p.Scan(buf.data(), block);
        if (n <= 0)
            break;
        lines += n;
    }
    p.ScanEnd();
    return lines;
}

} // namespace bench
