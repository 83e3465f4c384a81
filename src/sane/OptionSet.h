// The options of one open scanner as SANE front ends see them: the
// descriptors (names, constraints, groups, which ones are active), their
// values, and the scan description they stand for. Knows nothing of the
// transport: the scanner's facts come in a DeviceProfile, the values that
// live in the hardware or the settings (buttons, lamp-off time) through
// OptionHooks.
#pragma once

#include "request/ScanRequest.h"
#include "sane/SaneAbi.h"
#include "scankit/ss.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sane {

// Option numbers, in the order front ends list them.
enum Option : SANE_Int {
    kOptCount = 0,
    kGroupMode,
    kOptMode,
    kOptDepth,
    kOptResolution,
    kOptPreview,
    kGroupGeometry,
    kOptTlX,
    kOptTlY,
    kOptBrX,
    kOptBrY,
    kGroupEnhancement,
    kOptBrightness,
    kOptContrast,
    kOptGamma,
    kOptHighlight,
    kOptShadow,
    kOptThreshold,
    kOptFilter,
    kOptHalftone,
    kOptInvert,
    kOptDarkEdge,
    kOptRgbCorrection,
    kGroupSensors,
    kOptButtonScan,
    kOptButtonCopy,
    kOptButton3,
    kOptButton4,
    kGroupAdvanced,
    kOptLampOffTime,
    kOptionCount
};

// Mode names, indexed by the pipeline's image type.
constexpr const char* kModeColor = "Color";
constexpr const char* kModeGray = "Gray";
constexpr const char* kModeLineart = "Lineart";
constexpr const char* kModeHalftone = "Halftone";

// The lamp-off time the still-image driver accepts, in minutes (its
// "SleepTime" setting is in ms, more than 599999 and at most 3600000).
constexpr SANE_Int kLampOffMinMinutes = 10;
constexpr SANE_Int kLampOffMaxMinutes = 60;
constexpr SANE_Int kLampOffDefaultMinutes = 15;

// What the scanner offers; read once when it is opened.
struct DeviceProfile {
    double bedWidthMm = 0;
    double bedHeightMm = 0;
    std::vector<SANE_Word> resolutions; // ascending, not empty
    SANE_Word defaultResolution = 0;
    SANE_Word previewResolution = 0;
    bool has14Bit = false;             // an LM9832: 16-bit samples in Color and Gray
    bool hasRgbCorrection = false;     // its settings switch a colour correction on
    std::vector<std::string> filters;  // by filter id
    std::vector<std::string> patterns; // by halftone pattern id
};

// Values that are not kept in the option set.
class OptionHooks {
public:
    virtual ~OptionHooks() = default;
    // The front-panel button held now (0..3), -1 while none is.
    virtual bool ReadHeldButton(int& button) = 0;
    virtual SANE_Int LampOffMinutes() = 0;
    virtual bool SetLampOffMinutes(SANE_Int minutes) = 0;
};

class OptionSet {
public:
    OptionSet(DeviceProfile profile, OptionHooks& hooks);
    OptionSet(const OptionSet&) = delete;
    OptionSet& operator=(const OptionSet&) = delete;

    // Null for a number out of range.
    const SANE_Option_Descriptor* Descriptor(SANE_Int option) const;
    // sane_control_option on these options. value is the caller's buffer
    // of the descriptor's size.
    SANE_Status Control(SANE_Int option, SANE_Int action, void* value, SANE_Int* info);

    // The scan the options describe, in the request layer's terms, and as
    // checked against the scanner (the default description in `caps`
    // spans the bed).
    request::Request Request() const;
    request::Outcome Resolve(const request::Capabilities& caps) const;
    // How the backend's options are named in the request layer's sentences.
    static const request::Rules& Rules();
    // 16 or 8: the sample depth of a Color or Gray scan; 1 otherwise.
    int Depth() const;
    int ImageType() const { return m_mode; }
    const DeviceProfile& Profile() const { return m_profile; }

private:
    void BuildDescriptors();
    void UpdateActivity();
    SANE_Status Get(SANE_Int option, void* value);
    SANE_Status Set(SANE_Int option, void* value, SANE_Int* info);
    void SetActive(SANE_Int option, bool active);

    DeviceProfile m_profile;
    OptionHooks& m_hooks;
    std::array<SANE_Option_Descriptor, kOptionCount> m_desc{};

    // Constraint storage the descriptors point into.
    std::vector<SANE_String_Const> m_modeList, m_filterList, m_patternList;
    std::vector<SANE_Word> m_resolutionList, m_depthList;
    SANE_Range m_rangeX{}, m_rangeY{}, m_toneRange{}, m_thresholdRange{}, m_lampRange{};

    // Values (integers, fixed-point mm and booleans; lists by index).
    std::array<SANE_Word, kOptionCount> m_value{};
    int m_mode = SS_IMAGE_RGB;
    int m_filter = 0;
    int m_pattern = 0;
};

} // namespace sane
