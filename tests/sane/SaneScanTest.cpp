// Scans through the SANE backend, driven by our own front end, against the
// same scans made directly: SS_Scan2File for the pipeline's images, the
// hardware's 16-bit scan for depth 16. Also the reading protocol: EOF right
// after the last byte, a cancel (also from another thread) followed by a
// new scan, non-blocking reads through the select fd.
#include "platform/Registry.h"
#include "platform/StillImage.h"
#include "platform/UsbDeviceFile.h"
#include "support/FakeUsb.h"
#include "tests/sane/SaneSupport.h"

#include <atomic>
#include <chrono>
#include <sys/select.h>
#include <thread>

namespace {

using namespace sanetest;

// These tests compare the bytes that the backend delivers with a reference image. A test sets
// options by name on a handle and lets ScanFrame collect the frame. The reference is either a
// direct scan of the same area made inside WithScanner, or an earlier undisturbed frame from the
// same handle. The handle is closed before a direct scan, because both use the one scanner. The
// cancel tests also scan again afterwards, to show that nothing of the broken scan is left in the
// handle.
class SaneScanTest : public SaneFixture {};

// One scan described for both sides: mode is the option's text for the backend, imageType the same
// kind of image for the direct scan, so the two must agree. The area holds the corners in
// fixed-point millimetres.
struct ModeCase {
    const char* scenario;
    const char* mode;
    int16_t imageType;
    int depth;
    int16_t dpi;
    Area area;
};

// The whole bed in colour; parts of it in the other modes and depths.
const Area kBed = {0, 0, SANE_FIX(1000), SANE_FIX(1000)};
// The area is 77.5 mm wide and 45.5 mm high and starts away from the bed's corner, so a wrong
// offset shows up as well as a wrong size.
const Area kPart = {SANE_FIX(12.5), SANE_FIX(30), SANE_FIX(90), SANE_FIX(75.5)};

// The rows with 16 bits need the LM9832 scenario, since the other one offers a depth of 8 only. A
// depth of 1 stands for the modes in which the depth option is inactive.
const ModeCase kModes[] = {
    {"ideal", "Color", SS_IMAGE_RGB, 8, 50, kBed},
    {"ideal", "Color", SS_IMAGE_RGB, 8, 150, kPart},
    {"ideal", "Gray", SS_IMAGE_GRAY, 8, 150, kPart},
    {"ideal", "Lineart", SS_IMAGE_LINEART, 1, 200, kPart},
    {"ideal", "Halftone", SS_IMAGE_HALFTONE, 1, 150, kPart},
    {"ideal-lm9832", "Color", SS_IMAGE_RGB, 16, 100, kPart},
    {"ideal-lm9832", "Gray", SS_IMAGE_GRAY, 16, 150, kPart},
};

// The statuses are not looked at: corners beyond the bed, such as the 1000 mm of kBed, are clamped
// and still give GOOD.
void SetArea(SANE_Handle h, const Area& a) {
    SetWord(h, "tl-x", a.tlx);
    SetWord(h, "tl-y", a.tly);
    SetWord(h, "br-x", a.brx);
    SetWord(h, "br-y", a.bry);
}

TEST_F(SaneScanTest, EachModeAndDepthGivesTheBytesOfTheSameDirectScan) {
    for (const ModeCase& c : kModes) {
        SCOPED_TRACE(std::string(c.scenario) + " " + c.mode + " " + std::to_string(c.depth) +
                     " bit " + std::to_string(c.dpi) + " dpi");
        // The scenario has to be chosen before Open, as the options offered depend on the scanner
        // found there.
        Simulate(c.scenario);
        SANE_Handle h = Open();
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(SetString(h, "mode", c.mode), SANE_STATUS_GOOD);
        // In the one-bit modes the depth option is inactive and setting it would be refused.
        if (c.depth != 1) {
            ASSERT_EQ(SetWord(h, "depth", c.depth), SANE_STATUS_GOOD);
        }
        ASSERT_EQ(SetWord(h, "resolution", c.dpi), SANE_STATUS_GOOD);
        SetArea(h, c.area);
        SANE_Parameters before{};
        // These parameters are only computed from the options, while ScanFrame asks again after
        // sane_start. Both must agree, because a front end may plan its image before the scan
        // begins.
        ASSERT_EQ(Api().get_parameters(h, &before), SANE_STATUS_GOOD);
        // The read size is chosen without regard to the line length, so a read may end in the
        // middle of a line.
        const Frame got = ScanFrame(h, 10000);
        Api().close(h);

        EXPECT_EQ(got.end, SANE_STATUS_EOF);
        EXPECT_EQ(before.bytes_per_line, got.params.bytes_per_line) << "estimate = scan";
        EXPECT_EQ(before.lines, got.params.lines);
        EXPECT_EQ(got.params.depth, c.depth);
        EXPECT_EQ(got.params.format,
                  c.imageType == SS_IMAGE_RGB ? SANE_FRAME_RGB : SANE_FRAME_GRAY);
        EXPECT_EQ(got.params.last_frame, SANE_TRUE);
        EXPECT_EQ(got.bytes.size(), size_t(got.params.bytes_per_line) * size_t(got.params.lines))
            << "EOF exactly after the last byte";

        Frame want;
        // A failed ASSERT inside the lambda leaves only the lambda. The reference then stays empty
        // and the comparisons below fail too.
        WithScanner([&] {
            const SSScanStruct desc = Describe(c.imageType, c.dpi, c.area);
            if (c.depth == 16) {
                want = HardwareFrame16(desc);
            } else {
                // SS_Scan2File takes a pointer it may write through, so it gets a copy of the
                // description.
                SSScanStruct s = desc;
                const std::string bmp = m_dir + "/direct.bmp";
                ASSERT_EQ(SS_Scan2File(bmp.c_str(), &s, 0), 1) << SS_GetErrCode();
                want = FromBitmapFile(bmp);
            }
        });
        EXPECT_EQ(got.params.pixels_per_line, want.params.pixels_per_line);
        EXPECT_EQ(got.params.bytes_per_line, want.params.bytes_per_line);
        EXPECT_EQ(got.params.lines, want.params.lines);
        // The comparison is made inside EXPECT_TRUE, so a failure prints the message and not two
        // whole images.
        EXPECT_TRUE(got.bytes == want.bytes) << "the backend's bytes differ from the direct scan";
        if (c.imageType == SS_IMAGE_LINEART) {
            // The chart has black and white: both bit values occur.
            size_t set = 0;
            for (uint8_t b : got.bytes)
                set += size_t(__builtin_popcount(b));
            EXPECT_GT(set, 0u);
            // Eight bits per byte are the upper limit: equality would mean that every bit is set,
            // so one of the two values would be missing.
            EXPECT_LT(set, got.bytes.size() * 8);
        }
    }
}

TEST_F(SaneScanTest, EnhancementOptionsReachTheScan) {
    SANE_Handle h = Open();
    ASSERT_EQ(SetString(h, "mode", "Gray"), SANE_STATUS_GOOD);
    ASSERT_EQ(SetWord(h, "resolution", 100), SANE_STATUS_GOOD);
    SetArea(h, kPart);
    ASSERT_EQ(SetWord(h, "brightness", 20), SANE_STATUS_GOOD);
    ASSERT_EQ(SetWord(h, "contrast", -10), SANE_STATUS_GOOD);
    ASSERT_EQ(SetWord(h, "gamma", 30), SANE_STATUS_GOOD);
    ASSERT_EQ(SetWord(h, "highlight", -5), SANE_STATUS_GOOD);
    ASSERT_EQ(SetWord(h, "shadow", 7), SANE_STATUS_GOOD);
    ASSERT_EQ(SetString(h, "filter", "Sharp"), SANE_STATUS_GOOD);
    ASSERT_EQ(SetWord(h, "invert", SANE_TRUE), SANE_STATUS_GOOD);
    ASSERT_EQ(SetWord(h, "remove-dark-edge", SANE_TRUE), SANE_STATUS_GOOD);
    const Frame got = ScanFrame(h);
    Api().close(h);
    ASSERT_EQ(got.end, SANE_STATUS_EOF);

    // Two references are needed. Comparing with want shows that the options arrive, and comparing
    // with plain shows that they change the image at all.
    Frame want, plain;
    WithScanner([&] {
        SSScanStruct s = Describe(SS_IMAGE_GRAY, 100, kPart);
        const std::string bmp = m_dir + "/plain.bmp";
        // The plain scan uses its own copy, so s still holds the untouched description when the
        // adjustments are added below.
        SSScanStruct p = s;
        ASSERT_EQ(SS_Scan2File(bmp.c_str(), &p, 0), 1);
        plain = FromBitmapFile(bmp);
        s.toneAdjust = 1;
        // The backend has a single value for each of these options, while the scan structure holds
        // four, so the direct scan gets the same value in each entry.
        for (int i = 0; i < 4; ++i) {
            s.brightness[i] = 20;
            s.contrast[i] = -10;
            s.gamma[i] = 30;
            s.highlight[i] = -5;
            s.shadow[i] = 7;
        }
        // The filter goes by its position in the option's list, where index 3 is "Sharp".
        s.filter = 3;
        s.invert = 1;
        s.removeDarkEdge = 1;
        // Writing over the same file is fine here, as the plain image has already been read into
        // memory.
        ASSERT_EQ(SS_Scan2File(bmp.c_str(), &s, 0), 1);
        want = FromBitmapFile(bmp);
    });
    EXPECT_TRUE(got.bytes == want.bytes);
    EXPECT_FALSE(got.bytes == plain.bytes) << "the options changed nothing";
}

// "rgb-correction": on by default where the model's settings switch a
// correction on, off gives the sensor's colours; only Color scans of 8 bits
// have it, and a model without a correction not at all.
TEST_F(SaneScanTest, TheColourCorrectionCanBeSwitchedOff) {
    // One row is a model with or without a correction, what the user does with the option, and
    // which of the two direct scans the result must equal.
    struct Case {
        const char* name;
        bool modelHasOne;
        int set;           // -1: left at its default
        int32_t expectOff; // the direct scan's "RGB correction off"
    };
    const Case cases[] = {
        {"default", true, -1, 0},
        {"switched off", true, SANE_FALSE, 1},
        {"switched on again", true, SANE_TRUE, 0},
        {"a model without one", false, -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateSection("M40C", "Scanner Can");
        // The setting is written before Open, so that the handle opened next offers the option
        // according to it.
        platform::Registry::SetDword(platform::RegRoot::LocalMachine,
                                     SectionKey("M40C", "Scanner Can"), "CanRGBCorrect",
                                     c.modelHasOne ? 1 : 0);
        SANE_Handle h = Open();
        ASSERT_NE(h, nullptr);
        const SANE_Int option = FindOption(h, "rgb-correction");
        // The option is listed even for a model without a correction and is then merely inactive,
        // so its number can be kept while its descriptor is fetched anew after each mode change.
        ASSERT_GT(option, 0);
        const SANE_Option_Descriptor* d = Api().get_option_descriptor(h, option);
        EXPECT_EQ(d->type, SANE_TYPE_BOOL);
        EXPECT_EQ(SANE_OPTION_IS_ACTIVE(d->cap), c.modelHasOne);
        // Reading the value of an inactive option is refused, so the default can only be checked
        // where the model has a correction.
        if (c.modelHasOne) {
            EXPECT_EQ(GetWord(h, "rgb-correction"), SANE_TRUE) << "on by default";
            for (const char* mode : {"Gray", "Lineart", "Halftone"}) {
                ASSERT_EQ(SetString(h, "mode", mode), SANE_STATUS_GOOD);
                EXPECT_FALSE(SANE_OPTION_IS_ACTIVE(Api().get_option_descriptor(h, option)->cap))
                    << mode;
            }
            // The loop ends in Halftone, where the option is inactive. Without the return to
            // Color, the set below would be refused.
            ASSERT_EQ(SetString(h, "mode", "Color"), SANE_STATUS_GOOD);
        }
        if (c.set >= 0) {
            ASSERT_EQ(SetWord(h, "rgb-correction", c.set), SANE_STATUS_GOOD);
        }
        ASSERT_EQ(SetWord(h, "resolution", 150), SANE_STATUS_GOOD);
        SetArea(h, kPart);
        const Frame got = ScanFrame(h);
        Api().close(h);
        ASSERT_EQ(got.end, SANE_STATUS_EOF);

        Frame corrected, plain;
        WithScanner([&] {
            const std::string bmp = m_dir + "/direct.bmp";
            SSScanStruct s = Describe(SS_IMAGE_RGB, 150, kPart);
            s.rgbCorrectOff = 0;
            ASSERT_EQ(SS_Scan2File(bmp.c_str(), &s, 0), 1);
            corrected = FromBitmapFile(bmp);
            // The structure is described afresh, so nothing that the first scan may have written
            // into it reaches the second.
            s = Describe(SS_IMAGE_RGB, 150, kPart);
            s.rgbCorrectOff = 1;
            ASSERT_EQ(SS_Scan2File(bmp.c_str(), &s, 0), 1);
            plain = FromBitmapFile(bmp);
        });
        // In the last row the option was never touched, and the image must still equal the scan
        // with the correction off.
        EXPECT_TRUE(got.bytes == (c.expectOff ? plain : corrected).bytes);
        if (c.modelHasOne) {
            EXPECT_FALSE(corrected.bytes == plain.bytes) << "the correction changes colours";
        }
    }
}

TEST_F(SaneScanTest, CancelMidScanThenANewScanGivesTheUninterruptedImage) {
    SANE_Handle h = Open();
    ASSERT_EQ(SetWord(h, "resolution", 150), SANE_STATUS_GOOD);
    SetArea(h, kPart);
    const Frame whole = ScanFrame(h);
    ASSERT_EQ(whole.end, SANE_STATUS_EOF);

    // Between reads on the application's thread.
    const Frame stopped = ScanFrame(h, 4096, whole.bytes.size() / 3);
    // ScanFrame cancels once a third of the image has come and goes on reading. The status seen
    // here is therefore the answer to the first read after the cancel.
    EXPECT_EQ(stopped.end, SANE_STATUS_CANCELLED);
    EXPECT_LT(stopped.bytes.size(), whole.bytes.size());
    const Frame again = ScanFrame(h);
    EXPECT_EQ(again.end, SANE_STATUS_EOF);
    EXPECT_TRUE(again.bytes == whole.bytes);

    // From another thread, half-way through the image (the reading thread
    // waits for it, so the scan cannot have ended first).
    ASSERT_EQ(Api().start(h), SANE_STATUS_GOOD);
    // The two threads take turns by this number: 0 while reading, 1 when the cancel is asked for,
    // 2 once it has returned.
    std::atomic<int> phase{0};
    std::thread canceller([&] {
        while (phase.load() != 1)
            std::this_thread::yield();
        Api().cancel(h);
        phase.store(2);
    });
    std::vector<SANE_Byte> buf(1000);
    SANE_Status s = SANE_STATUS_GOOD;
    size_t read = 0;
    for (int guard = 0; guard < 1000000 && s == SANE_STATUS_GOOD; ++guard) {
        // Testing for phase 0 lets this happen only once. Since the reader waits for phase 2, its
        // next read surely comes after the cancel and not at the same time.
        if (read >= whole.bytes.size() / 2 && phase.load() == 0) {
            phase.store(1);
            while (phase.load() != 2)
                std::this_thread::yield();
        }
        SANE_Int len = 0;
        s = Api().read(h, buf.data(), SANE_Int(buf.size()), &len);
        read += size_t(len);
    }
    canceller.join();
    EXPECT_EQ(s, SANE_STATUS_CANCELLED);
    EXPECT_LT(read, whole.bytes.size());
    // A front end also cancels after the reading has ended. This second cancel must do no harm to
    // the scan that follows on the same handle.
    Api().cancel(h);
    const Frame after = ScanFrame(h);
    EXPECT_EQ(after.end, SANE_STATUS_EOF);
    EXPECT_TRUE(after.bytes == whole.bytes);
    Api().close(h);
}

// A scanner that stops sending, over the usb: path with the libusb double:
// sane_cancel from another thread ends the hardware read that waits for it
// (the scan's cause is the cancel; only its time-out would have ended it
// otherwise, with SH_SCAN_TIMED_OUT), and the next scan is the clean one.
TEST_F(SaneScanTest, CancelEndsAReadWaitingForAScannerThatSendsNothing) {
    // The double has to be named in the environment before the scanner is opened. The last lines
    // of the test take this back for the tests that follow.
    setenv("SCANKIT_LIBUSB", testsupport::FakeUsb::LibraryPath().c_str(), 1);
    testsupport::FakeUsb usb;
    ASSERT_TRUE(usb.Loaded());
    platform::UsbDevices::Unload();
    platform::StiSetSimulatorScenario("");
    usb.reset();
    usb.plug(0x0400, 0x1000, "sim:ideal");
    WarmLamp();
    SANE_Handle h = Open();
    ASSERT_EQ(SetWord(h, "resolution", 150), SANE_STATUS_GOOD);
    SetArea(h, kBed);
    // The undisturbed frame gives both the size that the broken scan must stay below and the bytes
    // that the last scan must repeat.
    const Frame whole = ScanFrame(h);
    ASSERT_EQ(whole.end, SANE_STATUS_EOF);

    ASSERT_EQ(Api().start(h), SANE_STATUS_GOOD);
    // Reads are held only once sane_start has returned, so it is the reading of the image that
    // gets stuck and not the start.
    usb.holdReads(0, 1);
    SANE_Status s = SANE_STATUS_GOOD;
    size_t read = 0;
    // The thread writes s and read without a lock. That is correct only because this thread looks
    // at them after the join.
    std::thread app([&] {
        std::vector<SANE_Byte> buf(65536);
        while (s == SANE_STATUS_GOOD) {
            SANE_Int len = 0;
            s = Api().read(h, buf.data(), SANE_Int(buf.size()), &len);
            read += size_t(len);
        }
    });
    // The cancel must meet a read that is already waiting, so the test polls until one is pending.
    // The limit of 30 seconds turns a read that never comes into a failed check and not an endless
    // loop.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (usb.pending() == 0 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(usb.pending(), 1);
    // The held read stays held; the scan end's reads are answered.
    usb.holdReads(0, 0);
    Api().cancel(h);
    app.join();
    EXPECT_EQ(s, SANE_STATUS_CANCELLED);
    EXPECT_LT(read, whole.bytes.size());
    // The read that was waiting must be gone as well, not just given up by the thread that asked
    // for it.
    EXPECT_EQ(usb.pending(), 0);
    EXPECT_EQ(SH_GetScanFailure(), SH_SCAN_CANCELLED) << SH_GetScanFailureText();
    const Frame after = ScanFrame(h);
    EXPECT_EQ(after.end, SANE_STATUS_EOF);
    EXPECT_TRUE(after.bytes == whole.bytes);
    Api().close(h);
    // sane_exit must also give back the USB handle, which the double counts.
    Api().exit();
    EXPECT_EQ(usb.openHandles(), 0);
    SANE_Int version = 0;
    EXPECT_EQ(Api().init(&version, nullptr), SANE_STATUS_GOOD); // TearDown's exit
    usb.reset();
    platform::UsbDevices::Unload();
    unsetenv("SCANKIT_LIBUSB");
}

TEST_F(SaneScanTest, NonBlockingReadsThroughTheSelectFdGiveTheSameBytes) {
    SANE_Handle h = Open();
    ASSERT_EQ(SetString(h, "mode", "Gray"), SANE_STATUS_GOOD);
    ASSERT_EQ(SetWord(h, "resolution", 150), SANE_STATUS_GOOD);
    SetArea(h, kPart);
    SANE_Int fd = -1;
    // The I/O mode and the descriptor belong to a running scan, so before sane_start both calls
    // are refused.
    EXPECT_EQ(Api().set_io_mode(h, SANE_TRUE), SANE_STATUS_INVAL) << "only after sane_start";
    EXPECT_EQ(Api().get_select_fd(h, &fd), SANE_STATUS_INVAL);
    const Frame blocking = ScanFrame(h);
    ASSERT_EQ(blocking.end, SANE_STATUS_EOF);

    ASSERT_EQ(Api().start(h), SANE_STATUS_GOOD);
    ASSERT_EQ(Api().set_io_mode(h, SANE_TRUE), SANE_STATUS_GOOD);
    ASSERT_EQ(Api().get_select_fd(h, &fd), SANE_STATUS_GOOD);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> bytes;
    std::vector<SANE_Byte> buf(8192);
    SANE_Status s = SANE_STATUS_GOOD;
    for (int guard = 0; guard < 1000000 && s == SANE_STATUS_GOOD; ++guard) {
        // The set and the time-out are built anew on every turn, because select changes the set
        // and on Linux also the time that is left.
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        timeval tv{5, 0};
        // The turn that finds the end of the image waits here as well, so the descriptor must
        // become readable for EOF and not for data alone.
        ASSERT_GT(select(fd + 1, &set, nullptr, nullptr, &tv), 0) << "no data for 5 s";
        SANE_Int len = 0;
        s = Api().read(h, buf.data(), SANE_Int(buf.size()), &len);
        // A read may succeed with a length of 0 when nothing is ready, and then adds nothing.
        bytes.insert(bytes.end(), buf.begin(), buf.begin() + len);
    }
    EXPECT_EQ(s, SANE_STATUS_EOF);
    EXPECT_TRUE(bytes == blocking.bytes);
    // After EOF a read stays at EOF until the front end cancels.
    SANE_Int len = 7;
    // The length starts at 7 above, so the check for 0 shows that the backend wrote it.
    EXPECT_EQ(Api().read(h, buf.data(), 10, &len), SANE_STATUS_EOF);
    EXPECT_EQ(len, 0);
    Api().cancel(h);
    Api().close(h);
}

} // namespace
