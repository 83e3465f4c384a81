// The driver settings store as the layers above the hardware interface
// (pipeline, measurements) read it: they name a section and key of the
// connected model's settings and never reach into the chip driver.
#pragma once

#include <cstdint>

namespace hwapi {

// A setting of `section` in the settings file `iniFile` (the registry
// first, as every driver lookup); `def` when absent.
int32_t ReadSettingInt(const char* section, const char* key, int32_t def, const char* iniFile);
// The same; a value that holds no number or lies outside [lo, hi] gives
// `def`.
int32_t ReadSettingIntIn(const char* section, const char* key, int32_t def, int32_t lo, int32_t hi,
                         const char* iniFile);
// False when the value could not be saved (the cause is told on standard
// error).
bool WriteSettingInt(const char* section, const char* key, int32_t value, const char* iniFile);
// Settings writes of this process that failed so far (the chip driver's
// own included).
uint32_t FailedSettingWrites();
// A text setting, truncated to the buffer (terminated).
void ReadSettingString(const char* section, const char* key, const char* def, char* buf,
                       uint32_t size, const char* iniFile);

} // namespace hwapi
