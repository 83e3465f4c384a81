#include "imageio/TiffWriter.h"

#include "imageio/DeflateChoice.h"
#include "imageio/IccProfile.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <tiffio.h>

namespace imageio {

namespace {

// libtiff talks to the caller's FILE through these; closing is the
// caller's business.
tmsize_t ReadProc(thandle_t h, void* buf, tmsize_t size) {
    return static_cast<tmsize_t>(
        std::fread(buf, 1, static_cast<size_t>(size), static_cast<FILE*>(h)));
}
tmsize_t WriteProc(thandle_t h, void* buf, tmsize_t size) {
    return static_cast<tmsize_t>(
        std::fwrite(buf, 1, static_cast<size_t>(size), static_cast<FILE*>(h)));
}
toff_t SeekProc(thandle_t h, toff_t off, int whence) {
    FILE* f = static_cast<FILE*>(h);
    if (fseeko(f, static_cast<off_t>(off), whence) != 0)
        return static_cast<toff_t>(-1);
    return static_cast<toff_t>(ftello(f));
}
int CloseProc(thandle_t) {
    return 0;
}
toff_t SizeProc(thandle_t h) {
    FILE* f = static_cast<FILE*>(h);
    std::fflush(f);
    struct stat st {};
    return fstat(fileno(f), &st) == 0 ? static_cast<toff_t>(st.st_size) : 0;
}
int MapProc(thandle_t, void**, toff_t*) {
    return 0;
}
void UnmapProc(thandle_t, void*, toff_t) {}

// libtiff prints its messages to standard error unless told otherwise; a
// failure reaches the user as the writer's one sentence instead.
int QuietHandler(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

} // namespace

TiffWriter::~TiffWriter() {
    if (m_tif)
        TIFFCleanup(m_tif);
}

bool TiffWriter::Start() {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (!opts)
        return false;
    TIFFOpenOptionsSetErrorHandlerExtR(opts, QuietHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, QuietHandler, nullptr);
    // "m" keeps libtiff from mapping the file; the FILE is write-only.
    m_tif = TIFFClientOpenExt("scan", "wm", static_cast<thandle_t>(m_out), ReadProc, WriteProc,
                              SeekProc, CloseProc, SizeProc, MapProc, UnmapProc, opts);
    TIFFOpenOptionsFree(opts);
    if (!m_tif)
        return false;
    const uint16_t bits = static_cast<uint16_t>(m_spec.bitsPerSample);
    const uint16_t spp = static_cast<uint16_t>(m_spec.channels);
    const size_t rowBytes = m_spec.RowBytes();
    const uint32_t rowsPerStrip =
        static_cast<uint32_t>(std::max<size_t>(1, kTiffStripBytes / std::max<size_t>(1, rowBytes)));
    bool ok = TIFFSetField(m_tif, TIFFTAG_IMAGEWIDTH, m_spec.width) &&
              TIFFSetField(m_tif, TIFFTAG_IMAGELENGTH, m_spec.height) &&
              TIFFSetField(m_tif, TIFFTAG_BITSPERSAMPLE, bits) &&
              TIFFSetField(m_tif, TIFFTAG_SAMPLESPERPIXEL, spp) &&
              TIFFSetField(m_tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(m_tif, TIFFTAG_PHOTOMETRIC,
                           spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK) &&
              TIFFSetField(m_tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
              TIFFSetField(m_tif, TIFFTAG_ROWSPERSTRIP, std::min(rowsPerStrip, m_spec.height)) &&
              TIFFSetField(m_tif, TIFFTAG_SOFTWARE, "scankit");
    if (ok && bits > 1)
        ok = TIFFSetField(m_tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (ok)
        ok = TIFFSetField(m_tif, TIFFTAG_ZIPQUALITY, ChooseDeflate(m_compression, m_spec).level);
    if (ok && HasIccProfile(m_spec)) {
        const std::vector<uint8_t>& icc = IccProfileFor(m_spec);
        ok = !icc.empty() &&
             TIFFSetField(m_tif, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.data());
    }
    if (ok && m_spec.xDpi > 0 && m_spec.yDpi > 0)
        ok = TIFFSetField(m_tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
             TIFFSetField(m_tif, TIFFTAG_XRESOLUTION, static_cast<float>(m_spec.xDpi)) &&
             TIFFSetField(m_tif, TIFFTAG_YRESOLUTION, static_cast<float>(m_spec.yDpi));
    m_line.resize(rowBytes);
    return ok;
}

bool TiffWriter::Row(const uint8_t* row) {
    // The horizontal predictor differences the line in the buffer it is
    // given, so it gets a copy, not the caller's line.
    std::memcpy(m_line.data(), row, m_line.size());
    return TIFFWriteScanline(m_tif, m_line.data(), RowsWritten(), 0) == 1;
}

bool TiffWriter::End() {
    const bool ok = TIFFFlush(m_tif) == 1;
    TIFFCleanup(m_tif);
    m_tif = nullptr;
    return ok;
}

} // namespace imageio
