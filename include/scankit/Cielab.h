// CIE L*a*b* and the CIEDE2000 colour difference, for judging sRGB images:
// the colour characterisation fits and reports in these terms, and the
// tests measure scans with the same functions, so a figure the tool
// prints and one a test checks mean the same thing.
//
// Lab here is relative to the sRGB white (D65): an sRGB value goes to XYZ
// with the sRGB primaries and to Lab with the D65 white. Reference data
// measured under D50 (the convention of printed-chart data and of ICC
// profiles) are first adapted to D65 with the Bradford transform, so a
// D50 white is the sRGB white.
#pragma once

#include "scankit/Srgb.h"

#include <cmath>

namespace cielab {

struct Lab {
    double L = 0, a = 0, b = 0;
};

// Linear sRGB (0..1, unclamped) to Lab.
inline Lab FromLinear(double r, double g, double b) {
    const double X = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
    const double Y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double Z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
    auto f = [](double t) {
        return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116;
    };
    return {116 * f(Y) - 16, 500 * (f(X) - f(Y)), 200 * (f(Y) - f(Z))};
}

// sRGB-encoded values on 0..255 (fractions allowed: patch means) to Lab.
inline Lab FromSrgb8(double r8, double g8, double b8) {
    return FromLinear(srgb::Decode(r8 / 255.0), srgb::Decode(g8 / 255.0), srgb::Decode(b8 / 255.0));
}

// XYZ under D50 (Y of the white 1) to linear sRGB, Bradford-adapted.
inline void LinearFromXyzD50(double X, double Y, double Z, double (&rgb)[3]) {
    rgb[0] = 3.1338561 * X - 1.6168667 * Y - 0.4906146 * Z;
    rgb[1] = -0.9787684 * X + 1.9161415 * Y + 0.0334540 * Z;
    rgb[2] = 0.0719453 * X - 0.2289914 * Y + 1.4052427 * Z;
}

// Lab under D50 to XYZ under D50 (Y of the white 1).
inline void XyzD50FromLab(const Lab& lab, double (&xyz)[3]) {
    const double fy = (lab.L + 16) / 116, fx = fy + lab.a / 500, fz = fy - lab.b / 200;
    auto inv = [](double f) {
        const double f3 = f * f * f;
        return f3 > 216.0 / 24389 ? f3 : (116 * f - 16) * 27 / 24389.0;
    };
    xyz[0] = 0.96422 * inv(fx);
    xyz[1] = inv(fy);
    xyz[2] = 0.82521 * inv(fz);
}

// CIEDE2000 (kL = kC = kH = 1).
inline double DeltaE2000(const Lab& p, const Lab& q) {
    const double pi = M_PI;
    const double C1 = std::hypot(p.a, p.b), C2 = std::hypot(q.a, q.b);
    const double Cm = (C1 + C2) / 2, Cm7 = std::pow(Cm, 7);
    const double G = 0.5 * (1 - std::sqrt(Cm7 / (Cm7 + std::pow(25.0, 7))));
    const double a1 = (1 + G) * p.a, a2 = (1 + G) * q.a;
    const double c1 = std::hypot(a1, p.b), c2 = std::hypot(a2, q.b);
    auto hue = [&](double b, double a) {
        if (a == 0 && b == 0)
            return 0.0;
        const double h = std::atan2(b, a) * 180 / pi;
        return h < 0 ? h + 360 : h;
    };
    const double h1 = hue(p.b, a1), h2 = hue(q.b, a2);
    const double dL = q.L - p.L, dC = c2 - c1;
    double dh = 0;
    if (c1 * c2 != 0) {
        dh = h2 - h1;
        if (dh > 180)
            dh -= 360;
        else if (dh < -180)
            dh += 360;
    }
    const double dH = 2 * std::sqrt(c1 * c2) * std::sin(dh / 2 * pi / 180);
    const double Lm = (p.L + q.L) / 2, cm = (c1 + c2) / 2;
    double hm = h1 + h2;
    if (c1 * c2 != 0) {
        if (std::fabs(h1 - h2) <= 180)
            hm = (h1 + h2) / 2;
        else
            hm = h1 + h2 < 360 ? (h1 + h2 + 360) / 2 : (h1 + h2 - 360) / 2;
    }
    const double T = 1 - 0.17 * std::cos((hm - 30) * pi / 180) +
                     0.24 * std::cos(2 * hm * pi / 180) + 0.32 * std::cos((3 * hm + 6) * pi / 180) -
                     0.20 * std::cos((4 * hm - 63) * pi / 180);
    const double dTheta = 30 * std::exp(-std::pow((hm - 275) / 25, 2));
    const double cm7 = std::pow(cm, 7);
    const double Rc = 2 * std::sqrt(cm7 / (cm7 + std::pow(25.0, 7)));
    const double Sl = 1 + 0.015 * std::pow(Lm - 50, 2) / std::sqrt(20 + std::pow(Lm - 50, 2));
    const double Sc = 1 + 0.045 * cm, Sh = 1 + 0.015 * cm * T;
    const double Rt = -std::sin(2 * dTheta * pi / 180) * Rc;
    return std::sqrt(std::pow(dL / Sl, 2) + std::pow(dC / Sc, 2) + std::pow(dH / Sh, 2) +
                     Rt * (dC / Sc) * (dH / Sh));
}

} // namespace cielab
