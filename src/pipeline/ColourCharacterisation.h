// Colour characterisation of the connected scanner from a reference chart
// on its glass: scan the glass in colour without correction, find the
// chart, read its patches, fit the RGB correction (ColourFit), judge the
// colours before (as scans came out until now) and after (the new
// correction applied to the same scan, as the pipeline applies it), and on
// request install the result: the model's correction file in the state
// directory, which connecting reads before the shipped one, and the
// model's "CanRGBCorrect" switched on in its settings overlay.
//
// Nothing is written before the whole characterisation has succeeded, so
// a chart that is not found or a fit that fails keeps the correction in
// use.
#pragma once

#include "pipeline/ChartReader.h"
#include "pipeline/ColourFit.h"
#include "pipeline/ColourReference.h"
#include "scankit/export.h"

#include <cstdint>
#include <string>

namespace pipeline {

class SCANKIT_API ColourCharacterisation {
public:
    // Resolution of the glass scan: patches of a few mm still cover
    // enough pixels, and the whole glass stays a small image.
    static constexpr int kDefaultDpi = 150;

    enum class Fault {
        None,
        Chart,  // the chart is not on the glass or its patches do not fit
        Device, // the scan failed (SS_GetErrCode tells more)
        File,   // the correction could not be written
    };

    // A colour scan of the whole glass from `source` at `dpi` with the
    // connected pipeline, no RGB correction applied.
    bool ScanGlass(int dpi, int16_t source, ScanImage& out);
    // Finds and reads the chart on a scan and fits the correction.
    bool Characterise(const ScanImage& scan, const ColourReference& reference);
    // Writes the correction (with `note` as its trailing comment: how it
    // was made) and switches it on for the model connected now.
    bool Install(const std::string& note);

    // CIEDE2000 of the chart's patches with the correction in use until
    // now (none when the model's correction is off) and with the new one.
    const DeltaE& Before() const { return m_before; }
    const DeltaE& After() const { return m_after; }
    const ColourFit& Result() const { return m_fit; }
    // The correction file Install writes (without its note).
    const std::string& DatText() const { return m_dat; }

    Fault GetFault() const { return m_fault; }
    // A phrase in lower case without a full stop.
    const std::string& Error() const { return m_error; }

private:
    bool Fail(Fault fault, std::string what);

    ColourFit m_fit;
    DeltaE m_before, m_after;
    std::string m_dat;
    Fault m_fault = Fault::None;
    std::string m_error;
};

} // namespace pipeline
