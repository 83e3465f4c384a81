// The chip driver object: the one object through which the system drives an
// LM9831 scanner controller. It holds the model's settings, a shadow of the
// chip's 128 registers, the computed scan parameters, the calibration and
// gamma tables, the line buffer of the running scan and the error and
// status words that the hardware interface reports.
//
// CLM9832 derives from it for the LM9832 (14-bit samples). The scan port
// creates exactly one of them (class chosen by the chip-type register) on
// the heap with the path of the driver INI file; every SH_ function
// forwards to one of its virtual operations, whose order is fixed.
#pragma once

#include "chipdrv/CalibGeometry.h"
#include "chipdrv/CalibrationTargets.h"
#include "chipdrv/GammaFile.h"
#include "chipdrv/LineBuffer.h"
#include "chipdrv/LineConverter.h"
#include "chipdrv/Registers.h"
#include "chipdrv/ScanMotion.h"
#include "chipdrv/ScanParam.h"
#include "chipdrv/ScanPlan.h"
#include "chipdrv/ScanPlanner.h"
#include "chipdrv/ScanRequest.h"
#include "chipdrv/ScannerCaps.h"
#include "chipdrv/ScannerInfo.h"

#include <cstdarg>
#include <cstdint>
#include <optional>

namespace imgtk {
class CDib;
}

namespace chipdrv {

class CalibLines;

// Set when the process starts; cleared by the first home move that finds
// the carriage at home (which first moves out briefly so that the carriage
// always meets the home sensor from the same side).
extern int32_t g_bFirstHome;
// Set when a wait for a home move ran out (the move never ended at the
// sensor): the carriage may stand anywhere, even behind the sensor at the
// rear stop, where the sensor reads "home" too. The next home move then finds the
// sensor's edge again as after power-on, and a reset does not skip it.
extern int32_t g_bHomeLost;

constexpr uint32_t kIniPathSize = 128;
constexpr uint32_t kIniPathOrigSize = 260;
constexpr uint32_t kModelNameSize = 21;
constexpr uint32_t kShadingTableSize = 32800; // 2 bytes per pixel, up to 16,400 pixels
constexpr const char* kLogFileName = "LM9831Log.txt";

// Error codes of m_nErrCode.
constexpr int16_t kErrHomeMoveFailed = 7;

class CLM9831 {
public:
    explicit CLM9831(const char* iniFile);
    CLM9831(const CLM9831&) = delete;
    CLM9831& operator=(const CLM9831&) = delete;

    // --- virtual operations, in the order of the virtual table ------------
    virtual ~CLM9831();
    virtual void CompScanRect(ScanParam& param);
    virtual int32_t ComputeDPD();
    virtual int32_t RunCalibration(int32_t unused);
    virtual void ReadCutoffs(double* red, double* green, double* blue, double hDiv,
                             uint16_t opticalRes, const char* iniFile);
    virtual int32_t ChangeScannerComm(int32_t mode, int32_t flag);
    virtual int16_t GetConnectionMode();
    virtual int16_t GetConnectionBase();
    virtual int32_t ConnectScanner(int32_t force);
    virtual int32_t ResetScanner(int32_t hot, int32_t force);
    virtual int32_t ReadModelID();
    virtual int32_t NotifyResetState(int32_t state);
    virtual int32_t SetYResolution(int16_t yRes);
    virtual int32_t SetTestStartStop(int32_t value);
    // Nonzero: the next scan in linear light (identity gamma maps, the
    // 14-bit path not encoded); cleared by ScanEnd.
    int32_t SetLinearOutput(int32_t value);
    virtual int32_t CanScanner(int16_t id);
    virtual int16_t GetPreviewExp();
    virtual int16_t GetAttachment(void* attachment);
    virtual ScannerInfo* GetScannerInfo();
    virtual uint8_t* GetRegisterShadow();
    virtual int32_t SetShadowRegister(int16_t reg, uint8_t value);
    virtual void SetOffsetWait(int16_t wait);
    virtual void SetWarmUpWait(int32_t wait);
    virtual int32_t IsScannerOn(int32_t unused1, int32_t unused2);
    virtual int32_t IsScannerReady(int32_t timeoutMs);
    virtual int32_t IsScannerHot();
    virtual int32_t IsScannerHotAndHome();
    virtual int16_t IsScannerHotVKHome();
    virtual int16_t IsButtonPushed(int32_t button);
    virtual int32_t IsQRV5613();
    virtual int32_t MotorIsBusy(int32_t timeoutMs);
    virtual int32_t MotorOff(int32_t off);
    virtual int32_t MotorMoveHome(int32_t longNudge, int32_t wait);
    virtual int32_t MotorMoveVKHome(int32_t flag, int32_t unused);
    virtual int32_t MotorMove(int16_t steps, int32_t unused1, int16_t resolution, int32_t unused2,
                              int32_t wait);
    virtual int32_t MotorMoveTo(int16_t position, int32_t a, int16_t resolution, int32_t b,
                                int32_t wait);
    virtual int32_t MotorIsHome(int32_t unused);
    virtual int32_t MotorAutoLER();
    virtual int32_t MoveChasis(int32_t direction, double inches, int32_t timeoutMs);
    virtual int32_t ADFIsPaperReady(int32_t a, int32_t b);
    virtual int32_t ADFLoadPage();
    virtual int32_t ADFFeedLine(int32_t lines);
    virtual int32_t ADFFeedOutPage();
    virtual int32_t SetLamp(int32_t lamp1On, int32_t lamp2On);
    virtual int32_t SetLampNow(int32_t lamp1On, int32_t lamp2On);
    virtual int32_t CisLEDon(int32_t red, int32_t green, int32_t blue);
    virtual int32_t SetImageFormat(int32_t format);
    virtual int32_t SetImageOutDepth(int32_t depth);
    virtual int32_t CalcScanInfo(const ScanRequest& request, imgtk::CDib* bitmap,
                                 int32_t calibration);
    virtual double WindowedMean(double mean, int16_t lowest, int16_t highest, int16_t count,
                                double k, uint16_t* histogram);
    virtual int32_t AdjustDPI(int16_t resolution, int16_t yOverride, ScanParam& param,
                              const char* iniFile);
    virtual void AdjustPWM(int16_t imageType, int16_t resolution, const char* iniFile);
    virtual int32_t InitPapaerSource(int16_t source, ScanParam& param);
    virtual int16_t InitPixelDepth(int16_t imageType, ScanParam& param, int32_t calibration);
    virtual int32_t InitScanArea(const ScanRequest& request, ScanParam& param);
    virtual int32_t InitGrayChannel(int16_t channel, ScanParam& param);
    virtual int32_t InitOther(const ScanRequest& request, ScanParam& param);
    virtual void SetScanColorMode(ScanParam& param);
    virtual int32_t ComputeDesiredInfo(ScanParam& param, uint8_t* layout, uint8_t* packing);
    virtual void SelectLamp(ScanParam& param);
    // `offset` receives the colour rows' offset in scanned lines (a real
    // number: the separation scaled to the Y resolution).
    virtual void ComputeLineOffset(int32_t sampleType, uint16_t yRes, uint16_t opticalRes,
                                   int32_t scanState, int16_t* lineSeparation, double* offset,
                                   const char* iniFile);
    virtual void AdjustStartSteps(int32_t sampleType, int32_t grayChannel, uint16_t yRes,
                                  uint16_t stepsPerInch, double offset, int16_t lineSeparation);
    virtual void SetPixelSamplePoint(uint16_t xRes, const char* iniFile);
    virtual int32_t ComputeReverseSteps(int32_t mode, uint16_t yRes, const char* iniFile);
    virtual int32_t ComputeFastFeedStepSize(ScannerInfo info);
    virtual int32_t ComputeMCLKDivider(double* upper, double* lower, double hDiv,
                                       const ScannerInfo& info, uint8_t layout, uint16_t stepSize,
                                       uint32_t lineLength, const char* iniFile);
    virtual int32_t AdjustMdivAndITA(double* divider, uint8_t* ita, double hDiv, double upper,
                                     double lower);
    virtual void AdjustStepSize(uint16_t* stepSize, uint8_t ita);
    virtual int32_t SetupFastMove();
    virtual void ComputeGreenPWM(double divider, const char* iniFile);
    virtual void SaveCalib(int32_t outDepth, int16_t scanMode, uint8_t layout, uint8_t* work,
                           int16_t height, const CalibGeometry& scanLines,
                           const CalibGeometry& image, int16_t xRes, const char* section,
                           const char* iniFile);
    virtual int32_t SaveCalib(imgtk::CDib* bitmap, uint8_t* data, int32_t lines, int32_t stride,
                              int32_t lineBytes, const char* section, const char* iniFile);
    virtual int32_t ScanInit(const ScanRequest& request, imgtk::CDib* bitmap, int32_t* lineOrder,
                             int32_t park);
    virtual int32_t Scan(uint8_t* buffer, int16_t lines);
    // ScanInit with the preview's motion (ScanMotion::Preview): its speeds,
    // stepper drive and offset wait hold for this start, whose plans are
    // computed with them; the chip keeps the drive for the preview's scan,
    // and the next start has the model's motion again.
    int32_t PreviewInit(const ScanRequest& request, imgtk::CDib* bitmap, int32_t* lineOrder,
                        int32_t park);
    virtual int32_t ScanEnd();
    // From any thread: ends the block read of the running scan (SH_Scan)
    // with SH_SCAN_CANCELLED, at once also when it waits for a device
    // that sends nothing; a cancel between block reads fails the next one.
    // The scan start and ScanEnd (which stops and parks as after any
    // failure) are not cut short; a scan start forgets an earlier cancel.
    static void CancelScan();
    virtual int32_t Calibrate(int32_t a, int32_t b, int32_t c);
    virtual int32_t StoreGammaTables(const uint8_t* red, const uint8_t* green, const uint8_t* blue);
    virtual int32_t DownLoadGamma(const uint8_t* tables, int32_t size);
    virtual int32_t UsesGammaMap();
    virtual int32_t SelfTest();
    virtual int32_t XFerTest(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e);
    virtual int32_t FIFOTest(int32_t a, int32_t b, int32_t c);
    virtual int16_t WaveTest(uint8_t* buffer, const ScanRequest& request, int16_t lines);
    virtual int16_t KeyWaveTest(int32_t a, int32_t b, int32_t c);
    virtual void PreWaveTest(int32_t a, int32_t b);
    virtual void EndWaveTest();

    // --- register and memory primitives -------------------------------------
    int32_t ReadRegister(uint8_t reg, uint8_t* value);
    int32_t WriteRegister(uint8_t reg, uint8_t value);
    // Writes `length` bytes into chip memory `bank` (0 dark, 1 white, 2
    // gamma) of colour `channel` (0..2) from address 0.
    int32_t WriteChipMemory(uint8_t bank, int32_t channel, const uint8_t* data, uint16_t length);
    // The diagnostic log "LM9831Log.txt" (state directory), when the
    // model's log capability is on; `dump` appends a register dump.
    int32_t LogMessage(int32_t dump, const char* format, ...) __attribute__((format(printf, 3, 4)));
    int32_t LogMessageV(int32_t dump, const char* format, va_list args)
        __attribute__((format(printf, 3, 0)));

    // --- scan engine ------------------------------------------------------------
    int32_t ResetFifo(int32_t mode);
    int32_t StartScan(int32_t park, int32_t unused = 0);
    int32_t StopScan();
    int32_t WaitForData();
    // Reads whole chip lines; `limitMs` (optional) caps the time and
    // receives the elapsed time when the cap stopped the read.
    int32_t ReadData(uint8_t* buffer, uint32_t* bytes, uint32_t* limitMs);

    // --- scan computation ----------------------------------------------------------
    // Plans the scan of a normalised record (PlanScan) and applies the
    // plan; the record is kept as m_LastParam. 0 when the model's scanner
    // information cannot describe a scan (zero resolution, steps, crystal,
    // RAM or bed) or the scan would not fit the 32-bit byte count; the
    // driver is then as it was.
    int32_t SetScanParam(const ScanParam& param);
    // The plan of `param` from the driver's present state (chipdrv::Plan),
    // after a measurement of the link when the settings ask for one; the
    // driver's state stays as it is.
    std::optional<ScanPlan> PlanScan(const ScanParam& param);
    // What a plan starts from: the driver's plan (with its register
    // shadow), scan state and chip.
    PlanStart StartOfPlan() const;
    // Makes `plan` the driver's: its counts, and its registers as the shadow.
    void ApplyPlan(const ScanPlan& plan) { m_Plan = plan; }
    // The driver's plan as it stands, with the register shadow.
    const ScanPlan& CurrentPlan() const { return m_Plan; }
    // The model's settings.
    Settings ModelSettings() const { return Settings(m_szIniFile); }
    // The model's motion: its speeds, the stepper drive of the register
    // shadow and the driver's offset wait.
    ScanMotion ModelMotion() const;
    // The model's information with the speeds of the motion in effect (a
    // preview's during its start).
    ScannerInfo MotionInfo() const;
    // Measures the USB link with the set-up `probe` (RateProbe): a scan of
    // a second at most, whose bytes per second it returns; 0 when it fails.
    uint32_t ComputeTransferRate(const ScanPlan& probe);
    // One step of the computation on the driver's plan.
    uint16_t ComputeLineLength();
    uint16_t ComputeStepSize(uint16_t yRes);

    // --- connection, settings, registers ----------------------------------------
    int32_t ReadChipType();
    int32_t DownloadMiscIORegister();
    int32_t ReadScannerInfo();
    int32_t SetupRegisters();

    // --- gamma ----------------------------------------------------------------------
    int32_t SetupGamma();
    static void MakeGammaCurve(uint8_t* table, int16_t bits, int16_t g, int16_t bkLinear);
    // The sRGB encoding of linear 12-bit samples: entry i is the 8-bit
    // code of linear light i / 4095 (4095 = full scale, 255).
    static void MakeSrgbCurve(uint8_t* table);
    // The model's images leave the driver sRGB-encoded ("Gamma_Curve" is
    // "sRGB" and the gamma file holds the model's curve): the 8-bit path
    // through the gamma map, the 14-bit path in software; not for a scan
    // asked for in linear light.
    bool OutputIsSrgb() const { return m_bSrgbOutput != 0 && !m_bLinearScan; }
    int32_t LoadGammaMap(int32_t scanMode, uint8_t threshold, int32_t kind, double a, double b,
                         double c, double scale);
    // stateFile: the copy in the state directory (read only as the driver's own).
    int32_t ReadGammaFile(const char* path, bool stateFile = true);
    int32_t WriteGammaFile(const char* path);
    // The gamma file beside the model's settings: directory of m_szIniFile
    // + model name + ".gam".
    void GammaFilePath(char* path, uint32_t size) const;

    // --- calibration ---------------------------------------------------------------
    // The steps of RunCalibration, in its order. Each scans `lines` lines
    // into `area` (room for them at the scan's bytes per line) and returns
    // 1 on success or when switched off, 0 on failure. `step` is the place
    // in the run: step 1 starts the ADC steps from cleared gains.
    int32_t CalibrateAdcOffset(uint8_t* area, int16_t lines, int32_t unused, int16_t step);
    int32_t CalibrateAdcGain(uint8_t* area, int16_t lines, int32_t unused,
                             const CalibrationTargets& targets, int16_t step);
    int32_t CalibrateAdcOffset2(uint8_t* area, int16_t lines, int32_t unused, int16_t step);
    int32_t CalibratteOffset(uint8_t* area, int16_t lines, int32_t unused, int16_t step);
    int32_t CalibratteShading(uint8_t* area, int16_t lines, int32_t unused,
                              const CalibrationTargets& targets, int16_t step);
    // The white targets of the "Calibration" section.
    CalibrationTargets ReadCalibrationTargets() const;

    // --- record access ------------------------------------------------------------
    ScannerCaps& Caps() { return m_Caps; }
    const GammaTables& StoredGamma() const { return m_GammaTables; }
    // The model as the connection found it: its settings file (the
    // capability record holds the path and the name in place), name, id,
    // and the chip.
    const char* IniFile() const { return m_szIniFile; }
    const char* ModelName() const { return m_szModelName; }
    int16_t ModelID() const { return m_nModelID; }
    const char* Asic() const { return m_szAsic; }
    int16_t ChipType() const { return m_nChipType; }
    // The raw chip-type bits of the last read of register 0x69.
    uint8_t ChipTypeCode() const { return m_nChipTypeCode; }
    // The error word the hardware interface reports, and clears once read.
    int16_t ErrCode() const { return m_nErrCode; }
    int16_t TakeErrCode() {
        const int16_t code = m_nErrCode;
        m_nErrCode = 0;
        return code;
    }
    // The shading tables of colour `c` (0..2), 2 bytes a pixel.
    const uint8_t* WhiteTable(int c) const { return m_WhiteTable[c]; }
    const uint8_t* DarkTable(int c) const { return m_DarkTable[c]; }
    // The caller's bytes per line of the computed scan's bitmap, and the
    // same padded to 4 bytes.
    uint32_t UnpaddedBPL() const { return m_nUnpaddedBPL; }
    uint32_t PaddedBPL() const { return m_nPaddedBPL; }
    // A ScanInit succeeded and no ScanEnd followed.
    bool ScanStarted() const { return m_bScanStarted != 0; }
    // 3 inside a scan start and its scan, else 0.
    int32_t ScanState() const { return m_nScanState; }
    // Lines of the running scan delivered so far, and read but not yet
    // delivered.
    uint32_t DeliveredLines() const { return m_nDeliveredLines; }
    uint32_t PendingLines() const { return m_nPendingLines; }
    // Where positions of MotorMoveTo count from, in motor steps from home:
    // minus the model's Y start of scan.
    int16_t HomeOffset() const { return m_nHomeOffset; }
    bool LogEnabled() const { return m_bLogEnabled != 0; }

    // --- why a scan call failed ---------------------------------------------------
    // Starts a scan call's record: no cause yet; transfers that fail from
    // here on explain the call's failure.
    void BeginScanCall();
    // Records `cause` unless the call has one already. A transfer that
    // failed during the call refines it: a vanished device is the cause
    // whatever step found it, and a wait whose register read failed failed
    // by that transfer, not by what it waited for.
    void FailScan(int32_t cause);
    // The cause of a failed read of image data; `hadData`: this scan's
    // image data had begun to arrive.
    void FailImageRead(bool hadData);
    // The cause the current scan call found (SH_SCAN_*), and the failed
    // transfer behind it (a transfer cause, or 0).
    int32_t ScanFailure() const { return m_nScanFailure; }
    int32_t ScanFailureTransfer() const { return m_nScanFailureTransfer; }

    // --- user scan: start, block reads, line delivery ----------------------------
    // Hands out converted lines of the running scan (8-bit converters).
    int32_t GetLines(uint8_t* buffer, uint32_t* bytes);
    // The same for the LM9832's 14-bit samples: as 16-bit values, or with
    // `reduce` as their high bytes, the reduced lines packed.
    int32_t GetImageBlock14To8Bit(uint8_t* buffer, uint32_t* bytes, int32_t reduce);
    // One Scan call: the lines this call may deliver, through GetLines
    // (or the 14-bit delivery when `wide`), spread to the padded stride.
    int32_t ScanBlock(uint8_t* buffer, int16_t lines, bool wide, bool reduce);
    // The work of GetLines and of the LM9832's 14-bit delivery: `wide`
    // picks the 16-bit converters; `reduce` hands out the high byte of
    // every sample, the reduced lines packed one after another. `*bytes`
    // (in: wanted lines x m_nDesiredBPL) returns lines x m_nDesiredBPL.
    int32_t DeliverLines(uint8_t* buffer, uint32_t* bytes, bool wide, bool reduce);
    // The raw line format of the computed scan.
    LineLayout ScanLineLayout(bool wide) const;
    // The scan computation whose bitmap describes the lines Scan delivers:
    // at output depth 2 the 14-bit samples arrive reduced to 8 bits, so the
    // bitmap is that of 8-bit samples while the chip scans 14 bits.
    int32_t CalcDeliveredScanInfo(const ScanRequest& request, imgtk::CDib* bitmap);
    // The ScanInit sequence shared by both chips.
    int32_t StartUserScan(const ScanRequest& request, imgtk::CDib* bitmap, int32_t* lineOrder,
                          int32_t park);
    // Steps 1 and 2 of every Scan: the line buffer, and the lines this call
    // may deliver (0 when none).
    uint32_t LinesToDeliver(int16_t lines);
    void FreeLineBuffer();
    // Registers 0x48, 0x49 as they were before ScanInit (shadow, and chip
    // for pixel-rate colour); once per scan.
    void RestoreFastFeed();
    // Measures the motor's real line pitch for the scan just computed and
    // makes the chip scan enough raw lines for it.
    void MatchMotorPitch();
    // One chip read into the raw area and its conversion.
    int32_t ReadBatch(bool wide);
    // Copies up to `count` pending lines to the caller's line `index`
    // onwards; returns the lines copied.
    uint32_t HandOut(uint8_t* buffer, uint32_t index, uint32_t count, bool wide, bool reduce);
    // Reads and drops the whole lines a gray scan starts with before its
    // area.
    int32_t DiscardLeadLines();
    // Raw lines a gray scan started inside a scan start makes before its
    // area (0 for other scans).
    double GrayLeadLines() const;

protected:
    // A step of the computation on the driver's plan, with the settings of
    // `iniFile` (the model's when null).
    ScanPlanner Planner(const char* iniFile = nullptr);
    // Settings lookups against m_szIniFile.
    int32_t SettingInt(const char* section, const char* key, int32_t def) const;
    double SettingReal(const char* section, const char* key, const char* def) const;
    // An 80-byte text setting compared with `word` on its first `n`
    // characters, ignoring case.
    bool SettingIs(const char* section, const char* key, const char* def, const char* word,
                   uint32_t n) const;
    // Illumination mode 0..3 from "Illumination_Mode"; -1 for an unknown word.
    int32_t IlluminationMode() const;
    // The level of sensor input 1 or 2 as register 0x02 reports it while
    // register 0x58 lets it through (0x58 is put back after the read); -1
    // when a transfer failed.
    int32_t SensorInput(int32_t sensor);
    // The document feeder's paper sensor: the sensor input the home switch
    // does not use ("Home_Sensor"). 1 while the tray holds a sheet.
    int32_t FeederHasPaper();
    // Default time-out of IsScannerReady: a full bed at the move speed plus 5 s.
    int32_t DefaultReadyTimeout() const;
    // The lamp-off wait of the offset step in ms (0: the lamp's own time).
    int16_t OffsetWait() const;

    // --- calibration bodies, shared by the 8-bit steps and the 14-bit twins ---
    int32_t AdcOffsetSearch(uint8_t* area, int16_t lines, int16_t step, bool wide);
    int32_t AdcGain(uint8_t* area, int16_t lines, const CalibrationTargets& targets, int16_t step,
                    bool wide);
    int32_t AdcOffsetSecond(uint8_t* area, int16_t lines, int16_t step, bool wide);
    int32_t AdcOffsetLampOff(uint8_t* area, int16_t lines, int16_t step, uint32_t waitMs);
    int32_t BlackLevel(uint8_t* area, int16_t lines, bool wide);
    int32_t Shading(uint8_t* area, int16_t lines, const CalibrationTargets& targets, bool wide);
    // The five steps on a work area, 8-bit or 14-bit: at rows 1, 0, 1, 3, 3
    // of `rowBytes` each, or (`blocks`) in consecutive blocks of scan
    // lines. Registers 0x4A-0x4B are put back and the snapshot written when
    // all succeed.
    int32_t RunCalibrationSteps(uint32_t rowBytes, bool blocks, bool wide, bool loadGamma);
    // Waits for the lamp to report warm (at most the model's warm-up time
    // and 5 s more); 0 when it never does. Models whose chip reports no
    // lamp state (illumination off) pass at once.
    int32_t WaitLampWarm();
    // Line art: the calibration steps have nothing to measure.
    bool LineArtScan() const;
    // The sample positions of the scan's lines in `area`.
    CalibLines LinesOf(uint8_t* area, bool wide) const;
    // A "Calibration" setting within [lo, hi], else its default.
    int32_t CalibInt(const char* key, int32_t def, int32_t lo = INT32_MIN,
                     int32_t hi = INT32_MAX) const;
    // Register 0x42 for a calibration pass: `large` with 2048 KB of RAM.
    uint8_t CalibMemoryConfig(uint8_t small, uint8_t large) const;
    // Pause limit of a calibration scan of `lines` lines: the register
    // value kept to 8 bits, or (`atMost` >= 0) the smaller of that value
    // and `atMost`, compared before it is cut to 8 bits.
    uint8_t CalibPauseLimit(uint32_t lines, int32_t atMost = -1) const;
    // Buffer reset, registers 0x08..0x5E, command 0 and a linear gamma map
    // of slope `scale` (when the chip uses one); 0 on the first failure.
    int32_t SendCalibrationImage(double scale);
    // One scan of `lines` lines into `area`: start (`park` returns the
    // carriage home at the stop), wait for data when asked, read, stop.
    // The engine is stopped on every failure.
    int32_t CalibrationScan(uint8_t* area, uint32_t lines, int32_t park, bool wait);
    // Registers 0x38-0x3A ("ROffset".."BOffset") or 0x3B-0x3D
    // ("RGain".."BGain") into the settings.
    void StoreAdcRegisters(bool gains);

private:
    // The LM9832's driver is this driver with 14-bit samples: it shares
    // the whole state.
    friend class CLM9832;
    // The tests' narrow access to state no operation sets (ChipTestSupport.h).
    friend class DriverTestAccess;

    // --- fields (prefixes as the design names them) -------------------------------
    // The chip's rule of the pipeline delay; CLM9832 sets its own.
    ChipFamily m_Chip = ChipFamily::LM9831;
    char m_szIniFileOrig[kIniPathOrigSize];
    // The plan of the computed scan (ScanPlan.h), with the register shadow
    // as its register image. The computation's steps work on it under the
    // names below; PlanScan and ApplyPlan move it as one value.
    ScanPlan m_Plan;
    uint8_t (&m_RegShadow)[reg::kShadowSize] = m_Plan.RegShadow;
    char m_szAsic[10];
    int16_t m_nModelID = -2;
    ScannerInfo m_ScannerInfo;

    // Scan state shared with the scan computation and line delivery.
    int32_t m_nScanState = 0;
    uint32_t m_dwReadbytes = 0;
    int32_t m_bParkAfterScan = 0;
    uint32_t m_nPendingLines = 0;
    uint8_t* m_pPendingLine = nullptr;
    uint32_t m_nDeliveredLines = 0;

    uint32_t& m_nScanBPL = m_Plan.nScanBPL;
    uint32_t& m_nScanPPL = m_Plan.nScanPPL;
    uint32_t& m_nChannels = m_Plan.nChannels;
    uint32_t& m_nLineLength = m_Plan.nLineLength;
    uint16_t& m_nStepSize = m_Plan.nStepSize;
    ScanParam& m_LastParam = m_Plan.LastParam;
    uint8_t& m_nBitsPerSample = m_Plan.nBitsPerSample;
    uint8_t& m_nPixelPacking = m_Plan.nPixelPacking;
    uint32_t& m_nDesiredPPL = m_Plan.nDesiredPPL;
    uint32_t& m_nDesiredLines = m_Plan.nDesiredLines;
    uint32_t& m_nDesiredBPL = m_Plan.nDesiredBPL;
    uint32_t& m_nScanLines = m_Plan.nScanLines;
    uint32_t& m_dwTotalBytes = m_Plan.dwTotalBytes;
    uint16_t& m_nYResDesired = m_Plan.nYResDesired;
    uint16_t& m_nYResActual = m_Plan.nYResActual;
    double (&m_dLineOffset)[3] = m_Plan.dLineOffset;
    double& m_dYScale = m_Plan.dYScale;
    uint8_t& m_nITA = m_Plan.nITA;
    uint32_t& m_nXferRate = m_Plan.nXferRate;
    uint32_t m_nUnpaddedBPL = 0; // output bitmap bytes per line
    uint32_t m_nPaddedBPL = 0;   // the same, padded to 4 bytes

    LineBuffer m_LineBuf;
    int32_t m_nImageFormat = 1;
    int32_t m_nImageOutDepth = 0;
    double& m_dHDiv = m_Plan.dHDiv;
    uint8_t& m_nSampleLayout = m_Plan.nSampleLayout;
    double& m_dMclkDiv = m_Plan.dMclkDiv;
    int16_t m_nChipType = 1;
    // The raw chip-type bits of the last read of register 0x69.
    uint8_t m_nChipTypeCode = 0;
    int16_t m_nOffsetWait = 0;
    int32_t m_bWarmUpWait = 1;
    GammaTables m_GammaTables;
    int32_t m_bSrgbOutput = 0; // set by SetupGamma
    uint8_t m_WhiteTable[3][kShadingTableSize];
    uint8_t m_DarkTable[3][kShadingTableSize];
    int16_t m_nErrCode = 0;
    ScannerCaps m_Caps;
    int16_t m_nHomeOffset = 0;
    int32_t m_bLogEnabled = 0;
    int16_t m_nYResOverride = -1;
    int32_t m_nTestStartStop = 0;
    int32_t m_bLinearScan = 0; // set by SetLinearOutput for one scan

    // The cause (SH_SCAN_* of scankit/sh.h) the current scan call found
    // first, and the failed transfer behind it (a transfer cause, or 0).
    int32_t m_nScanFailure = 0;
    int32_t m_nScanFailureTransfer = 0;
    // The park after the scan's last line failed: the image is whole, and
    // ScanEnd reports the failed stop.
    int32_t m_bParkFailed = 0;
    int32_t m_nParkFailureTransfer = 0; // the transfer cause of that failure

    int32_t m_bPadLines = 1;
    uint8_t m_nSavedFastFeed[2] = {}; // registers 0x48, 0x49 before ScanInit
    int32_t m_bFastFeedSaved = 0;
    // A ScanInit succeeded and no ScanEnd followed: only then Scan talks to
    // the chip.
    int32_t m_bScanStarted = 0;
    uint32_t m_nBatchLines = 0; // raw lines of the last batch
    // Raw lines per inch the motor really makes (0: take m_dYScale): its
    // step size and the sensor's line period are whole numbers of clocks,
    // so the pitch differs a little from the Y resolution, and over a page
    // that adds up to pixels.
    double m_dRawLinesPerInch = 0.0;
    uint32_t m_nHeadroom = 0;     // bytes before the raw area of the line buffer
    LinePositions m_LinePos;      // converter state of the running scan
    uint32_t m_nTransferMark = 0; // the transport's failure count at BeginScanCall

    // The capability record holds the INI path and the model name in place.
    char (&m_szIniFile)[kIniPathSize] = m_Caps.szIniFile;
    char (&m_szModelName)[kModelNameSize] = m_Caps.szModelName;

    // The motion of a preview while its start runs.
    std::optional<ScanMotion> m_PreviewMotion;
    // The plan computation's figures into the diagnostic log.
    class PlanLogSink final : public PlanLog {
    public:
        explicit PlanLogSink(CLM9831& driver) : m_driver(driver) {}
        void Line(const char* format, va_list args) override {
            m_driver.LogMessageV(0, format, args);
        }

    private:
        CLM9831& m_driver;
    };
    PlanLogSink m_PlanLog{*this};
    PlanLog* PlanLogOrNone() { return m_bLogEnabled ? &m_PlanLog : nullptr; }
};

} // namespace chipdrv
