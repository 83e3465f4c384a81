// sane_control_option sequences on the SANE backend's options: any option
// number, action and value bytes a front end may pass. Every call must
// return a SANE status, write nothing beyond the option's size, and leave
// every value within its constraint; the scan it then describes stays on
// the bed at a listed resolution.
//
// Input: records of [option][action][flags][4 value bytes or a text of up
// to the option's size]; flags bit 0 asks for the info word, bit 1 passes
// a null value.
#include "sane/OptionSet.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

class FakeHooks : public sane::OptionHooks {
public:
    int held = -1;
    bool fail = false;
    SANE_Int minutes = sane::kLampOffDefaultMinutes;
    bool ReadHeldButton(int& b) override {
        b = held;
        return !fail;
    }
    SANE_Int LampOffMinutes() override { return minutes; }
    bool SetLampOffMinutes(SANE_Int m) override {
        if (m < sane::kLampOffMinMinutes || m > sane::kLampOffMaxMinutes)
            std::abort();
        minutes = m;
        return !fail;
    }
};

sane::DeviceProfile Profile(bool lm9832) {
    sane::DeviceProfile p;
    p.bedWidthMm = 215.9;
    p.bedHeightMm = 297.18;
    p.resolutions = {50, 75, 100, 150, 200, 300, 600, 1200};
    if (lm9832)
        p.resolutions.push_back(2400);
    p.defaultResolution = 300;
    p.previewResolution = 50;
    p.has14Bit = lm9832;
    p.filters = {"None", "Average", "Blur", "Sharp", "Edge Enhance", "DeScreen"};
    p.patterns = {"Checkerboard", "Honeycomb", "Dark Mesh", "Light Mesh", "Diamond", "Ripple"};
    return p;
}

void CheckValues(sane::OptionSet& o) {
    for (SANE_Int i = 1; i < sane::kOptionCount; ++i) {
        const SANE_Option_Descriptor* d = o.Descriptor(i);
        if (!d)
            std::abort();
        if (d->type == SANE_TYPE_GROUP || !SANE_OPTION_IS_ACTIVE(d->cap))
            continue;
        std::vector<uint8_t> buf(size_t(d->size) + 8, 0xA5);
        if (o.Control(i, SANE_ACTION_GET_VALUE, buf.data(), nullptr) != SANE_STATUS_GOOD)
            continue; // a sensor that could not be read
        for (size_t k = size_t(d->size); k < buf.size(); ++k)
            if (buf[k] != 0xA5)
                std::abort(); // written past the option's size
        if (d->type == SANE_TYPE_STRING) {
            if (std::memchr(buf.data(), 0, size_t(d->size)) == nullptr)
                std::abort();
            bool listed = false;
            for (const SANE_String_Const* s = d->constraint.string_list; *s; ++s)
                listed |= std::strcmp(*s, reinterpret_cast<char*>(buf.data())) == 0;
            if (!listed)
                std::abort();
            continue;
        }
        SANE_Word v;
        std::memcpy(&v, buf.data(), sizeof v);
        if (d->type == SANE_TYPE_BOOL && v != SANE_FALSE && v != SANE_TRUE)
            std::abort();
        if (d->constraint_type == SANE_CONSTRAINT_RANGE &&
            (v < d->constraint.range->min || v > d->constraint.range->max))
            std::abort();
        if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST) {
            const SANE_Word* w = d->constraint.word_list;
            if (std::find(w + 1, w + 1 + w[0], v) == w + 1 + w[0])
                std::abort();
        }
    }
}

void CheckDescription(const sane::OptionSet& o) {
    request::Capabilities caps;
    caps.defaults.request.left = 0.0f;
    caps.defaults.request.top = 0.0f;
    caps.defaults.request.right = 8.5f;
    caps.defaults.request.bottom = 11.7f;
    caps.defaults.request.resolution = 300;
    caps.minDpi = o.Profile().resolutions.front();
    caps.maxDpi = o.Profile().resolutions.back();
    caps.previewDpi = o.Profile().previewResolution;
    caps.has16Bit = o.Profile().has14Bit;
    const request::Outcome out = o.Resolve(caps);
    if (!out.Ok()) {
        // The options' constraints leave only a frame of no pixel to
        // refuse: empty, or narrower or lower than one pixel at the scan's
        // resolution (a margin of one more pixel for the rounding).
        const request::Request q = o.Request();
        const double dpi = q.preview ? caps.previewDpi : q.resolution.value_or(300);
        if (*q.width * dpi >= 2 && *q.height * dpi >= 2)
            std::abort();
        return;
    }
    const SSScanStruct& s = out.scan;
    const SH_ScanRequest& r = s.request;
    if (!(r.left >= 0 && r.left <= r.right && r.right <= 8.5f && r.top >= 0 && r.top <= r.bottom &&
          r.bottom <= 11.7f))
        std::abort();
    const auto& res = o.Profile().resolutions;
    if (std::find(res.begin(), res.end(), r.resolution) == res.end() &&
        r.resolution != o.Profile().previewResolution)
        std::abort();
    if (r.imageType < 0 || r.imageType > 3 || s.filter < 0 ||
        size_t(s.filter) >= o.Profile().filters.size() || s.halftonePattern < 0 ||
        size_t(s.halftonePattern) >= o.Profile().patterns.size())
        std::abort();
    // The threshold only in line art, the pattern only in halftone.
    const bool threshold = SANE_OPTION_IS_ACTIVE(o.Descriptor(sane::kOptThreshold)->cap);
    if (threshold != (o.ImageType() == SS_IMAGE_LINEART))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    FakeHooks hooks;
    sane::OptionSet o(Profile(data[0] & 1), hooks);
    hooks.held = data[0] % 5 - 1;
    size_t pos = 1;
    while (pos + 3 <= size) {
        const SANE_Int option = static_cast<int8_t>(data[pos]);
        const SANE_Int action = data[pos + 1] % 4;
        const uint8_t flags = data[pos + 2];
        pos += 3;
        hooks.fail = flags & 4;
        const SANE_Option_Descriptor* d = o.Descriptor(option);
        const size_t valueSize = d && d->size > 0 ? size_t(d->size) : sizeof(SANE_Word);
        // Exactly the option's size, so a read or write past it is caught.
        std::vector<uint8_t> value(valueSize, 0);
        const size_t take = std::min(valueSize, size - pos);
        std::memcpy(value.data(), data + pos, take);
        pos += take;
        SANE_Int info = -1;
        const SANE_Status s = o.Control(option, action, flags & 2 ? nullptr : value.data(),
                                        flags & 1 ? &info : nullptr);
        if (s != SANE_STATUS_GOOD && s != SANE_STATUS_INVAL && s != SANE_STATUS_IO_ERROR)
            std::abort();
        if ((flags & 1) &&
            (info & ~(SANE_INFO_INEXACT | SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS)))
            std::abort();
        hooks.fail = false;
        CheckValues(o);
        CheckDescription(o);
    }
    return 0;
}
