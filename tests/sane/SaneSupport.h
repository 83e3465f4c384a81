// The whole-stack world of the backend tests: a private registry, system
// and SANE configuration directory, the exact simulator with a warm lamp,
// and the same scans made directly through the SS_ and SH_ exports to
// compare with what the backend delivers.
#pragma once

#include "e2e/ScanSupport.h"
#include "e2e/StackFixture.h"
#include "platform/Clock.h"
#include "platform/Registry.h"
#include "scankit/ss.h"
#include "tests/sane/SaneFrontEnd.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace sanetest {

class SaneFixture : public e2e::StackFixture {
protected:
    void SetUp() override {
        StackFixture::SetUp();
        ASSERT_TRUE(Api().library);
        // Every scan recalibrates; measuring the black level on the black
        // strip keeps the lamp at its full light between scans, so that two
        // scans of one area agree to the byte.
        for (const char* model : {"M40C", "M50C"})
            platform::Registry::SetDword(platform::RegRoot::LocalMachine,
                                         SectionKey(model, "Calibration"),
                                         "Pixel_BlackCalibration_Pos", 300);
        testsupport::WriteText(m_dir + "/scankit.conf", "lock-timeout 300\n");
        setenv("SANE_CONFIG_DIR", m_dir.c_str(), 1);
        // sane_open names its device to the transport in the environment,
        // where it stays: a test's own connections through the exports
        // (the lamp's warm-up, the direct scans) would otherwise pick the
        // device an earlier test of this process opened.
        unsetenv("SCANKIT_DEVICE");
        Simulate("ideal");
        SANE_Int version = 0;
        ASSERT_EQ(Api().init(&version, nullptr), SANE_STATUS_GOOD);
        EXPECT_EQ(SANE_VERSION_MAJOR(version), 1);
    }
    void TearDown() override {
        Api().exit();
        unsetenv("SANE_CONFIG_DIR");
        unsetenv("SCANKIT_DEVICE");
        StackFixture::TearDown();
    }
    void Simulate(const std::string& scenario) {
        UseScenario(scenario);
        WarmLamp();
    }
    // Lamp on until the chip reports it warm (simulated time).
    void WarmLamp() {
        void* port = SH_GetScanPort(0);
        ASSERT_NE(port, nullptr);
        ASSERT_NE(SS_ConnectScannerAuto(), 0);
        SH_SetLampNow(1, 0);
        for (int i = 0; i < 600 && !SH_IsScannerHot(); ++i)
            platform::Clock::Sleep(1000);
        SH_ReleaseScanPort(port);
    }
    SANE_Handle Open() {
        SANE_Handle h = nullptr;
        EXPECT_EQ(Api().open("", &h), SANE_STATUS_GOOD);
        return h;
    }
};

// What the backend should make of its options: the scanner's default
// description with the mode, resolution and area (mm from the bed's top
// left corner, as SANE fixed-point values) of a test case, with the
// model's colour correction on.
struct Area {
    SANE_Fixed tlx, tly, brx, bry;
};

inline SSScanStruct Describe(int16_t type, int16_t dpi, const Area& a) {
    SSScanStruct s{};
    int16_t reserved = 0;
    SS_GetDefaultScanStruct(&reserved, &s);
    const SH_ScanRequest bed = s.request;
    s.request.imageType = type;
    s.request.resolution = dpi;
    s.request.left = float(bed.left + SANE_UNFIX(a.tlx) / 25.4);
    s.request.top = float(bed.top + SANE_UNFIX(a.tly) / 25.4);
    s.request.right = float(std::min(double(bed.right), bed.left + SANE_UNFIX(a.brx) / 25.4));
    s.request.bottom = float(std::min(double(bed.bottom), bed.top + SANE_UNFIX(a.bry) / 25.4));
    s.outputOrder = 0;
    s.rgbCorrectOff = 0; // the model's colour correction, as every front end applies it
    return s;
}

// Runs f with the scanner connected through the exports directly.
template <class F> void WithScanner(F f) {
    void* port = SH_GetScanPort(0);
    ASSERT_NE(port, nullptr) << SH_GetConnectFailureText();
    ASSERT_NE(SS_ConnectScannerAuto(), 0);
    f();
    SH_ReleaseScanPort(port);
}

// A bitmap file as SANE bytes: rows top first without padding, RGB, 1-bit
// with a set bit for a black palette entry.
inline Frame FromBitmapFile(const std::string& path) {
    Frame f;
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
    auto u32 = [&b](size_t o) {
        uint32_t v = 0;
        std::memcpy(&v, b.data() + o, 4);
        return v;
    };
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') {
        ADD_FAILURE() << path << " is no bitmap file";
        return f;
    }
    const uint32_t offBits = u32(10);
    const int32_t w = int32_t(u32(18)), hRaw = int32_t(u32(22));
    const uint16_t bits = uint16_t(b[28] | b[29] << 8);
    const int32_t h = hRaw < 0 ? -hRaw : hRaw;
    const size_t stride = (size_t(w) * bits + 31) / 32 * 4;
    if (offBits + stride * size_t(h) > b.size()) {
        ADD_FAILURE() << path << " is short";
        return f;
    }
    f.params.pixels_per_line = w;
    f.params.lines = h;
    f.params.depth = bits == 24 ? 8 : bits;
    f.params.format = bits == 24 ? SANE_FRAME_RGB : SANE_FRAME_GRAY;
    f.params.bytes_per_line = bits == 24 ? 3 * w : bits == 8 ? w : (w + 7) / 8;
    const bool oneIsBlack = bits == 1 && b[54 + 4] == 0; // palette entry 1
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = b.data() + offBits + stride * size_t(hRaw > 0 ? h - 1 - y : y);
        for (int32_t i = 0; i < f.params.bytes_per_line; ++i) {
            uint8_t v = row[i];
            if (bits == 24)
                v = row[3 * (i / 3) + 2 - i % 3];
            else if (bits == 1 && !oneIsBlack)
                v = uint8_t(~v);
            if (bits == 1 && i == f.params.bytes_per_line - 1 && w % 8)
                v &= uint8_t(0xFF00 >> (w % 8));
            f.bytes.push_back(v);
        }
    }
    return f;
}

// The hardware's 16-bit scan of a description, as SANE bytes.
inline Frame HardwareFrame16(SSScanStruct desc) {
    Frame f;
    SS_GetSafeScanStruct(&desc);
    SH_ScanRequest r = desc.request;
    r.padLines = 1;
    EXPECT_EQ(SH_SetImageOutDepth(1), 1);
    const e2e::Scanned raw = e2e::ScanAll(r, 32767);
    SH_SetImageOutDepth(0);
    EXPECT_TRUE(raw.ok);
    const int ch = raw.bitCount == 42 ? 3 : 1;
    EXPECT_TRUE(raw.bitCount == 14 || raw.bitCount == 42) << raw.bitCount;
    f.params.pixels_per_line = raw.width;
    f.params.lines = raw.height;
    f.params.depth = 16;
    f.params.bytes_per_line = 2 * ch * raw.width;
    f.params.format = ch == 3 ? SANE_FRAME_RGB : SANE_FRAME_GRAY;
    for (int32_t y = 0; y < raw.height; ++y)
        for (int32_t x = 0; x < raw.width; ++x)
            for (int c = 0; c < ch; ++c) {
                const uint8_t* p =
                    raw.data.data() + size_t(y) * raw.bpl + 2 * (size_t(x) * ch + (ch - 1 - c));
                // 14 bits over the full 16-bit range: the top bits repeat.
                const uint16_t s14 = uint16_t(p[0] << 8 | p[1]);
                const uint16_t v = uint16_t(s14 << 2 | s14 >> 12);
                uint8_t host[2];
                std::memcpy(host, &v, 2);
                f.bytes.insert(f.bytes.end(), host, host + 2);
            }
    return f;
}

} // namespace sanetest
