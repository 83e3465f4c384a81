// libjpeg's compressor for 8-bit gray and RGB lines, its output handed to
// a sink as it is made (a JPEG file, or a PDF page's image stream). JFIF
// carries the resolution when it is known, and the ICC profile goes in
// APP2 markers when asked for.
#pragma once

#include "imageio/ImageLayout.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace imageio {

class JpegEncoder {
public:
    // Takes the encoder's output in order; false stops it.
    using Sink = std::function<bool(const uint8_t*, size_t)>;

    JpegEncoder(const ImageLayout& spec, int quality, Sink sink);
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    // Writes the headers (and the profile, when not empty).
    bool Start(const std::vector<uint8_t>& iccProfile);
    bool Row(const uint8_t* row);
    bool Finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace imageio
