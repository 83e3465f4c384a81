// The colour correction that best maps what a scanner made of a chart's
// patches onto the chart's reference colours, in the form the pipeline's
// RGB correction applies (CRGBCorrect): a per-channel input curve from the
// scanner's 8-bit codes to linear light, a 3 x 3 matrix in linear light,
// and the model's output curve back to codes.
//
// The input curve of channel c is the decoding of the scanner's codes
// (`decode`: the inverse of what its gamma map encodes) plus an offset and
// a bow: g(v) = d + o + q d (1 - d), d = decode(v / 255). The offset takes
// up a black level the calibration left (and the veiling light of the
// chart's surroundings), the bow a gain that is not quite linear. The 15
// numbers (matrix, offsets, bows) are fitted by Levenberg-Marquardt least
// squares on the patches' CIELAB differences, the chroma differences
// weighted down as CIEDE2000 weights them (1 / (1 + 0.045 C*)), starting
// from the linear least-squares matrix. Each patch is predicted from its
// histogram, so the prediction is the mean of the corrected pixels in
// linear light, not the correction of the mean code.
#pragma once

#include "pipeline/ChartReader.h"
#include "pipeline/ColourReference.h"
#include "scankit/export.h"

#include <functional>
#include <string>
#include <vector>

namespace pipeline {

// How far a chart's colours come out from its reference.
struct DeltaE {
    double mean = 0, worst = 0;
    std::string worstPatch;
};

class SCANKIT_API ColourFit {
public:
    // Linear light (0..1) from a code (0..1), and back.
    using Curve = std::function<double(double)>;
    // The fewest patches that determine the 15 numbers well.
    static constexpr size_t kMinPatches = 12;

    // Fits the readings (one per reference patch, in order). False, with
    // Error(), when the patches cannot determine a correction (too few,
    // too alike in colour) or the fit finds none.
    bool Fit(const std::vector<PatchReading>& readings, const std::vector<ColourPatch>& patches,
             const Curve& decode, const Curve& encode);

    // The fitted curve of a channel at a code, linear light.
    double Input(int channel, int code) const;
    double Matrix(int row, int column) const { return m_m[row][column]; }

    // The pipeline's correction file for the fit: 777 pairs "label
    // value", the input tables as 1024 x linear light (so 1.0 is the
    // output curve's top) and the matrix (4096 = 1.0 once stored), each
    // written so that the reader's truncation gives the rounded value;
    // then `note` as comment lines.
    std::string DatText(const std::string& note) const;

    const std::string& Error() const { return m_error; }

    // The colour differences (CIEDE2000) of readings taken as sRGB codes
    // from the reference.
    static DeltaE Judge(const std::vector<PatchReading>& readings,
                        const std::vector<ColourPatch>& patches);

private:
    bool Fail(std::string what);

    double m_m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double m_offset[3] = {0, 0, 0};
    double m_bow[3] = {0, 0, 0};
    Curve m_decode;
    std::string m_error;
};

} // namespace pipeline
