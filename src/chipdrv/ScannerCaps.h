// The capability record handed out to front ends: 367 bytes, packed,
// little-endian, with a fixed offset for every field. In the driver object
// it lies in place: its first 128 bytes are the INI path of all lookups and
// offset 129 is the model name, so callers may hold pointers into it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace chipdrv {

#pragma pack(push, 1)
struct ScannerCaps {
    char szIniFile[128];
    uint8_t byStatus; // 0 after a reset whose home move failed
    char szModelName[21];
    char szChipName[16];
    uint16_t wReserved166;
    uint16_t wReserved168;
    uint16_t wXRes[10];
    uint16_t wYRes[10];
    uint16_t wPreviewRes[5]; // per paper source
    uint16_t wScanDPIMax;
    uint16_t wScanDPIMin;
    uint16_t wScanDPIInc;
    uint16_t wReserved226;
    uint16_t wReserved228;
    uint8_t byReserved230;
    uint16_t wReserved231;
    int16_t nYStartNeg;
    uint16_t wReserved235;
    uint16_t wReserved237;
    int16_t nWarmUpTime; // seconds; negative: the reset waits for the lamp
    uint16_t wWhitePos[5];
    uint16_t wWhiteLeft[5];
    uint16_t wWhiteRight[5];
    uint16_t wStripHeight;
    uint16_t wCalibParam[4];
    uint16_t wReserved281;
    uint16_t wVGATarget;
    uint16_t wRedTarget;
    uint16_t wGreenTarget;
    uint16_t wBlueTarget;
    uint16_t wReserved291[3];
    uint16_t wWindowLeft[5];
    uint16_t wWindowTop[5];
    uint16_t wWindowRight[5];
    uint16_t wWindowBottom[5];
    uint16_t wPaperSource;
    uint16_t wReserved339;
    uint16_t wReserved341;
    uint32_t dwReserved343;
    uint32_t dwReserved347;
    uint32_t dwRamSize; // KB
    uint32_t dwReserved355;
    uint32_t dwTrueGray;
    uint32_t dwReserved363;
};
#pragma pack(pop)

static_assert(sizeof(ScannerCaps) == 367, "ScannerCaps is 367 bytes");
static_assert(offsetof(ScannerCaps, szIniFile) == 0);
static_assert(offsetof(ScannerCaps, byStatus) == 128);
static_assert(offsetof(ScannerCaps, szModelName) == 129);
static_assert(offsetof(ScannerCaps, szChipName) == 150);
static_assert(offsetof(ScannerCaps, wReserved166) == 166);
static_assert(offsetof(ScannerCaps, wReserved168) == 168);
static_assert(offsetof(ScannerCaps, wXRes) == 170);
static_assert(offsetof(ScannerCaps, wYRes) == 190);
static_assert(offsetof(ScannerCaps, wPreviewRes) == 210);
static_assert(offsetof(ScannerCaps, wScanDPIMax) == 220);
static_assert(offsetof(ScannerCaps, wScanDPIMin) == 222);
static_assert(offsetof(ScannerCaps, wScanDPIInc) == 224);
static_assert(offsetof(ScannerCaps, wReserved226) == 226);
static_assert(offsetof(ScannerCaps, wReserved228) == 228);
static_assert(offsetof(ScannerCaps, byReserved230) == 230);
static_assert(offsetof(ScannerCaps, wReserved231) == 231);
static_assert(offsetof(ScannerCaps, nYStartNeg) == 233);
static_assert(offsetof(ScannerCaps, wReserved235) == 235);
static_assert(offsetof(ScannerCaps, wReserved237) == 237);
static_assert(offsetof(ScannerCaps, nWarmUpTime) == 239);
static_assert(offsetof(ScannerCaps, wWhitePos) == 241);
static_assert(offsetof(ScannerCaps, wWhiteLeft) == 251);
static_assert(offsetof(ScannerCaps, wWhiteRight) == 261);
static_assert(offsetof(ScannerCaps, wStripHeight) == 271);
static_assert(offsetof(ScannerCaps, wCalibParam) == 273);
static_assert(offsetof(ScannerCaps, wReserved281) == 281);
static_assert(offsetof(ScannerCaps, wVGATarget) == 283);
static_assert(offsetof(ScannerCaps, wRedTarget) == 285);
static_assert(offsetof(ScannerCaps, wGreenTarget) == 287);
static_assert(offsetof(ScannerCaps, wBlueTarget) == 289);
static_assert(offsetof(ScannerCaps, wReserved291) == 291);
static_assert(offsetof(ScannerCaps, wWindowLeft) == 297);
static_assert(offsetof(ScannerCaps, wWindowTop) == 307);
static_assert(offsetof(ScannerCaps, wWindowRight) == 317);
static_assert(offsetof(ScannerCaps, wWindowBottom) == 327);
static_assert(offsetof(ScannerCaps, wPaperSource) == 337);
static_assert(offsetof(ScannerCaps, wReserved339) == 339);
static_assert(offsetof(ScannerCaps, wReserved341) == 341);
static_assert(offsetof(ScannerCaps, dwReserved343) == 343);
static_assert(offsetof(ScannerCaps, dwReserved347) == 347);
static_assert(offsetof(ScannerCaps, dwRamSize) == 351);
static_assert(offsetof(ScannerCaps, dwReserved355) == 355);
static_assert(offsetof(ScannerCaps, dwTrueGray) == 359);
static_assert(offsetof(ScannerCaps, dwReserved363) == 363);

// The record reported while no scanner is connected. Fields the design
// leaves open in that case are 0.
void FillDefaultScannerCaps(ScannerCaps& caps);

} // namespace chipdrv
