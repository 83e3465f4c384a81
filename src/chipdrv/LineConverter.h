// The line converters of a user scan: raw chip lines become output lines.
//
// The three colour rows of the sensor see different document lines at the
// same moment, and the motor may scan more lines per inch than were asked
// for. A converter keeps, across the batches of one scan, the number of the
// raw line at the start of the batch and one position per colour (a real
// number of raw lines); each output line takes every colour at its own
// position, interpolating linearly between two raw lines, and then all
// positions advance by the Y scale.
//
// Between batches the last raw lines come back at the start of the next
// batch: the K lines colour alignment spans, and for one-row formats the
// one line an interpolation between the batches needs. Without that line a
// position falling between two batches could only repeat a line, and the
// image would drift against the page.
#pragma once

#include "imgtk/FlipKernels.h"

#include <cstdint>

namespace chipdrv {

enum class RawFormat : uint8_t {
    PixelColor, // red, green, blue samples of a pixel one after another
    LineColor,  // all red samples, then all green, then all blue
    Gray,       // one sample per pixel
    LineArt,    // eight pixels per byte; never interpolated
};

struct LineLayout {
    RawFormat format = RawFormat::PixelColor;
    bool wide = false;       // 16-bit samples, high byte first
    bool bgr = false;        // colour output pixels in blue, green, red order
    uint32_t scanBPL = 0;    // bytes of one raw line
    uint32_t desiredBPL = 0; // bytes of one output line
    uint32_t desiredPPL = 0; // pixels of one output line
    double yScale = 1.0;     // raw lines per output line
    double offset[3] = {};   // red, green, blue row offsets in raw lines
    // One-row formats: where the area starts within the first raw line
    // (0 <= lead < 1), when the lines before it were dropped whole.
    double lead = 0.0;
};

// Where a converter stands in the raw line stream of a scan.
struct LinePositions {
    uint32_t first = 1; // number of the raw line at the start of the batch (from 1)
    double pos[3] = {1.0, 1.0, 1.0};
};

bool IsColor(const LineLayout& layout);

// The raw lines one batch hands to the next: for colour, the lines the
// rows' offsets span plus one; for one-row formats one.
uint32_t CarriedLines(const LineLayout& layout);

// Where output line 0 samples the raw lines, beyond its rows' offsets:
// when the motor makes more raw lines than the requested resolution needs
// (yScale > 1), an output line stands for yScale raw lines, and the raw
// line at its centre is (yScale - 1) / 2 lines after its first. Sampling at
// the first would put the image that much above its area (a quarter of an
// output line at 75 dpi from 147 raw lines per inch). This departs on
// purpose from the plain rule of starting every scan at raw line 1.0: at
// Y scale 1.5 the first two lines sample raw lines 1.25 and 2.75, not 1.0
// and 2.5, and at low resolutions the edges land about 0.2 pixel nearer
// their place. Scales of 1 and below (enlargement) are unchanged.
double FirstLineCentre(const LineLayout& layout);

// The start of a scan: raw line 1 first; the colour with the smallest
// offset starts at 1.0, the others at their distance from it; one-row
// formats at 1.0 + lead; all of them FirstLineCentre further.
void InitLinePositions(const LineLayout& layout, LinePositions& state);

// Converts the `count` raw lines at `raw` (numbered from state.first) into
// output lines written one after another from `out`, and leaves the state
// ready for the next batch, which starts with the last
// min(CarriedLines, count) of these raw lines. At most `maxLines` lines
// are made; the positions stop at the first line not made. `out` may lie in the same
// buffer before `raw` (conversion in place): an output line is never
// written over a raw line still needed. Returns the lines made, or -1 when
// in-place conversion would overwrite a raw line still needed (a scan that
// makes more output lines than it reads raw lines).
//
// Colour and gray lines of 8 and 16 bits take a fixed-point path (AVX2
// where the processor has it) wherever it gives the same bytes as the
// double interpolation; `isa` chooses it as the toolkit's kernels do, and
// Isa::kPortable keeps every line on the double path.
int64_t ConvertLines(const LineLayout& layout, LinePositions& state, const uint8_t* raw,
                     uint32_t count, uint8_t* out, uint32_t maxLines, bool inPlace,
                     imgtk::kernels::Isa isa = imgtk::kernels::BestIsa());

} // namespace chipdrv
