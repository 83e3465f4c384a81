// A scan's set-up as a value: the register image the scan computation
// programs and the counts it derives (line sizes, resolutions, offsets,
// timing), under the names the driver has always given them. Plan computes
// one from a scan record, the model's information and settings and the
// state the driver starts from, and touches nothing else; the driver
// applies it (CLM9831::ApplyPlan). A preview is planned from the model's
// information with the preview's speeds, a scan from the model's own.
#pragma once

#include "chipdrv/Registers.h"
#include "chipdrv/ScanParam.h"
#include "chipdrv/ScannerInfo.h"

#include <cstdarg>
#include <cstdint>
#include <optional>

namespace chipdrv {

class Settings;

struct ScanPlan {
    // The whole register shadow as the computed scan leaves it.
    uint8_t RegShadow[reg::kShadowSize] = {};

    uint32_t nScanBPL = 0;    // bytes of one chip line
    uint32_t nScanPPL = 0;    // pixels of one chip line
    uint32_t nChannels = 3;   // colour channels of the scan
    uint32_t nLineLength = 0; // sensor line length in pixel clocks
    uint16_t nStepSize = 0;

    ScanParam LastParam;        // the record the plan was computed from
    uint8_t nBitsPerSample = 8; // 1, 8 or 14
    uint8_t nPixelPacking = 1;  // pixels per byte of the chip's data
    uint32_t nDesiredPPL = 0;   // pixels per line the caller gets
    uint32_t nDesiredLines = 0; // lines the caller gets
    uint32_t nDesiredBPL = 0;   // bytes per line of the caller's lines
    uint32_t nScanLines = 0;    // lines the chip scans, with the colour alignment lines
    uint32_t dwTotalBytes = 0;  // nScanLines x nScanBPL
    uint16_t nYResDesired = 0;  // requested hardware Y resolution
    uint16_t nYResActual = 0;   // Y resolution the motor achieves
    double dLineOffset[3] = {}; // red, green, blue row offsets in scanned lines
    double dYScale = 1.0;       // nYResActual / nYResDesired
    uint8_t nITA = 0;           // integration-time adjust (register 0x19)
    uint32_t nXferRate = 0;     // USB transfer rate, bytes per second
    double dHDiv = 6.0;         // horizontal resolution divider
    uint8_t nSampleLayout = 3;
    double dMclkDiv = 1.0;
};

// The chips count the steps of the pipeline delay differently: the
// LM9832 takes the whole reverse register, and acceleration fields of all
// ones as 8 steps.
enum class ChipFamily : uint8_t { LM9831, LM9832 };

// What a plan starts from besides the record, the model's information and
// its settings.
struct PlanStart {
    // The driver's register image and counts as they stand: the base image
    // of the last reset with what calibration, the lamp and the motor set
    // since, and the previous scan's counts. The computation changes only
    // what it derives; a colour mode that sets no layout keeps the earlier
    // one, and a scan of the previous one's size keeps its transfer rate.
    ScanPlan from;
    // 3 inside a scan start: the colour rows are realigned and a gray
    // scan starts a little earlier.
    int32_t scanState = 0;
    ChipFamily chip = ChipFamily::LM9831;
    // Bytes per second a measurement of the link gave for this scan (see
    // RateProbe), 0 for none: a measured rate is used when the settings ask
    // for a measurement, and the rate they name when it failed.
    uint32_t measuredRate = 0;
};

// Receives the computation's intermediate figures, a line of text at a
// time as a format and its arguments (the driver's diagnostic log).
class PlanLog {
public:
    virtual void Line(const char* format, va_list args) __attribute__((format(printf, 2, 0))) = 0;

protected:
    ~PlanLog() = default;
};

// The model's information can describe a scan: resolutions, steps,
// crystal, RAM, sensor and bed are all usable.
bool ScanComputable(const ScannerInfo& info);

// The set-up of `record`, or none when the information cannot describe a
// scan or the scan would not fit the 32-bit byte count. The same inputs
// give the same plan.
std::optional<ScanPlan> Plan(const ScanParam& record, const ScannerInfo& info,
                             const Settings& settings, const PlanStart& start,
                             PlanLog* log = nullptr);

// The settings ask for the USB link to be measured ("USB_TransferRate" <=
// 0) and `record` is not the size of the scan `from` was planned for, whose
// rate is kept otherwise.
bool NeedsRateMeasurement(const ScanParam& record, const Settings& settings, const ScanPlan& from);

// The set-up of the scan that measures the link for `record`: its geometry,
// line length, step size and pipeline delay as Plan derives them, with the
// fastest clock the sensor allows, the motor off (the carriage stays while
// the chip streams) and a pause level this line size allows.
std::optional<ScanPlan> RateProbe(const ScanParam& record, const ScannerInfo& info,
                                  const Settings& settings, const PlanStart& start);

} // namespace chipdrv
