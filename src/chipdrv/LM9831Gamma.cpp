// Gamma tables: the three stored 12-bit-to-8-bit maps, the gamma file and
// the download of the maps into the chip's gamma memory.
#include "chipdrv/LM9831.h"
#include "chipdrv/Settings.h"
#include "platform/File.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "scankit/Srgb.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace chipdrv {

namespace {

// Identity here means dropping the low four bits: entries 0 to 15 give 0, entry 2048 gives 128 and
// entry 4095 gives 255.
void FillIdentity(uint8_t* table) {
    for (uint32_t i = 0; i < kGammaEntries; ++i)
        table[i] = static_cast<uint8_t>(i / 16);
}

bool AllIdentity(const GammaTables& tables) {
    for (const auto& table : tables)
        for (uint32_t i = 0; i < kGammaEntries; ++i)
            if (table[i] != i / 16)
                return false;
    return true;
}

// The bounds are tested before the cast because converting a double outside the byte's range is
// undefined. Fractions are cut off, so 127.9 becomes 127.
uint8_t ClampToByte(double v) {
    if (!(v > 0.0)) // also NaN
        return 0;
    if (v >= 255.0)
        return 255;
    return static_cast<uint8_t>(v);
}

} // namespace

void CLM9831::GammaFilePath(char* path, uint32_t size) const {
    const std::string full = platform::Paths::StateFile(std::string(m_szModelName) + ".gam");
    // A path longer than the buffer is cut short but still terminated.
    std::snprintf(path, size, "%s", full.c_str());
}

int32_t CLM9831::SetupGamma() {
    LogMessage(0, "CLM9831::SetupGamma()");
    for (auto& table : m_GammaTables)
        FillIdentity(table);
    char path[4096];
    GammaFilePath(path, sizeof path);

    const int16_t v = static_cast<int16_t>(SettingInt(kSectionCalibration, "GammaFile_On", 1));
    // The sensor is linear in light; a model whose images are to be sRGB
    // (what every viewer and file format assumes of 8-bit pixels) says
    // so, and its gamma file starts as that curve. "GammaFile_On" 0 keeps
    // the identity (linear output) and other values the power curves of
    // the keys below, which are not sRGB either.
    m_bSrgbOutput =
        v == 1 && SettingIs(kSectionCalibration, "Gamma_Curve", "Linear", "sRGB", sizeof "sRGB");
    if (v == 0)
        return 1;
    if (v == 1) {
        // Versions that delivered linear images wrote the identity tables
        // into this file at their first connection. On a model that now
        // delivers sRGB that leftover would keep every image linear (far
        // too dark), so exactly that file is taken as no file at all and
        // replaced by the sRGB curve; any other curve (the user's own, or
        // one a front end downloaded and saved) still applies.
        if (ReadGammaFile(path, true) && !(m_bSrgbOutput && AllIdentity(m_GammaTables)))
            return 1;
        // A gamma file shipped beside the settings still applies; the one
        // the driver writes lives in the state directory.
        const std::string shipped = SettingsDirectory(m_szIniFile) + m_szModelName + ".gam";
        if (ReadGammaFile(shipped.c_str(), false))
            return 1;
        if (m_bSrgbOutput)
            for (auto& table : m_GammaTables)
                MakeSrgbCurve(table);
        return WriteGammaFile(path);
    }
    static const char* const kGammaKeys[3][2] = {
        {"RGamma", "RBkLinear"}, {"GGamma", "GBkLinear"}, {"BGamma", "BBkLinear"}};
    for (int c = 0; c < 3; ++c) {
        const auto g = static_cast<int16_t>(SettingInt(kSectionCalibration, kGammaKeys[c][0], 0));
        const auto bk = static_cast<int16_t>(SettingInt(kSectionCalibration, kGammaKeys[c][1], 20));
        MakeGammaCurve(m_GammaTables[c], 12, g, bk);
    }
    WriteGammaFile(path);
    return 1;
}

void CLM9831::MakeGammaCurve(uint8_t* table, int16_t bits, int16_t g, int16_t bkLinear) {
    // Tables are at most 12 bits wide here; a wider request would not fit
    // the caller's table.
    if (bits < 1 || bits > 12)
        return;
    const uint32_t n = 1u << bits;
    if (g == 0) {
        for (uint32_t i = 0; i < n; ++i)
            table[i] = static_cast<uint8_t>(bits <= 8 ? i : i >> (bits - 8));
        return;
    }
    const double f = g > 0 ? 1.0 + g / 10.0 : 1.0 / (1.0 - g / 10.0);
    const double x0 = bkLinear / 255.0;
    const double y0 = std::pow(std::max(x0, 0.0), 1.0 / f);
    const double slope = y0 / x0;
    for (uint32_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(i) / n;
        const double y = x <= x0 ? x * slope : std::pow(x, 1.0 / f);
        table[i] = platform::UnitToByte(y);
    }
}

void CLM9831::MakeSrgbCurve(uint8_t* table) {
    for (uint32_t i = 0; i < kGammaEntries; ++i)
        table[i] = static_cast<uint8_t>(srgb::EncodeToCode(i / double(kGammaEntries - 1), 8));
}

int32_t CLM9831::LoadGammaMap(int32_t scanMode, uint8_t threshold, int32_t kind, double a, double b,
                              double c, double scale) {
    if (!UsesGammaMap())
        return 1;
    GammaTables maps;
    if (kind == 3) {
        for (int ch = 0; ch < 3; ++ch) {
            for (uint32_t i = 0; i < kGammaEntries; ++i) {
                // A linear scan keeps the samples as the sensor's light;
                // line art still gets its threshold.
                const uint8_t v =
                    m_bLinearScan ? static_cast<uint8_t>(i / 16) : m_GammaTables[ch][i];
                maps[ch][i] = scanMode == 2 ? (v >= threshold ? 0xFF : 0x00) : v;
            }
        }
    } else {
        const double offsets[3] = {a, b, c};
        for (int ch = 0; ch < 3; ++ch) {
            for (uint32_t i = 0; i < kGammaEntries; ++i)
                maps[ch][i] = ClampToByte(scale * (i * 0.0625 - offsets[ch]));
        }
    }
    for (int ch = 0; ch < 3; ++ch) {
        if (!WriteChipMemory(reg::kBankGamma, ch, maps[ch], kGammaEntries))
            return 0;
    }
    return 1;
}

int32_t CLM9831::ReadGammaFile(const char* path, bool stateFile) {
    // Opened without waiting (a FIFO of that name would hold the scanner
    // lock forever) and only as a regular file; the one in the state
    // directory, which the scanner group may share, only as the driver's
    // own (one name, no link, this user's or root's).
    platform::File file;
    if (!file.Open(path,
                   stateFile ? platform::File::Mode::ReadStateFile : platform::File::Mode::Read))
        return 0;
    struct stat st {};
    if (fstat(file.Descriptor(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    std::FILE* f = fdopen(file.Descriptor(), "r");
    if (!f)
        return 0;
    file.Release();
    ParseGammaStream(f, m_GammaTables);
    std::fclose(f);
    return 1;
}

int32_t CLM9831::WriteGammaFile(const char* path) {
    return ReplaceGammaFile(path, m_GammaTables) ? 1 : 0;
}

int32_t CLM9831::StoreGammaTables(const uint8_t* red, const uint8_t* green, const uint8_t* blue) {
    std::memcpy(m_GammaTables[0], red, kGammaEntries);
    std::memcpy(m_GammaTables[1], green, kGammaEntries);
    std::memcpy(m_GammaTables[2], blue, kGammaEntries);
    return 1;
}

// The buffer holds the red, green and blue tables one after another. They are only stored here;
// LoadGammaMap with kind 3 puts them into the chip.
int32_t CLM9831::DownLoadGamma(const uint8_t* tables, int32_t size) {
    if (!tables || static_cast<int16_t>(size) / 3 != static_cast<int32_t>(kGammaEntries))
        return 0;
    return StoreGammaTables(tables, tables + kGammaEntries, tables + 2 * kGammaEntries);
}

int32_t CLM9831::UsesGammaMap() {
    return 1;
}

} // namespace chipdrv
