/* Enum_/Find_: the names of the option lists that front ends show, and the
 * translation between a name and its index. The index of a list is the
 * value the scan request and the pipeline use (the scan-mode index is the
 * image type of a scan request, the filter index a spatial-filter mask,
 * the halftone index a halftone pattern).
 *
 * For every list three functions exist:
 * - Enum_<List>(buffer) fills buffer with the names, each ended by a zero
 *   byte, the list ended by an extra zero byte (an empty name), and returns
 *   the number of names; -1 for a null buffer or a missing list text. The
 *   buffer must hold the list text (its length plus one byte);
 *   NAMES_MAX_LIST bytes hold any list, as longer texts are refused.
 * - Find_<List>ID(name) returns the index of the first name that equals
 *   name without regard to ASCII letter case, or -1.
 * - Find_<List>Name(index, buffer) copies the name of index (taken as a
 *   signed 16-bit value; a negative index gives the first name) and
 *   returns 0; when there is no such name it stores an empty text and
 *   returns nonzero. The buffer must hold the name (NAMES_MAX_LIST bytes
 *   hold any name).
 * Filter and HTPattern use 16-bit values throughout, and their Enum_
 * returns the toolkit's count of built-in masks and patterns (6 and 12),
 * also for a null buffer, in which case nothing is written. */
#ifndef SCANKIT_NAMES_H
#define SCANKIT_NAMES_H

#include <stdint.h>

#include "scankit/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A buffer of this size holds any list and any name. */
#define NAMES_MAX_LIST 256

/* Communication modes: Auto, ECP, SPP, SPP, EPP. */
SCANKIT_API int32_t Enum_CommMode(char* buffer);
SCANKIT_API int32_t Find_CommModeID(const char* name);
SCANKIT_API int32_t Find_CommModeName(int32_t index, char* buffer);

/* Scanner types: Flat bed, Sheet feed, Handy. */
SCANKIT_API int32_t Enum_ScannerType(char* buffer);
SCANKIT_API int32_t Find_ScannerTypeID(const char* name);
SCANKIT_API int32_t Find_ScannerTypeName(int32_t index, char* buffer);

/* Attachments: None, ADF, Slidekit, Transparancy(A5), Transparancy(A4). */
SCANKIT_API int32_t Enum_Attachment(char* buffer);
SCANKIT_API int32_t Find_AttachmentID(const char* name);
SCANKIT_API int32_t Find_AttachmentName(int32_t index, char* buffer);

/* Scan modes (image types): RGB, Gray, Lineart, Halftone. */
SCANKIT_API int32_t Enum_ScanMode(char* buffer);
SCANKIT_API int32_t Find_ScanModeID(const char* name);
SCANKIT_API int32_t Find_ScanModeName(int32_t index, char* buffer);

/* Compression qualities: None, Lossless(Q0), Lossy Q1 ... Lossy Q4, Q5,
 * Q6, Q7. */
SCANKIT_API int32_t Enum_ScanQuality(char* buffer);
SCANKIT_API int32_t Find_ScanQualityID(const char* name);
SCANKIT_API int32_t Find_ScanQualityName(int32_t index, char* buffer);

/* Image channels: True, Red, Green, Blue. */
SCANKIT_API int32_t Enum_ImgChannel(char* buffer);
SCANKIT_API int32_t Find_ImgChannelID(const char* name);
SCANKIT_API int32_t Find_ImgChannelName(int32_t index, char* buffer);

/* Spatial filters: None, Average, Blur, Sharp, Edge Enhance, DeScreen. */
SCANKIT_API int16_t Enum_Filter(char* buffer);
SCANKIT_API int16_t Find_FilterID(const char* name);
SCANKIT_API int16_t Find_FilterName(int16_t index, char* buffer);

/* Halftone patterns: Checkerboard, Honeycomb, Dark Mesh, Light Mesh,
 * Diamond, Ripple, Short Block, Tall Block, Diagonal, Needlepoint, Stripe,
 * Speckle. */
SCANKIT_API int16_t Enum_HTPattern(char* buffer);
SCANKIT_API int16_t Find_HTPatternID(const char* name);
SCANKIT_API int16_t Find_HTPatternName(int16_t index, char* buffer);

#ifdef __cplusplus
}
#endif

#endif
