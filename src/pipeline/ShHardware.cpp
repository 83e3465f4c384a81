// The pipeline's hardware: the SH_ exports of this library.
#include "hwapi/ModelSettings.h"
#include "pipeline/ScanHardware.h"
#include "platform/Paths.h"
#include "scankit/sc.h"
#include "scankit/sh.h"

#include <cstring>

namespace pipeline {

namespace {

// Adapter with no fields of its own: the scanning calls pass straight to the SH_ function they
// name, so the state they act on lives behind those functions. The settings calls ask
// SH_GetInitKey and SH_GetInitFname anew each time instead of caching, so a changed key or file
// name takes effect on the next read or write.
class ShPort final : public ScanHardware {
public:
    int32_t ConnectScannerAuto() override { return SH_ConnectScannerAuto(); }
    int32_t ConnectScanner2(int32_t mode, int32_t base, int32_t force) override {
        return SH_ConnectScanner2(mode, base, force);
    }
    int32_t IsScannerHot() override { return SH_IsScannerHot(); }
    int32_t MotorAutoLER() override { return SH_MotorAutoLER(); }
    const uint8_t* GetCaps() override { return SH_GetCaps(); }
    int32_t CanScanner(int32_t id) override { return SH_CanScanner(id); }
    const char* GetInitKey() override { return SH_GetInitKey(); }
    const char* GetInitFname() override { return SH_GetInitFname(); }
    int32_t GetPreviewExp() override { return SH_GetPreviewExp(); }
    int32_t GetDefaultScanParam(int16_t* reserved, SH_ScanRequest* request) override {
        return SH_GetDefaultScanParam(reserved, request);
    }
    int32_t GetSafeScanParam(SH_ScanRequest* request) override {
        return SH_GetSafeScanParam(request);
    }
    int32_t CalcScanInfo(const SH_ScanRequest* request, uint8_t* info, int32_t* stride) override {
        return SH_CalcScanInfo(request, info, stride);
    }
    int32_t RealScanInit(const SH_ScanRequest* request, uint8_t* info, int32_t* stride,
                         int32_t* lineOrder, int32_t park) override {
        return SH_RealScanInit(request, info, stride, lineOrder, park);
    }
    // The line count is 16-bit here, so a caller must keep one request at 32767 lines or fewer;
    // 40000 would arrive as -25536.
    int32_t Scan(uint8_t* buffer, int16_t lines) override { return SH_Scan(buffer, lines); }
    int32_t PreviewInit(const SH_ScanRequest* request, uint8_t* info, int32_t* stride,
                        int32_t* lineOrder) override {
        return SH_PreviewInit(request, info, stride, lineOrder);
    }
    int32_t PreviewScan(uint8_t* buffer, int16_t lines) override {
        return SH_PreviewScan(buffer, lines);
    }
    int32_t ScanEnd() override { return SH_ScanEnd(); }
    int32_t ScanFailure() override { return SH_GetScanFailure(); }
    const char* ScanFailureText() override { return SH_GetScanFailureText(); }
    int32_t SetImageOutDepth(int32_t depth) override { return SH_SetImageOutDepth(depth); }
    int32_t SetLinearOutput(int32_t value) override { return SH_SetLinearOutput(value); }
    // The hardware's calibration entries take no exposure values here:
    // calibration runs inside scan start.
    int32_t CalibSmart(const uint16_t*, int32_t flag) override { return SH_CalibSmart(flag); }
    int32_t Calibrate(const uint16_t* exposure, int16_t source, int32_t flag) override {
        // The exposure words sit at an odd offset of the capability record:
        // read by copy, not through the pointer.
        uint16_t first = 0;
        // A null exposure leaves the value at 0. Otherwise exactly two bytes are copied, so words
        // after the first do not reach SH_Calibrate.
        if (exposure)
            std::memcpy(&first, exposure, sizeof first);
        return SH_Calibrate(first, source, flag);
    }
    int16_t MotorGetPos() override { return static_cast<int16_t>(SH_MotorGetPos()); }
    int32_t ADFLoadPage() override { return SH_ADFLoadPage(); }

    int32_t ReadSettingInt(const char* key, int32_t def) override {
        const char* section = SH_GetInitKey();
        // Without a section key there is nothing to look up: the caller gets its default and the
        // settings file is not consulted.
        if (section == nullptr || *section == '\0')
            return def;
        return hwapi::ReadSettingInt(section, key, def, SH_GetInitFname());
    }
    // The section comes from the caller, not from the model's key, so this works without a key.
    // Scan2File reads "SS_Delay2File" of "Scanner Info" this way, with 200 as the default.
    int32_t ReadSectionInt(const char* section, const char* key, int32_t def) override {
        const char* ini = SH_GetInitFname();
        return hwapi::ReadSettingInt(section, key, def, ini ? ini : "");
    }
    std::string ReadSectionString(const char* section, const char* key, const char* def) override {
        const char* ini = SH_GetInitFname();
        // The size limit passed along keeps the value within these 256 bytes, and the return
        // copies the text into a std::string before the array goes out of scope.
        char text[256];
        hwapi::ReadSettingString(section, key, def, text, sizeof text, ini ? ini : "");
        return text;
    }
    void WriteSettingInt(const char* key, int32_t value) override {
        const char* section = SH_GetInitKey();
        // With no section key the value is dropped, and the void return gives the caller no sign
        // of it.
        if (section != nullptr && *section != '\0')
            hwapi::WriteSettingInt(section, key, value, SH_GetInitFname());
    }
    uint32_t FailedSettingWrites() override { return hwapi::FailedSettingWrites(); }
    // Answers with the settings directory, not the place the library was loaded from.
    std::string ModuleDir() override { return platform::Paths::SettingsDir(); }
};

} // namespace

ScanHardware& ShHardware() {
    // Built on the first call and shared by later ones, so a pipeline constructed during library
    // load still gets a finished port.
    static ShPort port;
    return port;
}

} // namespace pipeline
