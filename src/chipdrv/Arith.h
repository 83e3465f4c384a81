// Conversions of computed values into register and counter widths. Settings
// come from files people edit, so a zero speed or a huge factor must give a
// bounded value, never an undefined conversion.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace chipdrv {

// Truncates toward zero into [lo, hi]; NaN gives lo.
template <typename T> T TruncClamp(double v) {
    constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
    if (std::isnan(v) || v <= lo)
        return std::numeric_limits<T>::min();
    if (v >= hi)
        return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

// Whole units (motor steps, sensor pixels) from an edge in inches. Request
// edges arrive as floats, whose nearest value to a decimal edge may lie
// just below it (1.3 in is 1.29999995): truncated bare, 600 x that edge is
// 779, a step short, and the image starts a step above the requested edge.
// The slack (a thousandth of a unit) is far above a float's error at any
// edge on the glass and far below a unit.
inline int32_t UnitsAt(double perInch, double inches) {
    return TruncClamp<int32_t>(perInch * inches + 1e-3);
}

// A positive, finite speed (inches per second), else the default 1.0.
inline double UsableSpeed(double v) {
    return std::isfinite(v) && v > 0.0 ? v : 1.0;
}

// Milliseconds to cross `length` inches plus 5 s at `speed` inches per
// second (the default time-out of the chip waits).
inline int32_t TravelTimeoutMs(double length, double speed) {
    const double len = std::isfinite(length) && length > 0.0 ? length : 0.0;
    return TruncClamp<int32_t>((len + 5.0) * 1000.0 / UsableSpeed(speed));
}

// The buffer level (KB) at which a scan of `bpl` bytes a line makes the chip
// pause: the RAM less one line and a 217 KB reserve. Signed: a small buffer
// must give the smallest level, not wrap to a huge one.
inline int64_t PauseLevelKb(int64_t ramKb, int64_t bpl) {
    return ramKb - (bpl >> 10) - 217;
}

// Register 0x4E for a pause level of `kb` KB: kb x 512 / (2 x RAM), in 8
// bits; 0 for an unknown RAM size.
inline uint8_t PauseLimitRegister(int64_t kb, int64_t ramKb) {
    if (ramKb <= 0)
        return 0;
    const int64_t v = kb * 512 / (2 * ramKb);
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

} // namespace chipdrv
