#include "chipdrv/LM9832.h"

namespace chipdrv {

CLM9832::CLM9832(const char* iniFile) : CLM9831(iniFile) {
    m_Chip = ChipFamily::LM9832;
}

CLM9832::~CLM9832() {
    LogMessage(0, "CLM9832:~CLM9832()");
}

// With 14-bit samples the chip bypasses its gamma memory.
int32_t CLM9832::UsesGammaMap() {
    return (m_RegShadow[reg::kDataMode] & reg::kDataMode16Bit) ? 0 : 1;
}

} // namespace chipdrv
