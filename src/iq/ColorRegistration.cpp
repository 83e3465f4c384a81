// IQ_CalcColorRegistration (kept for callers of the older interface, which
// computes nothing) and IQ_MeasureColorRegistration, the measurement a
// service technician uses to check the alignment of the colour rows.
#include "iq/MeasureImage.h"
#include "iq/RegistrationMeter.h"
#include "scankit/iq.h"

#include <cstring>
#include <vector>

static_assert(sizeof(IQ_Region) == 16, "a region record is four 32-bit values");

extern "C" {

int32_t IQ_CalcColorRegistration(int32_t /*reserved1*/, const char* path, int32_t /*reserved2*/,
                                 int16_t regionCount, const IQ_Region* regions) {
    iq::MeasureImage img;
    if (!img.Load(path))
        return 0;
    // The older interface took a working copy of the first region record
    // and computed nothing from it; the copy is kept so that a caller's
    // record is read exactly as before.
    if (regionCount > 0 && regions) {
        std::vector<IQ_Region> work(static_cast<size_t>(regionCount));
        std::memcpy(&work[0], regions, sizeof(IQ_Region));
    }
    return 1;
}

int32_t IQ_MeasureColorRegistration(const char* path, IQ_ColorRegistration* result) {
    if (!result)
        return 0;
    *result = IQ_ColorRegistration{};
    iq::MeasureImage img;
    if (!img.Load(path))
        return 0;
    const iq::RegistrationMeter meter(img);
    const iq::ShiftReading x = meter.Across(), y = meter.Along();
    result->redAcross = x.red;
    result->blueAcross = x.blue;
    result->redAcrossSpread = x.redSpread;
    result->blueAcrossSpread = x.blueSpread;
    result->acrossCount = x.count;
    result->redAlong = y.red;
    result->blueAlong = y.blue;
    result->redAlongSpread = y.redSpread;
    result->blueAlongSpread = y.blueSpread;
    result->alongCount = y.count;
    return x.count > 0 || y.count > 0 ? 1 : 0;
}

} // extern "C"
