/* IQ_: image-quality measurements for service and factory test programs.
 * They scan test strips into 24-bit bitmap files and measure them: the
 * start/stop position error of the carriage, abrupt streaks, correlated
 * noise, flare and the registration of the three colour rows.
 *
 * Bitmap rows are counted in file order where a result says "buffer row"
 * (bottom image line first) and from the top where it says "image row".
 * Channel-indexed results are red, green, blue.
 *
 * The measurements are defined on linear light (ratios of light, levels
 * of reflectance): the scans these exports take are linear whatever the
 * model's output curve, and a bitmap handed to a measurement is taken as
 * linear; an sRGB image, such as a scanner's normal scan, gives figures
 * of its encoded values instead.
 *
 * Unless stated, a measurement returns 1 when it read the bitmap and
 * measured it, and 0 when the path cannot be read as a bitmap, the image
 * is not 24-bit, or the measured area does not lie inside the image; on 0
 * its outputs are set to 0. */
#ifndef SCANKIT_IQ_H
#define SCANKIT_IQ_H

#include <stdint.h>

#include "scankit/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Capacities (in doubles) of the start/stop result arrays. */
#define IQ_START_STOP_RESULTS 18
#define IQ_START_STOP1_RESULTS 9

/* Scans left..right x top..bottom (inches) in colour at dpi into path with
 * the carriage forced to pause and resume after every block (*count
 * positive) or not (*count negative; its magnitude is the capacity), then
 * follows the first falling edge through two one-inch windows starting 2.0
 * and 5.5 inches from the scanner's origin. results[18]: per window (left,
 * right) and channel (red, green, blue) the minimum, maximum and standard
 * deviation of the edge advance per line, in pixels. Writes the marked copy
 * "ss_stopchk.bmp" ("ss_nostopchk.bmp" with the test off) beside path, and
 * the raw advances to "ss.dat" in the state directory when the setting
 * "WriteSSData" is on. Returns 0 (nothing scanned) when the capacity is
 * below 18, and 0 when the scan or the measurement fails; *count becomes
 * the capacity's magnitude, and 18 on success. */
SCANKIT_API int32_t IQ_CalcStartStop(float left, float top, float right, float bottom, int16_t dpi,
                                     int32_t reserved, const char* path, double* results,
                                     int16_t* count);
/* As IQ_CalcStartStop over a scan 0.0 to 8.5 inches across and top to
 * bottom, with one window from `from` to `to` inches; results[9]. */
SCANKIT_API int32_t IQ_CalcStartStop1(float from, float top, float to, float bottom, int16_t dpi,
                                      int32_t reserved, const char* path, double* results,
                                      int16_t* count);

/* Abrupt lightness steps across the columns of the bitmap at path.
 * res[0], pos[0]: the largest step between 2-column groups over the top
 * band (image rows 3 .. 3 + 0.12 x dpi), and its image column; res[1],
 * pos[1]: the same with 20-column groups. res[2] is also an input, the
 * count threshold: inside the first dark band below 0.15 inch, line by
 * line, res[2]/pos[2]/counts[2] (2-column groups) and res[3]/pos[3]/
 * counts[3] (20-column groups) are the mean step at the position that
 * exceeded the threshold on the most lines, that position and the number
 * of those lines (all 0 when there is no dark band). When no step is
 * above 0, pos[0] and pos[1] keep the value they had on entry (plus the
 * 0.04-inch margin). counts[0] and counts[1] are not written. */
SCANKIT_API int32_t IQ_CalcAbruptStreaks(int16_t dpi, const char* path, double* res, int32_t* pos,
                                         int16_t* counts);
/* The largest lightness step down the image rows: res[0], pos[0] with
 * 2-row groups, res[1], pos[1] with 20-row groups (the image row, from the
 * top, where the step starts; kept as on entry when no step is above 0).
 * dpi is not used. */
SCANKIT_API int32_t IQ_CalcAbruptStreaksV(int16_t dpi, const char* path, double* res, int32_t* pos);

/* Scans left..right x top..bottom (inches) of image type imageType at dpi
 * into path, in linear light. Returns 0 when the scan was written and 1 when it failed:
 * 0 means success. */
SCANKIT_API int32_t IQ_Scan2File(const char* path, int16_t imageType, int16_t dpi, double left,
                                 double top, double right, double bottom);

/* Correlated noise of a square N x N bitmap: per column (columns nonzero)
 * or per buffer row (columns 0), the mean of the samples inside
 * low[c]..high[c]; a straight line fitted through these means; the
 * largest positive deviation from it (maxDeviation[c], at least 0.0) and
 * the most negative one (minDeviation[c]). Levels are clipped to 0..255.
 * A bitmap that is not square is refused (0). */
SCANKIT_API int32_t IQ_CalcCorrNoise(int32_t columns, const char* path, const int32_t* low,
                                     const int32_t* high, double* maxDeviation,
                                     double* minDeviation);

/* Flare: in a band 0.05 inch below the top, 0.125 inch tall, two square
 * windows at 2.53 and 5.88 inches from the left; D = mean dark level
 * (0..30), B = mean bright level (150..255) per window and channel.
 * darkRatio[c] = (D2 - D1) / (B2 - D1), brightRatio[c] = (B1 - B2) /
 * (B2 - D1). A channel whose denominator is 0 gets 0.0 in both ratios and
 * makes the result 0 (no contrast to measure against). */
SCANKIT_API int32_t IQ_CalcFlareError(const char* path, int32_t reserved, int16_t dpi,
                                      double* darkRatio, double* brightRatio);

/* A region record of IQ_CalcColorRegistration (16 bytes). */
typedef struct IQ_Region {
    int32_t value[4];
} IQ_Region;

/* Kept for callers of the older interface: reads the bitmap and returns 1
 * without computing anything; regions are read, never written. Use
 * IQ_MeasureColorRegistration for a measurement. */
SCANKIT_API int32_t IQ_CalcColorRegistration(int32_t reserved1, const char* path, int32_t reserved2,
                                             int16_t regionCount, const IQ_Region* regions);

/* Result of IQ_MeasureColorRegistration. Shifts are in pixels of the
 * measured image, red or blue position minus green position: "across" is
 * along the sensor line (positive: to the right in the image), "along" is
 * the carriage's direction (positive: further down the image). A shift is
 * measured on the neutral (black/white) edges perpendicular to it: edges
 * across the line for the across shifts, edges along it for the along
 * shifts; its count is the number of edge crossings used (0: none found,
 * the shifts are 0) and its spread the standard deviation of the single
 * crossings' readings (the shifts themselves are robust means). */
typedef struct IQ_ColorRegistration {
    double redAcross;
    double blueAcross;
    double redAlong;
    double blueAlong;
    double redAcrossSpread;
    double blueAcrossSpread;
    double redAlongSpread;
    double blueAlongSpread;
    int32_t acrossCount;
    int32_t alongCount;
} IQ_ColorRegistration;

/* Measures the colour registration of a 24-bit scan of a target with sharp
 * black/white edges (the simulator's chart has them: its black patch and
 * border). Returns 1 when at least one edge crossing was measured in either
 * direction, 0 when the bitmap cannot be read or holds no usable edge (the
 * result is then all 0). Shifts up to 8 pixels are measured; the edges
 * must be at least 12 pixels apart. */
SCANKIT_API int32_t IQ_MeasureColorRegistration(const char* path, IQ_ColorRegistration* result);

#ifdef __cplusplus
}
#endif

#endif
