#include "iq/EdgeFollower.h"

#include <algorithm>
#include <cmath>

namespace iq {

namespace {

struct Track {
    EdgeWindow win;
    int32_t threshold = 0;
    int32_t p = 0;
    double prev = 0; // 0: no edge on the line before
    bool newEntry = false;
};

// Searches the row from the track's position for a falling edge; returns
// after the first one (the position then lies on its dark pixel).
void Step(uint8_t* row, Track& t, std::vector<double>& list) {
    t.newEntry = false;
    while (t.p < t.win.end) {
        const int32_t here = row[t.p];
        if (here < t.threshold) {
            t.p += 3;
            continue;
        }
        const int32_t next = row[t.p + 3];
        if (next >= t.threshold) {
            row[t.p] = 255;
            t.p += 3;
            continue;
        }
        // Sub-pixel position where the samples cross the threshold.
        const double x = double((t.p + 3) / 3) - double(t.threshold - next) / double(here - next);
        if (t.prev != 0) {
            list.push_back(x - t.prev);
            t.newEntry = true;
        }
        t.prev = x;
        t.p += 3;
        return;
    }
}

} // namespace

bool FollowEdge(uint8_t* buffer, int32_t rows, int32_t stride, const EdgeWindow* windows,
                int32_t count, std::vector<double>* lists) {
    Track tracks[2];
    count = std::clamp(count, 0, 2);
    const int32_t first = 3, last = rows - 4; // the outer three lines are skipped
    for (int32_t w = 0; w < count; ++w) {
        lists[w].clear();
        Track& t = tracks[w];
        t.win = windows[w];
        t.p = t.win.start;
        int32_t lo = 255, hi = 0;
        for (int32_t r = first; r <= last; ++r) {
            const uint8_t* row = buffer + int64_t(r) * stride;
            for (int32_t i = t.win.start; i < t.win.end; i += 3) {
                lo = std::min<int32_t>(lo, row[i]);
                hi = std::max<int32_t>(hi, row[i]);
            }
        }
        t.threshold = (lo + hi) / 2;
    }

    for (int32_t r = first; r <= last; ++r) {
        uint8_t* row = buffer + int64_t(r) * stride;
        for (int32_t w = 0; w < count; ++w)
            Step(row, tracks[w], lists[w]);
        // An edge on the window's last pixel may be the edge leaving it:
        // its advance is not kept, and the next line starts over.
        for (int32_t w = 0; w < count; ++w) {
            Track& t = tracks[w];
            if (t.p >= t.win.end) {
                if (t.newEntry)
                    lists[w].pop_back();
                t.newEntry = false;
                t.p = t.win.start;
                t.prev = 0;
            }
        }
        // Both windows see the same carriage: advances that disagree by
        // more than 3 pixels belong to different edges.
        if (count == 2 && tracks[0].newEntry && tracks[1].newEntry &&
            std::abs(int32_t(lists[0].back() - lists[1].back())) > 3) {
            lists[0].pop_back();
            lists[1].pop_back();
        }
    }
    bool ok = count > 0;
    for (int32_t w = 0; w < count; ++w)
        ok = ok && lists[w].size() > 2;
    return ok;
}

EdgeStats EdgeStatistics(const std::vector<double>& list) {
    EdgeStats s;
    const size_t n = list.size();
    if (n < 3)
        return s;
    s.min = 9999;
    s.max = 0;
    double sum = 0;
    for (size_t i = 1; i + 1 < n; ++i) {
        s.min = std::min(s.min, list[i]);
        s.max = std::max(s.max, list[i]);
        sum += list[i];
    }
    s.mean = sum / double(n - 2);
    if (n > 3) {
        double sq = 0;
        for (size_t i = 1; i + 1 < n; ++i)
            sq += (list[i] - s.mean) * (list[i] - s.mean);
        s.dev = std::sqrt(sq / double(n - 3));
    }
    return s;
}

} // namespace iq
