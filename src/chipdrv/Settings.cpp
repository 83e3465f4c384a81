#include "chipdrv/Settings.h"

#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/Registry.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

using platform::Profile;
using platform::Registry;
using platform::RegRoot;
using platform::RegType;

namespace chipdrv {

char g_szRegKeyPrefix[kRegKeyPrefixSize] = "Software\\Orvane\\Velmora\\M40\\";

void SetRegKeyPrefix(const char* prefix) {
    std::snprintf(g_szRegKeyPrefix, sizeof g_szRegKeyPrefix, "%s", prefix ? prefix : "");
}

namespace {

std::string KeyPath(const char* section) {
    return std::string(g_szRegKeyPrefix) + section;
}

// Copies the default into the caller's buffer the way the INI reader would
// (truncated and terminated); returns the stored length.
uint32_t CopyDefault(const char* def, char* buf, uint32_t size) {
    if (!buf || size == 0)
        return 0;
    const char* text = def ? def : "";
    const size_t n = std::min<size_t>(std::strlen(text), size - 1);
    std::memcpy(buf, text, n);
    buf[n] = 0;
    return static_cast<uint32_t>(n);
}

// The INI reader takes the leading integer of a text and gives 0 for a text
// without one; this tells the two apart.
bool StartsWithInteger(const char* text) {
    while (*text == ' ' || *text == '	')
        ++text;
    if (*text == '+' || *text == '-')
        ++text;
    return *text >= '0' && *text <= '9';
}

// Values the driver writes go to an INI of the same name in the state
// directory, never into the shipped INI beside the libraries (read-only once
// installed). Reads take the overlay's value first, then the shipped one.
std::string OverlayOf(const char* iniFile) {
    if (!iniFile || !*iniFile)
        return {};
    return platform::Paths::StateFile(iniFile);
}

// The INI file a key is read from: the overlay when it holds the key, else
// the shipped file. Enumerations (no section or key) read the shipped file.
// The overlay lies in the state directory, which the scanner group may
// share: it is read only when it is a regular file of this user or root
// with one name (never through a link), like it is written.
struct IniFile {
    std::string path;
    bool followLink = true; // false for the overlay

    int32_t GetInt(const char* section, const char* key, int32_t def) const {
        return Profile::GetInt(section, key, def, path.c_str(), followLink);
    }
    uint32_t GetString(const char* section, const char* key, const char* def, char* buf,
                       uint32_t size) const {
        return Profile::GetString(section, key, def, buf, size, path.c_str(), followLink);
    }
};

IniFile IniSource(const char* section, const char* key, const char* iniFile) {
    const std::string overlay = OverlayOf(iniFile);
    if (overlay.empty() || !section || !key)
        return {iniFile ? iniFile : ""};
    // A default no INI text can hold tells a missing key from an empty one.
    static constexpr char kMissing[] = "\x01";
    char text[sizeof kMissing + 1];
    const IniFile candidate{overlay, false};
    candidate.GetString(section, key, kMissing, text, sizeof text);
    return std::strcmp(text, kMissing) != 0 ? candidate : IniFile{iniFile};
}

} // namespace

int32_t ReadSettingInt(const char* section, const char* key, int32_t def, const char* iniFile) {
    const std::string path = KeyPath(section);
    if (!Registry::KeyExists(RegRoot::LocalMachine, path))
        return IniSource(section, key, iniFile).GetInt(section, key, def);
    RegType type = RegType::None;
    uint32_t value = 0;
    uint32_t size = sizeof value;
    if (Registry::QueryValue(RegRoot::LocalMachine, path, key, type, &value, size) &&
        type == RegType::Dword && size == sizeof value)
        return static_cast<int32_t>(value);
    return def;
}

uint32_t ReadSettingString(const char* section, const char* key, const char* def, char* buf,
                           uint32_t size, const char* iniFile) {
    const std::string path = KeyPath(section);
    if (!Registry::KeyExists(RegRoot::LocalMachine, path))
        return IniSource(section, key, iniFile).GetString(section, key, def, buf, size);
    if (!buf || size == 0)
        return 0;
    RegType type = RegType::None;
    uint32_t got = size;
    // The registry leaves the buffer untouched when the query fails, so the
    // default can be copied afterwards.
    if (Registry::QueryValue(RegRoot::LocalMachine, path, key, type, buf, got) &&
        type == RegType::String && got > 0) {
        buf[std::min(got, size) - 1] = 0;
        return got - 1;
    }
    return CopyDefault(def, buf, size);
}

double ReadSettingReal(const char* section, const char* key, const char* def, const char* iniFile) {
    char text[80];
    ReadSettingString(section, key, def, text, sizeof text, iniFile);
    return platform::ParseDoubleOr(text);
}

int32_t ReadSettingIntIn(const char* section, const char* key, int32_t def, int32_t lo, int32_t hi,
                         const char* iniFile) {
    // The registry read already gives the default for a value of another
    // type; an INI text without a number counts as missing.
    if (!Registry::KeyExists(RegRoot::LocalMachine, KeyPath(section))) {
        char text[80];
        IniSource(section, key, iniFile).GetString(section, key, "", text, sizeof text);
        if (!StartsWithInteger(text))
            return def;
    }
    const int32_t v = ReadSettingInt(section, key, def, iniFile);
    return v >= lo && v <= hi ? v : def;
}

double ReadSettingRealIn(const char* section, const char* key, const char* def, double lo,
                         double hi, const char* iniFile) {
    char text[80];
    ReadSettingString(section, key, def, text, sizeof text, iniFile);
    double v = 0.0;
    if (platform::ParseDouble(text, v) == 0 || !(v >= lo && v <= hi))
        v = platform::ParseDoubleOr(def ? def : "");
    return v;
}

std::string SettingsDirectory(const char* iniFile) {
    const std::string p(iniFile ? iniFile : "");
    const size_t slash = p.find_last_of('/');
    if (slash != std::string::npos)
        return p.substr(0, slash + 1);
    return p.substr(0, 2);
}

namespace {
std::atomic<uint32_t> g_failedWrites{0};
} // namespace

uint32_t FailedSettingWrites() {
    return g_failedWrites.load();
}

bool WriteSettingInt(const char* section, const char* key, int32_t value, const char* iniFile) {
    const std::string path = KeyPath(section);
    bool ok = false;
    if (!Registry::KeyExists(RegRoot::LocalMachine, path)) {
        char text[16];
        std::snprintf(text, sizeof text, "%i", value);
        const std::string overlay = OverlayOf(iniFile);
        // The state directory may be shared with the scanner group: a link
        // planted in the overlay's place must not make this process (maybe
        // root) write, or copy into the overlay, the file it points to.
        ok = !overlay.empty() &&
             Profile::WriteString(section, key, text, overlay.c_str(), /*followLink=*/false);
    } else {
        // A registry that cannot be written skips the write, as a failed
        // key creation does.
        ok = Registry::CreateKey(RegRoot::LocalMachine, path) &&
             Registry::SetDword(RegRoot::LocalMachine, path, key, static_cast<uint32_t>(value));
    }
    if (!ok)
        ++g_failedWrites;
    return ok;
}

bool Settings::Is(const char* section, const char* key, const char* def, const char* word,
                  uint32_t n) const {
    char text[80];
    Text(section, key, def, text, sizeof text);
    return strncasecmp(text, word, n) == 0;
}

} // namespace chipdrv
