// The finished image a description should give, made the simple way: the
// whole raw image through the toolkit filters in one block each, top line
// first, in the chain's order. The pipeline streams blocks of any size,
// reorders rows and bytes and sizes its hardware requests; a test that
// compares its output with this reference checks exactly that, not the
// filters again.
#pragma once

#include "pipeline/RGBCorrect.h"
#include "scankit/ColorReduce.h"
#include "scankit/Dib.h"
#include "scankit/FillArea.h"
#include "scankit/GammaFilter.h"
#include "scankit/Halftone.h"
#include "scankit/Histogram.h"
#include "scankit/ImgFunc.h"
#include "scankit/PixelCalibrate.h"
#include "scankit/Rotate.h"
#include "scankit/Scaling.h"
#include "scankit/SpatialFilter.h"
#include "scankit/ToneFilter.h"
#include "scankit/ss.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace pipeline_test {

// An image: its format and its lines, top line first, one stride apart.
struct Image {
    imgtk::CDib format;
    std::vector<uint8_t> lines;
    int32_t Stride() const { return format.GetLineByte(); }
    int32_t Height() const { return format.GetHeight(); }
    const uint8_t* Line(int32_t y) const { return lines.data() + size_t(y) * size_t(Stride()); }
};

struct ChainOptions {
    int32_t optical = 300;
    uint8_t edgeThreshold = 40;
    const pipeline::CRGBCorrect* rgb = nullptr; // the correction, when applied
    imgtk::CPixelCalibrate* pixel = nullptr;    // the black correction, when applied
    int16_t pixelStart = 0;
    const uint8_t* userPattern = nullptr;
    int16_t userSide = 0;
    int32_t lineOrder = 1; // as the hardware reports it
};

// Grows an image's buffer so that a filter whose output is larger than its
// input (an enlarging scaler) has room, in lines of `stride`.
inline void Room(std::vector<uint8_t>& lines, int32_t nLines, int32_t stride) {
    const size_t need = size_t(std::max(nLines, 1)) * size_t(std::max(stride, 1));
    if (lines.size() < need)
        lines.resize(need, 0);
}

// firstStage (optional) receives the lines after the first stage (first
// scaler, pixel calibration, RGB correction, tone tables): what the
// preview effects count their histograms on.
inline Image ReferenceChain(const SSScanStruct& s, const Image& raw, const ChainOptions& o,
                            Image* firstStage = nullptr) {
    const int16_t type = s.request.imageType;
    const int16_t res = s.request.resolution;
    const bool invert = s.invert || s.request.paperSource == 3;
    std::vector<uint8_t> buf = raw.lines;
    imgtk::CDib rawFmt = raw.format;

    // First scaler.
    imgtk::CDib first;
    imgtk::CScaling scaler;
    if (type == SS_IMAGE_LINEART && rawFmt.GetNBit() != 1)
        scaler.Reset(&rawFmt, &first, res, imgtk::CScaling::kEnlargeOnly, 0);
    else if (s.filter == SS_FILTER_DESCREEN)
        scaler.Reset(&rawFmt, &first, 0, imgtk::CScaling::kEnlargeOnly, 0);
    else
        scaler.Reset(&rawFmt, &first, res, imgtk::CScaling::kReduceOnly, 0);
    Room(buf, first.GetHeight() + 2, std::max(first.GetLineByte(), rawFmt.GetLineByte()));
    int32_t lines = scaler.Convert(nullptr, buf.data(), rawFmt.GetHeight(), 1);
    auto keepFirstStage = [&] {
        if (firstStage) {
            firstStage->format = first;
            firstStage->lines.assign(buf.begin(),
                                     buf.begin() + size_t(lines) * size_t(first.GetLineByte()));
        }
    };

    imgtk::CDib out;
    if (type == SS_IMAGE_LINEART) {
        keepFirstStage();
        if (first.GetNBit() != 1) {
            imgtk::CColorReduce reduce;
            reduce.Reset4Gray1(&first, &out, s.request.imageChannel, s.request.threshold);
            reduce.Convert(buf.data(), lines);
        } else {
            out = first;
        }
        if (invert)
            imgtk::CImgFunc::Invert(buf.data(), lines * out.GetLineByte());
    } else {
        if (o.pixel && s.pixelCalibration) {
            o.pixel->Reset(&first, o.pixelStart, s.request.imageChannel, 1);
            o.pixel->Convert(buf.data(), lines);
        }
        if (type == SS_IMAGE_RGB && o.rgb && s.rgbCorrectOff == 0) {
            pipeline::CRGBCorrect rgb = *o.rgb;
            rgb.Reset(&first);
            rgb.Apply(buf.data(), lines);
        }
        std::vector<int16_t> channels = {1, 2, 3};
        if (type != SS_IMAGE_RGB)
            channels = {s.request.imageChannel};
        for (int16_t c : channels) {
            imgtk::CToneFilter tone;
            tone.SetChannel(c);
            tone.ResetTable();
            if (invert)
                tone.InvertTable();
            if (s.toneAdjust)
                tone.Append(imgtk::CGammaFilter(s.brightness[c], s.contrast[c], s.highlight[c],
                                                s.gamma[c], s.shadow[c]));
            tone.Reset(&first);
            tone.Convert(buf.data(), lines);
        }
        keepFirstStage();
        if (s.filter != 0) {
            imgtk::CSpatialFilter spatial;
            spatial.SetMask(s.filter);
            spatial.Reset(&first);
            spatial.Convert(buf.data(), lines);
            const int32_t done = spatial.GetLinesOut();
            spatial.Convert(buf.data() + size_t(done) * size_t(first.GetLineByte()), 0);
            lines = done + spatial.GetLinesOut();
        }
        if (type == SS_IMAGE_HALFTONE) {
            imgtk::CHalftone ht;
            if (s.halftonePattern == imgtk::CHalftone::GetUserdefID() && o.userPattern)
                ht.SetPattern(o.userPattern, o.userSide);
            else if (s.halftonePattern == imgtk::CHalftone::GetUserdefID())
                ht.SetPattern(int16_t(0));
            else
                ht.SetPattern(s.halftonePattern);
            ht.Reset(&first, &out);
            ht.Convert(buf.data(), lines);
        } else {
            out = first;
        }
    }
    if (s.removeDarkEdge) {
        imgtk::CFillArea fill;
        fill.Reset(&out, 3, 5, o.edgeThreshold);
        fill.FillDarkEdge(buf.data(), lines);
    }

    Image result;
    imgtk::CScaling final;
    final.Reset(&out, &result.format, res, imgtk::CScaling::kExact,
                s.filter == SS_FILTER_DESCREEN ? 1 : 0);
    Room(buf, result.format.GetHeight() + 2,
         std::max(result.format.GetLineByte(), out.GetLineByte()));
    lines = final.Convert(nullptr, buf.data(), lines, 1);
    if (type == SS_IMAGE_RGB && result.format.GetNBit() == 24 && s.outputOrder == 0)
        imgtk::CRotate::RBFlip(buf.data(), lines, result.Stride(), result.format.GetWidth());
    buf.resize(size_t(std::max(lines, 0)) * size_t(result.Stride()));
    const int32_t data = result.format.GetWByte();
    for (int32_t l = 0; l < lines; ++l)
        std::fill(buf.begin() + size_t(l) * size_t(result.Stride()) + size_t(data),
                  buf.begin() + size_t(l + 1) * size_t(result.Stride()), uint8_t(0));
    result.lines = std::move(buf);
    return result;
}

// The effect of a description on a stored preview (24-bit, bitmap order:
// bottom line first): the preview's own conversion (gamma filters 1 to 3
// with highlight `factor` on colour; gray by the channel, with the factor
// unless true gray), top line first, then the chain in one piece. The
// description's resolution is the preview's.
inline Image PreviewEffectReference(const SSScanStruct& s, const Image& preview, int16_t factor,
                                    Image* firstStage = nullptr) {
    Image conv;
    conv.lines = preview.lines;
    imgtk::CDib src = preview.format;
    const int32_t h = preview.Height();
    const int16_t ch = s.request.imageChannel;
    if (s.request.imageType == SS_IMAGE_RGB) {
        conv.format = src;
        for (int16_t i = 1; i <= 3; ++i) {
            imgtk::CGammaFilter g(0, 0, factor, 0, 0);
            g.SetChannel(i);
            g.Reset(&conv.format);
            g.Convert(conv.lines.data(), h);
        }
    } else {
        imgtk::CColorReduce reduce;
        reduce.Reset4Gray8(&src, &conv.format, ch);
        reduce.Convert(conv.lines.data(), h);
        conv.lines.resize(size_t(h) * size_t(conv.Stride()));
        if (ch != 0) {
            imgtk::CGammaFilter g(0, 0, factor, 0, 0);
            g.Reset(&conv.format);
            g.Convert(conv.lines.data(), h);
        }
    }
    imgtk::CRotate::VFlip(conv.lines.data(), h, conv.Stride());
    return ReferenceChain(s, conv, ChainOptions{}, firstStage);
}

// An effect output (bitmap order; gray widened to three equal bytes) in
// the reference's form: the final format's lines, top line first. False
// when a widened pixel's three bytes differ.
inline bool EffectAsImage(const uint8_t* out, const Image& expect, bool widened, Image& got) {
    got.format = expect.format;
    got.lines.assign(size_t(expect.Height()) * size_t(expect.Stride()), 0);
    const int32_t w = expect.format.GetWidth();
    const int32_t outStride = widened ? imgtk::CDib::StrideOf(3 * w) : expect.Stride();
    for (int32_t y = 0; y < expect.Height(); ++y) {
        const uint8_t* line = out + size_t(expect.Height() - 1 - y) * size_t(outStride);
        uint8_t* dst = got.lines.data() + size_t(y) * size_t(expect.Stride());
        for (int32_t i = 0; i < expect.format.GetWByte(); ++i) {
            if (widened && (line[3 * i + 1] != line[3 * i] || line[3 * i + 2] != line[3 * i]))
                return false;
            dst[i] = widened ? line[3 * i] : line[i];
        }
    }
    return true;
}

// A format from a 40-byte bitmap info header (a new image's gray ramp).
inline bool FormatOf(const uint8_t* info, imgtk::CDib& format) {
    imgtk::BITMAPINFOHEADER bi;
    std::memcpy(&bi, info, sizeof bi);
    return format.NewPixelBmp(bi.biBitCount, bi.biHeight, bi.biWidth,
                              imgtk::CDib::PpmToDpi(bi.biXPelsPerMeter),
                              imgtk::CDib::PpmToDpi(bi.biYPelsPerMeter)) != 0;
}

// The four histograms (channels 0 all, 1 red, 2 green, 3 blue) of lines,
// counted by the toolkit on their own, against what `get(bins, channel)`
// reports: "" when all agree, else the first difference.
inline std::string HistogramMismatch(const Image& lines,
                                     const std::function<int32_t(double*, int16_t)>& get) {
    for (int16_t k = 0; k < 4; ++k) {
        imgtk::CHistogram ref;
        ref.SetChannel(k);
        imgtk::CDib format = lines.format;
        ref.Reset(&format);
        ref.Count(lines.lines.data(), lines.Height());
        double bins[256];
        if (get(bins, k) != 1)
            return "channel " + std::to_string(k) + " not reported";
        double total = 0;
        for (int b = 0; b < 256; ++b) {
            if (bins[b] != ref.GetTable()[b])
                return "channel " + std::to_string(k) + " bin " + std::to_string(b) + ": " +
                       std::to_string(bins[b]) + " vs " + std::to_string(ref.GetTable()[b]);
            total += bins[b];
        }
        if (total <= 0)
            return "channel " + std::to_string(k) + " counted nothing";
    }
    return "";
}

inline bool SameImage(const Image& a, const Image& b) {
    return a.format.GetWidth() == b.format.GetWidth() &&
           a.format.GetHeight() == b.format.GetHeight() &&
           a.format.GetNBit() == b.format.GetNBit() && a.lines == b.lines;
}

// First differing byte, for failure messages.
inline std::string FirstDifference(const Image& a, const Image& b) {
    if (a.lines.size() != b.lines.size())
        return "sizes " + std::to_string(a.lines.size()) + " vs " + std::to_string(b.lines.size());
    for (size_t i = 0; i < a.lines.size(); ++i)
        if (a.lines[i] != b.lines[i])
            return "line " + std::to_string(i / size_t(a.Stride())) + " byte " +
                   std::to_string(i % size_t(a.Stride())) + ": " + std::to_string(a.lines[i]) +
                   " vs " + std::to_string(b.lines[i]);
    return "none";
}

} // namespace pipeline_test
