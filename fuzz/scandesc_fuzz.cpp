// Scan descriptions from outside: any 141 bytes as an SSScanStruct through
// the safety rules, the set-ups and a few blocks of the chain, on a scanner
// that serves synthetic lines. The bytes after the description choose the
// caller's block sizes. Nothing may read or write outside the caller's
// buffer, and no block may exceed it.
#include "pipeline/FakeHardware.h"
#include "pipeline/ScanPipeline.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SSScanStruct s;
    std::memset(&s, 0, sizeof s);
    std::memcpy(&s, data, size < sizeof s ? size : sizeof s);
    pipeline_test::FakeHardware hw;
    hw.can[pipeline::kCanRGBCorrect] = 1;
    hw.can[pipeline::kCanSwCalibBlack] = 1;
    pipeline::CScanPipeline p(hw);
    const uint8_t pattern[9] = {20, 200, 90, 160, 40, 240, 120, 10, 180};
    p.SetUserPattern(pattern, 3);

    SSScanStruct safe = s;
    p.GetSafeScanStruct(&safe);
    uint8_t info[SH_SCAN_INFO_SIZE];
    int32_t stride = 0, order = 0;
    p.CalcScanInfo(&s, info, &stride);
    if (!p.RealScanInit(&s, info, &stride, &order, 1))
        return 0;
    if (stride <= 0)
        std::abort();
    for (size_t k = 0; k < 3; ++k) {
        const uint8_t pick = size > sizeof s + k ? data[sizeof s + k] : uint8_t(16);
        const int32_t n = 1 + pick % 48;
        std::vector<uint8_t> buf(size_t(n) * size_t(stride));
        const int32_t got = p.Scan(buf.data(), int16_t(n));
        if (got < 0 || got > n)
            std::abort();
        if (got == 0)
            break;
    }
    p.ScanEnd();
    return 0;
}
