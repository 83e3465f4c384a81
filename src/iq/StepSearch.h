// Lightness profiles and the search for abrupt steps in them.
//
// A streak (a dead or hot sensor column, dirt on the optics) shows as a
// narrow band whose lightness differs from its neighbours. The profile is
// the CIE lightness of the mean colour of each column (or row); groups of
// d neighbouring values are averaged and each group is compared with the
// group two further on, so a band narrower than a group shows as a step
// between the group that holds it and the clean group past its neighbour.
#pragma once

#include <cstdint>
#include <vector>

namespace iq {

// CIE lightness of an 8-bit colour (channel means 0..255).
double Lightness(int32_t red, int32_t green, int32_t blue);

// Largest |A[m] - A[m + 2]| over groups of d values; *result starts at 0
// and *pos is set only where a larger step is found (the first of equal
// maxima wins), so it keeps the caller's value when no step is above 0.
void LargestStep(const std::vector<double>& profile, int32_t d, double* result, int32_t* pos);

// Per group position m·d: adds the step to acc and counts it in counts
// when it is above threshold. acc and counts hold one entry per profile
// value.
void AccumulateSteps(const std::vector<double>& profile, int32_t d, double threshold,
                     std::vector<double>& acc, std::vector<uint32_t>& counts);

} // namespace iq
