/* SH_: the hardware scanning interface over the single chip driver object.
 * One caller at a time owns the scanner through SH_GetScanPort, across
 * processes. Functions return 0 for failure unless stated. */
#ifndef SCANKIT_SH_H
#define SCANKIT_SH_H

#include <stddef.h>
#include <stdint.h>

#include "scankit/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Size of a capability record (see SH_GetScannerCaps). */
#define SH_SCANNER_CAPS_SIZE 367
/* Size of the buffer SH_GetDrviniFname fills. */
#define SH_PATH_SIZE 260

/* Compile-time checks of the fixed record layouts, in C99 and C++. */
#ifdef __cplusplus
#define SH_LAYOUT_CHECK(cond, name) static_assert(cond, #name)
#else
#define SH_LAYOUT_CHECK(cond, name) typedef char sh_layout_##name[(cond) ? 1 : -1]
#endif

/* The capability record (367 bytes, packed, little-endian; see
 * SH_GetCaps). Resolutions in dpi. The scan windows (per paper source,
 * 0 flatbed .. 4) count pixels of the first X resolution, wXRes[0]. Texts
 * are zero-padded and need not be terminated. Read a copy
 * (SH_GetScannerCaps, or memcpy from SH_GetCaps): most fields lie at odd
 * offsets. */
#pragma pack(push, 1)
typedef struct SH_ScannerCaps {
    char szIniFile[128];
    uint8_t byStatus; /* 0 after a reset whose home move failed */
    char szModelName[21];
    char szChipName[16];
    uint16_t wReserved166;
    uint16_t wReserved168;
    uint16_t wXRes[10];
    uint16_t wYRes[10];
    uint16_t wPreviewRes[5]; /* per paper source */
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
    int16_t nWarmUpTime; /* seconds; negative: the reset waits for the lamp */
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
    uint32_t dwRamSize; /* KB */
    uint32_t dwReserved355;
    uint32_t dwTrueGray;
    uint32_t dwReserved363;
} SH_ScannerCaps;
#pragma pack(pop)

SH_LAYOUT_CHECK(sizeof(SH_ScannerCaps) == SH_SCANNER_CAPS_SIZE, caps_size);
SH_LAYOUT_CHECK(offsetof(SH_ScannerCaps, szIniFile) == 0, caps_szIniFile);
SH_LAYOUT_CHECK(offsetof(SH_ScannerCaps, byStatus) == 128, caps_byStatus);
SH_LAYOUT_CHECK(offsetof(SH_ScannerCaps, szModelName) == 129, caps_szModelName);
SH_LAYOUT_CHECK(offsetof(SH_ScannerCaps, szChipName) == 150, caps_szChipName);
SH_LAYOUT_CHECK(offsetof(SH_ScannerCaps, wReserved166) == 166, caps_wReserved166);
SH_LAYOUT_CHECK(offsetof(SH_ScannerCaps, wReserved168) == 168, caps_wReserved168);
SH_LAYOUT_CHECK(offsetof(SH_ScannerCaps, wXRes) == 170, caps_wXRes);
SH_LAYOUT_CHECK(offsetof(SH_ScannerCaps, wYRes) == 190, caps_wYRes);
SH_LAYOUT_CHECK(offsetof(SH_ScannerCaps, wPreviewRes) == 210, caps_wPreviewRes);
SH_LAYOUT_CHECK(offsetof(SH_ScannerCaps, wScanDPIMax) == 220, caps_wScanDPIMax);
SH_LAYOUT_CHECK(offsetof(SH_ScannerCaps, wScanDPIMin) == 222, caps_wScanDPIMin);
SH_LAYOUT_CHECK(offsetof(SH_ScannerCaps, wScanDPIInc) == 224, caps_wScanDPIInc);
SH_LAYOUT_CHECK(offsetof(SH_ScannerCaps, wReserved226) == 226, caps_wReserved226);
SH_LAYOUT_CHECK(offsetof(SH_ScannerCaps, wReserved228) == 228, caps_wReserved228);
SH_LAYOUT_CHECK(offsetof(SH_ScannerCaps, byReserved230) == 230, caps_byReserved230);
SH_LAYOUT_CHECK(offsetof(SH_ScannerCaps, wReserved231) == 231, caps_wReserved231);
SH_LAYOUT_CHECK(offsetof(SH_ScannerCaps, nYStartNeg) == 233, caps_nYStartNeg);
SH_LAYOUT_CHECK(offsetof(SH_ScannerCaps, wReserved235) == 235, caps_wReserved235);
SH_LAYOUT_CHECK(offsetof(SH_ScannerCaps, wReserved237) == 237, caps_wReserved237);
SH_LAYOUT_CHECK(offsetof(SH_ScannerCaps, nWarmUpTime) == 239, caps_nWarmUpTime);
SH_LAYOUT_CHECK(offsetof(SH_ScannerCaps, wWhitePos) == 241, caps_wWhitePos);
SH_LAYOUT_CHECK(offsetof(SH_ScannerCaps, wWhiteLeft) == 251, caps_wWhiteLeft);
SH_LAYOUT_CHECK(offsetof(SH_ScannerCaps, wWhiteRight) == 261, caps_wWhiteRight);
SH_LAYOUT_CHECK(offsetof(SH_ScannerCaps, wStripHeight) == 271, caps_wStripHeight);
SH_LAYOUT_CHECK(offsetof(SH_ScannerCaps, wCalibParam) == 273, caps_wCalibParam);
SH_LAYOUT_CHECK(offsetof(SH_ScannerCaps, wReserved281) == 281, caps_wReserved281);
SH_LAYOUT_CHECK(offsetof(SH_ScannerCaps, wVGATarget) == 283, caps_wVGATarget);
SH_LAYOUT_CHECK(offsetof(SH_ScannerCaps, wRedTarget) == 285, caps_wRedTarget);
SH_LAYOUT_CHECK(offsetof(SH_ScannerCaps, wGreenTarget) == 287, caps_wGreenTarget);
SH_LAYOUT_CHECK(offsetof(SH_ScannerCaps, wBlueTarget) == 289, caps_wBlueTarget);
SH_LAYOUT_CHECK(offsetof(SH_ScannerCaps, wReserved291) == 291, caps_wReserved291);
SH_LAYOUT_CHECK(offsetof(SH_ScannerCaps, wWindowLeft) == 297, caps_wWindowLeft);
SH_LAYOUT_CHECK(offsetof(SH_ScannerCaps, wWindowTop) == 307, caps_wWindowTop);
SH_LAYOUT_CHECK(offsetof(SH_ScannerCaps, wWindowRight) == 317, caps_wWindowRight);
SH_LAYOUT_CHECK(offsetof(SH_ScannerCaps, wWindowBottom) == 327, caps_wWindowBottom);
SH_LAYOUT_CHECK(offsetof(SH_ScannerCaps, wPaperSource) == 337, caps_wPaperSource);
SH_LAYOUT_CHECK(offsetof(SH_ScannerCaps, wReserved339) == 339, caps_wReserved339);
SH_LAYOUT_CHECK(offsetof(SH_ScannerCaps, wReserved341) == 341, caps_wReserved341);
SH_LAYOUT_CHECK(offsetof(SH_ScannerCaps, dwReserved343) == 343, caps_dwReserved343);
SH_LAYOUT_CHECK(offsetof(SH_ScannerCaps, dwReserved347) == 347, caps_dwReserved347);
SH_LAYOUT_CHECK(offsetof(SH_ScannerCaps, dwRamSize) == 351, caps_dwRamSize);
SH_LAYOUT_CHECK(offsetof(SH_ScannerCaps, dwReserved355) == 355, caps_dwReserved355);
SH_LAYOUT_CHECK(offsetof(SH_ScannerCaps, dwTrueGray) == 359, caps_dwTrueGray);
SH_LAYOUT_CHECK(offsetof(SH_ScannerCaps, dwReserved363) == 363, caps_dwReserved363);

/* The driver INI path: the directory of libscankit.so + "qddrv.ini". */
SCANKIT_API int32_t SH_GetDrviniFname(char* buffer);
/* Locks the scan port (waiting at most timeoutMs; 0 = try once) and
 * connects. Returns the port handle, or null. The handle is a pointer on
 * this platform. */
SCANKIT_API void* SH_GetScanPort(uint32_t timeoutMs);
/* Only for the handle SH_GetScanPort returned: frees the driver and
 * unlocks. 0 for any other handle. */
SCANKIT_API int32_t SH_ReleaseScanPort(void* port);
/* 1 while someone else holds the scan port (another process, or another
 * thread of this one): a status that takes and connects nothing. The
 * holding thread itself sees 0 (the lock is recursive for its owner). */
SCANKIT_API int32_t SH_IsScanPortBusy(void);
SCANKIT_API int32_t SH_ConnectScannerAuto(void);
SCANKIT_API int32_t SH_ConnectScanner(int32_t mode, int32_t force);
SCANKIT_API int32_t SH_ConnectScanner2(int32_t mode, int32_t base, int32_t force);
SCANKIT_API int32_t SH_IsScannerOn(void);
SCANKIT_API int32_t SH_ChangeScannerComm(int32_t mode);
SCANKIT_API int32_t SH_GetConnectionMode(void);
SCANKIT_API int32_t SH_GetConnectionBase(void);
SCANKIT_API int32_t SH_ResetScanner(int32_t hot);
/* The last error (0 none, 2 no driver object, 7 home move failed during a
 * reset), cleared by the query. After a failed connection it gives the
 * code that made it fail (7) once, then 2. */
SCANKIT_API int32_t SH_GetErrCode(void);

/* Why the last connection attempt (SH_GetScanPort, SH_ConnectScanner*)
 * failed, kept until the next attempt; 0 after a success. */
#define SH_CONNECT_OK 0
#define SH_CONNECT_PORT_BUSY 1    /* another program holds the scanner */
#define SH_CONNECT_NO_SCANNER 2   /* none attached, registered or simulated */
#define SH_CONNECT_CANNOT_OPEN 3  /* listed, but its device would not open */
#define SH_CONNECT_DEVICE_GONE 4  /* unplugged, or stopped answering */
#define SH_CONNECT_UNKNOWN_CHIP 5 /* neither an LM9831 nor an LM9832 */
#define SH_CONNECT_NOT_LISTED 6   /* the driver settings do not know the model */
#define SH_CONNECT_NOT_HOME 7     /* the carriage did not return home */
#define SH_CONNECT_NO_SETTINGS 8  /* qddrv.ini cannot be located */
SCANKIT_API int32_t SH_GetConnectFailure(void);
/* One sentence naming that cause, with what the device said about it (a
 * simulator names the scenario file's line at fault): lower case, without
 * a final full stop; empty after a success. Valid until the next
 * connection attempt. */
SCANKIT_API const char* SH_GetConnectFailureText(void);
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

/* --- Scanning ------------------------------------------------------------
 * Order: SH_ScanInit (calibrates, programs and starts the chip), SH_Scan
 * until it returns 0, SH_ScanEnd (also to cancel at any point). One scan at
 * a time; all connected only. */

/* Starts a scan of `request`: header receives the 40-byte bitmap info
 * header of the delivered image (when it has a bitmap depth),
 * *bytesPerLine the bytes per delivered line (padded to 4 bytes when the
 * request asks for padded lines), *lineOrder 1 (top line first). Nothing is
 * written on failure. The carriage returns home once the last line is read. */
SCANKIT_API int32_t SH_ScanInit(const SH_ScanRequest* request, uint8_t* header,
                                int32_t* bytesPerLine, int32_t* lineOrder);
/* The same; `park` nonzero: the carriage returns home after the last line. */
SCANKIT_API int32_t SH_ScanInitPark(const SH_ScanRequest* request, uint8_t* header,
                                    int32_t* bytesPerLine, int32_t* lineOrder, int32_t park);
SCANKIT_API int32_t SH_RealScanInit(const SH_ScanRequest* request, uint8_t* header,
                                    int32_t* bytesPerLine, int32_t* lineOrder, int32_t park);
/* SH_ScanInit with the "FastPreview" speeds, stepper PWM and offset wait of
 * the model's settings. */
SCANKIT_API int32_t SH_PreviewInit(const SH_ScanRequest* request, uint8_t* header,
                                   int32_t* bytesPerLine, int32_t* lineOrder);
/* Copies up to `lines` delivered lines (at most 32767 a call) into buffer,
 * each *bytesPerLine bytes; returns the lines copied, 0 when none are left,
 * on failure, for lines <= 0 and without a started scan. The buffer must
 * hold `lines` lines. */
SCANKIT_API int32_t SH_Scan(uint8_t* buffer, int32_t lines);
SCANKIT_API int32_t SH_PreviewScan(uint8_t* buffer, int32_t lines);
/* Ends (or cancels) the scan: the chip stops if it still runs, the line
 * buffer is freed. 0 when stopping the chip failed. */
SCANKIT_API int32_t SH_ScanEnd(void);
/* Cancels the running scan from another thread (a front end's cancel
 * button or interrupt; not from a signal handler): the SH_Scan in progress
 * returns 0 at once, also when it waits for a scanner that sends nothing,
 * and SH_GetScanFailure gives SH_SCAN_CANCELLED; a cancel between two
 * SH_Scan calls ends the next one so. The caller then calls SH_ScanEnd as
 * always, which stops the chip and sends the carriage home. A cancel
 * without a running scan is forgotten by the next scan start. Returns 1. */
SCANKIT_API int32_t SH_CancelScan(void);
SCANKIT_API int32_t SH_PreviewEnd(void);

/* Why the last scan failed: set by the scan start (SH_ScanInit,
 * SH_ScanInitPark, SH_RealScanInit, SH_PreviewInit), a block read that
 * failed before the image was complete (SH_Scan) or a scan end that
 * returned 0 (SH_ScanEnd); kept until the next scan start, which clears it
 * when it succeeds. 0 while nothing failed. */
#define SH_SCAN_OK 0
#define SH_SCAN_NOT_CONNECTED 1   /* no scanner connected */
#define SH_SCAN_BAD_REQUEST 2     /* refused before any transfer (area, resolution) */
#define SH_SCAN_DEVICE_GONE 3     /* unplugged, or stopped answering */
#define SH_SCAN_TRANSFER_FAILED 4 /* a transfer failed (stalled, refused or cut short) */
#define SH_SCAN_TIMED_OUT 5       /* a transfer did not complete within its time-out */
#define SH_SCAN_EMPTY_READ 6      /* a read brought no bytes */
#define SH_SCAN_LAMP_NOT_WARM 7   /* the lamp never reported warm */
#define SH_SCAN_MEMORY_WRITE 8    /* writing the chip's table memory failed */
#define SH_SCAN_NO_DATA 9         /* the chip made no image data within the time-out */
#define SH_SCAN_DATA_STOPPED 10   /* the image data stopped before the image was complete */
#define SH_SCAN_NOT_HOME 11       /* the carriage did not return home */
#define SH_SCAN_BUSY 12           /* the chip did not become idle within the time-out */
/* SH_ScanEnd 0 after a complete image: every line was delivered and is
 * valid, but stopping the chip or sending the carriage home failed (the
 * scanner was unplugged as the carriage turned home). */
#define SH_SCAN_PARK_FAILED 13
#define SH_SCAN_NO_MEMORY 14 /* the line buffer could not be allocated */
#define SH_SCAN_FAILED 15    /* a step failed without a transfer failing */
#define SH_SCAN_CANCELLED 16 /* SH_CancelScan ended the block read */
SCANKIT_API int32_t SH_GetScanFailure(void);
/* One sentence naming that cause (with the failed transfer behind it, where
 * one did): lower case, without a final full stop; empty while nothing
 * failed. Valid until the next scan start. */
SCANKIT_API const char* SH_GetScanFailureText(void);

/* 1: colour pixels in blue, green, red order (bitmap order; the default);
 * other values: red, green, blue. */
SCANKIT_API int32_t SH_SetImageFormat(int32_t format);
/* LM9832 sample depth of the next scans: 0 = 8 bits; 1 = 14-bit samples as
 * 16-bit big-endian values (bitmap depth 14 or 42); 2 = 14-bit samples
 * reduced to 8 bits (bitmap depth 8 or 24). Works once a driver object
 * exists. */
SCANKIT_API int32_t SH_SetImageOutDepth(int32_t depth);
SCANKIT_API int32_t SH_SetScanQuality(void);
/* Overrides the Y resolution of the next scans (-1: none). */
SCANKIT_API int32_t SH_SetYResolution(int16_t resolution);
/* Nonzero: the next scan is a start/stop test (lower pause limit, smaller
 * line buffer); cleared by SH_ScanEnd. */
SCANKIT_API int32_t SH_SetTestStartStop(int32_t value);
/* Nonzero: the next scan delivers linear light (identity gamma maps, no
 * software encoding of the 14-bit path) whatever curve the model's images
 * otherwise get, for measurements defined on light; the stored gamma
 * tables and the settings stay as they are. Cleared by SH_ScanEnd. */
SCANKIT_API int32_t SH_SetLinearOutput(int32_t value);
/* Calibration runs inside scan start: SH_Calibrate only answers 1
 * (SH_CalibSmart, which does nothing, is declared in scankit/sc.h). */
SCANKIT_API int32_t SH_Calibrate(int32_t a, int32_t b, int32_t c);
/* Stores the red, green and blue 4096-entry gamma maps (size 3 x 4096),
 * used from the next scan on. */
SCANKIT_API int32_t SH_DownLoadGamma(const uint8_t* tables, int32_t size);
/* Writes the text unchanged as one line of the driver log (when the
 * model's log is on); the text is not a format. */
SCANKIT_API int32_t SH_WriteLogFile(const char* text);

/* --- Status, motor and lamp ---------------------------------------------- */

/* 1 only if the chip is idle now. */
SCANKIT_API int32_t SH_IsScannerReady(void);
SCANKIT_API int32_t SH_IsScannerHotAndHome(void);
SCANKIT_API int16_t SH_IsScannerHotVKHome(void);
/* Answers 0: the front-panel buttons are read with SH_GetHeldButton. */
SCANKIT_API int16_t SH_IsButtonPushed(int32_t button);
/* The front-panel button held now: *button becomes 0 (scan), 1 (copy), 2
 * or 3, or -1 while none (or no single one) is held. Returns 0 (button
 * untouched) without a connection or when the scanner does not answer. */
SCANKIT_API int32_t SH_GetHeldButton(int32_t* button);
SCANKIT_API int32_t SH_IsQRV5613(void);
SCANKIT_API int16_t SH_GetAttachment(void* attachment);
SCANKIT_API int32_t SH_ADFIsPaperReady(int32_t a, int32_t b);
SCANKIT_API int32_t SH_ADFLoadPage(void);
SCANKIT_API int32_t SH_ADFFeedLine(int32_t lines);
SCANKIT_API int32_t SH_ADFFeedOutPage(void);
SCANKIT_API int32_t SH_MotorGetPos(void);
/* Nonzero: motor outputs off; 0: on. */
SCANKIT_API int32_t SH_MotorOff(int32_t off);
/* Returns the carriage home; `wait` nonzero: until it is there. */
SCANKIT_API int32_t SH_MotorMoveHome(int32_t ignored, int32_t wait);
SCANKIT_API int32_t SH_MotorMoveVKHome(int32_t flag, int32_t ignored);
/* Moves `steps` lines of `resolution` dpi (negative: back). */
SCANKIT_API int32_t SH_MotorMove(int16_t steps, int32_t ignored1, int16_t resolution,
                                 int32_t ignored2, int32_t wait);
/* Home, then to `position` lines of `resolution` dpi from the glass top. */
SCANKIT_API int32_t SH_MotorMoveTo(int16_t position, int32_t ignored1, int16_t resolution,
                                   int32_t ignored2, int32_t wait);
SCANKIT_API int32_t SH_MotorIsHome(int32_t ignored);
SCANKIT_API int32_t SH_MotorIsBusy(int32_t timeoutMs);
SCANKIT_API int32_t SH_MotorAutoLER(void);
/* forward nonzero: away from home; 0: back. timeoutMs 0: do not wait. */
SCANKIT_API int32_t SH_MoveChasis(int32_t forward, double inches, int32_t timeoutMs);
/* Lamp switches in the register shadow only (sent with the next register
 * image). */
SCANKIT_API int32_t SH_SetLamp(int32_t lamp1On, int32_t lamp2On);
/* Lamp switches written to the chip at once. */
SCANKIT_API int32_t SH_SetLampNow(int32_t lamp1On, int32_t lamp2On);
SCANKIT_API int32_t SH_CisLEDon(int32_t red, int32_t green, int32_t blue);

/* --- Test hooks ------------------------------------------------------------ */

SCANKIT_API int32_t SH_SelfTest(void);
SCANKIT_API int32_t SH_XFerTest(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e);
SCANKIT_API int32_t SH_FIFOTest(int32_t a, int32_t b, int32_t c);
/* Scans `lines` lines of `request` into buffer for a waveform test. */
SCANKIT_API int32_t SH_WaveTest(uint8_t* buffer, const SH_ScanRequest* request, int16_t lines);
SCANKIT_API int16_t SH_KeyWaveTest(int32_t a, int32_t b, int32_t c);
SCANKIT_API int32_t SH_PreWaveTest(int32_t a, int32_t b);
SCANKIT_API int32_t SH_EndWaveTest(void);

#ifdef __cplusplus
}
#endif

#endif
