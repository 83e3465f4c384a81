// Connection: chip and model identification, the switch of the settings
// store to the model, and the reset that brings the carriage home.
#include "chipdrv/LM9831.h"

#include "chipdrv/ConnectionSteps.h"
#include "chipdrv/Settings.h"
#include "platform/Clock.h"
#include "scankit/sc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

using platform::Clock;

namespace chipdrv {

int32_t CLM9831::ReadChipType() {
    uint8_t v = 0;
    if (!ReadRegister(reg::kChipType, &v))
        return 0;
    m_nChipTypeCode = reg::Extract(v, reg::kChipTypeMask);
    if (m_nChipTypeCode == reg::kChipTypeLM9831)
        m_nChipType = 1;
    else if (m_nChipTypeCode == reg::kChipTypeLM9832)
        m_nChipType = 2;
    return 1;
}

int32_t CLM9831::ReadModelID() {
    uint8_t v = 0;
    if (!ReadRegister(reg::kInputs, &v))
        return 0;
    m_nModelID = static_cast<int16_t>(v >> reg::kModelIdShift);
    LogMessage(0, "model id = %d", m_nModelID);
    return 1;
}

int32_t CLM9831::DownloadMiscIORegister() {
    uint8_t* r = m_RegShadow;
    ReadMiscIoSettings(m_szIniFile, &r[reg::kMiscIo1]);
    LogMessage(0, "CLM9831::DownloadMiscIORegister(): R59=%d, R5A=%d, R5B=%d", r[reg::kMiscIo1],
               r[reg::kMiscIo2], r[reg::kMiscIo3]);
    return SC_BulkOut(reg::kMiscIo1, &r[reg::kMiscIo1], 3, 1);
}

int32_t CLM9831::ConnectScanner(int32_t force) {
    if (!ResetFifo(0) || !DownloadMiscIORegister() || !ReadChipType())
        return 0;
    // The chip-type field keeps its earlier value for an unknown code, so
    // the code itself decides.
    if (m_nChipTypeCode == reg::kChipTypeLM9831)
        std::snprintf(m_szAsic, sizeof m_szAsic, "LM9831");
    else if (m_nChipTypeCode == reg::kChipTypeLM9832)
        std::snprintf(m_szAsic, sizeof m_szAsic, "LM9832");
    else
        return 0;

    ReadModelID();

    SetRegKeyPrefix(kConnectedKeyPrefix);
    // A path longer than the field cannot be used: cut, it would name
    // another (usually missing) file and the model list would seem empty.
    const size_t origLength = std::strlen(m_szIniFileOrig);
    if (origLength >= kIniPathSize) {
        LogMessage(0, "CLM9831::ConnectScanner(): driver INI path too long\n");
        return 0;
    }
    std::memcpy(m_szIniFile, m_szIniFileOrig, origLength + 1);

    char key[16];
    std::snprintf(key, sizeof key, "%u", static_cast<unsigned>(static_cast<uint16_t>(m_nModelID)));
    ReadSettingString(m_szAsic, key, "", m_szModelName, kModelNameSize, m_szIniFile);
    // The name becomes the file name of the model's INI and gamma file
    // beside the driver INI: one that is no plain file name would name a
    // file elsewhere, so such an entry counts as no entry.
    const std::string_view name(m_szModelName);
    if (name.find('/') != std::string_view::npos || name == "." || name == "..")
        m_szModelName[0] = 0;
    if (m_szModelName[0] == 0) {
        LogMessage(0, "CLM9831::ConnectScanner()::Scanner not in INI List\n");
        return 0;
    }

    SetRegKeyPrefix((std::string(g_szRegKeyPrefix) + m_szModelName + "\\").c_str());
    const std::string modelIni = SettingsDirectory(m_szIniFile) + m_szModelName + ".ini";
    // A truncated path would name another file.
    if (modelIni.size() >= kIniPathSize)
        return 0;
    std::snprintf(m_szIniFile, kIniPathSize, "%s", modelIni.c_str());

    if (SettingInt("File settings", "LM9831", 0) != 9831)
        return 0;

    m_bLogEnabled = CanScanner(2000);

    int32_t result = 0;
    if (ReadScannerInfo())
        result = ResetScanner(IsScannerHot(), force) != 0 ? 1 : 0;
    LogMessage(0, "CLM9831::ConnectScanner(): Asic = %s, ModelID = %d", m_szAsic, m_nModelID);
    return result;
}

int32_t CLM9831::ResetScanner(int32_t hot, int32_t force) {
    if (!SetupRegisters())
        return 0;
    const uint32_t start = Clock::TickCount();
    NotifyResetState(0);

    const bool skipHome = force == 0 && hot != 0 && !g_bHomeLost && MotorIsHome(0);
    if (!skipHome && !MotorMoveHome(hot ? 0 : 1, 1)) {
        m_Caps.byStatus = 0;
        NotifyResetState(1);
        m_nErrCode = kErrHomeMoveFailed;
        return 0;
    }

    const int16_t warmUp = m_Caps.nWarmUpTime;
    if (m_bWarmUpWait && hot == 0 && warmUp < 0) {
        const uint32_t wait = static_cast<uint32_t>(-static_cast<int32_t>(warmUp)) * 1000u;
        const uint32_t elapsed = Clock::TickCount() - start;
        if (elapsed < wait)
            Clock::Sleep(wait - elapsed);
    }
    return 1;
}

} // namespace chipdrv
