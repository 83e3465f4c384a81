/*
 * Moves bytes from a writing thread to a reading one through a ring buffer of fixed size. One
 * mutex guards all changing state, and one condition variable wakes both sides, so each wait
 * checks its own condition again.
 */
#include "escl/BytePipe.h"

#include <algorithm>

namespace escl {

// At least one byte, since a ring of size zero could never take a write.
BytePipe::BytePipe(size_t capacity) : m_capacity(std::max<size_t>(capacity, 1)) {}

void BytePipe::Release() {
    // Swapping with an empty vector gives the memory back; clear would keep the capacity.
    std::vector<char>().swap(m_ring);
    m_head = m_size = 0;
}

bool BytePipe::Write(const char* data, size_t size) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_readerClosed)
        return false;
    if (m_ring.empty())
        m_ring.resize(m_capacity);
    while (size > 0) {
        m_changed.wait(lock, [&] { return m_readerClosed || m_size < m_ring.size(); });
        // Must come before the modulo below: CloseReader has emptied the ring, and its size would
        // be zero.
        if (m_readerClosed)
            return false;
        const size_t tail = (m_head + m_size) % m_ring.size();
        // Copies up to the ring's end at most. With 8 bytes, head 6 and an empty queue, writing 5
        // puts 2 at index 6, then 3 at index 0.
        const size_t n = std::min({size, m_ring.size() - m_size, m_ring.size() - tail});
        std::copy(data, data + n, m_ring.begin() + long(tail));
        m_size += n;
        data += n;
        size -= n;
        m_changed.notify_all();
    }
    return true;
}

void BytePipe::CloseWriter(bool complete) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_writerClosed = true;
    m_complete = complete;
    m_changed.notify_all();
}

long BytePipe::Read(char* out, size_t max, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_changed.wait_for(lock, wait, [&] { return m_size > 0 || m_writerClosed; }))
        return kNothingYet;
    if (m_size == 0) {
        Release(); // the writer is done and everything was read
        return m_complete ? 0 : -1;
    }
    const size_t n = std::min({max, m_size, m_ring.size() - m_head});
    std::copy(m_ring.begin() + long(m_head), m_ring.begin() + long(m_head + n), out);
    m_head = (m_head + n) % m_ring.size();
    m_size -= n;
    m_changed.notify_all();
    return long(n);
}

void BytePipe::CloseReader() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_readerClosed = true;
    Release();
    m_changed.notify_all();
}

size_t BytePipe::Reserved() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ring.capacity();
}

FILE* BytePipe::OpenWriteStream() {
    cookie_io_functions_t io{};
    // No close function is set, so fclose flushes into Write but CloseWriter must still be called
    // afterwards.
    io.write = [](void* cookie, const char* data, size_t size) -> ssize_t {
        return static_cast<BytePipe*>(cookie)->Write(data, size) ? ssize_t(size) : -1;
    };
    return fopencookie(this, "w", io);
}

} // namespace escl
