// CScanPipeline: one scan description and the fixed chain of toolkit
// filters that turns the hardware's raw lines into finished lines, block
// by block, in the caller's buffer:
//
//   first scaler -> pixel calibration -> RGB correction -> tone tables
//   -> spatial filter -> halftone / threshold (+ bitwise inversion)
//   -> dark-edge fill -> rotator -> final scaler -> row and byte order
//
// The process has one instance on the SH_ hardware (Instance(), built when
// the library loads); tests and benchmarks build their own on a hardware
// source of their own. One thread and one image at a time.
#pragma once

#include "pipeline/RGBCorrect.h"
#include "pipeline/ScanHardware.h"
#include "scankit/ColorReduce.h"
#include "scankit/Dib.h"
#include "scankit/FillArea.h"
#include "scankit/GammaFilter.h"
#include "scankit/Halftone.h"
#include "scankit/HistoFilter.h"
#include "scankit/PixelCalibrate.h"
#include "scankit/Rotate.h"
#include "scankit/Scaling.h"
#include "scankit/SpatialFilter.h"
#include "scankit/ToneFilter.h"
#include "scankit/ss.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pipeline {

// Error codes of SS_GetErrCode.
constexpr int16_t kErrNone = 0;
constexpr int16_t kErrHardware = -1;
constexpr int16_t kErrFormat = 1;
constexpr int16_t kErrFile = 2;

// Capabilities the pipeline asks the scanner about.
constexpr int32_t kCanSwCalibBlack = 1012;
constexpr int32_t kCanCalibEveryScan = 1013;
constexpr int32_t kCanRGBCorrect = 1018;
constexpr int32_t kCanFilm = 1020;

class CScanPipeline {
public:
    explicit CScanPipeline(ScanHardware& hardware);
    ~CScanPipeline();
    CScanPipeline(const CScanPipeline&) = delete;
    CScanPipeline& operator=(const CScanPipeline&) = delete;

    // The process's pipeline, on the SH_ exports.
    static CScanPipeline& Instance();

    // --- connection --------------------------------------------------------
    int32_t ConnectAuto();
    int32_t Connect2(int32_t mode, int32_t base, int32_t autoLer);
    // What connecting prepares: preview exposures, RGB correction, the
    // saved black reference (or a calibration).
    int32_t ConnectSetup();
    // The RGB correction file a characterisation writes for the model of
    // this key, in the state directory (read before the shipped one);
    // empty for a key that names no file.
    static std::string CorrectionPath(const char* key);
    // The model's images are sRGB ("Gamma_Curve" of its calibration
    // settings): the RGB correction's output curve is then the sRGB
    // encoding.
    bool ImagesAreSrgb();
    // Gives a correction the model's output curve: sRGB, or the power
    // curve of "Gamma" and "HLight".
    void MakeOutputCurve(CRGBCorrect& correction);
    // Whether RGB images get the model's correction when asked for it.
    bool CanRGBCorrect() { return m_Hw.CanScanner(kCanRGBCorrect) != 0; }

    // --- the description ---------------------------------------------------
    int32_t GetDefaultScanStruct(int16_t* reserved, SSScanStruct* s);
    int32_t GetSafeScanStruct(SSScanStruct* s);
    int32_t SetUserPattern(const uint8_t* thresholds, int16_t side);

    // --- scanning ---------------------------------------------------------------
    int32_t CalcScanInfo(const SSScanStruct* s, uint8_t* info, int32_t* stride);
    int32_t RealScanInit(const SSScanStruct* s, uint8_t* info, int32_t* stride, int32_t* lineOrder,
                         int32_t park);
    int32_t Scan(uint8_t* buf, int32_t nLines);

    // --- preview and preview effects -------------------------------------------
    // A colour preview of the description's area at the model's preview
    // resolution in bitmap order (through the hardware's fast preview when
    // the model has "CanFastPreview"); read with Scan, ended with ScanEnd.
    int32_t PreviewScanInit(const SSScanStruct* s, uint8_t* info, int32_t* stride);
    // The chain of a description on stored preview lines (info: the stored
    // preview's header in, the effect output's out).
    int32_t PreviewEffectInit(const SSScanStruct* s, uint8_t* info);
    int32_t PreviewEffect(uint8_t* buf, int32_t nLines);
    // A preview into "preview.bmp", then its effect into path and into
    // "prevnail.bmp" (current directory).
    int32_t Preview2File(const char* path, SSScanStruct* s, uint32_t maxBytes);
    int32_t ScanEnd();
    int32_t SetImageOutDepth(int32_t depth);

    // A whole scan into a bitmap file, block by block within maxBytes (0:
    // 1 MiB); pauseAfterBlocks: the model's "SS_Delay2File" after each.
    // The file is removed unless the whole image was written.
    int32_t Scan2File(const char* path, SSScanStruct* s, uint32_t maxBytes, bool pauseAfterBlocks);

    // Calibration before a scan or at connect; the software black step is
    // made when softwareBlack is set and the scanner asks for it.
    int32_t Calibrate2(int16_t source, int32_t softwareBlack);

    // --- helpers on images the caller holds (local objects only) ----------
    // Halftones a whole image in place with a named pattern (0..11); header
    // then describes the result. 0 (error 1) for a header the toolkit cannot
    // describe or another pattern id.
    int32_t HTConvert(uint8_t* data, uint8_t* header, int16_t patternId);
    static int32_t GetToneTable(uint8_t* table, int16_t brightness, int16_t contrast,
                                int16_t highlight, int16_t gamma, int16_t shadow);
    // The histograms the last preview effect pass with calibration mode 0
    // counted (channel 0 all, 1 red, 2 green, 3 blue).
    int32_t GetHistoCount(double* bins, int16_t channel);
    uint8_t GetHistoAutoThreshold(int16_t channel);
    // The document's rectangle and skew angle in a colour image.
    int32_t GetAutoArea(const uint8_t* data, const uint8_t* header, int32_t* left, int32_t* top,
                        int32_t* right, int32_t* bottom, double* angle, int16_t margin);

    int16_t GetErrCode() const { return m_nErrCode; }
    void SetErrCode(int16_t code) { m_nErrCode = code; }
    // The hardware's cause behind error -1 (SH_SCAN_* of sh.h) and its
    // sentence; 0 and empty for any other error.
    int32_t GetScanFailure() const { return m_nErrCode == kErrHardware ? m_nScanFailure : 0; }
    const char* GetScanFailureText() const {
        return GetScanFailure() != 0 ? m_scanFailText.c_str() : "";
    }

    // --- inspection (tests) -------------------------------------------------------
    const SSScanStruct& Current() const { return m_Current; }
    int32_t LineOrder() const { return m_nLineOrder; }
    const int16_t* PreviewExposure() const { return m_PreviewExp.data(); }
    const imgtk::CDib& RawFormat() const { return m_RawDib; }
    const imgtk::CDib& FirstFormat() const { return m_FirstDib; }
    const imgtk::CDib& OutputFormat() const { return m_OutDib; }
    const imgtk::CDib& FinalFormat() const { return m_FinalDib; }
    CRGBCorrect& RGBCorrect() { return m_RGBCorrect; }
    // The software black reference for images in the model's encoding,
    // and for scans in linear light.
    imgtk::CPixelCalibrate& PixelCalibrate() { return m_PixelCal; }
    imgtk::CPixelCalibrate& PixelCalibrateLinear() { return m_PixelCalLinear; }
    const imgtk::CToneFilter& ToneFilter(int channel) const { return m_Tone[channel]; }
    const imgtk::CHalftone& Halftone() const { return m_Halftone; }
    const imgtk::CFillArea& FillArea() const { return m_FillArea; }
    const imgtk::CSpatialFilter& SpatialFilter() const { return m_Spatial; }
    // The raw lines requested from the hardware by the last block.
    int32_t LastRequest() const { return m_nLastRequest; }

private:
    struct Caps; // the capability fields the pipeline reads

    // The pipeline's own rules of a safe description, after the hardware's.
    void ApplySafetyRules(SSScanStruct& s);
    // Refuses (error 1) what no rule can make scannable.
    bool Scannable(const SSScanStruct& s);
    bool HighResLineArt(const SSScanStruct& s) const;
    // A set-up's first step: the caller's description, made safe, as the
    // current one; false (an empty image reported) when it is refused.
    bool TakeDescription(const SSScanStruct* s, uint8_t* info, int32_t* stride);
    SH_ScanRequest HardwareRecord(bool forScan) const;
    void CalibrateBeforeScan();
    // Raw format from the hardware's header; 0 (error 1) when it does not
    // describe an image the chain can carry.
    int BuildRaw(const uint8_t* info, int32_t hardwareStride);
    int32_t SetUpScan(const SSScanStruct* s, uint8_t* info, int32_t* stride, int32_t* lineOrder,
                      int32_t park, bool fastPreview);
    int SetupChain();
    void ResetScanState();
    int LoadSavedBlackReference();
    // What selects the model's output curve in its settings ("GammaFile_On"
    // and whether "Gamma_Curve" is sRGB), kept with a software black
    // calibration as "BlackCalibCurve".
    int32_t ModelCurve();
    // One dark strip of the request with the lamp off, in linear light or
    // the model's encoding, averaged per byte column into line 0 of buffer
    // (lines of lineBytes; line 1 white, 0xFF); width: its pixels.
    bool MeasureDarkLine(SH_ScanRequest req, bool linear, std::vector<uint8_t>& buffer,
                         int32_t lineBytes, int32_t& width);

    // One block through the chain in buf (room for nLines final lines).
    // Returns the finished lines; *hardwareDone is set when the hardware
    // had nothing more.
    int32_t ProcessBlock(uint8_t* buf, int32_t nLines, bool* hardwareDone);
    // Lines the hardware may deliver into a buffer of nLines final lines.
    int32_t RawLinesFor(int32_t nLines) const;
    bool BlockFits(int32_t rawLines, int32_t nLines) const;
    int32_t FirstStage(uint8_t* buf, int32_t got);
    void ToneAndOrderRGB(uint8_t* buf, int32_t lines);
    int32_t SecondStage(uint8_t* buf, int32_t lines);
    // The spatial filter's held last line, once the hardware is done.
    int32_t FlushStage(uint8_t* buf);
    // Everything after the spatial filter; last: nothing follows.
    int32_t OutputStage(uint8_t* buf, int32_t lines, bool last);
    // The dark-edge fill with its held lines in front; returns the lines
    // now finished at the start of buf.
    int32_t FillStage(uint8_t* buf, int32_t lines, bool last);
    void FinishOrder(uint8_t* buf, int32_t out);
    bool RowsFlipped() const;
    // A buffer too small for one raw line goes through a scratch block, as
    // do the held lines at the end; finished lines wait there for the next
    // calls.
    uint8_t* Scratch(int32_t lines);
    void PhasePreviewHalftone(int32_t top);
    void FilterPreviewBlock(uint8_t* buf, int32_t lines);
    int32_t GivePending(uint8_t* buf, int32_t nLines);

    ScanHardware& m_Hw;

    SSScanStruct m_Current{};
    int32_t m_nLineOrder = 1;
    int16_t m_nErrCode = kErrNone;
    int32_t m_nScanFailure = 0;
    std::string m_scanFailText;
    // Error -1, with the cause the hardware gives for its last failed scan
    // when `scanned` (a scan call failed).
    void HardwareFailed(bool scanned = true);
    std::array<int16_t, 4> m_PreviewExp{};
    int32_t m_bFastPreview = 0;

    // Descriptors (headers only).
    imgtk::CDib m_RawDib, m_FirstDib, m_OutDib, m_RotDib, m_FinalDib;

    imgtk::CScaling m_FirstScaler, m_FinalScaler;
    imgtk::CPixelCalibrate m_PixelCal;       // the model's encoding
    imgtk::CPixelCalibrate m_PixelCalLinear; // linear light
    imgtk::CPixelCalibrate& BlackReference(bool linear) {
        return linear ? m_PixelCalLinear : m_PixelCal;
    }
    CRGBCorrect m_RGBCorrect;
    std::array<imgtk::CToneFilter, 4> m_Tone;
    std::array<imgtk::CGammaFilter, 4> m_Gamma;
    std::array<imgtk::CHistoFilter, 4> m_Histo;
    imgtk::CSpatialFilter m_Spatial;
    imgtk::CHalftone m_Halftone;
    imgtk::CColorReduce m_LineArt;
    imgtk::CFillArea m_FillArea;
    imgtk::CRotate m_Rotate;

    // Chosen at chain set-up.
    bool m_bCanSwBlack = false;
    bool m_bLinearBlack = false; // the scan is in linear light
    bool m_bCanRGB = false;
    bool m_bEighth = false;   // 8-bit raw lines for 1-bit finished lines
    bool m_bFusedRGB = false; // tone tables and byte order in one pass
    std::vector<int16_t> m_ToneChannels;

    // Preview effects: the stored preview's format, after the preview's own
    // tone or gray conversion, and the filters of that conversion.
    imgtk::CDib m_PrevSrcDib, m_PrevGrayDib;
    // The first chain line of the last effect block (unfiltered): the line
    // below the next block.
    std::vector<uint8_t> m_PrevBelow;
    // Stored lines the effect has taken since its set-up, and lines the
    // halftone has converted: a block's place in the image, and the
    // pattern row the halftone stands at.
    int32_t m_nPrevDone = 0;
    int32_t m_nPrevHalftoneRows = 0;
    std::array<imgtk::CGammaFilter, 4> m_PrevGamma;
    imgtk::CColorReduce m_PrevReduce;

    // The user halftone pattern handed over by SetUserPattern.
    std::array<uint8_t, 64> m_UserPattern{};
    int16_t m_nUserSide = 0;

    // Running state of one image.
    bool m_bScanning = false;
    bool m_bHardwareDone = false;
    bool m_bSpatialActive = false;
    bool m_bFlushed = false;
    int32_t m_nLastRequest = 0;
    std::vector<uint8_t> m_Scratch;
    std::vector<uint8_t> m_FillHeld; // unfilled last lines of the last block
    int32_t m_nFillHeld = 0;
    bool m_bDirect = true;      // the block being finished is the caller's
    int32_t m_nPending = 0;     // finished lines waiting in the scratch
    int32_t m_nPendingHead = 0; // index of the first of them
};

} // namespace pipeline
