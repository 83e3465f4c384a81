// The optics between the bed and the CCD: what each colour row sees of the
// bed's reflectance before the sensor turns it into counts.
//
// Modelled, in this order (all linear, so their order does not matter):
// - colour crosstalk: row c sees sum_k M[c][k] x reflectance_k (the filters
//   overlap); M's rows sum to 1, so a neutral stays neutral;
// - a Gaussian point-spread function of sigma = sqrt(-2 ln mtf) / pi
//   sensor pixels, the same in both directions (2 sigma bed rows along the
//   travel, whose grid is 1/1200 inch), cut at 3 sigma; the weights are its
//   integrals over each grid cell, so an edge's line-spread function has
//   the variance sigma^2 + 1/12 (cells);
// - flare: a share f of the light is spread over a wide Gaussian of sigma
//   flare_radius; seen = (1 - f) x sharp + f x wide. The wide image comes
//   from a coarse map of the whole bed (cells of 20 pixels x 1/30 inch,
//   built once), interpolated bilinearly.
// All of it acts on light: the bed's linear reflectances (Bed::LightRow,
// a sRGB document decoded).
// The View renders optical rows: plane c at bed row r, over every sensor
// pixel, in linear reflectance units (255 = perfect white), with caches for the
// bed rows and the optical rows a scan walks through.
#pragma once

#include "sim/Bed.h"
#include "sim/Scenario.h"

#include <cstdint>
#include <vector>

namespace sim {

class Optics {
public:
    Optics(const Scenario& s, const Bed& bed);

    // False when every optical effect is off (mtf 1, no flare, identity
    // crosstalk): the optical image is the bed.
    bool Active() const { return active_; }
    double SigmaPixels() const { return sigma_; }

    class View {
    public:
        explicit View(const Optics& optics);
        // Optical plane c (0 red, 1 green, 2 blue) at bed row `row`; valid
        // until the next call.
        const float* Row(int row, int c);
        // acc[p0..p1) = scale x the optical plane c integrated over bed
        // rows r0 .. r0 + n - 1 with weights w (summing to 1): the
        // window's weights and the vertical kernel combined into one pass
        // over bed rows, blurred across once, with the flare of the
        // window's middle row.
        void Window(int c, int r0, const double* w, int n, float scale, float* acc, int p0, int p1);

    private:
        const float* BedRow(int row); // crosstalked: 3 planes
        // dst[p0..p1) += k x the flare light of plane c at bed row `row`.
        void AddFlare(int row, int c, float k, float* dst, int p0, int p1);
        const float* FlareCells(int cellRow, int c); // expanded to pixels
        const Optics& o_;
        int w_;
        static constexpr int kBedSlots = 64, kOptSlots = 32;
        std::vector<float> bed_, opt_;
        std::vector<int> bedTag_, optTag_;
        std::vector<uint8_t> raw_;
        std::vector<float> light_;
        std::vector<float> tmp_;
        std::vector<double> combined_;
        static constexpr int kFlareSlots = 4;
        std::vector<float> flare_;
        std::vector<int> flareTag_;
    };

private:
    void BuildFlareMap();

    const Scenario& s_;
    const Bed& bed_;
    bool active_ = false;
    double sigma_ = 0;
    float m_[3][3];
    std::vector<float> kx_, ky_; // kernels, taps -k..k
    int kxHalf_ = 0, kyHalf_ = 0;
    float flare_ = 0;
    // Flare map: [c][cellRow][cellCol].
    static constexpr int kCellPixels = 20;
    static constexpr int kCellsPerInch = 30;
    double mapTop_ = 0; // inches from home of cell row 0's top
    int mapRows_ = 0, mapCols_ = 0;
    std::vector<float> map_;
    std::vector<int32_t> cellCol_; // per sensor pixel: left cell column
    std::vector<float> cellFrac_;  // and the weight of the right one
};

} // namespace sim
