/*
 * Builds the colour profiles that go with an image: gray or RGB, each with the sRGB curve or a
 * linear one. IccProfileFor makes all four through Build on its first call and afterwards just
 * picks one by the layout. A failure in lcms shows up as an empty profile, the same result as for
 * a layout that takes none.
 */
#include "imageio/IccProfile.h"

#include <lcms2.h>

namespace imageio {

namespace {

// IEC 61966-2.1: linear below 0.04045, a 2.4 power above; lcms's
// parametric type 4 is exactly that curve.
cmsToneCurve* MakeCurve(bool linear) {
    if (linear) {
        const cmsFloat64Number gamma[1] = {1.0};
        return cmsBuildParametricToneCurve(nullptr, 1, gamma);
    }
    // In order: the power, the scale and offset before it, the slope of the linear part, and the
    // threshold. An input of 0.5 gives about 0.214.
    const cmsFloat64Number srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(nullptr, 4, srgb);
}

bool Describe(cmsHPROFILE profile, const char* text) {
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    if (!mlu)
        return false;
    const bool ok = cmsMLUsetASCII(mlu, "en", "US", text) &&
                    cmsWriteTag(profile, cmsSigProfileDescriptionTag, mlu);
    // The tag written to the profile is a copy, so the text is freed whether or not the write
    // worked.
    cmsMLUfree(mlu);
    return ok;
}

std::vector<uint8_t> Build(bool colour, bool linear) {
    // sRGB's white and primaries (lcms adapts them to the profile
    // connection space's D50 itself).
    cmsCIExyY white = {0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries = {
        {0.6400, 0.3300, 1.0}, {0.3000, 0.6000, 1.0}, {0.1500, 0.0600, 1.0}};
    cmsToneCurve* curve = MakeCurve(linear);
    if (!curve)
        return {};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = colour ? cmsCreateRGBProfile(&white, &primaries, curves)
                                 : cmsCreateGrayProfile(&white, curve);
    // The profile holds its own copies of the curve, so the one shared by all three channels is
    // freed once, also when creation failed.
    cmsFreeToneCurve(curve);
    if (!profile)
        return {};
    const char* text = colour ? (linear ? "Linear RGB, sRGB primaries and white" : "sRGB")
                              : (linear ? "Linear gray, D65 white" : "Gray, sRGB curve, D65 white");
    std::vector<uint8_t> bytes;
    cmsUInt32Number size = 0;
    // Version 2 profiles are what every reader (and PDF 1.4) takes.
    cmsSetProfileVersion(profile, 2.1);
    // The first save, without a buffer, just reports the size needed; the second fills the bytes.
    if (Describe(profile, text) && cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size))
            bytes.clear();
    }
    cmsCloseProfile(profile);
    return bytes;
}

} // namespace

const std::vector<uint8_t>& IccProfileFor(const ImageLayout& spec) {
    static const std::vector<uint8_t> none;
    // The order must match the index below: colour adds 2 and linear adds 1, so linear RGB is
    // entry 3.
    static const std::vector<uint8_t> profiles[4] = {Build(false, false), Build(false, true),
                                                     Build(true, false), Build(true, true)};
    if (!HasIccProfile(spec))
        return none;
    return profiles[(spec.channels == 3 ? 2 : 0) + (spec.linear ? 1 : 0)];
}

} // namespace imageio
