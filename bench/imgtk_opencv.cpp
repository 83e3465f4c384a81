// The toolkit against OpenCV (single-threaded) on the same 5100 x 6600 x 3
// image: rotation by 2 degrees (cv::warpAffine, bilinear), vertical flip
// (cv::flip) and red/blue exchange (cv::cvtColor). MB/s of image data.
#include "scankit/Dib.h"
#include "scankit/Rotate.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <vector>

namespace {

constexpr int32_t kW = 5100, kH = 6600, kStride = kW * 3;

// One random image shared by the benchmarks and changed in place by the flips and channel swaps.
// The thread limit inside the initialiser takes effect in time because each OpenCV benchmark calls
// Image() before its loop.
cv::Mat& Image() {
    static cv::Mat img = [] {
        cv::setNumThreads(1);
        cv::Mat m(kH, kW, CV_8UC3);
        cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(255));
        return m;
    }();
    return img;
}

void BM_Ours_Rotate2(benchmark::State& state) {
    imgtk::CDib src, dst;
    src.NewPixelBmp(24, kH, kW, 600, 600);
    imgtk::CRotate rot;
    rot.Reset(&src, &dst, 2.0);
    const int32_t block = 256;
    // The rotation works in this one buffer, so it must hold the larger of a source block and the
    // destination lines a call may return; Reset runs first to set up dst.
    std::vector<uint8_t> buf(
        std::max(size_t(block) * kStride, size_t(rot.CalcSrcBNLine(block)) * dst.GetLineByte()));
    for (auto _ : state) {
        rot.Reset(&src, &dst, 2.0);
        for (int32_t done = 0; done < kH; done += block) {
            const int32_t n = std::min(block, kH - done);
            state.PauseTiming();
            // The Mat is one continuous allocation with rows of 15300 bytes, so a single memcpy
            // from row done covers n rows.
            std::memcpy(buf.data(), Image().ptr(done), size_t(n) * kStride);
            state.ResumeTiming();
            rot.Rotate(buf.data(), n);
        }
        // Calls with 0 lines drain what the rotation still holds, so the time covers the remaining
        // output too.
        while (rot.Rotate(buf.data(), 0)) {
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kStride * kH);
}
BENCHMARK(BM_Ours_Rotate2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCV_WarpAffine2(benchmark::State& state) {
    cv::Mat& img = Image();
    imgtk::CDib src, dst; // same output size as ours
    src.NewPixelBmp(24, kH, kW, 600, 600);
    imgtk::CRotate rot;
    rot.Reset(&src, &dst, 2.0);
    // The matrix keeps the source centre (2550, 3300) fixed at scale 1; destination pixels with no
    // source become white.
    const cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(kW / 2.f, kH / 2.f), 2.0, 1.0);
    cv::Mat out;
    for (auto _ : state) {
        cv::warpAffine(img, out, m, cv::Size(dst.GetWidth(), dst.GetHeight()), cv::INTER_LINEAR,
                       cv::BORDER_CONSTANT, cv::Scalar::all(255));
        benchmark::DoNotOptimize(out.data);
    }
    // The rate counts source bytes, as the toolkit's rotation does, so the two figures compare
    // directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * kStride * kH);
}
BENCHMARK(BM_OpenCV_WarpAffine2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Ours_VFlip(benchmark::State& state) {
    cv::Mat& img = Image();
    for (auto _ : state) {
        imgtk::CRotate::VFlip(img.data, kH, kStride);
        benchmark::DoNotOptimize(img.data);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kStride * kH);
}
BENCHMARK(BM_Ours_VFlip)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCV_Flip(benchmark::State& state) {
    cv::Mat& img = Image();
    for (auto _ : state) {
        // Code 0 exchanges top and bottom rows; source and destination are the same Mat, so this
        // works on the shared image as VFlip does.
        cv::flip(img, img, 0);
        benchmark::DoNotOptimize(img.data);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kStride * kH);
}
BENCHMARK(BM_OpenCV_Flip)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Ours_RBFlip(benchmark::State& state) {
    cv::Mat& img = Image();
    for (auto _ : state) {
        imgtk::CRotate::RBFlip(img.data, kH, kStride, kW);
        benchmark::DoNotOptimize(img.data);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kStride * kH);
}
BENCHMARK(BM_Ours_RBFlip)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCV_BGR2RGB(benchmark::State& state) {
    cv::Mat& img = Image();
    for (auto _ : state) {
        // The result has the source's size and type, so the Mat keeps its allocation and each
        // iteration swaps the channels of the previous result.
        cv::cvtColor(img, img, cv::COLOR_BGR2RGB);
        benchmark::DoNotOptimize(img.data);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kStride * kH);
}
BENCHMARK(BM_OpenCV_BGR2RGB)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
