// The driver settings store: every tunable number of a scanner model is a
// named setting looked up when needed, with the default given at the call
// site. A setting lives in the registry under HKEY_LOCAL_MACHINE
// g_szRegKeyPrefix + section, else in the model's INI file.
//
// Precedence: the INI file is consulted only when the section's registry
// key does not exist. Once the key exists, a value missing from it, stored
// with another type, or too long for the caller's buffer yields the call
// site's default and not the INI value. Lookups never fail.
#pragma once

#include <cstdint>
#include <string>

namespace chipdrv {

constexpr uint32_t kRegKeyPrefixSize = 260;

// The sections of a model's settings the driver reads by name.
constexpr const char* kSectionCalibration = "Calibration";
constexpr const char* kSectionScannerCan = "Scanner Can";
constexpr const char* kSectionSensor = "Sensor Settings";
constexpr const char* kSectionIllumination = "Illumination Settings";
constexpr const char* kSectionMiscTiming = "Misc Timing";
constexpr const char* kSectionLineRate = "3 Channel Line Rate Settings";
constexpr const char* kSectionMotor = "Stepper Motor Settings";
constexpr const char* kInitialKeyPrefix = "Software\\Orvane\\Velmora\\M40\\";
constexpr const char* kConnectedKeyPrefix = "Software\\Orvane\\Velmora\\M50\\";

// The process-wide key prefix, replaced when a scanner connects.
extern char g_szRegKeyPrefix[kRegKeyPrefixSize];

// Sets the prefix (truncated to the buffer).
void SetRegKeyPrefix(const char* prefix);

int32_t ReadSettingInt(const char* section, const char* key, int32_t def, const char* iniFile);
// Returns the length of the text stored in `buf`: the INI read's count, the
// default's length when the default is used on the registry path, or the
// registry's byte count minus one.
uint32_t ReadSettingString(const char* section, const char* key, const char* def, char* buf,
                           uint32_t size, const char* iniFile);
// A decimal fraction whatever the process locale; 0 for a text that does
// not start with a number (as the C conversion gives).
double ReadSettingReal(const char* section, const char* key, const char* def, const char* iniFile);
// False when the value could not be saved (the cause is told on standard
// error); every such failure is counted in FailedSettingWrites.
bool WriteSettingInt(const char* section, const char* key, int32_t value, const char* iniFile);
// Settings writes of this process that failed so far: a caller that keeps
// results (a calibration) compares the count before and after.
uint32_t FailedSettingWrites();

// Settings that people edit by hand: a value that holds no number (an INI
// text without digits, a registry value of another type) or lies outside
// [lo, hi] gives the default instead of 0 or a value the computation cannot
// use.
int32_t ReadSettingIntIn(const char* section, const char* key, int32_t def, int32_t lo, int32_t hi,
                         const char* iniFile);
double ReadSettingRealIn(const char* section, const char* key, const char* def, double lo,
                         double hi, const char* iniFile);

// The directory part of a settings path, with its separator; a path without
// one keeps its first two characters (a drive on the original platform).
// Files the driver writes beside its settings go there.
std::string SettingsDirectory(const char* iniFile);

// One model's settings: the lookups above against the model's settings
// file. It holds the path, not the values: two lookups of a setting that
// changed between them give its two values.
class Settings {
public:
    explicit Settings(const char* iniFile) : m_iniFile(iniFile) {}
    const char* IniFile() const { return m_iniFile; }
    int32_t Int(const char* section, const char* key, int32_t def) const {
        return ReadSettingInt(section, key, def, m_iniFile);
    }
    double Real(const char* section, const char* key, const char* def) const {
        return ReadSettingReal(section, key, def, m_iniFile);
    }
    uint32_t Text(const char* section, const char* key, const char* def, char* buf,
                  uint32_t size) const {
        return ReadSettingString(section, key, def, buf, size, m_iniFile);
    }
    // A text setting (up to 79 characters) compared with `word` on its
    // first `n` characters, ignoring case.
    bool Is(const char* section, const char* key, const char* def, const char* word,
            uint32_t n) const;

private:
    const char* m_iniFile;
};

} // namespace chipdrv
