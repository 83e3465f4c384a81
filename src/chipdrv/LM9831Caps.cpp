// The model's scanner information and the capability record.
#include "chipdrv/LM9831.h"
#include "chipdrv/Settings.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace chipdrv {

namespace {

// Turns the model's settings into the scanner information and the capability record that the rest
// of the driver reads. CanScanner looks up a numeric capability id in a table and reads the
// matching setting anew on each call, while ReadScannerInfo fills m_ScannerInfo and m_Caps in one
// pass. ConnectScanner identifies the chip and switches to the model's INI file before it calls
// either, and resets the scanner only afterwards, because the reset uses the warm-up time stored
// here.
struct CapabilityKey {
    int16_t id;
    const char* key;
    const char* section;
};

// The ids have gaps: 1001, 1009 and 1011 are not listed, so CanScanner answers 0 for them, just as
// for a capability that is switched off. Id 2000 decides whether ConnectScanner enables the log.
constexpr CapabilityKey kCapabilityKeys[] = {
    {1000, "CanExposure", kSectionScannerCan},       {1002, "CanImgChannel", kSectionScannerCan},
    {1003, "CanPaperOn", kSectionScannerCan},        {1004, "CanPaperReady", kSectionScannerCan},
    {1005, "CanPaperOut", kSectionScannerCan},       {1006, "CanCoverOpened", kSectionScannerCan},
    {1007, "CanHwScaling", kSectionScannerCan},      {1008, "CanHwRgbAlign", kSectionScannerCan},
    {1010, "CanHwPGA", kSectionScannerCan},          {1012, "CanSwCalibBlack", kSectionScannerCan},
    {1013, "CanCalibEveryScan", kSectionScannerCan}, {1014, "CanHwMotorHome", kSectionScannerCan},
    {1015, "CanPullingLPT", kSectionScannerCan},     {1016, "CanRIC", kSectionScannerCan},
    {1017, "CanScannerPause", kSectionScannerCan},   {1018, "CanRGBCorrect", kSectionScannerCan},
    {1019, "CanGrayRGB", kSectionScannerCan},        {1020, "CanFilm", kSectionScannerCan},
    {2000, "CanLogFile", kSectionScannerCan},        {2001, "CanMsgTimeMeter", "Control"},
};

// Fills a word array of the packed record; its members are not aligned,
// so they are written bytewise.
void FillWordsAt(ScannerCaps& caps, size_t offset, size_t bytes, uint16_t value) {
    // Byte copies avoid a misaligned 16-bit store, which some processors refuse. An odd last byte
    // would be left untouched.
    auto* p = reinterpret_cast<uint8_t*>(&caps) + offset;
    for (size_t i = 0; i + 2 <= bytes; i += 2)
        std::memcpy(p + i, &value, sizeof value);
}

// The member must be an array held in the record itself, since its size sets how many words are
// written. The value is a function argument, so a setting read in it is read once for the whole
// array.
#define FILL_WORDS(caps, member, value)                                                            \
    FillWordsAt(caps, offsetof(ScannerCaps, member), sizeof(caps.member), value)

} // namespace

int32_t CLM9831::CanScanner(int16_t id) {
    for (const auto& c : kCapabilityKeys) {
        if (c.id == id)
            return SettingInt(c.section, c.key, 0);
    }
    return 0;
}

// Needs m_nChipType from ReadChipType for the chip name. Missing settings fall back to the
// defaults given here, so the result is 1 in every case.
int32_t CLM9831::ReadScannerInfo() {
    constexpr const char* info = "Scanner Info";
    ScannerInfo& si = m_ScannerInfo;
    si.dwCrystalFreq = static_cast<uint32_t>(SettingInt(info, "Crystal_Frequency", 48000000));
    si.wOpticalRes = static_cast<uint16_t>(SettingInt(info, "Optical_Resolution", 600));
    // In pixels at the optical resolution: 5100 at 600 dpi make a bed 8.5 inches wide. It is also
    // the default right edge of the white area below.
    const int32_t pixelWidth = SettingInt(info, "Image_Pixel_Width", 5100);
    // An optical resolution of 0 would make the bed infinitely wide.
    si.dBedWidth = si.wOpticalRes ? static_cast<double>(pixelWidth) / si.wOpticalRes : 0.0;
    si.dBedLength = SettingReal(info, "Scanner_Length", "11.7");
    si.wStepsPerInch = static_cast<uint16_t>(SettingInt(info, "Motor_Steps_Per_Inch", 600));
    si.dMaxMoveSpeed = SettingReal(info, "Max_Move_Speed", "1.0");
    si.dMaxScanSpeed = SettingReal(info, "Max_Scan_Speed", "1.0");
    si.wXStart = static_cast<uint16_t>(SettingInt(info, "X_Start_of_scan", 0));
    si.nYStart = static_cast<int16_t>(SettingInt(info, "Y_Start_of_scan", 0));
    si.nTotalPixels = SettingInt(info, "Total_Pixels", 5410);
    si.wRamSize = static_cast<uint16_t>(SettingInt(info, "RAM_Size", 512));

    ScannerCaps& caps = m_Caps;
    const char* chip = m_nChipType == 1 ? "LM9831" : m_nChipType == 2 ? "LM9832" : "xxxx";
    std::snprintf(caps.szChipName, sizeof caps.szChipName, "%s", chip);
    caps.wReserved166 = 0;
    caps.wReserved168 = 14;
    // The arrays are cleared before their first entry is set; the other way round the fill would
    // wipe it out.
    FILL_WORDS(caps, wXRes, 0);
    FILL_WORDS(caps, wYRes, 0);
    caps.wXRes[0] = si.wOpticalRes;
    caps.wYRes[0] = si.wStepsPerInch;
    // The sign is turned: a start of 120 is kept as -120, both in the record and as the home
    // offset.
    const auto yStartNeg = static_cast<int16_t>(-si.nYStart);
    caps.nYStartNeg = yStartNeg;

    constexpr const char* sc = "Scanner Caps";
    // A negative value is a wait in seconds: with -30 ResetScanner waits up to 30000 ms for a cold
    // lamp if waiting is enabled, and WaitLampWarm gives up after 35000 ms. Zero or a positive
    // value asks for no such wait.
    caps.nWarmUpTime = static_cast<int16_t>(SettingInt(sc, "WarmUpTime", 0));
    // Unlike the resolution arrays above, every entry gets the same value here and in the window
    // fields.
    FILL_WORDS(caps, wPreviewRes, static_cast<uint16_t>(SettingInt(sc, "PreviewDPI", 50)));
    caps.wScanDPIMax = static_cast<uint16_t>(SettingInt(sc, "ScanDPImax", 300));
    caps.wScanDPIMin = static_cast<uint16_t>(SettingInt(sc, "ScanDPImin", 50));
    caps.wScanDPIInc = static_cast<uint16_t>(SettingInt(sc, "ScanDPIinc", 1));
    FILL_WORDS(caps, wWindowLeft, static_cast<uint16_t>(SettingInt(sc, "ScanWindowLeft", 0)));
    FILL_WORDS(caps, wWindowTop, static_cast<uint16_t>(SettingInt(sc, "ScanWindowTop", 0)));
    FILL_WORDS(caps, wWindowRight, static_cast<uint16_t>(SettingInt(sc, "ScanWindowRight", 0)));
    FILL_WORDS(caps, wWindowBottom, static_cast<uint16_t>(SettingInt(sc, "ScanWindowBottom", 0)));

    constexpr const char* cal = kSectionCalibration;
    caps.wReserved281 = 0;
    caps.wVGATarget = static_cast<uint16_t>(SettingInt(cal, "VGA_Target", 1000));
    caps.wRedTarget = static_cast<uint16_t>(SettingInt(cal, "red_Target", 1000));
    caps.wGreenTarget = static_cast<uint16_t>(SettingInt(cal, "green_Target", 1000));
    caps.wBlueTarget = static_cast<uint16_t>(SettingInt(cal, "blue_Target", 1000));
    // Only the first white area comes from the settings; the remaining entries stay 0.
    FILL_WORDS(caps, wWhitePos, 0);
    FILL_WORDS(caps, wWhiteLeft, 0);
    FILL_WORDS(caps, wWhiteRight, 0);
    caps.wWhitePos[0] = static_cast<uint16_t>(SettingInt(cal, "Calibration_White_Pos", 0));
    caps.wWhiteLeft[0] = static_cast<uint16_t>(SettingInt(cal, "Calibration_White_Left", 0));
    caps.wWhiteRight[0] =
        static_cast<uint16_t>(SettingInt(cal, "Calibration_White_Right", pixelWidth));
    caps.wStripHeight = static_cast<uint16_t>(SettingInt(cal, "Calibration_Strip_Height", 50));

    caps.wPaperSource = 0;
    caps.wReserved339 = 0;
    caps.wReserved341 = 0;
    caps.dwReserved343 = 0;
    caps.dwReserved347 = 1;
    caps.dwRamSize = si.wRamSize;
    caps.dwReserved355 = 1;
    caps.dwTrueGray = 0;
    caps.dwReserved363 = 1;

    SetupGamma();
    m_nHomeOffset = yStartNeg;
    return 1;
}

} // namespace chipdrv
