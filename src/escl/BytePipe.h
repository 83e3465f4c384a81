// A bounded byte queue between the thread that scans and encodes a
// document and the connection that sends it: the writer waits while the
// queue is full, so a slow client slows the scan instead of growing the
// server's memory; either side may close it. The queue's memory exists
// only while bytes flow: it is taken at the first write (not while the
// scanner calibrates, nor for a job nobody fetches) and given back once
// the reader has seen the end or closed its side, so an ended job kept for
// its status holds none.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <vector>

namespace escl {

class BytePipe {
public:
    explicit BytePipe(size_t capacity);
    // Waits for room; false once the reader closed the pipe.
    bool Write(const char* data, size_t size);
    // The writer's end: complete (the reader sees the end) or failed.
    void CloseWriter(bool complete);
    // What Read gives when no byte came within its wait.
    static constexpr long kNothingYet = -2;
    // Waits for bytes, at most `wait`: their count, 0 at a complete end,
    // -1 at a failed one, kNothingYet when the wait passed first.
    long Read(char* out, size_t max, std::chrono::milliseconds wait = std::chrono::hours(24));
    // The reader's end: the writer's next Write fails.
    void CloseReader();
    // A stdio stream over Write (for the image writers), closed by fclose;
    // null when it cannot be made.
    FILE* OpenWriteStream();
    // The bytes of memory the queue holds now.
    size_t Reserved() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    void Release(); // with m_mutex held

    const size_t m_capacity;
    std::vector<char> m_ring;
    size_t m_head = 0, m_size = 0;
    bool m_writerClosed = false, m_complete = false, m_readerClosed = false;
};

} // namespace escl
