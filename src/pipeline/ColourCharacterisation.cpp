/*
 * Takes an uncorrected scan of the glass, derives an RGB correction from the chart on it and puts
 * that correction into use. ScanGlass drives the scan session and delivers a bitmap-order image;
 * Characterise reads the chart, fits the curves and colours, and judges the same scan under the
 * old and the new correction. The fitted text kept in m_dat is what lets Install go ahead. The
 * public steps reset the fault and error on entry, so both describe the latest call.
 */
#include "pipeline/ColourCharacterisation.h"

#include "hwapi/ModelSettings.h"
#include "pipeline/RGBCorrect.h"
#include "pipeline/ScanPipeline.h"
#include "platform/TextFile.h"
#include "scankit/Dib.h"
#include "scankit/sh.h"
#include "scankit/ss.h"

#include <algorithm>
#include <cstring>

namespace pipeline {

namespace {

// The correction applied to a copy of a scan, as the pipeline applies it.
ScanImage Corrected(const ScanImage& scan, CRGBCorrect correction) {
    // The correction arrives by value, so Reset and Apply work on a copy and not on the pipeline's
    // own object. If the DIB or Reset fails, or the line lengths differ, the scan comes back
    // uncorrected.
    ScanImage out = scan;
    imgtk::CDib dib;
    const int dpi = static_cast<int>(scan.dpi + 0.5);
    if (!dib.NewPixelBmp(24, scan.height, scan.width, static_cast<uint16_t>(dpi),
                         static_cast<uint16_t>(dpi)) ||
        dib.GetLineByte() != scan.stride || !correction.Reset(&dib))
        return out;
    correction.Apply(out.lines.data(), out.height);
    return out;
}

} // namespace

bool ColourCharacterisation::Fail(Fault fault, std::string what) {
    m_fault = fault;
    m_error = std::move(what);
    return false;
}

bool ColourCharacterisation::ScanGlass(int dpi, int16_t source, ScanImage& out) {
    m_fault = Fault::None;
    m_error.clear();
    SSScanStruct s;
    SS_GetDefaultScanStruct(nullptr, &s);
    s.request.imageType = SS_IMAGE_RGB;
    s.request.resolution = static_cast<int16_t>(dpi);
    s.request.paperSource = source;
    s.request.left = 0.0f;
    s.request.top = 0.0f;
    // What the scanner makes of the chart, before any correction.
    s.rgbCorrectOff = 1;
    s.outputOrder = 0;
    uint8_t info[SH_SCAN_INFO_SIZE] = {};
    int32_t stride = 0, order = 0;
    // Once this succeeds a scan is open, and the paths below have to close it with SS_ScanEnd
    // before returning.
    if (SS_ScanInit(&s, info, &stride, &order) != 1)
        return Fail(Fault::Device, "the scan of the glass could not start");
    imgtk::BITMAPINFOHEADER bi;
    // Copied out because the byte array need not be aligned for the header structure.
    std::memcpy(&bi, info, sizeof bi);
    // The stride test keeps the row copy below inside the block buffer.
    if (bi.biBitCount != 24 || bi.biWidth <= 0 || bi.biHeight <= 0 || stride < bi.biWidth * 3) {
        SS_ScanEnd();
        return Fail(Fault::Device, "the scan of the glass is no colour image");
    }
    // The resolution is taken from the delivered header, not from the dpi argument, since the
    // chart's size in millimetres is worked out from it.
    out.Allocate(bi.biWidth, bi.biHeight, imgtk::CDib::PpmToDpi(bi.biXPelsPerMeter));
    constexpr int16_t kBlock = 64;
    std::vector<uint8_t> buf(size_t(kBlock) * size_t(stride));
    int32_t rows = 0;
    // An empty, failed or oversized block ends the loop with rows short of the height, which is
    // reported after the scan is closed. With 100 rows, blocks of 64 and 36 complete the image; a
    // second block of 64 would overrun it and is not copied.
    while (rows < out.height) {
        const int32_t n = SS_Scan(buf.data(), kBlock);
        if (n <= 0 || rows + n > out.height)
            break;
        for (int32_t l = 0; l < n; ++l) {
            const uint8_t* src = buf.data() + size_t(l) * size_t(stride);
            uint8_t* dst = out.Row(rows + l);
            // Red first from the pipeline; bitmap order here.
            for (int32_t x = 0; x < out.width; ++x) {
                dst[3 * x] = src[3 * x + 2];
                dst[3 * x + 1] = src[3 * x + 1];
                dst[3 * x + 2] = src[3 * x];
            }
        }
        rows += n;
    }
    // Ends the scan before the row count is judged, so a short scan is closed too.
    const bool ended = SS_ScanEnd() == 1;
    if (rows != out.height || !ended)
        return Fail(Fault::Device, "the scan of the glass ended early");
    return true;
}

bool ColourCharacterisation::Characterise(const ScanImage& scan, const ColourReference& reference) {
    m_fault = Fault::None;
    m_error.clear();
    // Emptied first, so a chart that is not found or a fit that fails leaves Install nothing to
    // write.
    m_dat.clear();
    ChartReader reader;
    std::vector<PatchReading> readings;
    if (!reader.Locate(scan, reference) || !reader.Measure(scan, readings))
        return Fail(Fault::Chart, reader.Error());

    CScanPipeline& pipeline = CScanPipeline::Instance();
    CRGBCorrect fresh;
    // Gives the new correction the pipeline's output curve before the fit, because encode below
    // calls fresh.Encode. The lambda holds a reference, so fresh must stay alive while Fit runs.
    pipeline.MakeOutputCurve(fresh);
    const bool srgbCodes = pipeline.ImagesAreSrgb();
    const ColourFit::Curve decode = [srgbCodes](double v) {
        return srgbCodes ? srgb::Decode(v) : std::clamp(v, 0.0, 1.0);
    };
    const ColourFit::Curve encode = [&fresh](double y) { return fresh.Encode(y); };
    if (!m_fit.Fit(readings, reference.Patches(), decode, encode))
        return Fail(Fault::Chart, m_fit.Error());
    m_dat = m_fit.DatText("");
    // Loading the generated text back proves that it parses, and makes the "after" figures come
    // from the values as the file states them.
    if (!fresh.LoadText(m_dat.data(), m_dat.size()))
        return Fail(Fault::Chart, "the fit gave a correction the pipeline cannot hold");

    // Before: the scan as it came out until now.
    std::vector<PatchReading> before = readings;
    // With the model's correction off, the plain readings already show how scans came out.
    // Otherwise the corrected copy is read at the place already located, as correcting leaves the
    // geometry alone.
    if (pipeline.CanRGBCorrect() && !reader.Measure(Corrected(scan, pipeline.RGBCorrect()), before))
        return Fail(Fault::Chart, reader.Error());
    m_before = ColourFit::Judge(before, reference.Patches());
    std::vector<PatchReading> after;
    if (!reader.Measure(Corrected(scan, fresh), after))
        return Fail(Fault::Chart, reader.Error());
    m_after = ColourFit::Judge(after, reference.Patches());
    return true;
}

bool ColourCharacterisation::Install(const std::string& note) {
    m_fault = Fault::None;
    m_error.clear();
    if (m_dat.empty())
        return Fail(Fault::Chart, "there is no correction to install");
    // Model key and settings file are looked up now, so the correction goes to the scanner
    // connected at this moment, which must still be the one that was characterised.
    const char* key = SH_GetInitKey();
    const char* ini = SH_GetInitFname();
    const std::string path = CScanPipeline::CorrectionPath(key);
    if (path.empty() || ini == nullptr || *ini == '\0')
        return Fail(Fault::Device, "the connected scanner names no model to keep a correction for");
    // Built again from the fit because m_dat was made with an empty note.
    const std::string text = m_fit.DatText(note);
    // Never through a link: the state directory may be shared with the
    // scanner group.
    if (!platform::textfile::ReplaceAtomically(path, text, /*followLink=*/false))
        return Fail(Fault::File, "the correction could not be written to " + path);
    // Switched on after the file is in place, so the setting does not announce a correction that
    // failed to be written.
    hwapi::WriteSettingInt("Scanner Can", "CanRGBCorrect", 1, ini);
    // Success is judged by asking for the capability again, which shows whether the new setting
    // took effect.
    if (!SH_CanScanner(kCanRGBCorrect))
        return Fail(Fault::File, "the correction was written to " + path +
                                     ", but the model's settings could not be changed to use it");
    return true;
}

} // namespace pipeline
