/*
 * Turns measured chart patches into a per-channel input curve and a 3 x 3 matrix, and writes these
 * as the text of a correction file. Fit reduces each patch's histograms to two means per channel,
 * solves for a starting matrix, then refines all 15 numbers in damped steps that are kept when
 * they lower the cost. It stores the outcome in the object, where Input evaluates the curve and
 * DatText rounds curve and matrix to stored integers, so Fit has to return true before either
 * describes a correction. Judge is independent of that state and just scores readings against the
 * reference.
 */
#include "pipeline/ColourFit.h"

#include "pipeline/RGBCorrect.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace pipeline {

namespace {

constexpr int kParams = 15; // matrix 9, offsets 3, bows 3
using Params = std::array<double, kParams>;

// Per patch, per channel: the mean of the decoded codes and of d (1 - d),
// which the input curve is linear in.
struct Patch {
    double d1[3], d2[3];
    cielab::Lab target;
    double chromaWeight;
};

// Solves a x = b (n x n, row-major) by Gaussian elimination with partial
// pivoting; false when a is singular.
bool Solve(std::vector<double> a, std::vector<double> b, int n, std::vector<double>& x) {
    for (int c = 0; c < n; ++c) {
        int p = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(a[size_t(r * n + c)]) > std::fabs(a[size_t(p * n + c)]))
                p = r;
        // Written as a negation so that a NaN pivot counts as singular too.
        if (!(std::fabs(a[size_t(p * n + c)]) > 1e-300))
            return false;
        if (p != c) {
            for (int k = 0; k < n; ++k)
                std::swap(a[size_t(c * n + k)], a[size_t(p * n + k)]);
            std::swap(b[size_t(c)], b[size_t(p)]);
        }
        for (int r = c + 1; r < n; ++r) {
            const double f = a[size_t(r * n + c)] / a[size_t(c * n + c)];
            for (int k = c; k < n; ++k)
                a[size_t(r * n + k)] -= f * a[size_t(c * n + k)];
            b[size_t(r)] -= f * b[size_t(c)];
        }
    }
    x.assign(size_t(n), 0);
    for (int r = n - 1; r >= 0; --r) {
        double s = b[size_t(r)];
        for (int k = r + 1; k < n; ++k)
            s -= a[size_t(r * n + k)] * x[size_t(k)];
        x[size_t(r)] = s / a[size_t(r * n + r)];
    }
    return std::all_of(x.begin(), x.end(), [](double v) { return std::isfinite(v); });
}

// Text of a number that reads back exactly.
std::string Exact(double v) {
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// The file value whose truncation toward zero after scaling gives k.
double Stored(long k, double scale) {
    // The half keeps the product clear of an integer edge, whichever way the division rounds: k =
    // 3 at scale 4 is stored as 0.875, which gives 3.5 and truncates to 3; k = -3 gives -3.5 and
    // so -3.
    return k == 0 ? 0.0 : (double(k) + (k > 0 ? 0.5 : -0.5)) / scale;
}

} // namespace

bool ColourFit::Fail(std::string what) {
    m_error = std::move(what);
    return false;
}

double ColourFit::Input(int channel, int code) const {
    const double d = m_decode ? m_decode(code / 255.0) : code / 255.0;
    return d + m_offset[channel] + m_bow[channel] * d * (1 - d);
}

bool ColourFit::Fit(const std::vector<PatchReading>& readings,
                    const std::vector<ColourPatch>& patches, const Curve& decode,
                    const Curve& encode) {
    m_error.clear();
    if (!decode || !encode || readings.size() != patches.size())
        return Fail("the readings do not match the reference");
    if (patches.size() < kMinPatches)
        return Fail("the chart has " + std::to_string(patches.size()) +
                    " patches; a correction needs at least " + std::to_string(kMinPatches));
    m_decode = decode;
    double table[256];
    for (int v = 0; v < 256; ++v)
        table[v] = decode(v / 255.0);

    std::vector<Patch> data(patches.size());
    for (size_t i = 0; i < patches.size(); ++i) {
        Patch& p = data[i];
        const PatchReading& r = readings[i];
        for (int c = 0; c < 3; ++c) {
            double n = 0, s1 = 0, s2 = 0;
            // Averages over the pixels, not over the mean code. With half the pixels at d = 0.2
            // and half at 0.8, d1 is 0.5 and d2 is 0.16, where the mean alone would give 0.5 x 0.5
            // = 0.25.
            for (int v = 0; v < 256; ++v) {
                const double h = r.histogram[size_t(c)][size_t(v)];
                n += h;
                s1 += h * table[v];
                s2 += h * table[v] * (1 - table[v]);
            }
            if (!(n > 0))
                return Fail("patch " + patches[i].id + " was not measured");
            p.d1[c] = s1 / n;
            p.d2[c] = s2 / n;
        }
        p.target = patches[i].lab;
        // A target with a = 30, b = 40 has chroma 50 and weight 1 / 3.25, about 0.31; a neutral
        // one has weight 1.
        p.chromaWeight = 1 / (1 + 0.045 * std::hypot(p.target.a, p.target.b));
    }

    // Start: the matrix of linear least squares on the decoded means.
    double a[9] = {}, bt[3][3] = {};
    for (size_t i = 0; i < data.size(); ++i)
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                a[j * 3 + k] += data[i].d1[j] * data[i].d1[k];
                // Reference colours outside sRGB have channels below 0 or above 1; the model's
                // output is clamped to that range, so the start aims at the clamped value.
                bt[k][j] += std::clamp(patches[i].linear[k], 0.0, 1.0) * data[i].d1[j];
            }
        }
    // Patches that are all of one hue (a gray ramp) cannot tell the
    // channels apart: the normal matrix is then nearly singular.
    const double det = a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
                       a[2] * (a[3] * a[7] - a[4] * a[6]);
    const double tr = a[0] + a[4] + a[8];
    // Dividing by the cubed trace takes out the overall brightness: doubling all the light scales
    // both by 64. Three equally strong, independent channels give 1/27, a pure gray ramp about 0.
    if (!(tr > 0) || !(det / (tr * tr * tr) > 1e-7))
        return Fail("the chart's patches are too alike in colour to tell the channels apart");
    // Order in x: the matrix by rows at 0 to 8, offsets at 9 to 11, bows at 12 to 14. The last six
    // start at 0, so the first model is the plain linear one.
    Params x{};
    for (int k = 0; k < 3; ++k) {
        std::vector<double> row;
        if (!Solve(std::vector<double>(a, a + 9), {bt[k][0], bt[k][1], bt[k][2]}, 3, row))
            return Fail("the chart's patches are too alike in colour to tell the channels apart");
        for (int j = 0; j < 3; ++j)
            x[size_t(k * 3 + j)] = row[size_t(j)];
    }

    const size_t nRes = data.size() * 3;
    auto residuals = [&](const Params& q, std::vector<double>& res) {
        res.resize(nRes);
        for (size_t i = 0; i < data.size(); ++i) {
            const Patch& p = data[i];
            double g[3], out[3];
            for (int c = 0; c < 3; ++c)
                g[c] = p.d1[c] + q[size_t(9 + c)] + q[size_t(12 + c)] * p.d2[c];
            for (int k = 0; k < 3; ++k) {
                const double y = q[size_t(k * 3)] * g[0] + q[size_t(k * 3 + 1)] * g[1] +
                                 q[size_t(k * 3 + 2)] * g[2];
                // What the output curve makes of it, seen as sRGB.
                out[k] = srgb::Decode(encode(std::clamp(y, 0.0, 1.0)));
            }
            const cielab::Lab lab = cielab::FromLinear(out[0], out[1], out[2]);
            res[i * 3] = lab.L - p.target.L;
            res[i * 3 + 1] = (lab.a - p.target.a) * p.chromaWeight;
            res[i * 3 + 2] = (lab.b - p.target.b) * p.chromaWeight;
        }
    };
    auto cost = [](const std::vector<double>& r) {
        double s = 0;
        for (double v : r)
            s += v * v;
        return s;
    };

    std::vector<double> r, r2, jac(nRes * kParams);
    residuals(x, r);
    double c0 = cost(r);
    double lambda = 1e-3;
    for (int iter = 0; iter < 200; ++iter) {
        // Forward differences: the model is smooth but for the clamps.
        for (int k = 0; k < kParams; ++k) {
            // r has to hold the residuals at x here; an accepted step swaps them in, so only the
            // shifted point needs evaluating.
            Params xp = x;
            const double h = 1e-6;
            xp[size_t(k)] += h;
            residuals(xp, r2);
            for (size_t i = 0; i < nRes; ++i)
                jac[i * kParams + size_t(k)] = (r2[i] - r[i]) / h;
        }
        std::vector<double> jtj(kParams * kParams, 0.0), jtr(kParams, 0.0);
        for (size_t i = 0; i < nRes; ++i)
            for (int k = 0; k < kParams; ++k) {
                const double jk = jac[i * kParams + size_t(k)];
                jtr[size_t(k)] -= jk * r[i];
                for (int l = 0; l < kParams; ++l)
                    jtj[size_t(k * kParams + l)] += jk * jac[i * kParams + size_t(l)];
            }
        bool improved = false;
        for (int tries = 0; tries < 20 && !improved; ++tries) {
            std::vector<double> damped = jtj, step;
            // Damping follows each parameter's own scale, as matrix terms and bows differ in
            // effect. The 1e-9 keeps the diagonal above zero for a parameter that moves no
            // residual, such as when the clamps hold every patch.
            for (int k = 0; k < kParams; ++k)
                damped[size_t(k * kParams + k)] += lambda * (jtj[size_t(k * kParams + k)] + 1e-9);
            if (!Solve(damped, jtr, kParams, step)) {
                lambda *= 10;
                continue;
            }
            Params xn = x;
            for (int k = 0; k < kParams; ++k)
                xn[size_t(k)] += step[size_t(k)];
            residuals(xn, r2);
            const double c1 = cost(r2);
            // x, r and c0 change together and only for a lower, finite cost. A refused step leaves
            // them alone and raises lambda, which shortens the next try from the same Jacobian.
            if (std::isfinite(c1) && c1 < c0) {
                const double gain = c0 - c1;
                x = xn;
                r.swap(r2);
                // Compared with the old cost, so this stands before c0 is updated: at a cost of
                // 100, a gain under 1e-8 ends the fit.
                const bool done = gain < 1e-10 * std::max(c0, 1e-12);
                c0 = c1;
                lambda = std::max(lambda / 3, 1e-12);
                improved = true;
                if (done)
                    iter = 200;
            } else {
                lambda *= 4;
            }
        }
        if (!improved)
            break;
    }
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 3; ++j)
            m_m[k][j] = x[size_t(k * 3 + j)];
    for (int c = 0; c < 3; ++c) {
        m_offset[c] = x[size_t(9 + c)];
        m_bow[c] = x[size_t(12 + c)];
    }
    // A correction the fixed-point stage cannot hold, or one that amplifies
    // noise beyond use, is no result.
    for (double v : x)
        if (!std::isfinite(v))
            return Fail("the fit found no correction");
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 3; ++j)
            if (std::fabs(m_m[k][j]) > 8)
                return Fail("the fit needs a correction too strong to be trusted; is the chart "
                            "lit and scanned as the reference says?");
    return true;
}

std::string ColourFit::DatText(const std::string& note) const {
    std::string out;
    out.reserve(16 * 1024);
    const char names[3] = {'R', 'G', 'B'};
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < CRGBCorrect::kTableSize; ++v) {
            // An input of 0.5 becomes 512 and is written as 512.5 / 4 = 128.125. The clamp bounds
            // what an extreme offset or bow can put in the table.
            const double value = std::clamp(Input(c, v), -4.0, 8.0) * 1024.0;
            out +=
                names[c] + std::to_string(v) + ' ' + Exact(Stored(std::lround(value), 4.0)) + '\n';
        }
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 3; ++j)
            out += std::string("M") + names[k] + names[j] + ' ' +
                   Exact(Stored(std::lround(m_m[k][j] * CRGBCorrect::kOne), 1048576.0)) + '\n';
    size_t start = 0;
    while (start < note.size()) {
        size_t end = note.find('\n', start);
        if (end == std::string::npos)
            end = note.size();
        // Each line of the note gets its own #, so a line break in it cannot start a line that is
        // not a comment; a newline at the very end adds no empty one.
        out += "# " + note.substr(start, end - start) + '\n';
        start = end + 1;
    }
    return out;
}

DeltaE ColourFit::Judge(const std::vector<PatchReading>& readings,
                        const std::vector<ColourPatch>& patches) {
    DeltaE d;
    const size_t n = std::min(readings.size(), patches.size());
    for (size_t i = 0; i < n; ++i) {
        const PatchReading& r = readings[i];
        const double e =
            cielab::DeltaE2000(cielab::FromSrgb8(r.mean[0], r.mean[1], r.mean[2]), patches[i].lab);
        d.mean += e;
        // The empty name lets the first patch in even at a difference of 0, so a perfect match
        // still names a patch.
        if (e > d.worst || d.worstPatch.empty()) {
            d.worst = e;
            d.worstPatch = patches[i].id;
        }
    }
    if (n)
        d.mean /= double(n);
    return d;
}

} // namespace pipeline
