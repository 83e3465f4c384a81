// The edge follower of the start/stop measurement and its statistics.
//
// The start/stop target carries slanted dark lines, so a falling
// (bright-to-dark) edge moves by the same amount from one scan line to the
// next. When the carriage pauses and resumes and does not land exactly
// where it stopped, the lines on both sides of the pause are displaced
// and the edge's advance on that line differs: the spread of the advances
// is the start/stop error.
#pragma once

#include <cstdint>
#include <vector>

namespace iq {

// A measurement window: byte offsets within a row, end exclusive; the
// follower reads the sample three bytes on (the next pixel), so the row
// must hold the byte at `end`.
struct EdgeWindow {
    int32_t start = 0;
    int32_t end = 0;
};

// Follows the first falling edge through one or two windows of one
// channel over buffer rows 3 .. rows - 4 of a row-major buffer, setting
// every byte it walks over on the bright side to 255 (the marks of the
// stop-check image). lists[w] receives window w's edge advances per line.
// True when every list has more than 2 entries.
bool FollowEdge(uint8_t* buffer, int32_t rows, int32_t stride, const EdgeWindow* windows,
                int32_t count, std::vector<double>* lists);

struct EdgeStats {
    double min = 0;
    double max = 0;
    double mean = 0;
    double dev = 0;
};

// Statistics over entries 2 .. n - 1 of a list (the first and the last
// advance are skipped: they may belong to an edge entering or leaving the
// window). The deviation divides by n - 3; with one entry left it is 0.
// Needs n >= 3.
EdgeStats EdgeStatistics(const std::vector<double>& list);

} // namespace iq
