/*
 * Forwards each call with its arguments unchanged to the chipdrv function of the same name and
 * hands back its result. It keeps no state and checks nothing itself, so defaults, ranges and
 * failure counts are settled in chipdrv.
 */
#include "hwapi/ModelSettings.h"

#include "chipdrv/Settings.h"

namespace hwapi {

int32_t ReadSettingInt(const char* section, const char* key, int32_t def, const char* iniFile) {
    return chipdrv::ReadSettingInt(section, key, def, iniFile);
}

int32_t ReadSettingIntIn(const char* section, const char* key, int32_t def, int32_t lo, int32_t hi,
                         const char* iniFile) {
    return chipdrv::ReadSettingIntIn(section, key, def, lo, hi, iniFile);
}

bool WriteSettingInt(const char* section, const char* key, int32_t value, const char* iniFile) {
    return chipdrv::WriteSettingInt(section, key, value, iniFile);
}

uint32_t FailedSettingWrites() {
    return chipdrv::FailedSettingWrites();
}

// The text goes straight into the caller's buffer, so size must not exceed what buf really holds.
void ReadSettingString(const char* section, const char* key, const char* def, char* buf,
                       uint32_t size, const char* iniFile) {
    chipdrv::ReadSettingString(section, key, def, buf, size, iniFile);
}

} // namespace hwapi
