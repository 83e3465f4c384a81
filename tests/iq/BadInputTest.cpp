// Every measurement that reads a bitmap path, on files it cannot measure:
// a clear 0 with zeroed outputs, never a crash or a read past the image
// (the sanitizer build runs these too).
#include "IqTestSupport.h"
#include "scankit/iq.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using iq_test::Rgb;
using iq_test::TempDir;

struct Files {
    TempDir dir;
    Files() {
        Rgb one(1, 1);
        one.Set(0, 0, 200, 200, 200);
        one.Save(dir.File("one.bmp"), 300);
        iq_test::SaveGray8(dir.File("gray.bmp"));
        testsupport::WriteText(dir.File("text.bmp"), "not a bitmap at all");
        // A valid header whose pixel data is cut short.
        Rgb big(64, 64);
        big.Save(dir.File("full.bmp"), 300);
        std::vector<uint8_t> bytes = iq_test::ReadAll(dir.File("full.bmp"));
        bytes.resize(bytes.size() / 2);
        imgtk_test::WriteAll(dir.File("short.bmp"), bytes);
    }
    std::string Path(const char* name) const { return dir.File(name); }
};

TEST(BadInput, EveryBitmapMeasurementFailsCleanly) {
    Files f;
    const int32_t low[3] = {0, 0, 0}, high[3] = {255, 255, 255};
    using Measure = std::function<int32_t(const char*)>;
    const std::pair<const char*, Measure> measures[] = {
        {"streaks",
         [](const char* p) {
             double res[4] = {9, 9, 1, 9};
             int32_t pos[4] = {9, 9, 9, 9};
             int16_t counts[4] = {9, 9, 9, 9};
             const int32_t r = IQ_CalcAbruptStreaks(300, p, res, pos, counts);
             EXPECT_EQ(0.0, res[0]);
             return r;
         }},
        {"streaks V",
         [](const char* p) {
             double res[2] = {9, 9};
             int32_t pos[2] = {9, 9};
             const int32_t r = IQ_CalcAbruptStreaksV(300, p, res, pos);
             EXPECT_EQ(0.0, res[1]);
             return r;
         }},
        {"flare",
         [](const char* p) {
             double d[3] = {9, 9, 9}, b[3] = {9, 9, 9};
             const int32_t r = IQ_CalcFlareError(p, 0, 300, d, b);
             EXPECT_EQ(0.0, d[2]);
             return r;
         }},
        {"registration",
         [](const char* p) {
             IQ_ColorRegistration reg{};
             return IQ_MeasureColorRegistration(p, &reg);
         }},
        {"corr noise",
         [&](const char* p) {
             double hi[3] = {9, 9, 9}, lo[3] = {9, 9, 9};
             const int32_t r = IQ_CalcCorrNoise(1, p, low, high, hi, lo);
             EXPECT_EQ(0.0, hi[0]);
             return r;
         }},
        {"old registration",
         [](const char* p) { return IQ_CalcColorRegistration(0, p, 0, 0, nullptr); }},
    };
    for (const auto& [name, measure] : measures) {
        for (const char* file : {"missing.bmp", "gray.bmp", "text.bmp", "short.bmp", "one.bmp"}) {
            // A 1 x 1 image is square: correlated noise measures it (one
            // profile, no deviation), and the older registration call only
            // reads it.
            const bool readable =
                std::string(file) == "one.bmp" &&
                (std::string(name) == "corr noise" || std::string(name) == "old registration");
            SCOPED_TRACE(std::string(name) + " on " + file);
            EXPECT_EQ(readable ? 1 : 0, measure(f.Path(file).c_str()));
        }
    }
    // Null result pointers are refused.
    EXPECT_EQ(0, IQ_CalcAbruptStreaks(300, f.Path("one.bmp").c_str(), nullptr, nullptr, nullptr));
    EXPECT_EQ(0, IQ_CalcFlareError(f.Path("one.bmp").c_str(), 0, 300, nullptr, nullptr));
    EXPECT_EQ(0, IQ_CalcCorrNoise(1, nullptr, low, high, nullptr, nullptr));
}

} // namespace
