/*
 * Sends a fixed command sequence as one bulk transfer and fills three bytes from the settings
 * file, keeping no state between calls.
 */
#include "chipdrv/ConnectionSteps.h"

#include "chipdrv/Registers.h"
#include "chipdrv/Settings.h"
#include "scankit/sc.h"

namespace chipdrv {

int32_t SendConnectionFifoReset() {
    static constexpr uint8_t kSequence[6] = {reg::kCmdStop,      reg::kCmdStop, reg::kCmdFifoReset,
                                             reg::kCmdFifoReset, reg::kCmdStop, reg::kCmdStop};
    return SC_BulkOut(reg::kCommand, kSequence, sizeof kSequence, 0) ? 1 : 0;
}

void ReadMiscIoSettings(const char* iniFile, uint8_t values[3]) {
    static constexpr const char* kKeys[3] = {"REG_0x59", "REG_0x5A", "REG_0x5B"};
    static constexpr int32_t kDefaults[3] = {0xCC, 0xBC, 0xBB};
    // The cast keeps the low 8 bits, so a setting of 0x1CC is stored as 0xCC.
    for (int i = 0; i < 3; ++i)
        values[i] =
            static_cast<uint8_t>(ReadSettingInt("Misc I/O", kKeys[i], kDefaults[i], iniFile));
}

} // namespace chipdrv
