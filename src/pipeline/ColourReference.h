// The reference of a colour chart: what each patch's colour is and where
// the patch lies on the chart. Read from CGATS text, the format chart
// makers deliver their reference data in:
//
//   CGATS.17                         (any keyword lines; # starts a comment)
//   CHART_WIDTH 190                  the chart's outline, mm: the dark frame
//   CHART_HEIGHT 250                 the scan finds on the light lid
//   NUMBER_OF_FIELDS 8               (optional; checked when given)
//   BEGIN_DATA_FORMAT
//   SAMPLE_ID RGB_R RGB_G RGB_B PATCH_LEFT PATCH_TOP PATCH_WIDTH PATCH_HEIGHT
//   END_DATA_FORMAT
//   NUMBER_OF_SETS 192               (optional; checked when given)
//   BEGIN_DATA
//   A1 20 20 20 5 5 12 12
//   ...
//   END_DATA
//
// Colour fields, one complete triple: LAB_L LAB_A LAB_B (D50), else
// XYZ_X XYZ_Y XYZ_Z (D50, white Y = 100), else RGB_R RGB_G RGB_B (sRGB
// values 0..255); other fields are allowed and not read. The layout is
// this system's own: CHART_WIDTH and CHART_HEIGHT, and the four PATCH_
// fields, each patch's rectangle in mm from the chart's top-left corner,
// which must lie on the chart. Values may be quoted; numbers take a
// decimal point whatever the locale. Only the first table is read.
//
// The reader fails cleanly on anything else (not CGATS, missing or
// repeated fields, a short row, a value that is not a finite number or is
// out of range, a patch off the chart, a repeated SAMPLE_ID, more than
// kMaxPatches), with the line and what is wrong.
#pragma once

#include "scankit/Cielab.h"
#include "scankit/export.h"

#include <cstddef>
#include <string>
#include <vector>

namespace pipeline {

struct ColourPatch {
    std::string id;
    double linear[3] = {0, 0, 0};                    // the colour as linear sRGB (may leave 0..1)
    cielab::Lab lab;                                 // and as Lab (sRGB white)
    double left = 0, top = 0, width = 0, height = 0; // mm on the chart
    int line = 0;                                    // of the file
};

class SCANKIT_API ColourReference {
public:
    static constexpr size_t kMaxPatches = 10000;
    static constexpr size_t kMaxFileBytes = 4u << 20;

    // False with Error() set on any fault; the reference is then empty.
    bool Parse(const char* text, size_t size);
    bool Parse(const std::string& text) { return Parse(text.data(), text.size()); }
    // The same from a file; a file that cannot be read is a fault of line 0.
    bool Read(const std::string& path);

    double ChartWidth() const { return m_width; }
    double ChartHeight() const { return m_height; }
    const std::vector<ColourPatch>& Patches() const { return m_patches; }

    // Line of the fault (0: the file as a whole) and what is wrong, a
    // phrase in lower case without a full stop.
    int ErrorLine() const { return m_errorLine; }
    const std::string& Error() const { return m_error; }

private:
    bool Fail(int line, std::string what);

    double m_width = 0, m_height = 0;
    std::vector<ColourPatch> m_patches;
    int m_errorLine = 0;
    std::string m_error;
};

} // namespace pipeline
