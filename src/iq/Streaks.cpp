// IQ_CalcAbruptStreaks and IQ_CalcAbruptStreaksV: abrupt lightness steps
// across the columns of a scanned test strip (near its top, and line by
// line inside its first dark band, where a hot column stands out most),
// and down its rows.
#include "iq/MeasureImage.h"
#include "iq/StepSearch.h"
#include "scankit/iq.h"

#include <algorithm>
#include <vector>

namespace iq {
namespace {

// Lightness of the mean colour of each of the columns [c0, c0 + n) over
// the image lines of `lines`.
std::vector<double> ColumnProfile(const MeasureImage& img, LineRange lines, int32_t c0, int32_t n) {
    std::vector<uint64_t> sum(size_t(n) * 3, 0);
    for (int32_t y = lines.first; y < lines.end; ++y) {
        const uint8_t* p = img.Line(y) + 3 * size_t(c0);
        for (size_t i = 0; i < size_t(n) * 3; ++i)
            sum[i] += p[i];
    }
    const uint64_t count = uint64_t(lines.Count());
    std::vector<double> profile(static_cast<size_t>(n));
    for (size_t j = 0; j < size_t(n); ++j) {
        profile[j] = Lightness(int32_t(sum[3 * j + 2] / count), int32_t(sum[3 * j + 1] / count),
                               int32_t(sum[3 * j] / count));
    }
    return profile;
}

// The mean of the 300 bytes of an image line from `offset` decides whether
// the line belongs to a dark band. A line too narrow for them is judged by
// the bytes it has; one without any is not dark.
bool IsDarkLine(const MeasureImage& img, int32_t line, int32_t offset) {
    constexpr int32_t kProbeBytes = 300;
    const int32_t end = std::min(offset + kProbeBytes, img.RowBytes());
    if (offset < 0 || end <= offset)
        return false;
    const uint8_t* p = img.Line(line);
    uint32_t sum = 0;
    for (int32_t i = offset; i < end; ++i)
        sum += p[i];
    return sum / uint32_t(end - offset) <= 30;
}

// The most frequent position over the threshold (the first of equal
// counts), or 0 with count 0.
void MostFrequent(const std::vector<uint32_t>& counts, int32_t* pos, uint32_t* count) {
    *pos = 0;
    *count = 0;
    for (size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] > *count) {
            *count = counts[i];
            *pos = int32_t(i);
        }
    }
}

} // namespace
} // namespace iq

using iq::LineRange;
using iq::MeasureImage;

extern "C" {

int32_t IQ_CalcAbruptStreaks(int16_t dpi, const char* path, double* res, int32_t* pos,
                             int16_t* counts) {
    if (!res || !pos || !counts)
        return 0;
    const double threshold = res[2];
    auto fail = [&] {
        std::fill(res, res + 4, 0.0);
        std::fill(pos, pos + 4, 0);
        counts[2] = counts[3] = 0;
        return 0;
    };
    MeasureImage img;
    if (dpi <= 0 || !img.Load(path))
        return fail();

    // A margin of 0.04 inch at both sides keeps the strip's edges out of
    // the profile.
    const double margin = 0.04 * dpi;
    const int32_t m = int32_t(margin);
    const int32_t n = int32_t(img.Width() - margin) - m;
    const LineRange top = img.Block(3, int32_t(0.12 * dpi));
    // Without one comparison of 2-column groups or any line of the top band
    // there is nothing to measure.
    if (n < 6 || top.Count() == 0)
        return fail();

    const std::vector<double> profile = iq::ColumnProfile(img, top, m, n);
    iq::LargestStep(profile, 2, &res[0], &pos[0]);
    pos[0] = int32_t(pos[0] + margin);
    iq::LargestStep(profile, 20, &res[1], &pos[1]);
    pos[1] = int32_t(pos[1] + margin);

    // The first dark band below 0.15 inch, searched over at most 0.33 inch
    // of lines (and never past the block the search reads).
    const int32_t o = int32_t(0.15 * dpi), t = int32_t(0.33 * dpi);
    const LineRange search = img.Block(o, t);
    const int32_t limit = std::min(t, search.Count());
    const int32_t probe = int32_t(0.12 * dpi);
    int32_t i = 0;
    while (i < limit && !iq::IsDarkLine(img, search.first + i, probe))
        ++i;
    // A search that ran out of lines found no band; the band's lines are
    // kept inside the image.
    int32_t bandLines = 0;
    if (i < limit) {
        bandLines = std::min({t - i, int32_t(int16_t(0.12 * dpi)), img.Height() - (o + i)});
        bandLines = std::max(bandLines, 0);
    }
    if (bandLines == 0) {
        res[2] = res[3] = 0.0;
        pos[2] = pos[3] = 0;
        counts[2] = counts[3] = 0;
        return 1;
    }

    std::vector<double> acc2(size_t(n), 0.0), acc20(size_t(n), 0.0);
    std::vector<uint32_t> cnt2(size_t(n), 0), cnt20(size_t(n), 0);
    for (int32_t k = 0; k < bandLines; ++k) {
        const int32_t line = o + i + k;
        const std::vector<double> p = iq::ColumnProfile(img, LineRange{line, line + 1}, m, n);
        iq::AccumulateSteps(p, 2, threshold, acc2, cnt2);
        iq::AccumulateSteps(p, 20, threshold, acc20, cnt20);
    }
    uint32_t c2 = 0, c20 = 0;
    iq::MostFrequent(cnt2, &pos[2], &c2);
    iq::MostFrequent(cnt20, &pos[3], &c20);
    counts[2] = int16_t(c2);
    counts[3] = int16_t(c20);
    res[2] = acc2[size_t(pos[2])] / bandLines;
    res[3] = acc20[size_t(pos[3])] / bandLines;
    pos[2] = int32_t(pos[2] + margin);
    pos[3] = int32_t(pos[3] + margin);
    return 1;
}

int32_t IQ_CalcAbruptStreaksV(int16_t /*dpi*/, const char* path, double* res, int32_t* pos) {
    if (!res || !pos)
        return 0;
    MeasureImage img;
    // Fewer than six rows hold no comparison of 2-row groups.
    if (!img.Load(path) || img.Height() < 6) {
        res[0] = res[1] = 0.0;
        pos[0] = pos[1] = 0;
        return 0;
    }
    const int32_t w = img.Width(), h = img.Height();
    std::vector<double> profile(static_cast<size_t>(h));
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* p = img.Line(y);
        uint64_t s[3] = {0, 0, 0};
        for (int32_t x = 0; x < w; ++x) {
            s[0] += p[3 * x];
            s[1] += p[3 * x + 1];
            s[2] += p[3 * x + 2];
        }
        profile[size_t(y)] = iq::Lightness(int32_t(s[2] / uint64_t(w)), int32_t(s[1] / uint64_t(w)),
                                           int32_t(s[0] / uint64_t(w)));
    }
    iq::LargestStep(profile, 2, &res[0], &pos[0]);
    iq::LargestStep(profile, 20, &res[1], &pos[1]);
    return 1;
}

} // extern "C"
