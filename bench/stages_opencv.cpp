// Toolkit stages against OpenCV doing the same work, one thread, on the
// simulator's chart at 600 dpi (bench::ScanPage): every pass starts from a
// fresh copy of the page, both throughputs and the ratio are reported, and
// the two outputs are compared (identical, or the tolerance stated in the
// row). MB/s of input.
#include "Compare.h"

#include "scankit/Dib.h"
#include "scankit/Halftone.h"
#include "scankit/PixelCalibrate.h"
#include "scankit/Rotate.h"
#include "scankit/Scaling.h"
#include "scankit/ToneFilter.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace {

using bench::Check;
using bench::kPageHeight;
using bench::kPageWidth;
using bench::SameBytes;
using bench::ScanPage;

constexpr int kBlock = 64; // lines per call, as the scan pipeline feeds them
constexpr int32_t kStride24 = kPageWidth * 3;

const cv::Mat PageMat(int bpp) {
    return cv::Mat(kPageHeight, kPageWidth, bpp == 3 ? CV_8UC3 : CV_8UC1,
                   const_cast<uint8_t*>(ScanPage(bpp).data()));
}

// An in-place toolkit stage on a fresh copy against an OpenCV call from
// the page into its own output (the fastest form of each OpenCV call).
template <class Ours, class Theirs>
void InPlaceVs(benchmark::State& state, int bpp, Ours ours, Theirs theirs, int tolerance = 0) {
    const std::vector<uint8_t>& page = ScanPage(bpp);
    std::vector<uint8_t> work(page.size());
    const cv::Mat src = PageMat(bpp);
    cv::Mat dst(src.size(), src.type());
    bench::Compare(
        state, int64_t(page.size()), [&] { std::memcpy(work.data(), page.data(), page.size()); },
        [&] { ours(work.data()); }, [&] { theirs(src, dst); },
        [&] { return SameBytes(work.data(), dst.data, work.size(), tolerance); });
}

void RBExchange(benchmark::State& state) {
    InPlaceVs(
        state, 3, [](uint8_t* p) { imgtk::CRotate::RBFlip(p, kPageHeight, kStride24, kPageWidth); },
        [](const cv::Mat& s, cv::Mat& d) { cv::cvtColor(s, d, cv::COLOR_BGR2RGB); });
}

void HFlip24(benchmark::State& state) {
    InPlaceVs(
        state, 3,
        [](uint8_t* p) { imgtk::CRotate::HFlip(p, 24, kPageHeight, kStride24, kStride24); },
        [](const cv::Mat& s, cv::Mat& d) { cv::flip(s, d, 1); });
}

void VFlip(benchmark::State& state) {
    InPlaceVs(
        state, 3, [](uint8_t* p) { imgtk::CRotate::VFlip(p, kPageHeight, kStride24); },
        [](const cv::Mat& s, cv::Mat& d) { cv::flip(s, d, 0); });
}

void Rotate180(benchmark::State& state) {
    InPlaceVs(
        state, 3,
        [](uint8_t* p) { imgtk::CRotate::Rotate180(p, 24, kPageHeight, kStride24, kStride24); },
        [](const cv::Mat& s, cv::Mat& d) { cv::flip(s, d, -1); });
}

// Tone table on every byte, in blocks (changing data: every pass a fresh
// page) against cv::LUT.
void Tone24(benchmark::State& state) {
    uint8_t table[256];
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<uint8_t>(std::lround(255.0 * std::pow(i / 255.0, 1 / 2.2)));
    imgtk::CDib dib;
    dib.NewPixelBmp(24, kPageHeight, kPageWidth, 600, 600);
    imgtk::CToneFilter f;
    f.SetTable(table);
    f.SetChannel(0);
    const cv::Mat lut(1, 256, CV_8U, table);
    InPlaceVs(
        state, 3,
        [&](uint8_t* p) {
            f.Reset(&dib);
            for (int y = 0; y < kPageHeight; y += kBlock)
                f.Convert(p + size_t(y) * kStride24, std::min(kBlock, kPageHeight - y));
        },
        [&](const cv::Mat& s, cv::Mat& d) { cv::LUT(s, lut, d); });
}

// Flat-field correction with per-column black and white references:
// t = (W - K) (v - m) / (w - m) + K (target black K = 0 here, so OpenCV's
// peer is a subtract and a multiply per row). Ours truncates, OpenCV
// rounds: they may differ by 1.
void PixelCalibrate24(benchmark::State& state) {
    const int32_t n = kStride24;
    std::vector<uint8_t> ref(size_t(n) * 2);
    std::vector<float> gain(static_cast<size_t>(n));
    const int16_t whites[4] = {250, 250, 250, 250};
    for (int32_t i = 0; i < n; ++i) {
        ref[size_t(i)] = uint8_t(4 + (i * 7) % 23);                 // black
        ref[size_t(n + i)] = uint8_t(180 + (i * 13 + i / 97) % 71); // white
    }
    imgtk::CDib dib;
    dib.NewPixelBmp(24, kPageHeight, kPageWidth, 600, 600);
    imgtk::CPixelCalibrate cal;
    cal.SetRefBW(0, whites);
    cal.SetBlackWhite(ref.data(), kPageWidth, 600);
    if (!cal.Reset(&dib, 0, 0, 0)) {
        state.SkipWithError("Reset failed");
        return;
    }
    for (int32_t i = 0; i < n; ++i)
        gain[size_t(i)] = 250.0f / float(ref[size_t(n + i)] - ref[size_t(i)]);
    const cv::Mat black(1, n, CV_8U, ref.data());
    const cv::Mat gains(1, n, CV_32F, gain.data());
    InPlaceVs(
        state, 3,
        [&](uint8_t* p) {
            for (int y = 0; y < kPageHeight; y += kBlock)
                cal.Convert(p + size_t(y) * kStride24, std::min(kBlock, kPageHeight - y));
        },
        [&](const cv::Mat& s, cv::Mat& d) {
            cv::Mat diff;
            const cv::Mat flat = s.reshape(1, kPageHeight);
            cv::Mat out = d.reshape(1, kPageHeight);
            for (int y = 0; y < kPageHeight; ++y) {
                cv::subtract(flat.row(y), black, diff, cv::noArray(), CV_32F);
                cv::multiply(diff, gains, out.row(y), 1.0, CV_8U);
            }
        },
        1);
}

// Ordered dither with an 8 x 8 pattern against a compare with the pattern
// tiled over the page beforehand (OpenCV's output is a byte per pixel, ours
// a bit: the check unpacks ours).
void Dither8x8(benchmark::State& state) {
    const int16_t id = 0; // Checkerboard, 8 x 8
    imgtk::CDib src, dst;
    src.NewPixelBmp(8, kPageHeight, kPageWidth, 600, 600);
    imgtk::CHalftone h;
    h.SetPattern(id);
    uint8_t thr[64];
    const int16_t side = h.GetPattern(thr);
    cv::Mat tiled(kPageHeight, kPageWidth, CV_8U);
    for (int y = 0; y < kPageHeight; ++y)
        for (int x = 0; x < kPageWidth; ++x)
            tiled.at<uint8_t>(y, x) = thr[(y % side) * side + x % side];
    const std::vector<uint8_t>& page = ScanPage(1);
    std::vector<uint8_t> work(page.size());
    const cv::Mat srcMat = PageMat(1);
    cv::Mat mask;
    int32_t dstStride = 0;
    bench::Compare(
        state, int64_t(page.size()), [&] { std::memcpy(work.data(), page.data(), page.size()); },
        [&] {
            h.Reset(&src, &dst);
            for (int y = 0; y < kPageHeight; y += kBlock)
                dstStride = h.Convert(work.data() + size_t(y) * kPageWidth,
                                      std::min(kBlock, kPageHeight - y));
        },
        [&] { cv::compare(srcMat, tiled, mask, cv::CMP_GT); },
        [&] {
            // Block b's output lines start at block b's input.
            // The 1-bit width is rounded down to whole bytes: compare those.
            const int w = dst.GetWidth();
            std::vector<uint8_t> unpacked(size_t(w) * kPageHeight), theirs(unpacked.size());
            for (int y = 0; y < kPageHeight; ++y) {
                std::memcpy(theirs.data() + size_t(y) * w, mask.ptr(y), size_t(w));
                const uint8_t* line = work.data() + size_t(y / kBlock) * kBlock * kPageWidth +
                                      size_t(y % kBlock) * size_t(dstStride);
                for (int x = 0; x < w; ++x)
                    unpacked[size_t(y) * w + x] = (line[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
            }
            return SameBytes(unpacked.data(), theirs.data(), unpacked.size());
        });
}

// 600 -> 300 dpi: the toolkit keeps the odd lines and averages the pixel
// pairs (1, 2), (3, 4) ... (its last pixel is the page's last); OpenCV does
// the same work with INTER_AREA halving the width of a view of the odd
// rows from pixel 1. OpenCV rounds the mean, ours truncates (tolerance 1);
// the last column has no OpenCV peer and is left out of the check.
void Reduce600to300(benchmark::State& state, int bpp) {
    imgtk::CDib src, dst;
    src.NewPixelBmp(uint16_t(bpp * 8), kPageHeight, kPageWidth, 600, 600);
    imgtk::CScaling s;
    s.Reset(&src, &dst, 300, 0, 1);
    const std::vector<uint8_t>& page = ScanPage(bpp);
    std::vector<uint8_t> work(page.size()), out(page.size());
    const int type = bpp == 3 ? CV_8UC3 : CV_8UC1;
    const cv::Mat oddRows(kPageHeight / 2, kPageWidth - 2, type,
                          work.data() + size_t(kPageWidth + 1) * bpp, size_t(kPageWidth) * bpp * 2);
    cv::Mat cvOut;
    int32_t produced = 0;
    bench::Compare(
        state, int64_t(page.size()), [&] { std::memcpy(work.data(), page.data(), page.size()); },
        [&] {
            s.Reset(&src, &dst, 300, 0, 1);
            produced = s.Convert(out.data(), work.data(), kPageHeight, 1);
        },
        [&] {
            cv::resize(oddRows, cvOut, cv::Size(kPageWidth / 2 - 1, kPageHeight / 2), 0, 0,
                       cv::INTER_AREA);
        },
        [&] {
            const size_t rowBytes = size_t(cvOut.cols) * size_t(bpp);
            if (dst.GetWidth() != cvOut.cols + 1 || produced != cvOut.rows) {
                char text[96];
                std::snprintf(text, sizeof text, "DIFFERENT: %dx%d vs %dx%d", int(dst.GetWidth()),
                              int(produced), cvOut.cols, cvOut.rows);
                return Check{text, false};
            }
            std::vector<uint8_t> packed(rowBytes * size_t(produced));
            for (int y = 0; y < produced; ++y)
                std::memcpy(packed.data() + y * rowBytes,
                            out.data() + size_t(y) * size_t(dst.GetLineByte()), rowBytes);
            return SameBytes(packed.data(), cvOut.data, packed.size(), 1);
        });
}

// Rotation by 2 degrees, nearest pixel, against warpAffine INTER_NEAREST
// with the same inverse mapping. OpenCV rounds the source coordinate in
// fixed point: the check counts pixels that differ (a pixel whose
// coordinate falls within a rounding step of a pixel boundary). It also
// runs the toolkit's portable loop on the same page: the vector path must
// give its bytes exactly.
void Rotate2Nearest(benchmark::State& state) {
    imgtk::CDib src, dst;
    src.NewPixelBmp(24, kPageHeight, kPageWidth, 600, 600);
    imgtk::CRotate rot;
    rot.Reset(&src, &dst, 2.0);
    const size_t ds = size_t(dst.GetLineByte());
    const int32_t held = rot.CalcSrcBNLine(kPageHeight);
    std::vector<uint8_t> work(
        std::max(size_t(kPageHeight) * kStride24, size_t(held + dst.GetHeight()) * ds));
    double c0 = 0, r0 = 0;
    rot.GetStartPoint(&c0, &r0);
    const double rad = 2.0 * 0.017453292222222222;
    const cv::Mat m = (cv::Mat_<double>(2, 3) << std::cos(rad), -std::sin(rad), c0, std::sin(rad),
                       std::cos(rad), r0);
    const cv::Mat srcMat = PageMat(3);
    cv::Mat cvOut;
    const std::vector<uint8_t>& page = ScanPage(3);
    // The whole page in one call, then the final call for what is left.
    auto rotate = [&](imgtk::CRotate& r, std::vector<uint8_t>& buf) {
        r.Reset(&src, &dst, 2.0);
        int32_t n = r.Rotate(buf.data(), kPageHeight);
        while (int32_t k = r.Rotate(buf.data() + size_t(n) * ds, 0))
            n += k;
        return n;
    };
    int32_t lines = 0;
    bench::Compare(
        state, int64_t(page.size()), [&] { std::memcpy(work.data(), page.data(), page.size()); },
        [&] { lines = rotate(rot, work); },
        [&] {
            cv::warpAffine(srcMat, cvOut, m, cv::Size(dst.GetWidth(), dst.GetHeight()),
                           cv::INTER_NEAREST | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
                           cv::Scalar::all(255));
        },
        [&] {
            if (lines != dst.GetHeight())
                return Check{"DIFFERENT: line count", false};
            imgtk::CRotate portable;
            portable.UseFastPath(false);
            std::vector<uint8_t> ref(work.size());
            std::memcpy(ref.data(), page.data(), page.size());
            if (rotate(portable, ref) != lines ||
                std::memcmp(ref.data(), work.data(), size_t(lines) * ds) != 0)
                return Check{"DIFFERENT from the portable loop", false};
            size_t differ = 0;
            const size_t rowBytes = size_t(dst.GetWidth()) * 3;
            for (int y = 0; y < lines; ++y)
                for (size_t x = 0; x < rowBytes; x += 3)
                    differ += std::memcmp(work.data() + y * ds + x, cvOut.ptr(y) + x, 3) != 0;
            const double share = 100.0 * double(differ) / (double(lines) * double(dst.GetWidth()));
            char text[120];
            std::snprintf(text, sizeof text,
                          "portable loop identical; vs OpenCV %s: %.3f%% px differ (tol 1%%)",
                          share <= 1.0 ? "within tol" : "DIFFERENT", share);
            return Check{text, share <= 1.0};
        });
}

} // namespace

#define STAGE(fn) BENCHMARK(fn)->UseManualTime()->Unit(benchmark::kMillisecond)
STAGE(PixelCalibrate24);
STAGE(RBExchange);
STAGE(HFlip24);
STAGE(VFlip);
STAGE(Rotate180);
STAGE(Rotate2Nearest);
STAGE(Dither8x8);
STAGE(Tone24);
BENCHMARK_CAPTURE(Reduce600to300, 8bit, 1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Reduce600to300, 24bit, 3)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    cv::setNumThreads(1);
    return bench::RunWithTable(argc, argv);
}
