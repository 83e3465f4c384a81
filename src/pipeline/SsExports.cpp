// The SS_ exports: each is one operation of the process's pipeline.
#include "pipeline/ScanPipeline.h"
#include "scankit/sh.h"
#include "scankit/ss.h"

using pipeline::CScanPipeline;

namespace {
// Each export but SS_CancelScan and SS_GetToneTable goes through this one object, so what a call
// leaves in it is there for the next. The exports keep no state of their own and hand the result
// back unchanged.
CScanPipeline& P() {
    return CScanPipeline::Instance();
}
} // namespace

extern "C" {

int32_t SS_ConnectScannerAuto(void) {
    return P().ConnectAuto();
}
// Port base 0 is filled in here: SS_ConnectScanner(m, 1) does the same as SS_ConnectScanner2(m, 0,
// 1).
int32_t SS_ConnectScanner(int32_t commMode, int32_t autoLer) {
    return P().Connect2(commMode, 0, autoLer);
}
int32_t SS_ConnectScanner2(int32_t commMode, int32_t portBase, int32_t autoLer) {
    return P().Connect2(commMode, portBase, autoLer);
}
int32_t SS_GetDefaultScanStruct(int16_t* reserved, SSScanStruct* s) {
    return P().GetDefaultScanStruct(reserved, s);
}
int32_t SS_GetSafeScanStruct(SSScanStruct* s) {
    return P().GetSafeScanStruct(s);
}
int32_t SS_SetUserPattern(const uint8_t* thresholds, int16_t side) {
    return P().SetUserPattern(thresholds, side);
}
int32_t SS_CalcScanInfo(SSScanStruct* s, uint8_t* info, int32_t* stride) {
    return P().CalcScanInfo(s, info, stride);
}
// Makes the same call as SS_ScanInitPark, so a change to one has to be made to the other to keep
// them alike.
int32_t SS_RealScanInit(SSScanStruct* s, uint8_t* info, int32_t* stride, int32_t* lineOrder,
                        int32_t park) {
    return P().RealScanInit(s, info, stride, lineOrder, park);
}
// Fixes park at 1; a caller that needs another value uses SS_ScanInitPark.
int32_t SS_ScanInit(SSScanStruct* s, uint8_t* info, int32_t* stride, int32_t* lineOrder) {
    return P().RealScanInit(s, info, stride, lineOrder, 1);
}
int32_t SS_ScanInitPark(SSScanStruct* s, uint8_t* info, int32_t* stride, int32_t* lineOrder,
                        int32_t park) {
    return P().RealScanInit(s, info, stride, lineOrder, park);
}
int32_t SS_Scan(uint8_t* buf, int16_t nLines) {
    return P().Scan(buf, nLines);
}
int32_t SS_ScanEnd(void) {
    return P().ScanEnd();
}
int32_t SS_CancelScan(void) {
    // Not through the pipeline object: the scanning thread is using it.
    return SH_CancelScan();
}
int32_t SS_SetImageOutDepth(int32_t depth) {
    return P().SetImageOutDepth(depth);
}
int32_t SS_PreviewScanInit(SSScanStruct* s, uint8_t* info, int32_t* stride) {
    return P().PreviewScanInit(s, info, stride);
}
// Reads through the same Scan as SS_Scan, so at this level a preview differs from a scan only in
// the init call before it.
int32_t SS_PreviewScan(uint8_t* buf, int16_t nLines) {
    return P().Scan(buf, nLines);
}
int32_t SS_PreviewEffectInit(SSScanStruct* s, uint8_t* info) {
    return P().PreviewEffectInit(s, info);
}
// Unlike SS_PreviewScan, this has a pipeline method of its own, the counterpart of
// PreviewEffectInit.
int32_t SS_PreviewEffect(uint8_t* buf, int16_t nLines) {
    return P().PreviewEffect(buf, nLines);
}
int32_t SS_Preview2File(const char* path, SSScanStruct* s, uint32_t maxBytes) {
    return P().Preview2File(path, s, maxBytes);
}
// The last argument is all that sets this apart from SS_Scan2FileForSS, which passes true.
int32_t SS_Scan2File(const char* path, SSScanStruct* s, uint32_t maxBytes) {
    return P().Scan2File(path, s, maxBytes, false);
}
int32_t SS_Scan2FileForSS(const char* path, SSScanStruct* s, uint32_t maxBytes) {
    return P().Scan2File(path, s, maxBytes, true);
}
// Passes 1 for softwareBlack; SS_Calibrate2 lets the caller choose.
int32_t SS_Calibrate(int16_t source) {
    return P().Calibrate2(source, 1);
}
int32_t SS_Calibrate2(int16_t source, int32_t softwareBlack) {
    return P().Calibrate2(source, softwareBlack);
}
int32_t SS_HTConvert(uint8_t* data, uint8_t* header, int16_t patternId) {
    return P().HTConvert(data, header, patternId);
}
// GetToneTable is static, so this export does not need the pipeline object.
int32_t SS_GetToneTable(uint8_t* table, int16_t brightness, int16_t contrast, int16_t highlight,
                        int16_t gamma, int16_t shadow) {
    return CScanPipeline::GetToneTable(table, brightness, contrast, highlight, gamma, shadow);
}
int32_t SS_GetHistoCount(double* bins, int16_t channel) {
    return P().GetHistoCount(bins, channel);
}
// The result is the threshold itself, not a status code.
uint8_t SS_GetHistoAutoThreshold(int16_t channel) {
    return P().GetHistoAutoThreshold(channel);
}
int32_t SS_GetAutoArea(const uint8_t* data, const uint8_t* header, int32_t* left, int32_t* top,
                       int32_t* right, int32_t* bottom, double* angle, int16_t margin) {
    return P().GetAutoArea(data, header, left, top, right, bottom, angle, margin);
}
int16_t SS_GetErrCode(void) {
    return P().GetErrCode();
}
int32_t SS_GetScanFailure(void) {
    return P().GetScanFailure();
}
// The pointer is passed on without a copy, so how long the text stays valid is decided by the
// pipeline.
const char* SS_GetScanFailureText(void) {
    return P().GetScanFailureText();
}

} // extern "C"
