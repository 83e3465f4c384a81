/*
 * Gives a capability record fixed values: the whole record is zeroed, then selected fields are
 * overwritten, so numbers not set here read as 0 and texts as empty.
 */
#include "chipdrv/ScannerCaps.h"

#include <cstring>

namespace chipdrv {

void FillDefaultScannerCaps(ScannerCaps& caps) {
    // Must come first: ScanPort::Caps allocates the record without initialising it.
    std::memset(&caps, 0, sizeof caps);
    caps.byStatus = 161;
    caps.wReserved166 = 0;
    caps.wReserved168 = 8;
    caps.wXRes[0] = 300;
    caps.wYRes[0] = 300;
    caps.wYRes[1] = 150;
    caps.wPreviewRes[0] = 50;
    caps.wPreviewRes[1] = 50;
    caps.wScanDPIMax = 2400;
    caps.wScanDPIMin = 50;
    caps.wScanDPIInc = 1;
    caps.byReserved230 = 4;
    caps.wReserved231 = 1;
    caps.wCalibParam[0] = 10;
    caps.wCalibParam[1] = 130;
    caps.wCalibParam[2] = 140;
    caps.wCalibParam[3] = 100;
    caps.wRedTarget = 255;
    caps.wGreenTarget = 255;
    caps.wBlueTarget = 255;
    caps.wReserved291[0] = 150;
    caps.wReserved291[1] = 120;
    caps.wReserved291[2] = 3;
    // Only paper source 0 gets a window; right and bottom stay 0 for sources 1 to 4.
    caps.wWindowRight[0] = 2550;
    caps.wWindowBottom[0] = 3508;
    caps.wReserved339 = 888;
    caps.wReserved341 = 0xFFFF;
    caps.dwRamSize = 131072;
    caps.dwReserved355 = 1;
    caps.dwTrueGray = 1;
    caps.dwReserved363 = 1;
}

} // namespace chipdrv
