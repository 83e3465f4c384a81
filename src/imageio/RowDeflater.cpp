#include "imageio/RowDeflater.h"

#include "imageio/DeflateChoice.h"

#include <cstdlib>
#include <cstring>
#include <vector>
#include <zlib.h>

namespace imageio {

namespace {

constexpr size_t kChunk = 64 * 1024;

uint8_t Paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Residues of one filter type into out (n bytes).
void Residues(int type, const uint8_t* row, const uint8_t* prev, size_t n, size_t bpp,
              uint8_t* out) {
    switch (type) {
    case 0:
        std::memcpy(out, row, n);
        return;
    case 1:
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<uint8_t>(row[i] - (i >= bpp ? row[i - bpp] : 0));
        return;
    case 2:
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<uint8_t>(row[i] - prev[i]);
        return;
    case 3:
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<uint8_t>(row[i] - ((i >= bpp ? row[i - bpp] : 0) + prev[i]) / 2);
        return;
    default:
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<uint8_t>(
                row[i] - (i >= bpp ? Paeth(row[i - bpp], prev[i], prev[i - bpp]) : prev[i]));
        return;
    }
}

uint64_t Cost(const uint8_t* r, size_t n) {
    uint64_t sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += r[i] < 128 ? r[i] : 256 - r[i];
    return sum;
}

} // namespace

void FilterRow(const uint8_t* row, const uint8_t* prev, size_t n, size_t bpp, bool adaptive,
               uint8_t* out) {
    if (!adaptive) {
        out[0] = 2;
        Residues(2, row, prev, n, bpp, out + 1);
        return;
    }
    std::vector<uint8_t> trial(n);
    uint64_t best = UINT64_MAX;
    for (int type = 0; type < 5; ++type) {
        Residues(type, row, prev, n, bpp, trial.data());
        const uint64_t cost = Cost(trial.data(), n);
        if (cost < best) {
            best = cost;
            out[0] = static_cast<uint8_t>(type);
            std::memcpy(out + 1, trial.data(), n);
        }
    }
}

struct RowDeflater::State {
    size_t rowBytes = 0;
    size_t bpp = 1;
    DeflateChoice choice{};
    Sink sink;
    z_stream z{};
    bool ready = false;
    std::vector<uint8_t> prev, filtered, out;

    bool Feed(const uint8_t* data, size_t size, int flush) {
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = static_cast<uInt>(size);
        for (;;) {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            const int r = deflate(&z, flush);
            if (r == Z_STREAM_ERROR)
                return false;
            const size_t have = out.size() - z.avail_out;
            if (have && !sink(out.data(), have))
                return false;
            if (flush == Z_FINISH ? r == Z_STREAM_END : z.avail_out != 0)
                return true;
        }
    }
};

RowDeflater::RowDeflater(const ImageLayout& spec, Compression compression, Sink sink)
    : m_state(std::make_unique<State>()) {
    State& s = *m_state;
    s.rowBytes = spec.RowBytes();
    s.bpp = std::max<size_t>(1, size_t(spec.channels) * spec.bitsPerSample / 8);
    s.choice = ChooseDeflate(compression, spec);
    s.sink = std::move(sink);
    s.prev.assign(s.rowBytes, 0);
    s.filtered.resize(s.rowBytes + 1);
    s.out.resize(kChunk);
    s.ready = deflateInit2(&s.z, s.choice.level, Z_DEFLATED, 15, 8, s.choice.strategy) == Z_OK;
}

RowDeflater::~RowDeflater() {
    if (m_state->ready)
        deflateEnd(&m_state->z);
}

bool RowDeflater::Row(const uint8_t* row) {
    State& s = *m_state;
    if (!s.ready)
        return false;
    FilterRow(row, s.prev.data(), s.rowBytes, s.bpp, s.choice.adaptiveFilter, s.filtered.data());
    std::memcpy(s.prev.data(), row, s.rowBytes);
    return s.Feed(s.filtered.data(), s.filtered.size(), Z_NO_FLUSH);
}

bool RowDeflater::Finish() {
    State& s = *m_state;
    return s.ready && s.Feed(nullptr, 0, Z_FINISH);
}

} // namespace imageio
