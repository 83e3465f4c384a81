#include "imageio/RowDeflater.h"

#include "imageio/DeflateChoice.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <zlib.h>

namespace imageio {

namespace {

// The residues of one filter type into out (n bytes). Each loop reads only
// the row and the one above, so the compiler vectorises them.
void Residues(int type, const uint8_t* row, const uint8_t* prev, size_t n, size_t bpp,
              uint8_t* out) {
    const size_t head = std::min(bpp, n);
    switch (type) {
    case 0:
        std::memcpy(out, row, n);
        return;
    case 1:
        std::memcpy(out, row, head);
        for (size_t i = head; i < n; ++i)
            out[i] = static_cast<uint8_t>(row[i] - row[i - bpp]);
        return;
    case 2:
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<uint8_t>(row[i] - prev[i]);
        return;
    case 3:
        for (size_t i = 0; i < head; ++i)
            out[i] = static_cast<uint8_t>(row[i] - prev[i] / 2);
        for (size_t i = head; i < n; ++i)
            out[i] = static_cast<uint8_t>(row[i] - ((row[i - bpp] + prev[i]) >> 1));
        return;
    default:
        // Paeth: left a, above b, upper left c; with no left pixel it is b.
        for (size_t i = 0; i < head; ++i)
            out[i] = static_cast<uint8_t>(row[i] - prev[i]);
        for (size_t i = head; i < n; ++i) {
            const int a = row[i - bpp], b = prev[i], c = prev[i - bpp];
            const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
            const int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
            out[i] = static_cast<uint8_t>(row[i] - pred);
        }
        return;
    }
}

// The sum of the residues as signed bytes' magnitudes.
uint64_t Cost(const uint8_t* r, size_t n) {
    uint64_t sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const int v = static_cast<int8_t>(r[i]);
        sum += static_cast<uint64_t>(v < 0 ? -v : v);
    }
    return sum;
}

} // namespace

void FilterRow(const uint8_t* row, const uint8_t* prev, size_t n, size_t bpp, bool adaptive,
               uint8_t* out, uint8_t* scratch) {
    if (!adaptive) {
        out[0] = 2;
        Residues(2, row, prev, n, bpp, out + 1);
        return;
    }
    // The best so far stays in one buffer, each trial goes to the other.
    uint8_t* best = out + 1;
    uint8_t* trial = scratch;
    uint64_t bestCost = UINT64_MAX;
    for (int type = 0; type < 5; ++type) {
        Residues(type, row, prev, n, bpp, trial);
        const uint64_t cost = Cost(trial, n);
        if (cost < bestCost) {
            bestCost = cost;
            out[0] = static_cast<uint8_t>(type);
            std::swap(best, trial);
        }
    }
    if (best != out + 1)
        std::memcpy(out + 1, best, n);
}

namespace {

// The zlib header of a stream made with this choice (RFC 1950: 32K
// window, the level class deflate itself would record, no dictionary).
void ZlibHeader(const DeflateChoice& c, uint8_t out[2]) {
    const int flevel = (c.strategy >= Z_HUFFMAN_ONLY || c.level < 2) ? 0
                       : c.level < 6                                 ? 1
                       : c.level == 6                                ? 2
                                                                     : 3;
    unsigned header = (0x78u << 8) | unsigned(flevel << 6);
    header += 31 - header % 31;
    out[0] = static_cast<uint8_t>(header >> 8);
    out[1] = static_cast<uint8_t>(header);
}

void PutBE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

constexpr size_t kWindow = 32 * 1024;

} // namespace

namespace {

bool DeflateOnce(const uint8_t* in, size_t size, int level, int strategy, bool zlibWrapper,
                 bool finish, const std::vector<uint8_t>& dictionary, std::vector<uint8_t>& out) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, zlibWrapper ? 15 : -15, 8, strategy) != Z_OK)
        return false;
    bool ok =
        dictionary.empty() ||
        deflateSetDictionary(&z, dictionary.data(), static_cast<uInt>(dictionary.size())) == Z_OK;
    // deflateBound covers a finished stream; a sync flush adds at most a
    // few bytes more.
    out.resize(deflateBound(&z, static_cast<uLong>(size)) + 16);
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (ok) {
        const int r = deflate(&z, finish ? Z_FINISH : Z_SYNC_FLUSH);
        ok = finish ? r == Z_STREAM_END : (r == Z_OK && z.avail_in == 0 && z.avail_out > 0);
    }
    // (erase: the buffer only shrinks here.)
    out.erase(out.end() - static_cast<ptrdiff_t>(std::min<size_t>(z.avail_out, out.size())),
              out.end());
    deflateEnd(&z);
    return ok;
}

} // namespace

bool DeflateBuffer(const uint8_t* in, size_t size, const DeflateChoice& choice, bool zlibWrapper,
                   bool finish, const std::vector<uint8_t>& dictionary, std::vector<uint8_t>& out) {
    if (!DeflateOnce(in, size, choice.level, choice.strategy, zlibWrapper, finish, dictionary, out))
        return false;
    if (choice.altLevel == 0)
        return true;
    std::vector<uint8_t> alt;
    if (DeflateOnce(in, size, choice.altLevel, choice.altStrategy, zlibWrapper, finish, dictionary,
                    alt) &&
        alt.size() < out.size())
        out.swap(alt);
    return true;
}

RowDeflater::RowDeflater(const ImageLayout& spec, Compression compression, Framing framing,
                         Sink sink, int threads)
    : m_rowBytes(spec.RowBytes()),
      m_bpp(std::max<size_t>(1, size_t(spec.channels) * spec.bitsPerSample / 8)),
      m_choice(ChooseDeflate(compression, spec)), m_framing(framing), m_sink(std::move(sink)),
      m_rowsLeft(spec.height), m_adler(adler32(0, nullptr, 0)) {
    const DeflateChoice choice = m_choice;
    const bool png = framing == Framing::PngChunks;
    const size_t rowBytes = m_rowBytes, bpp = m_bpp;
    m_pool = std::make_unique<StripPool>(
        threads,
        [choice, png, rowBytes, bpp](StripPool::Strip& s) {
            // Filtered on the worker: the rows of the context (the end of
            // the page before this strip) first, the first of them only as
            // the row above unless they start at the top, then the strip's.
            const size_t ctxRows = s.dict.size() / rowBytes;
            const size_t rows = s.in.size() / rowBytes;
            const std::vector<uint8_t> zeros(s.contextFromTop || ctxRows == 0 ? rowBytes : 0, 0);
            const uint8_t* above = zeros.empty() ? s.dict.data() : zeros.data();
            s.scratch.resize((ctxRows + rows) * (rowBytes + 1) + rowBytes);
            uint8_t* trial = s.scratch.data() + (ctxRows + rows) * (rowBytes + 1);
            uint8_t* f = s.scratch.data();
            for (size_t r = zeros.empty() ? 1 : 0; r < ctxRows; ++r) {
                const uint8_t* row = s.dict.data() + r * rowBytes;
                FilterRow(row, above, rowBytes, bpp, choice.adaptiveFilter, f, trial);
                f += rowBytes + 1;
                above = row;
            }
            const size_t ctxBytes = size_t(f - s.scratch.data());
            for (size_t r = 0; r < rows; ++r) {
                const uint8_t* row = s.in.data() + r * rowBytes;
                FilterRow(row, above, rowBytes, bpp, choice.adaptiveFilter, f, trial);
                f += rowBytes + 1;
                above = row;
            }
            const uint8_t* data = s.scratch.data() + ctxBytes;
            const size_t size = rows * (rowBytes + 1);
            std::vector<uint8_t> dictionary;
            if (choice.altLevel != 0 && ctxBytes > 0) {
                const size_t n = std::min(kWindow, ctxBytes);
                dictionary.assign(data - n, data);
            }
            s.ok = DeflateBuffer(data, size, choice, false, s.last, dictionary, s.out);
            s.check = static_cast<uint32_t>(
                adler32(adler32(0, nullptr, 0), data, static_cast<uInt>(size)));
            if (png)
                s.check2 =
                    static_cast<uint32_t>(crc32(0, s.out.data(), static_cast<uInt>(s.out.size())));
        },
        [this](StripPool::Strip& s) { return Deliver(s); });
    // "small" deflates with the end of the previous strip as dictionary:
    // enough rows before each strip to make its 32 KB, and the one above.
    m_contextRows = 1 + (choice.altLevel != 0 ? (kWindow + m_rowBytes) / (m_rowBytes + 1) : 0);
}

RowDeflater::~RowDeflater() = default;

bool RowDeflater::Deliver(StripPool::Strip& s) {
    if (!s.ok)
        return false;
    m_adler = static_cast<uint32_t>(adler32_combine(
        m_adler, s.check, static_cast<z_off_t>(s.in.size() / m_rowBytes * (m_rowBytes + 1))));
    uint8_t head[2] = {0, 0};
    const size_t headSize = m_headerDone ? 0 : 2;
    if (!m_headerDone)
        ZlibHeader(m_choice, head);
    m_headerDone = true;
    uint8_t tail[4] = {0, 0, 0, 0};
    const size_t tailSize = s.last ? 4 : 0;
    if (s.last)
        PutBE32(tail, m_adler);
    if (m_framing == Framing::Raw)
        return m_sink(head, headSize) && m_sink(s.out.data(), s.out.size()) &&
               m_sink(tail, tailSize);
    // One IDAT chunk per strip; its CRC joined from the worker's CRC of the
    // deflated bytes.
    uint8_t chunkHead[8];
    PutBE32(chunkHead, static_cast<uint32_t>(headSize + s.out.size() + tailSize));
    std::memcpy(chunkHead + 4, "IDAT", 4);
    uLong crc = crc32(0, chunkHead + 4, 4);
    crc = crc32(crc, head, static_cast<uInt>(headSize));
    crc = crc32_combine(crc, s.check2, static_cast<z_off_t>(s.out.size()));
    crc = crc32(crc, tail, static_cast<uInt>(tailSize));
    uint8_t crcBytes[4];
    PutBE32(crcBytes, static_cast<uint32_t>(crc));
    return m_sink(chunkHead, 8) && m_sink(head, headSize) && m_sink(s.out.data(), s.out.size()) &&
           m_sink(tail, tailSize) && m_sink(crcBytes, 4);
}

bool RowDeflater::Row(const uint8_t* row) {
    if (m_rowsLeft == 0)
        return false;
    StripPool::Strip& s = m_pool->Current();
    s.in.insert(s.in.end(), row, row + m_rowBytes);
    --m_rowsLeft;
    if (m_rowsLeft > 0 && s.in.size() + m_rowBytes <= kStripBytes)
        return true;
    const bool last = m_rowsLeft == 0;
    // The next strip's context: the last rows of this one (and of the ones
    // before, if this one is short), raw; the worker filters them again.
    std::vector<uint8_t> context;
    if (!last) {
        const size_t have = m_recent.size() / m_rowBytes + s.in.size() / m_rowBytes;
        const size_t take = std::min(m_contextRows, have);
        const size_t fromThis = std::min(take, s.in.size() / m_rowBytes);
        const size_t fromRecent = take - fromThis;
        context.assign(m_recent.end() - static_cast<ptrdiff_t>(fromRecent * m_rowBytes),
                       m_recent.end());
        context.insert(context.end(), s.in.end() - static_cast<ptrdiff_t>(fromThis * m_rowBytes),
                       s.in.end());
        m_rowsBefore += s.in.size() / m_rowBytes;
        m_recent = context;
    }
    if (!m_pool->Submit(last))
        return false;
    StripPool::Strip& next = m_pool->Current();
    next.in.clear();
    next.contextFromTop = context.size() / m_rowBytes == m_rowsBefore;
    next.dict = std::move(context);
    return true;
}

bool RowDeflater::Finish() {
    return m_rowsLeft == 0 && m_pool->Drain();
}

} // namespace imageio
