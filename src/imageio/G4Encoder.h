// CCITT Group 4 (T.6) coding of bilevel lines, as TIFF and PDF hold line
// art: each line coded against the one above (an imaginary white line
// above the first) in pass, vertical and horizontal modes, the end marked
// by EOFB and padded to a byte. Lines come in the writers' layout (packed,
// most significant bit first, 1 = white); the output goes to a sink as it
// is made, a line at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace imageio {

class G4Encoder {
public:
    using Sink = std::function<bool(const uint8_t*, size_t)>;

    G4Encoder(uint32_t width, Sink sink);

    bool Row(const uint8_t* row);
    // EOFB, the last byte, and the sink's last call.
    bool Finish();

private:
    void Put(uint32_t code, int bits);
    void PutRun(uint32_t run, bool black);
    bool Flush();

    uint32_t m_width;
    Sink m_sink;
    std::vector<uint32_t> m_ref; // changing elements of the line above, then sentinels
    std::vector<uint32_t> m_cur;
    std::vector<uint8_t> m_out;
    uint64_t m_bits = 0; // pending bits, most significant first
    int m_count = 0;
};

} // namespace imageio
