/* SS_: the scan pipeline. One process-wide scan description and filter
 * chain turn the hardware's raw lines into finished images in the caller's
 * buffer, block by block. One thread and one image at a time per process;
 * exclusive use of the scanner between processes is the scan port's lock
 * (SH_GetScanPort). Functions return 0 for failure unless stated. */
#ifndef SCANKIT_SS_H
#define SCANKIT_SS_H

#include <stddef.h>
#include <stdint.h>

#include "scankit/export.h"
#include "scankit/sh.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The scan description (141 bytes, packed, little-endian). Bytes 0..50 are
 * the hardware scan request; the rest are the pipeline's own settings. */
#pragma pack(push, 1)
typedef struct SSScanStruct {
    SH_ScanRequest request;    /* image type 0 RGB, 1 gray, 2 line art,
                                  3 halftone; resolution of the finished
                                  image; paper source 3 forces inversion */
    int32_t pixelCalibration;  /* nonzero: software black-level correction */
    int32_t linearOutput;      /* nonzero: this image in linear light (no
                                  gamma curve, no RGB correction), for
                                  measurements defined on light; 0: the
                                  model's own encoding (sRGB) */
    int32_t rgbCorrectOff;     /* 0: RGB colour correction on RGB images */
    int32_t invert;            /* nonzero: inverted image */
    int32_t histoEqualization; /* always cleared by the safety rules */
    int32_t toneAdjust;        /* nonzero: apply the five tone settings */
    int16_t brightness[4];     /* per tone channel: 0 all, 1 red, 2 green, 3 blue */
    int16_t contrast[4];
    int16_t highlight[4];
    int16_t gamma[4];
    int16_t shadow[4];
    int16_t filter;          /* 0 None, 1 Average, 2 Blur, 3 Sharp,
                                4 Edge Enhance, 5 DeScreen */
    int16_t halftonePattern; /* 0..11 named patterns, 12 the user pattern */
    int16_t userPatternSide; /* not read: see SS_SetUserPattern */
    uint32_t userPattern;    /* not read: see SS_SetUserPattern */
    int32_t removeDarkEdge;  /* nonzero: whiten dark scan edges */
    int32_t reserved129;     /* cleared by scan set-up */
    int32_t reserved133;     /* cleared by scan set-up */
    int32_t outputOrder;     /* 0: top line first, red byte first;
                                nonzero: bitmap order (bottom line of each
                                block first, blue byte first) */
} SSScanStruct;
#pragma pack(pop)

#define SS_SCAN_STRUCT_SIZE 141
/* Image types, filters and the user pattern's id. */
#define SS_IMAGE_RGB 0
#define SS_IMAGE_GRAY 1
#define SS_IMAGE_LINEART 2
#define SS_IMAGE_HALFTONE 3
#define SS_FILTER_DESCREEN 5
#define SS_USER_PATTERN_ID 12
/* Largest side of a user halftone pattern. */
#define SS_USER_PATTERN_MAX_SIDE 8

#ifdef __cplusplus
static_assert(sizeof(SSScanStruct) == SS_SCAN_STRUCT_SIZE, "SSScanStruct is 141 bytes");
static_assert(offsetof(SSScanStruct, request) == 0, "");
static_assert(offsetof(SSScanStruct, pixelCalibration) == 51, "");
static_assert(offsetof(SSScanStruct, linearOutput) == 55, "");
static_assert(offsetof(SSScanStruct, rgbCorrectOff) == 59, "");
static_assert(offsetof(SSScanStruct, invert) == 63, "");
static_assert(offsetof(SSScanStruct, histoEqualization) == 67, "");
static_assert(offsetof(SSScanStruct, toneAdjust) == 71, "");
static_assert(offsetof(SSScanStruct, brightness) == 75, "");
static_assert(offsetof(SSScanStruct, contrast) == 83, "");
static_assert(offsetof(SSScanStruct, highlight) == 91, "");
static_assert(offsetof(SSScanStruct, gamma) == 99, "");
static_assert(offsetof(SSScanStruct, shadow) == 107, "");
static_assert(offsetof(SSScanStruct, filter) == 115, "");
static_assert(offsetof(SSScanStruct, halftonePattern) == 117, "");
static_assert(offsetof(SSScanStruct, userPatternSide) == 119, "");
static_assert(offsetof(SSScanStruct, userPattern) == 121, "");
static_assert(offsetof(SSScanStruct, removeDarkEdge) == 125, "");
static_assert(offsetof(SSScanStruct, reserved129) == 129, "");
static_assert(offsetof(SSScanStruct, reserved133) == 133, "");
static_assert(offsetof(SSScanStruct, outputOrder) == 137, "");
#else
_Static_assert(sizeof(SSScanStruct) == SS_SCAN_STRUCT_SIZE, "SSScanStruct is 141 bytes");
#endif

/* --- connection ----------------------------------------------------------
 * Connect (without taking the scan port's lock: the caller holds it) and
 * prepare the pipeline: preview exposures, RGB correction, the saved black
 * reference or a fresh calibration. */
SCANKIT_API int32_t SS_ConnectScannerAuto(void);
SCANKIT_API int32_t SS_ConnectScanner(int32_t commMode, int32_t autoLer);
SCANKIT_API int32_t SS_ConnectScanner2(int32_t commMode, int32_t portBase, int32_t autoLer);

/* --- the scan description ------------------------------------------------ */
/* The hardware defaults for bytes 0..50, the pipeline defaults for the
 * rest. Returns 1. */
SCANKIT_API int32_t SS_GetDefaultScanStruct(int16_t* reserved, SSScanStruct* s);
/* Makes a description safe: the hardware part clamped to the scanner,
 * histogram equalization cleared, paper source 3 inverted, and every
 * pipeline choice out of range replaced by its default (resolution into
 * the scanner's range, filter and halftone pattern 0). Returns 1 (0 for a
 * null pointer). */
SCANKIT_API int32_t SS_GetSafeScanStruct(SSScanStruct* s);

/* The user halftone pattern (pattern id 12): side x side thresholds, copied.
 * Side 1..8; returns 0 (pattern unchanged) otherwise or for a null
 * pointer. Pattern 12 without a user pattern halftones with pattern 0. */
SCANKIT_API int32_t SS_SetUserPattern(const uint8_t* thresholds, int16_t side);

/* --- scanning ---------------------------------------------------------------
 * info receives the finished image's 40-byte bitmap info header, stride its
 * bytes per line (a multiple of 4), lineOrder the hardware's line order
 * (nonzero: top line first). A description that cannot be scanned is
 * refused before anything reaches the scanner. */
SCANKIT_API int32_t SS_CalcScanInfo(SSScanStruct* s, uint8_t* info, int32_t* stride);
SCANKIT_API int32_t SS_RealScanInit(SSScanStruct* s, uint8_t* info, int32_t* stride,
                                    int32_t* lineOrder, int32_t park);
SCANKIT_API int32_t SS_ScanInit(SSScanStruct* s, uint8_t* info, int32_t* stride,
                                int32_t* lineOrder);
SCANKIT_API int32_t SS_ScanInitPark(SSScanStruct* s, uint8_t* info, int32_t* stride,
                                    int32_t* lineOrder, int32_t park);
/* Fills buf (nLines lines of the finished stride) with up to nLines
 * finished lines; returns the number produced, 0 once the image is
 * complete. */
SCANKIT_API int32_t SS_Scan(uint8_t* buf, int16_t nLines);
SCANKIT_API int32_t SS_ScanEnd(void);
/* Cancels the running scan from another thread, as SH_CancelScan: the
 * SS_Scan in progress returns 0 (SS_GetErrCode -1, SS_GetScanFailure
 * SH_SCAN_CANCELLED); SS_ScanEnd then ends the scan as always. Returns 1. */
SCANKIT_API int32_t SS_CancelScan(void);
/* 0 for depth 1; otherwise the hardware's answer. */
SCANKIT_API int32_t SS_SetImageOutDepth(int32_t depth);

/* --- preview ---------------------------------------------------------------
 * A colour preview of the description's area at the model's preview
 * resolution, in bitmap order (each block bottom line first), read with
 * SS_PreviewScan and ended with SS_ScanEnd. */
SCANKIT_API int32_t SS_PreviewScanInit(SSScanStruct* s, uint8_t* info, int32_t* stride);
SCANKIT_API int32_t SS_PreviewScan(uint8_t* buf, int16_t nLines);
/* Effects on a stored preview: info is the stored preview's header on
 * entry and describes the effect output on return (gray effects come back
 * as 24-bit, three equal bytes a pixel). SS_PreviewEffect converts nLines
 * stored lines (bitmap order) in place; the buffer must hold nLines lines
 * of the output's stride. The calls take the stored lines in order, first
 * to last, and the effect carries its state from call to call, so any cut
 * gives the image of one call; only a spatial filter (filter 1 to 5)
 * cannot finish the last stored line of a call before the last, whose
 * upper neighbour comes with the next call: it is filtered as an image's
 * top line would be. Pass the whole preview in one call for the exact
 * image. With calibration mode 0 the effect pass counts the histograms of
 * SS_GetHistoCount. */
SCANKIT_API int32_t SS_PreviewEffectInit(SSScanStruct* s, uint8_t* info);
SCANKIT_API int32_t SS_PreviewEffect(uint8_t* buf, int16_t nLines);

/* --- scan to file -----------------------------------------------------------
 * A whole scan streamed into a bitmap file, in blocks of at most maxBytes
 * (0: 1 MiB). s's output order is set to 1 (bitmap order). Returns 1 when
 * the whole image was written; otherwise 0, and no file is left behind:
 * error 2 when the file cannot be created, 1 for a budget below one line
 * or a description that cannot be scanned (both before the scanner moves),
 * -1 when the hardware fails or stops before the image is complete. */
SCANKIT_API int32_t SS_Scan2File(const char* path, SSScanStruct* s, uint32_t maxBytes);
/* The same with the model's "SS_Delay2File" pause (ms, default 200) after
 * each block. */
SCANKIT_API int32_t SS_Scan2FileForSS(const char* path, SSScanStruct* s, uint32_t maxBytes);

/* A preview (SS_PreviewScanInit) into "preview.bmp" in blocks of at most
 * maxBytes (0: 512 KiB), then the description's effect on it into path
 * (histograms counted) and into "prevnail.bmp"; both fixed files lie in the
 * state directory (SCANKIT_SYSTEM_DIR). s's output order becomes 1, its
 * calibration mode and resolution those of the last effect pass. */
SCANKIT_API int32_t SS_Preview2File(const char* path, SSScanStruct* s, uint32_t maxBytes);

/* --- calibration ---------------------------------------------------------------
 * The hardware calibration entry and, with softwareBlack on a scanner that
 * asks for it, a software black-level calibration (lamp off, carriage
 * standing) that becomes the pixel calibration's black reference and is
 * saved for the next connection. SS_Calibrate(source) =
 * SS_Calibrate2(source, 1). */
SCANKIT_API int32_t SS_Calibrate(int16_t source);
SCANKIT_API int32_t SS_Calibrate2(int16_t source, int32_t softwareBlack);

/* --- helpers on images the caller holds ----------------------------------
 * header: a 40-byte bitmap info header; lines lie one stride (a multiple
 * of 4 bytes) apart, the first at data, biHeight of them. */
/* Halftones the image in place with a named pattern (0..11); header then
 * describes the result (1-bit for gray 8-bit images, 4-bit otherwise).
 * 0 (error 1, pixels and header unchanged) for a header that describes no
 * image, a depth the halftone cannot take (1, 14, 16, 32, 42) or another
 * pattern. */
SCANKIT_API int32_t SS_HTConvert(uint8_t* data, uint8_t* header, int16_t patternId);
/* The 256-entry tone curve of the five tone settings. */
SCANKIT_API int32_t SS_GetToneTable(uint8_t* table, int16_t brightness, int16_t contrast,
                                    int16_t highlight, int16_t gamma, int16_t shadow);
/* The 256 bins of a histogram (channel 0 all, 1 red, 2 green, 3 blue) as
 * the last preview effect pass with calibration mode 0 counted them, and
 * its automatic threshold. */
SCANKIT_API int32_t SS_GetHistoCount(double* bins, int16_t channel);
SCANKIT_API uint8_t SS_GetHistoAutoThreshold(int16_t channel);
/* The document's rectangle (pixels and lines, right and bottom exclusive)
 * and skew angle in degrees in a 24-bit image; margin widens the
 * rectangle. Any pointer may be null. */
SCANKIT_API int32_t SS_GetAutoArea(const uint8_t* data, const uint8_t* header, int32_t* left,
                                   int32_t* top, int32_t* right, int32_t* bottom, double* angle,
                                   int16_t margin);

/* Colour characterisation from a reference chart on the glass: a colour
 * scan of the glass from `source`, the chart that the CGATS file at
 * `reference` describes found on it and its patches read, the RGB
 * correction fitted (input curves, a 3 x 3 matrix in linear light, least
 * squares in CIELAB) and, when everything succeeded, written as the
 * model's correction file in the state directory with the model's
 * "CanRGBCorrect" switched on; nothing is changed on any failure. The
 * connected pipeline is used; the result tells what happened. */
typedef struct SSColourResult {
    int32_t fault;                  /* 0 none; SS_COLOUR_* below */
    int32_t errorLine;              /* SS_COLOUR_REFERENCE: the file's line, 0 the whole file */
    char error[512];                /* the fault as a phrase (lower case, no full stop) */
    int32_t patches;                /* of the chart */
    int32_t dpi;                    /* of the scan */
    double meanBefore, worstBefore; /* CIEDE2000 with the correction in use until now */
    double meanAfter, worstAfter;   /* and with the new one */
    char worstBeforePatch[68], worstAfterPatch[68];
    char path[512]; /* the correction file written */
} SSColourResult;
#define SS_COLOUR_REFERENCE 1 /* the reference file is missing or damaged */
#define SS_COLOUR_CHART 2     /* the chart is not on the glass, or cannot be fitted */
#define SS_COLOUR_DEVICE 3    /* the scan failed (SS_GetScanFailureText tells why) */
#define SS_COLOUR_FILE 4      /* the correction could not be written */
SCANKIT_API int32_t SS_CalibrateColour(const char* reference, int16_t source,
                                       SSColourResult* result);

/* The error code of the last failing SS_ call (not cleared by success):
 * 0 none yet, -1 a hardware step failed, 1 an image the pipeline cannot
 * describe (or a description it refuses), 2 a file that did not open. */
SCANKIT_API int16_t SS_GetErrCode(void);
/* While SS_GetErrCode is -1: why the hardware step failed, as
 * SH_GetScanFailure gave it then (SH_SCAN_* of scankit/sh.h; 0 when the
 * step gave no cause), and its sentence (lower case, no final full stop).
 * 0 and empty for any other error code. An SS_Scan whose hardware read
 * failed before the image was complete sets the error code -1 too. */
SCANKIT_API int32_t SS_GetScanFailure(void);
SCANKIT_API const char* SS_GetScanFailureText(void);

#ifdef __cplusplus
}
#endif

#endif
