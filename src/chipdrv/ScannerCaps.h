// The capability record handed out to front ends: its layout is public
// (SH_ScannerCaps in scankit/sh.h, which checks every offset). In the
// driver object it lies in place: its first 128 bytes are the INI path of
// all lookups and offset 129 is the model name, so callers may hold
// pointers into it.
#pragma once

#include "scankit/sh.h"

namespace chipdrv {

using ScannerCaps = ::SH_ScannerCaps;

// The record reported while no scanner is connected. Fields the design
// leaves open in that case are 0.
void FillDefaultScannerCaps(ScannerCaps& caps);

} // namespace chipdrv
