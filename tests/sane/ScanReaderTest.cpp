// The reader thread and pipe behind sane_read on a scanner of our own
// making: a cancel wakes a read that waits for data, a scanner that stops
// early is an I/O error and not an EOF, and a scanner that delivers more
// than it announced hands out exactly the announced image.
#include "sane/ScanReader.h"
#include "scankit/BmpFormat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

namespace {

using sane::FrameFormat;
using sane::ScanReader;

// An 8-bit gray image of width x height, lines padded to 4 bytes.
FrameFormat Gray(int32_t width, int32_t height) {
    imgtk::BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = 8;
    uint8_t info[40];
    std::memcpy(info, &h, sizeof info);
    FrameFormat f;
    EXPECT_TRUE(f.Describe(info, (width + 3) / 4 * 4));
    return f;
}

// Reads until a status other than GOOD; the bytes into *out.
SANE_Status ReadAll(ScanReader& r, std::vector<uint8_t>* out = nullptr) {
    SANE_Byte buf[64];
    for (;;) {
        SANE_Int len = 0;
        const SANE_Status s = r.Read(buf, sizeof buf, &len);
        if (s != SANE_STATUS_GOOD)
            return s;
        if (out)
            out->insert(out->end(), buf, buf + len);
    }
}

TEST(ScanReader, CancelWakesAReadThatWaitsForData) {
    platform::Mutex hw;
    std::mutex gate;
    std::condition_variable released;
    bool open = false;
    std::atomic<int> ends{0};
    ScanReader r;
    // A scanner that delivers nothing until the test lets it.
    auto read = [&](uint8_t*, int32_t) {
        std::unique_lock<std::mutex> lock(gate);
        released.wait(lock, [&] { return open; });
        return int32_t(0);
    };
    ASSERT_TRUE(r.Start(
        Gray(10, 5), read, [&] { ++ends; }, hw));
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        r.Cancel();
        std::lock_guard<std::mutex> lock(gate);
        open = true;
        released.notify_all();
    });
    EXPECT_EQ(ReadAll(r), SANE_STATUS_CANCELLED);
    canceller.join();
    r.Stop();
    EXPECT_EQ(ends.load(), 1) << "the scan is ended once";
}

TEST(ScanReader, AScannerThatStopsEarlyIsAnErrorNotAnEnd) {
    platform::Mutex hw;
    int calls = 0;
    ScanReader r;
    auto read = [&](uint8_t* buf, int32_t lines) {
        if (calls++ > 0)
            return int32_t(0);
        std::memset(buf, 7, size_t(lines) * 12);
        return std::min<int32_t>(lines, 3);
    };
    ASSERT_TRUE(r.Start(
        Gray(10, 5), read, [] {}, hw));
    std::vector<uint8_t> bytes;
    EXPECT_EQ(ReadAll(r, &bytes), SANE_STATUS_IO_ERROR);
    EXPECT_EQ(bytes.size(), 30u) << "three lines of ten pixels came";
}

TEST(ScanReader, NoMoreThanTheAnnouncedImage) {
    platform::Mutex hw;
    int line = 0;
    ScanReader r;
    auto read = [&](uint8_t* buf, int32_t lines) {
        for (int32_t y = 0; y < lines; ++y)
            std::memset(buf + size_t(y) * 12, line++, 12);
        return lines; // never ends by itself
    };
    ASSERT_TRUE(r.Start(
        Gray(10, 5), read, [] {}, hw));
    std::vector<uint8_t> bytes;
    EXPECT_EQ(ReadAll(r, &bytes), SANE_STATUS_EOF);
    ASSERT_EQ(bytes.size(), 50u);
    for (size_t i = 0; i < bytes.size(); ++i)
        EXPECT_EQ(bytes[i], i / 10) << "unpadded lines in order";
}

} // namespace
