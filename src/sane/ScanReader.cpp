#include "sane/ScanReader.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace sane {

namespace {

// Lines per block: about this many bytes, within what one pipeline call
// takes (a 16-bit line count).
constexpr size_t kBlockBytes = 256 * 1024;
constexpr int32_t kMaxBlockLines = 32767;
// How often a reader waiting for room in the pipe looks at the cancel flag
// (real time: the reader waits for the application, not for the scanner).
constexpr int kPollMs = 20;

void CloseFd(int& fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

} // namespace

ScanReader::~ScanReader() {
    Stop();
}

void ScanReader::Wake(char why) noexcept {
    const int fd = m_wakeFd.load();
    if (fd >= 0)
        (void)!write(fd, &why, 1);
}

void ScanReader::Watch(int fd, HardwareCancel cancel) {
    char why = kWakeStop;
    while (read(fd, &why, 1) < 0 && errno == EINTR) {
    }
    if (why == kWakeCancel)
        cancel();
}

bool ScanReader::Start(const FrameFormat& frame, LineSource read, ScanEnd end,
                       platform::Mutex& hardware, HardwareCancel cancel) {
    Stop();
    m_frame = frame;
    m_delivered = 0;
    m_cancel.store(false);
    m_result.store(SANE_STATUS_GOOD);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        end();
        return false;
    }
    m_readFd = fds[0];
    m_writeFd = fds[1];
    // The writer never blocks for good: it waits for room in slices so
    // that a cancel reaches it while the application is not reading.
    fcntl(m_writeFd, F_SETFL, fcntl(m_writeFd, F_GETFL) | O_NONBLOCK);
    // The watcher is a help, not a need: without it a cancel still ends
    // the scan after the read in progress.
    int wake[2];
    if (cancel && pipe2(wake, O_CLOEXEC) == 0) {
        try {
            m_watcher = std::thread(&ScanReader::Watch, this, wake[0], std::move(cancel));
            m_wakeReadFd = wake[0];
            m_wakeFd.store(wake[1]);
        } catch (...) {
            close(wake[0]);
            close(wake[1]);
        }
    }
    try {
        m_thread = std::thread(&ScanReader::Run, this, std::move(read), std::move(end),
                               std::ref(hardware));
    } catch (...) {
        StopWatcher();
        end();
        CloseFd(m_readFd);
        CloseFd(m_writeFd);
        return false;
    }
    return true;
}

void ScanReader::Run(LineSource read, ScanEnd end, platform::Mutex& hardware) {
    const SANE_Parameters& p = m_frame.Parameters();
    const int32_t stride = m_frame.DeliveredStride();
    const int32_t blockLines = static_cast<int32_t>(
        std::clamp<size_t>(kBlockBytes / size_t(stride), 1, size_t(kMaxBlockLines)));
    std::vector<uint8_t> delivered(size_t(blockLines) * size_t(stride));
    std::vector<uint8_t> out(size_t(blockLines) * size_t(p.bytes_per_line));
    int32_t remaining = p.lines;
    while (remaining > 0 && !Cancelled()) {
        int32_t n;
        {
            platform::MutexLock lock(hardware);
            n = read(delivered.data(), blockLines);
        }
        if (n <= 0)
            break;
        // More lines than the header promised would be bytes past the end
        // of the frame the front end was told about.
        n = std::min(n, remaining);
        for (int32_t y = 0; y < n; ++y)
            m_frame.ConvertLine(delivered.data() + size_t(y) * size_t(stride),
                                out.data() + size_t(y) * size_t(p.bytes_per_line));
        if (!WriteAll(out.data(), size_t(n) * size_t(p.bytes_per_line)))
            break;
        remaining -= n;
    }
    {
        platform::MutexLock lock(hardware);
        end();
    }
    m_result.store(remaining == 0 ? SANE_STATUS_GOOD
                   : Cancelled()  ? SANE_STATUS_CANCELLED
                                  : SANE_STATUS_IO_ERROR);
    CloseFd(m_writeFd);
}

bool ScanReader::WriteAll(const uint8_t* data, size_t size) {
    while (size > 0) {
        if (Cancelled())
            return false;
        const ssize_t w = write(m_writeFd, data, size);
        if (w > 0) {
            data += w;
            size -= size_t(w);
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd pfd{m_writeFd, POLLOUT, 0};
        poll(&pfd, 1, kPollMs);
    }
    return true;
}

SANE_Status ScanReader::Read(SANE_Byte* data, SANE_Int maxLength, SANE_Int* length) {
    *length = 0;
    if (m_readFd < 0)
        return SANE_STATUS_INVAL;
    if (Cancelled())
        return SANE_STATUS_CANCELLED;
    for (;;) {
        const ssize_t n = read(m_readFd, data, size_t(maxLength));
        if (n > 0) {
            m_delivered += uint64_t(n);
            *length = static_cast<SANE_Int>(n);
            return SANE_STATUS_GOOD;
        }
        if (n == 0)
            return Finish();
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN)
            return SANE_STATUS_GOOD;
        return SANE_STATUS_IO_ERROR;
    }
}

SANE_Status ScanReader::Finish() {
    // The pipe's end: the thread has stored its result and is ending.
    if (m_thread.joinable())
        m_thread.join();
    if (Cancelled())
        return SANE_STATUS_CANCELLED;
    if (m_delivered == m_frame.ImageBytes() && m_result.load() == SANE_STATUS_GOOD)
        return SANE_STATUS_EOF;
    return SANE_STATUS_IO_ERROR;
}

void ScanReader::StopWatcher() {
    if (m_watcher.joinable()) {
        Wake(kWakeStop);
        m_watcher.join();
    }
    const int fd = m_wakeFd.exchange(-1);
    if (fd >= 0)
        close(fd);
    CloseFd(m_wakeReadFd);
}

void ScanReader::Stop() {
    if (m_thread.joinable()) {
        Cancel();
        m_thread.join();
    }
    StopWatcher();
    CloseFd(m_readFd);
    CloseFd(m_writeFd);
}

bool ScanReader::SetNonBlocking(bool nonBlocking) {
    if (m_readFd < 0)
        return false;
    const int flags = fcntl(m_readFd, F_GETFL);
    return flags >= 0 &&
           fcntl(m_readFd, F_SETFL, nonBlocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

} // namespace sane
