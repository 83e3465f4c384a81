/*
 * Runs one scanner from connection to release. Open takes the scan port, connects the pipeline,
 * reads the capabilities and builds the options from them; Start resolves those options into a
 * scan description, starts the hardware and leaves the reading to m_reader, from which Read takes
 * its bytes. 8-bit and 1-bit scans go through the SS_ calls of the pipeline, 16-bit scans straight
 * to the SH_ calls, and a scan must be read, cancelled and ended by the same family that started
 * it. m_state tells whether m_frame describes a real scan, and m_hardware serialises the calls
 * that the reader thread and the application make during one.
 */
#include "sane/Device.h"

#include "platform/Clock.h"
#include "platform/Registry.h"
#include "platform/StillImage.h"
#include "scankit/names.h"
#include "scankit/sc.h"
#include "scankit/sh.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace sane {

namespace {

constexpr uint32_t kMsPerMinute = 60000;
// The capability "CanRGBCorrect" of the model's settings.
constexpr int32_t kCanRGBCorrect = 1018;

// Splits a buffer of consecutive zero-terminated names. An empty name ends the list early, so a
// count larger than the names present does not run on through a zeroed buffer.
std::vector<std::string> Names(int count, const char* buffer) {
    std::vector<std::string> out;
    const char* p = buffer;
    for (int i = 0; i < count && *p; ++i) {
        out.emplace_back(p);
        p += std::strlen(p) + 1;
    }
    return out;
}

DeviceProfile ReadProfile(const request::Capabilities& caps) {
    DeviceProfile p;
    p.bedWidthMm = request::MmOfInches(caps.BedWidth());
    p.bedHeightMm = request::MmOfInches(caps.BedHeight());
    p.defaultResolution = caps.DefaultDpi();
    for (int r : caps.Resolutions())
        p.resolutions.push_back(r);
    p.previewResolution = caps.previewDpi;
    p.has14Bit = caps.has16Bit;
    p.hasRgbCorrection = SH_CanScanner(kCanRGBCorrect) != 0;
    char buf[NAMES_MAX_LIST] = {};
    p.filters = Names(Enum_Filter(buf), buf);
    // The buffer is used twice; clearing it keeps left-over filter names from being read as
    // pattern names.
    std::memset(buf, 0, sizeof buf);
    p.patterns = Names(Enum_HTPattern(buf), buf);
    return p;
}

SANE_Status ConnectFailure() {
    switch (SH_GetConnectFailure()) {
    case SH_CONNECT_PORT_BUSY:
        return SANE_STATUS_DEVICE_BUSY;
    case SH_CONNECT_NO_SCANNER:
        return SANE_STATUS_INVAL;
    default:
        return SANE_STATUS_IO_ERROR;
    }
}

} // namespace

// The steps build on each other, and `out` is set only when all have succeeded. On an earlier
// return the destructor of `d` releases whatever was taken so far, which is why it has to cope
// with a null port and null options.
SANE_Status Device::Open(const DeviceEntry& entry, uint32_t lockTimeoutMs,
                         std::unique_ptr<Device>& out) {
    // A simulated scanner runs in simulated time: its lamp warms up and its
    // carriage moves without real waiting (a process that chose a clock
    // already keeps it).
    if (entry.port.rfind("sim:", 0) == 0 && !platform::Clock::IsVirtual())
        platform::Clock::UseVirtual(platform::Clock::TickCount(), 1);
    // The transport opens the device this names.
    setenv("SCANKIT_DEVICE", entry.name.c_str(), 1);
    std::unique_ptr<Device> d(new (std::nothrow) Device(entry));
    if (!d)
        return SANE_STATUS_NO_MEM;
    d->m_port = SH_GetScanPort(lockTimeoutMs);
    // The port is the only step whose failure has a recorded reason, so a busy scanner can be told
    // from a missing one.
    if (!d->m_port)
        return ConnectFailure();
    // The pipeline's own set-up: RGB correction, the black reference.
    if (!SS_ConnectScannerAuto())
        return SANE_STATUS_IO_ERROR;
    if (!request::Capabilities::Read(d->m_caps))
        return SANE_STATUS_IO_ERROR;
    d->m_options.reset(new (std::nothrow) OptionSet(ReadProfile(d->m_caps), *d));
    if (!d->m_options)
        return SANE_STATUS_NO_MEM;
    out = std::move(d);
    return SANE_STATUS_GOOD;
}

Device::~Device() {
    // The reader goes first: its thread uses the hardware that is reset and released below.
    m_reader.Stop();
    // Options are missing when Open failed before building them, and SelectHardwareDepth reads
    // them.
    if (m_options && m_options->Profile().has14Bit) {
        platform::MutexLock lock(m_hardware);
        SelectHardwareDepth(false);
    }
    if (m_port) {
        // The carriage returns home after a scan while the program goes on;
        // a connection made while it is still on its way (the next program's
        // sane_open) would find it not home. Hand the scanner over parked.
        SH_MotorIsBusy(-1);
        SH_ReleaseScanPort(m_port);
    }
}

void Device::Reap() {
    if (m_state == State::Idle)
        return;
    // The reader is stopped before the state changes; from Idle on, Parameters works from the
    // options again and no longer from m_frame.
    m_reader.Stop();
    m_state = State::Idle;
}

SANE_Status Device::Control(SANE_Int option, SANE_Int action, void* value, SANE_Int* info) {
    // Reading stays possible during a scan, so that a front end can poll the buttons.
    if (action == SANE_ACTION_GET_VALUE)
        return m_options->Control(option, action, value, info);
    // A scan in progress keeps the settings it started with.
    if (m_state == State::Scanning && m_reader.Running() && !m_reader.Cancelled()) {
        // OptionSet::Control, which normally clears the flags, is not reached on this path.
        if (info)
            *info = 0;
        return SANE_STATUS_DEVICE_BUSY;
    }
    return m_options->Control(option, action, value, info);
}

void Device::SelectHardwareDepth(bool sixteen) {
    if (m_options->Profile().has14Bit)
        SH_SetImageOutDepth(sixteen ? 1 : 0);
}

// Follows the same two paths as Start, so that the size and stride announced before a scan are
// those the scan will have. The Outcome's description is copied because the calls take it by
// pointer and may adjust it.
bool Device::Calculate(uint8_t* info, int32_t& stride) {
    const request::Outcome scan = m_options->Resolve(m_caps);
    if (!scan.Ok())
        return false;
    SSScanStruct desc = scan.scan;
    platform::MutexLock lock(m_hardware);
    if (m_options->Depth() != 16) {
        SelectHardwareDepth(false);
        return SS_CalcScanInfo(&desc, info, &stride) != 0;
    }
    SS_GetSafeScanStruct(&desc);
    desc.request.padLines = 1;
    SelectHardwareDepth(true);
    const bool ok = SH_CalcScanInfo(&desc.request, info, &stride) != 0;
    // The 16-bit depth is selected just for the calculation; the next user of the hardware finds
    // it at 8 bits again.
    SelectHardwareDepth(false);
    return ok;
}

SANE_Status Device::Parameters(SANE_Parameters* params) {
    // During a scan and after its end the frame is the one being delivered, even if options have
    // been changed since it finished.
    if (m_state != State::Idle) {
        *params = m_frame.Parameters();
        return SANE_STATUS_GOOD;
    }
    uint8_t info[SH_SCAN_INFO_SIZE] = {};
    int32_t stride = 0;
    FrameFormat f;
    if (!Calculate(info, stride) || !f.Describe(info, stride)) {
        *params = {};
        return SANE_STATUS_INVAL;
    }
    *params = f.Parameters();
    return SANE_STATUS_GOOD;
}

SANE_Status Device::Start() {
    Reap();
    // Cleared after the old reader is gone and before the hardware starts; from here on a Cancel
    // must be noticed by one of the checks below.
    m_cancel.store(false);
    const request::Outcome scan = m_options->Resolve(m_caps);
    if (!scan.Ok())
        return SANE_STATUS_INVAL;
    SSScanStruct desc = scan.scan;
    const bool sixteen = m_options->Depth() == 16;
    uint8_t info[SH_SCAN_INFO_SIZE] = {};
    int32_t stride = 0, order = 0;
    bool started;
    {
        platform::MutexLock lock(m_hardware);
        if (!sixteen) {
            SelectHardwareDepth(false);
            started = SS_ScanInit(&desc, info, &stride, &order) != 0;
        } else {
            // The hardware's own samples (the pipeline's filters work on
            // 8-bit samples), lines padded to 4 bytes as the pipeline's.
            SS_GetSafeScanStruct(&desc);
            desc.request.padLines = 1;
            SelectHardwareDepth(true);
            started = SH_ScanInit(&desc.request, info, &stride, &order) != 0;
            // After a failed start `end` is not called, so the depth has to be put back here.
            if (!started)
                SelectHardwareDepth(false);
        }
    }
    if (!started)
        return !sixteen && SS_GetErrCode() == 1 ? SANE_STATUS_INVAL : SANE_STATUS_IO_ERROR;
    // Called with the hardware lock held (by the reader, or below).
    auto end = [this, sixteen]() SCANKIT_REQUIRES(m_hardware) {
        if (sixteen) {
            SH_ScanEnd();
            SelectHardwareDepth(false);
        } else {
            SS_ScanEnd();
        }
    };
    // No reader exists yet to end the scan, so it is ended here under the lock that `end`
    // requires.
    if (m_cancel.load() || !m_frame.Describe(info, stride)) {
        platform::MutexLock lock(m_hardware);
        end();
        return m_cancel.load() ? SANE_STATUS_CANCELLED : SANE_STATUS_IO_ERROR;
    }
    ScanReader::LineSource read;
    // The pipeline's call takes a 16-bit line count, so one request may ask for at most 32767
    // lines there.
    if (sixteen)
        read = [](uint8_t* buf, int32_t lines) { return SH_Scan(buf, lines); };
    else
        read = [](uint8_t* buf, int32_t lines) { return SS_Scan(buf, int16_t(lines)); };
    // Not under the hardware lock: the read it ends holds that.
    ScanReader::HardwareCancel cancel;
    if (sixteen)
        cancel = [] { SH_CancelScan(); };
    else
        cancel = [] { SS_CancelScan(); };
    if (!m_reader.Start(m_frame, std::move(read), end, m_hardware, std::move(cancel)))
        return SANE_STATUS_NO_MEM;
    // A cancel that came while the reader was being set up.
    if (m_cancel.load())
        m_reader.Cancel();
    // Set last, so that each failure above leaves the device Idle, as Reap put it.
    m_state = State::Scanning;
    return SANE_STATUS_GOOD;
}

SANE_Status Device::Read(SANE_Byte* data, SANE_Int maxLength, SANE_Int* length) {
    *length = 0;
    // Done keeps answering end of file until the next Start, whereas a failed or cancelled scan
    // falls back to Idle and further reads are refused.
    if (m_state == State::Done)
        return SANE_STATUS_EOF;
    if (m_state != State::Scanning)
        return SANE_STATUS_INVAL;
    if (m_cancel.load())
        m_reader.Cancel();
    const SANE_Status s = m_reader.Read(data, maxLength, length);
    if (s == SANE_STATUS_EOF) {
        m_reader.Stop();
        m_state = State::Done;
    } else if (s != SANE_STATUS_GOOD) {
        Reap();
    }
    return s;
}

void Device::Cancel() noexcept {
    // The flag is set before the reader is told. If Start is still setting the reader up, its last
    // check sees the flag; if the reader already runs, the call below reaches it.
    m_cancel.store(true);
    m_reader.Cancel();
}

SANE_Status Device::SetIoMode(SANE_Bool nonBlocking) {
    if (m_state != State::Scanning)
        return SANE_STATUS_INVAL;
    if (nonBlocking != SANE_FALSE && nonBlocking != SANE_TRUE)
        return SANE_STATUS_INVAL;
    return m_reader.SetNonBlocking(nonBlocking == SANE_TRUE) ? SANE_STATUS_GOOD
                                                             : SANE_STATUS_IO_ERROR;
}

SANE_Status Device::SelectFd(SANE_Int* fd) {
    if (m_state != State::Scanning || m_reader.SelectFd() < 0)
        return SANE_STATUS_INVAL;
    *fd = m_reader.SelectFd();
    return SANE_STATUS_GOOD;
}

bool Device::ReadHeldButton(int& button) {
    platform::MutexLock lock(m_hardware);
    // -1 matches no button option, whose numbers count from 0.
    int32_t held = -1;
    if (!SH_GetHeldButton(&held))
        return false;
    button = held;
    return true;
}

std::string Device::DeviceDataKey() const {
    return std::string(platform::kStiDevicesKey) + "\\" + m_entry.name + "\\DeviceData";
}

SANE_Int Device::LampOffMinutes() {
    // The still-image driver reads its "SleepTime" as text (ms).
    char buf[16] = {};
    // One byte less than the buffer, so that a text filling it still ends in a zero for strlen.
    uint32_t size = sizeof buf - 1;
    platform::RegType type = platform::RegType::None;
    if (!platform::Registry::QueryValue(platform::RegRoot::LocalMachine, DeviceDataKey(),
                                        "SleepTime", type, buf, size) ||
        type != platform::RegType::String)
        return kLampOffDefaultMinutes;
    const char* end = buf + std::strlen(buf);
    uint32_t ms = 0;
    const auto r = std::from_chars(buf, end, ms);
    // A value outside the limits gives the default and is not clamped. Inside them the division
    // drops the remainder: 930000 ms reads as 15 minutes.
    if (r.ec != std::errc() || ms < kLampOffMinMinutes * kMsPerMinute ||
        ms > kLampOffMaxMinutes * kMsPerMinute)
        return kLampOffDefaultMinutes; // what the driver then uses
    return static_cast<SANE_Int>(ms / kMsPerMinute);
}

// Stored as text in milliseconds, the form LampOffMinutes reads back: 15 minutes become "900000".
// The caller has already clamped the minutes to the option's range.
bool Device::SetLampOffMinutes(SANE_Int minutes) {
    return platform::Registry::SetString(platform::RegRoot::LocalMachine, DeviceDataKey(),
                                         "SleepTime",
                                         std::to_string(uint32_t(minutes) * kMsPerMinute));
}

} // namespace sane
