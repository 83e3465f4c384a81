/*
 * Turns the counts in m_Histogram into a tone table by threshold, stretching, equalization or
 * matching to a wanted density. HistoLinearize passes a density to HistoPreScribe, which runs
 * HistoEqualization first and then overwrites its result, so the histogram must be filled
 * beforehand.
 */
#include "scankit/HistoFilter.h"

#include <cmath>

namespace imgtk {

namespace {

// ceil(x) as a table level; the cumulative ratios of a histogram with
// negative or non-finite bins (set through SetHistoTable) may fall outside
// 0 ... 255, and converting such a double to an integer would be undefined.
int CeilLevel(double x) {
    // The negated test also sends NaN to 0.
    if (!(x > 0.0))
        return 0;
    if (x >= 255.0)
        return 255;
    return static_cast<int>(std::ceil(x));
}

} // namespace

CHistoFilter::CHistoFilter() = default;

CHistoFilter::~CHistoFilter() = default;

void CHistoFilter::HistoAutoThreshold(uint8_t* level) {
    const uint8_t t = CalcAutoThreshold();
    if (level != nullptr)
        *level = t;
    ThresholdTable(t);
}

void CHistoFilter::HistoScaling() {
    const double* bins = m_Histogram.GetTable();
    int lo = 255, hi = 0;
    for (int i = 0; i < kHistoBins; ++i)
        if (bins[i] > 0.0) {
            lo = i;
            break;
        }
    for (int i = kHistoBins - 1; i >= 0; --i)
        if (bins[i] > 0.0) {
            hi = i;
            break;
        }
    // An empty histogram leaves lo at 255 and hi at 0, a single used level makes them equal; the
    // earlier table then stays.
    if (hi <= lo)
        return;
    // With lo 50 and hi 200, level 125 becomes ceil(75 / 150 * 255) = 128.
    for (int i = 0; i < kHistoBins; ++i) {
        if (i < lo)
            m_Table[i] = 0;
        else if (i > hi)
            m_Table[i] = 255;
        else
            m_Table[i] = static_cast<uint8_t>(CeilLevel(double(i - lo) / (hi - lo) * 255.0));
    }
}

void CHistoFilter::HistoEqualization() {
    const double* bins = m_Histogram.GetTable();
    double c[kHistoBins];
    c[0] = bins[0];
    for (int i = 1; i < kHistoBins; ++i)
        c[i] = c[i - 1] + bins[i];
    // Leaving out bin 0 maps level 0 to 0. When all counts sit in bin 0 the range is 0 and the
    // table stays unchanged.
    const double range = c[255] - c[0];
    if (range == 0.0 || !std::isfinite(range))
        return;
    for (int i = 0; i < kHistoBins; ++i)
        m_Table[i] = static_cast<uint8_t>(CeilLevel((c[i] - c[0]) / range * 255.0));
}

// The arguments are density weights at levels 0 and 255, not a range of levels: equal nonzero
// values ask for a flat histogram.
void CHistoFilter::HistoLinearize(uint8_t first, uint8_t last) {
    double density[kHistoBins];
    CHistogram::CalcLinear(density, first, last);
    HistoPreScribe(density);
}

void CHistoFilter::HistoPreScribe(const double* density) {
    if (density == nullptr)
        return;
    double q[kHistoBins];
    q[0] = density[0];
    for (int i = 1; i < kHistoBins; ++i)
        q[i] = q[i - 1] + density[i];
    const double range = q[255] - q[0];
    if (range == 0.0 || !std::isfinite(range))
        return;
    int t2[kHistoBins];
    for (int i = 0; i < kHistoBins; ++i)
        t2[i] = CeilLevel((q[i] - q[0]) / range * 255.0);

    HistoEqualization();
    uint8_t t1[kToneTableSize];
    GetTable(t1);
    // k carries over between levels, which relies on t1 not falling as j rises. With t2[100] = 120
    // and t2[101] = 124, a t1[j] of 122 stops at k = 100.
    int k = 0;
    for (int j = 0; j < kHistoBins; ++j) {
        while (k <= 254 && t1[j] > t2[k + 1])
            ++k;
        m_Table[j] = static_cast<uint8_t>(k <= 254 ? k : 255);
    }
}

} // namespace imgtk
