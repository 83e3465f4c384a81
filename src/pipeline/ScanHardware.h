// ScanHardware: every step the pipeline asks of the scanner, one operation
// per hardware-interface call, plus the model's settings it reads. The
// process-wide pipeline works on the SH_ exports (ShHardware()); a test or
// a benchmark hands a pipeline of its own a source of lines from memory, so
// the chain can be exercised and measured without a device.
#pragma once

#include "scankit/sh.h"

#include <cstdint>
#include <string>

namespace pipeline {

class ScanHardware {
public:
    virtual ~ScanHardware() = default;

    virtual int32_t ConnectScannerAuto() = 0;
    virtual int32_t ConnectScanner2(int32_t mode, int32_t base, int32_t force) = 0;
    virtual int32_t IsScannerHot() = 0;
    virtual int32_t MotorAutoLER() = 0;
    // The capability record (SH_SCANNER_CAPS_SIZE bytes), or null.
    virtual const uint8_t* GetCaps() = 0;
    virtual int32_t CanScanner(int32_t id) = 0;
    // The model's settings key and INI file; null or empty when unknown.
    virtual const char* GetInitKey() = 0;
    virtual const char* GetInitFname() = 0;
    virtual int32_t GetPreviewExp() = 0;

    virtual int32_t GetDefaultScanParam(int16_t* reserved, SH_ScanRequest* request) = 0;
    virtual int32_t GetSafeScanParam(SH_ScanRequest* request) = 0;
    virtual int32_t CalcScanInfo(const SH_ScanRequest* request, uint8_t* info, int32_t* stride) = 0;
    virtual int32_t RealScanInit(const SH_ScanRequest* request, uint8_t* info, int32_t* stride,
                                 int32_t* lineOrder, int32_t park) = 0;
    virtual int32_t Scan(uint8_t* buffer, int16_t lines) = 0;
    // The hardware's fast preview: set-up and reads.
    virtual int32_t PreviewInit(const SH_ScanRequest* request, uint8_t* info, int32_t* stride,
                                int32_t* lineOrder) = 0;
    virtual int32_t PreviewScan(uint8_t* buffer, int16_t lines) = 0;
    virtual int32_t ScanEnd() = 0;
    // Why the last scan failed (SH_GetScanFailure and its sentence); a
    // source of lines without a device has no causes to give.
    virtual int32_t ScanFailure() { return SH_SCAN_OK; }
    virtual const char* ScanFailureText() { return ""; }
    virtual int32_t SetImageOutDepth(int32_t depth) = 0;
    // Nonzero: the next scan in linear light, whatever the model's output
    // curve. A source of lines without a device delivers what it holds.
    virtual int32_t SetLinearOutput(int32_t value) {
        (void)value;
        return 1;
    }
    virtual int32_t CalibSmart(const uint16_t* exposure, int32_t flag) = 0;
    virtual int32_t Calibrate(const uint16_t* exposure, int16_t source, int32_t flag) = 0;
    virtual int16_t MotorGetPos() = 0;
    virtual int32_t ADFLoadPage() = 0;

    // The model's integer setting (section GetInitKey(), file
    // GetInitFname()), and its write.
    virtual int32_t ReadSettingInt(const char* key, int32_t def) = 0;
    // The same in another section of the model's settings.
    virtual int32_t ReadSectionInt(const char* section, const char* key, int32_t def) = 0;
    virtual void WriteSettingInt(const char* key, int32_t value) = 0;
    // A text setting of another section; a source of lines without a
    // device has none.
    virtual std::string ReadSectionString(const char* section, const char* key, const char* def) {
        (void)section;
        (void)key;
        return def ? def : "";
    }
    // Settings writes that failed so far in this process (the driver's own
    // included): a calibration whose results were not all saved fails.
    virtual uint32_t FailedSettingWrites() { return 0; }
    // Directory of the shipped settings, with a trailing '/'; empty when
    // unknown. The model's correction and black reference files live there.
    virtual std::string ModuleDir() = 0;
};

// The hardware interface of this process (the SH_ exports).
ScanHardware& ShHardware();

} // namespace pipeline
