// The calibration run before every scan, the calibration snapshot
// "calib.bmp" for service staff, and the raw test scan of the hardware
// interface.
#include "chipdrv/Arith.h"
#include "chipdrv/LM9831.h"
#include "chipdrv/Settings.h"
#include "platform/Clock.h"
#include "platform/File.h"
#include "platform/Paths.h"
#include "scankit/Dib.h"
#include "scankit/ImgFunc.h"
#include "scankit/sc.h"
#include "scankit/sh.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

using platform::Clock;

namespace chipdrv {

namespace {

constexpr const char* kCalib = kSectionCalibration;
constexpr const char* kSnapshotName = "calib.bmp";

// The snapshot is written at run time: into the state directory, never
// beside the settings shipped with the libraries (which may not be
// writable, and are shared by every process).
std::string SnapshotPath() {
    return platform::Paths::SystemDir() + "/" + kSnapshotName;
}
constexpr int16_t kAdcLines = 10;
constexpr int32_t kDefaultHeight = 40;
// The heights multiply into the work image's height, a 16-bit count.
constexpr int32_t kMaxHeight = 2000;
constexpr uint32_t kShadingMinLines = 12;
constexpr uint8_t kWaveThreshold = 128;
constexpr uint32_t kLampGraceMs = 5000;
constexpr uint32_t kLampPollMs = 50;

// The snapshot is made of 8-bit colour or gray samples, when the settings
// ask for it.
bool SnapshotWanted(int32_t outDepth, int16_t scanMode, const char* section, const char* iniFile) {
    return outDepth == 0 && (scanMode == kSampleColor || scanMode == kSampleGray) &&
           ReadSettingInt(section, "SaveCalib", 0, iniFile) != 0;
}

std::unique_ptr<uint8_t[]> AllocFilled(size_t bytes) {
    std::unique_ptr<uint8_t[]> p(new (std::nothrow) uint8_t[bytes]);
    if (p)
        std::memset(p.get(), 0xFF, bytes);
    return p;
}

} // namespace

int32_t CLM9831::RunCalibration(int32_t) {
    return RunCalibrationSteps(
        static_cast<uint32_t>(imgtk::CDib::DataBytes(8, int32_t(m_nScanPPL))), false, false, true);
}

int32_t CLM9831::RunCalibrationSteps(uint32_t rowBytes, bool blocks, bool wide, bool loadGamma) {
    const CalibrationTargets targets = ReadCalibrationTargets();
    const int32_t white = CalibInt("Calibration_Height", kDefaultHeight, 1, kMaxHeight);
    const int32_t black = CalibInt("Calibration_Black_Height", kDefaultHeight, 1, kMaxHeight);
    int32_t height = 3 * (black + white + 21);
    if (m_RegShadow[reg::kDataMode] & reg::kDataMode16Bit)
        height *= 2;

    // Where each step reads its lines, and how many.
    const uint64_t bpl = m_nScanBPL;
    const uint64_t offsets[5] = {
        blocks ? 0 : uint64_t(rowBytes),
        blocks ? kAdcLines * bpl : 0,
        blocks ? 2 * kAdcLines * bpl : uint64_t(rowBytes),
        blocks ? 3 * kAdcLines * bpl : 3ull * rowBytes,
        blocks ? (3ull * kAdcLines + uint64_t(black)) * bpl : 3ull * rowBytes,
    };
    const uint64_t lines[5] = {kAdcLines, kAdcLines, kAdcLines, uint64_t(black),
                               std::max<uint64_t>(uint64_t(white), kShadingMinLines)};
    // The buffer holds what the steps read and, when a snapshot is taken,
    // the H scan lines it copies (the rest of them stays white). Only
    // that: at 600 dpi colour the steps read 0.6 MB, and a buffer of twice
    // H lines would be 9 MB in every scan's peak.
    uint64_t bytes = 0;
    for (int i = 0; i < 5; ++i)
        bytes = std::max(bytes, offsets[i] + lines[i] * bpl);
    const auto sampleType = static_cast<int16_t>(m_LastParam.nSampleType);
    if (SnapshotWanted(m_nImageOutDepth, sampleType, kCalib, m_szIniFile))
        bytes = std::max(bytes, uint64_t(height) * bpl);
    if (m_nScanBPL == 0 || m_nScanPPL == 0 || bytes > (1ull << 31))
        return 0;
    std::unique_ptr<uint8_t[]> work = AllocFilled(size_t(bytes));
    if (!work)
        return 0;
    if (loadGamma && !LoadGammaMap(0, 0, 1, 0.0, 0.0, 0.0, 1.0))
        return 0;

    const uint16_t start = reg::Get16(m_RegShadow, reg::kStartOfScan);
    uint8_t* w = work.get();
    // The gain and the shading are measured in the lamp's light: a lamp
    // that is not warm yet (or has cooled during the black step's lamp-off
    // scan) would give gains for a light that is still changing.
    const int32_t ok = AdcOffsetSearch(w + offsets[0], kAdcLines, 1, wide) && WaitLampWarm() &&
                       AdcGain(w + offsets[1], kAdcLines, targets, 2, wide) &&
                       AdcOffsetSecond(w + offsets[2], kAdcLines, 3, wide) &&
                       BlackLevel(w + offsets[3], static_cast<int16_t>(black), wide) &&
                       WaitLampWarm() &&
                       Shading(w + offsets[4], static_cast<int16_t>(white), targets, wide);
    reg::Put16(m_RegShadow, reg::kStartOfScan, start);
    if (!ok)
        return 0;

    CalibGeometry scanLines;
    scanLines.dwPixels = m_nScanPPL;
    scanLines.dwBytes = m_nScanBPL;
    CalibGeometry image;
    image.dwPixels = m_nDesiredPPL;
    image.dwBytes = m_nDesiredBPL;
    SaveCalib(m_nImageOutDepth, sampleType, m_nSampleLayout, w, static_cast<int16_t>(height),
              scanLines, image, static_cast<int16_t>(m_LastParam.wXRes), kCalib, m_szIniFile);
    return 1;
}

int32_t CLM9831::WaitLampWarm() {
    if ((m_RegShadow[reg::kIllumination] & reg::kIlluminationMask) == 0)
        return 1;
    // The chip shows the warm state only while the lamp is lit.
    if (!SetLampNow(1, 0))
        return 0;
    const int32_t warmUp = m_Caps.nWarmUpTime < 0 ? -int32_t(m_Caps.nWarmUpTime) * 1000 : 0;
    const uint32_t limit = static_cast<uint32_t>(warmUp) + kLampGraceMs;
    const uint32_t begin = Clock::TickCount();
    for (;;) {
        if (IsScannerHot())
            return 1;
        if (Clock::TickCount() - begin >= limit) {
            LogMessage(0, "CLM9831::RunCalibration(): the lamp does not warm up");
            FailScan(SH_SCAN_LAMP_NOT_WARM);
            return 0;
        }
        Clock::Sleep(kLampPollMs);
    }
}

// --- snapshot ------------------------------------------------------------------

void CLM9831::SaveCalib(int32_t outDepth, int16_t scanMode, uint8_t layout, uint8_t* work,
                        int16_t height, const CalibGeometry& scanLines, const CalibGeometry& image,
                        int16_t xRes, const char* section, const char* iniFile) {
    if (!work || height <= 0 || !SnapshotWanted(outDepth, scanMode, section, iniFile))
        return;
    const uint16_t code = scanMode == kSampleColor ? 24 : 8;
    const std::string path = SnapshotPath();

    // The record is packed: its fields are read by value.
    const uint32_t imagePixels = image.dwPixels;
    const int32_t pixels = static_cast<int32_t>(std::min<uint32_t>(imagePixels, INT16_MAX));
    imgtk::CDib dib;
    const auto dpi = static_cast<uint16_t>(std::max<int16_t>(0, xRes));
    if (!dib.NewPixelBmp(code, height, pixels, dpi, dpi) || !dib.AllocBuffer(2 * int32_t(height)))
        return;
    const int32_t stride = dib.GetLineByte();
    const uint32_t outBytes = image.dwBytes;
    const uint32_t inBytes = scanLines.dwBytes;
    // Only lines that fit both the bitmap's data and the scanned line are
    // copied; the rest of the image stays white.
    if (outBytes > uint32_t(dib.GetWByte()))
        return;
    uint8_t* dst = dib.GetImgBuf();
    const uint8_t* src = work;
    bool copied = true;
    for (int32_t k = 0; k < height; ++k, src += inBytes, dst += outBytes) {
        if (code == 8) {
            std::memcpy(dst, src, std::min(outBytes, inBytes));
        } else if (layout == 3) {
            for (uint32_t x = 0; x < uint32_t(pixels) && 3 * x + 2 < inBytes; ++x) {
                dst[3 * x] = src[3 * x + 2];
                dst[3 * x + 1] = src[3 * x + 1];
                dst[3 * x + 2] = src[3 * x];
            }
        } else if (layout == 1) {
            const uint32_t j = inBytes / 3;
            for (uint32_t x = 0; x < uint32_t(pixels) && x < j; ++x) {
                dst[3 * x] = src[2 * j + x];
                dst[3 * x + 1] = src[j + x];
                dst[3 * x + 2] = src[x];
            }
        } else {
            copied = false;
            break;
        }
    }
    if (!copied)
        LogMessage(0, "unsopported scanmode in SaveCalib");
    else
        imgtk::CImgFunc::WordAlign(dib.GetImgBuf(), height, stride, int32_t(outBytes));

    platform::File file;
    if (file.Open(path, platform::File::Mode::CreateStateFile))
        dib.WriteBmp(file);
}

int32_t CLM9831::SaveCalib(imgtk::CDib* bitmap, uint8_t* data, int32_t lines, int32_t stride,
                           int32_t lineBytes, const char* section, const char* iniFile) {
    if (ReadSettingInt(section, "SaveCalib", 0, iniFile) == 0)
        return 0;
    if (!bitmap)
        return 0;
    platform::File file;
    if (!file.Open(SnapshotPath(), platform::File::Mode::CreateStateFile))
        return 0;
    if (data)
        imgtk::CImgFunc::WordAlign(data, lines, stride, lineBytes);
    return bitmap->WriteBmp(file) ? 1 : 0;
}

// --- raw test scan ----------------------------------------------------------------

int16_t CLM9831::WaveTest(uint8_t* out, const ScanRequest& request, int16_t nLines) {
    m_nScanState = 3;
    imgtk::CDib temp;
    if (!out || nLines <= 0 || !CalcScanInfo(request, &temp, 1) || m_nScanBPL == 0)
        return 0;
    const auto lines = static_cast<uint32_t>(nLines);
    uint8_t* r = m_RegShadow;
    r[reg::kMotorControl] &= static_cast<uint8_t>(~reg::kMotorEnable);
    reg::Put16(r, reg::kStartOfScan, 0);
    r[reg::kReverseSteps] = 0;
    r[reg::kPauseLimit] = CalibPauseLimit(lines);
    if (!ResetFifo(1) ||
        !SC_BulkOut(reg::kImageFirst, &r[reg::kImageFirst], reg::kScanImageCount, 1) ||
        !WriteRegister(reg::kCommand, reg::kCmdStop) ||
        !LoadGammaMap(0, kWaveThreshold, 3, 0.0, 0.0, 0.0, 1.0))
        return 0;

    const uint64_t total = uint64_t(lines) * m_nScanBPL;
    if (total > UINT32_MAX)
        return 0;
    std::unique_ptr<uint8_t[]> raw(new (std::nothrow) uint8_t[size_t(total)]);
    if (!raw)
        return 0;
    if (!CalibrationScan(raw.get(), lines, 0, true))
        return 0;

    // Colour planes one after another, each `pixels` bytes: the caller's
    // buffer has room for 3 x pixels a line, so a run's extra word is not
    // copied.
    const uint32_t pixels = m_nScanPPL;
    const uint32_t bpl = m_nScanBPL;
    const bool interleaved = m_LastParam.nSampleType == kSampleColor && m_nSampleLayout == 3;
    const bool runs = m_LastParam.nSampleType == kSampleColor && m_nSampleLayout != 3;
    for (uint32_t k = 0; k < lines; ++k) {
        const uint8_t* src = raw.get() + size_t(k) * bpl;
        uint8_t* dst = out + size_t(k) * 3 * pixels;
        for (uint32_t i = 0; i < pixels; ++i) {
            for (uint32_t c = 0; c < 3; ++c) {
                uint32_t at;
                if (interleaved)
                    at = 3 * i + c;
                else if (runs)
                    at = c * (bpl / 3) + i;
                else
                    at = i; // gray: the one sample in every plane
                dst[c * pixels + i] = at < bpl ? src[at] : 0;
            }
        }
    }
    // The bytes read less the extra word, in 16 bits; a count whose low 16
    // bits are 0 must still read as success.
    const auto result = static_cast<int16_t>(static_cast<uint16_t>(total - 2));
    return result != 0 ? result : 1;
}

} // namespace chipdrv
