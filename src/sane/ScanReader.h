// The running scan of one open scanner: a reader thread pulls finished
// lines from the scanner, converts them into SANE's frame and feeds them
// into a pipe; sane_read takes the bytes from the pipe's other end, which
// is also the select fd of non-blocking mode.
//
// Cancel only sets a flag and writes a byte into a wake-up pipe, so that it
// may come from another thread or a signal handler: the reader sees the
// flag between blocks (and while it waits for room in the pipe), ends the
// scan and closes its end, which wakes a sane_read waiting on the pipe. A
// block read that waits for a scanner which sends nothing is ended by a
// watcher thread, which the byte wakes to cancel the hardware read.
#pragma once

#include "platform/ThreadSafety.h"
#include "sane/FrameFormat.h"
#include "sane/SaneAbi.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace sane {

class ScanReader {
public:
    // Fills buf with up to `lines` delivered lines; the number delivered,
    // 0 when the image is complete or the scanner failed.
    using LineSource = std::function<int32_t(uint8_t* buf, int32_t lines)>;
    // Ends (or cancels) the scan on the scanner.
    using ScanEnd = std::function<void()>;
    // Cancels a hardware read in progress (from the watcher thread).
    using HardwareCancel = std::function<void()>;

    ScanReader() = default;
    ~ScanReader();
    ScanReader(const ScanReader&) = delete;
    ScanReader& operator=(const ScanReader&) = delete;

    // Starts the reader thread on a started scan; `hardware` is held
    // around every call of read and end. False (and end called) when the
    // pipe or thread cannot be made.
    bool Start(const FrameFormat& frame, LineSource read, ScanEnd end, platform::Mutex& hardware,
               HardwareCancel cancel = {});
    bool Running() const { return m_readFd >= 0; }

    // sane_read: GOOD with bytes (or none in non-blocking mode when none
    // are ready), EOF once every byte of the image was read, CANCELLED
    // after Cancel, IO_ERROR when the scanner stopped early.
    SANE_Status Read(SANE_Byte* data, SANE_Int maxLength, SANE_Int* length);
    // Async-signal-safe.
    void Cancel() noexcept {
        m_cancel.store(true, std::memory_order_relaxed);
        Wake(kWakeCancel);
    }
    bool Cancelled() const noexcept { return m_cancel.load(std::memory_order_relaxed); }
    // Waits for the reader thread (cancelling it unless it has finished)
    // and closes the pipe.
    void Stop();

    bool SetNonBlocking(bool nonBlocking);
    int SelectFd() const { return m_readFd; }

    static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may cancel");

private:
    static constexpr char kWakeCancel = 1;
    static constexpr char kWakeStop = 0;
    void Wake(char why) noexcept;
    void StopWatcher();
    void Watch(int fd, HardwareCancel cancel);
    void Run(LineSource read, ScanEnd end, platform::Mutex& hardware);
    // False when cancelled before everything was written.
    bool WriteAll(const uint8_t* data, size_t size);
    SANE_Status Finish();

    FrameFormat m_frame;
    std::thread m_thread;
    int m_readFd = -1;
    int m_writeFd = -1;
    uint64_t m_delivered = 0;
    std::atomic<bool> m_cancel{false};
    std::thread m_watcher;
    int m_wakeReadFd = -1;
    std::atomic<int> m_wakeFd{-1};
    // How the thread ended: GOOD (the whole image written), CANCELLED or
    // IO_ERROR; read after the pipe's end was seen (the thread then closed
    // it, after storing this).
    std::atomic<int> m_result{SANE_STATUS_GOOD};
};

} // namespace sane
