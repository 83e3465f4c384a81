/*
 * Writes one page as a TIFF into a FILE that the caller opened and keeps. Start opens libtiff on
 * that FILE, sets the tags and, unless the page is bilevel, makes the strip pool. Row gathers rows
 * into strips and passes each full one on; End waits for the strips still in work and has the
 * directory written. A null m_pool marks a bilevel page, whose strips libtiff encodes itself from
 * m_g4. The calls into libtiff stay on the caller's thread, since the pool's workers just predict
 * and deflate.
 */
#include "imageio/TiffWriter.h"

#include "imageio/DeflateChoice.h"
#include "imageio/IccProfile.h"
#include "imageio/RowDeflater.h"
#include "imageio/StripPool.h"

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
    // libtiff wants the new absolute position back, which fseeko does not return, so ftello
    // supplies it; a failed seek gives libtiff's error value, -1.
    if (fseeko(f, static_cast<off_t>(off), whence) != 0)
        return static_cast<toff_t>(-1);
    return static_cast<toff_t>(ftello(f));
}
int CloseProc(thandle_t) {
    return 0;
}
toff_t SizeProc(thandle_t h) {
    FILE* f = static_cast<FILE*>(h);
    // fstat knows nothing of bytes still in the stdio buffer; without the flush the size would
    // come out short.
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
    // Nonzero tells libtiff that the message is dealt with, so its global handler does not print
    // it.
    return 1;
}

// TIFF's horizontal predictor: each sample minus the one a pixel before,
// in the samples' own width (16-bit samples in host order, the file's).
void Predict(uint8_t* rows, size_t count, size_t rowBytes, int channels, int bits) {
    for (size_t r = 0; r < count; ++r) {
        uint8_t* row = rows + r * rowBytes;
        if (bits == 8) {
            // Right to left, so that each subtraction still finds the original value on its left:
            // gray samples 10, 12, 15 become 10, 2, 3. The first pixel has no left neighbour and
            // stays as it is.
            for (size_t i = rowBytes; i-- > size_t(channels);)
                row[i] = static_cast<uint8_t>(row[i] - row[i - size_t(channels)]);
        } else {
            const size_t n = rowBytes / 2;
            for (size_t i = n; i-- > size_t(channels);) {
                uint16_t a, b;
                std::memcpy(&a, row + 2 * i, 2);
                std::memcpy(&b, row + 2 * (i - size_t(channels)), 2);
                // The difference wraps modulo 65536 and the reader's sum wraps back: 5 - 7 is
                // stored as 65534.
                a = static_cast<uint16_t>(a - b);
                std::memcpy(row + 2 * i, &a, 2);
            }
        }
    }
}

} // namespace

TiffWriter::TiffWriter(FILE* out, const ImageLayout& spec, Compression compression, int threads)
    : ImageWriter(out, spec), m_compression(compression), m_threads(threads) {}

TiffWriter::~TiffWriter() {
    m_pool.reset(); // its workers go before the file
    // Still set if Start failed after opening or End did not run. TIFFCleanup frees the handle
    // without calling CloseProc.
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
    const bool g4 = bits == 1;
    const size_t rowBytes = m_spec.RowBytes();
    // As many whole rows as fit in kTiffStripBytes, but at least one and no more than the page
    // has: rows of 7440 bytes give 262144 / 7440 = 35 rows a strip.
    m_rowsPerStrip = static_cast<uint32_t>(std::min<size_t>(
        m_spec.height, std::max<size_t>(1, kTiffStripBytes / std::max<size_t>(1, rowBytes))));
    // Group 4 codes black runs as 1s: such pages say 0 is white.
    const uint16_t photometric = g4         ? PHOTOMETRIC_MINISWHITE
                                 : spp == 3 ? PHOTOMETRIC_RGB
                                            : PHOTOMETRIC_MINISBLACK;
    bool ok = TIFFSetField(m_tif, TIFFTAG_IMAGEWIDTH, m_spec.width) &&
              TIFFSetField(m_tif, TIFFTAG_IMAGELENGTH, m_spec.height) &&
              TIFFSetField(m_tif, TIFFTAG_BITSPERSAMPLE, bits) &&
              TIFFSetField(m_tif, TIFFTAG_SAMPLESPERPIXEL, spp) &&
              TIFFSetField(m_tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(m_tif, TIFFTAG_PHOTOMETRIC, photometric) &&
              TIFFSetField(m_tif, TIFFTAG_COMPRESSION,
                           g4 ? COMPRESSION_CCITTFAX4 : COMPRESSION_ADOBE_DEFLATE) &&
              TIFFSetField(m_tif, TIFFTAG_ROWSPERSTRIP, m_rowsPerStrip) &&
              TIFFSetField(m_tif, TIFFTAG_SOFTWARE, "scankit");
    // This tag belongs to the Deflate codec, so libtiff accepts it only after the compression is
    // set. It just describes the data: raw strips bypass libtiff's own predictor, and Predict does
    // the subtraction.
    if (ok && !g4)
        ok = TIFFSetField(m_tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (ok && HasIccProfile(m_spec)) {
        const std::vector<uint8_t>& icc = IccProfileFor(m_spec);
        ok = !icc.empty() &&
             TIFFSetField(m_tif, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.data());
    }
    if (ok && m_spec.xDpi > 0 && m_spec.yDpi > 0)
        ok = TIFFSetField(m_tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
             TIFFSetField(m_tif, TIFFTAG_XRESOLUTION, static_cast<float>(m_spec.xDpi)) &&
             TIFFSetField(m_tif, TIFFTAG_YRESOLUTION, static_cast<float>(m_spec.yDpi));
    if (!ok)
        return false;
    if (g4)
        return true;
    const DeflateChoice choice = ChooseDeflate(m_compression, m_spec);
    const int channels = m_spec.channels;
    m_pool = std::make_unique<StripPool>(
        m_threads,
        [choice, rowBytes, channels, bits](StripPool::Strip& s) {
            // Works in place, so s.in holds differences afterwards. The row count comes from the
            // size because the last strip may be shorter.
            Predict(s.in.data(), s.in.size() / rowBytes, rowBytes, channels, bits);
            s.ok = DeflateBuffer(s.in.data(), s.in.size(), choice, true, true, {}, s.out);
        },
        [this](StripPool::Strip& s) {
            return s.ok && TIFFWriteRawStrip(m_tif, s.index, s.out.data(),
                                             static_cast<tmsize_t>(s.out.size())) ==
                               static_cast<tmsize_t>(s.out.size());
        });
    return true;
}

bool TiffWriter::Row(const uint8_t* row) {
    const size_t rowBytes = m_spec.RowBytes();
    const bool last = RowsWritten() + 1 == m_spec.height;
    ++m_stripRows;
    // The last row closes its strip however few rows it holds: 100 rows at 35 a strip make strips
    // of 35, 35 and 30.
    const bool full = m_stripRows == m_rowsPerStrip || last;
    if (!m_pool) {
        // Bilevel: 1 = black for Group 4.
        const size_t at = m_g4.size();
        m_g4.resize(at + rowBytes);
        for (size_t i = 0; i < rowBytes; ++i)
            m_g4[at + i] = static_cast<uint8_t>(~row[i]);
        if (!full)
            return true;
        m_stripRows = 0;
        const bool ok = TIFFWriteEncodedStrip(m_tif, m_g4Strip++, m_g4.data(),
                                              static_cast<tmsize_t>(m_g4.size())) >= 0;
        m_g4.clear();
        return ok;
    }
    StripPool::Strip& s = m_pool->Current();
    s.in.insert(s.in.end(), row, row + rowBytes);
    if (!full)
        return true;
    m_stripRows = 0;
    if (!m_pool->Submit(last))
        return false;
    // Submit moved Current on to another slot, which may still hold an earlier strip's rows; Row
    // appends, so the slot has to start empty.
    m_pool->Current().in.clear();
    return true;
}

bool TiffWriter::End() {
    // TIFFCleanup returns nothing, so the flush is made here, where a failure to write the
    // directory can still be reported. After a failed Drain it is skipped.
    const bool ok = (!m_pool || m_pool->Drain()) && TIFFFlush(m_tif) == 1;
    m_pool.reset();
    TIFFCleanup(m_tif);
    // Keeps the destructor from cleaning up a second time.
    m_tif = nullptr;
    return ok;
}

} // namespace imageio
