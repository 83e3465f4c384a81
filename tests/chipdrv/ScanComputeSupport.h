// Fixtures of the scan computation tests: requests built in one line, and
// a driver on the fake chip set up from a settings file (the shipped model
// or one written by the test) as a reset leaves it.
#pragma once

#include "chipdrv/ChipTestSupport.h"
#include "chipdrv/LM9832.h"
#include "chipdrv/ScanRequest.h"
#include "scankit/Dib.h"

#include <array>
#include <cstring>

namespace chiptest {

struct Area {
    float left, top, right, bottom;
};

inline chipdrv::ScanRequest Request(int16_t type, int16_t dpi, Area a,
                                    int16_t channel = chipdrv::kChannelGreen) {
    chipdrv::ScanRequest q;
    std::memset(&q, 0, sizeof q);
    q.bPadLines = 1;
    q.bLampOn = 1;
    q.bMotorOn = 1;
    q.nImageType = type;
    q.nResolution = dpi;
    q.nImageChannel = channel;
    q.byThreshold = 128;
    q.fLeft = a.left;
    q.fTop = a.top;
    q.fRight = a.right;
    q.fBottom = a.bottom;
    return q;
}

class ScanComputeTest : public FakeChipTest {
protected:
    // A driver whose settings are the shipped model file `model`.
    template <typename T = chipdrv::CLM9831> T& Shipped(const char* model) {
        std::filesystem::copy_file(std::string(SCANKIT_BUILD_LIB_DIR) + "/" + model, Ini(model),
                                   std::filesystem::copy_options::overwrite_existing);
        return Ready<T>(model);
    }
    // A driver on `ini` with scanner information and the base register
    // image loaded.
    template <typename T = chipdrv::CLM9831> T& Ready(const std::string& ini) {
        T& d = Make<T>(ini);
        EXPECT_EQ(d.ReadScannerInfo(), 1);
        EXPECT_EQ(d.SetupRegisters(), 1);
        chip.ClearRecords();
        return d;
    }
    std::array<uint8_t, 128> Shadow() const {
        std::array<uint8_t, 128> s{};
        std::memcpy(s.data(), drv->GetRegisterShadow(), s.size());
        return s;
    }
};

inline uint16_t Reg16(const chipdrv::CLM9831& d, uint8_t r) {
    return chipdrv::reg::Get16(d.CurrentPlan().RegShadow, r);
}

} // namespace chiptest
