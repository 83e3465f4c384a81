#include "imageio/PngWriter.h"

#include "imageio/IccProfile.h"
#include "imageio/RowDeflater.h"

#include <cmath>
#include <cstring>
#include <zlib.h>

namespace imageio {

namespace {

void Append32(std::vector<uint8_t>& v, uint32_t x) {
    for (int shift = 24; shift >= 0; shift -= 8)
        v.push_back(static_cast<uint8_t>(x >> shift));
}

} // namespace

PngWriter::PngWriter(FILE* out, const ImageLayout& spec, Compression compression, int threads)
    : ImageWriter(out, spec), m_compression(compression), m_threads(threads) {}

PngWriter::~PngWriter() = default;

bool PngWriter::Chunk(const char* type, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> head;
    Append32(head, static_cast<uint32_t>(data.size()));
    head.insert(head.end(), type, type + 4);
    uLong crc = crc32(0, head.data() + 4, 4);
    // (crc32 of a null buffer is its initial value, not a no-op.)
    if (!data.empty())
        crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    std::vector<uint8_t> tail;
    Append32(tail, static_cast<uint32_t>(crc));
    return Put(head.data(), head.size()) && Put(data.data(), data.size()) &&
           Put(tail.data(), tail.size());
}

bool PngWriter::Start() {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!Put(kSignature, sizeof kSignature))
        return false;
    std::vector<uint8_t> ihdr;
    Append32(ihdr, m_spec.width);
    Append32(ihdr, m_spec.height);
    ihdr.push_back(static_cast<uint8_t>(m_spec.bitsPerSample));
    ihdr.push_back(m_spec.channels == 3 ? 2 : 0); // colour type: RGB or gray
    ihdr.insert(ihdr.end(), {0, 0, 0});           // deflate, adaptive filters, no interlace
    if (!Chunk("IHDR", ihdr))
        return false;
    if (m_spec.bitsPerSample == 16 && m_spec.significantBits > 0 && m_spec.significantBits < 16)
        if (!Chunk("sBIT", std::vector<uint8_t>(size_t(m_spec.channels),
                                                static_cast<uint8_t>(m_spec.significantBits))))
            return false;
    if (HasIccProfile(m_spec)) {
        if (!m_spec.linear) {
            // Perceptual intent; gAMA and cHRM repeat sRGB's own gamma and
            // primaries, for readers that ignore the sRGB chunk.
            std::vector<uint8_t> gama;
            Append32(gama, 45455);
            if (!Chunk("sRGB", {0}) || !Chunk("gAMA", gama))
                return false;
            if (m_spec.channels == 3) {
                std::vector<uint8_t> chrm;
                for (uint32_t v : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u})
                    Append32(chrm, v);
                if (!Chunk("cHRM", chrm))
                    return false;
            }
        } else {
            const std::vector<uint8_t>& icc = IccProfileFor(m_spec);
            if (icc.empty())
                return Fail("the colour profile could not be made");
            // The profile's name, its terminating zero and the method byte
            // (0, deflate), then the compressed profile. (Built in one
            // buffer of its final size: g++ 12 at -O3 misreads a growing
            // vector of a short name here as an overflow.)
            const std::string name = m_spec.channels == 3 ? "Linear RGB" : "Linear gray";
            uLongf size = compressBound(static_cast<uLong>(icc.size()));
            std::vector<uint8_t> iccp(name.size() + 2 + size, 0);
            std::memcpy(iccp.data(), name.data(), name.size());
            if (compress2(iccp.data() + name.size() + 2, &size, icc.data(),
                          static_cast<uLong>(icc.size()), 9) != Z_OK)
                return Fail("the colour profile could not be compressed");
            iccp.resize(name.size() + 2 + size);
            if (!Chunk("iCCP", iccp))
                return false;
        }
    }
    if (m_spec.xDpi > 0 && m_spec.yDpi > 0) {
        std::vector<uint8_t> phys;
        Append32(phys, static_cast<uint32_t>(std::lround(m_spec.xDpi / 0.0254)));
        Append32(phys, static_cast<uint32_t>(std::lround(m_spec.yDpi / 0.0254)));
        phys.push_back(1); // per metre
        if (!Chunk("pHYs", phys))
            return false;
    }
    m_line.resize(m_spec.bitsPerSample == 16 ? m_spec.RowBytes() : 0);
    m_deflater = std::make_unique<RowDeflater>(
        m_spec, m_compression, RowDeflater::Framing::PngChunks,
        [this](const uint8_t* data, size_t size) { return Put(data, size); }, m_threads);
    return true;
}

bool PngWriter::Row(const uint8_t* row) {
    if (m_spec.bitsPerSample != 16)
        return m_deflater->Row(row);
    // PNG words are big-endian; the writers' input is host order.
    WordsToBigEndian(row, m_line.size(), m_line.data());
    return m_deflater->Row(m_line.data());
}

bool PngWriter::End() {
    return m_deflater->Finish() && Chunk("IEND", {});
}

} // namespace imageio
