#include "imageio/PngWriter.h"

#include "imageio/DeflateChoice.h"
#include "imageio/IccProfile.h"

#include <cmath>
#include <png.h>

namespace imageio {

namespace {

// libpng reports errors by longjmp to the set-up point, so every function
// that calls into it sets that point first and holds no object with a
// destructor across the calls. Neither its errors nor its warnings are
// printed (its default prints "libpng error: ..." to standard error): a
// failure reaches the user as the writer's one sentence.
void Quiet(png_structp, png_const_charp) {}
[[noreturn]] void Abort(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

} // namespace

PngWriter::~PngWriter() {
    if (m_png)
        png_destroy_write_struct(&m_png, &m_info);
}

bool PngWriter::Start() {
    m_png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, Abort, Quiet);
    if (!m_png)
        return false;
    m_info = png_create_info_struct(m_png);
    if (!m_info)
        return false;
    if (setjmp(png_jmpbuf(m_png)))
        return false;
    png_init_io(m_png, m_out);
    const DeflateChoice deflate = ChooseDeflate(m_compression, m_spec);
    png_set_compression_level(m_png, deflate.level);
    png_set_compression_strategy(m_png, deflate.strategy);
    png_set_filter(m_png, PNG_FILTER_TYPE_BASE,
                   deflate.adaptiveFilter ? PNG_ALL_FILTERS : PNG_FILTER_UP);
    png_set_IHDR(m_png, m_info, m_spec.width, m_spec.height, m_spec.bitsPerSample,
                 m_spec.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (m_spec.xDpi > 0 && m_spec.yDpi > 0)
        png_set_pHYs(m_png, m_info, static_cast<png_uint_32>(std::lround(m_spec.xDpi / 0.0254)),
                     static_cast<png_uint_32>(std::lround(m_spec.yDpi / 0.0254)),
                     PNG_RESOLUTION_METER);
    if (m_spec.bitsPerSample == 16 && m_spec.significantBits > 0 && m_spec.significantBits < 16) {
        png_color_8 bits{};
        const auto b = static_cast<png_byte>(m_spec.significantBits);
        bits.red = bits.green = bits.blue = bits.gray = b;
        png_set_sBIT(m_png, m_info, &bits);
    }
    if (HasIccProfile(m_spec)) {
        if (!m_spec.linear) {
            png_set_sRGB_gAMA_and_cHRM(m_png, m_info, PNG_sRGB_INTENT_PERCEPTUAL);
        } else {
            const std::vector<uint8_t>& icc = IccProfileFor(m_spec);
            if (icc.empty())
                return Fail("the colour profile could not be made");
            png_set_iCCP(m_png, m_info, m_spec.channels == 3 ? "Linear RGB" : "Linear gray",
                         PNG_COMPRESSION_TYPE_BASE, icc.data(),
                         static_cast<png_uint_32>(icc.size()));
        }
    }
    png_write_info(m_png, m_info);
    // PNG words are big-endian; the writers' input is host order.
    if (m_spec.bitsPerSample == 16) {
        const uint16_t probe = 1;
        if (*reinterpret_cast<const uint8_t*>(&probe) == 1)
            png_set_swap(m_png);
    }
    return true;
}

bool PngWriter::Row(const uint8_t* row) {
    if (setjmp(png_jmpbuf(m_png)))
        return false;
    png_write_row(m_png, row);
    return true;
}

bool PngWriter::End() {
    if (setjmp(png_jmpbuf(m_png)))
        return false;
    png_write_end(m_png, nullptr);
    return true;
}

} // namespace imageio
