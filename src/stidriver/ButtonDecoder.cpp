#include "stidriver/ButtonDecoder.h"

namespace scandev {

namespace {

// The two codes each button produces in register 0x02. Buttons 2 and 3
// share the code 0x00, which therefore never names a single button.
constexpr uint8_t kCodes[ButtonDecoder::kButtons][2] = {
    {0xD0, 0xE8},
    {0xC8, 0xE4},
    {0xC4, 0x00},
    {0xC2, 0x00},
};

} // namespace

uint8_t ButtonDecoder::Matches(uint8_t reg02) {
    uint8_t matched = 0;
    for (int b = 0; b < kButtons; ++b) {
        if (reg02 == kCodes[b][0] || reg02 == kCodes[b][1])
            matched |= MaskBit(b);
    }
    return matched;
}

int ButtonDecoder::EnabledButton(uint8_t reg02, uint8_t eventMask) {
    const uint8_t matched = Matches(reg02);
    for (int b = 0; b < kButtons; ++b) {
        if (matched == MaskBit(b))
            return (eventMask & MaskBit(b)) ? b : -1;
    }
    return -1; // none, or more than one
}

} // namespace scandev
