// The backend's options as a front end sees them: the declared lists and
// ranges, every constraint enforced (rounded values reported inexact),
// the reload flags, inactive options refused, the area clamped to the bed,
// the buttons a daemon polls and the lamp-off time; and bad input from a
// front end answered with a status, never a crash.
#include "tests/sane/SaneSupport.h"

#include "scankit/names.h"

#include <set>

namespace {

using namespace sanetest;

// Each test drives the backend through its C entry points and checks three things: the returned
// status, the value handed back and the info flags. SetUp opens one handle that the whole test
// works on, and the helpers find options by name at every call, so numbers matter only for option
// 0 and for the group in front of "tl-x". Descriptors are fetched again after a change, because
// setting one option can switch others on or off. The backend opens one scanner per process, so a
// test that wants a different one has to close m_h before it calls Open again.
class SaneOptionTest : public SaneFixture {
protected:
    void SetUp() override {
        SaneFixture::SetUp();
        // A fatal failure in SetUp makes googletest skip the test body, so the tests use m_h
        // without checking it again.
        m_h = Open();
        ASSERT_NE(m_h, nullptr);
    }
    // Searches by name on every call, so the flags are those after the latest change. An unknown
    // name becomes option -1, for which the backend returns null; callers use the result
    // unchecked, so the name must exist.
    const SANE_Option_Descriptor* Desc(const std::string& name) {
        return Api().get_option_descriptor(m_h, FindOption(m_h, name));
    }
    // An option counts as active while SANE_CAP_INACTIVE is clear in its capabilities.
    bool Active(const std::string& name) { return SANE_OPTION_IS_ACTIVE(Desc(name)->cap); }
    SANE_Handle m_h = nullptr;
};

// The list ends with a null pointer, not a count. The constraint is a union, so this may only be
// called for an option whose constraint_type is SANE_CONSTRAINT_STRING_LIST.
std::vector<std::string> Strings(const SANE_Option_Descriptor* d) {
    std::vector<std::string> out;
    for (const SANE_String_Const* s = d->constraint.string_list; *s; ++s)
        out.push_back(*s);
    return out;
}

TEST_F(SaneOptionTest, DescriptorsAreWhatFrontEndsExpect) {
    // SANE reserves option 0 for the number of options, and that number includes option 0 itself.
    // With n options the valid numbers are 0 to n - 1, so n must give null and n - 1 must not.
    const SANE_Option_Descriptor* count = Api().get_option_descriptor(m_h, 0);
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->type, SANE_TYPE_INT);
    EXPECT_EQ(count->cap, SANE_CAP_SOFT_DETECT);
    SANE_Word n = 0;
    ASSERT_EQ(Api().control_option(m_h, 0, SANE_ACTION_GET_VALUE, &n, nullptr), SANE_STATUS_GOOD);
    EXPECT_EQ(Api().get_option_descriptor(m_h, n), nullptr);
    EXPECT_NE(Api().get_option_descriptor(m_h, n - 1), nullptr);

    std::set<std::string> names;
    for (SANE_Int i = 1; i < n; ++i) {
        const SANE_Option_Descriptor* d = Api().get_option_descriptor(m_h, i);
        SCOPED_TRACE(d->title);
        if (d->type == SANE_TYPE_GROUP) {
            // A group is only a heading: it has no value, so the checks of name, size and
            // constraint below do not apply to it.
            EXPECT_EQ(d->cap, 0);
            continue;
        }
        // FindOption returns the first match, so a second option of the same name could not be
        // reached by name.
        EXPECT_TRUE(names.insert(d->name).second) << "name given twice";
        if (d->type == SANE_TYPE_STRING) {
            ASSERT_EQ(d->constraint_type, SANE_CONSTRAINT_STRING_LIST);
            for (const std::string& s : Strings(d)) {
                // The size counts the terminating zero: "Halftone" has 8 characters and needs a
                // size of at least 9.
                EXPECT_LT(SANE_Int(s.size()), d->size) << s << " fits with its zero";
            }
        } else {
            EXPECT_EQ(d->size, SANE_Int(sizeof(SANE_Word)));
        }
        if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST) {
            // The first word of a word list is the number of values, which follow at w[1] to
            // w[w[0]]. The loop starts at 2 because each value is compared with the one before it.
            const SANE_Word* w = d->constraint.word_list;
            ASSERT_GT(w[0], 0);
            for (SANE_Word k = 2; k <= w[0]; ++k)
                EXPECT_LT(w[k - 1], w[k]) << "ascending";
        }
        if (d->constraint_type == SANE_CONSTRAINT_RANGE) {
            EXPECT_LE(d->constraint.range->min, d->constraint.range->max);
        }
    }
    EXPECT_EQ(Strings(Desc("mode")),
              (std::vector<std::string>{"Color", "Gray", "Lineart", "Halftone"}));
    char list[NAMES_MAX_LIST] = {};
    // Only the number of entries is compared with the library's own enumeration, so a filter or
    // pattern added there must be added to the option as well.
    EXPECT_EQ(int(Strings(Desc("filter")).size()), Enum_Filter(list));
    EXPECT_EQ(int(Strings(Desc("halftone-pattern")).size()), Enum_HTPattern(list));
    // The position matters as well as the name: the scan tests ask for the same filter by the
    // number 3.
    EXPECT_EQ(Strings(Desc("filter"))[3], "Sharp");

    // The resolutions lie in the scanner's range and include the optical one.
    const SANE_Word* res = Desc("resolution")->constraint.word_list;
    EXPECT_EQ(Desc("resolution")->unit, SANE_UNIT_DPI);
    // Index 1 is the smallest resolution and index res[0] the largest, since the list ascends. The
    // search for 600 skips the count in the same way.
    EXPECT_EQ(res[1], 50);
    EXPECT_EQ(res[res[0]], 1200);
    EXPECT_NE(std::find(res + 1, res + res[0] + 1, 600), res + res[0] + 1);
    // An LM9831 has no 14-bit path.
    const SANE_Word* depth = Desc("depth")->constraint.word_list;
    // The copy includes the count, so {1, 8} reads as one value, 8.
    EXPECT_EQ(std::vector<SANE_Word>(depth, depth + depth[0] + 1), (std::vector<SANE_Word>{1, 8}));
    // The area's range is the bed, in mm.
    // (The backend has the scanner connected in this process.)
    SSScanStruct def{};
    // The default request gives the bed in inches, while the options are in millimetres as 16.16
    // fixed point. A bed 8.5 inches wide would give SANE_FIX(215.9). The same expression has to be
    // used on both sides, as the comparison is exact.
    ASSERT_EQ(SS_GetDefaultScanStruct(nullptr, &def), 1);
    for (const char* corner : {"tl-x", "br-x"}) {
        EXPECT_EQ(Desc(corner)->type, SANE_TYPE_FIXED);
        EXPECT_EQ(Desc(corner)->unit, SANE_UNIT_MM);
        EXPECT_EQ(Desc(corner)->constraint.range->max,
                  SANE_FIX((def.request.right - def.request.left) * 25.4));
    }
    EXPECT_EQ(Desc("br-y")->constraint.range->max,
              SANE_FIX((def.request.bottom - def.request.top) * 25.4));
    EXPECT_EQ(GetWord(m_h, "br-x"), Desc("br-x")->constraint.range->max) << "whole bed";
    // Buttons: read-only sensors.
    for (const char* b : {"scan", "copy", "button-3", "button-4"}) {
        EXPECT_EQ(Desc(b)->type, SANE_TYPE_BOOL);
        // Settable means that software can select the value. A button has only the hard-select
        // flag, as the user's finger changes it.
        EXPECT_FALSE(SANE_OPTION_IS_SETTABLE(Desc(b)->cap));
        EXPECT_TRUE(Desc(b)->cap & SANE_CAP_HARD_SELECT);
    }
}

TEST_F(SaneOptionTest, TheDeviceListAndThePlainEntryNames) {
    const SANE_Device** list = nullptr;
    ASSERT_EQ(Api().get_devices(&list, SANE_FALSE), SANE_STATUS_GOOD);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list[0], nullptr);
    // This name is also the last part of the registry key under which the sleep time is stored,
    // see the lamp-off check below.
    EXPECT_STREQ(list[0]->name, "sim0");
    EXPECT_STRNE(list[0]->vendor, "");
    EXPECT_STRNE(list[0]->model, "");
    EXPECT_STREQ(list[0]->type, "flatbed scanner");
    // The list ends with a null pointer, so this means exactly one scanner was found.
    EXPECT_EQ(list[1], nullptr);
    SANE_Handle h = nullptr;
    // m_h already holds the scanner, yet the answer is INVAL and not DEVICE_BUSY: an unknown name
    // is refused for its own sake.
    EXPECT_EQ(Api().open("no-such-scanner", &h), SANE_STATUS_INVAL);
    // A loader that takes the library as the whole of SANE finds the same
    // entry points under the plain names.
    SaneApi plain;
    std::string why;
    ASSERT_TRUE(plain.Load(BackendPath(), "sane_", why)) << why;
    // Both sets of names must return the same descriptor address for m_h, which shows that they
    // reach the same code and the same open handles, not a second copy with its own state.
    EXPECT_EQ(plain.get_option_descriptor(m_h, 0), Api().get_option_descriptor(m_h, 0));
    // Load called dlopen once more on a library that is already loaded, so this drops only that
    // extra reference and the entry points held by Api() stay valid.
    dlclose(plain.library);
}

TEST_F(SaneOptionTest, PreviewScansAtThePreviewResolution) {
    // 300 dpi is six times the preview's resolution, hence the division by 6.0 below. The
    // tolerance of 2 leaves room for rounding of the pixel and line counts.
    ASSERT_EQ(SetWord(m_h, "resolution", 300), SANE_STATUS_GOOD);
    SANE_Parameters full{}, preview{};
    ASSERT_EQ(Api().get_parameters(m_h, &full), SANE_STATUS_GOOD);
    ASSERT_EQ(SetWord(m_h, "preview", SANE_TRUE), SANE_STATUS_GOOD);
    ASSERT_EQ(Api().get_parameters(m_h, &preview), SANE_STATUS_GOOD);
    // The model's preview resolution is 50 dpi.
    EXPECT_NEAR(preview.pixels_per_line, full.pixels_per_line / 6.0, 2);
    EXPECT_NEAR(preview.lines, full.lines / 6.0, 2);
    // Preview changes what get_parameters works from, not the stored option, so switching it off
    // again brings back the chosen resolution.
    EXPECT_EQ(GetWord(m_h, "resolution"), 300) << "the user's choice stays";
}

TEST_F(SaneOptionTest, ConstraintsAreEnforcedAndReported) {
    const SANE_Fixed bedX = Desc("br-x")->constraint.range->max;
    // The stored value must come back twice, through the value pointer of the set and from a later
    // get. The info word is compared as a whole, so a flag too many fails just like a missing one.
    struct Case {
        const char* name;
        SANE_Word set, stored;
        SANE_Int info; // beyond what the set reports
    };
    // The rows run in order on one handle, and each leaves its value behind. Values outside a
    // range go to the nearer end: brightness 150 becomes 100, a lamp-off time of 5 becomes 10 and
    // one of 90 becomes 60. Depth 12 becomes 8, the only depth this scanner lists. The last row
    // must stay last for its option, because the registry check at the end of the test expects the
    // 30 it sets.
    const Case cases[] = {
        {"resolution", 300, 300, SANE_INFO_RELOAD_PARAMS},
        {"resolution", 333, 300, SANE_INFO_INEXACT | SANE_INFO_RELOAD_PARAMS},
        {"resolution", 1, 50, SANE_INFO_INEXACT | SANE_INFO_RELOAD_PARAMS},
        {"resolution", 100000, 1200, SANE_INFO_INEXACT | SANE_INFO_RELOAD_PARAMS},
        {"depth", 12, 8, SANE_INFO_INEXACT | SANE_INFO_RELOAD_PARAMS | SANE_INFO_RELOAD_OPTIONS},
        {"tl-x", SANE_FIX(-5), 0, SANE_INFO_INEXACT | SANE_INFO_RELOAD_PARAMS},
        {"tl-x", SANE_FIX(10.5), SANE_FIX(10.5), SANE_INFO_RELOAD_PARAMS},
        {"br-x", bedX + SANE_FIX(40), bedX, SANE_INFO_INEXACT | SANE_INFO_RELOAD_PARAMS},
        {"brightness", 150, 100, SANE_INFO_INEXACT},
        {"contrast", -101, -100, SANE_INFO_INEXACT},
        {"gamma", 42, 42, 0},
        {"shadow", 0, 0, 0},
        {"preview", SANE_TRUE, SANE_TRUE, SANE_INFO_RELOAD_PARAMS},
        {"preview", SANE_FALSE, SANE_FALSE, SANE_INFO_RELOAD_PARAMS},
        {"lamp-off-time", 5, 10, SANE_INFO_INEXACT},
        {"lamp-off-time", 90, 60, SANE_INFO_INEXACT},
        {"lamp-off-time", 30, 30, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = " + std::to_string(c.set));
        // The backend writes the value it stored back through the pointer, so it gets a copy and
        // the row stays as it is.
        SANE_Word v = c.set;
        // Starting from -1 shows that the backend writes info even when it has nothing to report,
        // as in the gamma row.
        SANE_Int info = -1;
        ASSERT_EQ(
            Api().control_option(m_h, FindOption(m_h, c.name), SANE_ACTION_SET_VALUE, &v, &info),
            SANE_STATUS_GOOD);
        EXPECT_EQ(v, c.stored) << "the value actually set comes back";
        EXPECT_EQ(info, c.info);
        EXPECT_EQ(GetWord(m_h, c.name), c.stored);
    }
    // Booleans are TRUE or FALSE; strings are from their list.
    SANE_Word two = 2;
    // Numbers are rounded to something allowed, but a boolean other than 0 or 1 has no nearest
    // value and is refused.
    EXPECT_EQ(
        Api().control_option(m_h, FindOption(m_h, "invert"), SANE_ACTION_SET_VALUE, &two, nullptr),
        SANE_STATUS_INVAL);
    EXPECT_EQ(SetString(m_h, "mode", "Sepia"), SANE_STATUS_INVAL);
    EXPECT_EQ(SetString(m_h, "filter", "Blurry"), SANE_STATUS_INVAL);
    // The refused texts left the mode as it was.
    EXPECT_EQ(GetString(m_h, "mode"), "Color");
    SANE_Int info = 0;
    EXPECT_EQ(SetString(m_h, "mode", "gray", &info), SANE_STATUS_GOOD);
    // Upper and lower case do not matter when a text is matched, but the list's own spelling is
    // stored. "gray" therefore becomes "Gray" and is reported as inexact.
    EXPECT_EQ(info, SANE_INFO_INEXACT | SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS);
    EXPECT_EQ(GetString(m_h, "mode"), "Gray");
    // A text that does not end within the option's size is no value.
    std::vector<char> unterminated(size_t(Desc("mode")->size), 'G');
    // SetString would add a terminating zero, so the buffer goes to control_option directly. All
    // of its bytes are letters, and the backend must give up at the option's size.
    EXPECT_EQ(Api().control_option(m_h, FindOption(m_h, "mode"), SANE_ACTION_SET_VALUE,
                                   unterminated.data(), nullptr),
              SANE_STATUS_INVAL);
    // The lamp-off time is the still-image driver's sleep time (ms, text).
    char text[16] = {};
    uint32_t size = sizeof text;
    platform::RegType type{};
    ASSERT_TRUE(platform::Registry::QueryValue(platform::RegRoot::LocalMachine,
                                               "SYSTEM\\StillImage\\Devices\\sim0\\DeviceData",
                                               "SleepTime", type, text, size));
    // The option was last set to 30 minutes: 30 * 60 * 1000 = 1800000 ms.
    EXPECT_STREQ(text, "1800000");
}

TEST_F(SaneOptionTest, ModeAndDepthSwitchTheOptionsThatApply) {
    // A new handle starts in Color with 8 bits, where neither the threshold nor a halftone pattern
    // has any effect.
    EXPECT_FALSE(Active("threshold"));
    EXPECT_FALSE(Active("halftone-pattern"));
    EXPECT_TRUE(Active("depth"));
    // An inactive option can be neither set nor read.
    SANE_Word v = 100;
    EXPECT_EQ(SetWord(m_h, "threshold", 100), SANE_STATUS_INVAL);
    EXPECT_EQ(
        Api().control_option(m_h, FindOption(m_h, "threshold"), SANE_ACTION_GET_VALUE, &v, nullptr),
        SANE_STATUS_INVAL);
    EXPECT_EQ(SetString(m_h, "halftone-pattern", "Diamond"), SANE_STATUS_INVAL);

    SANE_Int info = 0;
    ASSERT_EQ(SetString(m_h, "mode", "Lineart", &info), SANE_STATUS_GOOD);
    // This flag tells a front end to read the descriptors again. Without it, the front end would
    // go on showing the options of the old mode.
    EXPECT_TRUE(info & SANE_INFO_RELOAD_OPTIONS);
    EXPECT_TRUE(Active("threshold"));
    EXPECT_FALSE(Active("depth")) << "line art has one bit";
    EXPECT_FALSE(Active("halftone-pattern"));
    EXPECT_EQ(SetWord(m_h, "threshold", 300, &info), SANE_STATUS_GOOD);
    // The threshold ends at 255. Only INEXACT is reported, since the threshold changes neither the
    // size of the image nor the set of active options.
    EXPECT_EQ(info, SANE_INFO_INEXACT);
    EXPECT_EQ(GetWord(m_h, "threshold"), 255);
    SANE_Parameters p{};
    ASSERT_EQ(Api().get_parameters(m_h, &p), SANE_STATUS_GOOD);
    EXPECT_EQ(p.depth, 1);
    EXPECT_EQ(p.format, SANE_FRAME_GRAY);
    // Eight pixels share a byte and the last byte of a line is filled up: 100 pixels take (100 +
    // 7) / 8 = 13 bytes.
    EXPECT_EQ(p.bytes_per_line, (p.pixels_per_line + 7) / 8);

    // This goes straight from Lineart to Halftone, so the option of the old mode must be switched
    // off in the same step that switches on the new one.
    ASSERT_EQ(SetString(m_h, "mode", "Halftone"), SANE_STATUS_GOOD);
    EXPECT_TRUE(Active("halftone-pattern"));
    EXPECT_FALSE(Active("threshold"));
    EXPECT_EQ(SetString(m_h, "halftone-pattern", "Diamond"), SANE_STATUS_GOOD);
    EXPECT_EQ(GetString(m_h, "halftone-pattern"), "Diamond");
}

TEST_F(SaneOptionTest, SixteenBitsOnTheLm9832WithoutTheImageProcessing) {
    // The scanner has to be given back before the scenario changes, because a second open in this
    // process would be answered with DEVICE_BUSY.
    Api().close(m_h);
    Simulate("ideal-lm9832");
    m_h = Open();
    const SANE_Word* depth = Desc("depth")->constraint.word_list;
    EXPECT_EQ(std::vector<SANE_Word>(depth, depth + depth[0] + 1),
              (std::vector<SANE_Word>{2, 8, 16}));
    SANE_Int info = 0;
    ASSERT_EQ(SetWord(m_h, "depth", 16, &info), SANE_STATUS_GOOD);
    EXPECT_EQ(info, SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS);
    // These options belong to the image processing, which a 16-bit scan does not pass through, so
    // they may not be offered for it.
    for (const char* o : {"brightness", "contrast", "gamma", "highlight", "shadow", "filter",
                          "invert", "remove-dark-edge", "rgb-correction"}) {
        EXPECT_FALSE(Active(o)) << o;
    }
    SANE_Parameters p{};
    ASSERT_EQ(Api().get_parameters(m_h, &p), SANE_STATUS_GOOD);
    EXPECT_EQ(p.depth, 16);
    // Three colours of two bytes each make 6 bytes per pixel, so 100 pixels take 600 bytes.
    EXPECT_EQ(p.bytes_per_line, 6 * p.pixels_per_line);
    ASSERT_EQ(SetWord(m_h, "depth", 8), SANE_STATUS_GOOD);
    // Going back to 8 bits must bring the options back without opening the scanner again.
    EXPECT_TRUE(Active("brightness"));
}

TEST_F(SaneOptionTest, AnAreaOutsideTheBedIsClampedToIt) {
    ASSERT_EQ(SetWord(m_h, "resolution", 100), SANE_STATUS_GOOD);
    SANE_Parameters whole{};
    ASSERT_EQ(Api().get_parameters(m_h, &whole), SANE_STATUS_GOOD);
    SANE_Int info = 0;
    EXPECT_EQ(SetWord(m_h, "tl-x", SANE_FIX(-50), &info), SANE_STATUS_GOOD);
    EXPECT_TRUE(info & SANE_INFO_INEXACT);
    EXPECT_EQ(SetWord(m_h, "br-x", SANE_FIX(5000), &info), SANE_STATUS_GOOD);
    EXPECT_TRUE(info & SANE_INFO_INEXACT);
    EXPECT_EQ(SetWord(m_h, "br-y", SANE_FIX(-1), &info), SANE_STATUS_GOOD);
    // A bottom edge of -1 mm is clamped to 0. The next call moves it far beyond the bed, so that
    // after clamping the area is the whole bed again and can be compared with the first
    // parameters.
    EXPECT_EQ(GetWord(m_h, "br-y"), 0);
    EXPECT_EQ(SetWord(m_h, "br-y", SANE_FIX(1e4), &info), SANE_STATUS_GOOD);
    SANE_Parameters p{};
    ASSERT_EQ(Api().get_parameters(m_h, &p), SANE_STATUS_GOOD);
    EXPECT_EQ(p.pixels_per_line, whole.pixels_per_line);
    EXPECT_EQ(p.lines, whole.lines);
    EXPECT_NEAR(p.pixels_per_line, SANE_UNFIX(GetWord(m_h, "br-x")) / 25.4 * 100, 2);
    // Corners given the wrong way round span the same rectangle.
    SetWord(m_h, "tl-x", SANE_FIX(60));
    SetWord(m_h, "br-x", SANE_FIX(20));
    ASSERT_EQ(Api().get_parameters(m_h, &p), SANE_STATUS_GOOD);
    // The corners lie at 60 mm and 20 mm, so the width is 40 mm whichever comes first: 40 / 25.4 *
    // 100 is about 157 pixels.
    EXPECT_NEAR(p.pixels_per_line, 40 / 25.4 * 100, 2);
}

TEST_F(SaneOptionTest, ButtonsReadAsTheChipShowsThem) {
    struct Case {
        uint8_t reg02;
        const char* held; // null: none
    };
    const Case cases[] = {{0xD0, "scan"},     {0xE8, "scan"},     {0xC8, "copy"},
                          {0xE4, "copy"},     {0xC4, "button-3"}, {0xC2, "button-4"},
                          {0x00, nullptr} /* shared by buttons 3 and 4: neither */};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.reg02));
        // Nothing is released between the rows, so a button that stayed on from the row before
        // would fail the loop below.
        m_sim->PressButton(c.reg02);
        for (const char* b : {"scan", "copy", "button-3", "button-4"}) {
            // The null test has to come first, because a std::string must not be built from a null
            // pointer.
            EXPECT_EQ(GetWord(m_h, b), c.held && std::string(c.held) == b ? SANE_TRUE : SANE_FALSE)
                << b;
        }
    }
    m_sim->ReleaseButtons();
    for (const char* b : {"scan", "copy", "button-3", "button-4"}) {
        EXPECT_EQ(GetWord(m_h, b), SANE_FALSE);
    }
    SANE_Word v = SANE_TRUE;
    EXPECT_EQ(
        Api().control_option(m_h, FindOption(m_h, "scan"), SANE_ACTION_SET_VALUE, &v, nullptr),
        SANE_STATUS_INVAL)
        << "a sensor is read-only";
}

TEST_F(SaneOptionTest, BadInputIsAStatusNeverACrash) {
    // The address of a plain int is a non-null pointer that sane_open never returned, so a test
    // for null alone is not enough to refuse it.
    int notAHandle = 0;
    for (SANE_Handle bad : {SANE_Handle(nullptr), SANE_Handle(&notAHandle)}) {
        SANE_Word v = 0;
        SANE_Int info = -1;
        SANE_Parameters p{};
        SANE_Byte buf[16];
        SANE_Int len = -1, fd = -1;
        EXPECT_EQ(Api().get_option_descriptor(bad, 0), nullptr);
        EXPECT_EQ(Api().control_option(bad, 0, SANE_ACTION_GET_VALUE, &v, &info),
                  SANE_STATUS_INVAL);
        // Even a refused call resets info and, further down, the read length, so a front end that
        // overlooks the status does not act on old values.
        EXPECT_EQ(info, 0);
        EXPECT_EQ(Api().get_parameters(bad, &p), SANE_STATUS_INVAL);
        EXPECT_EQ(Api().start(bad), SANE_STATUS_INVAL);
        EXPECT_EQ(Api().read(bad, buf, sizeof buf, &len), SANE_STATUS_INVAL);
        EXPECT_EQ(len, 0);
        EXPECT_EQ(Api().set_io_mode(bad, SANE_TRUE), SANE_STATUS_INVAL);
        EXPECT_EQ(Api().get_select_fd(bad, &fd), SANE_STATUS_INVAL);
        // These two return nothing, so all that can be checked is that they come back.
        Api().cancel(bad);
        Api().close(bad);
    }
    EXPECT_EQ(Api().get_devices(nullptr, SANE_FALSE), SANE_STATUS_INVAL);
    EXPECT_EQ(Api().open("", nullptr), SANE_STATUS_INVAL);
    SANE_Handle other = nullptr;
    // The empty name asks for the first scanner, which m_h already holds.
    EXPECT_EQ(Api().open("", &other), SANE_STATUS_DEVICE_BUSY) << "one scanner per process";
    EXPECT_EQ(other, nullptr);
    EXPECT_NE(Api().strstatus(SANE_Status(99)), nullptr);

    // Option numbers out of range, a missing value, unknown actions.
    SANE_Word v = 0;
    // FindOption returns -1 for a name it does not find, so this also covers what the name helpers
    // pass on for a missing option.
    for (SANE_Int o : {-1, 1000, SANE_Int(0x7FFFFFFF)}) {
        EXPECT_EQ(Api().get_option_descriptor(m_h, o), nullptr);
        EXPECT_EQ(Api().control_option(m_h, o, SANE_ACTION_GET_VALUE, &v, nullptr),
                  SANE_STATUS_INVAL);
    }
    const SANE_Int res = FindOption(m_h, "resolution");
    EXPECT_EQ(Api().control_option(m_h, res, SANE_ACTION_SET_VALUE, nullptr, nullptr),
              SANE_STATUS_INVAL);
    EXPECT_EQ(Api().control_option(m_h, res, SANE_ACTION_SET_AUTO, &v, nullptr), SANE_STATUS_INVAL);
    EXPECT_EQ(Api().control_option(m_h, res, SANE_Action(7), &v, nullptr), SANE_STATUS_INVAL);
    EXPECT_EQ(Api().control_option(m_h, 0, SANE_ACTION_SET_VALUE, &v, nullptr), SANE_STATUS_INVAL)
        << "the option count is read-only";
    // This relies on the order of the options: "tl-x" must be the first one in its group, so that
    // the number before it is the group.
    EXPECT_EQ(
        Api().control_option(m_h, FindOption(m_h, "tl-x") - 1, SANE_ACTION_GET_VALUE, &v, nullptr),
        SANE_STATUS_INVAL)
        << "a group has no value";
    EXPECT_EQ(Api().get_parameters(m_h, nullptr), SANE_STATUS_INVAL);

    // Reading before a scan, and reads with no room.
    SANE_Byte buf[16];
    SANE_Int len = -1;
    EXPECT_EQ(Api().read(m_h, buf, sizeof buf, &len), SANE_STATUS_INVAL);
    // A small area at the lowest resolution keeps the scan short: 20 mm at 50 dpi is about 39
    // pixels.
    SetWord(m_h, "resolution", 50);
    SetWord(m_h, "br-x", SANE_FIX(20));
    SetWord(m_h, "br-y", SANE_FIX(20));
    ASSERT_EQ(Api().start(m_h), SANE_STATUS_GOOD);
    // The calls from here to the next successful read are all refused during a running scan. None
    // of them may end it, which that read then shows.
    EXPECT_EQ(Api().read(m_h, buf, 0, &len), SANE_STATUS_INVAL);
    EXPECT_EQ(Api().read(m_h, buf, -5, &len), SANE_STATUS_INVAL);
    EXPECT_EQ(Api().read(m_h, nullptr, 16, &len), SANE_STATUS_INVAL);
    EXPECT_EQ(Api().read(m_h, buf, 16, nullptr), SANE_STATUS_INVAL);
    EXPECT_EQ(Api().set_io_mode(m_h, 5), SANE_STATUS_INVAL);
    EXPECT_EQ(Api().get_select_fd(m_h, nullptr), SANE_STATUS_INVAL);
    EXPECT_EQ(SetWord(m_h, "resolution", 100), SANE_STATUS_DEVICE_BUSY) << "while scanning";
    EXPECT_EQ(Api().read(m_h, buf, sizeof buf, &len), SANE_STATUS_GOOD) << "still scanning";
    Api().cancel(m_h);
    Api().close(m_h);
    m_h = nullptr;
}

} // namespace
