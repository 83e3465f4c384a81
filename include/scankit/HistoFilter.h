// CHistoFilter: a tone filter that owns a histogram and derives its table
// from it: stretching, equalization, matching to a target density,
// automatic threshold.
//
// SetChannel sets the channel of the histogram member; the tone filter's
// own channel (used by Convert) keeps its value, 0 after construction.
// Derived tables are computed once the whole image has been counted.
#pragma once

#include "scankit/Histogram.h"
#include "scankit/ToneFilter.h"
#include "scankit/export.h"

#include <cstdint>

namespace imgtk {

class SCANKIT_API CHistoFilter : public CToneFilter {
public:
    CHistoFilter();
    ~CHistoFilter() override;
    CHistoFilter(const CHistoFilter& other) = default;
    CHistoFilter& operator=(const CHistoFilter& other) = default;

    void SetChannel(int16_t channel) { m_Histogram.SetChannel(channel); }
    void SetHistoTable(const double* bins) { m_Histogram.SetTable(bins); }
    void GetHistoTable(double* bins) const { m_Histogram.GetTable(bins); }
    double* GetHistoTable() { return m_Histogram.GetTable(); }
    CHistogram& GetHistogram() { return m_Histogram; }

    int HistoReset(CDib* dib) { return m_Histogram.Reset(dib); }
    int HistoCount(const uint8_t* lines, int32_t nLines) {
        return m_Histogram.Count(lines, nLines);
    }

    uint8_t CalcAutoThreshold() const { return m_Histogram.CalcAutoThreshold(); }
    // *level = the automatic threshold; the table becomes that threshold.
    void HistoAutoThreshold(uint8_t* level);

    // Stretches the occupied levels lo ... hi onto 0 ... 255; levels below
    // lo map to 0, above hi to 255. Unchanged when fewer than two levels
    // are occupied.
    void HistoScaling();
    // Cumulative-histogram map: level 0 to 0, the top used level to 255.
    // Unchanged for a histogram with all samples in bin 0 (or none).
    void HistoEqualization();
    // HistoPreScribe with the linear density from first to last.
    void HistoLinearize(uint8_t first, uint8_t last);
    // Maps each level to the lowest target level whose equalized position
    // reaches the input's equalized position. A target without weight
    // beyond entry 0 (or with a non-finite sum) defines no mapping: the
    // table is then left unchanged.
    void HistoPreScribe(const double* density);

protected:
    CHistogram m_Histogram;
};

} // namespace imgtk
