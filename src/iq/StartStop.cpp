#include "iq/StartStop.h"

#include "iq/EdgeFollower.h"
#include "iq/MeasureImage.h"
#include "platform/File.h"
#include "platform/Paths.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace iq {

namespace {

constexpr int32_t kChannels = 3;
// Channel bytes in the order measured: red, green, blue.
constexpr int32_t kChannelByte[kChannels] = {2, 1, 0};
constexpr const char kChannelLetter[kChannels] = {'R', 'G', 'B'};

// "%.2f" without the process's locale (a comma would break the file's
// readers).
void AppendFixed2(std::string& out, double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
    out.append(buf, r.ptr);
}

void AppendStatsLine(std::string& out, const std::string& label, const EdgeStats& s) {
    out += label;
    out += ": max- ";
    AppendFixed2(out, s.max);
    out += "  min- ";
    AppendFixed2(out, s.min);
    out += "  dev- ";
    AppendFixed2(out, s.dev);
    out += "\r\n";
}

// A byte offset from inches; -1 for a value no row can hold (also NaN),
// so that no conversion leaves the integer range.
int64_t ByteOffset(double dpi, double inches) {
    const double v = dpi * inches * 3;
    return v > -1.0 && v < 2147483647.0 ? int64_t(v) : -1;
}

std::string DirectoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace

int32_t StartStopResultCount(const StartStopGeometry& g) {
    return g.twoWindows ? 18 : 9;
}

std::string StartStopDataPath() {
    return platform::Paths::SystemDir() + "/ss.dat";
}

int32_t MeasureStartStop(const char* path, const StartStopGeometry& g, bool testOn,
                         const std::string& dataPath, double* results) {
    const int32_t nResults = StartStopResultCount(g);
    std::fill(results, results + nResults, 0.0);
    MeasureImage img;
    if (g.dpi <= 0 || !img.Load(path))
        return 0;

    // Window starts for channel byte 0; the channel's byte is added below.
    const int32_t nWin = g.twoWindows ? 2 : 1;
    int64_t start[2] = {0, 0}, end[2] = {0, 0};
    if (g.twoWindows) {
        const int64_t w3 = 3 * int64_t(img.PixelsPerInchX());
        start[0] = ByteOffset(g.dpi, 2.0 - g.left);
        start[1] = ByteOffset(g.dpi, 5.5 - g.left);
        end[0] = start[0] + w3;
        end[1] = start[1] + w3;
    } else {
        start[0] = ByteOffset(g.dpi, g.from);
        // A window past the row is cut to it below.
        end[0] = g.to * g.dpi * 3 >= 2147483647.0 ? INT32_MAX : ByteOffset(g.dpi, g.to);
    }
    // A window that reaches past the row is cut so that the follower's look
    // at the next pixel stays inside it (for the blue, green and red byte);
    // one that starts outside the row measures nothing.
    const int64_t lastEnd = int64_t(img.RowBytes()) - 5;
    for (int32_t w = 0; w < nWin; ++w) {
        end[w] = std::min(end[w], lastEnd);
        if (start[w] < 0 || end[w] <= start[w])
            return 0;
    }

    std::FILE* data = nullptr;
    if (!dataPath.empty()) {
        data = platform::Paths::OpenStateFile(dataPath, false);
        if (!data) // the system shows this in a message box
            std::fputs("Unable to open file to write StopStart data\n", stderr);
    }
    std::string text;

    for (int32_t c = 0; c < kChannels; ++c) {
        EdgeWindow win[2];
        for (int32_t w = 0; w < nWin; ++w)
            win[w] = {int32_t(start[w]) + kChannelByte[c], int32_t(end[w]) + kChannelByte[c]};
        std::vector<double> lists[2];
        if (!FollowEdge(img.Buffer(), img.Height(), img.Stride(), win, nWin, lists))
            continue; // that channel's results stay 0
        for (int32_t w = 0; w < nWin; ++w) {
            const EdgeStats s = EdgeStatistics(lists[w]);
            double* r = results + w * 9 + c * 3;
            r[0] = s.min;
            r[1] = s.max;
            r[2] = s.dev;
            std::string label = g.twoWindows ? (w == 0 ? "Left-" : "Right-") : "";
            label += kChannelLetter[c];
            AppendStatsLine(text, label, s);
            for (double d : lists[w]) {
                AppendFixed2(text, d);
                text += "\r\n";
            }
        }
    }
    if (data) {
        std::fwrite(text.data(), 1, text.size(), data);
        std::fclose(data);
    }

    // The marked copy: the measured headers with the walked-over pixels
    // set to white, beside the measured file.
    const std::string copy = DirectoryOf(path) + (testOn ? "ss_stopchk.bmp" : "ss_nostopchk.bmp");
    platform::File out;
    if (out.Open(copy, platform::File::Mode::Create))
        img.Dib().WriteBmp(out);
    return 1;
}

} // namespace iq
