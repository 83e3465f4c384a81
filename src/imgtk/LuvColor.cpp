/*
 * Converts between RGB on a 0 to 255 scale and L, u, v through X, Y, Z, with LUVtoRGB undoing the
 * steps of RGBtoLUV. White becomes L = 100 with u and v about 0.
 */
#include "scankit/LuvColor.h"

#include <cmath>

namespace imgtk {

namespace {
constexpr double kWhiteU = 0.21052631578947367; // 4 / 19
constexpr double kWhiteV = 0.47368421052631576; // 9 / 19
// Floor of the denominators: black has X = Y = Z = 0.
constexpr double kMinDenominator = 0.001;
} // namespace

int RGBtoLUV(double R, double G, double B, double& L, double& u, double& v) {
    const double Y = 0.17697 * R + 0.8124 * G + 0.01063 * B;
    const double X = 0.49 * R + 0.31 * G + 0.2 * B;
    const double Z = 0.01 * G + 0.99 * B;
    double d = X + 15.0 * Y + 3.0 * Z;
    if (d < kMinDenominator)
        d = kMinDenominator;
    const double up = 4.0 * X / d, vp = 9.0 * Y / d;
    const double y = Y / 255.0;
    L = y > 0.008856 ? 116.0 * std::pow(y, 1.0 / 3.0) - 16.0 : 903.3 * y;
    u = 13.0 * L * (up - kWhiteU);
    v = 13.0 * L * (vp - kWhiteV);
    return 1;
}

int LUVtoRGB(double L, double u, double v, double& R, double& G, double& B) {
    double Y;
    // The factor is 1 / 903.3, so this tests the same limit on y as RGBtoLUV.
    if (L * 0.0011070519207350825 > 0.008856) {
        const double t = (L + 16.0) * 0.008620689655172414;
        Y = t * t * t * 255.0;
    } else {
        // The linear branch solved for Y: 255 / 903.3 per unit of L.
        Y = L * 0.28229823978744606;
    }
    // L is 0 for black, and the floor keeps the divisions below defined.
    const double lp = L < kMinDenominator ? kMinDenominator : L;
    const double up = u / (13.0 * lp) + kWhiteU;
    const double vp = v / (13.0 * lp) + kWhiteV;
    const double X = 9.0 * up * Y / (4.0 * (vp < kMinDenominator ? kMinDenominator : vp));
    const double Z = (4.0 * X / (up < kMinDenominator ? kMinDenominator : up) - X - 15.0 * Y) / 3.0;
    // The results are not clamped, so a caller storing bytes must limit them to 0 ... 255.
    R = 2.36462 * X - 0.89654 * Y - 0.46807 * Z;
    G = -0.51516 * X + 1.4264 * Y + 0.088757 * Z;
    B = 0.0052037 * X - 0.014408 * Y + 1.0092 * Z;
    return 1;
}

} // namespace imgtk
