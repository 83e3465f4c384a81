/*
 * Converts mean colours to lightness and looks for steps in a profile of such values. Both
 * searches work on group means; one keeps the largest step, the other adds to totals that the
 * caller zeroes and carries across calls.
 */
#include "iq/StepSearch.h"

#include <cmath>

namespace iq {

double Lightness(int32_t red, int32_t green, int32_t blue) {
    // The weights add up to 1, so white gives y = 100 and lightness 100.
    const double y = (100.0 / 255.0) * (0.2896 * red + 0.6058 * green + 0.1046 * blue);
    // Below the CIE threshold the cube root is replaced by its tangent
    // line, so dark values are not exaggerated.
    if (y > 0.8856)
        return 116.0 * std::cbrt(y / 100.0) - 16.0;
    return 903.3 * y / 100.0;
}

namespace {

std::vector<double> GroupMeans(const std::vector<double>& profile, int32_t d) {
    std::vector<double> a;
    if (d <= 0)
        return a;
    // Leftover values are dropped: 50 values with d = 20 give two groups, too few to compare.
    const size_t groups = profile.size() / size_t(d);
    a.resize(groups);
    for (size_t m = 0; m < groups; ++m) {
        double sum = 0;
        for (size_t i = 0; i < size_t(d); ++i)
            sum += profile[m * size_t(d) + i];
        a[m] = sum / d;
    }
    return a;
}

} // namespace

void LargestStep(const std::vector<double>& profile, int32_t d, double* result, int32_t* pos) {
    const std::vector<double> a = GroupMeans(profile, d);
    *result = 0.0;
    // Adding to m avoids size() - 2, which would wrap around for an empty list.
    for (size_t m = 0; m + 2 < a.size(); ++m) {
        const double g = std::fabs(a[m] - a[m + 2]);
        if (g > *result) {
            *result = g;
            *pos = int32_t(m) * d;
        }
    }
}

void AccumulateSteps(const std::vector<double>& profile, int32_t d, double threshold,
                     std::vector<double>& acc, std::vector<uint32_t>& counts) {
    const std::vector<double> a = GroupMeans(profile, d);
    for (size_t m = 0; m + 2 < a.size(); ++m) {
        const double g = std::fabs(a[m] - a[m + 2]);
        // Stays below the profile's length, since groups * d never exceeds it.
        const size_t at = m * size_t(d);
        acc[at] += g;
        if (g > threshold)
            ++counts[at];
    }
}

} // namespace iq
