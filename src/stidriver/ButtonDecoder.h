// Decodes the button inputs in register 0x02 into one of the four front-panel
// buttons. Header-only: the still-image driver's event poll and the
// hardware interface's button call (SH_GetHeldButton) decode the same codes.
#pragma once

#include <cstdint>

namespace scandev {

class ButtonDecoder {
public:
    static constexpr int kButtons = 4;

    // Mask bit of each button in the event mask.
    static constexpr uint8_t MaskBit(int button) { return static_cast<uint8_t>(1u << button); }

    // Bit i set when register value `reg02` is one of button i's codes.
    static constexpr uint8_t Matches(uint8_t reg02) {
        uint8_t matched = 0;
        for (int b = 0; b < kButtons; ++b) {
            if (reg02 == kCodes[b][0] || reg02 == kCodes[b][1])
                matched = static_cast<uint8_t>(matched | MaskBit(b));
        }
        return matched;
    }

    // The button to report: exactly one button matched and its mask bit is
    // set in `eventMask`; else -1.
    static constexpr int EnabledButton(uint8_t reg02, uint8_t eventMask) {
        const uint8_t matched = Matches(reg02);
        for (int b = 0; b < kButtons; ++b) {
            if (matched == MaskBit(b))
                return (eventMask & MaskBit(b)) ? b : -1;
        }
        return -1; // none, or more than one
    }

private:
    // The two codes each button produces in register 0x02. Buttons 2 and 3
    // share the code 0x00, which therefore never names a single button.
    static constexpr uint8_t kCodes[kButtons][2] = {
        {0xD0, 0xE8},
        {0xC8, 0xE4},
        {0xC4, 0x00},
        {0xC2, 0x00},
    };
};

} // namespace scandev
