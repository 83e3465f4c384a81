// The process-wide transport to the scanner chip: finds and opens the
// scanner's still-image device and frames every register access into the
// 4-byte command header {operation, register, count high, count low}.
//
// Operation bit 0 selects read (1) or write (0); bit 1 selects increment
// mode, in which one header's bytes go to consecutive registers. Without
// increment every byte of a call goes to the same register (a data port).
// Each call runs under the device lock; a failed transfer is followed by a
// device reset so the next call starts on a clean device.
#pragma once

#include <string>

#include "platform/Sti.h"
#include "platform/ThreadSafety.h"

#include <atomic>
#include <cstdint>

namespace transport {

// Command header operations.
constexpr uint8_t kOpWrite = 0;
constexpr uint8_t kOpRead = 1;
constexpr uint8_t kOpIncrement = 2; // added to kOpWrite / kOpRead

constexpr uint32_t kHeaderSize = 4;
// Data bytes of one write packet; the count's high byte is then always 0.
constexpr uint32_t kMaxPacketData = 60;
// Packets are appended to a write transfer while it holds fewer bytes than
// this, so a transfer never exceeds kMaxWriteTransfer.
constexpr uint32_t kWriteTransferFill = 65471;
constexpr uint32_t kMaxWriteTransfer = 65534;
// Data bytes of one read header.
constexpr uint32_t kMaxReadChunk = 0xFFFF;
// Time-out of the device lock taken around every call.
constexpr uint32_t kLockTimeoutMs = 2000;

class CUSBInterface {
public:
    CUSBInterface() = default;
    ~CUSBInterface();
    CUSBInterface(const CUSBInterface&) = delete;
    CUSBInterface& operator=(const CUSBInterface&) = delete;

    int Open();
    int Close();
    int BulkIn(uint8_t reg, uint8_t* buffer, uint32_t count, uint8_t increment);
    int BulkOut(uint8_t reg, const uint8_t* buffer, uint32_t count, uint8_t increment);
    int Reset();
    int SetSTIHandle(platform::IStiDevice* device);
    int ClearSTIHandle();

    // The one transport object of the process.
    static CUSBInterface& Instance();

    // Why the last Open failed, so that a front end can name the cause.
    // NotServed: the chosen device is listed but is none of the scanners
    // this driver serves (by its vendor and description).
    enum class OpenFailure { None, NoService, NoDevice, NotServed, CreateFailed };
    OpenFailure LastOpenFailure() const { return m_openFailure; }
    // With NotServed: the device's vendor and description, in UTF-8.
    const std::string& LastUnservedDevice() const { return m_unserved; }
    // The still-image service's answer when creating the device failed
    // (CreateFailed): HRESULT_FROM_WIN32 of the device file's error.
    platform::HRESULT LastCreateResult() const { return m_hrCreate; }

    // How the last failed register or data transfer failed, so that the
    // driver can name the cause of a failed operation; the count of failed
    // transfers tells a caller whether one failed since it last looked.
    enum class TransferFailure { None, DeviceGone, TimedOut, Empty, Failed, Cancelled };
    TransferFailure LastTransferFailure() const { return m_transferFailure; }
    uint32_t TransferFailures() const { return m_nTransferFailures; }
    // Bytes a read that failed had delivered before it failed.
    uint32_t LastFailureCarried() const { return m_nFailureCarried; }

    // Cancelling a scan from another thread. Cancel asks for it: a data
    // read inside the cancel window that is in progress ends at once
    // (through the device file's cancel, with the interrupted result),
    // one that starts later in the window fails before it waits. Outside
    // the window (scan start, scan end with its stop and park) nothing is
    // cut short; the request stays pending until ClearCancel.
    void Cancel();
    bool CancelPending() const { return m_cancelPending.load(); }
    void ClearCancel() { m_cancelPending.store(false); }
    // Opens (true) or closes the cancel window; closing it withdraws a
    // cancel that reached the device file after the read it was meant for
    // had ended, so that it cannot cut the next transfer short.
    void SetCancelWindow(bool open);

private:
    platform::IStillImage* m_pStillImage = nullptr;
    int32_t m_bOwnDevice = 0;
    int32_t m_bOwnStillImage = 0;
    platform::IStiDevice* m_pDevice = nullptr;
    OpenFailure m_openFailure = OpenFailure::None;
    platform::HRESULT m_hrCreate = 0;
    std::string m_unserved;
    TransferFailure m_transferFailure = TransferFailure::None;
    uint32_t m_nTransferFailures = 0;
    uint32_t m_nFailureCarried = 0;
    std::atomic<bool> m_cancelPending{false};
    platform::Mutex m_cancelLock;
    bool m_cancelWindow SCANKIT_GUARDED_BY(m_cancelLock) = false;
    // A data read of the window is under way.
    bool m_reading SCANKIT_GUARDED_BY(m_cancelLock) = false;
    // The device file was told to cancel.
    bool m_cancelSent SCANKIT_GUARDED_BY(m_cancelLock) = false;
    // Begins and ends a read as the cancel sees it: false when a cancel is
    // pending in the window (the read must not start).
    int32_t m_bResetOwed = 0; // a cancelled read left the chip to reset
    void PayOwedReset();
    // Before a transfer: the device is there (owed reset paid) and locked;
    // false, with the failure noted, when it is gone or the lock fails.
    bool BeginTransfer();
    bool BeginCancellableRead();
    void EndCancellableRead();
    void NoteFailure(TransferFailure why, uint32_t carried = 0);
    void NoteFailure(platform::HRESULT hr, uint32_t carried = 0);
};

} // namespace transport
