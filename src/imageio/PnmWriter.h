// PBM (P4) for 1-bit, PGM (P5) for gray, PPM (P6) for colour; 16-bit
// samples as big-endian words with maxval 65535. The format has no
// resolution field.
#pragma once

#include "imageio/ImageWriter.h"

#include <vector>

namespace imageio {

class PnmWriter final : public ImageWriter {
public:
    PnmWriter(FILE* out, const ImageLayout& spec) : ImageWriter(out, spec) {}

private:
    bool Start() override;
    bool Row(const uint8_t* row) override;
    bool End() override { return true; }

    std::vector<uint8_t> m_line;
};

} // namespace imageio
