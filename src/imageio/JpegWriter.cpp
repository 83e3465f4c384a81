/*
 * Passes rows straight to JpegEncoder, whose sink hands the compressed bytes back to Put, so write
 * errors are recorded in this writer.
 */
#include "imageio/JpegWriter.h"

#include "imageio/IccProfile.h"
#include "imageio/JpegEncoder.h"

namespace imageio {

JpegWriter::JpegWriter(FILE* out, const ImageLayout& spec, int quality)
    : ImageWriter(out, spec),
      m_jpeg(std::make_unique<JpegEncoder>(
          spec, quality > 0 ? quality : kDefaultJpegQuality,
          [this](const uint8_t* data, size_t size) { return Put(data, size); })) {}

// Defined here because unique_ptr needs the complete JpegEncoder, which the header only declares.
JpegWriter::~JpegWriter() = default;

bool JpegWriter::Start() {
    const std::vector<uint8_t>& icc = IccProfileFor(m_spec);
    if (icc.empty())
        return Fail("the colour profile could not be made");
    return m_jpeg->Start(icc);
}

bool JpegWriter::Row(const uint8_t* row) {
    return m_jpeg->Row(row);
}

bool JpegWriter::End() {
    return m_jpeg->Finish();
}

} // namespace imageio
