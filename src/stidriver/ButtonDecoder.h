// Decodes the button inputs in register 0x02 into one of the four front-panel
// buttons.
#pragma once

#include <cstdint>

namespace scandev {

class ButtonDecoder {
public:
    static constexpr int kButtons = 4;

    // Mask bit of each button in the event mask.
    static constexpr uint8_t MaskBit(int button) { return static_cast<uint8_t>(1u << button); }

    // Bit i set when register value `reg02` is one of button i's codes.
    static uint8_t Matches(uint8_t reg02);

    // The button to report: exactly one button matched and its mask bit is
    // set in `eventMask`; else -1.
    static int EnabledButton(uint8_t reg02, uint8_t eventMask);
};

} // namespace scandev
