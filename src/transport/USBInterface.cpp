#include "transport/USBInterface.h"

#include "platform/DeviceFile.h"
#include "platform/StillImage.h"
#include "platform/Utf16.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace platform;

namespace transport {

namespace {

// The (vendor, description) pairs of the scanners this driver serves.
struct KnownDevice {
    const char* vendor;
    const char* description;
};
constexpr KnownDevice kKnownDevices[] = {
    {"National Semiconductor", "LM9831 USB Scanner"},
    {"Tarnwell Corporation", "Slim USB scanner"},
    {"Orvane", "ZQ Velmora M40C"},
    {"Orvane", "Orvane Velmora M40C"},
    {"Orvane", "ZQ Velmora M50C"},
    {"Orvane", "Orvane Velmora M50C"},
};

char16_t FoldCase(char16_t c) {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// Case-insensitive comparison of a wide device string with an ASCII name.
bool WideEqualsNoCase(const char16_t* wide, const char* ascii) {
    if (!wide)
        return false;
    for (; *wide && *ascii; ++wide, ++ascii) {
        if (FoldCase(*wide) != FoldCase(static_cast<char16_t>(static_cast<unsigned char>(*ascii))))
            return false;
    }
    return *wide == 0 && *ascii == 0;
}

// The setting SCANKIT_DEVICE picks one device of the list by its internal
// name or its port name (a front end's -d option sets it); without it the
// first known scanner is used.
bool IsSelectedDevice(const STI_DEVICE_INFORMATION& info) {
    const char* wanted = std::getenv("SCANKIT_DEVICE");
    if (!wanted || !*wanted)
        return true;
    return Utf16ToUtf8(info.szDeviceInternalName) == wanted ||
           (info.pszPortName && Utf16ToUtf8(info.pszPortName) == wanted);
}

bool IsKnownDevice(const STI_DEVICE_INFORMATION& info) {
    return std::any_of(std::begin(kKnownDevices), std::end(kKnownDevices),
                       [&](const KnownDevice& k) {
                           return WideEqualsNoCase(info.pszVendorDescription, k.vendor) &&
                                  WideEqualsNoCase(info.pszDeviceDescription, k.description);
                       });
}

// The register of a packet `carried` bytes into a transfer: in increment
// mode it follows the data already carried, wrapping at 256 like the
// chip's address counter.
uint8_t PacketRegister(uint8_t reg, uint32_t carried, uint8_t increment) {
    return increment ? static_cast<uint8_t>(reg + carried) : reg;
}

void FillHeader(uint8_t* header, uint8_t op, uint8_t reg, uint32_t count) {
    header[0] = op;
    header[1] = reg;
    header[2] = static_cast<uint8_t>(count >> 8);
    header[3] = static_cast<uint8_t>(count);
}

} // namespace

CUSBInterface::~CUSBInterface() {
    Close();
}

// Built on first use; its destructor closes the device when the library
// unloads.
CUSBInterface& CUSBInterface::Instance() {
    static CUSBInterface instance;
    return instance;
}

int CUSBInterface::Open() {
    m_openFailure = OpenFailure::None;
    if (!m_pStillImage) {
        IStillImage* sti = nullptr;
        if (Failed(StiCreateInstance(STI_VERSION, &sti, nullptr)) || !sti) {
            m_openFailure = OpenFailure::NoService;
            return 0;
        }
        m_pStillImage = sti;
        m_bOwnStillImage = 1;
    }
    if (m_pDevice)
        return 1;

    uint32_t count = 0;
    void* buffer = nullptr;
    if (Failed(m_pStillImage->GetDeviceList(0, 0, &count, &buffer))) {
        m_openFailure = OpenFailure::NoService;
        return 0;
    }
    m_openFailure = OpenFailure::NoDevice;
    m_unserved.clear();
    const auto* records = static_cast<const STI_DEVICE_INFORMATION*>(buffer);
    for (uint32_t i = 0; records && i < count; ++i) {
        if (!IsSelectedDevice(records[i]))
            continue;
        // A device the list shows but this driver does not serve is why
        // nothing opens, if nothing else is found.
        if (!IsKnownDevice(records[i])) {
            const auto text = [](const char16_t* t) { return t ? Utf16ToUtf8(t) : std::string(); };
            if (m_unserved.empty())
                m_unserved = text(records[i].pszVendorDescription) + " " +
                             text(records[i].pszDeviceDescription);
            continue;
        }
        IStiDevice* device = nullptr;
        const HRESULT hr = m_pStillImage->CreateDevice(records[i].szDeviceInternalName,
                                                       STI_DEVICE_CREATE_DATA, &device, nullptr);
        if (Succeeded(hr) && device) {
            m_pDevice = device;
            m_bOwnDevice = 1;
            m_openFailure = OpenFailure::None;
            break;
        }
        // A scanner is there but cannot be opened: the first such answer
        // says why.
        if (m_openFailure == OpenFailure::NoDevice) {
            m_openFailure = OpenFailure::CreateFailed;
            m_hrCreate = Failed(hr) ? hr : E_FAIL;
        }
    }
    StiFreeBuffer(buffer);
    if (!m_pDevice && m_openFailure == OpenFailure::NoDevice && !m_unserved.empty())
        m_openFailure = OpenFailure::NotServed;
    if (!m_pDevice) {
        const OpenFailure why = m_openFailure;
        Close();
        m_openFailure = why;
        return 0;
    }
    return 1;
}

int CUSBInterface::Close() {
    Reset();
    if (m_pDevice && m_bOwnDevice) {
        m_pDevice->Release();
        m_pDevice = nullptr;
        m_bOwnDevice = 0;
    }
    if (m_pStillImage && m_bOwnStillImage) {
        m_pStillImage->Release();
        m_pStillImage = nullptr;
        m_bOwnStillImage = 0;
    }
    return 1;
}

void CUSBInterface::NoteFailure(TransferFailure why, uint32_t carried) {
    m_transferFailure = why;
    m_nFailureCarried = carried;
    ++m_nTransferFailures;
}

void CUSBInterface::NoteFailure(HRESULT hr, uint32_t carried) {
    // The driver module reports a transfer still pending past its wait as
    // E_FAIL, a closed or vanished device as "not ready" or "not connected".
    if (hr == HresultFromWin32(win32::kDeviceNotConnected) ||
        hr == HresultFromWin32(win32::kNotReady))
        NoteFailure(TransferFailure::DeviceGone, carried);
    else if (hr == E_FAIL)
        NoteFailure(TransferFailure::TimedOut, carried);
    else if (hr == HresultFromWin32(win32::kOperationAborted))
        NoteFailure(TransferFailure::Cancelled, carried);
    else
        NoteFailure(TransferFailure::Failed, carried);
}

void CUSBInterface::Cancel() {
    m_cancelPending.store(true);
    platform::MutexLock lock(m_cancelLock);
    // m_reading is only set by the thread that uses the device, between
    // its open and its close, so the device is there while it is set.
    if (m_reading && !m_cancelSent && m_pDevice) {
        m_pDevice->CancelIo(true);
        m_cancelSent = true;
    }
}

void CUSBInterface::SetCancelWindow(bool open) {
    platform::MutexLock lock(m_cancelLock);
    m_cancelWindow = open;
}

bool CUSBInterface::BeginCancellableRead() {
    platform::MutexLock lock(m_cancelLock);
    if (!m_cancelWindow)
        return true;
    if (m_cancelPending.load())
        return false;
    m_reading = true;
    return true;
}

void CUSBInterface::EndCancellableRead() {
    platform::MutexLock lock(m_cancelLock);
    m_reading = false;
    // The device file keeps a cancel that found no transfer for the next
    // one; this read has ended, so that one would be the wrong one.
    if (m_cancelSent && m_pDevice)
        m_pDevice->CancelIo(false);
    m_cancelSent = false;
}

void CUSBInterface::PayOwedReset() {
    if (m_bResetOwed) {
        m_bResetOwed = 0;
        Reset();
    }
}

bool CUSBInterface::BeginTransfer() {
    if (!m_pDevice) {
        NoteFailure(TransferFailure::DeviceGone);
        return false;
    }
    PayOwedReset();
    if (const HRESULT hr = m_pDevice->LockDevice(kLockTimeoutMs); Failed(hr)) {
        NoteFailure(hr);
        return false;
    }
    return true;
}

int CUSBInterface::BulkIn(uint8_t reg, uint8_t* buffer, uint32_t count, uint8_t increment) {
    if (!BeginTransfer())
        return 0;

    const uint8_t op = increment ? (kOpRead | kOpIncrement) : kOpRead;
    bool failed = false;
    bool empty = false;
    HRESULT hr = S_OK;
    uint32_t done = 0;
    while (done < count) {
        const uint32_t chunk = std::min(count - done, kMaxReadChunk);
        uint8_t header[kHeaderSize];
        FillHeader(header, op, PacketRegister(reg, done, increment), chunk);
        if (Failed(hr = m_pDevice->RawWriteData(header, kHeaderSize, nullptr))) {
            failed = true;
            break;
        }
        uint32_t got = chunk;
        if (!BeginCancellableRead()) {
            // The header is out: the reset below brings the chip back in
            // step.
            hr = HresultFromWin32(win32::kOperationAborted);
            failed = true;
            break;
        }
        hr = m_pDevice->RawReadData(buffer + done, &got, nullptr);
        EndCancellableRead();
        if (Failed(hr)) {
            failed = true;
            break;
        }
        // A device that says it delivered more than asked cannot be
        // trusted with the rest of the buffer.
        got = std::min(got, chunk);
        if (got == 0) {
            // Nothing came back although the device took the header: the
            // chip is out of step with us, so this ends like a failed
            // transfer, with a reset.
            empty = true;
            break;
        }
        done += got;
    }
    m_pDevice->UnLockDevice();
    if (failed)
        NoteFailure(hr, done);
    else if (empty)
        NoteFailure(TransferFailure::Empty, done);
    // The reset after a cancelled read reads the chip, which would wait
    // for the scanner that did not send: the scan end's first transfer
    // does it, so that the cancel returns at once.
    if (failed && m_transferFailure == TransferFailure::Cancelled)
        m_bResetOwed = 1;
    else if (failed || empty)
        Reset();
    return (failed || empty) ? 0 : 1;
}

int CUSBInterface::BulkOut(uint8_t reg, const uint8_t* buffer, uint32_t count, uint8_t increment) {
    if (!BeginTransfer())
        return 0;

    const uint8_t op = increment ? (kOpWrite | kOpIncrement) : kOpWrite;
    // The transfer is built on the stack: no heap memory on the data path.
    uint8_t transfer[kMaxWriteTransfer];
    bool failed = false;
    HRESULT hr = S_OK;
    uint32_t sent = 0;
    while (sent < count) {
        uint32_t used = 0;
        while (sent < count && used < kWriteTransferFill) {
            const uint32_t n = std::min(count - sent, kMaxPacketData);
            FillHeader(transfer + used, op, PacketRegister(reg, sent, increment), n);
            std::memcpy(transfer + used + kHeaderSize, buffer + sent, n);
            used += kHeaderSize + n;
            sent += n;
        }
        // Once a write failed the device is reset below; sending the rest
        // would only reach a device in an unknown state.
        if (!failed && Failed(hr = m_pDevice->RawWriteData(transfer, used, nullptr)))
            failed = true;
    }
    m_pDevice->UnLockDevice();
    if (failed) {
        NoteFailure(hr);
        Reset();
    }
    return failed ? 0 : 1;
}

int CUSBInterface::Reset() {
    m_bResetOwed = 0;
    if (!m_pDevice)
        return 0;
    if (Failed(m_pDevice->LockDevice(kLockTimeoutMs)))
        return 0;
    const HRESULT hr = m_pDevice->DeviceReset();
    m_pDevice->UnLockDevice();
    return Succeeded(hr) ? 1 : 0;
}

int CUSBInterface::SetSTIHandle(IStiDevice* device) {
    m_pDevice = device;
    m_bOwnDevice = 0;
    return 1;
}

int CUSBInterface::ClearSTIHandle() {
    m_pDevice = nullptr;
    m_bOwnDevice = 0;
    return 1;
}

} // namespace transport
