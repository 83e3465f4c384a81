// Toolkit stages against OpenCV doing the same work, one thread, on the
// simulator's chart at 600 dpi (bench::ScanPage): every pass starts from a
// fresh copy of the page, both throughputs and the ratio are reported, and
// the two outputs are compared (identical, or the tolerance stated in the
// row). MB/s of input.
#include "Compare.h"

#include "scankit/ColorReduce.h"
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
// the page into its own output (the fastest form of each OpenCV call), or,
// theirsInPlace, in place on a fresh copy of its own (a call that takes
// src == dst and is no slower so).
template <class Ours, class Theirs>
void InPlaceVs(benchmark::State& state, int bpp, Ours ours, Theirs theirs, int tolerance = 0,
               bool theirsInPlace = false) {
    const std::vector<uint8_t>& page = ScanPage(bpp);
    std::vector<uint8_t> work(page.size()), theirsWork(theirsInPlace ? page.size() : 0);
    const cv::Mat src = theirsInPlace ? cv::Mat(kPageHeight, kPageWidth,
                                                bpp == 3 ? CV_8UC3 : CV_8UC1, theirsWork.data())
                                      : PageMat(bpp);
    cv::Mat dst = theirsInPlace ? src : cv::Mat(src.size(), src.type());
    bench::Compare(
        state, int64_t(page.size()),
        [&] {
            std::memcpy(work.data(), page.data(), page.size());
            if (theirsInPlace)
                std::memcpy(theirsWork.data(), page.data(), page.size());
        },
        [&] { ours(work.data()); }, [&] { theirs(src, dst); },
        [&] { return SameBytes(work.data(), dst.data, work.size(), tolerance); });
}

// cv::cvtColor copies its source first when asked to work in place, so its
// fastest form writes a new image.
void RBExchange(benchmark::State& state) {
    InPlaceVs(
        state, 3, [](uint8_t* p) { imgtk::CRotate::RBFlip(p, kPageHeight, kStride24, kPageWidth); },
        [](const cv::Mat& s, cv::Mat& d) { cv::cvtColor(s, d, cv::COLOR_BGR2RGB); });
}

// The flips in place on both sides: cv::flip takes src == dst.
template <class Ours> void FlipVs(benchmark::State& state, Ours ours, int flipCode) {
    InPlaceVs(
        state, 3, ours, [flipCode](const cv::Mat& s, cv::Mat& d) { cv::flip(s, d, flipCode); }, 0,
        true);
}

void HFlip24(benchmark::State& state) {
    FlipVs(
        state, [](uint8_t* p) { imgtk::CRotate::HFlip(p, 24, kPageHeight, kStride24, kStride24); },
        1);
}

void VFlip(benchmark::State& state) {
    FlipVs(
        state, [](uint8_t* p) { imgtk::CRotate::VFlip(p, kPageHeight, kStride24); }, 0);
}

void Rotate180(benchmark::State& state) {
    FlipVs(
        state,
        [](uint8_t* p) { imgtk::CRotate::Rotate180(p, 24, kPageHeight, kStride24, kStride24); },
        -1);
}

// Tone table on every byte, in blocks (changing data: every pass a fresh
// page) against cv::LUT; 24-bit colour and 8-bit gray.
void Tone(benchmark::State& state, int bpp) {
    uint8_t table[256];
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<uint8_t>(std::lround(255.0 * std::pow(i / 255.0, 1 / 2.2)));
    imgtk::CDib dib;
    dib.NewPixelBmp(uint16_t(bpp * 8), kPageHeight, kPageWidth, 600, 600);
    imgtk::CToneFilter f;
    f.SetTable(table);
    f.SetChannel(0);
    const cv::Mat lut(1, 256, CV_8U, table);
    InPlaceVs(
        state, bpp,
        [&](uint8_t* p) {
            f.Reset(&dib);
            for (int y = 0; y < kPageHeight; y += kBlock)
                f.Convert(p + size_t(y) * size_t(kPageWidth * bpp),
                          std::min(kBlock, kPageHeight - y));
        },
        [&](const cv::Mat& s, cv::Mat& d) { cv::LUT(s, lut, d); });
}

// A block-wise reduction to one byte (or bit) per pixel leaves block b's
// output lines from block b's input on, dstStride apart: the output of
// line y of the page.
const uint8_t* BlockOutputLine(const uint8_t* work, int bpp, int32_t dstStride, int y) {
    return work + size_t(y / kBlock) * kBlock * size_t(kPageWidth * bpp) +
           size_t(y % kBlock) * size_t(dstStride);
}

// The first w pixels of every 1-bit output line (most significant bit
// first) as bytes 0 and 255, OpenCV's form.
std::vector<uint8_t> UnpackBits(const uint8_t* work, int bpp, int32_t dstStride, int w) {
    std::vector<uint8_t> unpacked(size_t(w) * kPageHeight);
    for (int y = 0; y < kPageHeight; ++y) {
        const uint8_t* line = BlockOutputLine(work, bpp, dstStride, y);
        for (int x = 0; x < w; ++x)
            unpacked[size_t(y) * w + x] = (line[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
    }
    return unpacked;
}

// OpenCV's peer of the toolkit's gray rule, 0.17697 R + 0.8124 G + 0.01063 B:
// cv::transform with those weights, which rounds where the rule truncates.
cv::Mat GrayWithOurWeights(const cv::Mat& bgr) {
    cv::Mat gray;
    cv::transform(bgr, gray, cv::Matx13f(0.01063f, 0.8124f, 0.17697f));
    return gray;
}

// Colour to 8-bit gray, in place in blocks, against cv::cvtColor
// BGR2GRAY, OpenCV's fastest gray conversion: the same work with OpenCV's
// own weights, so the times compare those while the check compares ours
// with cv::transform on our weights (within 1: it rounds).
void Gray24(benchmark::State& state) {
    imgtk::CDib src, dst;
    src.NewPixelBmp(24, kPageHeight, kPageWidth, 600, 600);
    imgtk::CColorReduce cr;
    cr.Reset4Gray8(&src, &dst, 0);
    const std::vector<uint8_t>& page = ScanPage(3);
    std::vector<uint8_t> work(page.size());
    const cv::Mat srcMat = PageMat(3);
    cv::Mat gray;
    bench::Compare(
        state, int64_t(page.size()), [&] { std::memcpy(work.data(), page.data(), page.size()); },
        [&] {
            for (int y = 0; y < kPageHeight; y += kBlock)
                cr.Convert(work.data() + size_t(y) * kStride24, std::min(kBlock, kPageHeight - y));
        },
        [&] { cv::cvtColor(srcMat, gray, cv::COLOR_BGR2GRAY); },
        [&] {
            const cv::Mat ref = GrayWithOurWeights(srcMat);
            std::vector<uint8_t> ours(size_t(kPageWidth) * kPageHeight);
            for (int y = 0; y < kPageHeight; ++y)
                std::memcpy(ours.data() + size_t(y) * kPageWidth,
                            BlockOutputLine(work.data(), 3, dst.GetLineByte(), y), kPageWidth);
            Check c = SameBytes(ours.data(), ref.data, ours.size(), 1);
            c.text += " (vs transform with our weights)";
            return c;
        });
}

// Colour to 1 bit (gray above 128), in place in blocks, against cvtColor
// BGR2GRAY and threshold, as Gray24. The check thresholds cv::transform on
// our weights: a pixel whose gray lies in (128, 128.5) rounds to 129 there
// and truncates to 128 here, so a few pixels may differ (tolerance 0.5 %).
void Threshold24(benchmark::State& state) {
    imgtk::CDib src, dst;
    src.NewPixelBmp(24, kPageHeight, kPageWidth, 600, 600);
    imgtk::CColorReduce cr;
    cr.Reset4Gray1(&src, &dst, 0, 128);
    const std::vector<uint8_t>& page = ScanPage(3);
    std::vector<uint8_t> work(page.size());
    const cv::Mat srcMat = PageMat(3);
    cv::Mat gray, bw;
    bench::Compare(
        state, int64_t(page.size()), [&] { std::memcpy(work.data(), page.data(), page.size()); },
        [&] {
            for (int y = 0; y < kPageHeight; y += kBlock)
                cr.Convert(work.data() + size_t(y) * kStride24, std::min(kBlock, kPageHeight - y));
        },
        [&] {
            cv::cvtColor(srcMat, gray, cv::COLOR_BGR2GRAY);
            cv::threshold(gray, bw, 128, 255, cv::THRESH_BINARY);
        },
        [&] {
            cv::Mat ref;
            cv::threshold(GrayWithOurWeights(srcMat), ref, 128, 255, cv::THRESH_BINARY);
            // The 1-bit width is rounded down to whole bytes: compare those.
            const int w = dst.GetWidth();
            const std::vector<uint8_t> ours = UnpackBits(work.data(), 3, dst.GetLineByte(), w);
            size_t differ = 0;
            for (int y = 0; y < kPageHeight; ++y)
                for (int x = 0; x < w; ++x)
                    differ += ours[size_t(y) * w + x] != ref.at<uint8_t>(y, x);
            const double share = 100.0 * double(differ) / double(ours.size());
            char text[112];
            std::snprintf(text, sizeof text,
                          "%s: %.3f%% px differ (tol 0.5%%, vs transform with our weights)",
                          differ == 0    ? "identical"
                          : share <= 0.5 ? "within tol"
                                         : "DIFFERENT",
                          share);
            return Check{text, share <= 0.5};
        });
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

// Ordered dither with an 8 x 8 pattern. OpenCV has no dither: its peer
// is cv::compare of each band of 8 lines with a strip of 8 threshold lines
// built once (40 kB, in the cache all along, as ours keeps its threshold
// lines), into a byte per pixel (ours is a bit: the check unpacks ours).
void Dither8x8(benchmark::State& state) {
    const int16_t id = 0; // Checkerboard, 8 x 8
    imgtk::CDib src, dst;
    src.NewPixelBmp(8, kPageHeight, kPageWidth, 600, 600);
    imgtk::CHalftone h;
    h.SetPattern(id);
    uint8_t thr[64];
    const int16_t side = h.GetPattern(thr);
    cv::Mat strip(side, kPageWidth, CV_8U);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < kPageWidth; ++x)
            strip.at<uint8_t>(y, x) = thr[y * side + x % side];
    const std::vector<uint8_t>& page = ScanPage(1);
    std::vector<uint8_t> work(page.size());
    const cv::Mat srcMat = PageMat(1);
    cv::Mat mask(srcMat.size(), CV_8U);
    int32_t dstStride = 0;
    bench::Compare(
        state, int64_t(page.size()), [&] { std::memcpy(work.data(), page.data(), page.size()); },
        [&] {
            h.Reset(&src, &dst);
            for (int y = 0; y < kPageHeight; y += kBlock)
                dstStride = h.Convert(work.data() + size_t(y) * kPageWidth,
                                      std::min(kBlock, kPageHeight - y));
        },
        [&] {
            for (int y = 0; y < kPageHeight; y += side) {
                const int n = std::min<int>(side, kPageHeight - y);
                cv::Mat out = mask.rowRange(y, y + n);
                cv::compare(srcMat.rowRange(y, y + n), strip.rowRange(0, n), out, cv::CMP_GT);
            }
        },
        [&] {
            // Block b's output lines start at block b's input.
            // The 1-bit width is rounded down to whole bytes: compare those.
            const int w = dst.GetWidth();
            const std::vector<uint8_t> unpacked = UnpackBits(work.data(), 1, dstStride, w);
            std::vector<uint8_t> theirs(unpacked.size());
            for (int y = 0; y < kPageHeight; ++y)
                std::memcpy(theirs.data() + size_t(y) * w, mask.ptr(y), size_t(w));
            return SameBytes(unpacked.data(), theirs.data(), unpacked.size());
        });
}

// 600 -> 300 dpi: the toolkit keeps the odd lines and averages the pixel
// pairs (1, 2), (3, 4) ... (its last pixel is the page's last); OpenCV does
// the same work halving the width of a view of the odd rows from pixel 1
// with INTER_LINEAR, its fastest call for it: at exactly half the width its
// weights are 1/2 and 1/2, the pair's mean (INTER_AREA computes the same
// means, some rounded the other way, on a generic path three times
// slower). OpenCV rounds the mean,
// ours truncates (tolerance 1); the last column has no OpenCV peer and is
// left out of the check.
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
                       cv::INTER_LINEAR);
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
BENCHMARK_CAPTURE(Tone, 24bit, 3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Tone, 8bit, 1)->UseManualTime()->Unit(benchmark::kMillisecond);
STAGE(Gray24);
STAGE(Threshold24);
BENCHMARK_CAPTURE(Reduce600to300, 8bit, 1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Reduce600to300, 24bit, 3)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    cv::setNumThreads(1);
    return bench::RunWithTable(argc, argv);
}
