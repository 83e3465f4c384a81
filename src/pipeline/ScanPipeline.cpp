#include "pipeline/ScanPipeline.h"

#include "platform/AsciiCase.h"
#include "platform/File.h"
#include "platform/Paths.h"
#include "platform/TextFile.h"
#include "scankit/ImgFunc.h"
#include "scankit/sh.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace pipeline {

namespace {

using imgtk::BITMAPINFOHEADER;
using imgtk::CDib;

constexpr int16_t kFilterCount = 6;
constexpr int16_t kPaperSourceInverted = 3;
// The hardware delivers 8-bit lines where the finished lines are 1-bit:
// a buffer counted in finished lines holds an eighth as many raw lines.
constexpr int32_t kBitsPerByte = 8;
// Dark-edge filler: consecutive bright pixels that end a margin, lines a
// dark pixel reaches back, and the threshold without a model.
constexpr int16_t kEdgeRun = 3;
constexpr int16_t kEdgeFillLines = 5;
constexpr uint8_t kEdgeThresholdNoModel = 30;
constexpr int32_t kEdgeThresholdOffset = 10;
// Line counts of one hardware call are 16-bit.
constexpr int32_t kMaxHardwareLines = 32767;
// A scratch block never needs more lines than this to hold one raw line.
constexpr int32_t kMaxScratchLines = 1 << 16;

// The capability record, copied out of the hardware's bytes.
bool ReadCaps(ScanHardware& hw, SH_ScannerCaps& caps) {
    const uint8_t* bytes = hw.GetCaps();
    if (bytes == nullptr)
        return false;
    std::memcpy(&caps, bytes, sizeof caps);
    return true;
}

// A settings key names files beside the library: one that could leave
// that directory names none.
bool UsableKey(const char* key) {
    if (key == nullptr || *key == '\0')
        return false;
    const std::string k(key);
    return k.find('/') == std::string::npos && k != "." && k != "..";
}

void PutInfo(uint8_t* info, const CDib& dib) {
    if (info == nullptr)
        return;
    if (const BITMAPINFOHEADER* bi = dib.GetInfoHeader())
        std::memcpy(info, bi, sizeof *bi);
}

// A failed set-up reports an empty image.
void PutEmptyInfo(uint8_t* info, int32_t* stride) {
    if (info != nullptr) {
        const int32_t zero = 0;
        std::memcpy(info + 4, &zero, 4);
        std::memcpy(info + 8, &zero, 4);
    }
    if (stride != nullptr)
        *stride = 0;
}

} // namespace

CScanPipeline::CScanPipeline(ScanHardware& hardware) : m_Hw(hardware) {
    for (int16_t i = 0; i < 4; ++i) {
        m_Tone[i].SetChannel(i);
        m_Tone[i].ResetTable();
        m_Gamma[i].SetChannel(i);
        m_PrevGamma[i].SetChannel(i);
        m_Histo[i].SetChannel(i);
    }
}

CScanPipeline::~CScanPipeline() = default;

// The process's pipeline exists from library load to unload, like the
// hardware interface's own process-wide state.
namespace {
CScanPipeline g_Pipeline(ShHardware());
}

CScanPipeline& CScanPipeline::Instance() {
    return g_Pipeline;
}

// --- connection ------------------------------------------------------------------

int32_t CScanPipeline::ConnectAuto() {
    if (!m_Hw.ConnectScannerAuto())
        return 0;
    const int32_t warm = m_Hw.IsScannerHot();
    const int32_t r = ConnectSetup();
    if (r && !warm)
        return m_Hw.MotorAutoLER();
    return r;
}

int32_t CScanPipeline::Connect2(int32_t mode, int32_t base, int32_t autoLer) {
    if (!m_Hw.ConnectScanner2(mode, base, 0))
        return 0;
    const int32_t warm = m_Hw.IsScannerHot();
    const int32_t r = ConnectSetup();
    if (r && !warm && autoLer)
        return m_Hw.MotorAutoLER();
    return r;
}

int32_t CScanPipeline::ConnectSetup() {
    m_Hw.GetCaps();
    const char* key = m_Hw.GetInitKey();
    if (key == nullptr || *key == '\0')
        return 0;
    for (int16_t& e : m_PreviewExp)
        e = static_cast<int16_t>(m_Hw.GetPreviewExp());

    const bool fileKey = UsableKey(key);
    if (m_Hw.CanScanner(kCanRGBCorrect)) {
        // A correction belongs to the scanner connected now: without its
        // file, the identity, not what an earlier connection loaded. The
        // one a characterisation of this scanner made (in the state
        // directory) comes before the one shipped with the model.
        m_RGBCorrect.SetIdentity();
        if (fileKey && !m_RGBCorrect.Load(CorrectionPath(key), /*stateFile=*/true))
            m_RGBCorrect.Load(m_Hw.ModuleDir() + key + ".dat");
        MakeOutputCurve(m_RGBCorrect);
    }
    if (!m_Hw.IsScannerHot())
        Calibrate2(0, 1);
    else if (m_Hw.CanScanner(kCanSwCalibBlack) && !LoadSavedBlackReference())
        Calibrate2(0, 1);
    return 1;
}

std::string CScanPipeline::CorrectionPath(const char* key) {
    return UsableKey(key) ? platform::Paths::SystemDir() + "/" + key + ".dat" : std::string();
}

void CScanPipeline::MakeOutputCurve(CRGBCorrect& correction) {
    if (ImagesAreSrgb())
        correction.MakeSrgbOutputCurve();
    else
        correction.MakeOutputCurve(m_Hw.ReadSettingInt("Gamma", 1000) * 0.001,
                                   m_Hw.ReadSettingInt("HLight", 1000) * 0.001);
}

bool CScanPipeline::ImagesAreSrgb() {
    return platform::EqualsNoCase(m_Hw.ReadSectionString("Calibration", "Gamma_Curve", "Linear"),
                                  "sRGB");
}

// The black references a software black calibration saved, one per
// encoding of the images they correct: the run-time state directory, not
// the library's (which need not be writable).
static std::string BlackReferencePath(const char* key, bool linear) {
    return platform::Paths::SystemDir() + "/" + key + (linear ? "BwLinear.bmp" : "Bw.bmp");
}

int32_t CScanPipeline::ModelCurve() {
    return m_Hw.ReadSectionInt("Calibration", "GammaFile_On", 1) * 2 + (ImagesAreSrgb() ? 1 : 0);
}

int CScanPipeline::LoadSavedBlackReference() {
    const char* key = m_Hw.GetInitKey();
    if (!UsableKey(key))
        return 0;
    // The reference in the model's encoding went through the output curve
    // of its day: after a change of curve (linear output switched on or
    // off) it is another encoding's.
    if (m_Hw.ReadSettingInt("BlackCalibCurve", -1) != ModelCurve())
        return 0;
    // Both or none: a reference missing for one encoding (saved by a
    // version that kept one) or damaged is not trusted; the caller
    // calibrates instead.
    for (const bool linear : {false, true}) {
        platform::File file;
        if (!file.Open(BlackReferencePath(key, linear), platform::File::Mode::ReadStateFile) ||
            !BlackReference(linear).Read(file))
            return 0;
    }
    return 1;
}

bool CScanPipeline::MeasureDarkLine(SH_ScanRequest req, bool linear, std::vector<uint8_t>& buffer,
                                    int32_t lineBytes, int32_t& width) {
    const int32_t capacity = static_cast<int32_t>(buffer.size() / size_t(lineBytes));
    req.reserved33 = 0;
    req.lampOn = 0;
    req.motorOn = 0;
    uint8_t info[SH_SCAN_INFO_SIZE] = {};
    int32_t stride = 0;
    int32_t lineOrder = 0;
    m_Hw.SetLinearOutput(linear ? 1 : 0);
    if (!m_Hw.RealScanInit(&req, info, &stride, &lineOrder, 1)) {
        HardwareFailed();
        m_Hw.ScanEnd();
        m_Hw.SetLinearOutput(0);
        return false;
    }
    BITMAPINFOHEADER bi;
    std::memcpy(&bi, info, sizeof bi);
    const int32_t lines = bi.biHeight;
    const bool usable = lines > 0 && lines <= capacity - 2 && stride == lineBytes &&
                        bi.biWidth > 0 && bi.biBitCount == 24;
    const int32_t n =
        usable ? m_Hw.Scan(buffer.data() + 2 * lineBytes, static_cast<int16_t>(lines)) : 0;
    m_Hw.ScanEnd();
    m_Hw.SetLinearOutput(0);
    if (!usable || n != lines)
        return false;
    for (int32_t x = 0; x < lineBytes; ++x) {
        uint32_t sum = 0;
        for (int32_t l = 0; l < n; ++l)
            sum += buffer[size_t(2 + l) * lineBytes + x];
        buffer[x] = static_cast<uint8_t>(sum / uint32_t(n));
    }
    std::fill_n(buffer.begin() + lineBytes, lineBytes, 0xFF);
    width = bi.biWidth;
    return true;
}

int32_t CScanPipeline::Calibrate2(int16_t source, int32_t softwareBlack) {
    SH_ScannerCaps caps{};
    const bool haveCaps = ReadCaps(m_Hw, caps);
    // A calibration whose results could not be saved (a settings file
    // that cannot be written) is a failed save, told as a file error.
    const uint32_t failedWrites = m_Hw.FailedSettingWrites();
    const auto unsaved = [&] { return m_Hw.FailedSettingWrites() != failedWrites; };
    const int32_t r = m_Hw.Calibrate(caps.wCalibParam, source, 0);
    if (r && unsaved()) {
        m_nErrCode = kErrFile;
        return 0;
    }
    if (!softwareBlack || !haveCaps || !m_Hw.CanScanner(kCanSwCalibBlack))
        return r;

    // Software black: five optical lines with the lamp off and the
    // carriage standing, averaged per byte column.
    SH_ScanRequest req{};
    int16_t reserved = 0;
    if (!m_Hw.GetDefaultScanParam(&reserved, &req) || caps.wXRes[0] == 0)
        return 0;
    req.padLines = 1;
    req.reserved12 = 0.0f;
    req.imageType = SS_IMAGE_RGB;
    std::memcpy(req.reserved20, caps.wCalibParam, sizeof req.reserved20);
    req.paperSource = source;
    req.reserved33 = 1;
    req.lampOn = 1;
    req.motorOn = 0;
    const double optical = caps.wXRes[0];
    const double top = m_Hw.MotorGetPos() / optical;
    req.top = static_cast<float>(top);
    req.bottom = static_cast<float>(top + 5.0 / optical);

    uint8_t info[SH_SCAN_INFO_SIZE] = {};
    int32_t stride = 0;
    m_Hw.CalcScanInfo(&req, info, &stride);
    BITMAPINFOHEADER bi;
    std::memcpy(&bi, info, sizeof bi);
    const int32_t h = bi.biHeight;
    CDib local;
    if (h <= 0 || h > kMaxHardwareLines / 4 ||
        !local.NewPixelBmp(bi.biBitCount, 2 * h + 2, bi.biWidth, CDib::PpmToDpi(bi.biXPelsPerMeter),
                           CDib::PpmToDpi(bi.biYPelsPerMeter)))
        return 0;
    const int32_t lineBytes = local.GetLineByte();
    const size_t bytes = size_t(2 * (2 * h + 2)) * size_t(lineBytes);
    // The dark level is subtracted from images in the encoding they come
    // in: the model's output curve (sRGB on the shipped models) lifts a
    // dark level of a fraction of a linear step to several codes, which
    // taken off a linear measurement scan would crush its shadows. So the
    // level is measured in both encodings, the second strip in linear
    // light, and each scan takes the one of its own encoding.
    std::vector<uint8_t> dark(bytes, 0xFF), darkLinear(bytes, 0xFF);
    int32_t width = 0, widthLinear = 0;
    if (!MeasureDarkLine(req, false, dark, lineBytes, width) ||
        !MeasureDarkLine(req, true, darkLinear, lineBytes, widthLinear) || width != widthLinear)
        return 0;
    const auto dpi = static_cast<uint16_t>(req.resolution);
    m_PixelCal.SetBlackWhite(dark.data(), width, dpi);
    m_PixelCalLinear.SetBlackWhite(darkLinear.data(), width, dpi);

    const int16_t count = static_cast<int16_t>(m_Hw.ReadSettingInt("BlackCalib", 0) + 1);
    m_Hw.WriteSettingInt("BlackCalib", count);
    m_Hw.WriteSettingInt("BlackCalibCurve", ModelCurve());

    // Replaced whole: a process killed while writing leaves the previous
    // reference, never a cut one, and a write that fails is a failed save.
    // A link planted in its place in a shared state directory is replaced,
    // never written through.
    const char* key = m_Hw.GetInitKey();
    if (unsaved() || !UsableKey(key)) {
        m_nErrCode = kErrFile;
        return 0;
    }
    for (const bool linear : {false, true}) {
        if (!platform::textfile::ReplaceAtomicallyWith(
                BlackReferencePath(key, linear),
                [&](platform::File& file) { return BlackReference(linear).Write(file) == 1; },
                /*followLink=*/false)) {
            m_nErrCode = kErrFile;
            return 0;
        }
    }
    return 1;
}

// --- the description --------------------------------------------------------

int32_t CScanPipeline::GetDefaultScanStruct(int16_t* reserved, SSScanStruct* s) {
    if (s == nullptr)
        return 0;
    m_Hw.GetDefaultScanParam(reserved, &s->request);
    uint8_t* own = reinterpret_cast<uint8_t*>(s) + SH_SCAN_REQUEST_SIZE;
    std::memset(own, 0, SS_SCAN_STRUCT_SIZE - SH_SCAN_REQUEST_SIZE);
    s->pixelCalibration = 1;
    s->rgbCorrectOff = 1;
    return 1;
}

int32_t CScanPipeline::GetSafeScanStruct(SSScanStruct* s) {
    if (s == nullptr)
        return 0;
    ApplySafetyRules(*s);
    return 1;
}

void CScanPipeline::ApplySafetyRules(SSScanStruct& s) {
    m_Hw.GetSafeScanParam(&s.request);
    s.histoEqualization = 0;
    if (s.request.paperSource == kPaperSourceInverted)
        s.invert = 1;
    // Choices the toolkit has no meaning for fall back to their defaults,
    // and a resolution below the scanner's range to its lowest. One above
    // the model's maximum is not lowered behind the caller's back: the
    // set-up refuses it (Scannable).
    SH_ScannerCaps caps{};
    if (ReadCaps(m_Hw, caps) && caps.wScanDPIMax > 0)
        s.request.resolution = static_cast<int16_t>(
            std::max<int32_t>(s.request.resolution, std::max<int32_t>(1, caps.wScanDPIMin)));
    if (s.filter < 0 || s.filter >= kFilterCount)
        s.filter = 0;
    if (s.halftonePattern < 0 || s.halftonePattern > imgtk::CHalftone::GetUserdefID())
        s.halftonePattern = 0;
}

bool CScanPipeline::Scannable(const SSScanStruct& s) {
    const SH_ScanRequest& r = s.request;
    // The model's settings give its top resolution; beyond it the chain's
    // tables and buffers would be sized from a number the caller made up.
    SH_ScannerCaps caps{};
    const bool withinModel =
        !ReadCaps(m_Hw, caps) || caps.wScanDPIMax == 0 || r.resolution <= caps.wScanDPIMax;
    const bool ok = r.imageType >= SS_IMAGE_RGB && r.imageType <= SS_IMAGE_HALFTONE &&
                    r.resolution > 0 && withinModel && std::isfinite(r.left) &&
                    std::isfinite(r.top) && std::isfinite(r.right) && std::isfinite(r.bottom) &&
                    r.right > r.left && r.bottom > r.top;
    if (!ok)
        m_nErrCode = kErrFormat;
    return ok;
}

int32_t CScanPipeline::SetUserPattern(const uint8_t* thresholds, int16_t side) {
    if (thresholds == nullptr || side < 1 || side > SS_USER_PATTERN_MAX_SIDE)
        return 0;
    std::memcpy(m_UserPattern.data(), thresholds, size_t(side) * size_t(side));
    m_nUserSide = side;
    return 1;
}

// --- set-up ---------------------------------------------------------------------

bool CScanPipeline::HighResLineArt(const SSScanStruct& s) const {
    SH_ScannerCaps caps{};
    if (!ReadCaps(m_Hw, caps))
        return false;
    return s.request.imageType == SS_IMAGE_LINEART &&
           s.request.resolution > 2 * int32_t(caps.wXRes[0]);
}

SH_ScanRequest CScanPipeline::HardwareRecord(bool forScan) const {
    SH_ScanRequest rec = m_Current.request;
    // Every stage addresses lines one padded stride apart.
    rec.padLines = 1;
    if (rec.imageType == SS_IMAGE_HALFTONE || (forScan && HighResLineArt(m_Current)))
        rec.imageType = SS_IMAGE_GRAY;
    // DeScreen filters at 300 or 600 dpi and leaves the rest to the final
    // scaler's averaging.
    if (forScan && m_Current.filter == SS_FILTER_DESCREEN) {
        if (rec.resolution <= 300)
            rec.resolution = 300;
        else if (rec.resolution <= 600)
            rec.resolution = 600;
    }
    return rec;
}

void CScanPipeline::CalibrateBeforeScan() {
    SH_ScannerCaps caps{};
    if (!ReadCaps(m_Hw, caps) || !m_Hw.CanScanner(kCanCalibEveryScan))
        return;
    const int16_t mode = static_cast<int16_t>(m_Current.request.reserved33);
    if (m_Hw.IsScannerHot() && mode != 0 && mode != 1)
        return;
    if (m_Hw.CalibSmart(caps.wCalibParam, 0) != 0)
        return;
    const int32_t bkMax = m_Hw.ReadSettingInt("BkCalibMax", 0);
    const int16_t source = m_Current.request.paperSource;
    if (m_Hw.CanScanner(kCanFilm)) {
        Calibrate2(source, 1);
        return;
    }
    const uint32_t done = static_cast<uint32_t>(m_Hw.ReadSettingInt("BlackCalib", 0));
    const uint32_t limit = static_cast<uint32_t>(int32_t(static_cast<int16_t>(bkMax)));
    Calibrate2(source, done < limit ? 1 : 0);
}

int CScanPipeline::BuildRaw(const uint8_t* info, int32_t hardwareStride) {
    BITMAPINFOHEADER bi;
    std::memcpy(&bi, info, sizeof bi);
    m_RawDib = CDib();
    if (!CDib::IsKnownDepth(bi.biBitCount) || bi.biWidth <= 0 || bi.biHeight <= 0 ||
        !m_RawDib.NewBmp(&bi) ||
        (hardwareStride >= 0 && hardwareStride != m_RawDib.GetLineByte())) {
        m_nErrCode = kErrFormat;
        return 0;
    }
    return 1;
}

bool CScanPipeline::TakeDescription(const SSScanStruct* s, uint8_t* info, int32_t* stride) {
    if (s == nullptr) {
        m_nErrCode = kErrFormat;
        return false;
    }
    m_bScanning = false;
    m_Current = *s;
    ApplySafetyRules(m_Current);
    if (!Scannable(m_Current)) {
        PutEmptyInfo(info, stride);
        return false;
    }
    return true;
}

int32_t CScanPipeline::CalcScanInfo(const SSScanStruct* s, uint8_t* info, int32_t* stride) {
    if (!TakeDescription(s, info, stride))
        return 0;
    const SH_ScanRequest rec = HardwareRecord(false);
    uint8_t raw[SH_SCAN_INFO_SIZE] = {};
    int32_t rawStride = 0;
    if (!m_Hw.CalcScanInfo(&rec, raw, &rawStride)) {
        PutEmptyInfo(info, stride);
        // No scan ran: the hardware's record of the last scan is not this
        // failure's cause.
        HardwareFailed(false);
        return 0;
    }
    if (!BuildRaw(raw, rawStride))
        return 0;
    if (!SetupChain()) {
        PutEmptyInfo(info, stride);
        return 0;
    }
    PutInfo(info, m_FinalDib);
    if (stride != nullptr)
        *stride = m_FinalDib.GetInfoHeader() ? m_FinalDib.GetLineByte() : 0;
    return 1;
}

int32_t CScanPipeline::RealScanInit(const SSScanStruct* s, uint8_t* info, int32_t* stride,
                                    int32_t* lineOrder, int32_t park) {
    m_bFastPreview = 0;
    return SetUpScan(s, info, stride, lineOrder, park, false);
}

int32_t CScanPipeline::SetUpScan(const SSScanStruct* s, uint8_t* info, int32_t* stride,
                                 int32_t* lineOrder, int32_t park, bool fastPreview) {
    if (!TakeDescription(s, info, stride))
        return 0;
    const SH_ScanRequest rec = HardwareRecord(true);
    CalibrateBeforeScan();
    uint8_t raw[SH_SCAN_INFO_SIZE] = {};
    int32_t rawStride = 0;
    // Set (or cleared) for every scan from its own description: a linear
    // measurement scan leaves the next user scan in the model's encoding.
    m_Hw.SetLinearOutput(m_Current.linearOutput != 0 ? 1 : 0);
    const int32_t started = fastPreview
                                ? m_Hw.PreviewInit(&rec, raw, &rawStride, &m_nLineOrder)
                                : m_Hw.RealScanInit(&rec, raw, &rawStride, &m_nLineOrder, park);
    if (!started) {
        PutEmptyInfo(info, stride);
        if (lineOrder != nullptr)
            *lineOrder = m_nLineOrder;
        HardwareFailed();
        return 0;
    }
    if (!BuildRaw(raw, rawStride) || !SetupChain()) {
        // The chip is running a scan nobody will read: stop it.
        m_Hw.ScanEnd();
        PutEmptyInfo(info, stride);
        return 0;
    }
    PutInfo(info, m_FinalDib);
    if (stride != nullptr)
        *stride = m_FinalDib.GetInfoHeader() ? m_FinalDib.GetLineByte() : 0;
    if (lineOrder != nullptr)
        *lineOrder = m_nLineOrder;
    ResetScanState();
    return 1;
}

int CScanPipeline::SetupChain() {
    SSScanStruct& s = m_Current;
    const int16_t type = s.request.imageType;
    const int16_t res = s.request.resolution;
    const int16_t channel = s.request.imageChannel;
    SH_ScannerCaps caps{};
    const bool haveCaps = ReadCaps(m_Hw, caps);
    m_bCanSwBlack = m_Hw.CanScanner(kCanSwCalibBlack) != 0;
    // The correction ends in the model's output curve: not for a linear
    // image.
    m_bCanRGB = m_Hw.CanScanner(kCanRGBCorrect) != 0 && s.linearOutput == 0;
    m_bEighth = type == SS_IMAGE_HALFTONE || HighResLineArt(s);

    const bool rawOneBit = m_RawDib.GetInfoHeader() && m_RawDib.GetNBit() == 1;
    if (type == SS_IMAGE_LINEART && !rawOneBit)
        m_FirstScaler.Reset(&m_RawDib, &m_FirstDib, res, imgtk::CScaling::kEnlargeOnly, 0);
    else if (s.filter == SS_FILTER_DESCREEN)
        m_FirstScaler.Reset(&m_RawDib, &m_FirstDib, 0, imgtk::CScaling::kEnlargeOnly, 0);
    else
        m_FirstScaler.Reset(&m_RawDib, &m_FirstDib, res, imgtk::CScaling::kReduceOnly, 0);
    const bool firstOneBit = m_FirstDib.GetInfoHeader() && m_FirstDib.GetNBit() == 1;

    m_ToneChannels.clear();
    m_bSpatialActive = false;
    if (type == SS_IMAGE_LINEART) {
        if (!firstOneBit)
            m_LineArt.Reset4Gray1(&m_FirstDib, &m_OutDib, channel, s.request.threshold);
        else
            m_OutDib = m_FirstDib;
    } else {
        int16_t whites[4] = {};
        int16_t black = 0;
        int16_t windowRight = 0;
        if (haveCaps) {
            black = static_cast<int16_t>(caps.wReserved281);
            whites[0] = static_cast<int16_t>(caps.wVGATarget);
            whites[1] = static_cast<int16_t>(caps.wRedTarget);
            whites[2] = static_cast<int16_t>(caps.wGreenTarget);
            whites[3] = static_cast<int16_t>(caps.wBlueTarget);
            windowRight = static_cast<int16_t>(caps.wWindowRight[0]);
        }
        // The black reference of the encoding this scan's lines come in.
        m_bLinearBlack = s.linearOutput != 0;
        imgtk::CPixelCalibrate& pixelCal = BlackReference(m_bLinearBlack);
        pixelCal.SetRefBW(black, whites);
        uint16_t dpiX = 0;
        m_FirstDib.GetDPI(&dpiX, nullptr);
        const int16_t column = static_cast<int16_t>(
            static_cast<int32_t>(static_cast<int16_t>(dpiX) * double(s.request.left) + 0.5));
        pixelCal.Reset(&m_FirstDib, std::min(column, windowRight), channel, m_bCanSwBlack ? 1 : 0);

        if (type == SS_IMAGE_RGB)
            m_ToneChannels = {1, 2, 3};
        else
            m_ToneChannels = {std::clamp<int16_t>(channel, 0, 3)};
        for (int16_t i : m_ToneChannels) {
            imgtk::CToneFilter::CalcDefault(m_Tone[i].GetTable());
            m_Tone[i].Reset(&m_FirstDib);
        }
        if (m_bCanRGB && s.rgbCorrectOff == 0)
            m_RGBCorrect.Reset(&m_FirstDib);
        for (int16_t i : m_ToneChannels) {
            if (s.invert)
                imgtk::CToneFilter::CalcInvert(m_Tone[i].GetTable());
            if (s.toneAdjust) {
                m_Gamma[i].SetToneAdjust(s.brightness[i], s.contrast[i], s.highlight[i], s.gamma[i],
                                         s.shadow[i]);
                m_Tone[i].Append(m_Gamma[i]);
            }
            if (s.histoEqualization) {
                m_Histo[i].HistoEqualization();
                m_Tone[i].Append(m_Histo[i]);
            }
        }

        m_Spatial.SetMask(s.filter);
        m_bSpatialActive = m_Spatial.Reset(&m_FirstDib) && m_Spatial.GetMaskID() != 0;
        if (type == SS_IMAGE_HALFTONE) {
            if (s.halftonePattern == imgtk::CHalftone::GetUserdefID() && m_nUserSide > 0)
                m_Halftone.SetPattern(m_UserPattern.data(), m_nUserSide);
            else if (s.halftonePattern == imgtk::CHalftone::GetUserdefID())
                m_Halftone.SetPattern(int16_t(0));
            else
                m_Halftone.SetPattern(s.halftonePattern);
            m_Halftone.Reset(&m_FirstDib, &m_OutDib);
        } else {
            m_OutDib = m_FirstDib;
        }
    }

    uint8_t edge = kEdgeThresholdNoModel;
    const char* key = m_Hw.GetInitKey();
    if (key != nullptr && *key != '\0')
        edge =
            static_cast<uint8_t>(m_Hw.ReadSettingInt("AutoEdgeBlack", 30) + kEdgeThresholdOffset);
    if (s.removeDarkEdge)
        m_FillArea.Reset(&m_OutDib, kEdgeRun, kEdgeFillLines, edge);
    s.reserved129 = 0;
    s.reserved133 = 0;

    m_Rotate.Reset(&m_OutDib, &m_RotDib, 0.0);
    m_FinalScaler.Reset(&m_RotDib, &m_FinalDib, res, imgtk::CScaling::kExact,
                        s.filter == SS_FILTER_DESCREEN ? 1 : 0);
    m_bFusedRGB = type == SS_IMAGE_RGB && m_FirstDib.GetInfoHeader() &&
                  m_FirstDib.GetNBit() == 24 && m_FinalDib.GetInfoHeader() &&
                  m_FinalDib.GetNBit() == 24;
    // A raw image of a pixel or so can scale to nothing (a sliver scanned
    // at a higher resolution and reduced): there is no image to deliver.
    const BITMAPINFOHEADER* out = m_FinalDib.GetInfoHeader();
    if (out == nullptr || out->biWidth <= 0 || out->biHeight == 0) {
        m_nErrCode = kErrFormat;
        return 0;
    }
    return 1;
}

void CScanPipeline::ResetScanState() {
    m_bScanning = true;
    m_bHardwareDone = false;
    m_bFlushed = false;
    m_nFillHeld = 0;
    m_nPending = 0;
    m_nPendingHead = 0;
    m_nLastRequest = 0;
}

// --- block processing --------------------------------------------------------------

// Most lines a scaler can make of k source lines anywhere in the image:
// a reduction never more than k; an enlargement k times its ratio, plus
// the lines it may owe from before the block and after the image's last
// source line.
static int64_t MostLinesOut(const imgtk::CDib& src, const imgtk::CDib& dst, int64_t k) {
    const int64_t h = src.GetHeight();
    const int64_t hd = dst.GetHeight();
    if (k <= 0 || h <= 0 || hd <= h)
        return std::max<int64_t>(k, 0);
    return (k + 1) * hd / h + 2;
}

bool CScanPipeline::BlockFits(int32_t m, int32_t n) const {
    const int64_t room = int64_t(n) * m_FinalDib.GetLineByte();
    const int64_t first = MostLinesOut(m_RawDib, m_FirstDib, m);
    const int64_t held = m_Current.removeDarkEdge ? kEdgeFillLines : 0;
    const int64_t out = MostLinesOut(m_RotDib, m_FinalDib, first + held);
    return int64_t(m) * m_RawDib.GetLineByte() <= room &&
           first * m_FirstDib.GetLineByte() <= room &&
           (first + held) * m_OutDib.GetLineByte() <= room && out <= n;
}

int32_t CScanPipeline::RawLinesFor(int32_t n) const {
    int32_t k = std::min(m_FirstScaler.CalcSrcBNLine(n), m_FinalScaler.CalcSrcBNLine(n));
    if (m_bEighth)
        k /= kBitsPerByte;
    int32_t m = m_FirstScaler.CalcSrcBNLine(k);
    const int32_t r = m_Rotate.CalcSrcBNLine(m);
    if (r < m)
        m -= r;
    m = std::clamp(m, 0, kMaxHardwareLines);
    // The scalers' own counts assume a block starts where the last one
    // ended; an enlarging scaler can owe a line from before the block. The
    // largest block whose every stage provably fits the caller's buffer:
    if (m > 0 && !BlockFits(m, n)) {
        int32_t lo = 0, hi = m;
        while (lo < hi) {
            const int32_t mid = lo + (hi - lo + 1) / 2;
            if (BlockFits(mid, n))
                lo = mid;
            else
                hi = mid - 1;
        }
        m = lo;
    }
    return m;
}

int32_t CScanPipeline::FirstStage(uint8_t* buf, int32_t got) {
    const SSScanStruct& s = m_Current;
    const int16_t type = s.request.imageType;
    const int32_t lines = m_FirstScaler.Convert(nullptr, buf, got, 1);
    if (type != SS_IMAGE_LINEART && s.pixelCalibration && m_bCanSwBlack)
        BlackReference(m_bLinearBlack).Convert(buf, lines);
    if (type == SS_IMAGE_RGB && m_bCanRGB && s.rgbCorrectOff == 0)
        m_RGBCorrect.Apply(buf, lines);
    if (m_bFusedRGB) {
        ToneAndOrderRGB(buf, lines);
        return lines;
    }
    for (int16_t i : m_ToneChannels)
        m_Tone[i].Convert(buf, lines);
    return lines;
}

void CScanPipeline::ToneAndOrderRGB(uint8_t* buf, int32_t lines) {
    // The three channel tables and, for scan order, the exchange of red and
    // blue in one pass. Every stage after the tone tables treats the three
    // bytes of a pixel alike (spatial filter, dark-edge fill, rotator, final
    // scaler), so exchanging them here gives the bytes exchanging them at
    // the end would.
    const uint8_t* red = m_Tone[1].GetTable();
    const uint8_t* green = m_Tone[2].GetTable();
    const uint8_t* blue = m_Tone[3].GetTable();
    const bool exchange = m_Current.outputOrder == 0;
    const int32_t stride = m_FirstDib.GetLineByte();
    const int32_t width = m_FirstDib.GetWidth();
    for (int32_t l = 0; l < lines; ++l) {
        uint8_t* px = buf + size_t(l) * size_t(stride);
        if (exchange) {
            for (int32_t x = 0; x < width; ++x, px += 3) {
                const uint8_t b = px[0];
                px[0] = red[px[2]];
                px[1] = green[px[1]];
                px[2] = blue[b];
            }
        } else {
            for (int32_t x = 0; x < width; ++x, px += 3) {
                px[0] = blue[px[0]];
                px[1] = green[px[1]];
                px[2] = red[px[2]];
            }
        }
    }
}

int32_t CScanPipeline::SecondStage(uint8_t* buf, int32_t lines) {
    if (m_Current.request.imageType != SS_IMAGE_LINEART && m_bSpatialActive) {
        // The filter holds each block's last line back for the next block
        // (its lower neighbour is still to come), so the block shrinks by
        // one line here and the image's last line comes with the flush.
        m_Spatial.Convert(buf, lines);
        lines = m_Spatial.GetLinesOut();
    }
    return OutputStage(buf, lines, false);
}

int32_t CScanPipeline::FlushStage(uint8_t* buf) {
    int32_t lines = 0;
    if (m_Current.request.imageType != SS_IMAGE_LINEART && m_bSpatialActive) {
        m_Spatial.Convert(buf, 0);
        lines = m_Spatial.GetLinesOut();
    }
    return OutputStage(buf, lines, true);
}

int32_t CScanPipeline::FillStage(uint8_t* buf, int32_t lines, bool last) {
    // A dark pixel whitens its column in the lines just above it, but only
    // inside the block the filler is given. The last lines of each block
    // therefore wait, unfilled, for the next block and are filled again in
    // front of it, so every line gets its whole reach whatever the cut.
    const int32_t stride = m_OutDib.GetLineByte();
    const int32_t held = m_nFillHeld;
    if (held > 0) {
        std::memmove(buf + size_t(held) * size_t(stride), buf, size_t(lines) * size_t(stride));
        std::memcpy(buf, m_FillHeld.data(), size_t(held) * size_t(stride));
    }
    const int32_t total = held + lines;
    const int32_t keep = last ? 0 : std::min<int32_t>(kEdgeFillLines, total);
    if (keep > 0) {
        m_FillHeld.resize(size_t(kEdgeFillLines) * size_t(stride));
        std::memcpy(m_FillHeld.data(), buf + size_t(total - keep) * size_t(stride),
                    size_t(keep) * size_t(stride));
    }
    m_nFillHeld = keep;
    if (total > 0)
        m_FillArea.FillDarkEdge(buf, total);
    return total - keep;
}

int32_t CScanPipeline::OutputStage(uint8_t* buf, int32_t lines, bool last) {
    const SSScanStruct& s = m_Current;
    const int16_t type = s.request.imageType;
    if (lines > 0 && type == SS_IMAGE_HALFTONE)
        m_Halftone.Convert(buf, lines);
    if (lines > 0 && type == SS_IMAGE_LINEART) {
        if (!(m_FirstDib.GetInfoHeader() && m_FirstDib.GetNBit() == 1))
            m_LineArt.Convert(buf, lines);
        if (s.invert)
            imgtk::CImgFunc::Invert(buf, lines * m_OutDib.GetLineByte());
    }
    if (s.removeDarkEdge)
        lines = FillStage(buf, lines, last);
    if (lines <= 0)
        return 0;
    const int32_t rotated = m_Rotate.Rotate(buf, lines);
    const int32_t out = rotated > 0 ? m_FinalScaler.Convert(nullptr, buf, rotated, 1) : 0;
    FinishOrder(buf, out);
    return out;
}

void CScanPipeline::FinishOrder(uint8_t* buf, int32_t out) {
    if (out <= 0)
        return;
    const int32_t stride = m_FinalDib.GetLineByte();
    const int32_t width = m_FinalDib.GetWidth();
    // The filters leave a line's padding as the buffer held it; finished
    // lines carry zeros there, so the same scan gives the same bytes.
    const int32_t data = m_FinalDib.GetWByte();
    if (data < stride)
        for (int32_t l = 0; l < out; ++l)
            std::memset(buf + size_t(l) * size_t(stride) + size_t(data), 0, size_t(stride - data));
    // Inside the chain colour pixels are blue byte first, as in a bitmap
    // file; scan order hands them out red first.
    const bool rgb = m_Current.request.imageType == SS_IMAGE_RGB && m_FinalDib.GetNBit() == 24;
    if (m_Current.outputOrder == 0 && rgb && !m_bFusedRGB)
        imgtk::CRotate::RBFlip(buf, out, stride, width);
    // Lines finished in the scratch block reach the caller in pieces; each
    // piece is flipped as the caller gets it.
    if (m_bDirect && RowsFlipped())
        imgtk::CRotate::VFlip(buf, out, stride);
}

bool CScanPipeline::RowsFlipped() const {
    // Scan order wants the top line first, bitmap order each block bottom
    // line first; the hardware's line order says which it delivers.
    return m_Current.outputOrder == 0 ? m_nLineOrder == 0 : m_nLineOrder != 0;
}

int32_t CScanPipeline::ProcessBlock(uint8_t* buf, int32_t nLines, bool* hardwareDone) {
    const int32_t m = RawLinesFor(nLines);
    m_nLastRequest = m;
    const int32_t got = m_bFastPreview ? m_Hw.PreviewScan(buf, static_cast<int16_t>(m))
                                       : m_Hw.Scan(buf, static_cast<int16_t>(m));
    if (got <= 0) {
        // The hardware's read failed before the image was complete (not
        // the end of the image): a failed hardware step, with its cause.
        if (m_Hw.ScanFailure() != SH_SCAN_OK)
            HardwareFailed();
        *hardwareDone = true;
        return 0;
    }
    const int32_t lines = FirstStage(buf, std::min(got, m));
    return SecondStage(buf, lines);
}

uint8_t* CScanPipeline::Scratch(int32_t lines) {
    const size_t stride = size_t(std::max({m_FinalDib.GetLineByte(), m_OutDib.GetLineByte(),
                                           m_FirstDib.GetLineByte(), m_RawDib.GetLineByte()}));
    const size_t bytes = size_t(lines) * stride;
    if (m_Scratch.size() < bytes)
        m_Scratch.assign(bytes, 0);
    return m_Scratch.data();
}

int32_t CScanPipeline::GivePending(uint8_t* buf, int32_t nLines) {
    const size_t stride = size_t(m_FinalDib.GetLineByte());
    const int32_t give = std::min(nLines, m_nPending);
    std::memcpy(buf, m_Scratch.data() + size_t(m_nPendingHead) * stride, size_t(give) * stride);
    if (RowsFlipped())
        imgtk::CRotate::VFlip(buf, give, static_cast<int32_t>(stride));
    m_nPendingHead += give;
    m_nPending -= give;
    return give;
}

int32_t CScanPipeline::Scan(uint8_t* buf, int32_t nLines) {
    if (buf == nullptr || nLines <= 0 || !m_bScanning || !m_FinalDib.GetInfoHeader())
        return 0;
    if (m_nPending > 0)
        return GivePending(buf, nLines);
    if (!m_bHardwareDone) {
        if (RawLinesFor(nLines) >= 1) {
            // A block may end inside a scaler's reach and yield nothing
            // yet; that is not the end of the image, so fetch on until
            // lines come out.
            m_bDirect = true;
            while (!m_bHardwareDone) {
                const int32_t out = ProcessBlock(buf, nLines, &m_bHardwareDone);
                if (out > 0)
                    return out;
            }
        } else {
            // The caller's buffer cannot take one raw line through the
            // chain: a scratch block of a few lines does the work and its
            // finished lines are handed out over the next calls.
            int32_t lines = std::max<int32_t>(2 * nLines, 2);
            while (lines < kMaxScratchLines && RawLinesFor(lines) < 1)
                lines *= 2;
            if (RawLinesFor(lines) < 1)
                return 0;
            uint8_t* scratch = Scratch(lines);
            m_bDirect = false;
            while (!m_bHardwareDone) {
                const int32_t out = ProcessBlock(scratch, lines, &m_bHardwareDone);
                if (out > 0) {
                    m_nPending = out;
                    m_nPendingHead = 0;
                    return GivePending(buf, nLines);
                }
            }
        }
    }
    if (!m_bFlushed) {
        // Lines the filters still hold for a neighbour that never comes:
        // a few lines, finished in the scratch block.
        m_bFlushed = true;
        m_bDirect = false;
        const int32_t held = 1 + (m_Current.removeDarkEdge ? kEdgeFillLines : 0);
        const int64_t most = MostLinesOut(m_RotDib, m_FinalDib, held);
        const int32_t lines = static_cast<int32_t>(std::max<int64_t>(held, most));
        m_nPending = FlushStage(Scratch(lines));
        m_nPendingHead = 0;
        if (m_nPending > 0)
            return GivePending(buf, nLines);
    }
    return 0;
}

void CScanPipeline::HardwareFailed(bool scanned) {
    m_nErrCode = kErrHardware;
    m_nScanFailure = scanned ? m_Hw.ScanFailure() : 0;
    const char* text = scanned ? m_Hw.ScanFailureText() : nullptr;
    m_scanFailText = text ? text : "";
}

int32_t CScanPipeline::ScanEnd() {
    m_bScanning = false;
    m_nPending = 0;
    const int32_t r = m_Hw.ScanEnd();
    if (!r)
        HardwareFailed();
    return r;
}

int32_t CScanPipeline::SetImageOutDepth(int32_t depth) {
    if (depth == 1)
        return 0;
    return m_Hw.SetImageOutDepth(depth);
}

} // namespace pipeline
