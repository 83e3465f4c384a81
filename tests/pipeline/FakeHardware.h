// A scanner for the pipeline's unit tests: a capability record, settings
// and capabilities in maps, and raw lines served from a synthetic image in
// memory. Every call is counted, so a test can show that a refused
// description never reached the hardware.
#pragma once

#include "chipdrv/ScannerCaps.h"
#include "pipeline/ScanHardware.h"
#include "scankit/Dib.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace pipeline_test {

class FakeHardware : public pipeline::ScanHardware {
public:
    FakeHardware() {
        chipdrv::FillDefaultScannerCaps(caps);
        caps.wXRes[0] = 300;
        caps.wScanDPIMin = 50;
        caps.wScanDPIMax = 1200;
        caps.wReserved281 = 0;
        caps.wVGATarget = 255;
    }

    // --- what the test sets ---
    chipdrv::ScannerCaps caps{};
    std::map<int32_t, int32_t> can;
    std::map<std::string, int32_t> settings;
    std::string key = "TestModel";
    std::string moduleDir;
    int32_t hot = 1;
    int32_t lineOrder = 1;
    int32_t adfReady = 1;
    // The hardware stops delivering after this many lines (-1: never).
    int32_t stopAfter = -1;
    // Optical resolution the fake scans at most; requests above it come
    // at this resolution (the pipeline enlarges).
    int32_t maxHardwareDpi = 300;
    // Pixel value of raw pixel (x, y, byte) for 8- and 24-bit raw lines.
    std::function<uint8_t(int32_t x, int32_t y, int32_t byte)> pixel = [](int32_t x, int32_t y,
                                                                          int32_t b) {
        return static_cast<uint8_t>((x * 7 + y * 13 + b * 61 + ((x ^ y) & 31) * 3) & 0xFF);
    };

    // Set by SetLinearOutput for the next scan and cleared by ScanEnd, as
    // the driver does: a pixel function may deliver linear light then.
    bool linear = false;

    // --- what the test inspects ---
    std::vector<std::string> calls;
    SH_ScanRequest lastRequest{};
    std::vector<int32_t> scanRequests; // line counts asked of Scan
    imgtk::CDib raw;                   // format of the running scan

    int32_t Count(const std::string& name) const {
        return static_cast<int32_t>(std::count(calls.begin(), calls.end(), name));
    }
    // Calls that would reach a device (everything but the queries).
    int32_t DeviceCalls() const {
        return Count("RealScanInit") + Count("Scan") + Count("ScanEnd") + Count("Calibrate") +
               Count("CalcScanInfo");
    }

    // The raw image the fake delivers for a request, whole.
    static bool Describe(const SH_ScanRequest& r, int32_t maxDpi, imgtk::CDib& dib) {
        const int32_t dpi = std::min<int32_t>(r.resolution, maxDpi);
        const int32_t w = static_cast<int32_t>((r.right - r.left) * dpi);
        const int32_t h = static_cast<int32_t>((r.bottom - r.top) * dpi);
        const uint16_t bits = r.imageType == 0 ? 24 : r.imageType == 2 ? 1 : 8;
        return w > 0 && h > 0 &&
               dib.NewPixelBmp(bits, h, w, static_cast<uint16_t>(dpi), static_cast<uint16_t>(dpi));
    }
    // Line y of that image, top line 0, in the buffer's stride.
    void RawLine(int32_t y, uint8_t* out) const {
        const int32_t stride = raw.GetLineByte();
        std::memset(out, 0, size_t(stride));
        const int32_t w = raw.GetWidth();
        switch (raw.GetNBit()) {
        case 24:
            for (int32_t x = 0; x < w; ++x)
                for (int b = 0; b < 3; ++b)
                    out[3 * x + b] = pixel(x, y, b);
            break;
        case 8:
            for (int32_t x = 0; x < w; ++x)
                out[x] = pixel(x, y, 0);
            break;
        default:
            for (int32_t x = 0; x < w; ++x)
                if (pixel(x, y, 0) >= 128)
                    out[x / 8] |= uint8_t(0x80 >> (x % 8));
        }
    }

    // --- ScanHardware ---
    int32_t ConnectScannerAuto() override { return Note("ConnectScannerAuto", 1); }
    int32_t ConnectScanner2(int32_t, int32_t, int32_t) override {
        return Note("ConnectScanner2", 1);
    }
    int32_t IsScannerHot() override { return hot; }
    int32_t MotorAutoLER() override { return Note("MotorAutoLER", 1); }
    const uint8_t* GetCaps() override { return reinterpret_cast<const uint8_t*>(&caps); }
    int32_t CanScanner(int32_t id) override {
        const auto it = can.find(id);
        return it == can.end() ? 0 : it->second;
    }
    const char* GetInitKey() override { return key.c_str(); }
    const char* GetInitFname() override { return ""; }
    int32_t GetPreviewExp() override {
        Note("GetPreviewExp", 1);
        return 40 + Count("GetPreviewExp");
    }
    int32_t GetDefaultScanParam(int16_t* reserved, SH_ScanRequest* r) override {
        if (reserved)
            *reserved = 0;
        std::memset(r, 0, sizeof *r);
        r->padLines = 1;
        r->lampOn = 1;
        r->motorOn = 1;
        r->resolution = static_cast<int16_t>(caps.wXRes[0]);
        r->imageChannel = 2;
        r->threshold = 128;
        r->right = 8.5f;
        r->bottom = 11.7f;
        return 1;
    }
    int32_t GetSafeScanParam(SH_ScanRequest* r) override {
        // The hardware's own clamp of the area, as the scan port does.
        auto edge = [](float v, float fallback) { return std::isnan(v) ? fallback : v; };
        // Packed fields: read and written by value, never bound by reference.
        const float right = std::min(edge(r->right, 8.5f), 8.5f);
        const float bottom = std::min(edge(r->bottom, 11.7f), 11.7f);
        r->left = std::min(std::max(edge(r->left, 0.0f), 0.0f), right);
        r->top = std::min(std::max(edge(r->top, 0.0f), 0.0f), bottom);
        r->right = right;
        r->bottom = bottom;
        return 1;
    }
    int32_t CalcScanInfo(const SH_ScanRequest* r, uint8_t* info, int32_t* stride) override {
        Note("CalcScanInfo", 1);
        lastRequest = *r;
        imgtk::CDib d;
        if (!Describe(*r, maxHardwareDpi, d))
            return 0;
        std::memcpy(info, d.GetInfoHeader(), 40);
        *stride = d.GetLineByte();
        return 1;
    }
    int32_t RealScanInit(const SH_ScanRequest* r, uint8_t* info, int32_t* stride, int32_t* order,
                         int32_t) override {
        Note("RealScanInit", 1);
        lastRequest = *r;
        scanRequests.clear();
        if (!Describe(*r, maxHardwareDpi, raw))
            return 0;
        std::memcpy(info, raw.GetInfoHeader(), 40);
        *stride = raw.GetLineByte();
        *order = lineOrder;
        m_next = 0;
        return 1;
    }
    int32_t Scan(uint8_t* buffer, int16_t lines) override {
        Note("Scan", 1);
        scanRequests.push_back(lines);
        const int32_t h = raw.GetHeight();
        const int32_t end = stopAfter >= 0 ? std::min(h, stopAfter) : h;
        const int32_t n = std::max(0, std::min<int32_t>(lines, end - m_next));
        const int32_t stride = raw.GetLineByte();
        // Line order 0: the hardware delivers the image bottom line first.
        for (int32_t i = 0; i < n; ++i) {
            const int32_t y = lineOrder ? m_next + i : h - 1 - (m_next + i);
            RawLine(y, buffer + size_t(i) * size_t(stride));
        }
        m_next += n;
        return n;
    }
    int32_t PreviewInit(const SH_ScanRequest* r, uint8_t* info, int32_t* stride,
                        int32_t* order) override {
        Note("PreviewInit", 1);
        calls.pop_back(); // counted as a set-up below
        const int32_t ok = RealScanInit(r, info, stride, order, 1);
        calls.back() = "PreviewInit";
        return ok;
    }
    int32_t PreviewScan(uint8_t* buffer, int16_t lines) override {
        const int32_t n = Scan(buffer, lines);
        calls.back() = "PreviewScan";
        return n;
    }
    int32_t ScanEnd() override {
        linear = false;
        return Note("ScanEnd", 1);
    }
    int32_t SetLinearOutput(int32_t value) override {
        linear = value != 0;
        return 1;
    }
    int32_t SetImageOutDepth(int32_t) override { return Note("SetImageOutDepth", 1); }
    int32_t CalibSmart(const uint16_t*, int32_t) override { return Note("CalibSmart", 0); }
    int32_t Calibrate(const uint16_t*, int16_t, int32_t) override { return Note("Calibrate", 1); }
    int16_t MotorGetPos() override { return 0; }
    int32_t ADFLoadPage() override { return Note("ADFLoadPage", adfReady); }
    int32_t ReadSectionInt(const char* section, const char* k, int32_t def) override {
        const auto it = settings.find(std::string(section) + "/" + k);
        return it == settings.end() ? def : it->second;
    }
    int32_t ReadSettingInt(const char* k, int32_t def) override {
        const auto it = settings.find(k);
        return it == settings.end() ? def : it->second;
    }
    void WriteSettingInt(const char* k, int32_t value) override { settings[k] = value; }
    std::string ModuleDir() override { return moduleDir; }

private:
    int32_t Note(const char* name, int32_t result) {
        calls.emplace_back(name);
        return result;
    }
    int32_t m_next = 0;
};

} // namespace pipeline_test
