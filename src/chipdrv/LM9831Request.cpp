// Scan request normalisation: the request of a front end becomes the
// driver's scan parameter record (hardware resolutions, sample depth, area,
// channel, switches), and the record's colour mode becomes register values.
#include "chipdrv/Arith.h"
#include "chipdrv/LM9831.h"
#include "chipdrv/LM9832.h"
#include "chipdrv/Settings.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace chipdrv {

namespace {

constexpr const char* kCan = kSectionScannerCan;

// The highest Y resolution the motor is driven at.
constexpr uint16_t kMaxYRes = 2400;

// Pixels a window may grow by while its count is rounded to the chip's
// data units.
constexpr int32_t kWideningAllowance = 16;
// How far the carriage travels beyond the glass's length, counted from its
// own start position.
constexpr double kTravelBeyondGlass = 1.0;

} // namespace

int32_t CLM9831::AdjustDPI(int16_t r, int16_t yOverride, ScanParam& param, const char* iniFile) {
    const bool h50 = ReadSettingInt(kCan, "CanH50", 1, iniFile) != 0;
    const bool h100 = ReadSettingInt(kCan, "CanH100", 1, iniFile) != 0;
    const bool h200 = ReadSettingInt(kCan, "CanH200", 1, iniFile) != 0;
    const bool h400 = ReadSettingInt(kCan, "CanH400", 1, iniFile) != 0;

    uint16_t x;
    if (h50 && r <= 50)
        x = 50;
    else if (r <= 75)
        x = 75;
    else if (h100 && r <= 100)
        x = 100;
    else if (r <= 150)
        x = 150;
    else if (h200 && r <= 200)
        x = 200;
    else if (r <= 300)
        x = 300;
    else if (h400 && r <= 400)
        x = 400;
    else
        x = 600;
    param.wXRes = x;

    uint16_t y;
    if (yOverride >= 1) {
        // The override comes from outside; the motor is never driven
        // beyond the ladder's top.
        y = std::min<uint16_t>(static_cast<uint16_t>(yOverride), kMaxYRes);
    } else if (r <= 50) {
        y = 50;
    } else if (r <= 75) {
        y = 75;
    } else if (r <= 100) {
        y = 100;
    } else if (r <= 150) {
        y = 150;
    } else if (r <= 200) {
        y = 200;
    } else if (r <= 300) {
        y = 300;
    } else if (r <= 400) {
        y = 400;
    } else if (r <= 600) {
        y = 600;
    } else {
        y = static_cast<uint16_t>(std::min<int32_t>(r, kMaxYRes) / 100 * 100);
    }
    param.wYRes = y;
    LogMessage(0, "CLM9831::AdjustDPI(): XRes = %d, YRes = %d", x, y);
    return 1;
}

void CLM9831::AdjustPWM(int16_t imageType, int16_t r, const char* iniFile) {
    int32_t pwm = 0;
    if (imageType == kImageColor && r == 200)
        pwm = ReadSettingInt(kSectionMotor, "PWM_200", 0, iniFile);
    else if (imageType == kImageColor && r == 300)
        pwm = ReadSettingInt(kSectionMotor, "PWM_300", 0, iniFile);
    else if (imageType == kImageGray && r == 600)
        pwm = ReadSettingInt(kSectionMotor, "PWM_600_GRAY", 0, iniFile);
    if (pwm != 0)
        m_RegShadow[reg::kStepperPwmDuty] = static_cast<uint8_t>(pwm);
    LogMessage(0, "CLM9831::AdjustPWM(): PWM = %d", m_RegShadow[reg::kStepperPwmDuty]);
}

int32_t CLM9831::InitPapaerSource(int16_t source, ScanParam& param) {
    param.bTransparency = (source == 2 || source == 3 || source == 4) ? 1 : 0;
    LogMessage(0, "CLM9831::InitPapaerSource(): Paper source = %d", param.bTransparency);
    return 1;
}

int16_t CLM9831::InitPixelDepth(int16_t imageType, ScanParam& param, int32_t calibration) {
    int16_t depth;
    if (imageType == kImageGray || (imageType == kImageLineArt && calibration)) {
        param.nSampleType = kSampleGray;
        param.byBitsPerSample = 8;
        depth = 8;
    } else if (imageType == kImageLineArt) {
        param.nSampleType = kSampleLineArt;
        param.byBitsPerSample = 1;
        depth = 1;
    } else {
        param.nSampleType = kSampleColor;
        param.byBitsPerSample = 8;
        depth = 24;
    }
    LogMessage(0, "CLM9831::InitPixelDepth():calib = %d,imgtype=%d, pixel depth=%d, nbit =%d\n",
               calibration, param.nSampleType, depth, param.byBitsPerSample);
    return depth;
}

int16_t CLM9832::InitPixelDepth(int16_t imageType, ScanParam& param, int32_t calibration) {
    // Output depths 1 and 2 both scan 14-bit samples (2 reduces them to 8
    // bits on delivery). Any other value is treated as 0: 8-bit samples.
    const uint8_t bits = (m_nImageOutDepth == 1 || m_nImageOutDepth == 2) ? 14 : 8;
    if (imageType == kImageGray || (imageType == kImageLineArt && calibration)) {
        param.nSampleType = kSampleGray;
        param.byBitsPerSample = bits;
        return bits;
    }
    if (imageType == kImageLineArt) {
        param.nSampleType = kSampleLineArt;
        param.byBitsPerSample = 1;
        return 1;
    }
    param.nSampleType = kSampleColor;
    param.byBitsPerSample = bits;
    return static_cast<int16_t>(3 * bits);
}

int32_t CLM9831::InitScanArea(const ScanRequest& request, ScanParam& param) {
    // Requests come from outside and the normalisation cannot fail, so
    // every request becomes a window on the glass: the edges are clamped to
    // it (a window off the glass becomes an empty one at its edge), and a
    // NaN edge, which says nothing, is the glass's own edge. Without a
    // usable bed size in the settings the glass is taken as unbounded and
    // only the sensor and travel limits below hold.
    const ScannerInfo& si = m_ScannerInfo;
    constexpr double kUnbounded = std::numeric_limits<double>::infinity();
    const double glassWidth =
        std::isfinite(si.dBedWidth) && si.dBedWidth > 0.0 ? si.dBedWidth : kUnbounded;
    const bool lengthKnown = std::isfinite(si.dBedLength) && si.dBedLength > 0.0;
    const double glassLength = lengthKnown ? si.dBedLength : kUnbounded;
    const auto edge = [](float v, double fallback) {
        return std::isnan(v) ? fallback : static_cast<double>(v);
    };
    const double left = std::clamp(edge(request.fLeft, 0.0), 0.0, glassWidth);
    const double right = std::clamp(edge(request.fRight, glassWidth), left, glassWidth);
    const double requestTop = edge(request.fTop, 0.0);
    double top;
    double bottom = edge(request.fBottom, glassLength);
    if (requestTop >= 0) {
        // The start never lies beyond the glass (and so within the
        // carriage's travel), nor the window's end.
        top = std::min(requestTop, glassLength);
        bottom = std::clamp(bottom, top, glassLength);
        param.dTop = top;
        param.bFromWindow = 1;
    } else {
        // The scan starts at the scanner's own position and its length runs
        // from the request's own top, also when it is negative.
        top = requestTop;
        param.dTop = 0.0;
        param.bFromWindow = 0;
    }
    param.dLeft = left;
    const double width = std::max(0.0, (right - left) * param.wXRes);
    const double length = std::max(0.0, (bottom - top) * param.wYRes);
    param.dwWidth = TruncClamp<uint32_t>(width);
    param.dwLength = TruncClamp<uint32_t>(length);

    // A window wider than the sensor cannot be placed on it, and a length
    // beyond the carriage's travel (from its own position: the glass and a
    // little more) cannot be scanned; both would overflow the chip's 16-bit
    // window and the byte counts.
    if (si.wOpticalRes > 0 && si.nTotalPixels > kSensorEndMargin) {
        const int64_t maxWidth =
            int64_t(si.nTotalPixels - kSensorEndMargin) * param.wXRes / si.wOpticalRes -
            kWideningAllowance;
        param.dwWidth = static_cast<uint32_t>(
            std::clamp<int64_t>(param.dwWidth, 0, std::max<int64_t>(0, maxWidth)));
    }
    if (lengthKnown) {
        const uint32_t maxLength =
            TruncClamp<uint32_t>((si.dBedLength + kTravelBeyondGlass) * param.wYRes);
        param.dwLength = std::min(param.dwLength, maxLength);
    }
    LogMessage(0, "CLM9831::InitScanArea(): YStart = %f, FromWindow = %d, Width=%d, Length=%d",
               param.dTop, param.bFromWindow, param.dwWidth, param.dwLength);
    return 1;
}

int32_t CLM9831::InitGrayChannel(int16_t channel, ScanParam& param) {
    if (channel == kChannelRed)
        param.nGrayChannel = kGrayRed;
    else if (channel == kChannelBlue)
        param.nGrayChannel = kGrayBlue;
    else
        param.nGrayChannel = kGrayGreen;
    LogMessage(0, "CLM9831::InitGrayChannel(): gray channel = %d", param.nGrayChannel);
    return 1;
}

int32_t CLM9831::InitOther(const ScanRequest& request, ScanParam& param) {
    param.byThreshold = request.byThreshold;
    param.bLampOn = request.bLampOn;
    param.bMotorOn = request.bMotorOn;
    LogMessage(0, "CLM9831::InitOther(): BWThreshold = %d, LightOn= %d, MotorOn=%d",
               param.byThreshold, param.bLampOn, param.bMotorOn);
    return 1;
}

void CLM9831::SetScanColorMode(ScanParam& param) {
    Planner().ColorMode(param);
}

} // namespace chipdrv
