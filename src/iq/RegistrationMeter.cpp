#include "iq/RegistrationMeter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace iq {

namespace {

constexpr int32_t kHalf = 4; // half width of the centroid window
constexpr int32_t kMaxShift = RegistrationMeter::kMaxShift;
constexpr int32_t kMinPeak = 16;      // smallest difference that starts an edge
constexpr int32_t kMinContrast = 64;  // smallest step over the window
constexpr int32_t kPerpendicular = 2; // neighbours compared for the slant check

// One line of samples through the image, three channels (red, green,
// blue), along x (an image line) or along y (a column, top first).
class Lines {
public:
    Lines(const MeasureImage& img, bool across) : m_img(img), m_across(across) {}
    int32_t Count() const { return m_across ? m_img.Height() : m_img.Width(); }
    int32_t Length() const { return m_across ? m_img.Width() : m_img.Height(); }
    void Read(int32_t line, std::vector<int32_t> (&ch)[3]) const {
        const int32_t n = Length();
        for (auto& c : ch)
            c.resize(size_t(n));
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t* p =
                m_across ? m_img.Line(line) + 3 * size_t(i) : m_img.Line(i) + 3 * size_t(line);
            ch[0][size_t(i)] = p[2];
            ch[1][size_t(i)] = p[1];
            ch[2][size_t(i)] = p[0];
        }
    }
    // Green sample at position i of line `line`.
    int32_t Green(int32_t line, int32_t i) const {
        const uint8_t* p =
            m_across ? m_img.Line(line) + 3 * size_t(i) : m_img.Line(i) + 3 * size_t(line);
        return p[1];
    }

private:
    const MeasureImage& m_img;
    bool m_across;
};

struct Edge {
    int32_t line;
    int32_t at;                // index of green's largest difference
    std::vector<int32_t> d[3]; // differences at at - kHalf - kMaxShift ... at + kHalf + kMaxShift
};

// Difference window offsets relative to `at`.
constexpr int32_t kReach = kHalf + kMaxShift;

// Centroid (relative to the window's centre) of the differences of the
// window centred on `centre` (relative to at).
bool Centroid(const std::vector<int32_t>& d, int32_t centre, double* pos) {
    double sum = 0, moment = 0;
    for (int32_t k = -kHalf; k <= kHalf; ++k) {
        const double v = d[size_t(centre + k + kReach)];
        sum += v;
        moment += v * (centre + k);
    }
    if (std::fabs(sum) < kMinContrast / 2.0)
        return false;
    *pos = moment / sum;
    return true;
}

int32_t CoarseShift(const std::vector<Edge>& edges, int32_t channel) {
    int32_t best = 0;
    double bestScore = -1e300;
    for (int32_t s = -kMaxShift; s <= kMaxShift; ++s) {
        double score = 0;
        for (const Edge& e : edges) {
            for (int32_t k = -kHalf; k <= kHalf; ++k)
                score += double(e.d[1][size_t(k + kReach)]) * e.d[channel][size_t(k + s + kReach)];
        }
        // Prefer the smaller shift between equal scores.
        if (score > bestScore || (score == bestScore && std::abs(s) < std::abs(best))) {
            bestScore = score;
            best = s;
        }
    }
    return best;
}

// Interquartile mean (plain mean below four readings) and standard
// deviation of all readings.
void Summarise(std::vector<double> v, double* mean, double* spread) {
    *mean = *spread = 0;
    if (v.empty())
        return;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    const size_t lo = n >= 4 ? n / 4 : 0, hi = n >= 4 ? n - n / 4 : n;
    double s = 0;
    for (size_t i = lo; i < hi; ++i)
        s += v[i];
    *mean = s / double(hi - lo);
    double all = 0;
    for (double x : v)
        all += x;
    const double m = all / double(n);
    double sq = 0;
    for (double x : v)
        sq += (x - m) * (x - m);
    *spread = std::sqrt(sq / double(n));
}

} // namespace

ShiftReading RegistrationMeter::Measure(bool across) const {
    ShiftReading out;
    const Lines lines(m_img, across);
    const int32_t count = lines.Count(), length = lines.Length();
    // Room for the widest window and the neighbours of the slant check.
    if (length < 2 * kReach + 4 || count < 2 * kPerpendicular + 1)
        return out;

    std::vector<Edge> edges;
    std::vector<int32_t> ch[3];
    std::vector<int32_t> dg;
    for (int32_t line = kPerpendicular; line < count - kPerpendicular; ++line) {
        lines.Read(line, ch);
        dg.resize(size_t(length - 1));
        for (int32_t i = 0; i + 1 < length; ++i)
            dg[size_t(i)] = ch[1][size_t(i + 1)] - ch[1][size_t(i)];
        for (int32_t i = kReach + 1; i + kReach + 1 < length - 1; ++i) {
            const int32_t a = std::abs(dg[size_t(i)]);
            if (a < kMinPeak || a < std::abs(dg[size_t(i - 1)]) || a <= std::abs(dg[size_t(i + 1)]))
                continue;
            // A single step, not a thin line: the window's net change
            // carries nearly all of its differences.
            const int32_t net = ch[1][size_t(i + kHalf + 1)] - ch[1][size_t(i - kHalf)];
            if (std::abs(net) < kMinContrast || (net > 0) != (dg[size_t(i)] > 0))
                continue;
            int32_t total = 0;
            for (int32_t k = -kHalf; k <= kHalf; ++k)
                total += std::abs(dg[size_t(i + k)]);
            // Isolated: flat on both sides out to the widest shift.
            int32_t beside = 0;
            for (int32_t k = kHalf + 1; k <= kReach; ++k)
                beside =
                    std::max({beside, std::abs(dg[size_t(i + k)]), std::abs(dg[size_t(i - k)])});
            // Neutral: red and blue step the same way, by a similar amount,
            // somewhere within the widest shift.
            bool neutral = true;
            for (int32_t c : {0, 2}) {
                const int32_t cn = ch[c][size_t(i + kReach + 1)] - ch[c][size_t(i - kReach)];
                neutral = neutral && (cn > 0) == (net > 0) && 2 * std::abs(cn) >= std::abs(net);
            }
            // Perpendicular: the neighbouring lines have the edge in the same
            // place (a slanted edge would turn the other direction's shift
            // into this one's).
            int32_t slant = 0;
            for (int32_t k = -kHalf; k <= kHalf + 1; ++k)
                slant += lines.Green(line + kPerpendicular, i + k) -
                         lines.Green(line - kPerpendicular, i + k);
            if (10 * total > 13 * std::abs(net) || 8 * beside > std::abs(net) || !neutral ||
                4 * std::abs(slant) > std::abs(net))
                continue;
            Edge e;
            e.line = line;
            e.at = i;
            for (int32_t c = 0; c < 3; ++c) {
                e.d[c].resize(size_t(2 * kReach + 1));
                for (int32_t k = -kReach; k <= kReach; ++k)
                    e.d[c][size_t(k + kReach)] = ch[c][size_t(i + k + 1)] - ch[c][size_t(i + k)];
            }
            edges.push_back(std::move(e));
            i += kReach; // one reading per edge
        }
    }
    if (edges.empty())
        return out;

    const int32_t sRed = CoarseShift(edges, 0), sBlue = CoarseShift(edges, 2);
    std::vector<double> red, blue;
    for (const Edge& e : edges) {
        double g = 0, r = 0, b = 0;
        if (!Centroid(e.d[1], 0, &g) || !Centroid(e.d[0], sRed, &r) || !Centroid(e.d[2], sBlue, &b))
            continue;
        red.push_back(r - g);
        blue.push_back(b - g);
    }
    out.count = int32_t(red.size());
    Summarise(red, &out.red, &out.redSpread);
    Summarise(blue, &out.blue, &out.blueSpread);
    return out;
}

} // namespace iq
