// Construction, the register primitives, the diagnostic log and the small
// operations of the driver object.
#include "chipdrv/LM9831.h"
#include "platform/Paths.h"

#include "chipdrv/Settings.h"
#include "platform/Number.h"
#include "scankit/sc.h"
#include "scankit/sh.h"
#include "transport/USBInterface.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace chipdrv {

// Both flags belong to the process, not to a driver object, so a driver destroyed and created
// again carries on with what the earlier one learned about the carriage.
int32_t g_bFirstHome = 1;
int32_t g_bHomeLost = 0;

namespace {

// The first successful open of the log in a process truncates it; later
// messages append.
bool g_bLogOpened = false;

// Includes the terminating zero, so the longest message LogMessageV writes has 259 characters.
constexpr uint32_t kLogMessageSize = 260;

// N comes from the array itself, so a text that is too long is cut to N - 1 characters and still
// terminated; a null source gives an empty string.
template <size_t N> void CopyText(char (&dst)[N], const char* src) {
    std::snprintf(dst, N, "%s", src ? src : "");
}

} // namespace

CLM9831::CLM9831(const char* iniFile) {
    CopyText(m_szIniFileOrig, iniFile);
    // Must come before the copy into m_szIniFile: that name is a reference into m_Caps, so
    // clearing the record afterwards would wipe the path every settings lookup uses.
    std::memset(&m_Caps, 0, sizeof m_Caps);
    CopyText(m_szIniFile, iniFile);
    CopyText(m_szAsic, "LM9831");
    std::memset(m_RegShadow, 0, sizeof m_RegShadow);
    std::memset(m_GammaTables, 0, sizeof m_GammaTables);
    std::memset(m_WhiteTable, 0, sizeof m_WhiteTable);
    std::memset(m_DarkTable, 0, sizeof m_DarkTable);
    // The connection opens the device again and reports its failure.
    SC_Open();
}

// Logs without a register dump, so the message itself needs no transfer from the device that is
// about to be closed.
CLM9831::~CLM9831() {
    LogMessage(0, "CLM9831::~CLM9831()");
    SC_Close();
}

// --- primitives -----------------------------------------------------------

int32_t CLM9831::ReadRegister(uint8_t reg, uint8_t* value) {
    return transport::CUSBInterface::Instance().BulkIn(reg, value, 1, 0);
}

// Changes the chip only. m_RegShadow keeps its old value, so a caller that wants both to agree
// must set the shadow too.
int32_t CLM9831::WriteRegister(uint8_t reg, uint8_t value) {
    return transport::CUSBInterface::Instance().BulkOut(reg, &value, 1, 0);
}

// An invalid channel returns 0 before anything is sent and records no failure cause; a failed
// transfer goes through FailScan.
int32_t CLM9831::WriteChipMemory(uint8_t bank, int32_t channel, const uint8_t* data,
                                 uint16_t length) {
    if (channel < 0 || channel > 2)
        return 0;
    // Channel 0 adds no bits, so its select value is the bank number alone.
    uint8_t select = bank;
    if (channel == 1)
        select |= reg::kMemChannel1;
    else if (channel == 2)
        select |= reg::kMemChannel2;
    // Bank and start address have to be set before the data, which would otherwise land wherever
    // the chip last pointed. The chain stops at the first failed transfer, so no data follow a
    // failed selection.
    if (!WriteRegister(reg::kMemBank, select) || !WriteRegister(reg::kMemAddrHigh, 0) ||
        !WriteRegister(reg::kMemAddrLow, 0) || !SC_BulkOut(reg::kMemData, data, length, 0)) {
        FailScan(SH_SCAN_MEMORY_WRITE);
        return 0;
    }
    return 1;
}

// --- why a scan call failed ------------------------------------------------

namespace {

// None and Failed share the general cause, so the result is never SH_SCAN_OK and a caller can
// store it as a failure.
int32_t TransferCause(transport::CUSBInterface::TransferFailure why) {
    using Why = transport::CUSBInterface::TransferFailure;
    switch (why) {
    case Why::DeviceGone:
        return SH_SCAN_DEVICE_GONE;
    case Why::TimedOut:
        return SH_SCAN_TIMED_OUT;
    case Why::Empty:
        return SH_SCAN_EMPTY_READ;
    case Why::Cancelled:
        return SH_SCAN_CANCELLED;
    case Why::None:
    case Why::Failed:
        break;
    }
    return SH_SCAN_TRANSFER_FAILED;
}

} // namespace

// Remembers the transport's running failure count. FailScan compares against it, so a transfer
// that failed before this call is not blamed for a failure in it.
void CLM9831::BeginScanCall() {
    m_nScanFailure = SH_SCAN_OK;
    m_nScanFailureTransfer = SH_SCAN_OK;
    m_nTransferMark = transport::CUSBInterface::Instance().TransferFailures();
}

void CLM9831::FailScan(int32_t cause) {
    // The first cause wins: later steps often fail only as a consequence, and their reports must
    // not hide where the trouble began.
    if (m_nScanFailure != SH_SCAN_OK)
        return;
    const transport::CUSBInterface& usb = transport::CUSBInterface::Instance();
    // A changed count means that at least one transfer failed since BeginScanCall; otherwise the
    // last transfer failure is an old one and the caller's cause stands as given.
    if (usb.TransferFailures() != m_nTransferMark) {
        const int32_t transfer = TransferCause(usb.LastTransferFailure());
        // Kept even where the cause below stays unchanged, so ScanFailureTransfer can still tell
        // what lay behind it.
        m_nScanFailureTransfer = transfer;
        switch (cause) {
        case SH_SCAN_PARK_FAILED:
            // The image is whole whatever stopped the park.
            break;
        case SH_SCAN_MEMORY_WRITE:
            // Only a vanished device replaces the memory-write cause. A write that timed out stays
            // SH_SCAN_MEMORY_WRITE, with SH_SCAN_TIMED_OUT as the transfer behind it.
            if (transfer == SH_SCAN_DEVICE_GONE)
                cause = transfer;
            break;
        case SH_SCAN_NO_DATA:
        case SH_SCAN_DATA_STOPPED:
            // Image data that never come or stop coming end in a read
            // that brings nothing or times out (ReadData tells which).
            if (transfer != SH_SCAN_TIMED_OUT && transfer != SH_SCAN_EMPTY_READ)
                cause = transfer;
            break;
        default:
            cause = transfer;
        }
    }
    m_nScanFailure = cause;
}

int32_t CLM9831::LogMessage(int32_t dump, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int32_t result = LogMessageV(dump, format, args);
    va_end(args);
    return result;
}

int32_t CLM9831::LogMessageV(int32_t dump, const char* format, va_list args) {
    if (!m_bLogEnabled)
        return 0;
    char message[kLogMessageSize];
    int n = 0;
    {
        // Log lines carry reals ("HDiv = %f"); they read the same whatever
        // locale the front end set.
        const platform::CLocaleScope cLocale;
        n = std::vsnprintf(message, sizeof message, format, args);
    }
    // vsnprintf returns the length the whole text needs, so 260 or more means it was cut. Such a
    // message is dropped, not written in part, and the log file is not opened for it.
    if (n < 0 || static_cast<uint32_t>(n) >= sizeof message)
        return 0;

    std::FILE* f =
        platform::Paths::OpenStateFile(platform::Paths::StateFile(kLogFileName), g_bLogOpened);
    if (!f)
        return 0;
    // Set only after a successful open, so if the first attempt fails the next one still starts
    // the log afresh.
    g_bLogOpened = true;
    std::fprintf(f, "%s\n", message);
    int32_t result = 1;
    // The message is already written at this point: a failed dump read makes the result 0 but
    // leaves the line in the log.
    if (dump) {
        uint8_t chip[reg::kDumpCount];
        if (!SC_BulkIn(reg::kDumpFirst, chip, sizeof chip, 1)) {
            result = 0;
        } else {
            // Two columns: register i and register i + 44.
            constexpr uint32_t half = reg::kDumpCount / 2;
            for (uint32_t i = 0; i < half; ++i) {
                for (uint32_t col = 0; col < 2; ++col) {
                    // With i = 0 the two columns show the first dumped register and the one 44
                    // after it. The chip array starts at kDumpFirst while the shadow is indexed by
                    // register number, hence the subtraction for one only. A "?" marks a chip
                    // value that differs from the shadow.
                    const uint32_t r = reg::kDumpFirst + i + col * half;
                    const uint8_t c = chip[r - reg::kDumpFirst];
                    const uint8_t s = m_RegShadow[r];
                    std::fprintf(f,
                                 col == 0 ? "Reg[0x%02x] = 0x%02x  m_0x%02x, %s\t\t"
                                          : "Reg[0x%02x] = 0x%02x  m_0x%02x, %s\n",
                                 r, c, s, c != s ? "?" : "");
                }
            }
        }
    }
    std::fclose(f);
    return result;
}

// --- settings helpers -------------------------------------------------------

int32_t CLM9831::SettingInt(const char* section, const char* key, int32_t def) const {
    return ModelSettings().Int(section, key, def);
}

double CLM9831::SettingReal(const char* section, const char* key, const char* def) const {
    return ModelSettings().Real(section, key, def);
}

bool CLM9831::SettingIs(const char* section, const char* key, const char* def, const char* word,
                        uint32_t n) const {
    return ModelSettings().Is(section, key, def, word, n);
}

// Words are compared by their first characters without regard to case, so "MODE2" gives 2 and a
// longer word such as "Mode10" gives 1.
int32_t CLM9831::IlluminationMode() const {
    char text[80];
    ReadSettingString(kSectionIllumination, "Illumination_Mode", "Mode1", text, sizeof text,
                      m_szIniFile);
    if (strncasecmp(text, "Off", 3) == 0)
        return 0;
    if (strncasecmp(text, "Mode1", 5) == 0)
        return 1;
    if (strncasecmp(text, "Mode2", 5) == 0)
        return 2;
    if (strncasecmp(text, "Mode3", 5) == 0)
        return 3;
    return -1;
}

// --- small operations ----------------------------------------------------------

int32_t CLM9831::ChangeScannerComm(int32_t mode, int32_t) {
    // Mode 5 is the one GetConnectionMode reports. Other modes are refused without asking the
    // device.
    if (mode == 0 || mode == 5)
        return IsScannerOn(0, 0);
    return 0;
}
int16_t CLM9831::GetConnectionMode() {
    return 5;
}
int16_t CLM9831::GetConnectionBase() {
    return 0;
}
int32_t CLM9831::NotifyResetState(int32_t) {
    return 1;
}
int32_t CLM9831::SetYResolution(int16_t yRes) {
    m_nYResOverride = yRes;
    return 1;
}
int32_t CLM9831::SetTestStartStop(int32_t value) {
    m_nTestStartStop = value;
    return 1;
}
// Stores any nonzero value as 1. While it is set, OutputIsSrgb is false whatever the model's gamma
// setting says.
int32_t CLM9831::SetLinearOutput(int32_t value) {
    m_bLinearScan = value != 0;
    return 1;
}
int16_t CLM9831::GetPreviewExp() {
    return 0;
}
int16_t CLM9831::GetAttachment(void*) {
    return 0;
}
ScannerInfo* CLM9831::GetScannerInfo() {
    return &m_ScannerInfo;
}
// Hands out the live array inside m_Plan: writes through the pointer change the shadow, and a
// later ApplyPlan replaces the contents under it.
uint8_t* CLM9831::GetRegisterShadow() {
    return m_RegShadow;
}
// The index is signed, so negatives are refused as well as numbers past the last of the 128
// registers. Nothing is sent to the chip.
int32_t CLM9831::SetShadowRegister(int16_t r, uint8_t value) {
    if (r < 0 || r >= static_cast<int16_t>(reg::kShadowSize))
        return 0;
    m_RegShadow[r] = value;
    return 1;
}
void CLM9831::SetOffsetWait(int16_t wait) {
    m_nOffsetWait = wait;
}
void CLM9831::SetWarmUpWait(int32_t wait) {
    m_bWarmUpWait = wait;
}
int32_t CLM9831::IsScannerOn(int32_t, int32_t) {
    uint8_t status = 0;
    // The register's value is not looked at; being able to open the device and read from it is the
    // whole test.
    return SC_Open() && ReadRegister(reg::kCommand, &status) ? 1 : 0;
}
int32_t CLM9831::IsScannerHotAndHome() {
    return IsScannerHot() && MotorIsHome(0) ? 1 : 0;
}
int16_t CLM9831::IsScannerHotVKHome() {
    return 0;
}
int16_t CLM9831::IsButtonPushed(int32_t) {
    return 0;
}
int32_t CLM9831::IsQRV5613() {
    return 0;
}
// Any zero from IsScannerReady counts as busy, so 1 does not prove that the motor is turning.
int32_t CLM9831::MotorIsBusy(int32_t timeoutMs) {
    return IsScannerReady(timeoutMs) ? 0 : 1;
}
int32_t CLM9831::MotorMoveVKHome(int32_t flag, int32_t) {
    return MotorIsHome(flag ? -1 : 0);
}
int32_t CLM9831::MotorAutoLER() {
    return 1;
}
// The feeder is asked, not assumed: a paper source that always answered
// "a page is loaded" made a batch from the feeder run for ever.
int32_t CLM9831::ADFIsPaperReady(int32_t, int32_t) {
    return FeederHasPaper();
}
int32_t CLM9831::ADFLoadPage() {
    if (!FeederHasPaper())
        return 0;
    // A pulse on the pick line pulls the top sheet in.
    const uint8_t idle =
        static_cast<uint8_t>(m_RegShadow[reg::kMiscIo3] & ~reg::kMiscIo3FeederPick);
    // The line must go high and then back to idle to form the pulse. A result of 1 means both
    // writes went through, not that a sheet has arrived.
    if (!WriteRegister(reg::kMiscIo3, static_cast<uint8_t>(idle | reg::kMiscIo3FeederPick)) ||
        !WriteRegister(reg::kMiscIo3, idle))
        return 0;
    return 1;
}
int32_t CLM9831::ADFFeedLine(int32_t) {
    return 1;
}
int32_t CLM9831::ADFFeedOutPage() {
    return 1;
}
int32_t CLM9831::CisLEDon(int32_t, int32_t, int32_t) {
    return 1;
}
int32_t CLM9831::SetImageFormat(int32_t format) {
    m_nImageFormat = format;
    return 1;
}
int32_t CLM9831::SetImageOutDepth(int32_t depth) {
    m_nImageOutDepth = depth;
    return 1;
}
// Reports success without doing anything; the calibration work is done by RunCalibration.
int32_t CLM9831::Calibrate(int32_t, int32_t, int32_t) {
    return 1;
}
// This and the transfer and FIFO tests below return a fixed success without contacting the device,
// so their result says nothing about the hardware.
int32_t CLM9831::SelfTest() {
    return 1;
}
int32_t CLM9831::XFerTest(int32_t, int32_t, int32_t, int32_t, int32_t) {
    return 1;
}
int32_t CLM9831::FIFOTest(int32_t, int32_t, int32_t) {
    return 1;
}
int16_t CLM9831::KeyWaveTest(int32_t, int32_t, int32_t) {
    return 0;
}
void CLM9831::PreWaveTest(int32_t, int32_t) {}
void CLM9831::EndWaveTest() {}

} // namespace chipdrv
