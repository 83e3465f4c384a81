// Toolkit line utilities, rotation and bitmap block writing on a 600 dpi
// Letter colour image (5100 x 6600 x 3 bytes), in MB/s of image data.
#include "platform/File.h"
#include "scankit/Dib.h"
#include "scankit/ImgFunc.h"
#include "scankit/Rotate.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int32_t kW = 5100, kH = 6600;
constexpr int32_t kStride = kW * 3; // already a multiple of 4
constexpr int32_t kBlockLines = 256;

// One pseudo-random page of 100,980,000 bytes, built on the first call and then shared through a
// mutable reference. The flips change it in place, so its later contents depend on which
// benchmarks ran and for how many iterations.
std::vector<uint8_t>& Image() {
    static std::vector<uint8_t> img = [] {
        std::vector<uint8_t> v(size_t(kStride) * kH);
        uint32_t x = 12345;
        for (auto& b : v) {
            x = x * 1103515245u + 12345u;
            // The generator works modulo 2^32 by unsigned wraparound, and the low bits of such a
            // sequence repeat after short periods, so the byte comes from the top eight bits.
            b = uint8_t(x >> 24);
        }
        return v;
    }();
    return img;
}

// An unset or empty TMPDIR falls back to /tmp, and the process id keeps concurrent runs from
// writing to the same file.
std::string TempPath(const char* name) {
    const char* base = std::getenv("TMPDIR");
    return std::string(base && *base ? base : "/tmp") + "/" + name + "-" +
           std::to_string(getpid()) + ".bmp";
}

void BM_WordAlign(benchmark::State& state) {
    // A line width that needs padding: 5099 pixels = 15297 bytes -> 15300.
    const int32_t lineBytes = 5099 * 3, stride = (lineBytes + 3) / 4 * 4;
    std::vector<uint8_t> buf(size_t(stride) * kH);
    for (auto _ : state) {
        state.PauseTiming();
        // The rows go in packed, 15297 bytes apart, while the buffer has room for 15300 per row
        // because the padding is added in place. Each iteration therefore needs a fresh packed
        // copy, made with the clock stopped.
        std::memcpy(buf.data(), Image().data(), size_t(lineBytes) * kH);
        state.ResumeTiming();
        imgtk::CImgFunc::WordAlign(buf.data(), kH, stride, lineBytes);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * lineBytes * kH);
}
BENCHMARK(BM_WordAlign)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VFlip(benchmark::State& state) {
    std::vector<uint8_t>& img = Image();
    for (auto _ : state) {
        imgtk::CRotate::VFlip(img.data(), kH, kStride);
        benchmark::DoNotOptimize(img.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kStride * kH);
}
BENCHMARK(BM_VFlip)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RBFlip(benchmark::State& state) {
    std::vector<uint8_t>& img = Image();
    for (auto _ : state) {
        imgtk::CRotate::RBFlip(img.data(), kH, kStride, kW);
        benchmark::DoNotOptimize(img.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kStride * kH);
}
BENCHMARK(BM_RBFlip)->Unit(benchmark::kMillisecond)->UseRealTime();

// Rotation by 2 degrees, the image streamed in blocks of range(0) lines
// (0 = one call with the whole image).
void BM_Rotate2Degrees(benchmark::State& state) {
    imgtk::CDib src, dst;
    src.NewPixelBmp(24, kH, kW, 600, 600);
    imgtk::CRotate rot;
    rot.Reset(&src, &dst, 2.0);
    const int32_t block = state.range(0) ? int32_t(state.range(0)) : kH;
    const size_t ds = size_t(dst.GetLineByte());
    // Rotate reads its input from and returns its output in this one buffer, so it must hold the
    // larger of a source block and the destination lines a call may return. Reset has to come
    // first, as it sets up dst.
    const size_t room = std::max(size_t(block) * kStride, size_t(rot.CalcSrcBNLine(block)) * ds);
    std::vector<uint8_t> buf(room);
    int64_t maxStore = 0;
    for (auto _ : state) {
        rot.Reset(&src, &dst, 2.0);
        int64_t out = 0;
        for (int32_t done = 0; done < kH; done += block) {
            // With 64-line blocks the page ends in a block of 6600 - 103 * 64 = 8 lines.
            const int32_t n = std::min(block, kH - done);
            state.PauseTiming();
            std::memcpy(buf.data(), Image().data() + size_t(done) * kStride, size_t(n) * kStride);
            state.ResumeTiming();
            out += rot.Rotate(buf.data(), n);
            maxStore = std::max<int64_t>(maxStore, rot.GetStoreLines());
        }
        // A call with 0 lines feeds nothing and collects lines still held back, until none are
        // left. The total must then equal the destination height.
        while (int32_t n = rot.Rotate(buf.data(), 0))
            out += n;
        if (out != dst.GetHeight())
            state.SkipWithError("wrong line count");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kStride * kH);
    // The most lines held after a feeding call, taken at the source stride: 1000 lines would show
    // as 15.3 MB.
    state.counters["store_MB"] = double(maxStore) * kStride / 1e6;
}
BENCHMARK(BM_Rotate2Degrees)
    ->Arg(0)
    ->Arg(256)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A new bitmap file written block by block, bottom block first, from a
// buffer of kBlockLines lines.
void BM_WriteImageBlocks(benchmark::State& state) {
    const std::string path = TempPath("imgtk-blocks");
    imgtk::CDib d;
    d.NewPixelBmp(24, kH, kW, 600, 600);
    d.AllocBuffer(kBlockLines);
    // Filled once: the same lines go out for each block, so the loop times file writing without
    // copying image data into the buffer.
    std::memcpy(d.GetImgBuf(), Image().data(), size_t(kBlockLines) * kStride);
    for (auto _ : state) {
        platform::File f;
        f.Open(path, platform::File::Mode::Create);
        d.WriteBmpHead(f);
        for (int32_t done = 0; done < kH; done += kBlockLines) {
            const int32_t n = std::min(kBlockLines, kH - done);
            // The start counts back from the bottom: 6600 - 256 - 0 = 6344 for the first block,
            // and 6600 - 200 - 6400 = 0 for the last.
            d.WriteImageBlock(f, kH - n - done, n);
        }
        f.Close();
    }
    unlink(path.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * kStride * kH);
    state.counters["buffer_MB"] = double(d.GetBufSize()) / 1e6;
}
BENCHMARK(BM_WriteImageBlocks)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline: one write() of the same bytes to a new file.
void BM_OneWrite(benchmark::State& state) {
    const std::string path = TempPath("imgtk-write");
    std::vector<uint8_t>& img = Image();
    for (auto _ : state) {
        int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        size_t done = 0;
        // write() may accept fewer bytes than asked, so the loop goes on from the count already
        // written.
        while (done < img.size()) {
            ssize_t n = write(fd, img.data() + done, img.size() - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        close(fd);
    }
    unlink(path.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * kStride * kH);
}
BENCHMARK(BM_OneWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
