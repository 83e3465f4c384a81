/* SC_: direct access to the scanner chip's registers and image data over
 * the still-image device's raw data channel. Register numbers are passed
 * as integers of which the low 8 bits count. Unless stated, functions
 * return 1 on success and 0 on failure. */
#ifndef SCANKIT_SC_H
#define SCANKIT_SC_H

#include <stdint.h>

#include "scankit/export.h"

#ifdef __cplusplus
extern "C" {
#endif

SCANKIT_API int32_t SC_Open(void);
SCANKIT_API int32_t SC_Close(void);
SCANKIT_API int32_t SC_Reset(void);
/* increment: nonzero reads/writes consecutive registers, zero uses one
 * register as a data port. */
SCANKIT_API int32_t SC_BulkIn(int32_t reg, uint8_t* buffer, uint32_t count, uint8_t increment);
SCANKIT_API int32_t SC_BulkOut(int32_t reg, const uint8_t* buffer, uint32_t count,
                               uint8_t increment);
SCANKIT_API int32_t SC_RegIn(int32_t reg, uint8_t* value);
SCANKIT_API int32_t SC_RegOut(int32_t reg, uint8_t value);
SCANKIT_API int32_t SC_CmdWrite1(int32_t reg, uint8_t value);
/* The byte read; 0 when the read failed (there is no other indication). */
SCANKIT_API uint8_t SC_CmdRead1(int32_t reg);
/* count on success, 0 on failure. */
SCANKIT_API uint32_t SC_CmdRead(int32_t reg, uint8_t* buffer, uint32_t count);
SCANKIT_API uint32_t SC_CmdWrite(int32_t reg, const uint8_t* buffer, uint32_t count);
/* device: an IStiDevice obtained elsewhere; not owned by the transport. */
SCANKIT_API int32_t SC_SetSTIHandle(void* device);
SCANKIT_API int32_t SC_ClearSTIHandle(void);
/* Kept for callers of older interfaces; they do nothing. */
SCANKIT_API void SC_Beep(int32_t ignored);
SCANKIT_API void SC_SetBase(int32_t ignored);
SCANKIT_API void SC_SetMode(int32_t ignored);
SCANKIT_API uint16_t SC_CmdRead2(void);
SCANKIT_API uint8_t SC_Cmd2Read(void);
SCANKIT_API int32_t SC_Cmd2Write(int32_t ignored);
SCANKIT_API int32_t SH_CalibSmart(int32_t ignored);

#ifdef __cplusplus
}
#endif

#endif
