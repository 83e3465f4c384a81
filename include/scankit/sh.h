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

#ifdef __cplusplus
}
#endif

#endif
