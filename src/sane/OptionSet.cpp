/*
 * Holds the scanner's SANE options and turns them into a scan request. The constructor builds the
 * descriptors from the DeviceProfile, then sets the starting values; Control checks each access
 * against the descriptor and passes it to Get or Set. After a change UpdateActivity works out
 * again which options apply, since mode and depth switch others on and off. Request translates the
 * stored values into the request layer's units, and Resolve has them checked against the
 * capabilities. Mode, filter and pattern are kept as indexes into their string lists, the buttons
 * and the lamp time live behind OptionHooks, and the other options are words in m_value.
 */
#include "sane/OptionSet.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

namespace sane {

namespace {

constexpr SANE_Int kWord = sizeof(SANE_Word);
constexpr SANE_Int kToneLimit = 100;
constexpr SANE_Int kDefaultThreshold = 128;

// The well-known names and titles front ends look for.
struct OptionText {
    const char* name;
    const char* title;
    const char* desc;
};

// Indexed by option number, so the entries must stand in the order of the option constants; a new
// option needs its text at the same position.
constexpr OptionText kText[kOptionCount] = {
    {"", "Number of options", "Read-only option that holds the number of options."},
    {"", "Scan Mode", ""},
    {"mode", "Scan mode", "Color, gray, line art (black and white at the threshold) or halftone."},
    {"depth", "Bit depth",
     "Bits per sample of Color and Gray scans; 16 keeps the scanner's "
     "14-bit samples (without the enhancement options)."},
    {"resolution", "Scan resolution", "Dots per inch in both directions."},
    {"preview", "Preview", "A fast scan at the scanner's preview resolution."},
    {"", "Geometry", ""},
    {"tl-x", "Top-left x", "Left edge of the scan area, from the bed's left edge."},
    {"tl-y", "Top-left y", "Top edge of the scan area, from the bed's top edge."},
    {"br-x", "Bottom-right x", "Right edge of the scan area, from the bed's left edge."},
    {"br-y", "Bottom-right y", "Bottom edge of the scan area, from the bed's top edge."},
    {"", "Enhancement", ""},
    {"brightness", "Brightness", "-100 (darker) to 100 (brighter)."},
    {"contrast", "Contrast", "-100 to 100; 100 is a hard threshold."},
    {"gamma", "Gamma", "-100 to 100; positive values brighten the mid-tones."},
    {"highlight", "Highlight", "-100 to 100: moves the white point."},
    {"shadow", "Shadow", "-100 to 100: moves the black point."},
    {"threshold", "Threshold", "Line art: samples at or above it become white."},
    {"filter", "Filter", "Spatial filter applied to the image."},
    {"halftone-pattern", "Halftone pattern", "The pattern of Halftone mode."},
    {"invert", "Invert", "Invert the image (a negative)."},
    {"remove-dark-edge", "Remove dark edges",
     "Fill the dark margins around the document with "
     "white."},
    {"rgb-correction", "Colour correction",
     "Color scans through the scanner's colour correction (made by a characterisation); off: "
     "the colours as the sensor sees them."},
    {"", "Sensors", ""},
    {"scan", "Scan button", "True while the scanner's scan button is held."},
    {"copy", "Copy button", "True while the scanner's copy button is held."},
    {"button-3", "Button 3", "True while the scanner's third button is held."},
    {"button-4", "Button 4", "True while the scanner's fourth button is held."},
    {"", "Advanced", ""},
    {"lamp-off-time", "Lamp off time",
     "Minutes without scanner activity after which the lamp "
     "is switched off; applies from the next time the scanner "
     "is opened."},
};

bool IsGroup(SANE_Int option) {
    return option == kGroupMode || option == kGroupGeometry || option == kGroupEnhancement ||
           option == kGroupSensors || option == kGroupAdvanced;
}

// Options whose value changes the image's parameters.
bool ChangesParameters(SANE_Int option) {
    // An option that comes to affect the image's size, depth or line length has to be added here,
    // or front ends are not told to fetch the parameters again.
    switch (option) {
    case kOptMode:
    case kOptDepth:
    case kOptResolution:
    case kOptPreview:
    case kOptTlX:
    case kOptTlY:
    case kOptBrX:
    case kOptBrY:
        return true;
    default:
        return false;
    }
}

// The buffer size a front end must provide: the longest entry and its terminating zero. The null
// that ends the list is skipped.
SANE_Int StringSize(const std::vector<SANE_String_Const>& list) {
    size_t longest = 0;
    for (SANE_String_Const s : list)
        if (s)
            longest = std::max(longest, std::strlen(s));
    return static_cast<SANE_Int>(longest + 1);
}

SANE_Word Clamp(SANE_Word v, const SANE_Range& r) {
    v = std::clamp(v, r.min, r.max);
    if (r.quant > 0) {
        // Rounds to the nearest step counted from the minimum: with a range of 0 to 25 in steps of
        // 10, 14 gives 10, and 25 gives 30, which is then cut back to 25. The 64-bit sum keeps
        // wide ranges from overflowing.
        const int64_t steps = (int64_t(v) - r.min + r.quant / 2) / r.quant;
        v = static_cast<SANE_Word>(std::min<int64_t>(r.min + steps * r.quant, r.max));
    }
    return v;
}

// Needs at least one entry after the count. On a tie the earlier entry stays: a depth of 12
// between 8 and 16 gives 8.
SANE_Word Nearest(SANE_Word v, const std::vector<SANE_Word>& list) {
    // list[0] is the count.
    SANE_Word best = list[1];
    for (size_t i = 1; i < list.size(); ++i)
        if (std::llabs(int64_t(list[i]) - v) < std::llabs(int64_t(best) - v))
            best = list[i];
    return best;
}

// The entry of a string list the value names: exactly, else without
// regard to letter case; -1 when none.
int FindString(const std::vector<SANE_String_Const>& list, const char* value) {
    // The bound leaves out the terminating null. The exact pass runs over the whole list first, so
    // an entry that differs from an earlier one only in letter case can still be chosen.
    for (size_t i = 0; i + 1 < list.size(); ++i)
        if (std::strcmp(list[i], value) == 0)
            return static_cast<int>(i);
    for (size_t i = 0; i + 1 < list.size(); ++i)
        if (strcasecmp(list[i], value) == 0)
            return static_cast<int>(i);
    return -1;
}

} // namespace

OptionSet::OptionSet(DeviceProfile profile, OptionHooks& hooks)
    : m_profile(std::move(profile)), m_hooks(hooks) {
    // Must come before BuildDescriptors, which copies the list; Nearest relies on it not being
    // empty.
    if (m_profile.resolutions.empty())
        m_profile.resolutions.push_back(
            m_profile.defaultResolution > 0 ? m_profile.defaultResolution : 300);
    BuildDescriptors();
    m_value[kOptCount] = kOptionCount;
    m_value[kOptDepth] = 8;
    const auto& res = m_profile.resolutions;
    // Without a listed default the entry nearest to 300 is taken: from 75, 150 and 600 that is
    // 150.
    m_value[kOptResolution] =
        std::find(res.begin(), res.end(), m_profile.defaultResolution) != res.end()
            ? m_profile.defaultResolution
            : Nearest(300, m_resolutionList);
    m_value[kOptTlX] = m_value[kOptTlY] = 0;
    // The lower right corner starts at the range's end, so the first scan covers the whole bed.
    m_value[kOptBrX] = m_rangeX.max;
    m_value[kOptBrY] = m_rangeY.max;
    m_value[kOptThreshold] = kDefaultThreshold;
    // A characterised scanner's colours are what a user scans for.
    m_value[kOptRgbCorrection] = m_profile.hasRgbCorrection ? SANE_TRUE : SANE_FALSE;
    // Changes capability bits in the descriptors, so it has to follow BuildDescriptors, which
    // assigns them afresh.
    UpdateActivity();
}

// The descriptors hold pointers to this object's own lists, ranges and profile strings. The lists
// are therefore complete before any pointer is taken, and neither they nor m_profile may change
// afterwards; a copied object's descriptors would still point into the first one.
void OptionSet::BuildDescriptors() {
    // The position in this list becomes m_mode, which is compared with the SS_IMAGE_ constants and
    // cast to request::Mode, so the order must match their values.
    m_modeList = {kModeColor, kModeGray, kModeLineart, kModeHalftone, nullptr};
    for (const std::string& s : m_profile.filters)
        m_filterList.push_back(s.c_str());
    m_filterList.push_back(nullptr);
    for (const std::string& s : m_profile.patterns)
        m_patternList.push_back(s.c_str());
    m_patternList.push_back(nullptr);
    // A SANE word list begins with its count, which is why Nearest starts at index 1.
    m_resolutionList.push_back(static_cast<SANE_Word>(m_profile.resolutions.size()));
    m_resolutionList.insert(m_resolutionList.end(), m_profile.resolutions.begin(),
                            m_profile.resolutions.end());
    m_depthList =
        m_profile.has14Bit ? std::vector<SANE_Word>{2, 8, 16} : std::vector<SANE_Word>{1, 8};
    // Lengths are 16.16 fixed point, so 200 mm is stored as 13107200. A quantisation of 0 makes
    // Clamp limit the value without rounding it.
    m_rangeX = {0, SANE_FIX(m_profile.bedWidthMm), 0};
    m_rangeY = {0, SANE_FIX(m_profile.bedHeightMm), 0};
    m_toneRange = {-kToneLimit, kToneLimit, 1};
    m_thresholdRange = {0, 255, 1};
    m_lampRange = {kLampOffMinMinutes, kLampOffMaxMinutes, 1};

    // Gives each option the common case, a settable word without constraint; the lines after the
    // loop change what differs.
    for (SANE_Int i = 0; i < kOptionCount; ++i) {
        SANE_Option_Descriptor& d = m_desc[i];
        d.name = kText[i].name;
        d.title = kText[i].title;
        d.desc = kText[i].desc;
        d.unit = SANE_UNIT_NONE;
        d.size = kWord;
        d.cap = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
        d.constraint_type = SANE_CONSTRAINT_NONE;
        if (IsGroup(i)) {
            d.type = SANE_TYPE_GROUP;
            d.size = 0;
            d.cap = 0;
        }
    }
    auto range = [this](SANE_Int i, SANE_Value_Type type, SANE_Unit unit, const SANE_Range& r) {
        m_desc[i].type = type;
        m_desc[i].unit = unit;
        m_desc[i].constraint_type = SANE_CONSTRAINT_RANGE;
        // Keeps the address of `r`, so only range members of this object may be passed, no
        // temporary.
        m_desc[i].constraint.range = &r;
    };
    auto strings = [this](SANE_Int i, const std::vector<SANE_String_Const>& list) {
        m_desc[i].type = SANE_TYPE_STRING;
        m_desc[i].size = StringSize(list);
        m_desc[i].constraint_type = SANE_CONSTRAINT_STRING_LIST;
        m_desc[i].constraint.string_list = list.data();
    };
    auto words = [this](SANE_Int i, SANE_Unit unit, const std::vector<SANE_Word>& list) {
        m_desc[i].type = SANE_TYPE_INT;
        m_desc[i].unit = unit;
        m_desc[i].constraint_type = SANE_CONSTRAINT_WORD_LIST;
        m_desc[i].constraint.word_list = list.data();
    };

    m_desc[kOptCount].type = SANE_TYPE_INT;
    m_desc[kOptCount].cap = SANE_CAP_SOFT_DETECT;
    strings(kOptMode, m_modeList);
    words(kOptDepth, SANE_UNIT_BIT, m_depthList);
    words(kOptResolution, SANE_UNIT_DPI, m_resolutionList);
    m_desc[kOptPreview].type = SANE_TYPE_BOOL;
    range(kOptTlX, SANE_TYPE_FIXED, SANE_UNIT_MM, m_rangeX);
    range(kOptTlY, SANE_TYPE_FIXED, SANE_UNIT_MM, m_rangeY);
    range(kOptBrX, SANE_TYPE_FIXED, SANE_UNIT_MM, m_rangeX);
    range(kOptBrY, SANE_TYPE_FIXED, SANE_UNIT_MM, m_rangeY);
    for (SANE_Int i : {kOptBrightness, kOptContrast, kOptGamma, kOptHighlight, kOptShadow})
        range(i, SANE_TYPE_INT, SANE_UNIT_NONE, m_toneRange);
    range(kOptThreshold, SANE_TYPE_INT, SANE_UNIT_NONE, m_thresholdRange);
    strings(kOptFilter, m_filterList);
    strings(kOptHalftone, m_patternList);
    m_desc[kOptInvert].type = SANE_TYPE_BOOL;
    m_desc[kOptDarkEdge].type = SANE_TYPE_BOOL;
    m_desc[kOptRgbCorrection].type = SANE_TYPE_BOOL;
    // Relies on the four button options having consecutive numbers, as Get does when it subtracts
    // the first.
    for (SANE_Int i = kOptButtonScan; i <= kOptButton4; ++i) {
        m_desc[i].type = SANE_TYPE_BOOL;
        // Without SANE_CAP_SOFT_SELECT the option does not count as settable, so Control refuses
        // to write it.
        m_desc[i].cap = SANE_CAP_HARD_SELECT | SANE_CAP_SOFT_DETECT | SANE_CAP_ADVANCED;
    }
    range(kOptLampOffTime, SANE_TYPE_INT, SANE_UNIT_NONE, m_lampRange);
    m_desc[kOptLampOffTime].cap |= SANE_CAP_ADVANCED;
    if (m_profile.filters.empty())
        SetActive(kOptFilter, false);
}

void OptionSet::SetActive(SANE_Int option, bool active) {
    if (active)
        m_desc[option].cap &= ~SANE_CAP_INACTIVE;
    else
        m_desc[option].cap |= SANE_CAP_INACTIVE;
}

// The depth in effect, which may differ from the stored one: the 1-bit modes give 1 and leave
// m_value alone, so a depth of 16 chosen for gray is back when the user returns from line art.
int OptionSet::Depth() const {
    if (m_mode == SS_IMAGE_LINEART || m_mode == SS_IMAGE_HALFTONE)
        return 1;
    return m_value[kOptDepth] == 16 ? 16 : 8;
}

// Derives the active options from mode, depth and profile alone, so it can run after any change.
// In gray at 16 bits, for example, the tone options go inactive; a switch to line art makes
// Depth() 1, which brings them back, adds the threshold and hides the depth. Stored values are not
// touched.
void OptionSet::UpdateActivity() {
    const bool oneBit = Depth() == 1;
    SetActive(kOptDepth, !oneBit);
    SetActive(kOptThreshold, m_mode == SS_IMAGE_LINEART);
    SetActive(kOptHalftone, m_mode == SS_IMAGE_HALFTONE && !m_profile.patterns.empty());
    // 16-bit images are the hardware's calibrated samples as they are: the
    // image processing works on 8-bit samples.
    const bool processed = Depth() != 16;
    for (SANE_Int i : {kOptBrightness, kOptContrast, kOptGamma, kOptHighlight, kOptShadow,
                       kOptInvert, kOptDarkEdge})
        SetActive(i, processed);
    SetActive(kOptFilter, processed && !m_profile.filters.empty());
    // The correction acts on 8-bit colour pixels, on a model that has one.
    SetActive(kOptRgbCorrection, m_profile.hasRgbCorrection && m_mode == SS_IMAGE_RGB && processed);
}

// Null past the last option is how a front end that counts upwards finds the end.
const SANE_Option_Descriptor* OptionSet::Descriptor(SANE_Int option) const {
    if (option < 0 || option >= kOptionCount)
        return nullptr;
    return &m_desc[option];
}

SANE_Status OptionSet::Control(SANE_Int option, SANE_Int action, void* value, SANE_Int* info) {
    // Cleared before the first check, so a refused call reports no flags.
    if (info)
        *info = 0;
    // The range test has to come first, as the option indexes m_desc below.
    if (option < 0 || option >= kOptionCount || IsGroup(option) || !value)
        return SANE_STATUS_INVAL;
    // Applies to reading as well. It also keeps Get away from an empty filter or pattern list,
    // whose only entry is the terminating null.
    if (!SANE_OPTION_IS_ACTIVE(m_desc[option].cap))
        return SANE_STATUS_INVAL;
    switch (action) {
    case SANE_ACTION_GET_VALUE:
        return Get(option, value);
    case SANE_ACTION_SET_VALUE:
        if (!SANE_OPTION_IS_SETTABLE(m_desc[option].cap))
            return SANE_STATUS_INVAL;
        return Set(option, value, info);
    default:
        // No option here chooses its value itself (SANE_CAP_AUTOMATIC).
        return SANE_STATUS_INVAL;
    }
}

SANE_Status OptionSet::Get(SANE_Int option, void* value) {
    auto* word = static_cast<SANE_Word*>(value);
    switch (option) {
    case kOptMode:
    case kOptFilter:
    case kOptHalftone: {
        const char* text = option == kOptMode     ? m_modeList[size_t(m_mode)]
                           : option == kOptFilter ? m_filterList[size_t(m_filter)]
                                                  : m_patternList[size_t(m_pattern)];
        // Copies the terminating zero too; the caller's buffer must have the descriptor's size,
        // which StringSize fits to the longest entry.
        std::memcpy(value, text, std::strlen(text) + 1);
        return SANE_STATUS_GOOD;
    }
    case kOptButtonScan:
    case kOptButtonCopy:
    case kOptButton3:
    case kOptButton4: {
        // The hook reports one button number, 0 for the scan button, and each option compares it
        // with its own offset, so at most one of the four reads true. This asks the hardware at
        // each call.
        int held = -1;
        if (!m_hooks.ReadHeldButton(held))
            return SANE_STATUS_IO_ERROR;
        *word = held == option - kOptButtonScan ? SANE_TRUE : SANE_FALSE;
        return SANE_STATUS_GOOD;
    }
    case kOptLampOffTime:
        *word = m_hooks.LampOffMinutes();
        return SANE_STATUS_GOOD;
    default:
        *word = m_value[option];
        return SANE_STATUS_GOOD;
    }
}

// Checks the value, stores it, then recomputes the active options. A value that merely falls
// outside its constraint is moved to the nearest allowed one and reported as inexact; a text not
// in the list or a bool other than the two SANE values is refused with nothing changed.
SANE_Status OptionSet::Set(SANE_Int option, void* value, SANE_Int* info) {
    const SANE_Option_Descriptor& d = m_desc[option];
    SANE_Int flags = 0;
    if (d.type == SANE_TYPE_STRING) {
        // The caller's buffer holds at most the descriptor's size; a text
        // that does not end inside it is no value of the list.
        const char* text = static_cast<const char*>(value);
        if (::strnlen(text, size_t(d.size)) >= size_t(d.size))
            return SANE_STATUS_INVAL;
        const std::vector<SANE_String_Const>& list = option == kOptMode     ? m_modeList
                                                     : option == kOptFilter ? m_filterList
                                                                            : m_patternList;
        const int index = FindString(list, text);
        if (index < 0)
            return SANE_STATUS_INVAL;
        if (std::strcmp(list[size_t(index)], text) != 0)
            flags |= SANE_INFO_INEXACT;
        if (option == kOptMode) {
            m_mode = index;
            // A new mode changes which options are active, so the front end must read the
            // descriptors again.
            flags |= SANE_INFO_RELOAD_OPTIONS;
        } else if (option == kOptFilter) {
            m_filter = index;
        } else {
            m_pattern = index;
        }
    } else {
        SANE_Word v;
        // Copied bytewise, so the caller's pointer need not be aligned for a word.
        std::memcpy(&v, value, sizeof v);
        SANE_Word stored = v;
        if (d.type == SANE_TYPE_BOOL) {
            if (v != SANE_FALSE && v != SANE_TRUE)
                return SANE_STATUS_INVAL;
        } else if (d.constraint_type == SANE_CONSTRAINT_RANGE) {
            stored = Clamp(v, *d.constraint.range);
        } else if (d.constraint_type == SANE_CONSTRAINT_WORD_LIST) {
            stored = Nearest(v, option == kOptDepth ? m_depthList : m_resolutionList);
        }
        // The caller gets the value actually used: a threshold of 300 comes back as 255 with
        // SANE_INFO_INEXACT.
        if (stored != v) {
            flags |= SANE_INFO_INEXACT;
            std::memcpy(value, &stored, sizeof stored);
        }
        // The lamp time is kept by the hook and not in m_value, so a failed write is an error of
        // this call and a later Get asks the hook again.
        if (option == kOptLampOffTime) {
            if (!m_hooks.SetLampOffMinutes(stored))
                return SANE_STATUS_IO_ERROR;
        } else {
            m_value[option] = stored;
        }
        if (option == kOptDepth)
            flags |= SANE_INFO_RELOAD_OPTIONS;
    }
    if (ChangesParameters(option))
        flags |= SANE_INFO_RELOAD_PARAMS;
    // Has to follow the store, since it reads the new mode and depth.
    UpdateActivity();
    if (info)
        *info = flags;
    return SANE_STATUS_GOOD;
}

// Fills the request from the stored values, those of inactive options included. Source, gray
// channel and pixel calibration have no option here and stay absent, which means the scan
// defaults.
request::Request OptionSet::Request() const {
    request::Request q;
    q.mode = static_cast<request::Mode>(m_mode);
    // A model without a preview resolution scans at the chosen one instead.
    q.preview = m_value[kOptPreview] && m_profile.previewResolution > 0;
    q.resolution = m_value[kOptResolution];
    // Depth() is 1 in the 1-bit modes, but the request's depth is about colour and gray samples
    // only, so 8 is passed there.
    q.depth = Depth() == 16 ? 16 : 8;
    q.threshold = m_value[kOptThreshold];
    q.calibrationMode = 0; // calibrate before every scan
    // Front ends may set the corners in any order while a user drags a
    // frame; the area is the rectangle between them.
    const double x0 = SANE_UNFIX(std::min(m_value[kOptTlX], m_value[kOptBrX]));
    const double x1 = SANE_UNFIX(std::max(m_value[kOptTlX], m_value[kOptBrX]));
    const double y0 = SANE_UNFIX(std::min(m_value[kOptTlY], m_value[kOptBrY]));
    const double y1 = SANE_UNFIX(std::max(m_value[kOptTlY], m_value[kOptBrY]));
    q.left = request::InchesOfMm(x0);
    q.top = request::InchesOfMm(y0);
    // Always set, even when the corners coincide: an absent width would reach to the bed's edge.
    // With tl-x at 100 mm and br-x at 50 mm, the area starts at 50 mm and is 50 mm wide.
    q.width = request::InchesOfMm(x1 - x0);
    q.height = request::InchesOfMm(y1 - y0);
    // One value for every tone channel.
    const std::pair<SANE_Int, std::array<int16_t, 4>*> tones[] = {
        {kOptBrightness, &q.tone.brightness}, {kOptContrast, &q.tone.contrast},
        {kOptGamma, &q.tone.gamma},           {kOptHighlight, &q.tone.highlight},
        {kOptShadow, &q.tone.shadow},
    };
    for (const auto& [option, channels] : tones) {
        channels->fill(static_cast<int16_t>(m_value[option]));
        // One setting other than 0 is enough to switch the tone step on; with all five at 0 it
        // stays off.
        q.toneAdjust |= m_value[option] != 0;
    }
    q.filter = m_filter;
    q.halftone = m_pattern;
    q.invert = m_value[kOptInvert] != 0;
    q.removeDarkEdge = m_value[kOptDarkEdge] != 0;
    // Given explicitly, so the request layer's own choice for an absent value does not apply to
    // SANE scans.
    q.rgbCorrection = m_value[kOptRgbCorrection] != 0;
    return q;
}

// Built on the first call and shared by all option sets, as it depends on constants only. The
// length unit keeps its default of mm, which is the unit of the geometry options.
const request::Rules& OptionSet::Rules() {
    static const request::Rules rules = [] {
        request::Rules r;
        r.names.resolution = kText[kOptResolution].name;
        r.names.depth = kText[kOptDepth].name;
        r.names.left = kText[kOptTlX].name;
        r.names.top = kText[kOptTlY].name;
        // No single option holds the width or height, so an error sentence names the two corners
        // it is computed from.
        r.names.width = "the width (br-x - tl-x)";
        r.names.height = "the height (br-y - tl-y)";
        r.names.threshold = kText[kOptThreshold].name;
        r.names.brightness = kText[kOptBrightness].name;
        r.names.contrast = kText[kOptContrast].name;
        r.names.highlight = kText[kOptHighlight].name;
        r.names.gamma = kText[kOptGamma].name;
        r.names.shadow = kText[kOptShadow].name;
        r.names.filter = kText[kOptFilter].name;
        r.names.halftone = kText[kOptHalftone].name;
        // The geometry options' ranges are the bed already; what rounding
        // leaves past it is cut.
        r.clipArea = true;
        return r;
    }();
    return rules;
}

// Computed afresh at each call, so the outcome reflects the options as they are now; the caller
// has to test Ok() before using its scan description.
request::Outcome OptionSet::Resolve(const request::Capabilities& caps) const {
    return request::Resolve(Request(), caps, Rules());
}

} // namespace sane
