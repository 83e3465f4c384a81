#include "iq/MeasureImage.h"

#include "platform/File.h"

#include <algorithm>

namespace iq {

bool MeasureImage::Load(const char* path) {
    m_width = m_height = m_stride = 0;
    if (!path)
        return false;
    platform::File file;
    if (!file.Open(path, platform::File::Mode::Read))
        return false;
    imgtk::CDib dib;
    if (!dib.ReadBmp(file) || dib.GetNBit() != 24)
        return false;
    const int32_t w = dib.GetWidth(), h = dib.GetHeight();
    // The reader holds every line of the file; anything less (an image of
    // no lines, or a buffer the stride outgrew) cannot be indexed by row.
    if (w < 1 || h < 1 || !dib.GetImgBuf() || dib.GetImgBlockNline() != h ||
        dib.GetLineByte() < 3 * w)
        return false;
    m_dib = std::move(dib);
    m_width = w;
    m_height = h;
    m_stride = m_dib.GetLineByte();
    return true;
}

LineRange MeasureImage::Block(int32_t firstLine, int32_t nLines) const {
    if (nLines <= 0 || nLines >= m_height)
        nLines = m_height;
    LineRange r;
    r.first = std::max(firstLine, 0);
    r.end = int32_t(std::min<int64_t>(int64_t(firstLine) + nLines, m_height));
    if (r.end < r.first)
        r.end = r.first;
    return r;
}

uint16_t MeasureImage::PixelsPerInchX() const {
    const imgtk::BITMAPINFOHEADER* bi = m_dib.GetInfoHeader();
    if (!bi)
        return 0;
    return imgtk::CDib::PpmToDpi(bi->biXPelsPerMeter);
}

} // namespace iq
