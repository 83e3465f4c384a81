/* SH_: the hardware scanning interface over the single chip driver object.
 * One caller at a time owns the scanner through SH_GetScanPort, across
 * processes. Functions return 0 for failure unless stated. */
#ifndef SCANKIT_SH_H
#define SCANKIT_SH_H

#include <stdint.h>

#include "scankit/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Size of a capability record (see SH_GetScannerCaps). */
#define SH_SCANNER_CAPS_SIZE 367
/* Size of the buffer SH_GetDrviniFname fills. */
#define SH_PATH_SIZE 260

/* The driver INI path: the directory of libscankit.so + "qddrv.ini". */
SCANKIT_API int32_t SH_GetDrviniFname(char* buffer);
/* Locks the scan port (waiting at most timeoutMs; 0 = try once) and
 * connects. Returns the port handle, or null. The handle is a pointer on
 * this platform. */
SCANKIT_API void* SH_GetScanPort(uint32_t timeoutMs);
/* Only for the handle SH_GetScanPort returned: frees the driver and
 * unlocks. 0 for any other handle. */
SCANKIT_API int32_t SH_ReleaseScanPort(void* port);
SCANKIT_API int32_t SH_ConnectScannerAuto(void);
SCANKIT_API int32_t SH_ConnectScanner(int32_t mode, int32_t force);
SCANKIT_API int32_t SH_ConnectScanner2(int32_t mode, int32_t base, int32_t force);
SCANKIT_API int32_t SH_IsScannerOn(void);
SCANKIT_API int32_t SH_ChangeScannerComm(int32_t mode);
SCANKIT_API int32_t SH_GetConnectionMode(void);
SCANKIT_API int32_t SH_GetConnectionBase(void);
SCANKIT_API int32_t SH_ResetScanner(int32_t hot);
/* The last error (0 none, 2 no driver object, 7 home move failed during a
 * reset), cleared by the query. */
SCANKIT_API int32_t SH_GetErrCode(void);
SCANKIT_API void SH_Beep(int32_t ignored1, int32_t ignored2);
/* The capability record (SH_SCANNER_CAPS_SIZE bytes): the scanner's once
 * connected, else a default record. */
SCANKIT_API const uint8_t* SH_GetCaps(void);
SCANKIT_API int32_t SH_GetScannerCaps(uint8_t* caps);
SCANKIT_API int32_t SH_GetScannerCap(int32_t ignored, int32_t def);
SCANKIT_API int32_t SH_CanScanner(int32_t id);
SCANKIT_API int32_t SH_GetPreviewExp(void);
SCANKIT_API int32_t SH_GetLampID(int32_t flag);
/* Lamp warm state, register 0x29 bits 1..0; works without a connection. */
SCANKIT_API int32_t SH_IsScannerHot(void);
SCANKIT_API const char* SH_GetInitFname(void);
SCANKIT_API const char* SH_GetInitKey(void);
SCANKIT_API int32_t SH_GetModelID(void);

/* --- Scan requests ----------------------------------------------------- */

/* The scan request (51 bytes, packed, little-endian). Image type 0 colour,
 * 1 gray, 2 line art, 3 halftone; image channel 0 true gray, 1 red, 2
 * green, 3 blue; paper source 0..4; edges in inches (a negative top starts
 * at the scanner's own start position). The carried fields are passed
 * along untouched. */
#pragma pack(push, 1)
typedef struct SH_ScanRequest {
    int32_t padLines; /* nonzero: lines padded to a multiple of 4 bytes */
    int32_t lampOn;
    int32_t motorOn;
    float reserved12;
    int16_t imageType;
    int16_t resolution; /* dpi */
    uint16_t reserved20[4];
    int16_t paperSource;
    int16_t imageChannel;
    uint8_t threshold;
    uint16_t reserved33;
    float left;
    float top;
    float right;
    float bottom;
} SH_ScanRequest;
#pragma pack(pop)

#define SH_SCAN_REQUEST_SIZE 51
/* Size of the bitmap info header SH_CalcScanInfo copies out. */
#define SH_SCAN_INFO_SIZE 40

/* Sets *reserved to 0 and fills the default request from the capability
 * record (the default record while no scanner is connected). 0 when there
 * is no record. */
SCANKIT_API int32_t SH_GetDefaultScanParam(int16_t* reserved, SH_ScanRequest* request);
/* Clamps a request to the scanner's window for its paper source (connected
 * only). */
SCANKIT_API int32_t SH_GetSafeScanParam(SH_ScanRequest* request);
/* Computes a scan without sending anything to the chip: the 40-byte
 * bitmap info header of the image (written when the image has a bitmap
 * depth) and its bytes per line padded to 4 bytes (connected only). */
SCANKIT_API int32_t SH_CalcScanInfo(const SH_ScanRequest* request, uint8_t* header,
                                    int32_t* bytesPerLine);

#ifdef __cplusplus
}
#endif

#endif
