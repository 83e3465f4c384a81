// Conversions between 0-255 RGB and CIE L*u*v*, using the CIE 1931 RGB
// primaries with equal-energy white (white point u'n = 4/19, v'n = 9/19).
// Both return 1.
#pragma once

#include "scankit/export.h"

namespace imgtk {

SCANKIT_API int RGBtoLUV(double R, double G, double B, double& L, double& u, double& v);
SCANKIT_API int LUVtoRGB(double L, double u, double v, double& R, double& G, double& B);

} // namespace imgtk
